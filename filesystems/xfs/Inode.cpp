/*
 * Parses the fixed XFS inode core and derives three things from it: where the data fork starts and
 * how long it is, whether a version 3 inode's checksum holds, and how many inodes a scanned buffer
 * may hold. Valid gates use of the core: a wrong magic, version or format makes it unusable.
 */
#include "filesystems/xfs/Inode.h"

#include "filesystems/xfs/Checksum.h"
#include "filesystems/xfs/Definitions.h"
#include "foundation/ByteOrder.h"

namespace xfs {

bool XfsInodeCore::Valid() const {
  return magic == kInodeMagic && version >= 1 && version <= 3 && format <= kFormatBtree;
}
uint16_t XfsInodeCore::Type() const { return mode & kModeTypeMask; }
bool XfsInodeCore::IsDirectory() const { return Type() == kModeDirectory; }
bool XfsInodeCore::IsRegular() const { return Type() == kModeRegular; }
bool XfsInodeCore::IsSymlink() const { return Type() == kModeSymlink; }
// Version 3 cores are 176 bytes and versions 1 and 2 are 100, so the data fork starts right after
// them.
size_t XfsInodeCore::ForkStart() const { return version == 3 ? kDiCoreV3Bytes : kDiCoreV2Bytes; }

namespace {

// A time of the core: seconds (signed 32-bit), or with bigtime one 64-bit
// count of nanoseconds from 2^31 seconds before 1970.
int64_t CoreSeconds(const uint8_t* at, bool bigTime) {
  // With bigtime, a count of 2^31 * 10^9 nanoseconds gives 0, the start of 1970. Without it, the
  // 32-bit field is read as signed.
  if (bigTime) return int64_t(Be64(at) / kNanosecondsPerSecond) - kBigTimeEpochOffset;
  return int32_t(Be32(at));
}

}  // namespace

XfsInodeCore ParseXfsInode(const uint8_t* p, size_t bytes) {
  XfsInodeCore c;
  if (!p || bytes < kDiCoreV2Bytes) return c;
  c.magic = Be16(p + kDiMagic);
  c.mode = Be16(p + kDiMode);
  c.version = p[kDiVersion];
  c.format = p[kDiFormat];
  if (c.version == 3) {
    if (bytes < kDiCoreV3Bytes) {
      // A version 3 core cut short has its magic cleared so that Valid rejects it.
      c.magic = 0;
      return c;
    }
    c.flags2 = Be64(p + kDiFlags2);
    c.number = Be64(p + kDiInodeNumber);
  }
  // flags2 stays 0 below version 3, so only version 3 cores can use bigtime.
  const bool big = (c.flags2 & kDiFlags2BigTime) != 0;
  c.accessSeconds = CoreSeconds(p + kDiAtime, big);
  c.modifySeconds = CoreSeconds(p + kDiMtime, big);
  c.size = Be64(p + kDiSize);
  c.extentCount = Be32(p + kDiNextents);
  c.forkOffset = p[kDiForkOffset];
  c.flags = Be16(p + kDiFlags);
  return c;
}

int64_t XfsForkBytes(const XfsInodeCore& core, uint32_t inodeSize) {
  const size_t start = core.ForkStart();
  if (inodeSize < start) return -1;
  // forkOffset 0 means the data fork takes the rest of the inode: a 512-byte version 3 inode gets
  // 512 - 176 = 336 bytes. Otherwise the offset counts 8-byte units, so 9 gives 72.
  if (core.forkOffset == 0) return int64_t(inodeSize - start);
  const uint64_t fork = uint64_t(core.forkOffset) * 8;
  if (inodeSize < fork + start) return -1;
  return int64_t(fork);
}

bool XfsInodeChecksumOk(std::span<const uint8_t> inode) {
  if (inode.size() < kDiCoreV2Bytes) return false;
  // Versions 1 and 2 carry no checksum and pass.
  if (inode[kDiVersion] != 3) return true;
  return inode.size() >= kDiCoreV3Bytes && XfsChecksumOk(inode.data(), inode.size(), kDiCrc);
}

uint32_t CountXFSInodes(const uint8_t* buffer, size_t bytes, uint32_t inodeSize) {
  if (!buffer || !inodeSize || bytes < kDiCoreV2Bytes) return 0;
  // The magic first: the Long Scan asks this of every sector.
  if (Be16(buffer + kDiMagic) != kInodeMagic) return 0;
  const XfsInodeCore c = ParseXfsInode(buffer, bytes);
  if (!c.Valid()) return 0;
  // One inode per inodeSize bytes, at least 1: a 512-byte sector of 256-byte inodes gives 2.
  const uint32_t n = uint32_t(bytes / inodeSize);
  return n ? n : 1;
}

}  // namespace xfs
