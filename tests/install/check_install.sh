#!/usr/bin/env bash
# Installs the build into a staging folder and checks what a package would
# hold: the tree, the desktop entry and metadata as their validators see
# them, the manual pages, and that the installed zida-cli runs on its own.
#   check_install.sh BUILD_DIR WITH_GUI(ON|OFF)
set -euo pipefail
BUILD="$1"
GUI="$2"
STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$STAGE" cmake --install "$BUILD" --prefix /usr >/dev/null
U="$STAGE/usr"
ID=example.quillmarsh.Zida

expected=(bin/zida-cli share/man/man1/zida-cli.1.gz share/bash-completion/completions/zida-cli
          share/doc/zida/README.md share/doc/zida/changelog.gz)
if [ "$GUI" = ON ]; then
  expected+=(bin/zida bin/zida-pkexec share/applications/$ID.desktop share/metainfo/$ID.metainfo.xml
             share/polkit-1/actions/$ID.policy share/man/man1/zida.1.gz share/icons/hicolor/scalable/apps/$ID.svg)
  for size in 16 22 24 32 48 64 128 256; do expected+=(share/icons/hicolor/${size}x${size}/apps/$ID.png); done
fi
for f in "${expected[@]}"; do [ -e "$U/$f" ] || fail "not installed: /usr/$f"; done

# The installed program carries no path of the build tree to find its parts.
programs=(zida-cli)
pages=(zida-cli)
if [ "$GUI" = ON ]; then programs+=(zida); pages+=(zida); fi
for exe in "${programs[@]}"; do
  exe="$U/bin/$exe"
  if readelf -d "$exe" | grep -E 'RPATH|RUNPATH' | grep -qF "$BUILD"; then fail "$exe looks in the build tree"; fi
done
"$U/bin/zida-cli" --version | grep -q "1.3.3" || fail "installed zida-cli --version"
head -c 1048576 /dev/zero > "$STAGE/blank.img"
(cd "$STAGE" && env -u ZIDA_TESTDATA_DIR "$U/bin/zida-cli" --log "$STAGE/cli.log" info "$STAGE/blank.img" >/dev/null) ||
  fail "installed zida-cli cannot read an image"

for page in "${pages[@]}"; do
  out="$(MANWIDTH=80 man -l "$U/share/man/man1/$page.1.gz" 2>&1)" || fail "man -l $page.1"
  grep -q "^NAME" <<<"$out" || fail "$page.1 renders without a NAME section"
done
bash -n "$U/share/bash-completion/completions/zida-cli" || fail "the bash completion does not parse"

if [ "$GUI" = ON ]; then
  desktop-file-validate "$U/share/applications/$ID.desktop" || fail "desktop-file-validate"
  appstreamcli validate --no-net "$U/share/metainfo/$ID.metainfo.xml" || fail "appstreamcli validate"
  sh -n "$U/bin/zida-pkexec" || fail "the pkexec wrapper does not parse"
  grep -q ">/usr/bin/zida<" "$U/share/polkit-1/actions/$ID.policy" || fail "the polkit action names the wrong program"
fi
echo "install tree ok"
