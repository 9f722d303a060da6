/*
 * Gathers NTFS system-file records found loose on the disk and makes a volume of them. ProcSysFile
 * puts each record in the slot of its record number and holds every record to one grid: the drive
 * sector of record n must be base plus n times the record's span in sectors. FlushSysFile then
 * derives the cluster size, record size, $MFT and mirror places, total length and first sector of
 * the volume from the filled slots. HandVolumeToDrive enters the volume in the drive's table and
 * stamps the records with its index. Reset, which the constructor calls, clears the grid and the
 * slots.
 */
#include "filesystems/ntfs/SysFile.h"

#include "storage/Drive.h"
#include "volumes/VolumeSearch.h"
#include "volumes/RunList.h"
#include "volumes/Streams.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/Definitions.h"
#include "filesystems/ntfs/NtfsVolume.h"

namespace {

// First cluster of the node's data: the first pair of its list or of the
// first piece of its chain; -1 without one.
int64_t FirstCluster(const inode* node) {
  int64_t delta = 0;
  uint32_t length = 0, pos = 0;
  // With an extension chain, only the piece that starts at VCN 0 gives the first cluster; a chain
  // without such a piece gives -1.
  if (const XEntry* chain = node->Pieces()) {
    for (const XEntry* p = chain; p; p = p->next) {
      if (p->firstVcn == 0 && p->runs) return ReadNextRunExt(&delta, &length, p, &pos) == 1 ? delta : -1;
    }
    return -1;
  }
  if (!node->runs) return -1;
  return ReadNextRun(&delta, &length, node->runs, &pos) == 1 ? delta : -1;
}

}  // namespace

SysFile::SysFile(ScanSink* o, Drive* d) : owner(o), drive(d) { Reset(); }

SysFile::~SysFile() = default;

void SysFile::Reset() {
  started = false;
  base = 0;
  for (auto& s : slots) s = nullptr;
  first = -1;
  Drive* d = drive;
  // Without a drive or a reported size, sectors count as 512 bytes; hint is the transfer size in
  // sectors, at least 1, e.g. 65536 / 512 = 128.
  sectorSize = d && d->SectorSize() ? d->SectorSize() : 512;
  const uint32_t readSize = d && d->TransferSize() ? d->TransferSize() : Drive::kTransferSize;
  hint = readSize / sectorSize ? readSize / sectorSize : 1;
}

bool SysFile::ProcSysFile(uint32_t n, inode* node) {
  if (!node || n >= slotCount) return false;
  if (!started) {
    // The first record fixes the span: 1024-byte records on 512-byte sectors take 2, and a record
    // smaller than a sector still takes 1.
    const uint32_t bytes = node->recordBytes ? node->recordBytes : node->RecordSize();
    recordSpan = bytes / sectorSize ? bytes / sectorSize : 1;
  } else if (int64_t(node->position) - base != int64_t(n) * recordSpan) {
    return false;
  }
  slots[n] = node;
  // For the first record this sets where record 0 would lie; for a record on the grid it leaves
  // base unchanged.
  base = int64_t(node->position) - int64_t(n) * recordSpan;
  started = true;
  if (n == ntfs::kRecordVolume && node->volumeName && !node->volumeName->empty())
    label = std::make_unique<WString>(*node->volumeName);
  return true;
}

NTFSVol* SysFile::FlushSysFile(int32_t* tableIndex) {
  if (tableIndex) *tableIndex = -1;
  auto* vol = new (std::nothrow) NTFSVol(owner);
  if (!vol) return nullptr;
  vol->drive = drive;
  vol->SetSectorSize(sectorSize);
  const uint32_t ss = sectorSize;
  inode* mft = slots[ntfs::kRecordMft];
  inode* mirror = slots[ntfs::kRecordMirror];
  // When both are present and their cluster codes differ, the $MFT node takes the mirror's.
  if (mft && mirror && (mirror->kind & kNodeClusterCodeMask) != (mft->kind & kNodeClusterCodeMask))
    mft->kind = uint8_t((mft->kind & ~kNodeClusterCodeMask) | (mirror->kind & kNodeClusterCodeMask));

  uint32_t cs = 0;
  // Pass 0 asks nodes without kNodeStreams and pass 1 those with it; nodes with no cluster code
  // are skipped, and the first nonzero cluster size found wins.
  for (int pass = 0; pass < 2 && !cs; pass++) {
    for (inode* s : slots) {
      if (!s || (s->kind & kNodeClusterCodeMask) == 0) continue;
      if ((pass == 0) == ((s->flags & kNodeStreams) != 0)) continue;
      cs = s->GetClusterBytes(ss);
      if (cs) break;
    }
  }
  if (cs) vol->SetClusterSize(cs);
  // Sectors per cluster, at least 1: 4096-byte clusters on 512-byte sectors give 8.
  const uint64_t spc = vol->clusterSize / ss ? vol->clusterSize / ss : 1;
  const uint32_t recordBytes = recordSpan * ss;
  if (recordBytes == 1024 || recordBytes == 2048 || recordBytes == 4096) vol->SetRecordSize(recordBytes);

  if (mft) {
    const int64_t c = FirstCluster(mft);
    // A first cluster of 0, or no run at all, leaves the place at 0 (unknown).
    if (c > 0) vol->mftSector = int64_t(uint64_t(c) * spc);
  }
  if (mirror) {
    const int64_t c = FirstCluster(mirror);
    if (c > 0) vol->mirrorSector = int64_t(uint64_t(c) * spc);
  }

  // Total sectors: the first rule that gives a value.
  const int64_t oldLayout = int64_t(32) * 512 / ss, newLayout = int64_t(6291456) * 512 / ss;
  uint64_t total = 0;
  if ((vol->mftSector == oldLayout || vol->mftSector == newLayout) && vol->mirrorSector > vol->mftSector) {
    total = uint64_t(vol->mirrorSector) * 2;
  }
  if (!total && slots[ntfs::kRecordBadClus]) {
    const NTFSStream* bad = FindStream(slots[ntfs::kRecordBadClus]->Streams(), InternStreamName(u"$Bad"));
    if (bad && bad->realSize) total = bad->realSize / ss;
  }
  // Each $Bitmap byte covers 8 clusters: 1000 bytes at 8 sectors a cluster give 64000 sectors.
  if (!total && slots[ntfs::kRecordBitmap] && slots[ntfs::kRecordBitmap]->size)
    total = slots[ntfs::kRecordBitmap]->size * 8 * spc;
  if (!total && vol->mirrorSector > vol->mftSector) total = uint64_t(vol->mirrorSector) * 2;
  // Twice the mirror's place counts the clusters its formatter halved,
  // rounded down: the volume's last cluster can fall outside. $Bad's length
  // is every cluster; taken when it is at most a few clusters more.
  const bool fromMirror = total && total == uint64_t(vol->mirrorSector) * 2;
  if (fromMirror && slots[ntfs::kRecordBadClus]) {
    const NTFSStream* bad = FindStream(slots[ntfs::kRecordBadClus]->Streams(), InternStreamName(u"$Bad"));
    const uint64_t exact = bad ? bad->realSize / ss : 0;
    // Example: a mirror at sector 1000000 gives 2000000; a $Bad of 2000008 sectors, at 8 sectors a
    // cluster, is within 32 of that and replaces it.
    if (exact > total && exact - total <= 4 * spc) total = exact;
  }
  vol->totalSectors = vol->sizeSectors = total;

  int filled = 0, lastFilled = -1;
  bool beyondMirror = false;
  for (int i = 0; i < int(slotCount); i++) {
    if (!slots[i]) continue;
    // Records 0 to 3 alone may be the mirror's copies; any record past 3 seen after another one
    // places the set in the $MFT itself.
    if (i > 3 && filled > 0) beyondMirror = true;
    filled++;
    lastFilled = i;
  }
  (void)lastFilled;
  // Fewer than two records give no grid to check, so no volume is made.
  if (filled < 2) {
    delete vol;
    return nullptr;
  }
  int64_t start;
  if (beyondMirror) {
    int64_t mftAt = vol->mftSector;
    // An unknown $MFT place is taken as the small layout when the length came from the mirror,
    // else as the large one.
    if (mftAt == 0) mftAt = fromMirror ? oldLayout : newLayout;
    // base is where record 0 lies on the drive, so the volume starts that far before it: base
    // 786440 with the $MFT at 786432 gives start 8.
    start = base - mftAt;
    vol->statusFromMft = 1;
  } else {
    // With only the mirror's records, the volume cannot be placed without the mirror's place.
    if (!vol->mirrorSector) {
      delete vol;
      return nullptr;
    }
    start = base - vol->mirrorSector;
    vol->statusFromMirror = 1;
  }
  if (start < 0) {
    delete vol;
    return nullptr;
  }
  vol->startSector = uint64_t(start);
  if (label) vol->label = *label;
  label.reset();
  for (inode* s : slots) {
    // Each record in the set is marked as read at its home place, with its number known.
    if (s) s->flags |= kInodeAtHome | kInodeNumberKnown;
  }
  return HandVolumeToDrive(vol, tableIndex);
}

NTFSVol* SysFile::HandVolumeToDrive(NTFSVol* vol, int32_t* tableIndex) {
  // When no table index is asked for or there is no drive, the volume is returned unregistered and
  // the caller owns it.
  if (!tableIndex || !drive) return vol;
  int32_t index = -1;
  if (!AddVolume(*drive, vol, 0, &index)) {
    // Known already (its records were read with it) or the table is full.
    delete vol;
    *tableIndex = -1;
    return nullptr;
  }
  *tableIndex = index;
  // Each record of the set carries the new table index.
  for (inode* s : slots)
    if (s) s->volumeIndex = uint16_t(index);
  return vol;
}
