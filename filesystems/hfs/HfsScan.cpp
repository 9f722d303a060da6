#include "filesystems/hfs/HfsScan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesystems/hfs/Definitions.h"
#include "filesystems/hfs/HfsBTree.h"
#include "filesystems/hfs/HfsCatalog.h"
#include "filesystems/hfs/HfsCompressed.h"
#include "filesystems/hfs/HfsExtentsRecord.h"
#include "filesystems/hfs/HfsFolderTree.h"
#include "filesystems/hfs/HfsNode.h"
#include "filesystems/hfs/HfsVolume.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/FileFilter.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "storage/IoTrace.h"
#include "volumes/FileTypes.h"
#include "volumes/NodeTable.h"
#include "volumes/RunList.h"
#include "volumes/ScanSink.h"
#include "volumes/VolumeSearch.h"

using namespace hfs;

namespace {

constexpr uint32_t kLongScanReadBytes = 0x100000;

// A file whose eight extents cover fewer blocks than its size, waiting for
// the extents walk: its extents so far and the chunks that do not follow
// on yet, by their first block.
struct Incomplete {
  int64_t index = -1;
  uint8_t forkType = kForkData;  // a compressed file's resource fork
  uint64_t blocks = 0;
  uint64_t needed = 0;
  std::vector<HfsExtent> extents;
  std::vector<HfsExtentsRecord> waiting;
  bool changed = false;
};

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0x100000001B3ull;
}

uint64_t MixBytes(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// The folder at the root that holds hard-linked files' data ("iNode<N>"),
// and the one that holds hard-linked folders ("dir_<N>").
constexpr char16_t kPrivateFilesName[] = u"\0\0\0\0HFS+ Private Data";
constexpr char16_t kPrivateFoldersName[] = u".HFS+ Private Directory Data\r";

bool RawNameIs(const HfsCatalogKey& key, const char16_t* name, size_t units) {
  if (key.nameLength != units) return false;
  for (size_t i = 0; i < units; ++i)
    if (char16_t(Be16(key.name + 2 * i)) != name[i]) return false;
  return true;
}

// "iNode<N>": N, else -1.
int64_t IndirectNodeNumber(const HfsCatalogKey& key) {
  static constexpr char16_t kPrefix[] = u"iNode";
  if (key.nameLength <= 5 || key.nameLength > 15) return -1;
  uint64_t n = 0;
  for (uint32_t i = 0; i < key.nameLength; ++i) {
    const char16_t c = char16_t(Be16(key.name + 2 * i));
    if (i < 5) {
      if (c != kPrefix[i]) return -1;
    } else if (c < u'0' || c > u'9') {
      return -1;
    } else {
      n = n * 10 + (c - u'0');
    }
  }
  return n <= UINT32_MAX ? int64_t(n) : -1;
}

// A run list of the extents (up to the first empty one); null for none.
RunList ExtentRuns(const HfsExtent* e, size_t count) {
  size_t used = 0;
  while (used < count && e[used].startBlock && e[used].blockCount) ++used;
  if (used == 0) return nullptr;
  if (used == 1) return MakeRuns(e[0].startBlock, e[0].blockCount);
  RunListEncoder enc;
  for (size_t i = 0; i < used; ++i)
    if (enc.AddRun(e[i].startBlock, e[i].blockCount) < 0) return nullptr;
  return enc.Export();
}

class HfsParse {
  struct Deferred {
    int64_t index = -1;
    uint32_t parent = 0;
  };
  struct Link {
    int64_t index;
    uint32_t inode;
  };
  struct Indirect {
    int64_t index;
    uint32_t parent;
  };
  struct FolderLink {
    int64_t index;
    uint32_t folder;  // the CNID of "dir_<N>"
  };

 public:
  HfsParse(CHFSPlusVol& v, ScanSink& e, int progressStart)
      : v_(v), e_(e), options_(e.Options()), progressStart_(progressStart), prefix_(v.driveLetter) {}

  void Run() {
    const uint32_t bs = v_.clusterSize;
    const uint64_t catalogNeeds = bs ? (v_.catalogFork.logicalSize + bs - 1) / bs : 0;
    if (options_.hfsLongScan) {
      LongScan();
    } else {
      if (v_.catalogFork.MappedBlocks() < catalogNeeds && v_.extentsFork.valid)
        WalkTree(v_.extentsFork, kCatalogExtents);
      WalkTree(v_.catalogFork, kCatalog);
    }
    // Files of more than eight extents are completed whichever way the
    // catalog was read; compressed files get their size.
    if (v_.extentsFork.valid && !Stopped()) WalkTree(v_.extentsFork, kFileExtents);
    if (!compressed_.empty() && v_.attributesFork.valid && !Stopped()) WalkTree(v_.attributesFork, kAttributes);
    for (auto& [id, w] : incomplete_)
      if (w.changed) Remap(w);
    Finish();
  }

  // One catalog leaf node (and an extents leaf node, then the same bytes
  // as an attributes leaf node) alone.
  void Leaves(const uint8_t* node, uint32_t nodeSize, const uint8_t* extents, uint32_t extentsSize) {
    if (node && nodeSize >= kMinNodeSize) CatalogLeaf(node, nodeSize, 0);
    if (extents && extentsSize >= kMinNodeSize) {
      ExtentsLeaf(extents, extentsSize, false);
      AttributesLeaf(extents, extentsSize);
    }
    for (auto& [id, w] : incomplete_)
      if (w.changed) Remap(w);
    Finish();
  }

  // The records of one catalog leaf node.
  // `filled`: the drive gave zeros for some of the node's sectors. A record
  // with bytes in a sector of nothing but zeros is not taken: the sizes
  // and places it would give are the zeros', not the file's (no record
  // holds 512 zero bytes in a row).
  void CatalogLeaf(const uint8_t* node, uint32_t nodeSize, int64_t position, bool filled = false) {
    constexpr uint32_t kSector = 512;
    std::vector<bool> blank;
    if (filled)
      for (uint32_t s = 0; s + kSector <= nodeSize; s += kSector)
        blank.push_back(std::all_of(node + s, node + s + kSector, [](uint8_t b) { return b == 0; }));
    ForEachHfsRecord({node, nodeSize}, [&](uint32_t at, uint32_t end, uint32_t) {
      if (Stopped()) return false;
      for (uint32_t s = at / kSector; s < blank.size() && s * kSector < end; ++s)
        if (blank[s]) return true;
      const uint8_t* rec = node + at;
      const size_t left = end - at;
      HfsCatalogKey key;
      if (!ParseHfsCatalogKey(rec, left, &key)) return false;
      const size_t keyBytes = size_t(key.keyLength) + 2;
      HfsCatalogRecord r;
      if (!ParseHfsCatalogRecord(rec + keyBytes, left - keyBytes, &r)) return false;
      if (r.type != kRecFolder && r.type != kRecFile) return true;
      if (key.nameLength == 0) return true;
      if (r.type == kRecFile) File(key, r, position);
      else Folder(key, r);
      return true;
    });
  }

  // The records of one extents leaf node: in catalog mode the catalog's
  // own overflow extents, else chunks of the files that wait for them.
  void ExtentsLeaf(const uint8_t* node, uint32_t nodeSize, bool catalogMode) {
    ForEachHfsRecord({node, nodeSize}, [&](uint32_t at, uint32_t, uint32_t table) {
      HfsExtentsRecord r;
      if (!ParseHfsExtentsRecord(node + at, table - at, &r)) return false;
      if ((r.forkType != kForkData && r.forkType != kForkResource) || r.startBlock >= v_.totalBlocks ||
          !ExtentsValid(r.extents))
        return true;
      if (catalogMode) {
        if (r.fileId == kCatalogFileId && r.forkType == kForkData) catalogChunks_.push_back(r);
        return true;
      }
      auto w = incomplete_.find(r.fileId);
      if (w != incomplete_.end() && w->second.forkType == r.forkType) TakeChunk(w->second, r);
      return true;
    });
  }

  // A chunk of a file's extents met: kept in order of its first block, and
  // the chunks that continue the file's extents taken.
  static void TakeChunk(Incomplete& f, const HfsExtentsRecord& r) {
    auto place = std::lower_bound(f.waiting.begin(), f.waiting.end(), r.startBlock,
                                  [](const HfsExtentsRecord& c, uint32_t b) { return c.startBlock < b; });
    if (place != f.waiting.end() && place->startBlock == r.startBlock) return;
    f.waiting.insert(place, r);
    while (!f.waiting.empty() && f.waiting.front().startBlock == f.blocks && f.blocks < f.needed) {
      const HfsExtentsRecord& c = f.waiting.front();
      for (const HfsExtent& x : c.extents) {
        if (!x.startBlock || !x.blockCount) break;
        f.extents.push_back(x);
        f.blocks += x.blockCount;
      }
      f.changed = true;
      f.waiting.erase(f.waiting.begin());
    }
  }

  // The records of one attributes leaf node: the uncompressed size of the
  // compressed files met, from their com.apple.decmpfs headers.
  void AttributesLeaf(const uint8_t* node, uint32_t nodeSize) {
    ForEachHfsRecord({node, nodeSize}, [&](uint32_t at, uint32_t end, uint32_t) {
      HfsAttributeRecord r;
      if (!ParseHfsAttributeRecord(node + at, end - at, &r) || r.startBlock != 0) return true;
      auto c = compressed_.find(r.fileId);
      if (c == compressed_.end() || !IsDecmpfsName(r)) return true;
      DecmpfsHeader h;
      if (r.recordType != kAttrInlineData || !ParseDecmpfsHeader(r.data, r.dataBytes, &h)) return true;
      if (cnode* n = e_.Nodes().GetAt(c->second)) n->size = h.size;
      compressed_.erase(c);
      return true;
    });
  }

 private:
  enum TreeMode { kCatalog, kCatalogExtents, kFileExtents, kAttributes };

  bool Stopped() const { return v_.StopRequested(); }

  bool ExtentsValid(const HfsExtent* e) const {
    for (size_t i = 0; i < kExtentsPerRecord; ++i) {
      if (!e[i].startBlock && !e[i].blockCount) break;
      if (!e[i].startBlock || !e[i].blockCount || uint64_t(e[i].startBlock) + e[i].blockCount > v_.totalBlocks)
        return false;
    }
    return true;
  }

  void Progress(double fraction) {
    const double steps = v_.progressSteps ? double(v_.progressSteps - 1) : 0.0;
    const int pc = progressStart_ + int(steps * std::min(1.0, std::max(0.0, fraction)));
    if (pc != lastPercent_) {
      lastPercent_ = pc;
      e_.SetPercentComplete(std::min(pc, 99), 1);
    }
  }

  // A record met before (a stale or second copy of its node) is listed
  // once; one that differs in any of these stays (an earlier state).
  bool SeenBefore(const HfsCatalogKey& key, const HfsCatalogRecord& r, uint16_t type) {
    uint64_t h = Mix(0xCBF29CE484222325ull, type);
    h = Mix(h, r.id);
    h = Mix(h, key.parentId);
    h = MixBytes(h, key.name, size_t(key.nameLength) * 2);
    if (type == kRecFile) {
      h = Mix(h, r.dataFork.logicalSize);
      for (const HfsExtent& x : r.dataFork.extents) h = Mix(Mix(h, x.startBlock), x.blockCount);
    }
    h |= 1;  // 0 marks a CNID not met yet
    // The first version of each CNID in a table by CNID (ids are handed
    // out in order: dense), the others beside it.
    uint64_t* first = nullptr;
    if (r.id < denseIds_) {
      if (r.id >= firstSeen_.size())
        firstSeen_.resize(std::min<size_t>(std::max<size_t>(r.id + 1, firstSeen_.size() * 2), denseIds_), 0);
      first = &firstSeen_[r.id];
    } else {
      first = &farSeen_[r.id];
    }
    if (*first == 0) {
      *first = h;
      return false;
    }
    if (*first == h) return true;
    std::vector<uint64_t>& more = moreSeen_[r.id];
    if (std::find(more.begin(), more.end(), h) != more.end()) return true;
    more.push_back(h);
    return false;
  }

  bool NamePasses(const WString& name) const { return !options_.fileFilter || options_.fileFilter->ContainsW(name); }

  HfsNode* NewNode(const HfsCatalogKey& key, const HfsCatalogRecord& r, const WString& name) {
    auto* n = static_cast<HfsNode*>(CreateHfsNode());
    if (!n) ShowErrorAndThrow();
    n->volumeIndex = v_.volumeNumber;
    v_.SetNodeClusterCode(n);
    n->name = e_.Nodes().InternName(name);
    n->parentId = key.parentId;
    n->id = r.id;
    n->createDate = r.createDate;
    n->modifyDate = r.contentModDate;
    n->accessDate = r.accessDate;
    return n;
  }

  void File(const HfsCatalogKey& key, const HfsCatalogRecord& r, int64_t position) {
    if (!(options_.scanFlag.load() & 2)) return;
    const WString name = HfsNameToWide(key.NameBytes());
    if (name.empty() || !NamePasses(name)) return;
    const bool symlink = r.fileType == kTypeSymlink && r.creator == kCreatorSymlink;
    const bool hardLink = r.fileType == kTypeHardLink && r.creator == kCreatorHardLink;
    const bool folderLink = r.fileType == kTypeFolderLink && r.creator == kCreatorFolderLink;
    // A compressed file's data is in its decmpfs attribute or its resource
    // fork; its data fork is empty.
    const bool compressed = (r.ownerFlags & kOwnerCompressed) && !symlink && !hardLink && !folderLink;
    const HfsForkData& fork = compressed ? r.resourceFork : r.dataFork;
    uint64_t blocks = 0;
    if (CheckHfsFork(fork, v_.clusterSize, v_.totalBlocks, false, &blocks) < 0) return;
    const uint64_t needed = (fork.logicalSize + v_.clusterSize - 1) / v_.clusterSize;
    if (blocks > needed) return;
    if (SeenBefore(key, r, kRecFile)) return;
    HfsNode* n = NewNode(key, r, name);
    n->size = compressed ? 0 : fork.logicalSize;
    n->typeIndex = ExtensionToType(name);
    n->runs = ExtentRuns(fork.extents, kExtentsPerRecord);
    if (symlink || folderLink) n->flags |= kNodeSymlink;
    if (compressed) n->flags2 |= kNode2Compressed;
    if (blocks && !n->runs) {
      DestroyHfsNode(n);
      ShowErrorAndThrow();
    }
    n->blocks = uint32_t(blocks);
    if (traceHfs)
      TracePrintfW(u"HFS+ %s %s (%ld) @ %I64d, parent CNID %ld, ISize %I64d, %s, %s\n", u"file", name, int32_t(r.id),
                   position, int32_t(key.parentId), int64_t(n->size), n->GetTimeText(0), n->GetTimeText(1));
    int64_t index = -1;
    cnode* stored = e_.AddNewNode(n, false, &index);
    if (!stored) return;
    if (const int64_t inode = IndirectNodeNumber(key); inode >= 0)
      indirect_.try_emplace(uint32_t(inode), Indirect{index, key.parentId});
    if (blocks < needed) {
      Incomplete w;
      w.index = index;
      w.forkType = compressed ? kForkResource : kForkData;
      w.blocks = blocks;
      w.needed = needed;
      for (const HfsExtent& x : fork.extents) {
        if (!x.startBlock || !x.blockCount) break;
        w.extents.push_back(x);
      }
      incomplete_.try_emplace(r.id, std::move(w));
    }
    // A hard link shows its indirect node's data, a compressed file its
    // uncompressed size: both are known only at the end.
    if (hardLink || compressed || folderLink) {
      if (hardLink) links_.push_back(Link{index, r.special});
      if (folderLink) folderLinks_.push_back(FolderLink{index, r.special});
      if (compressed) compressed_.try_emplace(r.id, index);
      deferred_.push_back(Deferred{index, key.parentId});
      e_.AddFoundCount(1);
      return;
    }
    Hand(index, key.parentId, name);
  }

  void Folder(const HfsCatalogKey& key, const HfsCatalogRecord& r) {
    if (r.id == kRootFolderId || r.id == kRootParentId) return;
    const WString name = HfsNameToWide(key.NameBytes());
    if (name.empty()) return;
    if (SeenBefore(key, r, kRecFolder)) return;
    const bool privateFiles =
        key.parentId == kRootFolderId && RawNameIs(key, kPrivateFilesName, std::size(kPrivateFilesName) - 1);
    if (privateFiles && !privateFilesId_) privateFilesId_ = r.id;
    const bool privateFolders =
        key.parentId == kRootFolderId && RawNameIs(key, kPrivateFoldersName, std::size(kPrivateFoldersName) - 1);
    if (privateFolders && !privateFoldersId_) {
      privateFoldersId_ = r.id;
      privateFoldersPath_ = u"\\" + name + u"\\";
    }
    folders_.Add(r.id, key.parentId, name);
    if (!(options_.scanFlag.load() & 2) || !NamePasses(name)) return;
    HfsNode* n = NewNode(key, r, name);
    n->flags2 |= kNode2Directory;
    int64_t index = -1;
    if (!e_.AddNewNode(n, false, &index)) return;
    if (privateFiles && r.id == privateFilesId_) {
      // Shown only when something in it is not shown through a link.
      privateFolder_ = Deferred{index, key.parentId};
      return;
    }
    if (privateFolders && r.id == privateFoldersId_) {
      privateFoldersFolder_ = Deferred{index, key.parentId};
      return;
    }
    folderIndex_.try_emplace(r.id, index);
    Hand(index, key.parentId, name);
  }

  // Hands the node over under its folder's path when that is known, else
  // at the end.
  void Hand(int64_t index, uint32_t parent, const WString& name) {
    if (privateFilesId_ && parent == privateFilesId_) {
      privateItems_.push_back(Deferred{index, parent});
      return;
    }
    bool complete = false;
    const WString& path = folders_.Path(parent, &complete);
    // What lies in the folder of hard-linked folders is shown where its
    // links are, known at the end.
    const bool linkedFolders = privateFoldersId_ && path.size() >= privateFoldersPath_.size() &&
                               path.compare(0, privateFoldersPath_.size(), privateFoldersPath_) == 0;
    if (!complete || linkedFolders) {
      deferred_.push_back(Deferred{index, parent});
      e_.AddFoundCount(1);
      return;
    }
    Store(index, path, name);
  }

  void Store(int64_t index, const WString& path, const WString& name) {
    cnode* n = e_.Nodes().GetAt(index);
    if (!n) return;
    if (e_.PathFilterMatch((path + name).c_str()) != 0) return;
    n->flags |= kNodeHandedOver;
    e_.StoreFileItem(prefix_, path, index);
  }

  void Finish() {
    folders_.Finish();
    SizeCompressed();
    ResolveLinks();
    ResolveFolderLinks();
    bool privateFoldersShown = false;
    for (const Deferred& d : deferred_) {
      e_.AddFoundCount(-1);
      if (Stopped()) continue;
      if (privateFilesId_ && d.parent == privateFilesId_) {
        privateItems_.push_back(d);
        continue;
      }
      privateFoldersShown |= StoreDeferred(d);
    }
    deferred_.clear();
    if (privateFoldersShown && privateFoldersFolder_.index >= 0) StoreDeferred(privateFoldersFolder_);
    // What the private folder holds that no link shows (a link lost, a
    // file the system was about to remove) is listed there, with it.
    bool shown = false;
    for (const Deferred& d : privateItems_) {
      if (Stopped() || linked_.count(d.index)) continue;
      StoreDeferred(d);
      shown = true;
    }
    if (shown && privateFolder_.index >= 0) StoreDeferred(privateFolder_);
    privateItems_.clear();
  }

  // True when the item stays in the folder of hard-linked folders.
  bool StoreDeferred(const Deferred& d) {
    cnode* n = e_.Nodes().GetAt(d.index);
    if (!n) return false;
    bool complete = false;
    // A folder a folder link shows has the link's parent (and name).
    const WString path = folders_.Path(n->parentId, &complete);
    Store(d.index, path, n->GetNameW());
    return privateFoldersId_ && path.compare(0, privateFoldersPath_.size(), privateFoldersPath_) == 0;
  }

  // Each folder hard link shows its folder ("dir_<N>" in the folder of
  // hard-linked folders) at its own place and name, the first link of a
  // folder only: the others, and one whose folder is not there, are
  // listed as links.
  void ResolveFolderLinks() {
    for (const FolderLink& l : folderLinks_) {
      cnode* link = e_.Nodes().GetAt(l.index);
      auto f = folderIndex_.find(l.folder);
      cnode* folder = f != folderIndex_.end() ? e_.Nodes().GetAt(f->second) : nullptr;
      if (!link || !folder || !privateFoldersId_ || folders_.ParentOf(l.folder) != privateFoldersId_ ||
          !movedFolders_.insert(l.folder).second)
        continue;
      const WString name = link->GetNameW();
      if (!folders_.Move(l.folder, link->parentId, name)) continue;
      folder->name = link->name;
      folder->parentId = link->parentId;
      // The folder stands where the link was: the link is not listed.
      shownLinks_.insert(l.index);
    }
    folderLinks_.clear();
    if (shownLinks_.empty()) return;
    std::erase_if(deferred_, [this](const Deferred& d) {
      if (!shownLinks_.count(d.index)) return false;
      e_.AddFoundCount(-1);
      return true;
    });
  }

  // A compressed file whose header the walk of the attributes' leaves did
  // not meet (kept in a fork of its own, or the walk did not run) is looked
  // up in the attributes tree. One whose header is nowhere has an unknown
  // size and no data to read: it is listed Corrupt, never an empty file.
  void SizeCompressed() {
    std::vector<uint8_t> attr;
    WString why;
    for (const auto& [id, index] : compressed_) {
      cnode* n = e_.Nodes().GetAt(index);
      if (!n || Stopped()) continue;
      DecmpfsHeader h;
      if (v_.attributesFork.valid && ReadDecmpfsAttribute(v_, id, kDecmpfsHeaderBytes, &attr, &why) &&
          ParseDecmpfsHeader(attr.data(), attr.size(), &h))
        n->size = h.size;
      else
        n->flags = uint16_t((n->flags & ~kNodeGradeMask) | GradeBits(kGradeCorrupt));
    }
    compressed_.clear();
  }

  // Each hard link takes its indirect node's size, data, dates and id; a
  // link whose indirect node is not there is listed as a link only (never
  // written as an empty file).
  void ResolveLinks() {
    for (const Link& l : links_) {
      auto* n = static_cast<HfsNode*>(e_.Nodes().GetAt(l.index));
      if (!n) continue;
      auto i = indirect_.find(l.inode);
      const auto* target = i != indirect_.end() && privateFilesId_ && i->second.parent == privateFilesId_
                               ? static_cast<const HfsNode*>(e_.Nodes().GetAt(i->second.index))
                               : nullptr;
      if (!target || target->Family() != kNodeHfs) {
        n->flags |= kNodeSymlink;
        continue;
      }
      FreeRunList(&n->runs);
      if (target->runs) {
        n->runs = CopyRunList(target->runs);
        if (!n->runs) ShowErrorAndThrow();
      }
      n->size = target->size;
      n->id = target->id;
      CopyHfsNodeFields(n, target);  // its blocks and dates
      n->flags2 |= target->flags2 & kNode2Compressed;
      n->flags |= target->flags & kNodeSymlink;
      if ((target->flags & kNodeGradeMask) == GradeBits(kGradeCorrupt))
        n->flags = uint16_t((n->flags & ~kNodeGradeMask) | GradeBits(kGradeCorrupt));
      linked_.insert(i->second.index);
    }
    links_.clear();
  }

  // A waiting file's run list from the extents it has now.
  void Remap(Incomplete& w) {
    auto* n = static_cast<HfsNode*>(e_.Nodes().GetAt(w.index));
    if (!n || w.extents.empty()) return;
    RunListEncoder enc;
    for (const HfsExtent& x : w.extents)
      if (enc.AddRun(x.startBlock, x.blockCount) < 0) return;
    RunList runs = enc.Export();
    if (!runs) ShowErrorAndThrow();
    FreeRunList(&n->runs);
    n->runs = runs;
    n->blocks = uint32_t(std::min<uint64_t>(w.blocks, UINT32_MAX));
  }

  // The catalog's overflow chunks, in block order, while they follow on.
  void AppendCatalogChunks() {
    std::sort(catalogChunks_.begin(), catalogChunks_.end(),
              [](const HfsExtentsRecord& a, const HfsExtentsRecord& b) { return a.startBlock < b.startBlock; });
    for (const HfsExtentsRecord& c : catalogChunks_)
      if (c.startBlock == v_.catalogFork.MappedBlocks()) v_.catalogFork.Append(c.extents, kExtentsPerRecord);
    catalogChunks_.clear();
  }

  // The header node's map record (`header`: its first block as read, `h`
  // its header record): a bit a node, set for the nodes in use, as far as
  // the record reaches (map nodes that carry it on for a larger tree are
  // not read); empty when it cannot be read or is not believed.
  std::vector<uint8_t> NodeMap(const HfsFork& fork, const HfsBTreeHeader& h, const uint8_t* header) {
    const uint32_t nodeSize = h.nodeSize;
    const uint32_t bs = v_.clusterSize;
    std::vector<uint8_t> node(nodeSize);
    if (nodeSize <= bs) {
      std::memcpy(node.data(), header, nodeSize);
    } else if (v_.ReadForkData(fork, 0, nodeSize, node.data()) != nodeSize) {
      return {};
    }
    // Records 0 and 1 are the header and user records; the map is the third.
    const uint16_t from = HfsRecordOffset(node, 2), to = HfsRecordOffset(node, 3);
    if (!from || to <= from || to > nodeSize) return {};
    std::vector<uint8_t> map(node.begin() + from, node.begin() + to);
    // A map whose count of nodes in use is not the header's (the nodes
    // less the free ones) does not tell which are: not used. A tree larger
    // than the record covers is counted as far as it reaches.
    if (uint64_t(h.totalNodes) <= uint64_t(map.size()) * 8) {
      uint64_t used = 0;
      for (uint32_t n = 0; n < h.totalNodes; ++n) used += (map[n / 8] >> (7 - n % 8)) & 1;
      if (h.freeNodes > h.totalNodes || used != h.totalNodes - h.freeNodes) return {};
    }
    return map;
  }

  // A descriptor a node in use may have: a leaf at height 1, an index node
  // above it with records, a map node (a zeroed node reads as an index
  // node of no records at height 0).
  static bool NodeLike(const HfsNodeDescriptor& d) {
    if (d.kind == kKindMap) return d.height == 0 && d.records > 0;
    if (d.kind == kKindLeaf) return d.height == 1 && d.records > 0;
    return d.kind == kKindIndex && d.height > 1 && d.records > 0;
  }

  // A B-tree walk over every node of the fork after its header node.
  bool WalkTree(const HfsFork& fork, TreeMode mode) {
    const bool catalog = mode == kCatalog, catalogMode = mode == kCatalogExtents;
    uint8_t* buf = v_.ReadBuffer();
    if (!buf) ShowErrorAndThrow();
    const uint32_t bs = v_.clusterSize;
    if (!bs || bs > CHFSPlusVol::kReadBufferBytes) return false;
    HfsBTreeHeader h;
    if (v_.ReadForkData(fork, 0, bs, buf) != bs || !IsHFSBTreeHeaderNode(buf, bs, &h)) return false;
    const std::vector<uint8_t> used = catalog ? NodeMap(fork, h, buf) : std::vector<uint8_t>{};
    if (catalog) v_.lostCatalogNodes = 0;
    if (traceHfs)
      TracePrintfA(
          "HFS+ BTree @ %I64d %d - Depth %d - Root %ld - LeafRec %ld - 1st Leaf %ld - Last leaf %ld - nodeSize %ld - "
          "maxKeyLength %ld - totalNodes %ld - freeNodes %ld\n",
          int64_t(fork.pieces.empty() ? 0 : fork.pieces[0].startBlock),
          catalog               ? 2
          : mode == kAttributes ? 3
                                : 1,
          int(h.depth), int32_t(h.root), int32_t(h.leafRecords), int32_t(h.firstLeaf), int32_t(h.lastLeaf),
          int32_t(h.nodeSize), int32_t(h.maxKeyLength), int32_t(h.totalNodes), int32_t(h.freeNodes));
    const uint32_t ns = h.nodeSize;
    const uint64_t mapped = fork.MappedBlocks() * bs;
    const uint64_t bytes = std::min(fork.logicalSize, mapped) / ns * ns;
    const uint64_t nodes = bytes / ns;
    const size_t batch = CHFSPlusVol::kReadBufferBytes;
    const double share = catalog ? 0.85 : 0.15, base = catalog ? 0.0 : 0.85;
    // A batch of the catalog in which the drive gave zeros for the source's
    // sectors (a read error, a cut image) is read again a node at a time up
    // to here, so that the zeros are counted where they lie.
    const size_t unit = std::max<size_t>(ns, bs);
    uint64_t nodewiseTo = 0;
    for (uint64_t off = 0; off < bytes && !Stopped();) {
      const uint64_t rest = bytes - off;
      const size_t want = size_t(std::min<uint64_t>(off < nodewiseTo ? unit : batch, (rest + bs - 1) / bs * bs));
      const ZeroFillWatch watch(v_);
      const size_t got = v_.ReadForkData(fork, off, want, buf);
      const bool zeroed = catalog && watch.Zeroed();
      if (zeroed && want > unit && off >= nodewiseTo) {
        nodewiseTo = off + want;
        continue;
      }
      if (zeroed) v_.unreadFolderSectors += watch.UnreadSectors(want);
      for (size_t in = 0; in + ns <= got; in += ns) {
        const uint64_t index = (off + in) / ns;
        if (index == 0 || index >= nodes) continue;
        const HfsNodeDescriptor d = ReadHfsNodeDescriptor(BytesAt(buf + in, ns));
        if (traceHfs) TraceHFSNodeDescriptor(buf + in, int64_t(index));
        // A node the drive gave zeros for is counted as unread, not lost.
        if (catalog && !zeroed && index / 8 < used.size() && (used[index / 8] & (0x80 >> (index % 8))) && !NodeLike(d))
          ++v_.lostCatalogNodes;
        if (d.kind != kKindLeaf) continue;
        if (catalog) CatalogLeaf(buf + in, ns, int64_t(off + in), zeroed);
        else if (mode == kAttributes) AttributesLeaf(buf + in, ns);
        else ExtentsLeaf(buf + in, ns, catalogMode);
      }
      Progress(base + share * double(off + got) / double(bytes));
      if (got < want) break;
      off += want;
    }
    if (catalogMode) AppendCatalogChunks();
    return true;
  }

  // Catalog leaf nodes at every sector of the volume (within the scan
  // range): a node of the catalog header's size, else of the size its
  // offsets give.
  void LongScan() {
    Drive* d = v_.drive;
    if (!d) return;
    const uint32_t ss = d->SectorSize() ? d->SectorSize() : 512;
    uint32_t nodeSize = 0;
    {
      uint8_t* buf = v_.ReadBuffer();
      if (!buf) ShowErrorAndThrow();
      HfsBTreeHeader h;
      if (v_.clusterSize && v_.ReadForkData(v_.catalogFork, 0, v_.clusterSize, buf) == v_.clusterSize &&
          IsHFSBTreeHeaderNode(buf, v_.clusterSize, &h))
        nodeSize = h.nodeSize;
    }
    const int64_t volumeFirst = int64_t(v_.startSector);
    uint64_t length = 0;
    ToDriveSectors(v_.sizeSectors, v_.sectorSize, ss, &length);
    int64_t first = volumeFirst, last = volumeFirst + int64_t(std::min<uint64_t>(length, INT64_MAX / 2)) - 1;
    first = std::max(first, options_.longScanFirstSector);
    last = std::min({last, options_.longScanLastSector, int64_t(d->SectorCount()) - 1});
    if (last < first) return;
    // A node that starts in one read and ends in the next is carried over:
    // the last 32 KiB stay in front of the next read.
    const size_t carry = kMaxNodeSize;
    // Aligned, so that the drive reads straight into it (the carry is
    // whole pages).
    std::unique_ptr<uint8_t, void (*)(void*)> buf(static_cast<uint8_t*>(AlignedAlloc(carry + kLongScanReadBytes)),
                                                  AlignedFree);
    if (!buf) ShowErrorAndThrow();
    const uint64_t span = uint64_t(last - first) + 1;
    size_t held = 0;  // bytes in front of the read, from sector `heldAt`
    int64_t heldAt = first;
    int64_t skipTo = first;  // sectors before it belong to a node parsed already
    for (int64_t at = first; at <= last && !Stopped();) {
      const uint32_t sectors = uint32_t(std::min<uint64_t>(kLongScanReadBytes / ss, uint64_t(last - at) + 1));
      if (!ReadSectorsWaited(*d, at, sectors * ss, buf.get() + held)) {
        if (traceHfs) TracePrintfA("HFS Read error %d\n", 0);
        return;
      }
      const size_t have = held + size_t(sectors) * ss;
      const bool end = at + sectors > last;
      // Nodes starting in what is held and read, except the tail kept for
      // the next read (all of it at the end).
      const size_t scanEnd = end ? have : have - std::min(have, carry);
      for (size_t o = 0; o + ss <= scanEnd; o += ss) {
        const int64_t sector = heldAt + int64_t(o / ss);
        if (sector < skipTo) continue;
        const uint8_t* p = buf.get() + o;
        if (p[kNodeKind] != 0xFF || p[kNodeHeight] != 0x01) continue;
        const size_t left = have - o;
        uint32_t ns = nodeSize;
        if (!ns) ns = FindHFSBTreeNodeSize(p, left);
        if (!ns || ns > left) continue;
        const uint32_t bound = uint32_t(std::min<uint64_t>(v_.catalogFork.logicalSize / ns, UINT32_MAX));
        if (!IsHFSCatalogLeafNode(p, ns, bound)) continue;
        CatalogLeaf(p, ns, sector);
        skipTo = sector + int64_t(ns / ss);
      }
      if (!end) {
        const size_t keep = have - scanEnd;
        std::memmove(buf.get(), buf.get() + scanEnd, keep);
        held = keep;
        heldAt = heldAt + int64_t(scanEnd / ss);
      }
      at += sectors;
      Progress(0.85 * double(uint64_t(at - first)) / double(span));
    }
  }

  CHFSPlusVol& v_;
  ScanSink& e_;
  const AppState& options_;
  int progressStart_;
  int lastPercent_ = -1;
  WString prefix_;
  FolderTree folders_;
  // CNIDs below the header's next one, and at least the first 65,536.
  const uint32_t denseIds_ = std::min<uint32_t>(1u << 22, std::max<uint32_t>(v_.header.nextCatalogId, 1u << 16));
  std::vector<uint64_t> firstSeen_;
  std::unordered_map<uint32_t, uint64_t> farSeen_;
  std::unordered_map<uint32_t, std::vector<uint64_t>> moreSeen_;
  std::unordered_map<uint32_t, Incomplete> incomplete_;
  std::vector<HfsExtentsRecord> catalogChunks_;
  std::vector<Deferred> deferred_;
  // Hard links and the indirect node files ("iNode<N>") they name.
  std::vector<Link> links_;
  std::unordered_map<uint32_t, Indirect> indirect_;
  std::unordered_set<int64_t> linked_;
  uint32_t privateFilesId_ = 0;
  Deferred privateFolder_;
  std::vector<Deferred> privateItems_;
  // Folder hard links and the folder that holds their folders.
  std::vector<FolderLink> folderLinks_;
  uint32_t privateFoldersId_ = 0;
  WString privateFoldersPath_;
  Deferred privateFoldersFolder_;
  std::unordered_map<uint32_t, int64_t> folderIndex_;  // folders by CNID
  std::unordered_set<uint32_t> movedFolders_;
  std::unordered_set<int64_t> shownLinks_;
  // Compressed files by CNID, waiting for their size.
  std::unordered_map<uint32_t, int64_t> compressed_;
};

}  // namespace

int ParseHFSPlus(CHFSPlusVol& volume, ScanSink& engine, int progressStart) {
  TRACE_FN("CHFSPlusVol::ParseHFSPlus");
  HfsParse parse(volume, engine, progressStart);
  parse.Run();
  return -1;
}

void ParseCatalogLeafNode(CHFSPlusVol& volume, ScanSink& engine, const uint8_t* node, uint32_t nodeSize,
                          const uint8_t* extentsNode, uint32_t extentsNodeSize) {
  HfsParse parse(volume, engine, 0);
  parse.Leaves(node, nodeSize, extentsNode, extentsNodeSize);
}
