/*
 * Decodes the 128-byte on-disk block pointer into ZfsBlockPointer values and sorts raw pointer
 * bytes into valid, hole or invalid. ZFSBlkPtrCheck parses and then tests the fields,
 * ZFSCheckBlkPtrs applies it to each pointer of an array, and the dump functions trace the parsed
 * fields.
 */
#include "filesystems/zfs/BlockPointer.h"

#include <algorithm>

#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"

using namespace zfs;

// The result truncates: asize 8 (4 KiB) on 4096-byte sectors gives 1, while asize 1 gives 0. Since
// asize has 23 bits, asize * 512 still fits in 32 bits.
uint32_t ZfsDva::SizeSectors(uint32_t sectorSize) const {
  const uint32_t ss = sectorSize ? sectorSize : 512;
  return uint32_t(uint32_t(asize) * kSectorUnit / ss);
}

uint64_t ZfsDva::OffsetSectors(uint32_t sectorSize) const {
  const uint32_t ss = sectorSize ? sectorSize : 512;
  return offset * kSectorUnit / ss;
}

// Each DVA is two little-endian words: asize in the low 23 bits and vdev in the high 32 bits of
// the first, and offset and the gang bit in the second. Input shorter than a pointer returns the
// default pointer.
ZfsBlockPointer ParseZfsBlockPointer(std::span<const uint8_t> pointer) {
  ZfsBlockPointer bp;
  if (pointer.size() < kBlkPtrBytes) return bp;
  const uint8_t* p = pointer.data();
  for (int i = 0; i < kBpDvas; ++i) {
    const uint64_t w0 = Le64(p + i * kBpDvaBytes), w1 = Le64(p + i * kBpDvaBytes + 8);
    bp.dva[i].asize = uint32_t(w0 & kDvaAsizeMask);
    bp.dva[i].vdev = uint32_t(w0 >> kDvaVdevShift);
    bp.dva[i].offset = w1 & kDvaOffsetMask;
    bp.dva[i].gang = (w1 & kDvaGangBit) != 0;
  }
  // Sizes are stored in 512-byte units minus one, so a raw 255 gives 256 * 512 = 131072 bytes and
  // a raw 0 gives 512.
  bp.lsize = (uint32_t(Le16(p + kBpLsize)) + 1) * kSectorUnit;
  bp.psize = (uint32_t(Le16(p + kBpPsize)) + 1) * kSectorUnit;
  bp.compression = p[kBpCompression];
  bp.checksum = p[kBpChecksum];
  bp.type = p[kBpType];
  bp.level = p[kBpLevel] & kBpLevelMask;
  bp.littleEndian = (p[kBpLevel] & kBpLittleEndian) != 0;
  bp.physicalBirth = Le64(p + kBpPhysBirth);
  bp.birth = Le64(p + kBpBirth);
  bp.fill = Le64(p + kBpFill);
  for (int i = 0; i < 4; ++i) bp.cksum.word[i] = Le64(p + kBpCksum + 8 * i);
  return bp;
}

bool IsZeroBlockPointer(std::span<const uint8_t> pointer) {
  if (pointer.size() < kBlkPtrBytes) return false;
  return std::all_of(pointer.begin(), pointer.begin() + kBlkPtrBytes, [](uint8_t b) { return b == 0; });
}

int ZFSBlkPtrCheck(std::span<const uint8_t> pointer, uint64_t volumeSectors, uint32_t sectorSize) {
  if (pointer.size() < kBlkPtrBytes) return kBpInvalid;
  const uint8_t* p = pointer.data();
  const ZfsBlockPointer bp = ParseZfsBlockPointer(pointer);
  // A hole needs every byte to be zero; the asize test only skips the byte scan for most used
  // pointers.
  if (bp.dva[0].asize == 0 && IsZeroBlockPointer(pointer)) return kBpHole;
  // The level test reads only the low three bits of the level byte, so it accepts 0 to 6.
  bool ok = (p[kBpLevel] & 0x07) <= kMaxCheckedLevel && bp.checksum >= 1 && bp.checksum <= kCksumLast &&
            bp.compression >= 1 && bp.compression <= kCompressLast && bp.dva[0].asize != 0;
  for (int i = 0; ok && i < kBpDvas; ++i) {
    const ZfsDva& d = bp.dva[i];
    if (volumeSectors && volumeSectors <= UINT32_MAX && d.SizeSectors(sectorSize) > volumeSectors) ok = false;
    // A used copy after an empty one is compared with size 0 and fails, so used copies must come
    // first and share one size; an empty copy must also have zero vdev and offset.
    if (i > 0 && d.asize != 0 && d.asize != bp.dva[i - 1].asize) ok = false;
    if (i > 0 && d.asize == 0 && (d.offset != 0 || d.vdev != 0)) ok = false;
  }
  if (!ok && traceZfs) {
    TracePrintfA("****** Failed BlkPtrCheck.  PBlkPtr buf:\n");
    for (size_t i = 0; i < kBlkPtrBytes; i += 16)
      TracePrintfA("%016I64x %016I64x\n", int64_t(Le64(p + i)), int64_t(Le64(p + i + 8)));
  }
  return ok ? kBpValid : kBpInvalid;
}

int ZFSCheckBlkPtrs(std::span<const uint8_t> pointers, uint64_t volumeSectors, uint32_t sectorSize) {
  // An empty span passes this test but still yields 0, and so does an array made only of holes.
  if (pointers.size() % kBlkPtrBytes) return 0;
  bool any = false;
  for (size_t at = 0; at < pointers.size(); at += kBlkPtrBytes) {
    const int r = ZFSBlkPtrCheck(pointers.subspan(at, kBlkPtrBytes), volumeSectors, sectorSize);
    if (r == kBpInvalid) return 0;
    any = any || r == kBpValid;
  }
  return any ? 1 : 0;
}

void ZFSDumpDVA(const ZfsDva& d, int index) {
  TracePrintfA("DVA[%d]=<%ld:%I64x:", index, int32_t(d.vdev), int64_t(d.offset * kSectorUnit));
  TracePrintfA("%x>", uint32_t(d.asize * kSectorUnit));
}

void ZFSDumpBlkPtrs(std::span<const uint8_t> pointers) {
  for (size_t at = 0; at + kBlkPtrBytes <= pointers.size(); at += kBlkPtrBytes) {
    const ZfsBlockPointer bp = ParseZfsBlockPointer(pointers.subspan(at, kBlkPtrBytes));
    for (int k = 0; k < kBpDvas; ++k)
      if (!bp.dva[k].IsZero()) ZFSDumpDVA(bp.dva[k], k);
    TracePrintfA(" lsize=%x psize=%x comp=%d cksum=%d type=%d level=%d birth=%I64d fill=%I64d\n", bp.lsize, bp.psize,
                 int(bp.compression), int(bp.checksum), int(bp.type), int(bp.level), int64_t(bp.birth),
                 int64_t(bp.fill));
  }
}
