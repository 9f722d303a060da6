#include "filesystems/ext/DirEntries.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "filesystems/common/NameTrees.h"
#include "filesystems/common/UnixDirRecord.h"
#include "filesystems/common/UnixNode.h"
#include "filesystems/common/UnixVolume.h"
#include "filesystems/ext/BlockBitmap.h"
#include "filesystems/ext/Definitions.h"
#include "filesystems/ext/ExtVolume.h"
#include "filesystems/ext/Inode.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Crc32c.h"
#include "volumes/ScanSink.h"

using namespace ext;

namespace {

// A deleted record left in the space after a live one: its own length fits
// that space, it names an inode of the volume and a plausible name, and
// its type is one a record of the volume holds.
bool ReadHiddenEntry(std::span<const uint8_t> space, size_t at, uint32_t inodeCount, bool typed, ExtDirEntry* out) {
  return ReadHiddenUnixDirRecord(space, at, kDeNameLen, kDeFileType, inodeCount, out) &&
         (typed ? out->type >= 1 && out->type <= 7 : out->type == 0);
}

// The inode's kind agrees with the record's file type (any kind listed
// when the records carry none).
bool TypeAgrees(const ExtInode& n, uint8_t fileType, bool typed) {
  if (!typed) return n.IsRegular() || n.IsDirectory() || n.IsSymlink();
  switch (fileType) {
    case 1: return n.IsRegular();
    case kDeTypeDirectory: return n.IsDirectory();
    case kDeTypeSymlink: return n.IsSymlink();
    default: return false;
  }
}

}  // namespace

bool ReadExtDirEntry(const uint8_t* block, size_t bytes, size_t at, ExtDirEntry* out) {
  return ReadUnixDirRecord({block, bytes}, at, kDeNameLen, kDeFileType, out) && out->recordLength <= bytes - at &&
         out->recordLength >= kDeHeaderBytes + out->nameLength;
}

namespace {

// Builds the node of one entry and hands it to the walk; 1 when the inode
// was looked up.
// In a Long Scan the name of an entry whose inode is gone (cleared,
// unreadable) is kept: the inode's file or folder found later by itself
// takes it.
void KeepNameOfLostInode(CUnixVol* v, const cnode* folder, const ExtDirEntry& e, bool hidden) {
  if (!v->engine || v->engine->ScanMode() != kScanLong) return;
  UnixNameTrees& trees = v->Trees();
  const uint8_t strength = hidden ? kNameHidden : kNameLive;
  const bool typed = v->entryLayout.typed;
  if (e.type == kDeTypeDirectory || !typed) trees.AddFolder(e.inode, folder->id, e.name, e.nameLength, strength);
  if (e.type == kDeTypeRegular || e.type == kDeTypeSymlink || !typed)
    trees.AddFile(e.inode, folder->id, e.name, e.nameLength, strength);
}

// nameDamaged: the folder block that holds the record fails its checksum.
int AddEntry(CUnixVol* v, const cnode* folder, const ExtDirEntry& e, bool hidden, bool nameDamaged) {
  // A live record names a file in use: one whose inode is gone (no mode,
  // unreadable, or no inode's fields: read as zeros) is counted.
  const bool live = !hidden && !(folder->flags & kNodeDeleted) && UnixEntryNamesData(v->entryLayout, e.type);
  const uint8_t* raw = v->GetInode(e.inode, nullptr, v->entryCache);
  if (!raw) {
    v->lostNames += live;
    KeepNameOfLostInode(v, folder, e, hidden);
    return 0;
  }
  const std::span<const uint8_t> inode = BytesAt(raw, v->inodeSize);
  const ExtInode n = ParseExtInode(inode);
  const ExtInodeFit fit = JudgeExtInode(inode, ExtContextOf(*v), false);
  if (fit == ExtInodeFit::kBad) {
    v->lostNames += live;
    KeepNameOfLostInode(v, folder, e, hidden);
    return 1;
  }
  // A hidden record counts only when its inode is deleted too and still of
  // its kind: a reused inode belongs to another file now.
  if (hidden && (!n.IsDeleted() || !TypeAgrees(n, e.type, v->entryLayout.typed))) return 1;
  auto* node = static_cast<UnixNode*>(CreateExtNode());
  if (!node) return 1;
  if (!FromExtInode(node, n, v)) {
    cnode* c = node;
    DeleteNode(&c);
    return 1;
  }
  if (node->extents) v->sawExtents = true;
  // A folder's data is whole blocks, unless the inode holds it.
  if (node->IsDirectory() && !node->inlineData && node->size % v->clusterSize) {
    cnode* c = node;
    DeleteNode(&c);
    return 1;
  }
  if (hidden || (folder->flags & kNodeDeleted)) {
    node->flags |= kNodeDeleted;
    // Whether its blocks are still free, so the list shows how it stands.
    MarkDeletedExtFile(dynamic_cast<CExt3Vol*>(v), *node, n.IsDeleted());
  }
  // A damaged inode's map and size make sense, but nothing vouches for them.
  if (fit == ExtInodeFit::kDamaged && !node->IsDirectory())
    node->flags = uint16_t((node->flags & ~kNodeGradeMask) | GradeBits(kGradePoor));
  if (auto* x = dynamic_cast<CExt3Vol*>(v)) {
    x->JudgeInodeChecksum(*node, inode, e.inode);
    if (!node->IsDirectory() && (node->flags & kNodeGradeMask) != GradeBits(kGradeCorrupt) &&
        ExtFormattedOverHolds(*x, *node))
      node->flags = uint16_t((node->flags & ~kNodeGradeMask) | GradeBits(kGradePoor));
  }
  // A live record of a folder block that fails its checksum may name
  // another file's inode: nothing of what it names is vouched for.
  if (nameDamaged && !hidden && !node->IsDirectory() && !(node->flags & kNodeDeleted)) {
    node->flags2 |= kNode2NameDamaged;
    node->flags = uint16_t((node->flags & ~kNodeGradeMask) | GradeBits(kGradeCorrupt));
  }
  // A Long Scan's sweep takes only what the walk did not list, and names
  // lost files after the folders the walk met.
  if (v->engine && v->engine->ScanMode() == kScanLong) {
    UnixNameTrees& trees = v->Trees();
    trees.MarkListed(e.inode);
    if (node->IsDirectory())
      trees.AddFolder(e.inode, folder->id, e.name, e.nameLength, hidden ? kNameHidden : kNameLive);
  }
  HandUnixEntryNode(v, folder, e, node);
  return 1;
}

// Each record of one block (or of one part of a folder's inline data, which
// holds no "." and ".." records) and each deleted one hidden in the space
// after a live one: visit(entry, hidden), whose results are summed.
template <bool kHidden = true, typename Visit>
int ForEachRecord(const CUnixVol* v, const uint8_t* block, size_t blockBytes, bool dots, Visit visit) {
  ExtDirEntry e;
  // A hashed folder's index block poses as one empty record.
  if (ReadExtDirEntry(block, blockBytes, 0, &e) && !e.inode && e.recordLength == blockBytes && !e.nameLength) return 0;
  int made = 0;
  for (size_t at = 0; at + kDeHeaderBytes <= blockBytes;) {
    if (!ReadExtDirEntry(block, blockBytes, at, &e) || e.recordLength == 0) break;
    if (e.inode > v->inodeCount) break;
    // The folder's own "." and ".." open its first block; a record of
    // that name anywhere else is a crafted name, listed like any other.
    const bool dirType = e.type == kDeTypeDirectory || (!v->entryLayout.typed && e.type == 0);
    const bool dot = dots && e.nameLength && IsDotRecord(e) && (at == 0 || at == 12) && dirType;
    if (e.inode && e.nameLength && !dot && !NameHoldsNul(e)) made += visit(e, false);
    // The ".." record of a hashed folder's first block covers its index.
    const size_t used = UnixRecordBytes(e.nameLength);
    if (kHidden && !(dot && IsHashRootRecord({block, blockBytes}, at, e)) && used < e.recordLength) {
      const size_t end = at + e.recordLength;
      for (size_t h = at + used; h + kDeHeaderBytes + 1 <= end;) {
        // Most of that space is zeros: a record names an inode.
        if (!Le32(block + h)) {
          h += 4;
          continue;
        }
        ExtDirEntry hidden;
        if (!ReadHiddenEntry({block, end}, h, v->inodeCount, v->entryLayout.typed, &hidden) || IsDotRecord(hidden)) {
          h += 4;
          continue;
        }
        made += visit(hidden, true);
        h += UnixRecordBytes(hidden.nameLength);
      }
    }
    at += e.recordLength;
  }
  return made;
}

int ParseBlock(CUnixVol* v, const cnode* folder, const uint8_t* block, size_t blockBytes, bool dots,
               bool nameDamaged = false) {
  return ForEachRecord(v, block, blockBytes, dots,
                       [&](const ExtDirEntry& e, bool hidden) { return AddEntry(v, folder, e, hidden, nameDamaged); });
}

// metadata_csum: whether a folder block's checksum tail (a record of inode
// 0 and length 12 with type 0xDE, the block's last) holds, seeded by its
// folder's inode seed. A block without the tail (a hashed folder's index
// block) is not judged.
bool FolderBlockFails(std::span<const uint8_t> block, uint32_t seed) {
  if (block.size() < 24) return false;
  const uint8_t* t = block.data() + block.size() - 12;
  if (Le32(t) != 0 || Le16(t + 4) != 12 || t[6] != 0 || t[7] != 0xDE) return false;
  return Crc32cUpdate(seed, block.data(), block.size() - 12) != Le32(t + 8);
}

// The inodes the records of the piece name, read ahead in large requests.
void PrefetchPiece(CUnixVol* v, const uint8_t* data, size_t bytes) {
  const size_t bs = v->clusterSize;
  // A folder written in one go names its files' inodes in ascending order:
  // the window's read-ahead serves it (a look at the live records only).
  uint32_t last = 0;
  bool ascending = true;
  // The files' inodes, while the chunks may still grow for them.
  const bool gather = v->entryCache.chunkBudget < kInodeChunkBudget;
  std::vector<uint64_t> numbers;
  for (size_t at = 0; at < bytes && ascending; at += bs)
    ForEachRecord<false>(v, data + at, std::min(bs, bytes - at), true, [&](const ExtDirEntry& e, bool) {
      ascending = ascending && e.inode >= last;
      last = e.inode;
      // Subfolders lie apart by design (each where its own files go).
      if (gather && e.type != kDeTypeDirectory) numbers.push_back(e.inode);
      return 0;
    });
  if (ascending) {
    if (gather) v->KeepSpreadChunks(numbers, v->entryCache);
    return;
  }
  numbers.clear();
  for (size_t at = 0; at < bytes; at += bs)
    ForEachRecord(v, data + at, std::min(bs, bytes - at), true, [&](const ExtDirEntry& e, bool) {
      numbers.push_back(e.inode);
      return 0;
    });
  v->PrefetchInodes(numbers, v->entryCache);
}

}  // namespace

int ParseUnixEntries(CUnixVol* v, const cnode* folder, const uint8_t* data, size_t bytes) {
  if (!v || !folder || !data || !v->clusterSize) return 0;
  // Inline data: the parent's inode number, records to the block area's
  // end, then the records of the attribute's part.
  if (folder->Family() == kNodeExt && static_cast<const UnixNode*>(folder)->inlineData) {
    if (bytes <= kInlineParentBytes) return 0;
    const size_t first = std::min<size_t>(bytes, kInodeBlockAreaBytes);
    int made = ParseBlock(v, folder, data + kInlineParentBytes, first - kInlineParentBytes, false);
    if (bytes > first && !v->StopRequested()) made += ParseBlock(v, folder, data + first, bytes - first, false);
    return made;
  }
  const size_t bs = v->clusterSize;
  // A live folder's blocks are held to their checksums (an old format's
  // were summed with another uuid), seeded by its inode.
  const auto* x = dynamic_cast<const CExt3Vol*>(v);
  std::optional<uint32_t> seed;
  if (x && x->inodeChecksums && folder->Family() == kNodeExt && !(folder->flags & kNodeDeleted))
    if (const uint8_t* raw = v->GetInode(folder->id, nullptr, v->entryCache))
      seed = x->InodeSeed(folder->id, BytesAt(raw, v->inodeSize));
  PrefetchPiece(v, data, bytes);
  int made = 0;
  for (size_t blockAt = 0; blockAt < bytes && !v->StopRequested(); blockAt += bs) {
    const size_t n = bytes - blockAt < bs ? bytes - blockAt : bs;
    const bool damaged = seed && n == bs && FolderBlockFails({data + blockAt, n}, *seed);
    // Every block of a folder opens with a record (an empty one covers
    // it whole): one that does not was zeroed or written over.
    ExtDirEntry first;
    if (n == bs && !(folder->flags & kNodeDeleted) && !v->parsingFilledUnit &&
        !ReadExtDirEntry(data + blockAt, n, 0, &first))
      ++v->lostFolderBlocks;
    made += ParseBlock(v, folder, data + blockAt, n, true, damaged);
  }
  return made;
}

int ParseExtEntries(CVol& volume, const cnode& folder, const uint8_t* data, size_t bytes) {
  auto* v = dynamic_cast<CUnixVol*>(&volume);
  return v ? ParseUnixEntries(v, &folder, data, bytes) : 0;
}
