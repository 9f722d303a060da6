// The ext superblock: its fields as plain values, the test that tells a
// superblock from other bytes, where its volume starts, and the backup
// superblocks that confirm a primary one.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Text.h"

class Drive;

struct ExtSuperBlock {
  uint32_t inodeCount = 0;
  uint64_t blockCount = 0;  // 64-bit with the 64-bit feature
  uint64_t reservedBlocks = 0;
  uint64_t freeBlocks = 0;
  uint32_t freeInodes = 0;
  uint32_t firstDataBlock = 0;
  uint32_t logBlockSize = 0;  // block = 1024 << this
  uint32_t logClusterSize = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t fragsPerGroup = 0;  // clusters per group with bigalloc
  uint32_t inodesPerGroup = 0;
  uint16_t magic = 0;
  uint32_t revLevel = 0;
  // Revision 0 has neither field: 11 and 128 then.
  uint32_t firstInode = 0;
  uint16_t inodeSize = 0;
  uint16_t blockGroup = 0;
  uint32_t compat = 0;
  uint32_t incompat = 0;
  uint32_t roCompat = 0;
  uint16_t descSize = 0;
  uint32_t firstMetaBg = 0;  // with the meta_bg feature
  uint8_t volumeName[16] = {};
  uint8_t uuid[16] = {};
  uint32_t journalInode = 0;
  // metadata_csum_seed keeps the checksums' seed past the first 512 bytes:
  // known only when those bytes were handed over.
  bool seedRead = false;
  uint32_t checksumSeed = 0;

  uint32_t BlockSize() const { return 1024u << logBlockSize; }
  bool Bigalloc() const;
  // Blocks per cluster as a shift: 0 without bigalloc, -1 when the sizes
  // cannot be (a cluster smaller than a block, or of more than 2^16 blocks).
  int ClusterShift() const;
  // The journal holds changes not yet written to their places.
  bool NeedsRecovery() const;
  // 2, 3 or 4: the ext version its features make it.
  uint8_t Flavour() const;
  // ceil((blocks - first data block) / blocks per group); 0 when unknown.
  uint64_t GroupCount() const;
};

// Reads the fields from the superblock's first 512 bytes (every field read
// lies there but the kept checksum seed, read when the bytes reach it);
// fewer bytes are refused: every field 0.
ExtSuperBlock ParseExtSuperBlock(std::span<const uint8_t> sb);

// The superblock's block group number, -1 when the bytes (fewer than 512
// are refused) are not an ext superblock: magic, block size up to 64 KiB, inode size a power
// of two from 128 to the block size (128 on revision 0), reserved and free blocks below the block count, free inodes
// below the inode count (unless the options skip that), blocks and inodes per group not 0, inodes per group at most the
// inode count, blocks per group equal to fragments per group (with bigalloc, to clusters per group times the blocks of
// a cluster), and inodes per group x groups = inode count.
int IsExt3SuperBlock(std::span<const uint8_t> sb);

// The first drive sector of the volume whose superblock is at `sector`, -1
// when the bytes are not a superblock.
int64_t Ext3SuperBlockStart(int64_t sector, std::span<const uint8_t> sb, uint32_t sectorSize);

// Whether the backup superblocks of the volume starting at drive sector
// `start` confirm the superblock: each backup place inside the volume and
// the drive is read; a backup that passes the test with the same block
// count scores 2 when its group number is its place's, else 1. Confirmed at
// 6, or at twice the places inside the volume when that is less (a volume
// of one group stands on its primary superblock).
bool FindExt3BackupSuperBlock(Drive& drive, int64_t start, std::span<const uint8_t> sb);

// A volume at drive sector `start` whose primary superblock is gone, from
// group 1's copy where mke2fs puts it for 1, 2 and 4 KiB blocks (8 x the
// block size blocks a group): one small read each. The copy (from its
// first byte, at least 1024 bytes) into *boot and kVolExt; 0 when none.
int ExtLostVolume(Drive& drive, uint64_t start, std::vector<uint8_t>* boot);

// The 1024 bytes of a superblock at drive byte `byte`, read in the drive's
// sectors; empty when they lie past the drive or cannot be read.
std::vector<uint8_t> ReadExtSuperBlockAt(Drive& drive, uint64_t byte);

// The label: the 16-byte volume name up to its first 0.
WString ExtVolumeLabel(const ExtSuperBlock& sb);
