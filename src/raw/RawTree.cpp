/*
 * Builds the "Raw Files" tree from a carved-file set. Build makes the root, filters the set's
 * records by chosen type, non-zero size and cluster use, and passes each kept one to
 * RawTreeBuilder. RawTreeBuilder keeps one folder per type and moves files into numbered
 * subfolders once a type passes a folderful. BuildRawTree either calls Build directly or on a
 * worker thread it waits for. CRAWFileProperties holds each node's name, size and data runs.
 */
#include "raw/RawTree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue/BuildProgress.h"
#include "catalogue/ClusterUse.h"
#include "catalogue/SearchController.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Thread.h"
#include "core/Types.h"
#include "raw/FileTypeTable.h"
#include "raw/RawFileSet.h"
#include "raw/RawScanSettings.h"

namespace zida {

namespace {

constexpr uint32_t kTextDisposeRawFiles = 1501;
constexpr uint32_t kTextRawFiles = 1502;


// Formats two integers into a 64-byte buffer, for subfolder names such as "301-600".
std::u16string Printf(const char* format, int a, int b) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return ToUtf16(buffer);
}

std::unique_ptr<CFileNode> MakeFolder(std::u16string_view name) {
  auto node = std::make_unique<CFileNode>();
  node->SetProperties(std::make_unique<CRAWFileProperties>(name, 0, kAttrDirectory, kStateRaw));
  return node;
}

// Folders and counters of one build.
class RawTreeBuilder {
 public:
  explicit RawTreeBuilder(std::unique_ptr<CFileSystemNode> root) : root_(std::move(root)) {}

  // Example: files 1 to 300 go straight into the type folder, and the 300th moves them all into
  // "1-300". File 301 opens a new subfolder, since (301-1)%300 is 0, and it is renamed as files
  // arrive until it reads "301-600". File 601 opens the next one.
  void Add(const CRawFileInfo& record) {
    const uint32_t t = record.typeId;
    TypeState& type = types_[t];
    if (!type.folder) {
      std::u16string name = DescriptionOfType(t);
      // A type without a description gets a folder named by its extension.
      if (name.empty()) name = ExtensionOfType(t);
      auto folder = MakeFolder(name);
      type.folder = folder.get();
      root_->AppendChild(std::move(folder));
    }
    const uint32_t n = ++type.count;

    char name[32];
    // %03u pads to three digits but widens past 999, so the thousandth file is "FILE1000.".
    std::snprintf(name, sizeof name, "FILE%03u.", n);
    auto props = std::make_unique<CRAWFileProperties>(ToUtf16(name) + ExtensionOfType(t), record.size, kAttrArchive,
                                                      0);
    props->SetRuns(record);
    auto file = std::make_unique<CFileNode>();
    file->SetProperties(std::move(props));

    if (n <= kRawFilesPerFolder) {
      type.folder->AppendChild(std::move(file));
      if (n == kRawFilesPerFolder) MoveFirstFolderful(type);
      return;
    }
    if ((n - 1) % kRawFilesPerFolder == 0) {
      auto sub = MakeFolder(u"");
      type.subfolder = sub.get();
      type.subfolderFirst = n;
      type.folder->AppendChild(std::move(sub));
    }
    type.subfolder->AppendChild(std::move(file));
    // The subfolder is renamed after every append, so its name always shows the range it holds so
    // far.
    static_cast<CRAWFileProperties*>(type.subfolder->GetProperties())
        ->SetName(Printf("%d-%d", static_cast<int>(type.subfolderFirst), static_cast<int>(n)));
  }

  std::unique_ptr<CFileSystemNode> Finish() { return std::move(root_); }

 private:
  struct TypeState {
    uint32_t count = 0;
    CFileNode* folder = nullptr;     // owned by the tree
    CFileNode* subfolder = nullptr;  // the subfolder being filled
    uint32_t subfolderFirst = 0;
  };

  // The 300th file of a type moves the first 300 into a subfolder "1-300".
  void MoveFirstFolderful(TypeState& type) {
    auto sub = MakeFolder(Printf("%d-%d", 1, static_cast<int>(kRawFilesPerFolder)));
    // The subfolder is appended only after this loop. Appended earlier, it would be moved into
    // itself.
    while (CFileNode* child = type.folder->GetFirstChild()) {
      type.folder->RemoveChild(child);
      sub->AppendChild(child);
    }
    type.subfolder = sub.get();
    type.subfolderFirst = 1;
    type.folder->AppendChild(std::move(sub));
  }

  std::unique_ptr<CFileSystemNode> root_;
  // Indexed by type id. Add relies on Build having skipped ids above kMaxFileTypeId.
  std::array<TypeState, kMaxFileTypeId + 1> types_{};
};

std::unique_ptr<CFileSystemNode> Build(CRawFileSet* files, IIsClusterUsed* clusterUse, IDIRBuildCallback* callback) {
  auto root = std::make_unique<CFileSystemNode>();
  root->SetProperties(std::make_unique<CRAWFileProperties>(BuildText(callback, kTextRawFiles), 0, kAttrDirectory, kStateRaw));
  root->SetVolumeLocation(0, 1);
  root->SetFileSystemType(kFsRaw);
  // With no set, the answer is an empty root.
  if (!files) return root;

  // With no cluster-use source, nothing counts as in use, so every file is kept.
  auto inUse = [&](const CRawFileInfo& r) { return clusterUse && clusterUse->IsClusterUsed(r.startSector) != 0; };
  // A first pass counts the files not in use, to size the progress stage.
  if (callback) {
    uint64_t count = 0;
    for (files->First(); !files->IsDone(); files->Next()) {
      if (!inUse(*files->Current())) ++count;
    }
    // The count is clamped to what the 32-bit stage total can hold.
    callback->BeginStage(BuildText(callback, kTextDisposeRawFiles), static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
  }

  const std::vector<uint32_t>& chosen = files->Settings().chosenTypes;
  std::array<bool, kMaxFileTypeId + 1> isChosen{};
  for (uint32_t id : chosen) {
    // Chosen ids beyond the table are ignored.
    if (id <= kMaxFileTypeId) isChosen[id] = true;
  }

  RawTreeBuilder builder(std::move(root));
  for (files->First(); !files->IsDone(); files->Next()) {
    if (callback && callback->IsCancelled()) break;
    const CRawFileInfo& r = *files->Current();
    if (r.typeId > kMaxFileTypeId || !isChosen[r.typeId] || r.size == 0 || inUse(r)) continue;
    // A refused node reservation stops the build, like a cancel.
    if (callback && !callback->TakeNodes(1)) break;
    builder.Add(r);
    if (callback && callback->Step(1) == kBuildCancelled) break;
  }
  if (callback) callback->ResetProgress();
  root = builder.Finish();
  // Statistics are recounted once the whole tree is in place.
  root->RecountStatistics();
  return root;
}

}  // namespace

CRAWFileProperties::CRAWFileProperties(std::u16string_view name, uint64_t size, uint16_t attributes, uint16_t state)
    : size_(size), attributes_(attributes), state_(state) {
  SetName(name);
}

void CRAWFileProperties::SetName(std::u16string_view name) {
  // At most 254 characters, so the stored length (characters plus one) fits in a byte.
  name_.assign(name.substr(0, 254));
  nameLength_ = static_cast<uint8_t>(name_.size() + 1);
}

uint8_t CRAWFileProperties::SetMark(uint8_t mark) {
  const uint8_t previous = mark_;
  mark_ = mark;
  return previous;
}

// Example: start 100, size 3000, firstPieceBytes 1024, gap 5. The second run starts at 100+2+5=107
// and holds ceil(1976/512)=4 sectors. A first piece of 0, or one as large as the file, gives a
// single run.
void CRAWFileProperties::SetRuns(const CRawFileInfo& record) {
  const uint64_t first = record.firstPieceBytes;
  if (first == 0 || first >= size_) {
    runs_ = std::make_unique<CRAWDataRunList>(record.startSector, size_);
    return;
  }
  runs_ = std::make_unique<CRAWDataRunList>(record.startSector, first);
  runs_->PushRun({record.startSector + BytesToSectorsRoundUp(first) + record.gapSectors,
                  BytesToSectorsRoundUp(size_ - first)});
}

std::unique_ptr<CFileSystemNode> BuildRawTree(IStorageDev* device, CRawFileSet* files, IIsClusterUsed* clusterUse,
                                              IDIRBuildCallback* callback, bool inThread) {
  // Only a set whose scan was off gives null. Without a set, an empty root is still built.
  if (files && !files->Settings().signatureScan) return nullptr;
  if (!inThread) return Build(files, clusterUse, callback);
  std::unique_ptr<CFileSystemNode> result;
  try {
    // The thread is joined before returning, so the captured references stay valid while it runs.
    std::thread worker = StartThread([&] { result = Build(files, clusterUse, callback); });
    worker.join();
  } catch (const std::system_error& e) {
    LogError("raw tree: cannot start the worker thread: %s", e.what());
    // If the worker thread cannot be started, the tree is built on this thread instead.
    return Build(files, clusterUse, callback);
  }
  return result;
}

}  // namespace zida
