/*
 * Runs one scan of one device and then turns its findings into trees and recoveries. The
 * constructor wraps the device in a reader that consults the bad-sector map and creates the
 * carved-file set. Run scans on the calling thread, and Start scans on a worker. Both first claim
 * the session, which allows one scan, then build the controllers and call ScanDevice through
 * SessionScanCallback. That callback also sees the session's stop flag. The destructor raises the
 * stop flag and joins the worker. The free functions afterwards list candidates, build the result
 * tree and check and recover checked files.
 */
#include "session/ScanSession.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "catalogue/BuildProgress.h"
#include "catalogue/TreeBuilder.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Thread.h"
#include "raw/RAWSearchController.h"
#include "raw/RawTree.h"
#include "scan/CandidateChoice.h"
#include "scan/Fat32Alternatives.h"
#include "storage/IStorageDev.h"

namespace zida {

namespace {

// Passes everything on to the front end's callback and remembers whether the
// scan was told to stop: by the front end, or by the session going away.
class SessionScanCallback : public IIntelligentSearchCallback {
 public:
  // Holds references to the session's atomics, so it lives only on Scan's stack.
  SessionScanCallback(IIntelligentSearchCallback* outer, std::atomic<bool>& stop, std::atomic<bool>& cancelled)
      : outer_(outer), stop_(stop), cancelled_(cancelled) {}
  void OnScanProgress(uint64_t position) override {
    if (outer_) outer_->OnScanProgress(position);
  }
  void OnScanBegin(uint64_t start, uint64_t end) override {
    if (outer_) outer_->OnScanBegin(start, end);
  }
  int IsScanCancelled() override {
    // Cancellation latches: once stop or the front end asks, later calls keep returning 1.
    if (stop_.load() || (outer_ && outer_->IsScanCancelled())) cancelled_.store(true);
    return cancelled_.load() ? 1 : 0;
  }
  void GetScanStatistics(ScanStatistics* destination) override {
    if (outer_) outer_->GetScanStatistics(destination);
  }
  void SetScanStatistics(const ScanStatistics& source) override {
    if (outer_) outer_->SetScanStatistics(source);
  }

 private:
  IIntelligentSearchCallback* outer_;
  std::atomic<bool>& stop_;
  std::atomic<bool>& cancelled_;
};

}  // namespace

// A null device gives no reader, and Claim then refuses to scan.
CScanSession::CScanSession(IStorageDev* device, RawScanSettings settings)
    : device_(device),
      reader_(device ? std::make_unique<CBadSectorAwareDev>(*device, badSectors_) : nullptr),
      rawFiles_(std::make_unique<CRawFileSet>(std::move(settings))) {}

CScanSession::~CScanSession() {
  // Makes IsScanCancelled report 1, so a running scan ends and the join returns.
  stop_.store(true);
  if (worker_.joinable()) worker_.join();
  // Candidates and controllers before the set they point into.
  candidates_.clear();
  controllers_.clear();
}

bool CScanSession::Claim() {
  // The exchange makes the claim atomic. A session with a null device is still marked used and
  // returns false.
  if (used_.exchange(true)) {
    LogError("scan session: a session scans once");
    return false;
  }
  return device_ != nullptr;
}

bool CScanSession::Run(IIntelligentSearchCallback* callback) { return Claim() && Scan(callback); }

bool CScanSession::Scan(IIntelligentSearchCallback* callback) {
  const RawScanSettings& settings = rawFiles_->Settings();
  // Controllers are chosen by the settings' signature-only and signature-scan flags.
  BuildControllerList(controllers_, settings.signatureScanOnly, settings.signatureScan);
  for (const auto& c : controllers_) c->SetRawFileSet(rawFiles_.get());
  SessionScanCallback forward(callback, stop_, cancelled_);
  // ScanDevice's nonzero result is taken as success.
  return ScanDevice(device_, controllers_, candidates_, &forward, nullptr, &badSectors_) != 0;
}

bool CScanSession::Start(IIntelligentSearchCallback* callback, std::function<void(bool)> finished) {
  // Claimed here, not on the thread: a second Start must not find the first
  // one's thread still unclaimed and replace it.
  if (!Claim()) return false;
  try {
    // The thread captures this; the destructor's join keeps the session alive until it ends.
    worker_ = StartThread([this, callback, finished = std::move(finished)] {
      const bool ran = Scan(callback);
      if (finished) finished(ran);
    });
  } catch (const std::system_error& e) {
    LogError("scan session: cannot start the scan thread: %s", e.what());
    // Releases the claim so that Start can be tried again.
    used_.store(false);
    return false;
  }
  return true;
}

void CScanSession::Wait() {
  // A finished callback running on the worker may call Wait; joining its own thread would throw.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

uint64_t CScanSession::ListedRawFiles() const { return CountListedRawFiles(*rawFiles_); }

std::vector<IFileSystemSearchController*> CScanSession::Controllers() const {
  std::vector<IFileSystemSearchController*> out;
  for (const auto& c : controllers_) out.push_back(c.get());
  return out;
}

std::vector<CSearchedPartitionInfo*> SuggestedCandidates(const CScanSession& session) {
  std::vector<CSearchedPartitionInfo*> out;
  // Only rows the listing marks checked are kept.
  for (const CandidateRow& row : ListCandidates(session.Candidates(), true, true)) {
    if (row.checked) out.push_back(row.partition);
  }
  return out;
}

std::vector<CSearchedPartitionInfo*> ListedCandidates(const CScanSession& session) {
  std::vector<CSearchedPartitionInfo*> out;
  for (const CandidateRow& row : ListCandidates(session.Candidates(), false, false)) out.push_back(row.partition);
  return out;
}

namespace {

std::unique_ptr<IDIRBuildCallback> MakeCallback(const BuildCallbackFactory& make) {
  std::unique_ptr<IDIRBuildCallback> callback = make ? make() : nullptr;
  // Callers always get a callback, even when the factory is empty or returns null.
  return callback ? std::move(callback) : std::make_unique<CDIRBuildCallback>(nullptr);
}

}  // namespace

ResultTree BuildResultTree(CScanSession& session, const std::vector<CSearchedPartitionInfo*>& chosen,
                           const BuildCallbackFactory& makeCallback) {
  ResultTree result;
  // No candidate partitions: the tree holds only the carved files.
  if (session.Candidates().empty()) {
    // No file system: the carved files are all there is.
    result.signatureOnly = true;
    std::unique_ptr<IDIRBuildCallback> callback = MakeCallback(makeCallback);
    std::unique_ptr<CFileSystemNode> raw =
        BuildRawTree(session.Reader(), &session.RawFiles(), nullptr, callback.get(), false);
    result.cancelled = callback->IsCancelled() != 0;
    result.nodeCapReached = callback->NodeCapReached();
    // A cancelled or empty carved tree leaves root null.
    if (result.cancelled || !raw || !raw->GetFirstChild()) return result;
    result.root = BuildRootFileNode();
    result.root->AddChild(std::move(raw));
    RecountAllStatistics(result.root.get());
    return result;
  }
  PartitionTreeHooks hooks;
  hooks.makeCallback = [&makeCallback](CSearchedPartitionInfo&, uint32_t) { return MakeCallback(makeCallback); };
  const CRawFileSet& carved = session.RawFiles();
  hooks.addFat32Alternatives = [&carved](CFileSystemNode& volume, CSearchedPartitionInfo& partition) {
    AddFat32Alternatives(volume, partition, carved);
  };
  PartitionTreesResult built = BuildPartitionTrees(chosen, session.Controllers(), session.Reader(), hooks);
  result.cancelled = built.cancelled;
  result.nodeCapReached = built.nodeCapReached;
  // Root is kept only when it has at least one child, so callers see null for nothing found.
  if (built.root && built.root->GetFirstChild()) result.root = std::move(built.root);
  return result;
}

RecoverCheck CheckRecovery(CFileSystemNode& root, const std::string& destination, const RecoverTreeOptions& options) {
  RecoverCheck result;
  // Totals are recounted so that the checks see the current check states.
  RecountAllStatistics(&root);
  result.check = CheckBeforeSaving(root, AbsoluteDestination(destination), options.checks);
  // Free space is the last check, so going past it skips no other; sizes can
  // overstate what a file takes (holes), and what fits is still saved.
  if (result.check.check == SaveCheck::kNotEnoughSpace && options.saveWhenShortOfSpace) {
    result.check.check = SaveCheck::kGo;
    result.spaceOverridden = true;
  }
  return result;
}

RecoverTreeResult RecoverTree(IStorageDev& device, CFileSystemNode& root, const std::string& destination,
                              IFileRecoverCallback* callback, CBadSectorMap* badSectors) {
  RecoverTreeResult result;
  RecountAllStatistics(&root);
  NodeStatistics totals;
  root.GetStatistics(totals);
  // A failure that reports code 0 is returned as EIO.
  if (int code = 0; !CreateDestinationFolder(AbsoluteDestination(destination), &code)) {
    result.createError = code ? code : EIO;
    return result;
  }
  // The run's totals come from the checked files and sizes recounted above.
  if (callback) callback->BeginRecovery(totals.checkedFiles, totals.checkedSize);
  // The folder the checks approved. Should its file system be unmounted
  // during the run, the path leads to the folder beneath the mount point,
  // which no check looked at: nothing more is saved there.
  const std::optional<FolderIdentity> approved = IdentityOf(destination);
  for (CFileNode* volume = root.GetFirstChild(); volume && !result.cancelled; volume = volume->GetNextSibling()) {
    // The destination's identity is checked again before each volume. If it changed, that volume's
    // checked files count as failed and nothing is written.
    if (!approved || IdentityOf(destination) != approved) {
      if (volume->GetCheckState() != kUnchecked) result.summary.filesFailed += WalkStatistics(volume).checkedFiles;
      continue;
    }
    // The loop stops after the first volume that reports kRecoverCancelled.
    result.cancelled =
        RecoverVolume(device, destination, *volume, callback, nullptr, &result.summary, badSectors) ==
        kRecoverCancelled;
  }
  return result;
}

std::u16string AbsoluteDestination(const std::string& destination) {
  std::error_code error;
  std::filesystem::path p = std::filesystem::absolute(destination, error);
  // If absolute fails, the path is kept as given.
  if (error) p = destination;
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return ToUtf16(text);
}

}  // namespace zida
