#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "raw/RawScanSettings.h"

namespace zida {

// One row of the file-type table.
struct FileTypeEntry {
  uint32_t id = 0;
  std::u16string description;
  std::u16string extension;  // upper case, no dot
};

// A group of the table. Groups 1-6 are shown to the user under their names;
// group 7 holds types that are neither shown nor searched by extension.
struct FileTypeGroup {
  int number = 0;
  uint32_t nameText = 0;  // string number of the group name; 0 for group 7
  std::vector<FileTypeEntry> entries;
};

// The seven groups in order, built on first use.
const std::vector<FileTypeGroup>& FileTypeGroups();

// Type id of an extension (no dot, any case) among groups 1-6; 0 when none.
uint32_t TypeOfExtension(std::u16string_view extension);
// Extension and description of a type of groups 1-6; empty when none.
std::u16string ExtensionOfType(uint32_t id);
std::u16string DescriptionOfType(uint32_t id);
// Every entry of groups 1-6 in group order, appended to `out`.
void AllTypes(std::vector<FileTypeEntry>& out);
// Whether `id` is among the chosen types of `settings`.
bool IsChosenType(const RawScanSettings& settings, uint32_t id);

// Highest type id in use.
inline constexpr uint32_t kMaxFileTypeId = 89;

}  // namespace zida
