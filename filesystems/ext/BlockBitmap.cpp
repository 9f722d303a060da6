/*
 * Grades deleted ext files by the group block bitmaps. InUse turns a block into a group and bit,
 * and GroupBitmap reads that group's descriptor block (only the last one is kept) and its bitmap
 * into a ring of eight held groups. Believable decides whether a bitmap can be trusted.
 * ExtDeletedGrade walks the file's runs through ForEachBlockRun, from the extent tree or the block
 * list, and asks InUse about each block; MarkDeletedExtFile chooses between name-only and a grade.
 * ExtFormattedOverHolds asks the family of a volume formatted over this one whether it now holds
 * the file's map blocks or data runs.
 */
#include "filesystems/ext/BlockBitmap.h"

#include <algorithm>
#include <memory>

#include "filesystems/common/UnixNode.h"
#include "filesystems/ext/Definitions.h"
#include "filesystems/ext/ExtVolume.h"
#include "filesystems/ext/ExtentTree.h"
#include "foundation/ByteOrder.h"
#include "foundation/Crc32c.h"
#include "volumes/Node.h"
#include "volumes/VolumeFamily.h"

using namespace ext;

namespace {

// Blocks of a file judged: past this many the first ones have told.
constexpr uint64_t kMaxBlocksJudged = 1u << 20;

// Reads exactly one block; a block past totalBlocks or a short read gives false.
bool ReadOneBlock(CExt3Vol& v, uint64_t block, uint8_t* out) {
  uint32_t got = 0;
  return block < v.totalBlocks && v.ReadClusters(out, int64_t(block), 1, v.clusterSize, v.clusterSize, &got) &&
         got == 1;
}

// A group's block bitmap as read is taken only when its checksum holds
// (metadata_csum), or, without one, when it is not all free while its
// descriptor counts blocks in use: a zeroed or overwritten bitmap would
// grade every deleted file of the group Good.
bool Believable(const CExt3Vol& v, const uint8_t* desc, const std::vector<uint8_t>& bits) {
  // With bigalloc one bit stands for a cluster, so a group has blocksPerGroup >> clusterShift
  // bits; bytes never exceed what was read.
  const uint64_t clusters = v.blocksPerGroup >> v.clusterShift;
  const size_t bytes = size_t(std::min<uint64_t>(clusters / 8, bits.size()));
  const bool large = v.descShift >= kGdLargeShift;
  if (v.inodeChecksums) {
    const uint32_t crc = Crc32cUpdate(v.checksumSeed, bits.data(), bytes);
    // The descriptor keeps the checksum's low 16 bits; the high 16 are checked only in 64-byte
    // descriptors.
    if (Le16(desc + kGdBlockBitmapCsum) != (crc & 0xFFFF)) return false;
    return !large || Le16(desc + kGdBlockBitmapCsumHigh) == (crc >> 16);
  }
  uint64_t free = Le16(desc + kGdFreeBlocks);
  if (large) free |= uint64_t(Le16(desc + kGdFreeBlocksHigh)) << 16;
  // A group whose descriptor counts every cluster free may have an all-zero bitmap; otherwise at
  // least one bit must be set. For example, 100 free of 32768 with an all-zero bitmap is rejected.
  if (free >= clusters) return true;
  return std::any_of(bits.begin(), bits.begin() + long(bytes), [](uint8_t b) { return b != 0; });
}

}  // namespace

const uint8_t* ExtBlockBitmap::GroupBitmap(CExt3Vol& v, uint64_t group, bool* allFree) {
  // A held group answers at once, with no read.
  for (const Held& h : held_) {
    if (h.group != int64_t(group)) continue;
    *allFree = h.allFree;
    return h.allFree || h.unknown ? nullptr : h.bits.data();
  }
  const uint64_t descBlock = v.DescriptorBlock(group >> v.descPerBlockShift);
  if (int64_t(descBlock) != descBlock_) {
    desc_.resize(v.clusterSize);
    // descBlock_ is cleared before the read, so a failed read cannot leave the buffer marked as
    // holding this block.
    descBlock_ = -1;
    if (!ReadOneBlock(v, descBlock, desc_.data())) return nullptr;
    descBlock_ = int64_t(descBlock);
  }
  const uint64_t mask = (uint64_t(1) << v.descPerBlockShift) - 1;
  // Example: with 32-byte descriptors (shift 5) and 128 per block, group 130 is index 2 of its
  // block, 64 bytes in.
  const uint8_t* d = desc_.data() + ((group & mask) << v.descShift);
  // Slots are reused in turn; the group stays -1 until the bitmap is read, so a failed read leaves
  // an empty slot rather than a stale one.
  Held& h = held_[next_];
  next_ = (next_ + 1) % kHeld;
  h.group = -1;
  h.allFree = (Le16(d + kGdFlags) & kGdBlockUninit) != 0;
  h.unknown = false;
  if (!h.allFree) {
    uint64_t bitmap = Le32(d + kGdBlockBitmap);
    if (v.descShift >= kGdLargeShift) bitmap |= uint64_t(Le32(d + kGdBlockBitmapHigh)) << 32;
    h.bits.resize(v.clusterSize);
    if (!ReadOneBlock(v, bitmap, h.bits.data())) return nullptr;
    // A doubted bitmap is still held, marked unknown, so the group is not read again and callers
    // get nullptr.
    h.unknown = !Believable(v, d, h.bits);
  }
  h.group = int64_t(group);
  *allFree = h.allFree;
  return h.allFree || h.unknown ? nullptr : h.bits.data();
}

int ExtBlockBitmap::InUse(CExt3Vol& v, uint64_t block) {
  // Blocks before the data area or past the volume, or a volume with no group size, give -1.
  if (!v.blocksPerGroup || block < v.firstDataBlock || block >= v.totalBlocks) return -1;
  const uint64_t at = block - v.firstDataBlock;
  // With bigalloc a bit stands for a cluster of blocks.
  const uint64_t group = at / v.blocksPerGroup, bit = (at % v.blocksPerGroup) >> v.clusterShift;
  if (bit / 8 >= v.clusterSize) return -1;
  bool allFree = false;
  const uint8_t* bits = GroupBitmap(v, group, &allFree);
  // allFree is checked before bits, because an unwritten group returns nullptr.
  if (allFree) return 0;
  if (!bits) return -1;
  return (bits[bit / 8] >> (bit % 8)) & 1;
}

void MarkDeletedExtFile(CExt3Vol* v, UnixNode& node, bool inodeDeleted) {
  if (node.IsDirectory()) return;
  // Only a non-symlink with an emptied inode (size 0, no inline data) becomes name-only; without a
  // volume, other files are left ungraded.
  if (!(node.flags & kNodeSymlink) && inodeDeleted && node.size == 0 && !node.inlineData) node.flags2 |= kNode2NameOnly;
  else if (v) node.flags = uint16_t((node.flags & ~kNodeGradeMask) | GradeBits(ExtDeletedGrade(*v, node)));
}

namespace {

// Calls judge(first, count) for each run of blocks the node's map gives, in
// order, while it answers true.
template <class Judge>
void ForEachBlockRun(CExt3Vol& v, const UnixNode& u, Judge judge) {
  if (u.extents) {
    uint8_t area[kInodeBlockAreaBytes];
    u.BlockArea(area);
    // A reader of its own: the walk is reading the folder through the
    // volume's extents.
    ExtExtentReader reader(&v);
    if (reader.SetClusterSize(v.clusterSize) && ExtLoadExtents(&reader, area, kInodeBlockAreaBytes))
      for (size_t i = 0; i < reader.RunCount(); ++i)
        if (!reader.Runs()[i].IsHole() && !judge(reader.Runs()[i].lcn, reader.Runs()[i].Length())) return;
  } else if (u.List()) {
    // Block count is the size rounded up: 5000 bytes in 4096-byte blocks is 2. Runs starting at
    // block 0 are skipped without being judged, and a run of 0 blocks ends the walk.
    const uint64_t blocks = (u.size + v.clusterSize - 1) / v.clusterSize;
    for (uint64_t at = 0; at < blocks;) {
      uint64_t first = 0;
      uint32_t corrupt = 0;
      const uint32_t n = v.CollectRun(u.List(), u.listLength, at, uint32_t(std::min<uint64_t>(blocks - at, 1u << 20)),
                                      &first, &corrupt);
      if (!n || (first && !judge(first, n))) return;
      at += n;
    }
  }
}

}  // namespace

uint16_t ExtDeletedGrade(CExt3Vol& v, const UnixNode& u) {
  // Inline data has no blocks that could have been reused.
  if (u.inlineData) return kGradeGood;
  if (!v.blockBitmap) v.blockBitmap = std::make_unique<ExtBlockBitmap>();
  ExtBlockBitmap& bitmap = *v.blockBitmap;
  uint64_t judged = 0;
  bool poor = false;
  ForEachBlockRun(v, u, [&](uint64_t first, uint64_t count) {
    // Any answer other than free, including -1 (cannot tell), makes the file Poor and stops the
    // walk.
    for (uint64_t b = first; b < first + count && !poor && judged < kMaxBlocksJudged; ++b, ++judged)
      poor = bitmap.InUse(v, b) != 0;
    return !poor && judged < kMaxBlocksJudged;
  });
  // A map that yields no blocks gives Poor.
  return judged && !poor ? kGradeGood : kGradePoor;
}

bool ExtFormattedOverHolds(CExt3Vol& v, const UnixNode& u) {
  CVol* const over = v.overwriter.Of(v);
  if (!over || u.inlineData || !v.clusterSize) return false;
  const FamilyVolumeOps* ops = FindVolumeOps(over->type);
  if (!ops || !ops->holdsDriveBytes) return false;
  // A block's drive byte is start + block * cs; heldRun rejects runs whose end would overflow 64
  // bits before multiplying.
  const uint64_t start = v.startSector * uint64_t(v.sectorSize), cs = v.clusterSize;
  auto heldRun = [&](uint64_t first, uint64_t count) {
    if (first > (UINT64_MAX - start) / cs || count > (UINT64_MAX - start) / cs - first) return false;
    return ops->holdsDriveBytes(*over, start + first * cs, start + (first + count) * cs);
  };
  // The map's own first blocks (indirect blocks, the tree's children under
  // the inode): written over, they lead the runs below to other blocks.
  uint8_t area[kInodeBlockAreaBytes];
  u.BlockArea(area);
  if (u.extents) {
    // The entry count is capped at what the block area can hold, so a damaged count cannot read
    // past it.
    const uint16_t entries =
        std::min<uint16_t>(Le16(area + kEhEntries), (kInodeBlockAreaBytes - kExtentHeaderBytes) / kExtentEntryBytes);
    // Only an index root (depth above 0) points at child blocks; a leaf root's runs are checked
    // below.
    if (Le16(area + kEhMagic) == kExtentMagic && Le16(area + kEhDepth) > 0)
      for (uint16_t i = 0; i < entries; ++i) {
        const uint8_t* e = area + kExtentHeaderBytes + size_t(i) * kExtentEntryBytes;
        const uint64_t child = Le32(e + kEiChildLow) | uint64_t(Le16(e + kEiChildHigh)) << 32;
        if (child && heldRun(child, 1)) return true;
      }
  } else if (u.listLength > 12 * 4) {
    for (uint32_t at = 12 * 4; at + 4 <= u.listLength && at < kInodeBlockAreaBytes; at += 4)
      if (const uint32_t block = Le32(area + at); block && heldRun(block, 1)) return true;
  }
  bool held = false;
  // Then each data run is checked in turn, stopping at the first one the newer volume holds.
  ForEachBlockRun(v, u, [&](uint64_t first, uint64_t count) {
    held = heldRun(first, count);
    return !held;
  });
  return held;
}
