#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/FileProperties.h"
#include "core/Types.h"

namespace zida {

// Totals of the files below a node. Folders are never counted.
struct NodeStatistics {
  uint32_t files = 0;
  uint32_t checkedFiles = 0;
  uint64_t totalSize = 0;
  uint64_t checkedSize = 0;
  uint32_t compressedFiles = 0;
  uint32_t checkedCompressedFiles = 0;
  uint32_t encryptedFiles = 0;
  uint32_t checkedEncryptedFiles = 0;

  bool operator==(const NodeStatistics&) const = default;
};

// One entry of a result tree. A node owns its children and its properties.
// Children form a singly linked list; the last-child field is the tail, kept
// so that appending costs nothing.
//
// Deleting a node deletes its whole subtree without recursion: trees hold
// millions of entries and broken file systems give chains as deep as that.
// A node that is still linked to a parent unlinks itself first.
class CFileNode {
 public:
  CFileNode() = default;
  CFileNode(const CFileNode&) = delete;
  CFileNode& operator=(const CFileNode&) = delete;
  virtual ~CFileNode();

  virtual int IsFileSystemNode() const { return 0; }
  // Location of the nearest file-system node above this one; 0, 0 and result 0
  // when there is none.
  virtual int GetVolumeLocation(uint64_t& startSector, uint32_t& sectorsPerCluster) const;
  // Type of the nearest file-system node from this one upward; kFsUnknown when none.
  virtual uint32_t GetFileSystemType() const;

  // Prepends `child` (taking ownership). The tail stays where it is, so
  // prepending and appending can be mixed on one folder.
  void AddChild(CFileNode* child);
  void AddChild(std::unique_ptr<CFileNode> child) { AddChild(child.release()); }
  // Appends `child` at the tail (taking ownership).
  void AppendChild(CFileNode* child);
  void AppendChild(std::unique_ptr<CFileNode> child) { AppendChild(child.release()); }
  // Unlinks `child`; the caller owns it afterwards. 0 when it is not a child of this node.
  int RemoveChild(CFileNode* child);

  IFileProperties* GetProperties() const { return properties_.get(); }
  // Takes ownership; the previous properties are deleted.
  void SetProperties(std::unique_ptr<IFileProperties> properties) { properties_ = std::move(properties); }
  void SetProperties(IFileProperties* properties) { properties_.reset(properties); }
  // The engine's record the node was made from; not owned, used while building.
  void* GetSourceRecord() const { return sourceRecord_; }
  void SetSourceRecord(void* record) { sourceRecord_ = record; }

  CFileNode* GetParent() const { return parent_; }
  CFileNode* GetFirstChild() const { return firstChild_; }
  CFileNode* GetNextSibling() const { return nextSibling_; }
  CFileNode* GetLastChild() const { return lastChild_; }

  // Convenience over the properties; a node without properties is neither.
  bool IsFolder() const { return properties_ && properties_->IsFolder(); }
  uint8_t GetCheckState() const { return properties_ ? properties_->GetCheckState() : uint8_t{kUnchecked}; }

 private:
  CFileNode* parent_ = nullptr;
  CFileNode* firstChild_ = nullptr;
  CFileNode* nextSibling_ = nullptr;
  std::unique_ptr<IFileProperties> properties_;
  void* sourceRecord_ = nullptr;
  CFileNode* lastChild_ = nullptr;
};

// A node standing for one volume, or for a synthetic container ("Root", the RAW root).
class CFileSystemNode : public CFileNode {
 public:
  static constexpr size_t kDescriptorSize = 264;
  static constexpr size_t kMaxLabelLength = 40;

  CFileSystemNode() = default;
  ~CFileSystemNode() override = default;

  int IsFileSystemNode() const override { return 1; }
  int GetVolumeLocation(uint64_t& startSector, uint32_t& sectorsPerCluster) const override;
  uint32_t GetFileSystemType() const override { return fileSystemType_; }
  virtual void SetVolumeLocation(uint64_t startSector, uint32_t sectorsPerCluster);
  virtual void SetFileSystemType(uint32_t type) { fileSystemType_ = type; }
  virtual int GetDescriptor(std::array<uint8_t, kDescriptorSize>& descriptor) const;
  virtual int SetDescriptor(const std::array<uint8_t, kDescriptorSize>& descriptor);
  // Sets the check state of `node` (kCheckToggle toggles). Unless
  // `onlyThisNode`, the whole subtree gets the state, the ancestors get their
  // tri-state recomputed and the checked totals of every file-system node on
  // the way are updated. Returns 1.
  virtual int SetCheck(CFileNode* node, bool onlyThisNode, uint8_t state);
  // The node's properties' SetMark, or 0 when there are none.
  virtual int SetMarkOf(CFileNode* node, uint8_t value);
  virtual int GetStatistics(NodeStatistics& statistics) const;
  // Recomputes the totals from the subtree. Returns 1.
  virtual int RecountStatistics();

  // Null or empty clears the label; at most kMaxLabelLength characters are kept.
  void SetVolumeLabel(const char16_t* label);
  void SetVolumeLabel(std::u16string_view label);
  const std::u16string& GetVolumeLabel() const { return label_; }
  uint32_t GetLabelLength() const { return static_cast<uint32_t>(label_.size()); }

  // Adds (checking) or removes (unchecking) the totals `t` of a subtree
  // whose check state changed.
  void UpdateCheckedTotals(const NodeStatistics& t, bool checking);

 private:
  NodeStatistics statistics_;
  std::array<uint8_t, kDescriptorSize> descriptor_{};
  uint64_t startSector_ = 0;
  uint32_t sectorsPerCluster_ = 0;
  uint32_t fileSystemType_ = kFsUnknown;
  std::u16string label_;
};

// The statistics walk: breadth-first over `node`'s subtree, node included.
// When `setState` is 0, 1 or 2 every visited entry gets that check state after
// it was counted; the result is the totals before the change.
NodeStatistics WalkStatistics(CFileNode* node, int setState = -1);

// The tri-state rule for one folder from its direct children: 0 when none is
// checked or partly checked, 2 when all are checked, else 1. A folder without
// children keeps its state.
void ApplyTriState(CFileNode* folder);

// SetCheck(node, false, state) for many nodes at once with state kUnchecked or
// kChecked, in time linear in the tree: each node's subtree gets the state,
// then every folder above them gets its tri-state once (lowest first) and
// every file-system node above them, and any of them that is one, recounts
// its totals. One SetCheck per node would recount a folder's children once
// per child.
void SetCheckMany(const std::vector<CFileNode*>& nodes, uint8_t state);

// Repairs the check states of a subtree bottom-up: the folders below first,
// then `folder` itself. Files keep their state.
void RepairCheckStates(CFileNode* folder);

// The synthetic "Root" node of a result tree: a file-system node at (0, 0),
// type unknown, with folder properties named `name`.
std::unique_ptr<CFileSystemNode> BuildRootFileNode(std::u16string_view name = u"Root");

// Depth-first over the tree below `root` in child order, with each entry's
// path below it ("1 NTFS/docs/a.txt"): its names joined by '/', each made
// UTF-8 by `component` (ToUtf8 when null). `visit` answers false to stop.
// Memory grows with the depth alone: one path is kept, not one per entry
// waiting to be visited.
using PathComponent = std::string (*)(std::u16string_view name);
void WalkTreePaths(CFileNode& root, const std::function<bool(CFileNode&, const std::string& path)>& visit,
                   PathComponent component = nullptr);

}  // namespace zida
