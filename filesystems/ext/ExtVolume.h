// The ext2/3/4 volume (type 4): geometry from the superblock, the root
// folder from inode 2.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "filesystems/common/UnixVolume.h"
#include "volumes/VolumeFamily.h"

class Drive;
class ExtBlockBitmap;
struct ExtSuperBlock;

class CExt3Vol : public CUnixVol {
 public:
  CExt3Vol();
  ~CExt3Vol() override;

  // meta_bg: descriptor blocks from firstMetaBg on lie each in the first
  // group of the groups it describes (after its backup superblock, if the
  // group holds one); none without the feature.
  uint64_t firstMetaBg = UINT64_MAX;
  uint32_t firstDataBlock = 0;
  bool sparseSuper = true;
  // 2, 3 or 4 as its superblock's features make it; 0 when not read.
  uint8_t flavour = 0;
  // The first inode that is not reserved (the journal, the resize inode).
  uint32_t firstInode = 11;
  // The group descriptors carry the uninitialised-group flag.
  bool groupFlags = false;
  // bigalloc: a block bitmap's bit is a cluster of 2^this blocks.
  uint32_t clusterShift = 0;
  // The journal (its inode) holds changes not yet written to their places:
  // what is read is the volume as it was before them.
  uint32_t unreplayedJournal = 0;
  // Inode 2 holds no folder: nothing is reached from the root.
  bool rootDamaged = false;
  // metadata_csum: the seed of every inode's checksum, when known (the
  // uuid's, or the one metadata_csum_seed keeps in the superblock's second
  // half; not checked while that half is unread).
  bool inodeChecksums = false;
  uint32_t checksumSeed = 0;
  // The seed as the superblock gives it.
  void TakeChecksumSeed(const ExtSuperBlock& sb);

  // Whether inode `number`'s bytes fail their checksum (false when the
  // volume keeps none or its seed is not known).
  bool InodeChecksumFails(std::span<const uint8_t> inode, uint32_t number) const;
  // The seed of the checksums of inode `number`'s own blocks (its extent
  // tree): the volume's seed, the number and the inode's generation.
  uint32_t InodeSeed(uint32_t number, std::span<const uint8_t> inode) const;
  // A live file whose inode (number `number`) fails its checksum is graded
  // Corrupt and its record marked damaged: its size and map may not be the
  // ones written. Deleted files are left to their grade (an old format's
  // inodes were summed with another uuid).
  void JudgeInodeChecksum(cnode& node, std::span<const uint8_t> inode, uint32_t number) const;

  uint64_t DescriptorBlock(uint64_t index) const override;
  bool InodesPlausible(const uint8_t* data, size_t bytes) const override;
  int64_t FirstExtentBlock(const uint8_t* root, size_t bytes) override;
  // The block bitmaps, read when a deleted file is graded.
  std::unique_ptr<ExtBlockBitmap> blockBitmap;
  // UnwrittenTableBlock's spans [first, end), sorted, made at its first use.
  std::vector<std::pair<uint64_t, uint64_t>> unwrittenTables;
  bool unwrittenTablesKnown = false;
  // A volume of another family formatted over this one
  // (ExtFormattedOverHolds).
  FormattedOverCache overwriter;
  // Whether the volume's block `block` lies in the part of an inode table
  // the volume marks in use but never wrote (lazy initialisation: the
  // group's unused inodes, its table not zeroed yet): what lay there
  // before the format is still there.
  bool UnwrittenTableBlock(uint64_t block);

  // Whether the inode bitmap marks inode n in use (a group whose inodes
  // were never initialised holds none); true when the bitmap cannot be
  // read, so that the inode's own fields decide.
  bool InodeAllocated(uint64_t n);

 protected:
  int64_t InodeTableBlock(uint64_t group) override;

 private:
  std::vector<uint8_t> bitmap_;
  int64_t bitmapGroup_ = -1;
  bool bitmapKnown_ = false;
};

// Whether group g holds a superblock (a backup, or the primary in group 0):
// with sparse_super only groups 0, 1 and the powers of 3, 5 and 7.
bool ExtGroupHasSuperBlock(uint64_t group, bool sparseSuper);

// The ext part of InitUnixVol: false when the superblock's values cannot
// be a volume.
bool InitExt3Vol(CUnixVol* volume, const ExtSuperBlock& sb);

// Fills the volume from its superblock (at least its first 512 bytes) for
// the volume starting at drive sector `start` with sectors of sectorSize:
// geometry, size, start, root node. Non-zero on success.
int InitUnixVol(CUnixVol* volume, std::span<const uint8_t> superBlock, int64_t start, uint32_t sectorSize);

// Fills the root node from inode 2; false when it does not pass.
bool InitRootNode(CUnixVol* volume);

// A volume of `sectors` sectors of sectorSize at drive sector `start`
// with blocks of blockSize and no superblock of its own (the raw recovery's
// volume): the block map's geometry, and a made-up inode geometry that
// nothing reads. False for sizes no ext volume has.
bool InitRawExtVolume(CExt3Vol* volume, uint32_t sectorSize, int64_t start, uint64_t sectors, uint32_t blockSize,
                      uint32_t fragmentsPerBlock);
