// Expert Witness (E01, EWF2) images through libewf.
#ifdef ZIDA_HAVE_LIBEWF

#include <libewf.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/ByteReader.h"
#include "platform/Device.h"
#include "storage/ImageLibraries.h"

namespace zida::image {

namespace {

std::string Message(libewf_error_t** error) {
  return TakeLibraryMessage(error, libewf_error_sprint, libewf_error_free);
}

// The stored hash `name` ("MD5", "SHA1") as text; empty when absent.
std::string StoredHash(libewf_handle_t* handle, const char* name) {
  uint8_t text[128] = {};
  libewf_error_t* error = nullptr;
  const int r = libewf_handle_get_utf8_hash_value(handle, reinterpret_cast<const uint8_t*>(name), std::strlen(name),
                                                  text, sizeof(text) - 1, &error);
  if (error) libewf_error_free(&error);
  if (r != 1) return {};
  std::string value(reinterpret_cast<const char*>(text));
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  if (value.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return value;
}

constexpr uint64_t kMaxChunkBytes = 32768ull * 4096;

// libewf learns where a chunk is stored, and how many bytes to allocate for
// it, from the segment files' table sections, which it reads only when one of
// their chunks is first read, and it trusts them: a crafted table makes it
// allocate gigabytes. So the tables are read here first, working out each
// chunk's stored size the way the library does.
struct EwfTables {
  uint64_t chunks = 0;  // the chunks the tables stand for, from the first on, up to a segment cut short
  std::string damage;   // why the set cannot be read safely; empty when it can
};

constexpr uint64_t kSectionDescriptor = 76;
constexpr uint64_t kTableHeader = 24;
// 4 million entries; imagers write 65534 at most. The library allocates a
// table's section, and its entries, whole.
constexpr uint64_t kMaxTableBytes = 16u << 20;

uint32_t Adler32(std::span<const uint8_t> bytes) {
  uint32_t a = 1, b = 0;
  for (uint8_t byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// One table or table2 section, as the library would take it.
struct EwfTable {
  uint64_t entries = 0;    // 0: the library cannot read it (and uses none of it)
  uint64_t span = 0;       // the chunks it stands for: its entries, or as many as its section holds
  bool checksumOk = true;  // the entries' checksum matches, or none is stored
  uint64_t largest = 0;    // the largest stored chunk size it gives, but for the last
  uint64_t last = 0;       // the last chunk's, which runs to where this section starts
  bool anyEmpty = false;   // a chunk of 0 bytes, which the library marks corrupt
};

EwfTable ReadTable(int fd, uint64_t fileSize, uint64_t start, uint64_t size, std::string* damage) {
  EwfTable table;
  // An unreadable table still holds its place in the set.
  if (size >= kSectionDescriptor + kTableHeader + 4 && start + size <= fileSize)
    table.span = (size - kSectionDescriptor - kTableHeader - 4) / 4;
  if (size > kMaxTableBytes) {
    *damage = "a chunk table section declares " + std::to_string(size) + " bytes";
    return table;
  }
  uint8_t header[kTableHeader];
  if (size < kSectionDescriptor + kTableHeader ||
      !platform::ReadAt(fd, header, sizeof(header), start + kSectionDescriptor).Complete(sizeof(header))) {
    return table;
  }
  const ByteReader h(header, sizeof(header));
  if (Adler32({header, 20}) != h.U32(20)) return table;  // the library refuses the table
  const uint64_t count = h.U32(0), base = h.U64(8);
  if (count == 0) return table;
  // The entries and their checksum. Some formats keep entries past the size
  // the descriptor gives, and the library reads them there.
  if (4 * count + 4 > kMaxTableBytes) {
    *damage = "a chunk table declares " + std::to_string(count) + " entries";
    return table;
  }
  const uint64_t at = start + kSectionDescriptor + kTableHeader;
  std::vector<uint8_t> data(4 * count + 4);
  const size_t got = platform::ReadAt(fd, data.data(), data.size(), at).bytes;
  if (got < 4 * count) return table;
  const ByteReader r(data.data(), got);
  if (r.Has(4 * count, 4)) table.checksumOk = Adler32(r.Sub(0, 4 * count)) == r.U32(4 * count);
  // Each chunk runs to the next one's offset. An offset has 31 bits and a
  // compression flag, until a segment file grows past 2 GiB: from the chunk
  // that crosses it on, offsets have 32 bits (the library's own arithmetic,
  // wrapping included).
  bool overflow = false;
  uint32_t stored = r.U32(0);
  for (uint64_t i = 0; i + 1 < count; ++i) {
    const uint32_t current = overflow ? stored : stored & 0x7fffffffu;
    stored = r.U32(4 * (i + 1));
    const uint32_t next = overflow ? stored : stored & 0x7fffffffu;
    const uint32_t chunk = next < current ? stored - current : next - current;
    table.largest = std::max<uint64_t>(table.largest, chunk);
    if (chunk == 0) table.anyEmpty = true;
    if (!overflow && static_cast<uint32_t>(current + chunk) > 0x7fffffffu) overflow = true;
  }
  // The last chunk runs to the table section (or to its end, where a format
  // keeps the chunks inside it).
  const uint64_t last = base + (overflow ? stored : stored & 0x7fffffffu);
  const uint64_t end = start + size;
  table.last = last < start ? start - last : last < end ? end - last : 0;
  if (table.last == 0) table.anyEmpty = true;
  table.entries = table.span = count;
  return table;
}

// Walks every segment file's sections. The library takes a table's chunks
// from its backup (the table2 after it) where the table's checksum fails and
// the backup gives other, sound values.
EwfTables ReadEwfTables(const std::vector<std::string>& files, uint64_t chunkSize) {
  EwfTables result;
  // A stored chunk is the chunk and its checksum, or compressed data, which
  // zlib lets grow by a fraction of a percent only.
  const uint64_t maxStored = chunkSize + chunkSize / 8 + 4096;
  // In a backup the last chunk runs on over the table before it.
  const auto safe = [&](const EwfTable& t) { return t.largest <= maxStored && t.last <= maxStored + kMaxTableBytes; };
  const auto refuse = [&](const std::string& file, const EwfTable& t) {
    if (result.damage.empty()) {
      result.damage = "a chunk table in '" + file + "' gives a chunk " + std::to_string(std::max(t.largest, t.last)) +
                      " bytes long, for chunks of " + std::to_string(chunkSize) + " bytes";
    }
  };
  // The last table and what its backups say, across segment files.
  EwfTable table;
  std::string tableFile;
  bool haveTable = false, soundBackup = false;
  const auto finish = [&]() {
    if (haveTable && !safe(table) && !(!table.checksumOk && soundBackup)) refuse(tableFile, table);
    haveTable = soundBackup = false;
  };
  bool listed = true;  // no segment so far was cut short: `chunks` still grows
  for (const std::string& file : files) {
    int err = 0;
    platform::UniqueFd fd = platform::OpenReadOnly(file, &err);
    uint64_t fileSize = 0;
    if (!fd.Valid() || !platform::QueryByteLength(fd.Get(), &fileSize, &err)) {
      listed = false;
      continue;
    }
    uint64_t offset = 13;  // after the file header
    bool ended = false;
    for (int n = 0; n < 1000000 && offset + kSectionDescriptor <= fileSize && result.damage.empty(); ++n) {
      uint8_t descriptor[kSectionDescriptor];
      if (!platform::ReadAt(fd.Get(), descriptor, sizeof(descriptor), offset).Complete(sizeof(descriptor))) break;
      const ByteReader d(descriptor, sizeof(descriptor));
      const std::string type(reinterpret_cast<const char*>(descriptor),
                             strnlen(reinterpret_cast<const char*>(descriptor), 16));
      const uint64_t next = d.U64(16), size = d.U64(24);
      if (type == "table") {
        finish();
        table = ReadTable(fd.Get(), fileSize, offset, size, &result.damage);
        tableFile = file;
        haveTable = true;
        if (listed) result.chunks += table.span;
      } else if (type == "table2") {
        // Read only where the table is damaged.
        const EwfTable backup = ReadTable(fd.Get(), fileSize, offset, size, &result.damage);
        const bool used = !haveTable || table.entries == 0 || !table.checksumOk;
        if (used && !safe(backup)) refuse(file, backup);
        if (haveTable && backup.entries == table.entries && backup.checksumOk && !backup.anyEmpty && safe(backup))
          soundBackup = true;
      }
      if (type == "next" || type == "done") {
        ended = true;
        break;
      }
      if (next <= offset) break;
      offset = next;
    }
    // A segment cut short has lost its later tables: the next segment's chunks do not follow on.
    if (!ended) listed = false;
    if (!result.damage.empty()) return result;
  }
  finish();
  return result;
}

class CEwfImageDev final : public CDiskImageDev {
 public:
  ~CEwfImageDev() override {
    if (!handle_) return;
    libewf_handle_close(handle_, nullptr);
    libewf_handle_free(&handle_, nullptr);
  }

  bool Open(const std::string& path, std::string* message) {
    libewf_error_t* error = nullptr;
    char** names = nullptr;
    int count = 0;
    // The segment set (.E01, .E02, ...) from the name of any one of them; a
    // file not named like a segment is read alone.
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) == 1) {
      for (int i = 0; i < count; ++i) details_.files.push_back(names[i]);
      libewf_glob_free(names, count, nullptr);
    } else {
      libewf_error_free(&error);
      details_.files = {path};
    }
    std::vector<char*> segments;
    for (std::string& file : details_.files) segments.push_back(file.data());
    const bool opened = libewf_handle_initialize(&handle_, &error) == 1 &&
                        libewf_handle_open(handle_, segments.data(), static_cast<int>(segments.size()),
                                           LIBEWF_OPEN_READ, &error) == 1;
    if (!opened) {
      *message = "not a readable E01 image: " + Message(&error);
      return false;
    }
    size64_t media = 0;
    uint32_t bytesPerSector = 0;
    size32_t chunk = 0;
    if (libewf_handle_get_media_size(handle_, &media, &error) != 1 ||
        libewf_handle_get_bytes_per_sector(handle_, &bytesPerSector, &error) != 1 ||
        libewf_handle_get_chunk_size(handle_, &chunk, &error) != 1) {
      *message = "not a readable E01 image: " + Message(&error);
      return false;
    }
    // libewf allocates a whole chunk for every chunk it reads: a hostile
    // header would have it ask for gigabytes. Imagers write at most 32768
    // sectors per chunk.
    if (chunk == 0 || chunk > kMaxChunkBytes) {
      *message = "not a readable E01 image: it declares chunks of " + std::to_string(chunk) + " bytes";
      return false;
    }
    const EwfTables tables = ReadEwfTables(details_.files, chunk);
    if (!tables.damage.empty()) {
      *message = "not a readable E01 image: " + tables.damage;
      return false;
    }
    // A set that ends early (or whose tables stop early) holds its chunks in
    // order up to where its tables stop. The library would allocate (and
    // keep) a buffer for every chunk past them it is asked for: such reads
    // fail here.
    const uint64_t listed = tables.chunks > UINT64_MAX / chunk ? UINT64_MAX : tables.chunks * chunk;
    if (libewf_handle_segment_files_corrupted(handle_, nullptr) == 1 || listed < media) {
      if (!SetEndsEarly(message)) return false;
      readableEnd_ = std::min<uint64_t>(media, listed);
      details_.warning += " (the data stops after byte " + std::to_string(readableEnd_) + ")";
    }
    bytesPerSector_ = bytesPerSector ? bytesPerSector : 512;
    details_.format = ImageFormat::kEwf;
    details_.md5 = StoredHash(handle_, "MD5");
    details_.sha1 = StoredHash(handle_, "SHA1");
    // Whole chunks at least: a chunk is decompressed and checked as one.
    const size_t window = std::max<size_t>(64 * 1024, std::min<size_t>(chunk, 16u << 20));
    SetMedia(media, window);
    return true;
  }

 protected:
  // The library hands back a chunk that fails its checksum as zeroes and
  // notes it: such a read fails here, so zeroes never pass for data.
  bool ReadBytes(void* buffer, size_t size, uint64_t offset) override {
    libewf_error_t* error = nullptr;
    if (offset + size > readableEnd_) return false;
    const ssize_t got = libewf_handle_read_random(handle_, buffer, size, static_cast<off64_t>(offset), &error);
    if (error) libewf_error_free(&error);
    if (got < 0 || static_cast<size_t>(got) != size) return false;
    return !TouchesChecksumError(offset, size);
  }

 private:
  // Whether a chunk the library found corrupt lies in the bytes just read.
  bool TouchesChecksumError(uint64_t offset, size_t size) {
    uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle_, &count, nullptr) != 1) return true;
    const uint64_t first = offset / bytesPerSector_, last = (offset + size - 1) / bytesPerSector_;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t start = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, i, &start, &sectors, nullptr) != 1) return true;
      if (start <= last && first < start + sectors) return true;
    }
    return false;
  }

  // The set ends before its last chunk. A gap (a later segment is there but
  // not the next one) is refused, naming the missing file; a set that merely
  // stops early is read as far as it goes, the rest failing as reads.
  bool SetEndsEarly(std::string* message) {
    const std::string& last = details_.files.back();
    std::string next = last;
    const size_t n = next.size();
    if (n >= 2 && std::isdigit(static_cast<unsigned char>(next[n - 1])) &&
        std::isdigit(static_cast<unsigned char>(next[n - 2]))) {
      const int number = (next[n - 2] - '0') * 10 + (next[n - 1] - '0');
      if (number < 98) {
        char digits[8];
        std::snprintf(digits, sizeof(digits), "%02d", number + 1);
        next.replace(n - 2, 2, digits);
        std::string after = next;
        std::snprintf(digits, sizeof(digits), "%02d", number + 2);
        after.replace(n - 2, 2, digits);
        if (::access(next.c_str(), F_OK) != 0 && ::access(after.c_str(), F_OK) == 0) {
          *message = "the E01 segment file '" + next + "' is missing";
          return false;
        }
      }
    }
    details_.warning = "the E01 segment set ends early at '" + last +
                       "' (a segment is missing or cut short): the sectors past its data cannot be read";
    return true;
  }

  uint64_t readableEnd_ = UINT64_MAX;
  libewf_handle_t* handle_ = nullptr;
  uint64_t bytesPerSector_ = 512;
};

}  // namespace

std::unique_ptr<CDiskImageDev> OpenEwf(const std::string& path, ImageFormat, std::string* error) {
  auto device = std::make_unique<CEwfImageDev>();
  if (!device->Open(path, error)) return nullptr;
  return device;
}

}  // namespace zida::image

#endif  // ZIDA_HAVE_LIBEWF
