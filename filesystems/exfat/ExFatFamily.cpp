// The exFAT family: its volume class, boot sector, locator, nodes and the
// folder walk's entry parser.
#include "filesystems/exfat/ExFatFamily.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "filesystems/common/FatFolderEntries.h"
#include "filesystems/exfat/Definitions.h"
#include "filesystems/exfat/ExFatBitmap.h"
#include "filesystems/exfat/ExFatBoot.h"
#include "filesystems/exfat/ExFatData.h"
#include "filesystems/exfat/ExFatEntry.h"
#include "filesystems/exfat/ExFatNode.h"
#include "filesystems/exfat/ExFatScan.h"
#include "filesystems/exfat/ExFatSession.h"
#include "filesystems/exfat/ExFatVolume.h"
#include "foundation/ByteOrder.h"
#include "storage/Drive.h"
#include "volumes/BootVolume.h"
#include "volumes/Node.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

namespace {

// Looks only at the signature (the jump and the name). It gives the type code on a match and 0
// otherwise.
int ProbeExFat(const uint8_t* s) { return IsExFatBootSignature(BytesAt(s, exfat::kBootSectorBytes)) ? kVolExFat : 0; }

// With no root node, no id counts as the root.
bool IsExFatRoot(const CVol& volume, uint32_t id) { return volume.rootNode && id == volume.rootNode->id; }

bool IsExFatBootKind(const uint8_t* s, const ClassifyContext*) {
  return IsExFatBootSignature(BytesAt(s, exfat::kBootSectorBytes));
}

CVol* CreateExFatVolume(uint8_t) { return new CExFATVol(); }

bool InitExFatVolume(CVol& volume, const uint8_t* boot, int64_t sector, Drive*) {
  if (volume.type != kVolExFat) return false;
  // Only a result of exactly 1 from InitExFATVol counts as success. The drive is not used.
  return InitExFATVol(static_cast<CExFATVol*>(&volume), BytesAt(boot, exfat::kBootSectorBytes), sector) == 1;
}

// The volume start is kept only when the sector's geometry passes CheckExFatBoot and its volume
// length converts into drive sectors for w.size. Any failure sets the start to -1.
void LocateExFat(BootLocate& w) {
  w.start = LocateExFATVolume(w.drive, w.position, w.chunk, w.chunkStart, w.chunkSectors, w.sectorBytes);
  const ExFatBoot boot = ReadExFatBoot(BytesAt(w.sector, exfat::kBootSectorBytes));
  if (w.start < 0 || !CheckExFatBoot(boot) ||
      !ToDriveSectors(boot.volumeLength, boot.SectorBytes(), w.sectorBytes, &w.size))
    w.start = -1;
}

// A volume that runs past the end of a cut image is kept when its boot
// region, table, root folder and allocation bitmap are on the drive: what
// lies past the end reads as unreadable sectors.
bool KeepsExFatPastDriveEnd(CVol& volume, Drive& drive) {
  if (volume.type != kVolExFat) return false;
  auto* v = static_cast<CExFATVol*>(&volume);
  // A drive that reports no sector size is taken as having 512-byte sectors. spc is the number of
  // volume sectors per cluster.
  const uint32_t ss = v->sectorSize, dss = drive.SectorSize() ? drive.SectorSize() : 512;
  if (!ss || !v->clusterSize) return false;
  const uint64_t spc = v->clusterSize / ss;
  // Compares byte ends in 128-bit arithmetic, so a sector count times a sector size cannot
  // overflow. The volume's start plus the given end, in volume sectors, must not pass the drive's
  // size in bytes.
  auto onDrive = [&](uint64_t volumeSectorEnd) {
    return (unsigned __int128)v->startSector * dss + (unsigned __int128)volumeSectorEnd * ss <=
           (unsigned __int128)drive.SectorCount() * dss;
  };
  // The volume sector just past a cluster, counted as dataAreaSector + (cluster + 1) × spc. For
  // example, with 8 sectors per cluster, cluster 5 ends at dataAreaSector + 48.
  auto clusterEnd = [&](uint64_t cluster) {
    return uint64_t(int64_t(v->dataAreaSector) + int64_t((cluster + 1) * spc));
  };
  // Three regions must fit on the drive: the backup boot sector, every FAT copy (a FAT count of 0
  // is taken as 1), and the root's first cluster.
  if (!onDrive(exfat::kBackupBootSector) ||
      !onDrive(uint64_t(v->fatOffset) + uint64_t(v->fatLength) * std::max<uint8_t>(v->fatCount, 1)) ||
      !onDrive(clusterEnd(v->rootCluster)))
    return false;
  // The table starts where the boot sector says.
  std::vector<uint8_t> table(ss);
  // Checks the first table sector against clusterCount + kFirstCluster as the highest cluster.
  if (!ReadVolumeSectors(*v, ss, v->fatOffset, 1, table.data()) ||
      !IsExFatTableStart(table.data(), ss, v->clusterCount + exfat::kFirstCluster))
    return false;
  // The bitmap's entry in the root's first cluster.
  std::vector<uint8_t> root(v->clusterSize);
  const uint64_t rootSector = uint64_t(int64_t(v->dataAreaSector) + int64_t(v->rootCluster * spc));
  if (!ReadVolumeSectors(*v, ss, rootSector, uint32_t(spc), root.data())) return false;
  // Only the first bitmap entry found decides. Its length is rounded up to clusters: 10000 bytes
  // in 4096-byte clusters gives 3, which end after firstCluster + 2. If there is no bitmap entry
  // in the root's first cluster, the volume is not kept.
  for (size_t at = 0; at + exfat::kEntryBytes <= root.size(); at += exfat::kEntryBytes) {
    if (root[at] != exfat::kTypeBitmap) continue;
    const ExFatVolumeEntry b = ReadBitmapEntry(std::span<const uint8_t>(root).subspan(at, exfat::kEntryBytes));
    const uint64_t clusters = (b.length + v->clusterSize - 1) / v->clusterSize;
    return b.firstCluster >= exfat::kFirstCluster && clusters && onDrive(clusterEnd(b.firstCluster + clusters - 1));
  }
  return false;
}

// The traits mark these nodes as having a creation time and as taking part in the FAT recycle-bin
// handling.
const NodeOps kNodeOps = {.create = ExFatNodeHooks::Create,
                          .destroy = ExFatNodeHooks::Destroy,
                          .copyFields = ExFatNodeHooks::CopyFields<CopyExFatNodeFields>,
                          .fileTime = ExFatNodeHooks::FileTime<&ExFatNode::GetTime>,
                          .timeText = ExFatNodeHooks::TimeText,
                          .traits = kNodeTraitCreationTime | kNodeTraitFatRecycleBin};

// A boot sector the Long Scan meets may be the main one or its backup 12
// sectors on: the locator decides where the volume starts. One it cannot
// place is taken as a main boot sector.
int TakeExFatBoot(SectorVisit& visit) {
  Drive* d = visit.drive;
  if (!d) return 0;
  const uint32_t ss = d->SectorSize() ? d->SectorSize() : 512;
  // The sectors left from the visited one serve as the chunk, starting at visit.position. They are
  // clipped to 32 bits.
  const uint32_t held = uint32_t(std::min<uint64_t>(visit.bytesLeft / ss, UINT32_MAX));
  int64_t start = held ? LocateExFATVolume(d, visit.position, visit.sector, visit.position, held, ss) : -1;
  // If the locator cannot place the volume, it is taken to start at this sector. Whenever there is
  // a drive the sector counts as handled (the result is 1), whatever ProcBootCm found.
  if (start < 0) start = visit.position;
  visit.volumeFound = ProcBootCm(start, visit.sector, kVolExFat, nullptr, d);
  return 1;
}

const SectorKindEntry kSectorKinds[] = {
    {kSectExFatBoot, IsExFatBootKind, TakeExFatBoot, 40, kKindBootSector},
};

const FamilyType kTypes[] = {
    {.code = kVolExFat,
     .name = u"exFAT",
     .dialog = {.rowMessages = {429, 631, 632, 633}, .rowsReadOnly = true, .clusterHigh = 33554432}},
};

// Folder damage the walk met, after the scan.
WString ExFatDamageNote(const CVol& volume) {
  // Volumes of any other class get no note.
  const auto* v = dynamic_cast<const CExFATVol*>(&volume);
  if (!v) return WString();
  // The root was read, yet the first bitmap record has neither a cluster nor a length.
  const bool rootLost = v->rootRead && !v->bitmaps[0].firstCluster && !v->bitmaps[0].length;
  return JoinSentences(
      {rootLost ? FormatW(u"The root folder of the exFAT volume at sector %I64d holds no allocation bitmap record, "
                          u"which every exFAT root holds: it was zeroed, written over or could not be read, and the "
                          u"files and folders it named are not listed.",
                          int64_t(v->startSector))
                : WString(),
       v->zeroedStretches ? ZeroedStretchesNote(v->zeroedStretches, u"exFAT", v->startSector, false) : WString()});
}

// Clusters asked of a question at most: past these the first ones have told.
constexpr uint64_t kMaxClustersAsked = 1u << 20;

// Answers whether any cluster that overlaps the drive bytes [first, end) is in use in the bitmap.
// A cluster the bitmap cannot tell about does not count.
bool ExFatHoldsDriveBytes(CVol& volume, uint64_t first, uint64_t end) {
  auto& v = static_cast<CExFATVol&>(volume);
  uint64_t from = 0, to = 0;
  if (!v.ClustersOfDriveBytes(first, end, &from, &to)) return false;
  // The range is clipped to the heap (clusters 2 up to clusterCount + 2) and to kMaxClustersAsked.
  // For example, clusters 0 to 3,000,000 become 2 up to 1,048,578.
  from = std::max<uint64_t>(from, 2);
  to = std::min<uint64_t>({to, uint64_t(v.clusterCount) + 2, from + kMaxClustersAsked});
  if (from >= to) return false;
  if (!v.allocation) v.allocation = std::make_unique<ExFatBitmap>();
  for (uint64_t c = from; c < to; ++c)
    if (v.allocation->InUse(v, c) == 1) return true;
  return false;
}

const FamilyVolumeOps kVolume = {.create = CreateExFatVolume,
                                 .init = InitExFatVolume,
                                 .isRootId = IsExFatRoot,
                                 .damageNote = ExFatDamageNote,
                                 .holdsDriveBytes = ExFatHoldsDriveBytes};

const FamilySearchOps kSearch = {
    .probe = ProbeExFat, .locate = LocateExFat, .keepsPastDriveEnd = KeepsExFatPastDriveEnd};

const FamilyDataOps kData = {.map = MapExFatNode, .read = ReadExFatNodeData};

// Folders are walked in both the quick scan and the long scan, and folder sizes are given in
// clusters.
const FamilyScanOps kScans = {
    .walkFolders = kWalkInQuickScan | kWalkInLongScan,
    .parseEntries = ParseExFatFolderPiece,
    .folderSizeInClusters = true,
    .sectorKinds = kSectorKinds,
};

// The hooks are given by position: volume tail write, volume tail read, node tail write, node tail
// read.
const FamilySessionOps kSessions = {ExFatWriteVolumeTail, ExFatReadVolumeTail, ExFatWriteNodeTail, ExFatReadNodeTail};

const VolumeFamily kFamily = {"exfat", kTypes, kNodeExFat, &kNodeOps, &kVolume, &kSearch, &kData, &kScans, &kSessions};

}  // namespace

// Hands the family's table, with all its ops, to the volume family registry.
void RegisterExFatFamily() { RegisterVolumeFamily(kFamily); }
