/*
 * Sets up a ZFS pool from one vdev or RAID-Z set and reads its blocks. MakeZfsBootBlock packs a
 * label's facts and active uberblock into a tagged boot block. InitZFSVol unpacks it, reads the
 * MOS through the root block pointer, finds the root dataset and builds the root folder node,
 * falling back to older uberblocks when that fails. Every block then goes through BlkPtrDvaRead or
 * ReadBlocks, which try each copy, check its checksum, decompress it and byte-swap it. Reused
 * buffers (bounce_, raw_, gather_), the damage counters and the mapped-object state are shared by
 * all these calls.
 */
#include "filesystems/zfs/ZfsVolume.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "filesystems/zfs/ByteSwap.h"
#include "filesystems/zfs/Compression.h"
#include "filesystems/zfs/Zap.h"
#include "filesystems/zfs/ZfsEntries.h"
#include "filesystems/zfs/ZfsNode.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "platform/Format.h"
#include "foundation/UiServices.h"
#include "storage/Drive.h"
#include "storage/RDrive.h"
#include "volumes/VolumeSearch.h"

using namespace zfs;

namespace {

// The tag MakeZfsBootBlock writes first; InitFromUberblock and InitFromOlderUberblocks refuse any
// boot block that does not start with it.
constexpr char kBootTag[8] = {'D', 'V', 'Z', 'F', 'S', 'L', 'B', '1'};
// The boot block: tag, asize, ashift, label sector, probe sector, slot,
// txg, then the uberblock.
constexpr size_t kBootAsize = 8, kBootAshift = 16, kBootLabel = 24, kBootProbe = 32, kBootSlot = 40, kBootTxg = 48;
// Bytes 56 to 63 stay zero, so the uberblock copy starts at 64 and kBootBytes is 64 plus one
// uberblock slot.
constexpr size_t kBootUberblock = 64;
constexpr size_t kBootBytes = kBootUberblock + kUberblockSlotBytes;

// Only a RAID-Z set is returned; plain drives and other RDrive kinds give null and take the
// single-vdev path.
RDrive* RaidzOf(Drive* d) {
  auto* set = dynamic_cast<RDrive*>(d);
  return set && set->IsRaidz() ? set : nullptr;
}

// The largest allocation of a 128 KiB block: on RAID-Z its data columns
// with their parity, rounded to whole rows of parity + 1 units.
uint32_t MaxDvaSectors(Drive* d, uint32_t ashift, uint32_t sectorSize) {
  // Example, with a 128 KiB block, ashift 12, 512-byte sectors and 5 members with parity 1: unit
  // 4096, 32 data units, 8 parity units, 40 in all. That is already a multiple of 2, so 163840
  // bytes, or 320 sectors.
  const uint64_t unit = std::max<uint64_t>(uint64_t(1) << std::min<uint32_t>(ashift, 20), sectorSize);
  uint64_t bytes = kMaxBlockBytes;
  if (RDrive* set = RaidzOf(d)) {
    const uint64_t p = uint64_t(set->ParityCount()), n = set->MemberCount();
    // When parity takes every member, one data column is assumed so the division below never
    // divides by zero.
    const uint64_t data = n > p ? n - p : 1;
    const uint64_t units = (kMaxBlockBytes + unit - 1) / unit;
    uint64_t total = units + p * ((units + data - 1) / data);
    total = (total + p) / (p + 1) * (p + 1);
    bytes = total * unit;
  } else {
    bytes = (bytes + unit - 1) / unit * unit;
  }
  return uint32_t(std::min<uint64_t>(bytes / sectorSize, UINT32_MAX));
}

// Returns true with *checked false for checksum kinds not computed here, so such a block is
// accepted but never added to checkedBlocks. The third argument asks the Fletcher sums for the
// other byte order when the block is big-endian.
bool Verifies(const ZfsBlockPointer& bp, const uint8_t* data, bool* checked) {
  *checked = true;
  switch (bp.checksum) {
    case kCksumOn:
    case kCksumFletcher2: return Fletcher2(data, bp.psize, !bp.littleEndian) == bp.cksum;
    case kCksumFletcher4: return Fletcher4(data, bp.psize, !bp.littleEndian) == bp.cksum;
    case kCksumLabel:
    case kCksumGangHeader:
    case kCksumSha256:
      if (traceZfs) TracePrintfA(" *** Error - TBD: Need to handle SHA-256 Checksum %d.\n", int(bp.checksum));
      [[fallthrough]];
    default: *checked = false; return true;
  }
}

}  // namespace

CZFSVol::CZFSVol() { type = kVolZfs; }

WString ZfsPoolText(const CZFSVol& v) {
  const WString at = FormatW(u"at sector %I64d", int64_t(v.startSector));
  if (v.poolName.empty()) return u"The ZFS pool " + at;
  return u"The ZFS pool \"" +
         ConvertNameToWide(reinterpret_cast<const uint8_t*>(v.poolName.data()), v.poolName.size()) + u"\" " + at;
}

CZFSVol::~CZFSVol() = default;

// Fields sit at the kBoot* offsets in little-endian order, ashift and slot as 4 bytes and the rest
// as 8, with the raw uberblock slot last.
std::vector<uint8_t> MakeZfsBootBlock(const ZfsLabel& label, int64_t probeSector) {
  std::vector<uint8_t> b(kBootBytes, 0);
  std::memcpy(b.data(), kBootTag, sizeof kBootTag);
  PutLittleEndian64(b.data() + kBootAsize, label.asize, 8);
  PutLittleEndian(b.data() + kBootAshift, label.ashift, 4);
  PutLittleEndian64(b.data() + kBootLabel, uint64_t(label.labelSector), 8);
  PutLittleEndian64(b.data() + kBootProbe, uint64_t(probeSector), 8);
  PutLittleEndian(b.data() + kBootSlot, uint32_t(label.slot), 4);
  PutLittleEndian64(b.data() + kBootTxg, label.txg, 8);
  std::memcpy(b.data() + kBootUberblock, label.uberblock, kUberblockSlotBytes);
  return b;
}

// Keeps vdevsMissing sorted and free of duplicates, so the damage note lists each vdev once, in
// order.
void CZFSVol::NoteMissingVdev(uint32_t vdev) {
  if (std::find(vdevsMissing.begin(), vdevsMissing.end(), vdev) != vdevsMissing.end()) return;
  vdevsMissing.insert(std::upper_bound(vdevsMissing.begin(), vdevsMissing.end(), vdev), vdev);
}

// Succeeds only when the read returns and the drive's error count did not rise during it; a read
// that needed retries counts as failed, so the caller tries another copy.
bool CZFSVol::ReadDva(const ZfsDva& dva, uint32_t bytes, uint8_t* out) {
  Drive* d = drive;
  if (!d || bytes == 0) return false;
  // A copy on another top-level vdev of the pool is not on this source.
  if (!DvaHere(dva)) {
    // Up to kMaxNotedVdevs distinct vdevs are recorded for the damage note.
    if (vdevsMissing.size() < kMaxNotedVdevs) NoteMissingVdev(dva.vdev);
    return false;
  }
  const uint32_t errors = d->TotalErrors();
  if (RDrive* set = RaidzOf(d)) {
    // RAID-Z lays the block over its members in units of the vdev's
    // sectors, from each member's data area.
    const uint64_t at = (dva.offset << kSectorUnitShift) >> d->Shift();
    const uint32_t unit = std::max<uint32_t>(ashift, d->Shift());
    // The set reads whole units. For example, 5000 bytes with unit 12 become 8192, so the read
    // goes into bounce_ and only the first 5000 bytes are copied out.
    const uint64_t rounded = (uint64_t(bytes) + (uint64_t(1) << unit) - 1) >> unit << unit;
    uint8_t* into = out;
    if (rounded != bytes) {
      try {
        bounce_.resize(size_t(rounded));
      } catch (const std::bad_alloc&) {
        return false;
      }
      into = bounce_.data();
    }
    if (!set->RAIDZRead(into, at, bytes, ashift)) return false;
    if (into != out) std::memcpy(out, into, bytes);
    return d->TotalErrors() == errors;
  }
  const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  // 128-bit arithmetic keeps startSector times sector size plus the shifted offset from wrapping
  // before the range checks below.
  unsigned __int128 byte =
      (unsigned __int128)startSector * dss + kVdevDataOffset + ((unsigned __int128)dva.offset << 9);
  const uint64_t first = uint64_t(byte / dss);
  const uint64_t within = uint64_t(byte % dss);
  // Example with 4096-byte sectors: a byte position of 10*4096+512 gives first 10 and within 512,
  // and 8192 bytes then span (512+8192+4095)/4096*4096 = 12288.
  const uint64_t span = (within + bytes + dss - 1) / dss * dss;
  // The span is checked against the sectors left after first, by subtraction, so the sum cannot
  // overflow.
  if (byte / dss > INT64_MAX || first >= d->SectorCount() || span / dss > d->SectorCount() - first) return false;
  // A sector-aligned read of whole sectors goes straight into out without bounce_.
  if (within == 0 && span == bytes)
    return ReadSectorsWaited(*d, int64_t(first), bytes, out) && d->TotalErrors() == errors;
  try {
    bounce_.resize(size_t(span));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!ReadSectorsWaited(*d, int64_t(first), uint32_t(span), bounce_.data())) return false;
  std::memcpy(out, bounce_.data() + within, bytes);
  return d->TotalErrors() == errors;
}

// Returns kZfsReadData, kZfsReadHole, kZfsReadUnverified or kZfsReadFailed, and raises
// checkedBlocks and unverifiedBlocks along the way.
int CZFSVol::BlkPtrDvaRead(const uint8_t* pointer, uint8_t* out, size_t capacity) {
  const std::span<const uint8_t> bytes = BytesAt(pointer, kBlkPtrBytes);
  const int check = ZFSBlkPtrCheck(bytes, sizeSectors, sectorSize);
  if (check == kBpInvalid) return kZfsReadFailed;
  const ZfsBlockPointer bp = ParseZfsBlockPointer(bytes);
  if (check == kBpHole) {
    // A hole fills the smaller of capacity and lsize with zeros and reads nothing.
    std::memset(out, 0, std::min<size_t>(capacity, bp.lsize));
    if (traceZfs) TracePrintfA("Sparse block\n");
    return kZfsReadHole;
  }
  // Never more than a block this reader takes, nor past the caller's room.
  if (bp.lsize > kMaxBlockBytes || bp.psize > kMaxBlockBytes || bp.lsize > capacity) return kZfsReadFailed;
  try {
    // raw_ is grown once to the largest block and reused; running out of memory here is reported
    // through ShowErrorAndThrow rather than as a failed read.
    if (raw_.size() < kMaxBlockBytes) raw_.resize(kMaxBlockBytes);
  } catch (const std::bad_alloc&) {
    ShowErrorAndThrow();
  }
  int firstReadable = -1;
  // Pass 0 tries each copy with its checksum and remembers the first one read whose checksum did
  // not match. Pass 1 rereads only that copy without checking. If no copy was readable, the loop
  // stops after pass 0.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kBpDvas; ++i) {
      // The second pass takes the first readable copy when none verified.
      if (pass == 1 && i != firstReadable) continue;
      const ZfsDva& dva = bp.dva[i];
      if (dva.asize == 0) continue;
      if (dva.gang) {
        if (traceZfs) TracePrintfA("*** Gang block at DVA[%d]: not read\n", i);
        continue;
      }
      if (dva.SizeSectors(sectorSize) > maxDvaSectors) {
        if (traceZfs)
          TracePrintfA("*** Corrupted DVA[%d]: size too large dvaSize/pSize/lSize/: %d/%d/%d\n", i,
                       int(dva.SizeSectors(sectorSize)), int(bp.psize), int(bp.lsize));
        continue;
      }
      // A block stored as it is can land in the caller's buffer at once.
      const bool direct = bp.compression == kCompressOff && bp.psize <= capacity;
      uint8_t* data = direct ? out : raw_.data();
      if (!ReadDva(dva, bp.psize, data)) {
        if (traceZfs) TracePrintfA("*** Read error at DVA[%d]\n", i);
        continue;
      }
      bool checked = false;
      if (pass == 0 && !Verifies(bp, data, &checked)) {
        if (traceZfs) {
          TracePrintfA("*** Checksum mismatch at ");
          ZFSDumpDVA(dva, i);
          TracePrintfA("\n");
        }
        if (firstReadable < 0) firstReadable = i;
        continue;
      }
      const int decoded = ZfsDecompress(bp.compression, data, out, bp.psize, bp.lsize);
      if (decoded == -2 && traceZfs)
        TracePrintfA(" *** Error - TBD: Need to handle this compression %d.\n", int(bp.compression));
      // A copy that does not decompress gives way to the next copy.
      if (decoded != 0) continue;
      // Big-endian blocks are turned after decompression, over no more than capacity bytes.
      if (!bp.littleEndian) SwapZfsBlock(out, std::min<size_t>(capacity, bp.lsize), bp.type, bp.level);
      if (pass == 1) {
        if (traceZfs) TracePrintfA("*** No copy passed its checksum: DVA[%d] used\n", i);
        // The copy counts in both totals, so the damage note can say how many of the checked
        // blocks were taken unverified.
        ++checkedBlocks;
        ++unverifiedBlocks;
        return kZfsReadUnverified;
      }
      if (checked) ++checkedBlocks;
      return kZfsReadData;
    }
    if (firstReadable < 0) break;
  }
  return kZfsReadFailed;
}

// Fills results[i] for each pointer. Runs of neighbouring plain blocks are read with one ReadDva
// of at most kGatherBytes. Every block not settled that way, including holes and invalid pointers,
// goes through BlkPtrDvaRead on its own.
void CZFSVol::ReadBlocks(const uint8_t* const* pointers, uint8_t* const* outs, size_t count, size_t capacity,
                         int* results) {
  constexpr uint64_t kGatherBytes = 0x100000;
  std::vector<ZfsBlockPointer> bps(count);
  // A block joins a run when its first copy is a plain one that starts
  // where the last one's allocation ends.
  std::vector<bool> plain(count, false);
  for (size_t i = 0; i < count; ++i) {
    results[i] = kZfsReadFailed;
    const std::span<const uint8_t> pointer = BytesAt(pointers[i], kBlkPtrBytes);
    if (ZFSBlkPtrCheck(pointer, sizeSectors, sectorSize) != kBpValid) continue;
    bps[i] = ParseZfsBlockPointer(pointer);
    const ZfsDva& d = bps[i].dva[0];
    // Blocks of the other byte order go one by one (they are turned).
    plain[i] = !RaidzOf(drive) && !d.gang && DvaHere(d) && bps[i].littleEndian && bps[i].psize <= uint64_t(d.asize) * kSectorUnit &&
               bps[i].lsize <= capacity && bps[i].lsize <= kMaxBlockBytes && d.SizeSectors(sectorSize) <= maxDvaSectors;
  }
  std::vector<bool> done(count, false);
  for (size_t i = 0; i < count;) {
    size_t end = i + 1;
    uint64_t bytes = plain[i] ? uint64_t(bps[i].dva[0].asize) * kSectorUnit : 0;
    // Example: a first copy at offset 100 with asize 8 is followed by one at offset 108, and that
    // block joins the run while the total stays within kGatherBytes.
    while (plain[i] && end < count && plain[end] &&
           bps[end].dva[0].offset == bps[end - 1].dva[0].offset + bps[end - 1].dva[0].asize &&
           bytes + uint64_t(bps[end].dva[0].asize) * kSectorUnit <= kGatherBytes) {
      bytes += uint64_t(bps[end].dva[0].asize) * kSectorUnit;
      ++end;
    }
    // A run of one block skips the gathered read.
    if (end - i > 1) {
      // Stored as they are and filling their rooms end to end: read
      // straight into them.
      bool inPlace = true;
      // In place needs every block stored uncompressed with psize, lsize and allocation all equal
      // to capacity, and the output buffers laid end to end, so one read fills each block's own
      // buffer.
      for (size_t k = i; k < end && inPlace; ++k)
        inPlace = bps[k].compression == kCompressOff && bps[k].psize == bps[k].lsize &&
                  uint64_t(bps[k].dva[0].asize) * kSectorUnit == bps[k].psize && bps[k].psize == capacity &&
                  (k == i || outs[k] == outs[k - 1] + capacity);
      uint8_t* span = nullptr;
      if (inPlace) {
        span = outs[i];
      } else {
        try {
          if (gather_.size() < kGatherBytes) gather_.resize(kGatherBytes);
          span = gather_.data();
        } catch (const std::bad_alloc&) {
          span = nullptr;
        }
      }
      // If the run read fails, done stays false and each block is retried singly, where its other
      // copies can be tried.
      if (span && ReadDva(bps[i].dva[0], uint32_t(bytes), span)) {
        for (size_t k = i; k < end; ++k) {
          // Each block's data lies at its offset from the run's first block, turned into bytes.
          const uint8_t* data = span + (bps[k].dva[0].offset - bps[i].dva[0].offset) * kSectorUnit;
          bool checked = false;
          // A block whose checksum does not match is left undone, so BlkPtrDvaRead later tries its
          // other copies and its unverified pass.
          if (!Verifies(bps[k], data, &checked)) continue;
          if (!inPlace && ZfsDecompress(bps[k].compression, data, outs[k], bps[k].psize, bps[k].lsize) != 0) continue;
          if (checked) ++checkedBlocks;
          results[k] = kZfsReadData;
          done[k] = true;
        }
      }
    }
    for (size_t k = i; k < end; ++k)
      if (!done[k]) results[k] = BlkPtrDvaRead(pointers[k], outs[k], capacity);
    i = end;
  }
}

// False when the index is out of range or the dataset has no object set open.
bool CZFSVol::ReadObjectDnode(int32_t index, uint64_t object, uint8_t* out) {
  if (index < 0 || size_t(index) >= datasets.size() || !datasets[size_t(index)].objects) return false;
  return datasets[size_t(index)].objects->ReadDnode(object, out);
}

// mapped and the walk state change only when the dnode loads, so a failed load leaves the previous
// mapping in place.
bool CZFSVol::LoadNodeDnode(const ZfsNode& node) {
  uint8_t dnode[kDnodeBytes];
  if (!ReadObjectDnode(node.datasetIndex, node.object, dnode)) return false;
  auto open = std::make_unique<ZfsOpenNode>(*this);
  if (!open->Load(dnode)) return false;
  mapped = std::move(open);
  mappedDataset = node.datasetIndex;
  mappedObject = node.object;
  mappedFolder = node.IsDirectory();
  if (mappedFolder) {
    const uint64_t key = ZfsFolderKey(node);
    // walkForm goes back to undecided only when a different folder is mapped, so remapping the
    // same folder keeps its decided ZAP form.
    if (key != walkKey) {
      walkKey = key;
      walkForm = ZapForm::kUndecided;
    }
    walkBlockBytes = mapped->BlockBytes();
  }
  return true;
}

// Example: dataset 2 and id 34 give 0x0000000200000022. A node that is not a ZFS node takes
// 0xFFFFFFFF as its dataset index.
uint64_t ZfsFolderKey(const cnode& folder) {
  const ZfsNode* z = AsZfsNode(&folder);
  return (uint64_t(uint32_t(z ? z->datasetIndex : -1)) << 32) | folder.id;
}

// Gives 0 unless the object mapped last is a folder whose key matches the folder being walked.
uint64_t ZfsFolderBytes(CVol& volume, const cnode& folder) {
  auto* v = dynamic_cast<CZFSVol*>(&volume);
  if (!v || !v->mapped || !v->mappedFolder || ZfsFolderKey(folder) != v->walkKey) return 0;
  return v->mapped->SpanBytes();
}

// A micro ZAP is looked up directly, and 0 means no root dataset. A fat ZAP returns
// kFatObjectDirRootDataset, which the caller replaces when its own lookup finds the entry.
uint64_t ZfsRootDatasetDir(const uint8_t* block, size_t bytes) {
  uint64_t object = 0;
  switch (ZapBlockType(block, bytes)) {
    case kZbtMicro: return LookupMicroZap(block, bytes, "root_dataset", &object) ? object : 0;
    case kZbtHeader: return kFatObjectDirRootDataset;
    default: return 0;
  }
}

namespace {

bool InitFromUberblock(CZFSVol& v, const uint8_t* boot, int64_t start);
bool InitFromOlderUberblocks(CZFSVol& v, const uint8_t* boot, int64_t start);

}  // namespace

// An uberblock whose pool cannot be set up (a torn last write) gives way to
// the next older one, unless an earlier version was asked for.
bool InitZFSVol(CZFSVol& v, const uint8_t* boot, int64_t start) {
  if (InitFromUberblock(v, boot, start)) return true;
  const bool read = InitFromOlderUberblocks(v, boot, start);
  // The message appears only when every uberblock tried failed and copies were noted on vdevs this
  // source does not hold.
  if (!read && !v.vdevsMissing.empty()) {
    // One vdev of a pool that lacks the others to set it up: said, not
    // taken for nothing.
    WString list;
    for (uint32_t k : v.vdevsMissing) list += (list.empty() ? u"" : u", ") + FormatW(u"%u", k);
    const WString text = ZfsPoolText(v) +
                         FormatW(u" is not read: this source is its top-level vdev %I64d, and the pool's own "
                                 u"structure lies on the missing vdev %s.",
                                 v.vdevId, list);
    TracePrintfW(u"%s\n", text);
    if (ViewSink* view = v.Options().view) view->LogLine(text);
  }
  return read;
}

namespace {

// Declined when an earlier uberblock version was asked for. Otherwise the slots of the same label
// are taken in the order ZfsUberblocksByTxg gives. Each slot whose txg is not below the failed one
// is skipped, and the others are patched into a copy of the boot block as uberblock, slot and txg.
bool InitFromOlderUberblocks(CZFSVol& v, const uint8_t* boot, int64_t start) {
  if (!boot || std::memcmp(boot, kBootTag, sizeof kBootTag) != 0 || !v.drive || v.Options().uberblockBackVersion > 0)
    return false;
  std::vector<uint8_t> slots(kUberblockArrayBytes);
  const int64_t label = int64_t(Le64(boot + kBootLabel));
  if (!ReadZfsUberblockArray(*v.drive, label, slots.data())) return false;
  const uint64_t failed = Le64(boot + kBootUberblock + kUbTxg);
  std::vector<uint8_t> older(boot, boot + kBootBytes);
  int tries = 0;
  for (int slot : ZfsUberblocksByTxg(slots)) {
    const uint8_t* u = slots.data() + size_t(slot) * kUberblockSlotBytes;
    if (Le64(u + kUbTxg) >= failed) continue;
    // At most 8 older uberblocks are tried.
    if (++tries > 8) break;
    if (traceZfs)
      TracePrintfA("Uberblock of txg %I64d unusable: txg %I64d tried\n", int64_t(failed), int64_t(Le64(u + kUbTxg)));
    std::memcpy(older.data() + kBootUberblock, u, kUberblockSlotBytes);
    PutLittleEndian(older.data() + kBootSlot, uint32_t(slot), 4);
    PutLittleEndian64(older.data() + kBootTxg, Le64(u + kUbTxg), 8);
    if (InitFromUberblock(v, older.data(), start)) return true;
  }
  return false;
}

// Every field this sets up is reset on each call, so nothing is left over from a failed try with a
// newer uberblock.
bool InitFromUberblock(CZFSVol& v, const uint8_t* boot, int64_t start) {
  if (!boot || std::memcmp(boot, kBootTag, sizeof kBootTag) != 0 || start < 0 || !v.drive) return false;
  Drive* d = v.drive;
  const uint32_t ss = d->SectorSize() ? d->SectorSize() : 512;
  v.SetSectorSize(ss);
  v.SetClusterSize(ss);
  v.startSector = uint64_t(start);
  v.asize = Le64(boot + kBootAsize);
  v.ashift = Le32(boot + kBootAshift);
  // An ashift above 16 is dropped to 0, so units fall back to the drive's sector size.
  if (v.ashift > 16) v.ashift = 0;
  v.labelSector = int64_t(Le64(boot + kBootLabel));
  // labelProbe is kept relative to the pool's start sector.
  v.labelProbe = int64_t(Le64(boot + kBootProbe)) - start;
  v.uberblockSlot = int(Le32(boot + kBootSlot));
  v.txg = Le64(boot + kBootTxg);
  v.sizeSectors = v.asize / ss;
  // A RAID-Z vdev's allocatable size counts its parity: the set shows its
  // data share.
  if (RDrive* set = RaidzOf(d); set && set->MemberCount() > uint32_t(set->ParityCount()))
    v.sizeSectors = v.sizeSectors / set->MemberCount() * (set->MemberCount() - uint32_t(set->ParityCount()));
  v.maxDvaSectors = MaxDvaSectors(d, v.ashift, ss);
  // The label's list again: which top-level vdev this is, how many the
  // pool has, and the features it needs.
  if (ZfsLabelList list; ReadZfsLabelListAt(*d, v.labelSector, &list)) {
    v.vdevId = list.vdevId;
    v.vdevChildren = list.vdevChildren;
    v.poolVersion = list.version;
    v.poolName = list.name;
    v.labelFeatures = list.features;
  }
  v.vdevsMissing.clear();
  v.datasetNotes.clear();
  v.checkedBlocks = v.unverifiedBlocks = 0;
  v.rootUnverified = false;
  const uint8_t* uberblock = boot + kBootUberblock;
  // Only the native-order magic passes here; an uberblock with the swapped magic makes this try
  // fail.
  if (Le64(uberblock + kUbMagic) != kUberblockMagic) return false;
  std::memcpy(v.rootBp, uberblock + kUbRootBp, kBlkPtrBytes);
  if (traceZfs) {
    TracePrintfA("\n--- Uberblock rootbp ---\n");
    ZFSDumpBlkPtrs(v.rootBp);
  }
  v.mos.reset();
  v.datasets.clear();
  v.topChildren.clear();
  v.nextChild = 0;
  v.mapped.reset();
  // The MOS object set, its meta-dnode first.
  if (Le16(v.rootBp + kBpLsize) >= kMaxObjsetLsizeField || ZFSBlkPtrCheck(v.rootBp) != kBpValid) return false;
  std::vector<uint8_t> objset(ParseZfsBlockPointer(v.rootBp).lsize);
  const int mosRead = v.BlkPtrDvaRead(v.rootBp, objset.data(), objset.size());
  if (mosRead == kZfsReadFailed) {
    if (traceZfs) TracePrintfA("Could not read DVA.\n");
    return false;
  }
  // A root block taken without a matching checksum is still used, and it is flagged for the damage
  // note.
  v.rootUnverified = mosRead == kZfsReadUnverified;
  auto mos = std::make_unique<ZfsOpenNode>(v);
  if (!mos->Load(std::span(objset).subspan(kObjsetMetaDnode), false)) return false;
  v.mos = std::move(mos);
  // The object directory names the root dataset's DSL directory; a fat
  // one is not looked into: the root dataset is then object 2.
  std::vector<uint8_t> block;
  if (!ReadZfsObjectBlock0(v, *v.mos, kObjectDirectoryObject, &block)) return false;
  uint64_t rootDir = ZfsRootDatasetDir(block.data(), block.size());
  // A fat one is looked into: object 2 only when it does not say.
  if (ZapBlockType(block.data(), block.size()) == kZbtHeader)
    LookupZfsZap(v, *v.mos, kObjectDirectoryObject, "root_dataset", &rootDir);
  if (!rootDir) return false;
  uint64_t childZap = 0;
  // On failure mos is cleared with the datasets, so KeepsZfsPastDriveEnd and ZfsDamageNote treat
  // the pool as not read.
  if (OpenZfsDataset(v, rootDir, std::string(), &childZap) != 0) {
    v.mos.reset();
    v.datasets.clear();
    return false;
  }
  // The root folder comes from the first dataset's root object, the root dataset opened just
  // above.
  cnode* root = MakeZfsFolderNode(v, 0, v.datasets[0].rootObject);
  if (!root) {
    v.mos.reset();
    v.datasets.clear();
    return false;
  }
  // Any root node from an earlier setup is deleted before the new one replaces it.
  if (v.rootNode) DeleteNode(&v.rootNode);
  v.rootNode = root;
  v.topChildren = ReadZfsChildDatasets(v, childZap);
  // Labels before feature flags do not count the pool's top-level vdevs:
  // the configuration the MOS keeps does.
  if (!v.vdevChildren) v.vdevChildren = ReadZfsPoolTopVdevs(v);
  ReadZfsPoolFeatures(v);
  return true;
}

}  // namespace
