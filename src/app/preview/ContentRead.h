#pragma once

// Reading a found file whole into memory for looking at it (preview,
// thumbnails). Unlike saving, which goes on past bad sectors with zeros, a
// look at a file that could not be read in full is refused: zeros where a
// photo's sectors were would pass for damage in the file itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zida {
class CFileNode;
class IStorageDev;
}  // namespace zida

namespace zida::app {

// The file's content through its data runs. Nothing, with `error` saying
// why in words for the log, when the reader refuses the file or any sector
// of it could not be read (a bad sector, a run past the device's end).
// Safe to call from any thread as long as the device may be read from it.
std::optional<std::vector<uint8_t>> ReadContent(IStorageDev& device, CFileNode& file, std::string* error = nullptr);

}  // namespace zida::app
