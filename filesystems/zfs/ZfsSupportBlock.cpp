#include "filesystems/zfs/ZfsSupportBlock.h"

#include <algorithm>
#include <cstring>

#include "filesystems/zfs/BlockPointer.h"
#include "filesystems/zfs/Compression.h"
#include "filesystems/zfs/Definitions.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "storage/Drive.h"
#include "storage/RDrive.h"
#include "volumes/SupportBlock.h"

namespace {

// The support command's block: a ZFS block by its data virtual address,
// read from a RAID-Z set across its members or from a single vdev past its
// labels, and LZJB-decompressed when stored smaller than it is.
ZfsDva SupportDva(const SupportBlockRequest& request) {
  ZfsDva dva;
  dva.offset = request.offset / 512;
  dva.asize = uint32_t(request.asize / 512);
  return dva;
}

void ZfsSupportBlockPlace(const SupportBlockRequest& request, uint32_t sectorSize, uint64_t* sector,
                          uint32_t* sectors) {
  const ZfsDva dva = SupportDva(request);
  *sector = dva.OffsetSectors(sectorSize);
  *sectors = dva.SizeSectors(sectorSize);
}

bool ZfsSupportBlockRead(Drive& drive, const SupportBlockRequest& request, std::vector<uint8_t>& block) {
  const uint64_t offset = request.offset, psize = request.psize, lsize = request.lsize;
  if (traceZfs) {
    TracePrintfA("Start RAIDZRead\n");
    ZFSDumpDVA(SupportDva(request), 0);
    TracePrintfA("\n");
  }
  const uint32_t ss = drive.SectorSize() ? drive.SectorSize() : 512;
  std::vector<uint8_t> raw;
  bool ok = true;
  try {
    auto* set = dynamic_cast<RDrive*>(&drive);
    if (set && set->IsRaidz()) {
      // Whole member units: room for the rounded size.
      raw.assign(size_t(psize) + (size_t(1) << std::max<uint32_t>(drive.Shift(), 12)), 0);
      ok = set->RAIDZRead(raw.data(), (offset) >> drive.Shift(), psize) == 1;
    } else {
      // A single vdev: its data area starts after the labels.
      const uint64_t byte = zfs::kVdevDataOffset + offset;
      const uint64_t first = byte / ss, within = byte % ss;
      const uint64_t span = (within + psize + ss - 1) / ss * ss;
      raw.assign(size_t(span), 0);
      ok = first + span / ss <= drive.SectorCount() &&
           drive.ReadSectors(int64_t(first), uint32_t(span), uint32_t(span), raw.data(), true) != nullptr;
      if (ok && within) std::memmove(raw.data(), raw.data() + within, size_t(psize));
    }
  } catch (const DvCodeError&) {
    ok = false;
  }
  if (ok && psize < lsize) ok = LZJBDecompress(raw.data(), block.data(), size_t(psize), size_t(lsize)) == 0;
  else if (ok) std::copy(raw.begin(), raw.begin() + ptrdiff_t(psize), block.begin());
  return ok;
}

constexpr SupportBlockReader kZfsSupportBlock{ZfsSupportBlockPlace, ZfsSupportBlockRead};

}  // namespace

void InstallZfsSupportBlock() { SetSupportBlockReader(&kZfsSupportBlock); }
