#!/usr/bin/env python3
"""Lists, per language pack, the built-in texts it does not translate yet.

Usage: scripts/lang_missing.py [--check]

Reads the English table (src/core/Strings.cpp) and the packs under
resources/lang/{TEXT,XML_TEXT}/<n>.xml. For each pack it prints the missing
ids as ready-to-edit XML lines holding the English text, and ids the pack
has that the table lacks (a typo or a text that was removed). With --check
it exits with 1 when anything is missing or left over.
"""

import pathlib
import re
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKS = ROOT / "resources" / "lang"

# Resource number -> language, as the language table has them.
LANGUAGES = {
    146: "chs", 147: "german", 148: "spanish", 149: "french", 150: "cht",
    151: "italian", 153: "dutch", 154: "portuguese", 155: "turkey", 164: "polish",
}
# The edition's supplement carries these (the Polish one only 507 and 508);
# the full pack carries the rest.
SUPPLEMENT_IDS = range(504, 509)
POLISH_SUPPLEMENT_IDS = range(507, 509)

# A row's text may be split into adjacent literals over several lines.
ROW = re.compile(r'\{(\d+),\s*((?:u"(?:[^"\\]|\\.)*"\s*)+)\}')
PIECE = re.compile(r'u"((?:[^"\\]|\\.)*)"')


def english_table():
    text = (ROOT / "src" / "core" / "Strings.cpp").read_text(encoding="utf-8")
    body = text.split("kTexts[] = {", 1)[1].split("};", 1)[0]
    return {int(n): "".join(PIECE.findall(t)) for n, t in ROW.findall(body)}


def pack_ids(path):
    root = ET.parse(path).getroot()
    if root.tag != "resource":
        raise ValueError(f"{path}: root is <{root.tag}>, not <resource>")
    return {int(e.get("id")) for e in root.iter("string")}


def xml_value(english):
    # The table holds C escapes; the packs hold XML attribute values.
    text = english.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")
    return (text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
            .replace(">", "&gt;").replace("\n", "&#10;"))


def main():
    check = "--check" in sys.argv[1:]
    table = english_table()
    trouble = False
    for number, name in sorted(LANGUAGES.items()):
        full_path = PACKS / "TEXT" / f"{number}.xml"
        supplement_path = PACKS / "XML_TEXT" / f"{number}.xml"
        if not full_path.exists() or not supplement_path.exists():
            print(f"{number} {name}: pack missing")
            trouble = True
            continue
        full, supplement = pack_ids(full_path), pack_ids(supplement_path)
        in_supplement = POLISH_SUPPLEMENT_IDS if number == 164 else SUPPLEMENT_IDS
        missing_full = [i for i in sorted(table) if i not in in_supplement and i not in full]
        missing_supplement = [i for i in sorted(table) if i in in_supplement and i not in supplement]
        extra = sorted((full | supplement) - set(table))
        if not (missing_full or missing_supplement or extra):
            continue
        trouble = True
        print(f"{number} {name}:")
        for path, ids in ((full_path, missing_full), (supplement_path, missing_supplement)):
            if ids:
                print(f"  missing from {path.relative_to(ROOT)}:")
                for i in ids:
                    print(f'    <string id="{i}" value="{xml_value(table[i])}"/>')
        if extra:
            print(f"  not in the English table: {', '.join(map(str, extra))}")
    if not trouble:
        print(f"all {len(LANGUAGES)} packs translate all {len(table)} texts")
    return 1 if (check and trouble) else 0


if __name__ == "__main__":
    sys.exit(main())
