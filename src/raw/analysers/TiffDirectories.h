#pragma once

#include <cstdint>

namespace zida {

class RawByteReader;

// The end of a TIFF-structured file as its image directories describe it:
// the largest end of the directories themselves and of any data they name
// (entry values, strips, tiles, thumbnails, sub-directories and the chain of
// next directories), in the byte order the file's first two bytes name.
// Directories are followed only below `limit`; false when the first one
// cannot be walked.
bool TiffDirectoriesEnd(RawByteReader& reader, bool bigEndian, uint64_t firstDirectory, uint64_t limit,
                        uint64_t& end);

}  // namespace zida
