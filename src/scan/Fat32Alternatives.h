#pragma once

// Further candidates for the files of a FAT32 tree: a carved file elsewhere
// in the partition, of the file's own type, whose start sector shares the low
// 16 bits of the file's start sector. FAT32 keeps a cluster number's high
// word apart from its low word, and a damaged or reused high word sends the
// entry to the wrong place; the carved file is where it may really lie.

#include <cstddef>
#include <string>
#include <string_view>

namespace zida {

class CFileSystemNode;
class CRawFileSet;
class CSearchedPartitionInfo;

// At most this many alternatives are added beside one file, so a partition
// full of carved files of one type cannot multiply the tree.
inline constexpr size_t kMaxAlternativesPerFile = 64;

// "photo.jpg" -> "photo#2.jpg": "#2" before the last dot, or at the end.
std::u16string AlternativeName(std::u16string_view name);

// Inserts, right after each file of `volume` (the signature-result folder
// left out), a sibling "name#2.ext" for each carved result of `results` that
// starts after the partition's first data sector and at most at its start +
// total sectors, has the file's type and the low 16 bits of the file's start
// sector, and starts elsewhere. The sibling copies the file's properties and
// reads ceil(size / cluster) clusters from the carved place. Returns how many
// were added.
size_t AddFat32Alternatives(CFileSystemNode& volume, const CSearchedPartitionInfo& partition,
                            const CRawFileSet& results);

}  // namespace zida
