/*
 * Decodes XFS folder data, both block-form data blocks and the shortform list held in an inode's
 * fork. XfsDirBlockHeader picks the header size from the block's magic, and XfsDirEntryBytes gives
 * the 8-aligned stride of an entry. ParseXfsDirBlock steps through entries and free regions, while
 * ParseXfsShortform steps through the packed list. Each entry that passes the checks goes to the
 * caller's XfsDirVisitor, which also decides whether an inode number is acceptable.
 */
#include "filesystems/xfs/Folder.h"

#include <cstring>

#include "filesystems/xfs/Definitions.h"
#include "foundation/ByteOrder.h"

namespace xfs {

size_t XfsDirBlockHeader(const uint8_t* block, bool* single) {
  const uint32_t magic = Be32(block);
  const bool one = magic == kDirBlockMagic || magic == kDirBlock3Magic;
  if (single) *single = one;
  if (magic == kDirBlockMagic || magic == kDirDataMagic) return kDirHeaderBytes;
  if (magic == kDirBlock3Magic || magic == kDirData3Magic) return kDir3HeaderBytes;
  return 0;
}

size_t XfsDirEntryBytes(size_t n, bool ftype) {
  const size_t raw = kDeName + n + (ftype ? 1 : 0) + kDeTagBytes;
  // The size is rounded up to 8. A 5-byte name with a file type takes 9 + 5 + 1 + 2 = 17 bytes, so
  // 24; without the type it takes 16.
  return (raw + kDeAlign - 1) / kDeAlign * kDeAlign;
}

XfsDirBlockResult ParseXfsDirBlock(const uint8_t* block, size_t bytes, bool ftype, XfsDirVisitor& visitor) {
  XfsDirBlockResult r;
  bool single = false;
  const size_t header = XfsDirBlockHeader(block, &single);
  if (!header || bytes <= header) {
    r.failed = true;
    return r;
  }
  size_t end = bytes;
  if (single && bytes >= header + kBlockTailBytes) {
    // The leaf entries and the tail close a single-block folder.
    const uint64_t leaves = Be32(block + bytes - kBlockTailBytes);
    // The entry area shrinks only when the leaves and tail leave room. A 4096-byte XD2B block with
    // 10 leaves ends its entries at 4096 - 80 - 8 = 4008; an oversized leaf count leaves the whole
    // block to be scanned.
    if (leaves * kLeafEntryBytes + header + kBlockTailBytes < bytes)
      end = bytes - size_t(leaves) * kLeafEntryBytes - kBlockTailBytes;
  }
  // The loop stops once 9 bytes or fewer remain, too few to reach past the name-length byte.
  for (size_t at = header; end > at && end - at > 9;) {
    const uint16_t tag = Be16(block + at);
    if (tag == kDeUnusedTag) {
      const uint16_t length = Be16(block + at + kDeUnusedLength);
      // A malformed free region ends the walk without marking the block failed.
      if (length == 0 || length % kDeAlign || length > end - at) break;
      at += length;
      continue;
    }
    const uint8_t n = block[at + kDeNameLength];
    const size_t size = XfsDirEntryBytes(n, ftype);
    if (size > end - at) {
      r.failed = true;
      break;
    }
    XfsDirEntry e;
    e.inode = Be64(block + at + kDeInode);
    e.name = block + at + kDeName;
    e.nameLength = n;
    e.fileType = ftype ? block[at + kDeName + n] : 0;
    e.offset = at;
    // An entry counts only with a non-empty, NUL-free name, a trailing tag equal to its own
    // offset, and an inode the visitor accepts. A rejected entry still advances the walk by its
    // size.
    const bool valid = n > 0 && !std::memchr(e.name, 0, n) && Be16(block + at + size - kDeTagBytes) == at &&
                       visitor.ValidInode(e.inode);
    if (valid) {
      visitor.Entry(e);
      r.entries++;
    } else {
      r.failed = true;
    }
    at += size;
  }
  return r;
}

XfsShortformResult ParseXfsShortform(const uint8_t* fork, size_t bytes, bool ftype, bool special,
                                     XfsDirVisitor* visitor) {
  XfsShortformResult r;
  if (!fork || bytes < kSfParent + 4) return r;
  const uint8_t count = fork[kSfCount], count8 = fork[kSfCount8];
  // The count is every entry's; the second counts the entries whose numbers
  // need 8 bytes, and then every number is stored in 8.
  if (count8 > count) return r;
  // If any entry needs 8 bytes, every number, the parent included, is stored in 8.
  const size_t w = count8 ? 8 : 4;
  size_t at;
  if (special) {
    // The special layout stores only 4-byte numbers, so any 8-byte count rejects it.
    if (count8 || bytes < kSfSpecialEntries) return r;
    r.parent = Be32(fork + kSfSpecialParent);
    at = kSfSpecialEntries;
  } else {
    if (bytes < kSfParent + w) return r;
    r.parent = GetBigEndian64(fork + kSfParent, int(w));
    at = kSfParent + w;
  }
  // Once the parent is read the result is ok. An entry cut short by the fork's end stops the loop
  // but does not undo that.
  r.ok = true;
  for (int i = 0; i < count; ++i) {
    XfsDirEntry e;
    size_t next;
    if (special) {
      if (at + kSfSpecialName > bytes) break;
      e.nameLength = fork[at];
      e.name = fork + at + kSfSpecialName;
      if (at + kSfSpecialName + e.nameLength + 4 > bytes) break;
      e.inode = Be32(fork + at + kSfSpecialName + e.nameLength);
      next = at + e.nameLength + kSfSpecialEntryExtra;
    } else {
      if (at + 1 + kSfEntryTagBytes > bytes) break;
      e.nameLength = fork[at];
      e.offset = Be16(fork + at + 1);
      e.name = fork + at + 1 + kSfEntryTagBytes;
      const size_t typeAt = at + 1 + kSfEntryTagBytes + e.nameLength;
      const size_t inodeAt = typeAt + (ftype ? 1 : 0);
      if (inodeAt + w > bytes) break;
      if (ftype) e.fileType = fork[typeAt];
      e.inode = GetBigEndian64(fork + inodeAt, int(w));
      next = inodeAt + w;
    }
    at = next;
    // Entries with empty or NUL-bearing names, or with an inode the visitor rejects, are skipped
    // but still advance the position. With no visitor, only the names are checked.
    if (!e.nameLength || std::memchr(e.name, 0, e.nameLength)) continue;
    if (visitor && !visitor->ValidInode(e.inode)) continue;
    r.entries++;
    if (visitor) visitor->Entry(e);
  }
  return r;
}

}  // namespace xfs
