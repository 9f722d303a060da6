/*
 * Locates a vdev label on a drive, reads its name-value list and uberblock array, and picks the
 * uberblock to use. ZFSReadLabel scans backwards from a given sector for a list header and derives
 * the label's start from where the list sits. It then reads the array through
 * ReadZfsUberblockArray and chooses a slot with ChooseZfsUberblock. Every drive read goes through
 * LabelDrive, so a RAID-Z set is read from its first member. Slots are byte-swapped to one order
 * as they are read, which lets the later magic and txg tests use Le64.
 */
#include "filesystems/zfs/Label.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "filesystems/zfs/ByteSwap.h"
#include "filesystems/zfs/NvList.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "storage/Drive.h"
#include "storage/RDrive.h"
#include "volumes/VolumeSearch.h"

using namespace zfs;

namespace {

// A RAID-Z set's labels are read from its first member, whose front holds
// them whole (the set's own sectors interleave the members).
Drive& LabelDrive(Drive& drive) {
  // The recursion keeps following first members while each one is itself a RAID-Z set.
  if (auto* set = dynamic_cast<RDrive*>(&drive); set && set->IsRaidz() && set->FirstMember())
    return LabelDrive(*set->FirstMember());
  return drive;
}

// `bytes` from `offset` into the label at `labelSector`; none when they
// would pass the drive's end.
bool ReadLabelPiece(Drive& drive, int64_t labelSector, uint32_t offset, uint32_t bytes, uint8_t* out) {
  // A drive that reports a sector size of 0 is treated as having 512-byte sectors.
  const uint32_t ss = drive.SectorSize() ? drive.SectorSize() : 512;
  if (labelSector < 0 || ss > offset) return false;
  const int64_t first = labelSector + int64_t(offset / ss);
  // The piece must end before the drive's end. Example: with 512-byte sectors, 10 sectors left and
  // 8192 bytes wanted, 5120 < 8192, so nothing is read.
  if (uint64_t(first) >= drive.SectorCount() || (drive.SectorCount() - uint64_t(first)) * ss < bytes) return false;
  return ReadSectorsWaited(drive, first, bytes, out);
}

}  // namespace

int ChooseZfsUberblock(std::span<const uint8_t> slots, int backVersion) {
  // Only whole slots count, and the count is capped so every slot index fits in an int.
  const size_t count = std::min<size_t>(slots.size() / kUberblockSlotBytes, INT_MAX);
  int best = -1;
  uint64_t highest = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = slots.data() + i * kUberblockSlotBytes;
    if (Le64(s + kUbMagic) != kUberblockMagic) continue;
    const uint64_t txg = Le64(s + kUbTxg);
    // The comparison is strictly greater, so on a txg tie the earlier slot is kept.
    if (best < 0 || txg > highest) best = int(i), highest = txg;
  }
  // A backVersion of zero or less, or one above the highest txg, leaves the newest slot chosen.
  if (best < 0 || backVersion <= 0 || uint64_t(backVersion) > highest) return best;
  // Example: a highest txg of 1000 with backVersion 3 looks for txg 997. If no slot with the magic
  // has exactly that txg, the newest slot is returned.
  const uint64_t want = highest - uint64_t(backVersion);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = slots.data() + i * kUberblockSlotBytes;
    if (Le64(s + kUbMagic) == kUberblockMagic && Le64(s + kUbTxg) == want) return int(i);
  }
  return best;
}

std::vector<int> ZfsUberblocksByTxg(std::span<const uint8_t> slots) {
  const size_t count = std::min<size_t>(slots.size() / kUberblockSlotBytes, INT_MAX);
  const uint8_t* s = slots.data();
  std::vector<int> out;
  for (size_t i = 0; i < count; ++i)
    if (Le64(s + i * kUberblockSlotBytes + kUbMagic) == kUberblockMagic) out.push_back(int(i));
  // stable_sort keeps ascending slot order among equal txgs.
  std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
    return Le64(s + size_t(a) * kUberblockSlotBytes + kUbTxg) > Le64(s + size_t(b) * kUberblockSlotBytes + kUbTxg);
  });
  return out;
}

bool ReadZfsUberblockArray(Drive& drive, int64_t labelSector, uint8_t* out) {
  if (!ReadLabelPiece(LabelDrive(drive), labelSector, kUberblockArrayOffset, kUberblockArrayBytes, out)) return false;
  // Slots a big-endian machine wrote are read in this order from here on.
  for (uint32_t i = 0; i < kUberblockSlots; ++i) SwapZfsUberblock(out + size_t(i) * kUberblockSlotBytes);
  return true;
}

int64_t ZFSReadLabel(Drive& given, int64_t sector, int backVersion, ZfsLabel* out) {
  Drive& drive = LabelDrive(given);
  const uint32_t ss = drive.SectorSize() ? drive.SectorSize() : 512;
  // The list offset must be at least one sector, so the list's sector index can be turned back
  // into a label start.
  if (sector < 0 || ss > kNvListOffset) return sector;
  const int64_t span = int64_t(kLabelBytes / ss);
  // The search window is the kLabelBytes that end at sector, clipped so it starts no earlier than
  // sector 0.
  const int64_t first = sector > span ? sector - span : 0;
  if (uint64_t(first) >= drive.SectorCount()) return sector;
  // Near the drive's end the window shrinks. A window shorter than one list cannot hold one, so
  // the search stops there.
  const uint64_t bytes = std::min<uint64_t>(kLabelBytes, (drive.SectorCount() - uint64_t(first)) * ss);
  if (bytes < kNvListBytes) return sector;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kLabelBytes]);
  if (!buf || !ReadSectorsWaited(drive, first, uint32_t(bytes), buf.get())) return sector;
  ZfsLabelList list;
  int64_t listSector = -1;
  // The scan runs from the last sector where a whole list could start down to the window's first
  // sector, so the list nearest sector wins. A header whose list parses no pair is skipped, and
  // the scan goes on.
  for (int64_t at = int64_t(bytes - kNvListBytes) / ss; at >= 0; --at) {
    const uint8_t* s = buf.get() + size_t(at) * ss;
    if (!IsZfsNvHeader(s)) continue;
    // The length passed never runs past the bytes read.
    list = ReadZfsLabelList(s, size_t(std::min<uint64_t>(kNvListBytes, bytes - uint64_t(at) * ss)));
    if (list.pairs > 0) {
      listSector = first + at;
      break;
    }
  }
  // A list closer to the drive's start than kNvListOffset cannot have a label in front of it.
  if (listSector < 0 || listSector < int64_t(kNvListOffset / ss)) return sector;
  ZfsLabel label;
  label.listFound = true;
  // The label starts kNvListOffset / ss sectors before its list.
  label.labelSector = listSector - int64_t(kNvListOffset / ss);
  label.asize = list.asize;
  label.ashift = list.ashift;
  if (traceZfs)
    TracePrintfA("\n--- NVPs at sector %I64d ---\nasize=%I64d ashift=%d\n", listSector, int64_t(list.asize),
                 int(list.ashift));
  // buf is reused for the array, so the window read above is overwritten here.
  if (ReadZfsUberblockArray(drive, label.labelSector, buf.get())) {
    const int slot = ChooseZfsUberblock({buf.get(), kUberblockArrayBytes}, backVersion);
    if (slot >= 0) {
      const uint8_t* u = buf.get() + size_t(slot) * kUberblockSlotBytes;
      std::memcpy(label.uberblock, u, kUberblockSlotBytes);
      label.haveUberblock = true;
      label.slot = slot;
      label.txg = Le64(u + kUbTxg);
      label.timestamp = Le64(u + kUbTimestamp);
      if (traceZfs)
        TracePrintfA("\n--- Active uberblock at Idx %d ---\nUberblock - idx: %u, txg: %I64d\n", slot, uint32_t(slot),
                     int64_t(label.txg));
    }
  }
  // out is written only after a list was found; every earlier return leaves it untouched.
  if (out) *out = label;
  return label.labelSector;
}

bool ReadZfsLabelListAt(Drive& drive, int64_t labelSector, ZfsLabelList* out) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kNvListBytes]);
  if (!buf || !ReadLabelPiece(LabelDrive(drive), labelSector, kNvListOffset, kNvListBytes, buf.get())) return false;
  *out = ReadZfsLabelList(buf.get(), kNvListBytes);
  // A list with no parsed pair counts as unreadable, although *out has already been overwritten.
  return out->pairs > 0;
}
