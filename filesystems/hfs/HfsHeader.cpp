/*
 * Decodes big-endian HFS+ volume headers, fork records and extent lists into structs. It tells
 * HFS+/HFSX headers and classic HFS master directory blocks from other sectors by plausibility
 * checks. It also checks a fork's size, block count and extents against the volume. Short input
 * gives zeroed structs or false instead of reading past the span.
 */
#include "filesystems/hfs/HfsHeader.h"

#include <bit>

#include "foundation/ByteOrder.h"

using namespace hfs;

void ReadHfsExtents(std::span<const uint8_t> bytes, HfsExtent* out) {
  // A span too short for the whole extent record gives all-zero extents, never a partial read.
  const bool whole = bytes.size() >= kExtentsPerRecord * kExtentBytes;
  for (size_t i = 0; i < kExtentsPerRecord; ++i) {
    out[i].startBlock = whole ? Be32(bytes.data() + i * kExtentBytes) : 0;
    out[i].blockCount = whole ? Be32(bytes.data() + i * kExtentBytes + 4) : 0;
  }
}

HfsForkData ReadHfsFork(std::span<const uint8_t> bytes) {
  HfsForkData f;
  if (bytes.size() < kForkBytes) return f;
  f.logicalSize = Be64(bytes.data() + kForkLogicalSize);
  f.clumpSize = Be32(bytes.data() + kForkClumpSize);
  f.totalBlocks = Be32(bytes.data() + kForkTotalBlocks);
  ReadHfsExtents(bytes.subspan(kForkExtentList), f.extents);
  return f;
}

HfsVolumeHeader ReadHfsVolumeHeader(std::span<const uint8_t> bytes) {
  HfsVolumeHeader h;
  if (bytes.size() < kHeaderBytes) return h;
  const uint8_t* b = bytes.data();
  h.signature = Be16(b + kHdrSignature);
  h.version = Be16(b + kHdrVersion);
  h.attributes = Be32(b + kHdrAttributes);
  h.journalInfoBlock = Be32(b + kHdrJournalInfoBlock);
  h.createDate = Be32(b + kHdrCreateDate);
  h.modifyDate = Be32(b + kHdrModifyDate);
  h.backupDate = Be32(b + kHdrBackupDate);
  h.checkedDate = Be32(b + kHdrCheckedDate);
  h.fileCount = Be32(b + kHdrFileCount);
  h.folderCount = Be32(b + kHdrFolderCount);
  h.blockSize = Be32(b + kHdrBlockSize);
  h.totalBlocks = Be32(b + kHdrTotalBlocks);
  h.freeBlocks = Be32(b + kHdrFreeBlocks);
  h.dataClump = Be32(b + kHdrDataClump);
  h.nextCatalogId = Be32(b + kHdrNextCatalogId);
  // forks[] follows the header's order: allocation, extents, catalog, attributes, startup.
  const size_t at[5] = {kHdrAllocationFork, kHdrExtentsFork, kHdrCatalogFork, kHdrAttributesFork, kHdrStartupFork};
  for (int i = 0; i < 5; ++i) h.forks[i] = ReadHfsFork(bytes.subspan(at[i], kForkBytes));
  return h;
}

bool IsHFSPlusVolumeHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) return false;
  const uint8_t* s = bytes.data();
  const bool plus = s[0] == 'H' && s[1] == '+' && Be16(s + kHdrVersion) == kVersionPlus;
  const bool x = s[0] == 'H' && s[1] == 'X' && Be16(s + kHdrVersion) == kVersionX;
  if (!plus && !x) return false;
  const uint32_t bs = Be32(s + kHdrBlockSize);
  // The block size must be a power of two within the accepted range, for example 4096.
  if (bs < kMinBlockSize || bs > kMaxBlockSize || !std::has_single_bit(bs)) return false;
  const uint32_t clump = Be32(s + kHdrDataClump);
  // The data clump must be a nonzero multiple of the block size, and fewer blocks may be free than
  // the volume holds.
  if (clump == 0 || clump % bs) return false;
  return Be32(s + kHdrFreeBlocks) < Be32(s + kHdrTotalBlocks);
}

bool IsHFSMasterDirBlock(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) return false;
  const uint8_t* s = bytes.data();
  // Classic HFS needs a fixed bitmap start, a block size in whole 512-byte sectors, dates in
  // order, free blocks below the total, and a clump in whole blocks.
  if (s[0] != 'B' || s[1] != 'D') return false;
  if (Be16(s + kMdbBitmapStart) != kMdbBitmapSector) return false;
  const uint32_t bs = Be32(s + kMdbBlockSize);
  if (bs == 0 || bs % 512) return false;
  if (Be32(s + kMdbCreateDate) > Be32(s + kMdbModifyDate)) return false;
  if (Be16(s + kMdbBlockCount) <= Be16(s + kMdbFreeBlocks)) return false;
  const uint32_t clump = Be32(s + kMdbClumpSize);
  return clump != 0 && clump % bs == 0;
}

int CheckHfsFork(const HfsForkData& f, uint32_t blockSize, uint32_t volumeBlocks, bool anyUnit, uint64_t* blocksOut) {
  if (blocksOut) *blocksOut = 0;
  if (f.logicalSize == 0) {
    if (f.totalBlocks != 0) return -1;
  } else {
    const uint64_t total = f.totalBlocks;
    // True when the size needs exactly `total` units. For example, total 3 with unit 4096 accepts
    // sizes 8193 through 12288.
    auto ends = [&](uint64_t unit) {
      const unsigned __int128 top = (unsigned __int128)total * unit;
      return total != 0 && top - unit < f.logicalSize && f.logicalSize <= top;
    };
    bool ok = blockSize && ends(blockSize);
    // When the volume's block size does not fit and anyUnit is set, units from 4096 to 65536 in
    // powers of two are tried.
    if (!ok && anyUnit)
      for (uint64_t u = 4096; u <= 65536 && !ok; u <<= 1) ok = ends(u);
    if (!ok) return -1;
  }
  uint64_t sum = 0, lastStart = 0, lastEnd = 0;
  int used = 0;
  for (size_t i = 0; i < kExtentsPerRecord; ++i) {
    const HfsExtent& e = f.extents[i];
    // An all-zero extent ends the list, while a half-zero one is refused.
    if (e.startBlock == 0 && e.blockCount == 0) break;
    if (e.startBlock == 0 || e.blockCount == 0) return -1;
    const uint64_t end = uint64_t(e.startBlock) + e.blockCount;
    // Overlap is checked only against the extent just before, and every extent must end within the
    // volume.
    if (used && e.startBlock < lastEnd && end > lastStart) return -1;
    if (end > volumeBlocks) return -1;
    sum += e.blockCount;
    lastStart = e.startBlock;
    lastEnd = end;
    ++used;
  }
  // A full record may continue in the overflow file, so its sum may fall short of totalBlocks,
  // while a shorter list must match exactly.
  if (used < int(kExtentsPerRecord) ? sum != f.totalBlocks : sum > f.totalBlocks) return -1;
  if (blocksOut) *blocksOut = sum;
  return used;
}
