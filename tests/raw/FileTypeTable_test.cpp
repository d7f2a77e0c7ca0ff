/*
 * Checks the file-type table: extension to id ignoring case, id to description and extension,
 * built-in texts by number, and the seven groups with their flat list.
 */
#include "raw/FileTypeTable.h"

#include <gtest/gtest.h>

#include <set>

#include "core/Strings.h"
#include "core/Text.h"

namespace zida {
namespace {

TEST(FileTypeTable, ExtensionsAreFoundInShownGroupsOnlyAndWithoutCase) {
  struct Case {
    std::u16string extension;
    uint32_t id;
  };
  // Only stored extensions match: "jpeg" gives 0 though the JPEG description names it, as do the
  // empty string and the prefix "JP".
  const Case cases[] = {
      {u"jpg", 32}, {u"JPG", 32}, {u"Jpg", 32}, {u"jpeg", 0}, {u"xlsx", 0}, {u"docx", 0}, {u"wmv", 0},
      {u"cr2", 69}, {u"DNG", 70},  {u"fh11", 26}, {u"7z", 68},  {u"", 0},     {u"JP", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeOfExtension(c.extension), c.id) << ToUtf8(c.extension);
}

TEST(FileTypeTable, DescriptionsComeFromTheStringTableOrTheirLiteral) {
  EXPECT_EQ(DescriptionOfType(32), u"JPEG Graphics file(.jpg.jpeg)");
  // The description is the same text as built-in text 137.
  EXPECT_EQ(DescriptionOfType(32), BuiltInText(137));
  EXPECT_EQ(DescriptionOfType(70), u"Cannon raw image(.dng)");
  EXPECT_EQ(ExtensionOfType(70), u"DNG");
  // Group 7 and ids without a row answer nothing.
  EXPECT_EQ(DescriptionOfType(87), u"");
  EXPECT_EQ(ExtensionOfType(17), u"");
  EXPECT_EQ(BuiltInText(1502), u"Raw Files");
  EXPECT_EQ(BuiltInText(1), u"");
}

TEST(FileTypeTable, GroupsHoldEveryRowOnceInTableOrder) {
  const auto& groups = FileTypeGroups();
  ASSERT_EQ(groups.size(), 7u);
  const size_t sizes[] = {20, 22, 13, 6, 2, 2, 3};  // Documents: TXT for carved plain text
  std::set<uint32_t> ids;
  for (size_t g = 0; g < 7; ++g) {
    EXPECT_EQ(groups[g].entries.size(), sizes[g]) << "group " << g + 1;
    for (const auto& e : groups[g].entries) {
      // insert returns false in second for an id already seen, so a row repeated in any group
      // fails here.
      EXPECT_TRUE(ids.insert(e.id).second) << e.id;
      EXPECT_FALSE(e.description.empty()) << e.id;
      EXPECT_GE(e.id, 1u);
      EXPECT_LE(e.id, kMaxFileTypeId);
    }
  }
  EXPECT_EQ(BuiltInText(groups[1].nameText), u"Graphics");
  std::vector<FileTypeEntry> all;
  AllTypes(all);
  // The groups hold 68 rows; 65 is that less group 7's three, so AllTypes leaves group 7 out.
  ASSERT_EQ(all.size(), 65u);
  EXPECT_EQ(all.front().id, 1u);
  // Index 20 is the first Graphics row, since Documents holds 20.
  EXPECT_EQ(all[20].id, 34u);  // Graphics starts with MAX
  EXPECT_EQ(all.back().id, 36u);
}

}  // namespace
}  // namespace zida
