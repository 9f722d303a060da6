/*
 * Sets up ext volumes and answers the block-group questions the common Unix volume layer asks.
 * InitUnixVol checks the superblock bytes and calls InitExt3Vol for geometry and feature flags. It
 * then builds the block map levels, inode geometry, size and buffers, and makes a root node that
 * InitRootNode later fills from inode 2. InitRawExtVolume gives a volume with no superblock a
 * fixed geometry instead. The member methods locate descriptor blocks and inode tables, test inode
 * bitmaps and checksums, and find never-written inode table blocks. InodeAllocated and
 * UnwrittenTableBlock keep lazily built state in the object.
 */
#include "filesystems/ext/ExtVolume.h"

#include <algorithm>

#include "filesystems/common/UnixNode.h"
#include "filesystems/ext/BlockBitmap.h"
#include "filesystems/ext/Definitions.h"
#include "filesystems/ext/ExtentTree.h"
#include "filesystems/ext/Inode.h"
#include "filesystems/ext/SuperBlock.h"
#include "foundation/ByteOrder.h"
#include "foundation/Crc32c.h"

using namespace ext;

CExt3Vol::CExt3Vol() {
  type = kVolExt;
  inodeSize = 128;
  descTableBlock = 1;
}

CExt3Vol::~CExt3Vol() = default;

// Groups 0 and 1 always count. For any other group, each base is multiplied up until it reaches or
// passes the group. For group 25, base 3 gives 3, 9, 27 and misses, then base 5 gives 5, 25 and
// hits.
bool ExtGroupHasSuperBlock(uint64_t group, bool sparseSuper) {
  if (group <= 1 || !sparseSuper) return true;
  for (uint64_t base : {3, 5, 7}) {
    uint64_t p = base;
    while (p < group) p *= base;
    if (p == group) return true;
  }
  return false;
}

// Before firstMetaBg, or while descPerBlockShift is still 0, descriptor blocks are contiguous
// after descTableBlock. From there on, descriptor block `index` sits in the first group it
// describes. With 4 KiB blocks and 32-byte descriptors the shift is 7, so index 1 means group 128.
// That group holds no sparse backup, so the block is 128 * blocksPerGroup + firstDataBlock.
uint64_t CExt3Vol::DescriptorBlock(uint64_t index) const {
  if (index < firstMetaBg || !descPerBlockShift) return descTableBlock + index;
  const uint64_t group = index << descPerBlockShift;
  uint64_t block = firstDataBlock + group * blocksPerGroup;
  if (ExtGroupHasSuperBlock(group, sparseSuper)) ++block;
  // 1 KiB blocks with the superblock in block 0's place: group 0's table
  // follows the boot block as well.
  if (index == 0 && clusterSize == 1024 && firstDataBlock == 0) ++block;
  return block;
}

// Walks each whole inode in the buffer and ignores a trailing partial one. Only a kBad verdict
// rejects; weaker fits pass.
bool CExt3Vol::InodesPlausible(const uint8_t* data, size_t bytes) const {
  // A damaged inode is kept: its reader grades it.
  const ExtInodeContext c = ExtContextOf(*this);
  for (size_t at = 0; at + inodeSize <= bytes; at += inodeSize)
    if (JudgeExtInode(BytesAt(data + at, inodeSize), c, false) == ExtInodeFit::kBad) return false;
  return true;
}

// Joins the high 32 bits only with 64-byte descriptors. Returns -1 when there is no descriptor or
// the table would start past the volume's last block.
int64_t CExt3Vol::InodeTableBlock(uint64_t group) {
  const uint8_t* d = Descriptor(group);
  if (!d) return -1;
  uint64_t table = Le32(d + kGdInodeTable);
  if (descShift >= kGdLargeShift) table |= uint64_t(Le32(d + kGdInodeTableHigh)) << 32;
  return table < totalBlocks ? int64_t(table) : -1;
}

int64_t CExt3Vol::FirstExtentBlock(const uint8_t* root, size_t bytes) {
  ExtExtentReader reader(this);
  return reader.FirstDataBlock(root, bytes);
}

// On first use, records for each group the blocks of its inode table past the written inodes. With
// 8192 inodes of 256 bytes and 4 KiB blocks, perTable is 512. With 8000 unused inodes, written is
// (192*256+4095)/4096 = 12, giving the span [table+12, table+512). Groups flagged zeroed are
// skipped, and an uninitialised group counts as wholly unused.
bool CExt3Vol::UnwrittenTableBlock(uint64_t block) {
  if (!unwrittenTablesKnown) {
    unwrittenTablesKnown = true;
    const uint64_t perTable = clusterSize ? (uint64_t(inodesPerGroup) * inodeSize + clusterSize - 1) / clusterSize : 0;
    // The flags and counts mean this only where the descriptors are summed.
    for (uint64_t g = 0; groupFlags && perTable && g < groupCount && g < (1u << 20); ++g) {
      const uint8_t* d = Descriptor(g);
      const int64_t table = d ? InodeTableBlock(g) : -1;
      if (table < 0) continue;
      const uint16_t flags = Le16(d + kGdFlags);
      if (flags & kGdInodeZeroed) continue;
      uint64_t unused = Le16(d + kGdItableUnused);
      if (descShift >= kGdLargeShift) unused |= uint64_t(Le16(d + kGdItableUnusedHigh)) << 16;
      if (flags & kGdInodeUninit) unused = inodesPerGroup;
      if (unused > inodesPerGroup) continue;
      const uint64_t written = ((inodesPerGroup - unused) * inodeSize + clusterSize - 1) / clusterSize;
      if (written < perTable) unwrittenTables.emplace_back(uint64_t(table) + written, uint64_t(table) + perTable);
    }
    std::sort(unwrittenTables.begin(), unwrittenTables.end());
  }
  // upper_bound on (block, max) lands past every span starting at or before block. The span just
  // before it is the only candidate, and it holds block if block is below its end.
  auto it = std::upper_bound(unwrittenTables.begin(), unwrittenTables.end(), std::make_pair(block, UINT64_MAX));
  return it != unwrittenTables.begin() && block < (--it)->second;
}

// Inode numbers start at 1, so with 8192 per group inode 8193 is group 1, bit 0. One group's
// bitmap is cached at a time. If the descriptor or bitmap block cannot be had, every inode of that
// group reads as allocated until another group is asked for. A bitmap block number of 0 is treated
// as unreadable.
bool CExt3Vol::InodeAllocated(uint64_t n) {
  if (n == 0 || !inodesPerGroup || n > inodeCount) return false;
  const uint64_t group = (n - 1) / inodesPerGroup, bit = (n - 1) % inodesPerGroup;
  if (int64_t(group) != bitmapGroup_) {
    bitmapGroup_ = int64_t(group);
    bitmapKnown_ = false;
    const uint8_t* d = Descriptor(group);
    if (!d) return true;
    if (groupFlags && (Le16(d + kGdFlags) & kGdInodeUninit)) {
      // Never initialised: no inode of the group is in use.
      bitmap_.assign(clusterSize, 0);
      bitmapKnown_ = true;
    } else {
      uint64_t block = Le32(d + kGdInodeBitmap);
      if (descShift >= kGdLargeShift) block |= uint64_t(Le32(d + kGdInodeBitmapHigh)) << 32;
      bitmap_.resize(clusterSize);
      bitmapKnown_ = block && ReadBlock(block, bitmap_.data());
    }
  }
  if (!bitmapKnown_ || bit / 8 >= bitmap_.size()) return true;
  return (bitmap_[size_t(bit / 8)] >> (bit % 8)) & 1;
}

// checksums must be set before TakeChecksumSeed, which reads it. A backup superblock in group g
// puts its descriptors after it: with 1 KiB blocks and 8192 blocks per group, group 1 gives 2 +
// 8192 = 8194. firstInode outside [3, inodeCount] falls back to 11. unreplayedJournal holds the
// journal inode, at least 1, so that a recorded journal inode of 0 still marks recovery as needed.
bool InitExt3Vol(CUnixVol* v, const ExtSuperBlock& sb) {
  if (sb.logBlockSize > kMaxLogBlockSize || !v->SetClusterSize(sb.BlockSize())) return false;
  if (!sb.blocksPerGroup || !sb.inodesPerGroup) return false;
  v->inodeCount = sb.inodeCount;
  v->totalBlocks = sb.blockCount;
  v->freeBlocks = sb.freeBlocks;
  v->freeInodes = sb.freeInodes;
  v->blocksPerGroup = sb.blocksPerGroup;
  v->inodesPerGroup = sb.inodesPerGroup;
  v->groupCount = sb.GroupCount();
  v->inodeSize = sb.inodeSize;
  v->label = ExtVolumeLabel(sb);
  v->checksums = (sb.roCompat & kRoCompatMetadataCsum) != 0;
  const uint64_t firstDesc = sb.BlockSize() > 1024 ? 1 : 2;
  v->descTableBlock = firstDesc + uint64_t(sb.blockGroup) * sb.blocksPerGroup;
  // 64-byte descriptors only with the 64-bit feature, whatever the others.
  v->descShift = (sb.incompat & kIncompat64Bit) ? kGdLargeShift : kGdSmallShift;
  v->entryLayout.typed = (sb.incompat & kIncompatFileType) != 0;
  if (auto* e = dynamic_cast<CExt3Vol*>(v)) {
    e->firstMetaBg = (sb.incompat & kIncompatMetaBg) ? sb.firstMetaBg : UINT64_MAX;
    e->firstDataBlock = sb.firstDataBlock;
    e->sparseSuper = (sb.roCompat & kRoCompatSparseSuper) != 0;
    e->flavour = sb.Flavour();
    e->TakeChecksumSeed(sb);
    e->firstInode = sb.firstInode >= 3 && sb.firstInode <= sb.inodeCount ? sb.firstInode : 11;
    e->groupFlags = (sb.roCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum)) != 0;
    e->clusterShift = uint32_t(std::max(sb.ClusterShift(), 0));
    e->unreplayedJournal = sb.NeedsRecovery() ? std::max<uint32_t>(sb.journalInode, 1) : 0;
  }
  return true;
}

// The blocks count rounds down. For 1003 sectors of 512 bytes and 4 KiB blocks, 8 sectors make a
// block, giving 125 blocks and a size of 1000 sectors, so the partial block is dropped. A
// fragments count of 0 becomes 1.
bool InitRawExtVolume(CExt3Vol* v, uint32_t sectorSize, int64_t start, uint64_t sectors, uint32_t blockSize,
                      uint32_t fragmentsPerBlock) {
  if (!v || start < 0 || !v->SetSectorSize(sectorSize) || !v->SetClusterSize(blockSize)) return false;
  if (blockSize < sectorSize || blockSize < 1024 || blockSize > 65536) return false;
  v->totalBlocks = sectors / (blockSize / sectorSize);
  if (!v->totalBlocks || v->totalBlocks > UINT32_MAX) return false;
  v->fragmentSize = blockSize;
  v->fragsPerBlock = fragmentsPerBlock ? fragmentsPerBlock : 1;
  v->blocksPerGroup = kRawBlocksPerGroup;
  v->inodesPerGroup = kRawInodesPerGroup;
  v->groupCount = (v->totalBlocks + kRawBlocksPerGroup - 1) / kRawBlocksPerGroup;
  v->inodeCount = kRawInodes;
  v->inodeSize = kInodeBaseBytes;
  v->descShift = kGdSmallShift;
  v->InitBlockMapLevels(4);
  if (!v->InitInodeGeometry() || !v->AllocBuffers()) return false;
  v->sizeSectors = v->totalBlocks * (blockSize / sectorSize);
  v->startSector = uint64_t(start);
  return true;
}

// A sectorSize of 0 means 512. descShift is preset, and InitExt3Vol then replaces it from the
// 64-bit flag. The clusterShift check keeps the size shift from going negative. A root node is
// made only when none exists: it gets id and parent 2 and is marked a directory, and InitRootNode
// fills it in later. Returns 1 or 0.
int InitUnixVol(CUnixVol* v, std::span<const uint8_t> s, int64_t start, uint32_t sectorSize) {
  if (!v || start < 0 || !v->SetSectorSize(sectorSize ? sectorSize : 512)) return 0;
  if (IsExt3SuperBlock(s) < 0) return 0;
  v->descShift = kGdSmallShift;
  if (!InitExt3Vol(v, ParseExtSuperBlock(s))) return 0;
  v->fragmentSize = v->clusterSize;
  v->InitBlockMapLevels(4);
  if (!v->InitInodeGeometry()) return 0;
  if (v->clusterShift < v->sectorShift) return 0;
  v->sizeSectors = v->totalBlocks << (v->clusterShift - v->sectorShift);
  v->startSector = uint64_t(start);
  if (!v->AllocBuffers()) return 0;
  if (!v->rootNode) {
    auto* root = static_cast<UnixNode*>(CreateExtNode());
    if (!root) return 0;
    root->id = kRootInode;
    root->parentId = kRootInode;
    root->flags2 |= kNode2Directory;
    v->rootNode = root;
  }
  return 1;
}

// Inode 2 is accepted only with nonzero access and change times, size and mode, no high size, and
// a directory mode. After that, JudgeExtInode may reject it only with kBad. The node's deleted
// flag is cleared, since the live root is never a deleted file.
bool InitRootNode(CUnixVol* v) {
  if (!v || !v->rootNode) return false;
  UnixInodeCache cache(v->clusterSize);
  const uint8_t* p = v->GetInode(kRootInode, nullptr, cache);
  if (!p) return false;
  const std::span<const uint8_t> inode = BytesAt(p, v->inodeSize);
  const ExtInode n = ParseExtInode(inode);
  if (!n.accessTime || !n.changeTime || !n.size || !n.mode || n.sizeHigh || !n.IsDirectory()) return false;
  // A damaged root still gives its entries: each is judged by its own inode.
  if (JudgeExtInode(inode, ExtContextOf(*v), true) == ExtInodeFit::kBad) return false;
  auto* root = static_cast<UnixNode*>(v->rootNode);
  if (!FromExtInode(root, n, v)) return false;
  root->flags &= uint16_t(~kNodeDeleted);
  root->id = kRootInode;
  root->parentId = kRootInode;
  v->SetNodeClusterCode(root);
  return true;
}

// With the seed feature, the stored seed is used, but inodes are checked only once seedRead says
// that half of the superblock was read. Otherwise the seed is the CRC32C of the uuid, started from
// ~0.
void CExt3Vol::TakeChecksumSeed(const ExtSuperBlock& sb) {
  if (sb.incompat & kIncompatCsumSeed) {
    inodeChecksums = checksums && sb.seedRead;
    checksumSeed = sb.checksumSeed;
  } else {
    inodeChecksums = checksums;
    checksumSeed = Crc32cUpdate(~0u, sb.uuid, sizeof sb.uuid);
  }
}

bool CExt3Vol::InodeChecksumFails(std::span<const uint8_t> inode, uint32_t number) const {
  return inodeChecksums && !ExtInodeChecksumOk(inode, number, checksumSeed);
}

// Directories, deleted nodes and inodes that pass are left alone. Otherwise only the grade bits
// are replaced, with Corrupt, and the other flags are kept.
void CExt3Vol::JudgeInodeChecksum(cnode& node, std::span<const uint8_t> inode, uint32_t number) const {
  if (node.IsDirectory() || (node.flags & kNodeDeleted) || !InodeChecksumFails(inode, number)) return;
  node.flags2 |= kNode2RecordDamaged;
  node.flags = uint16_t((node.flags & ~kNodeGradeMask) | GradeBits(kGradeCorrupt));
}

// The inode number goes in as 4 little-endian bytes, then the 4 generation bytes when the inode is
// long enough to hold them.
uint32_t CExt3Vol::InodeSeed(uint32_t number, std::span<const uint8_t> inode) const {
  uint8_t word[4];
  PutLittleEndian64(word, number, 4);
  const uint32_t seed = Crc32cUpdate(checksumSeed, word, 4);
  return inode.size() >= kInodeGeneration + 4 ? Crc32cUpdate(seed, inode.data() + kInodeGeneration, 4) : seed;
}
