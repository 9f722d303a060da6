/*
 * Decodes the volume manager's device header and the VMFS superblock from raw bytes into plain
 * values. Input too short for their fields yields a default value whose valid flag stays false.
 * The header's size is kept in 256-byte units and is turned into sectors on request.
 */
#include "filesystems/vmfs/VmfsHeader.h"

#include <cstring>

#include "filesystems/vmfs/Definitions.h"
#include "foundation/ByteOrder.h"
#include "volumes/Node.h"

using namespace vmfs;

// The shift is log2 of the sector size, rounded up. With 512-byte sectors the shift is 9, so the
// 256-byte count is halved; sizes under 256 give 0.
uint64_t VmfsVolumeHeader::SizeSectors(uint32_t sectorBytes) const {
  int shift = 0;
  while (shift < 31 && (uint32_t(1) << shift) < sectorBytes) ++shift;
  return shift >= 8 ? sizeBytes >> (shift - 8) : 0;
}

VmfsVolumeHeader ReadVmfsVolumeHeader(std::span<const uint8_t> bytes) {
  VmfsVolumeHeader h;
  if (!FieldFits(bytes, kHeaderSizeHigh, 2)) return h;
  const uint8_t* s = bytes.data();
  h.valid = Le32(s) == kHeaderMagic;
  h.version = s[kHeaderVersion];
  h.sizeBytes = uint64_t(Le32(s + kHeaderSizeLow)) | uint64_t(Le16(s + kHeaderSizeHigh)) << 32;
  return h;
}

bool VmfsSuperBlock::BlockSizeUsable() const {
  return blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize && (blockSize & (blockSize - 1)) == 0;
}

bool VmfsSuperBlock::IsVmfs6() const { return majorVersion >= kSixMajorVersion; }

VmfsSuperBlock ReadVmfsSuperBlock(std::span<const uint8_t> bytes) {
  VmfsSuperBlock b;
  if (!FieldFits(bytes, kSuperBlockSize, 4) || !FieldFits(bytes, kSuperLabel, kSuperLabelBytes)) return b;
  const uint8_t* s = bytes.data();
  b.valid = Le32(s) == kSuperMagic;
  b.majorVersion = Le32(s + kSuperMajorVersion);
  b.blockSize = Le32(s + kSuperBlockSize);
  const uint8_t* label = s + kSuperLabel;
  const void* nul = memchr(label, 0, kSuperLabelBytes);
  const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - label) : kSuperLabelBytes;
  b.label = ConvertNameToWide(label, n);
  return b;
}
