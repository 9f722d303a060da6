/*
 * Builds a folder's path by walking parent links up to the root, a path already cached, or a
 * break. It then appends the names back down that chain and caches the paths it made.
 */
#include "filesystems/hfs/HfsFolderTree.h"

#include "filesystems/hfs/Definitions.h"
#include "foundation/Messages.h"
#include "platform/Format.h"

namespace hfs {

namespace {

constexpr size_t kMaxFolderDepth = 1024;

}  // namespace

const WString& FolderTree::Path(uint32_t id, bool* complete) {
  if (auto hit = paths_.find(id); hit != paths_.end()) {
    *complete = hit->second.complete;
    return hit->second.path;
  }
  chain_.clear();
  onChain_.clear();
  uint32_t at = id;
  WString top;
  bool whole = false;
  while (true) {
    if (at == kRootFolderId) {
      top.assign(1, u'\\');
      whole = true;
      break;
    }
    if (auto hit = paths_.find(at); hit != paths_.end()) {
      top = hit->second.path;
      whole = hit->second.complete;
      break;
    }
    auto f = folders_.find(at);
    // An unknown folder, a chain deeper than kMaxFolderDepth or an id met twice (a loop) ends the
    // walk with a prefix naming the CNID where it broke.
    if (f == folders_.end() || chain_.size() >= kMaxFolderDepth || !onChain_.insert(at).second) {
      top = FormatW(u"\\%s\\%s%u\\", Msg(15), Msg(39), at);
      break;
    }
    chain_.push_back(at);
    at = f->second.parent;
  }
  *complete = whole;
  // A broken chain is cached only after Finish, since a later Add may still complete it. Until
  // then the result lives in scratch_ and holds only until the next call.
  const bool keep = whole || final_;
  WString path = std::move(top);
  const WString* last = nullptr;
  for (size_t i = chain_.size(); i-- > 0;) {
    const Folder& f = folders_.at(chain_[i]);
    path.append(f.name);
    path.push_back(u'\\');
    if (keep) last = &(paths_[chain_[i]] = Known{path, whole}).path;
  }
  if (last) return *last;
  if (keep) return paths_[id] = Known{std::move(path), whole}, paths_[id].path;
  scratch_ = std::move(path);
  return scratch_;
}

}  // namespace hfs
