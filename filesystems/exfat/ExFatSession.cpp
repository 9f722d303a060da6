#include "filesystems/exfat/ExFatSession.h"

#include <bit>

#include "filesystems/exfat/ExFatBoot.h"
#include "filesystems/exfat/ExFatNode.h"
#include "filesystems/exfat/ExFatVolume.h"
#include "foundation/ByteOrder.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"

namespace {

// Node tail layout: the three stamps, the attributes, the create and modify
// 10-ms bytes (the access one is always 0), the three UTC bytes, the
// stream's flags and the first cluster (the node's id, from which a file's
// chain is followed again); for a file whose valid data length ends before
// its size, that length after them (past it the file is zeros, whatever
// its clusters hold). Files of earlier builds keep 24 bytes, and an
// earlier build reads a session without such a file.
constexpr size_t kCreate = 0, kModify = 4, kAccess = 8, kAttributes = 12, kTenMs = 14, kUtc = 16, kFlags = 19,
                 kFirstCluster = 20, kValidLength = 24, kWithValidLength = 32;

}  // namespace

// FAT length, FAT count, FAT offset, cluster count, root cluster, heap
// offset: what the volume keeps of its boot sector.
void ExFatWriteVolumeTail(const CVol& volume, SessionTail& tail) {
  const auto* v = dynamic_cast<const CExFATVol*>(&volume);
  if (!v) return;  // written as zeros, refused on load
  const int64_t heap = int64_t(v->dataAreaSector) + 2 * int64_t(v->sectorsPerCluster);
  tail.numbers = {v->fatLength, v->fatCount, v->fatOffset, v->clusterCount, v->rootCluster, heap};
}

bool ExFatReadVolumeTail(CVol& volume, const SessionTail& tail) {
  auto* v = dynamic_cast<CExFATVol*>(&volume);
  if (!v || tail.numbers.size() != 6) return false;
  for (int64_t n : tail.numbers)
    if (n < 0 || n > int64_t(UINT32_MAX)) return false;
  if (tail.numbers[1] > 255 || !v->sectorSize || v->clusterSize < v->sectorSize) return false;
  // The values go through the boot sector's own tests.
  ExFatBoot b;
  b.fatLength = uint32_t(tail.numbers[0]);
  b.fatCount = uint8_t(tail.numbers[1]);
  b.fatOffset = uint32_t(tail.numbers[2]);
  b.clusterCount = uint32_t(tail.numbers[3]);
  b.rootCluster = uint32_t(tail.numbers[4]);
  b.heapOffset = uint32_t(tail.numbers[5]);
  b.volumeLength = v->sizeSectors;
  b.sectorShift = uint8_t(std::countr_zero(v->sectorSize));
  b.clusterShift = uint8_t(std::countr_zero(v->clusterSize / v->sectorSize));
  return CheckExFatBoot(b) && b.SectorBytes() == v->sectorSize && v->TakeGeometry(b);
}

void ExFatWriteNodeTail(const cnode& node, SessionTailWriter& out) {
  const auto& n = static_cast<const ExFatNode&>(node);
  uint8_t b[kWithValidLength] = {};
  PutLittleEndian(b + kCreate, n.createTime, 4);
  PutLittleEndian(b + kModify, n.modifyTime, 4);
  PutLittleEndian(b + kAccess, n.accessTime, 4);
  PutLittleEndian(b + kAttributes, n.attributes, 2);
  b[kTenMs] = n.tenMs[0];
  b[kTenMs + 1] = n.tenMs[1];
  for (int i = 0; i < 3; i++) b[kUtc + i] = n.utcOffset[i];
  b[kFlags] = n.generalFlags;
  PutLittleEndian(b + kFirstCluster, n.id, 4);
  const bool cut = !n.IsDirectory() && n.validLength < n.size;
  if (cut) PutLittleEndian64(b + kValidLength, n.validLength, 8);
  out.Digits(b, cut ? kWithValidLength : kExFatNodeTailBytes);
}

void ExFatReadNodeTail(cnode& node, SessionTailReader& in) {
  auto& n = static_cast<ExFatNode&>(node);
  const std::vector<uint8_t> b = in.Digits(kExFatNodeTailBytes, kWithValidLength);
  n.createTime = Le32(b.data() + kCreate);
  n.modifyTime = Le32(b.data() + kModify);
  n.accessTime = Le32(b.data() + kAccess);
  n.attributes = Le16(b.data() + kAttributes);
  n.tenMs[0] = b[kTenMs];
  n.tenMs[1] = b[kTenMs + 1];
  n.tenMs[2] = 0;
  for (int i = 0; i < 3; i++) n.utcOffset[i] = b[kUtc + i];
  n.generalFlags = b[kFlags];
  n.id = Le32(b.data() + kFirstCluster);
  n.validLength = b.size() == kWithValidLength ? Le64(b.data() + kValidLength) : UINT64_MAX;
}
