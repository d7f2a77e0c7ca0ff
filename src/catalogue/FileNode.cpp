/*
 * Maintains the result tree: linking and unlinking children, finding the enclosing volume node,
 * and carrying check states and their totals through the tree. Children form a singly linked list
 * with a tail pointer, and destruction, statistics, tri-state repair and path walks all run
 * iteratively over it with vectors, a queue or a stack of offsets. SetCheck and SetCheckMany set
 * states through WalkStatistics, then settle the ancestors with ApplyTriState and adjust or
 * recount the totals of the file-system nodes above.
 */
#include "catalogue/FileNode.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Text.h"

namespace zida {

// Unlinking first keeps the parent's child list from pointing at freed memory.
CFileNode::~CFileNode() {
  if (parent_) parent_->RemoveChild(this);

  // Gather the subtree level by level, cut every link, then delete: no node's
  // destructor finds children of its own, so nothing recurses.
  std::vector<CFileNode*> nodes;
  // Walked by index, not by iterator, because push_back may reallocate the vector while it is
  // being read.
  for (CFileNode* c = firstChild_; c; c = c->nextSibling_) nodes.push_back(c);
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (CFileNode* c = nodes[i]->firstChild_; c; c = c->nextSibling_) nodes.push_back(c);
  }
  firstChild_ = lastChild_ = nullptr;
  for (CFileNode* n : nodes) {
    // With every link cleared, the deleted node's destructor finds no parent to unlink from and no
    // children to gather.
    n->parent_ = n->firstChild_ = n->nextSibling_ = n->lastChild_ = nullptr;
    delete n;
  }
}

int CFileNode::GetVolumeLocation(uint64_t& startSector, uint32_t& sectorsPerCluster) const {
  // The search starts at the parent; the call on the ancestor it finds dispatches to
  // CFileSystemNode's override, which answers with its own stored values.
  for (const CFileNode* n = parent_; n; n = n->parent_) {
    if (n->IsFileSystemNode() == 1) return n->GetVolumeLocation(startSector, sectorsPerCluster);
  }
  startSector = 0;
  sectorsPerCluster = 0;
  return 0;
}

uint32_t CFileNode::GetFileSystemType() const {
  for (const CFileNode* n = parent_; n; n = n->parent_) {
    if (n->IsFileSystemNode() == 1) return n->GetFileSystemType();
  }
  return kFsUnknown;
}

void CFileNode::AddChild(CFileNode* child) {
  child->parent_ = this;
  child->nextSibling_ = firstChild_;
  firstChild_ = child;
  // Moving the tail to the new head would make the next append overwrite the
  // head's sibling link and lose every other child.
  if (!lastChild_) lastChild_ = child;
}

void CFileNode::AppendChild(CFileNode* child) {
  child->parent_ = this;
  child->nextSibling_ = nullptr;
  if (!firstChild_) firstChild_ = child;
  // On an empty list lastChild_ is null, so only firstChild_ is set here.
  if (lastChild_) lastChild_->nextSibling_ = child;
  lastChild_ = child;
}

int CFileNode::RemoveChild(CFileNode* child) {
  if (!child) return 0;
  CFileNode* previous = nullptr;
  CFileNode* c = firstChild_;
  // Linear scan over the siblings; 0 is returned when `child` is not in this list.
  while (c && c != child) {
    previous = c;
    c = c->nextSibling_;
  }
  if (!c) return 0;
  if (previous) {
    previous->nextSibling_ = child->nextSibling_;
  } else {
    firstChild_ = child->nextSibling_;
  }
  // Removing the tail makes its predecessor the new tail; when the only child is removed, previous
  // is null and the list ends up empty.
  if (lastChild_ == child) lastChild_ = previous;
  child->parent_ = nullptr;
  child->nextSibling_ = nullptr;
  return 1;
}

int CFileSystemNode::GetVolumeLocation(uint64_t& startSector, uint32_t& sectorsPerCluster) const {
  startSector = startSector_;
  sectorsPerCluster = sectorsPerCluster_;
  return 1;
}

void CFileSystemNode::SetVolumeLocation(uint64_t startSector, uint32_t sectorsPerCluster) {
  startSector_ = startSector;
  sectorsPerCluster_ = sectorsPerCluster;
}

int CFileSystemNode::GetDescriptor(std::array<uint8_t, kDescriptorSize>& descriptor) const {
  descriptor = descriptor_;
  return 1;
}

int CFileSystemNode::SetDescriptor(const std::array<uint8_t, kDescriptorSize>& descriptor) {
  descriptor_ = descriptor;
  return 1;
}

void CFileSystemNode::SetVolumeLabel(const char16_t* label) {
  SetVolumeLabel(label ? std::u16string_view(label) : std::u16string_view());
}

void CFileSystemNode::SetVolumeLabel(std::u16string_view label) {
  // For example, a 50-character label keeps its first 40 characters.
  label_.assign(label.substr(0, std::min(label.size(), kMaxLabelLength)));
}

int CFileSystemNode::GetStatistics(NodeStatistics& statistics) const {
  statistics = statistics_;
  return 1;
}

int CFileSystemNode::RecountStatistics() {
  statistics_ = WalkStatistics(this);
  return 1;
}

int CFileSystemNode::SetMarkOf(CFileNode* node, uint8_t value) {
  if (!node || !node->GetProperties()) return 0;
  return node->GetProperties()->SetMark(value);
}

namespace {
// Totals that were never recounted can be smaller than what is taken away;
// stop at zero instead of wrapping to a huge count.
template <typename T>
void SubtractClamped(T& value, T amount) {
  // For example, value 3 minus amount 5 gives 0 rather than a wrapped count.
  value = amount > value ? 0 : value - amount;
}
}  // namespace

void CFileSystemNode::UpdateCheckedTotals(const NodeStatistics& t, bool checking) {
  NodeStatistics& s = statistics_;
  if (checking) {
    // `t` holds the totals before the change, so this adds only the files that were not yet
    // checked: a subtree of 10 files with 4 checked adds 6.
    s.checkedFiles += t.files - t.checkedFiles;
    s.checkedSize += t.totalSize - t.checkedSize;
    s.checkedCompressedFiles += t.compressedFiles - t.checkedCompressedFiles;
    s.checkedEncryptedFiles += t.encryptedFiles - t.checkedEncryptedFiles;
  } else {
    SubtractClamped(s.checkedFiles, t.checkedFiles);
    SubtractClamped(s.checkedSize, t.checkedSize);
    SubtractClamped(s.checkedCompressedFiles, t.checkedCompressedFiles);
    SubtractClamped(s.checkedEncryptedFiles, t.checkedEncryptedFiles);
  }
}

int CFileSystemNode::SetCheck(CFileNode* node, bool onlyThisNode, uint8_t state) {
  // A null node changes nothing and still reports 1.
  if (!node) return 1;
  const uint8_t current = node->GetCheckState();
  uint8_t newState = state;
  // Only a fully checked node toggles to unchecked; an unchecked or partly checked one becomes
  // checked.
  if (state == kCheckToggle) newState = current == kChecked ? kUnchecked : kChecked;

  if (onlyThisNode) {
    // Here neither the subtree, the ancestors nor any totals change.
    if (node->GetProperties()) node->GetProperties()->SetCheckState(newState);
    return 1;
  }

  // One walk both counts the subtree as it was and gives every entry in it the new state.
  const NodeStatistics totals = WalkStatistics(node, newState);
  // The direction follows the state the subtree ends in, not the one it had:
  // unchecking a partly checked folder must lower the checked totals.
  const bool checking = newState == kChecked;
  if (node->IsFileSystemNode() == 1) static_cast<CFileSystemNode*>(node)->UpdateCheckedTotals(totals, checking);
  // Ancestors are settled from the nearest upward, so each folder sees its children already
  // updated.
  for (CFileNode* a = node->GetParent(); a; a = a->GetParent()) {
    ApplyTriState(a);
    if (a->IsFileSystemNode() == 1) static_cast<CFileSystemNode*>(a)->UpdateCheckedTotals(totals, checking);
  }
  return 1;
}

// Breadth-first with a queue; a node without properties is neither counted nor set, but its
// children are still queued.
NodeStatistics WalkStatistics(CFileNode* node, int setState) {
  NodeStatistics s;
  if (!node) return s;
  std::deque<CFileNode*> queue{node};
  while (!queue.empty()) {
    CFileNode* n = queue.front();
    queue.pop_front();
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
    IFileProperties* p = n->GetProperties();
    if (!p) continue;
    const uint16_t attributes = p->GetAttributes();
    // Directories add nothing to the totals, yet still receive setState below.
    if (!(attributes & kAttrDirectory)) {
      const bool checked = p->GetCheckState() == kChecked;
      const uint64_t size = p->GetSize();
      s.files += 1;
      s.totalSize += size;
      if (checked) {
        s.checkedFiles += 1;
        s.checkedSize += size;
      }
      if (attributes & kAttrCompressed) {
        s.compressedFiles += 1;
        if (checked) s.checkedCompressedFiles += 1;
      }
      if (attributes & kAttrEncrypted) {
        s.encryptedFiles += 1;
        if (checked) s.checkedEncryptedFiles += 1;
      }
    }
    if (setState >= 0) p->SetCheckState(static_cast<uint8_t>(setState));
  }
  return s;
}

void ApplyTriState(CFileNode* folder) {
  // A childless folder returns early and keeps whatever state it had.
  if (!folder || !folder->GetProperties() || !folder->GetFirstChild()) return;
  size_t n = 0, checked = 0, partly = 0;
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
    ++n;
    const uint8_t state = c->GetCheckState();
    if (state == kChecked) ++checked;
    if (state == kPartlyChecked) ++partly;
  }
  uint8_t state = kPartlyChecked;
  // For example, with 3 children: none checked or partly checked gives unchecked, all 3 checked
  // gives checked, and 1 checked gives partly checked.
  if (checked == 0 && partly == 0) {
    state = kUnchecked;
  } else if (checked == n) {
    state = kChecked;
  }
  folder->GetProperties()->SetCheckState(state);
}

void SetCheckMany(const std::vector<CFileNode*>& nodes, uint8_t state) {
  std::unordered_map<CFileNode*, size_t> depth;  // of every node above the ones set
  std::vector<CFileNode*> above;
  std::vector<CFileNode*> chain;
  std::vector<CFileSystemNode*> volumes;
  for (CFileNode* node : nodes) {
    if (!node) continue;
    if (node->GetFirstChild()) {
      WalkStatistics(node, state);
    } else if (node->GetProperties()) {
      node->GetProperties()->SetCheckState(state);  // a file: no walk needed
    }
    if (node->IsFileSystemNode() == 1) volumes.push_back(static_cast<CFileSystemNode*>(node));
    // Up to the first node already met; depths are then known from there down.
    chain.clear();
    CFileNode* a = node->GetParent();
    for (; a && !depth.count(a); a = a->GetParent()) chain.push_back(a);
    // The topmost new ancestor sits one below the first already known node, or at 0 when the root
    // was passed; each step down the chain adds 1, so every parent gets a smaller depth than its
    // children.
    size_t d = a ? depth[a] + 1 : 0;
    for (size_t i = chain.size(); i-- > 0; ++d) {
      depth.emplace(chain[i], d);
      above.push_back(chain[i]);
    }
  }
  // Deepest first, so a folder is settled only after every folder below it that needs settling.
  std::sort(above.begin(), above.end(), [&](CFileNode* x, CFileNode* y) { return depth[x] > depth[y]; });
  for (CFileNode* folder : above) {
    ApplyTriState(folder);
    if (folder->IsFileSystemNode() == 1) volumes.push_back(static_cast<CFileSystemNode*>(folder));
  }
  // A volume can be set directly and also lie above other nodes; sorting and removing duplicates
  // recounts each volume once.
  std::sort(volumes.begin(), volumes.end());
  volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());
  for (CFileSystemNode* volume : volumes) volume->RecountStatistics();
}

void RepairCheckStates(CFileNode* folder) {
  if (!folder || !folder->IsFolder()) return;
  // Post-order without recursion: a folder is settled once all folders below
  // it are, so walk the folders in pre-order and settle them in reverse.
  std::vector<CFileNode*> folders{folder};
  // The vector grows while it is read, so it is walked by index; the result is a pre-order in
  // which a folder comes before every folder below it.
  for (size_t i = 0; i < folders.size(); ++i) {
    for (CFileNode* c = folders[i]->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (c->IsFolder()) folders.push_back(c);
    }
  }
  // Reverse order settles every folder after all of its descendant folders.
  for (size_t i = folders.size(); i-- > 0;) ApplyTriState(folders[i]);
}

std::unique_ptr<CFileSystemNode> BuildRootFileNode(std::u16string_view name) {
  auto root = std::make_unique<CFileSystemNode>();
  root->SetVolumeLocation(0, 0);
  root->SetFileSystemType(kFsUnknown);
  root->SetProperties(std::make_unique<CMyFileProperties>(name, kAttrDirectory, 0));
  return root;
}

void WalkTreePaths(CFileNode& root, const std::function<bool(CFileNode&, const std::string& path)>& visit,
                   PathComponent component) {
  if (!component) component = ToUtf8;
  // Without recursion and with one path: broken file systems give trees
  // thousands deep, and a path kept per waiting sibling grows with the
  // square of the depth. `starts` holds where each open folder's name begins.
  std::string path;
  std::vector<size_t> starts;
  CFileNode* node = root.GetFirstChild();
  while (node) {
    // The length before this entry's name is where the path is cut back to once the entry and its
    // subtree are done.
    const size_t start = path.size();
    // A node without properties adds an empty component.
    if (const IFileProperties* p = node->GetProperties()) path += component(p->GetName());
    if (!visit(*node, path)) return;
    if (CFileNode* child = node->GetFirstChild()) {
      // Only folders push a start; `starts` therefore has one entry per open folder between root
      // and node.
      starts.push_back(start);
      path += '/';
      node = child;
      continue;
    }
    path.resize(start);
    // Climbing out of finished folders: at "a/b/" after c, the last child of b, the path is cut
    // back to where b began, leaving "a/" for b's next sibling.
    while (!node->GetNextSibling()) {
      node = node->GetParent();
      // The walk ends on reaching the root or a node without a parent.
      if (!node || node == &root || starts.empty()) return;
      path.resize(starts.back());
      starts.pop_back();
    }
    node = node->GetNextSibling();
  }
}

}  // namespace zida
