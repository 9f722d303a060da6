/*
 * Turns the raw bytes of an ext superblock into plain fields and decides whether a run of bytes is
 * one. A scan runs IsExt3SuperBlock on candidate sectors. Ext3SuperBlockStart then steps back from
 * the superblock's sector to the volume's first sector using the group number the test returns,
 * and FindExt3BackupSuperBlock reads the copies at the groups in kBackupGroups to confirm it. When
 * the primary is gone, ExtLostVolume tries group 1's copy, read through ReadExtSuperBlockAt. Every
 * one of them starts from ParseExtSuperBlock, whose zeroed result on short input the test then
 * refuses.
 */
#include "filesystems/ext/SuperBlock.h"

#include <cstring>
#include <memory>
#include <new>

#include "filesystems/ext/Definitions.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "storage/Drive.h"
#include "volumes/Node.h"
#include "volumes/ScanSink.h"
#include "volumes/Volume.h"
#include "volumes/VolumeSearch.h"

using namespace ext;

uint8_t ExtSuperBlock::Flavour() const {
  // Any incompatible or read-only feature outside the ext3 sets makes it 4; without one, a journal
  // makes it 3 and no journal 2.
  if ((incompat & ~kIncompatExt3) || (roCompat & ~kRoCompatExt3)) return 4;
  return (compat & kCompatHasJournal) ? 3 : 2;
}

bool ExtSuperBlock::Bigalloc() const { return (roCompat & kRoCompatBigalloc) != 0; }

int ExtSuperBlock::ClusterShift() const {
  if (!Bigalloc()) return 0;
  // The first test keeps the unsigned difference from wrapping. Example: 4 KiB blocks (log 2) and
  // 64 KiB clusters (log 6) give shift 4, that is 16 blocks a cluster.
  if (logClusterSize < logBlockSize || logClusterSize - logBlockSize > 16) return -1;
  return int(logClusterSize - logBlockSize);
}

bool ExtSuperBlock::NeedsRecovery() const { return (incompat & kIncompatRecover) && (compat & kCompatHasJournal); }

uint64_t ExtSuperBlock::GroupCount() const {
  // Blocks before the first data block belong to no group; a count not past it gives 0.
  if (!blocksPerGroup || blockCount <= firstDataBlock) return 0;
  const uint64_t blocks = blockCount - firstDataBlock;
  // Rounds up. Example: 20000 blocks, first data block 1, 8192 per group: 19999 blocks, 2 full
  // groups plus a part, so 3.
  return blocks / blocksPerGroup + (blocks % blocksPerGroup ? 1 : 0);
}

ExtSuperBlock ParseExtSuperBlock(std::span<const uint8_t> bytes) {
  ExtSuperBlock sb;
  // Every field stays 0, magic included, so IsExt3SuperBlock refuses the result.
  if (bytes.size() < kSuperBlockHeadBytes) return sb;
  const uint8_t* s = bytes.data();
  sb.inodeCount = Le32(s + kSbInodeCount);
  // Only the low 32 bits; the high half is ORed in below when the 64-bit feature is set.
  sb.blockCount = Le32(s + kSbBlockCount);
  sb.reservedBlocks = Le32(s + kSbReservedBlocks);
  sb.freeBlocks = Le32(s + kSbFreeBlocks);
  sb.freeInodes = Le32(s + kSbFreeInodes);
  sb.firstDataBlock = Le32(s + kSbFirstDataBlock);
  sb.logBlockSize = Le32(s + kSbLogBlockSize);
  sb.logClusterSize = Le32(s + kSbLogClusterSize);
  sb.blocksPerGroup = Le32(s + kSbBlocksPerGroup);
  sb.fragsPerGroup = Le32(s + kSbFragsPerGroup);
  sb.inodesPerGroup = Le32(s + kSbInodesPerGroup);
  sb.magic = Le16(s + kSbMagic);
  sb.revLevel = Le32(s + kSbRevLevel);
  sb.blockGroup = Le16(s + kSbBlockGroup);
  if (sb.revLevel == 0) {
    // The fields past 84 came with revision 1: what they hold is not read.
    sb.firstInode = 11;
    sb.inodeSize = kInodeBaseBytes;
    memcpy(sb.volumeName, s + kSbVolumeName, kSbVolumeNameBytes);
    return sb;
  }
  sb.firstInode = Le32(s + kSbFirstInode);
  sb.inodeSize = Le16(s + kSbInodeSize);
  sb.compat = Le32(s + kSbCompat);
  sb.incompat = Le32(s + kSbIncompat);
  sb.roCompat = Le32(s + kSbRoCompat);
  sb.journalInode = Le32(s + kSbJournalInode);
  // Without the 64-bit feature descSize stays 0 and the block count keeps its low half.
  if (sb.incompat & kIncompat64Bit) {
    sb.descSize = Le16(s + kSbDescSize);
    sb.blockCount |= uint64_t(Le32(s + kSbBlockCountHigh)) << 32;
  }
  if (sb.incompat & kIncompatMetaBg) sb.firstMetaBg = Le32(s + kSbFirstMetaBg);
  memcpy(sb.uuid, s + kSbUuid, sizeof sb.uuid);
  memcpy(sb.volumeName, s + kSbVolumeName, kSbVolumeNameBytes);
  // seedRead tells callers whether checksumSeed holds a read value or the default 0.
  if ((sb.incompat & kIncompatCsumSeed) && bytes.size() >= kSbChecksumSeed + 4) {
    sb.seedRead = true;
    sb.checksumSeed = Le32(s + kSbChecksumSeed);
  }
  return sb;
}

// Returns the block group of this copy (0 for the primary), or -1.
int IsExt3SuperBlock(std::span<const uint8_t> s) {
  // The magic first: the Long Scan asks this of every sector.
  if (s.size() < kSuperBlockHeadBytes || Le16(s.data() + kSbMagic) != kMagic) return -1;
  const ExtSuperBlock sb = ParseExtSuperBlock(s);
  // Checking logBlockSize first keeps the shift in BlockSize() within range for the test below.
  if (sb.magic != kMagic || sb.logBlockSize > kMaxLogBlockSize) return -1;
  const uint32_t inodeSize = sb.inodeSize;
  // A power of two has no bits in common with itself minus one: 256 passes, 384 fails.
  if (inodeSize < kInodeBaseBytes || inodeSize > sb.BlockSize() || (inodeSize & (inodeSize - 1))) return -1;
  if (sb.reservedBlocks >= sb.blockCount || sb.freeBlocks >= sb.blockCount) return -1;
  // A probe has no run at hand: the program's options.
  const bool skipCounts = ProgramOptions().extSkipSbInodeCountsCheck != 0;
  if (!skipCounts && sb.freeInodes >= sb.inodeCount) return -1;
  // Zero counts per group would divide by zero later; a volume of one
  // group has all its inodes in that group.
  if (!sb.inodesPerGroup || sb.inodesPerGroup > sb.inodeCount) return -1;
  // With bigalloc the bitmaps count clusters: a group is that many of them.
  const int clusterShift = sb.ClusterShift();
  // Without bigalloc the shift is 0 and the two counts must be equal. With 16-block clusters
  // (shift 4), 8192 clusters a group need 131072 blocks a group.
  if (!sb.blocksPerGroup || clusterShift < 0 ||
      uint64_t(sb.blocksPerGroup) != uint64_t(sb.fragsPerGroup) << clusterShift)
    return -1;
  const uint64_t groups = sb.GroupCount();
  // Example: 3 groups of 2048 inodes must make an inode count of exactly 6144.
  if (!groups || uint64_t(sb.inodesPerGroup) * groups != sb.inodeCount) return -1;
  // blockGroup is 16 bits wide, so a passing superblock never returns a negative value.
  return sb.blockGroup;
}

int64_t Ext3SuperBlockStart(int64_t sector, std::span<const uint8_t> s, uint32_t sectorSize) {
  const int group = IsExt3SuperBlock(s);
  if (group < 0 || !sectorSize) return -1;
  const ExtSuperBlock sb = ParseExtSuperBlock(s);
  if (group) {
    // Example: 4 KiB blocks, 32768 a group and 512-byte sectors give 262144 sectors a group.
    const uint64_t groupSectors = uint64_t(sb.BlockSize()) * sb.blocksPerGroup / sectorSize;
    // On 1 KiB blocks a group's first block is block 1 of the volume: its
    // superblock copy lies 1024 bytes into the group's sectors.
    const uint64_t into = sb.BlockSize() == 1024 ? kSuperBlockOffset / sectorSize : 0;
    const uint64_t back = uint64_t(group) * groupSectors + into;
    // Example: a group 1 copy found at sector 300000 on the volume above gives a start of 37856; a
    // start before sector 0 gives -1.
    return back > uint64_t(sector) ? -1 : int64_t(uint64_t(sector) - back);
  }
  // The primary is taken as two sectors past the start on 512-byte sectors, and one sector past it
  // on any other size.
  const int64_t back = sectorSize == 512 ? 2 : 1;
  return sector >= back ? sector - back : -1;
}

bool FindExt3BackupSuperBlock(Drive& drive, int64_t start, std::span<const uint8_t> s) {
  const ExtSuperBlock sb = ParseExtSuperBlock(s);
  const uint32_t ss = drive.SectorSize();
  if (!ss || start < 0 || !sb.blocksPerGroup) return false;
  const uint64_t groupSectors = uint64_t(sb.BlockSize()) * sb.blocksPerGroup / ss;
  const uint64_t groups = sb.GroupCount();
  const uint32_t readBytes = 4096;
  // 4096 bytes rounded up to whole sectors: 8 sectors of 512 bytes, or 1 sector of 4096.
  const uint32_t readSectors = (readBytes + ss - 1) / ss;
  const uint64_t driveSectors = drive.SectorCount();
  // Only the places on the drive can confirm it (a cut image holds the
  // first groups alone).
  auto onDrive = [&](uint32_t g) {
    const uint64_t sector = uint64_t(start) + uint64_t(g) * groupSectors;
    return sector + 2 < driveSectors && sector + readSectors <= driveSectors;
  };
  int places = 0;
  for (uint32_t g : kBackupGroups)
    if (g < groups && onDrive(g)) ++places;
  // Example: with one place in reach, a single copy naming its own group (2) is enough; with three
  // or more places, 6 are needed.
  const int needed = places * 2 < 6 ? places * 2 : 6;
  // With no backup place inside both the volume and the drive, the primary is accepted without any
  // read.
  if (needed == 0) return true;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size_t(readSectors) * ss]);
  if (!buf) return false;
  // On 1 KiB blocks the copy lies 1024 bytes into the sectors read, so the span starts there.
  const uint32_t at = sb.BlockSize() == 1024 ? 1024 : 0;
  int sum = 0;
  for (uint32_t g : kBackupGroups) {
    if (g >= groups || !onDrive(g)) continue;
    const uint64_t sector = uint64_t(start) + uint64_t(g) * groupSectors;
    if (!ReadSectorsWaited(drive, int64_t(sector), readSectors * ss, buf.get())) continue;
    const std::span<const uint8_t> backup(buf.get() + at, size_t(readSectors) * ss - at);
    const int group = IsExt3SuperBlock(backup);
    // A matching block count keeps a copy from another volume, or another layout, from scoring.
    if (group < 0 || ParseExtSuperBlock(backup).blockCount != sb.blockCount) continue;
    TracePrintfA("Backup SB @ %I64d\n", int64_t(sector));
    // A copy that passes but names a different group still counts, only for less.
    sum += uint32_t(group) == g ? 2 : 1;
    if (sum >= needed) return true;
  }
  return false;
}

std::vector<uint8_t> ReadExtSuperBlockAt(Drive& drive, uint64_t byte) {
  const uint32_t ss = drive.SectorSize();
  // Capping the sector size keeps the byte count below within 32 bits.
  if (!ss || ss > 65536) return {};
  const uint64_t sector = byte / ss;
  const uint32_t into = uint32_t(byte % ss);
  // Rounds the lead-in plus the superblock's bytes up to whole sectors. Example: 4096-byte sectors
  // with the byte at 3072 into one: (3072 + 1024 + 4095) / 4096 = 2 sectors, 8192 bytes.
  const uint32_t bytes = (into + kSuperBlockOffset + ss - 1) / ss * ss;
  const uint64_t driveSectors = drive.SectorCount();
  // Written as a subtraction so that sector plus the sector count cannot overflow.
  if (sector >= driveSectors || bytes / ss > driveSectors - sector) return {};
  std::vector<uint8_t> buf(bytes);
  if (!ReadSectorsWaited(drive, int64_t(sector), bytes, buf.data())) return {};
  // Drops the lead-in, so the result starts at the superblock's first byte.
  return {buf.begin() + into, buf.begin() + into + kSuperBlockOffset};
}

int ExtLostVolume(Drive& drive, uint64_t start, std::vector<uint8_t>* boot) {
  const uint32_t ss = drive.SectorSize();
  if (!ss || !boot) return 0;
  // log 0, 1 and 2: blocks of 1, 2 and 4 KiB.
  for (uint32_t log = 0; log <= 2; ++log) {
    const uint32_t block = 1024u << log, perGroup = 8 * block;
    // Group 1 begins at block perGroup + the first data block (1 on 1 KiB
    // blocks, where the boot block fills block 0).
    const uint64_t byte = uint64_t(start) * ss + (uint64_t(perGroup) + (log == 0 ? 1 : 0)) * block;
    const std::vector<uint8_t> sb = ReadExtSuperBlockAt(drive, byte);
    // Only a valid superblock that names itself group 1 fits the place read.
    if (IsExt3SuperBlock(sb) != 1) continue;
    const ExtSuperBlock parsed = ParseExtSuperBlock(sb);
    // The copy's own block size, group size and first data block must be the ones the guess used
    // to place the read; otherwise the offset was a coincidence.
    if (parsed.logBlockSize != log || parsed.blocksPerGroup != perGroup || parsed.firstDataBlock != (log == 0 ? 1u : 0u))
      continue;
    if (traceUnixFsA) TracePrintfA("Lost ext volume @ %I64d from group 1's superblock\n", int64_t(start));
    *boot = sb;
    return kVolExt;
  }
  return 0;
}

WString ExtVolumeLabel(const ExtSuperBlock& sb) {
  size_t n = 0;
  while (n < kSbVolumeNameBytes && sb.volumeName[n]) ++n;
  return ConvertNameToWide(sb.volumeName, n);
}
