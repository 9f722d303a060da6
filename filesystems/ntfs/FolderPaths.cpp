/*
 * Builds and caches folder paths keyed by group and record, using two sources: folder nodes from
 * the node table and folders known only from index entries. AddFolder and AddIndexedFolder fill
 * those two maps. FolderOf and IndexedFolder look a record up in its own group, then in the group
 * set by IndexedAlso; IndexedFolder finally tries kAnyGroup. Path walks up to the root or to a
 * cached folder, then builds names back down and caches every level it passes. KnownNow makes the
 * same walk but caches nothing. A broken path stays cached, so folders should be added before Path
 * is asked.
 */
#include "filesystems/ntfs/FolderPaths.h"

#include <algorithm>
#include <vector>

#include "filesystems/ntfs/Definitions.h"
#include "foundation/Messages.h"
#include "platform/Format.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"

namespace {
// Deeper folder chains than this are damaged or crafted (or a loop).
constexpr size_t kMaxFolderDepth = 1024;
}  // namespace

bool IsRecycleFolderName(WStringView name) {
  return EqualsNoCase(name, u"$Recycle.Bin") || EqualsNoCase(name, u"RECYCLER") || EqualsNoCase(name, u"RECYCLED");
}

void NtfsFolderPaths::AddFolder(uint32_t group, uint32_t record, uint32_t nodeIndex) {
  folders_.emplace(Key(group, record), nodeIndex);
}

void NtfsFolderPaths::AddIndexedFolder(uint32_t group, uint32_t record, uint32_t parent, WStringView name) {
  if (name.empty()) return;
  // A name containing '~' counts as a short name. A stored entry is replaced only when the new
  // name has no '~' and the stored one has. So "PROGRA~1" followed by "Program Files" keeps the
  // long name, but the reverse order keeps the long name too.
  const bool shortName = name.find(u'~') != WStringView::npos;
  auto [it, added] = indexed_.try_emplace(Key(group, record), Indexed{parent, WString(name)});
  if (!added && !shortName && it->second.name.find(u'~') != WString::npos) it->second = Indexed{parent, WString(name)};
}

std::unordered_map<uint64_t, uint32_t>::const_iterator NtfsFolderPaths::FolderOf(uint32_t group,
                                                                                 uint32_t record) const {
  auto f = folders_.find(Key(group, record));
  // The other group's folder nodes are searched only when its `folders` flag is set. IndexedFolder
  // searches the other group's index entries regardless of that flag.
  if (auto other = also_.find(group); f == folders_.end() && other != also_.end() && other->second.folders)
    f = folders_.find(Key(other->second.group, record));
  return f;
}

const NtfsFolderPaths::Indexed* NtfsFolderPaths::IndexedFolder(uint32_t group, uint32_t record) const {
  auto it = indexed_.find(Key(group, record));
  if (auto other = also_.find(group); it == indexed_.end() && other != also_.end())
    it = indexed_.find(Key(other->second.group, record));
  // Entries under kAnyGroup come from index buffers outside every NTFS volume, and they are the
  // last resort for any group.
  if (it == indexed_.end()) it = indexed_.find(Key(kAnyGroup, record));
  return it == indexed_.end() ? nullptr : &it->second;
}

bool NtfsFolderPaths::KnownNow(uint32_t group, uint32_t parent) const {
  constexpr size_t kProbeDepth = 64;
  uint32_t chain[kProbeDepth];
  size_t depth = 0;
  for (uint32_t at = parent;;) {
    if (at == ntfs::kRecordRoot) return true;
    auto hit = paths_.find(Key(group, at));
    if (hit != paths_.end()) return hit->second.complete;
    // The fixed 64-slot chain both bounds the walk and detects loops. Hitting either limit answers
    // false, so a valid chain deeper than 64 levels is reported as not known.
    if (depth == kProbeDepth || std::find(chain, chain + depth, at) != chain + depth) return false;
    auto f = FolderOf(group, at);
    // A folder node takes precedence over an indexed entry for the same record.
    const cnode* n = f == folders_.end() ? nullptr : nodes_.GetAt(f->second);
    const Indexed* x = n ? nullptr : IndexedFolder(group, at);
    if (!n && !x) return false;
    chain[depth++] = at;
    at = n ? n->parentId : x->parent;
  }
}

const NtfsFolderPaths::Folder& NtfsFolderPaths::Path(uint32_t group, uint32_t parent) {
  auto cached = paths_.find(Key(group, parent));
  if (cached != paths_.end()) return cached->second;
  // Up from the parent to the root, a folder known already, or the break.
  std::vector<uint32_t> chain;
  uint32_t at = parent;
  Folder top;
  while (true) {
    if (at == ntfs::kRecordRoot) {
      top.path.assign(1, u'\\');
      top.complete = true;
      break;
    }
    auto hit = paths_.find(Key(group, at));
    if (hit != paths_.end()) {
      top = hit->second;
      break;
    }
    auto f = FolderOf(group, at);
    const cnode* n = f == folders_.end() ? nullptr : nodes_.GetAt(f->second);
    const Indexed* x = n ? nullptr : IndexedFolder(group, at);
    // A missing folder, more than 1024 levels or a record repeated in the chain all end the walk.
    // The path then starts with the prefix from messages 15 and 39 followed by the record where it
    // broke, and `complete` stays false.
    if ((!n && !x) || chain.size() >= kMaxFolderDepth || std::find(chain.begin(), chain.end(), at) != chain.end()) {
      top.path = FormatW(u"\\%s\\%s%u\\", Msg(15), Msg(39), at);
      break;
    }
    chain.push_back(at);
    at = n ? n->parentId : x->parent;
  }
  const Folder* known = nullptr;
  Folder info = top;
  // Walks the chain from its topmost level down and caches each level's path. For example, with
  // chain [7, 9] and 9 directly under the root, record 9 gets "\name9\" and then 7 gets
  // "\name9\name7\". chain[0] is `parent` itself, so the last entry cached is the one returned.
  for (size_t i = chain.size(); i-- > 0;) {
    auto f = FolderOf(group, chain[i]);
    const cnode* n = f == folders_.end() ? nullptr : nodes_.GetAt(f->second);
    // IndexedFolder cannot be null here, because the upward walk only pushed records that had a
    // node or an indexed entry.
    const WString part = n ? n->GetNameW() : IndexedFolder(group, chain[i])->name;
    info.path.append(part.data(), part.size());
    info.path.push_back(u'\\');
    info.inRecycle = info.inRecycle || IsRecycleFolderName(part);
    // inRecycle is sticky: once any level is a recycle-bin folder, every deeper path carries the
    // flag.
    known = &(paths_[Key(group, chain[i])] = info);
  }
  // With an empty chain (parent is the root, or the walk broke at parent itself), the top folder
  // is cached under parent so that later calls hit the cache.
  if (!known) known = &(paths_[Key(group, parent)] = info);
  return *known;
}
