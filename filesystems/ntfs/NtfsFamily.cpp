/*
 * Registers the NTFS volume family with the engine: operation tables for nodes, volumes, the
 * volume search, sector kinds, scans and sessions are bound into one VolumeFamily and handed to
 * RegisterVolumeFamily. Node callbacks cast the engine's cnode to snode, and volume callbacks cast
 * CVol to NTFSVol, where the dynamic_cast ones return nothing for a volume of another kind. The
 * search callbacks recognize primary and backup boot sectors, settle where a found volume starts,
 * and rebuild a lost boot sector from $MFT records. The sector-kind rows let the carving pass tell
 * FILE records, boot sectors and RCRD log pages apart.
 */
#include "filesystems/ntfs/NtfsFamily.h"

#include <cstring>
#include <new>

#include "filesystems/ntfs/Definitions.h"
#include "filesystems/ntfs/DevBitmap.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/LongScan.h"
#include "filesystems/ntfs/MftScan.h"
#include "filesystems/ntfs/NtfsBoot.h"
#include "filesystems/ntfs/NtfsIndex.h"
#include "filesystems/ntfs/NtfsSession.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "foundation/ByteOrder.h"
#include "platform/Format.h"
#include "storage/Drive.h"
#include "volumes/FileTypes.h"
#include "volumes/Node.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

namespace {

// ---- nodes: the volume model's snode ----

cnode* CreateSnode() { return new (std::nothrow) snode(); }
// The node is deleted as an snode, so it must have come from CreateSnode; any other cnode here is
// undefined behaviour.
void DestroySnode(cnode* node) { delete static_cast<snode*>(node); }
bool CopySnode(cnode* to, const cnode* from) {
  return static_cast<snode*>(to)->CopySnodeFields(static_cast<const snode*>(from));
}
// `which` 0 gives the write time and any other value the creation time; the result is always
// available, so this never fails.
bool SnodeTime(const cnode* node, uint64_t* out, int which) {
  const snode* s = static_cast<const snode*>(node);
  *out = which == 0 ? s->writeTime : s->creationTime;
  return true;
}
int64_t SnodeFirstSector(const cnode* node, uint32_t sectorSize) {
  return static_cast<const snode*>(node)->GetFirstSector(sectorSize);
}

uint64_t SnodeLocation(const cnode& node) { return static_cast<const snode&>(node).position; }

const NodeOps kNodeOps = {.create = CreateSnode,
                          .destroy = DestroySnode,
                          .copyFields = CopySnode,
                          .fileTime = SnodeTime,
                          .firstSector = SnodeFirstSector,
                          .location = SnodeLocation,
                          .traits = kNodeTraitEngineRecovery | kNodeTraitInfo2RecycleBin};

// ---- volumes ----

CVol* CreateNtfsVolume(uint8_t) { return new (std::nothrow) NTFSVol(); }

// Only the first kBootSectorBytes of `boot` are parsed; the start is taken as given, and the drive
// argument is not used.
bool InitNtfsVolume(CVol& volume, const uint8_t* boot, int64_t sector, Drive*) {
  auto& v = static_cast<NTFSVol&>(volume);
  if (!NTFS::BootParse(&v, BytesAt(boot, ntfs::kBootSectorBytes))) return false;
  v.type = kVolNtfs;
  v.startSector = uint64_t(sector);
  return true;
}

// Record 5 is the root folder of every NTFS volume.
bool IsNtfsRoot(const CVol&, uint32_t id) { return id == 5; }

// Two readings of one volume (the primary boot sector and its backup
// disagreeing on where $MFT or $MFTMirr lie) are one volume: same start,
// same size. CompleteNtfsVolume keeps the places whose record 0 checks out.
bool SameNtfsVolume(const CVol& known, const CVol& found) {
  // A different start always means a different volume, even at the same size; only then is the
  // size compared.
  if (known.startSector != found.startSector) return false;
  return SameVolumeSize(known, found, 0);
}

// A volume past the drive's end is kept when its $MFT (or $MFTMirr) record
// 0 is on the drive and checks out.
bool KeepsNtfsPastDriveEnd(CVol& volume, Drive& drive) {
  auto& v = static_cast<NTFSVol&>(volume);
  // A drive that reports no sector size is taken as having 512-byte sectors.
  const uint32_t ds = drive.SectorSize() ? drive.SectorSize() : 512;
  // No disk holds more than 2^63 bytes: a larger total is a damaged field.
  if ((unsigned __int128)v.sizeSectors * (v.sectorSize ? v.sectorSize : ds) > (unsigned __int128)INT64_MAX) return false;
  auto onDrive = [&](int64_t sector) {
    // The record's drive byte is the volume start in drive bytes plus the record sector in volume
    // sectors; for example, start 2048 with 512-byte sectors and mftSector 16 gives 1048576 + 8192
    // = 1056768.
    const unsigned __int128 at = (unsigned __int128)v.startSector * ds + (unsigned __int128)uint64_t(sector) * v.sectorSize;
    // Sector 0 and negative sectors are never taken as on the drive, and the whole record, not
    // just its first byte, must lie before the drive's end.
    return sector > 0 && at + v.recordSize <= (unsigned __int128)drive.SectorCount() * ds;
  };
  return (onDrive(v.mftSector) && v.MftRecordAt(v.mftSector)) ||
         (onDrive(v.mirrorSector) && v.MftRecordAt(v.mirrorSector));
}

void CompleteNtfsVolume(CVol& known, const CVol& found) {
  auto& k = static_cast<NTFSVol&>(known);
  auto& f = const_cast<NTFSVol&>(static_cast<const NTFSVol&>(found));
  // A place is replaced only when the known one's record 0 fails and the found one's passes; the
  // cluster is copied along with the sector so that the two stay matched.
  if (f.mftSector && k.mftSector != f.mftSector && !k.MftRecordAt(k.mftSector) && f.MftRecordAt(f.mftSector)) {
    k.mftSector = f.mftSector;
    k.mftCluster = f.mftCluster;
  }
  if (f.mirrorSector && k.mirrorSector != f.mirrorSector && !k.MftRecordAt(k.mirrorSector) &&
      f.MftRecordAt(f.mirrorSector)) {
    k.mirrorSector = f.mirrorSector;
    k.mirrorCluster = f.mirrorCluster;
  }
  // Runs after the place checks, so CompleteFrom sees the places already chosen.
  k.CompleteFrom(f);
}

WString NtfsDamageNote(const CVol& volume) {
  const auto* v = dynamic_cast<const NTFSVol*>(&volume);
  if (!v) return WString();
  // Each added sentence is preceded by a space only when the note already holds text, so a note
  // built from one part has no leading space.
  WString note = v->mftRecordDamage;
  if (v->structure.bitmapDamaged)
    note += FormatW(
        u"%sThe $Bitmap of the NTFS volume at sector %I64d marks the volume's own boot sector or $MFT "
        u"free: it is damaged and was not used, so whether deleted files' clusters are still theirs is not "
        u"known (graded Unknown).",
        note.empty() ? u"" : u" ", int64_t(v->startSector));
  if (const uint32_t n = v->structure.unreadableRecords)
    note += FormatW(
        u"%s%u file record(s) in use in the $MFT of the NTFS volume at sector %I64d could not be read "
        u"(their attributes are damaged): the files they held are not listed.",
        note.empty() ? u"" : u" ", n, int64_t(v->startSector));
  if (const uint32_t n = v->structure.lostRecords)
    note += FormatW(
        u"%s%u record(s) that the $MFT's bitmap marks in use in the NTFS volume at sector %I64d hold no file "
        u"record (zeroed, overwritten or unreadable): what they held is not listed.",
        note.empty() ? u"" : u" ", n, int64_t(v->startSector));
  return note;
}

// ---- the volume search ----

int ProbeNtfs(const uint8_t* sector) {
  return NTFS::IsBootSector(BytesAt(sector, ntfs::kBootSectorBytes)) ? kVolNtfs : 0;
}

void LocateNtfs(BootLocate& w) {
  NTFSVol v;
  // On a failed parse or size conversion, `w` is left as it was, so its start and size stay unset.
  if (!NTFS::BootParse(&v, BytesAt(w.sector, ntfs::kBootSectorBytes)) ||
      !ToDriveSectors(v.totalSectors, v.sectorSize, w.sectorBytes, &w.size))
    return;
  // At the classic partition starts a boot sector is the primary copy.
  w.start = (w.position == 63 || w.position == 2048) ? w.position : ResolveNtfsBootCopy(w.position, w.sector, w.drive);
}

// Checks only the OEM name at offset 3, not the jump byte or the sector-size byte that
// IsBootSector also requires.
int ProbeNtfsBackup(const uint8_t* sector) { return memcmp(sector + 3, "NTFS    ", 8) == 0 ? kVolNtfs : 0; }

bool NtfsDriveOpen(Drive& drive, const uint8_t* first, uint32_t bytes, DriveOpenFacts* facts) {
  // Uses the same tests as IsBootSector except the length; a buffer shorter than 512 bytes still
  // opens the drive, but RecentlyFormatted then reports false.
  if (memcmp(first + 3, "NTFS    ", 8) != 0 || first[11] != 0) return false;
  facts->recentlyFormatted = NTFS::RecentlyFormatted(drive, first, bytes);
  return true;
}

int NtfsLostVolume(Drive& drive, uint64_t start, std::vector<uint8_t>* boot) {
  return NTFS::FindBackupByRecords(drive, start, boot) ? kVolNtfs : 0;
}

// ---- sector kinds ----

bool IsFileRecord(const uint8_t* s, const ClassifyContext*) { return memcmp(s, "FILE", 4) == 0 && CheckFILERecord(BytesAt(s, 512)); }
// Kept as a separate function to give the sector-kind row the ClassifyContext signature it needs.
bool IsNtfsBootKind(const uint8_t* s, const ClassifyContext*) {
  return NTFS::IsBootSector(BytesAt(s, ntfs::kBootSectorBytes));
}
bool IsLogRecordPage(const uint8_t* s, const ClassifyContext*) { return memcmp(s, "RCRD", 4) == 0; }

// RCRD pages are recognized by their magic alone and have no visitor.
const SectorKindEntry kSectorKinds[] = {
    {kSectNtfsRecord, IsFileRecord, NTFS::VisitFileRecord, 10, kKindEndsCarving},
    {kSectNtfsBoot, IsNtfsBootKind, NTFS::VisitBootSector, 20, kKindEndsCarving | kKindBootSector},
    {kSectRcrd, IsLogRecordPage, nullptr, 130},
};

// A folder index record found by the carving pass: its allocated size when
// its header and update sequence check out.
uint64_t SizeIndexRecord(const uint8_t* b, size_t length, uint32_t* vcn) {
  // A record shorter than one stride, or without the INDX magic, has no size; the VCN is written
  // only when the update sequence checks out.
  if (length < kIndxStride || std::memcmp(b, "INDX", 4) != 0) return 0;
  uint32_t v = 0;
  if (!CheckINDXSector(b, kIndxStride, nullptr, &v)) return 0;
  *vcn = v;
  // The size is the header's allocated field plus kIndxHeaderBase.
  return uint64_t(Le32(b + kIndxAllocated)) + kIndxHeaderBase;
}

// The properties rows: where the MFT and its mirror start, in clusters.
bool ReadNtfsSettingRow(const CVol& volume, int row, int64_t* value) {
  const auto* n = dynamic_cast<const NTFSVol*>(&volume);
  // Only rows 0 and 1 exist; a zero sectorsPerCluster is rejected so that the division below
  // cannot be by zero.
  if (!n || row > 1 || volume.sectorsPerCluster == 0 || volume.clusterSize < volume.sectorSize) return false;
  *value = (row == 0 ? n->mftSector : n->mirrorSector) / int64_t(volume.sectorsPerCluster);
  return true;
}

void WriteNtfsSettingRows(CVol& volume, const int64_t* rows) {
  auto* n = dynamic_cast<NTFSVol*>(&volume);
  if (!n) return;
  const int64_t spc = volume.sectorsPerCluster;
  // The reverse of the read: clusters times sectors per cluster. With spc 0 both sectors become 0,
  // while the cluster fields keep their old values.
  n->mftSector = rows[0] * spc;
  n->mirrorSector = rows[1] * spc;
  if (spc) {
    n->mftCluster = uint64_t(n->mftSector) / uint64_t(spc);
    n->mirrorCluster = uint64_t(n->mirrorSector) / uint64_t(spc);
  }
}

// The label lives in record 3: read on first use (the volume choice names
// it), once.
void ReadNtfsLabel(CVol& volume) {
  auto* v = dynamic_cast<NTFSVol*>(&volume);
  if (!v || v->labelRead) return;
  // The flag is set before the read, so a read that throws is never retried.
  v->labelRead = true;
  try {
    v->label = v->ReadVolumeLabel();
  } catch (...) {
    // An unreadable record leaves the volume unnamed.
  }
}

const FamilyType kTypes[] = {
    {.code = kVolNtfs, .name = u"NTFS", .dialog = {.rowMessages = {413, 414, 0, 0}, .rowsTyped = true}},
};

bool NtfsHoldsDriveBytes(CVol& volume, uint64_t first, uint64_t end) {
  // A volume without an over-map holds no drive bytes by this test.
  CDevBitmap* map = static_cast<NTFSVol&>(volume).OverMap();
  return map && map->HoldsDriveBytes(first, end);
}

const FamilyVolumeOps kVolume = {
    .create = CreateNtfsVolume,
    .init = InitNtfsVolume,
    .isRootId = IsNtfsRoot,
    .same = SameNtfsVolume,
    .completeKnown = CompleteNtfsVolume,
    .readLabel = ReadNtfsLabel,
    .damageNote = NtfsDamageNote,
    .readSettingRow = ReadNtfsSettingRow,
    .writeSettingRows = WriteNtfsSettingRows,
    .holdsDriveBytes = NtfsHoldsDriveBytes,
};

const FamilySearchOps kSearch = {
    .probe = ProbeNtfs,
    .locate = LocateNtfs,
    .lastSectorProbe = ProbeNtfsBackup,
    .trailingSectors = 1,  // the backup boot sector
    .fillsPartition = true,
    .keepsPastDriveEnd = KeepsNtfsPastDriveEnd,
    .driveOpen = NtfsDriveOpen,
    .lostVolume = NtfsLostVolume,
};

// NTFS files are read by the engine's record road, not through the data
// group.
const FamilyScanOps kScans = {
    .quickScan = NTFS::QuickScan,
    .sectorKinds = kSectorKinds,
    .parseFoundVolume = NTFS::ParseFoundVolume,
    .finishLongScan = NTFS::FinishLongScan,
    .carvedKind = kTypeIdx,
    .sizeCarvedKind = SizeIndexRecord,
};

const FamilySessionOps kSessions = {.writeNodeTail = NtfsWriteNodeTail, .readNodeTail = NtfsReadNodeTail};

const VolumeFamily kFamily = {"ntfs", kTypes, kNodeNtfs, &kNodeOps, &kVolume, &kSearch, nullptr, &kScans, &kSessions};

}  // namespace

// The family's tables are namespace-scope constants, so the pointers handed over here stay valid
// for the whole run.
void RegisterNtfsFamily() { RegisterVolumeFamily(kFamily); }
