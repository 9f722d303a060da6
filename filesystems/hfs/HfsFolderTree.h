// The folders of an HFS+ catalog and the paths built from them (HfsScan).
#pragma once
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace hfs {

// Folders by CNID (parent, name), and the paths built from them. The
// catalog is read in node order, so a folder may come after what it holds:
// a path is kept only once its chain reaches the root (or, at the end,
// whatever it is then).
class FolderTree {
 public:
  void Add(uint32_t id, uint32_t parent, WString name) { folders_.try_emplace(id, Folder{parent, std::move(name)}); }
  // No more folders will come: broken chains are kept too.
  void Finish() { final_ = true; }
  // The folder `id` is shown at another place under another name (a
  // folder hard link's); the paths made so far are made again.
  bool Move(uint32_t id, uint32_t parent, const WString& name) {
    auto f = folders_.find(id);
    if (f == folders_.end()) return false;
    f->second = Folder{parent, name};
    paths_.clear();
    return true;
  }
  uint32_t ParentOf(uint32_t id) const {
    auto f = folders_.find(id);
    return f == folders_.end() ? 0 : f->second.parent;
  }
  // "\a\b\" of the folder `id`; `complete` false when the chain broke
  // (it then starts at "\Extra files\Folder<CNID>\" with the CNID where
  // it broke).
  const WString& Path(uint32_t id, bool* complete);

 private:
  struct Folder {
    uint32_t parent;
    WString name;
  };
  struct Known {
    WString path;
    bool complete;
  };
  std::unordered_map<uint32_t, Folder> folders_;
  std::unordered_map<uint32_t, Known> paths_;
  std::vector<uint32_t> chain_;
  std::unordered_set<uint32_t> onChain_;
  WString scratch_;
  bool final_ = false;
};

}  // namespace hfs
