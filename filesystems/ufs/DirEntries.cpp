#include "filesystems/ufs/DirEntries.h"

#include <algorithm>

#include "filesystems/common/UnixDirRecord.h"
#include "filesystems/common/UnixNode.h"
#include "filesystems/ufs/Definitions.h"
#include "filesystems/ufs/Inode.h"
#include "filesystems/ufs/UfsNode.h"
#include "filesystems/ufs/UfsVolume.h"
#include "foundation/ByteOrder.h"

using namespace ufs;

bool ReadUfsDirEntry(const uint8_t* chunk, size_t bytes, size_t at, uint8_t nameLengthAt, uint8_t typeAt,
                     UnixDirRecord* e) {
  return ReadUnixDirRecord({chunk, bytes}, at, nameLengthAt, typeAt, e) && e->recordLength &&
         e->recordLength % 4 == 0 && e->recordLength <= bytes - at && e->recordLength >= kDeHeaderBytes + e->nameLength;
}

namespace {

// The node of one entry, handed to the walk; 1 when its inode was looked up.
int AddEntry(CUFS1Vol* v, const cnode* folder, const UnixDirRecord& e) {
  // Every record of a folder names a file in use: one whose inode is gone
  // (no mode, unreadable, no inode's layout) is counted.
  const bool counts = UnixEntryNamesData(v->entryLayout, e.type);
  const uint8_t* raw = v->GetInode(e.inode, nullptr, v->entryCache);
  if (!raw) {
    v->lostNames += counts;
    return 0;
  }
  const std::span<const uint8_t> inode = BytesAt(raw, v->inodeSize);
  const UfsInode n = ParseUfsInode(inode, v->Ufs2());
  // A live entry's file whose inode breaks the layout's rules (a size its
  // pointers do not fit) is listed graded Corrupt, bounded by its map;
  // anything else such is no file.
  const bool fits = IsUFSInode(inode, UfsContextOf(*v, v->Ufs2()), false);
  if (!fits && !(n.IsRegular() && UnixModePlausible(n.mode))) {
    v->lostNames += counts && !unixfs::IsUnixSpecialMode(n.mode);
    return 1;
  }
  auto* node = static_cast<UnixNode*>(CreateUfsNode());
  if (!node) return 1;
  cnode* holder = node;
  if (!FromUFSInode(node, n, v)) {
    DeleteNode(&holder);
    return 1;
  }
  if (!fits) node->flags = uint16_t((node->flags & ~kNodeGradeMask) | GradeBits(kGradeCorrupt));
  HandUnixEntryNode(v, folder, e, node);
  return 1;
}

}  // namespace

int ParseUfsEntries(CVol& volume, const cnode& folder, const uint8_t* data, size_t bytes) {
  auto* v = dynamic_cast<CUFS1Vol*>(&volume);
  if (!v || v->bigEndian || !data) return 0;
  const UnixEntryLayout& l = v->entryLayout;
  int made = 0;
  for (size_t chunk = 0; chunk < bytes && !v->StopRequested(); chunk += kDirChunk) {
    const size_t n = std::min<size_t>(kDirChunk, bytes - chunk);
    const uint8_t* c = data + chunk;
    UnixDirRecord e;
    // Every chunk of a folder opens with a record (an empty one covers it
    // whole): one that does not was zeroed or written over.
    if (n == kDirChunk && !v->parsingFilledUnit && !ReadUfsDirEntry(c, n, 0, l.nameLengthAt, l.typeAt, &e))
      ++v->lostFolderBlocks;
    for (size_t at = 0; ReadUfsDirEntry(c, n, at, l.nameLengthAt, l.typeAt, &e); at += e.recordLength) {
      if (e.inode >= uint64_t(v->inodeCount)) break;
      // A chunk's "." and ".." are the folder's own; those names anywhere
      // else are a crafted name, listed like any other.
      const bool dot = IsDotRecord(e) && (at == 0 || at == 12) && e.type == l.directory;
      if (e.inode && e.nameLength && !dot && !NameHoldsNul(e)) made += AddEntry(v, &folder, e);
    }
  }
  return made;
}
