// UFS1 and UFS2's registration with the volume model: the volume class on
// the Unix volume it shares with ext, the superblock test (both byte orders) and where the
// volume lies, its nodes, the entry parser of the folder walk, the reading
// of a file through its block list of fragment addresses, and its sessions.
#include "filesystems/ufs/UfsFamily.h"

#include <cstring>
#include <memory>
#include <new>

#include "filesystems/common/UnixNode.h"
#include "filesystems/common/UnixSession.h"
#include "filesystems/ufs/Definitions.h"
#include "filesystems/ufs/DirEntries.h"
#include "filesystems/ufs/SuperBlock.h"
#include "filesystems/ufs/UfsNode.h"
#include "filesystems/ufs/UfsSession.h"
#include "filesystems/ufs/UfsVolume.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "platform/Format.h"
#include "storage/Drive.h"
#include "volumes/Node.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

using namespace ufs;

namespace {

// ---- volumes ----

CVol* CreateUfsVolume(uint8_t type) { return new (std::nothrow) CUFS1Vol(type); }

bool InitUfsVolume(CVol& volume, const uint8_t* boot, int64_t sector, Drive* drive) {
  auto* v = dynamic_cast<CUFS1Vol*>(&volume);
  if (!v) return false;
  Drive* d = drive ? drive : volume.drive;
  const uint32_t ss = d && d->SectorSize() ? d->SectorSize() : 512;
  // The search's copy holds the whole superblock (LocateUfs reads it).
  if (!InitUFSVol(v, BytesAt(boot, kSuperBlockBytes), sector, ss)) return false;
  if (!v->bigEndian && !InitUfsRootNode(v) && traceUnixFsA) TracePrintfA("UFS root inode not valid\n");
  return true;
}

// A superblock the search found places its volume when the root folder is
// where it says (a copy in a group places nothing), or, the root damaged,
// when group 0's header is: the volume is still there, and the log says
// what its root's loss costs.
bool ConfirmUfsVolume(CVol& volume, const uint8_t* boot, Drive&) {
  auto* v = dynamic_cast<CUFS1Vol*>(&volume);
  if (!v) return false;
  if (v->bigEndian || UfsRootLooksRight(v)) return true;
  // The search's copy holds the whole superblock (LocateUfs reads it).
  v->rootDamaged = UfsFirstGroupInPlace(v, ParseUfsSuperBlock(BytesAt(boot, kSuperBlockBytes), false));
  return v->rootDamaged;
}

bool IsUfsRoot(const CVol&, uint32_t id) { return id == kRootInode; }

WString UfsNotRead(const CVol& volume) {
  const auto* v = dynamic_cast<const CUFS1Vol*>(&volume);
  if (v && v->rootDamaged)
    return FormatW(
        u"The root folder of the UFS volume at sector %I64d is damaged (inode 2 holds no folder that "
        u"names itself): no file or folder of the volume is listed.",
        int64_t(v->startSector));
  if (!v || !v->bigEndian) return WString();
  return FormatW(u"A big-endian UFS volume at sector %I64d is not read.", int64_t(v->startSector));
}

int64_t UfsBootBlockOffset(const CVol& volume) {
  const auto* v = dynamic_cast<const CUFS1Vol*>(&volume);
  const uint32_t ss = volume.sectorSize ? volume.sectorSize : 512;
  return v && v->superBlockAt ? int64_t(v->superBlockAt / ss) : -1;
}

// ---- the volume search ----

// Either byte order: a big-endian superblock is named, not read.
int ProbeUfs(const uint8_t* s) {
  // The registry's sector: at least 512 bytes, all the type test reads.
  const std::span<const uint8_t> sector(s, kMinBlock);
  if (const int t = GetUFSSuperBlockType(sector, 0)) return t == 5 ? kVolUfs1 : kVolUfs2;
  if (const int t = GetUFSSuperBlockType(sector, 1)) return t == 5 ? kVolUfs1 : kVolUfs2;
  return 0;
}

// The whole superblock is read (its magic, UFS2's size and location lie
// past the first sector); the volume starts where the superblock's
// location says (UFS2 at 8, 64 or 256 KiB; UFS1 at 8 KiB).
void LocateUfs(BootLocate& w) {
  const uint32_t ss = w.sectorBytes;
  if (!ss || kSuperBlockBytes % ss || !w.drive) return;
  std::vector<uint8_t>& boot = *w.boot;
  if (boot.size() < kSuperBlockBytes) {
    std::unique_ptr<uint8_t[]> more(new (std::nothrow) uint8_t[kSuperBlockBytes]);
    if (!more || !ReadSectorsWaited(*w.drive, w.position, kSuperBlockBytes, more.get())) return;
    boot.assign(more.get(), more.get() + kSuperBlockBytes);
  }
  const bool swapped = !GetUFSSuperBlockType(boot, 0);
  const UfsSuperBlock sb = ParseUfsSuperBlock(boot, swapped);
  const int type = sb.MagicType();
  if (!type || !UfsGeometryAgrees(sb, type) || sb.fragmentSize < ss) return;
  const int64_t back = int64_t(UfsSuperBlockOffset(sb, type) / ss);
  if (w.position < back) return;
  if (__builtin_mul_overflow(uint64_t(sb.fragmentSize / ss), sb.TotalFragments(type), &w.size)) return;
  w.start = w.position - back;
}

// A volume past the drive's end is kept when its root folder is on the
// drive and reads right.
bool KeepsUfsPastDriveEnd(CVol& volume, Drive& drive) {
  auto* v = dynamic_cast<CUFS1Vol*>(&volume);
  if (!v || v->bigEndian) return false;
  const uint32_t ds = drive.SectorSize() ? drive.SectorSize() : 512;
  if ((unsigned __int128)v->sizeSectors * (v->sectorSize ? v->sectorSize : ds) > (unsigned __int128)INT64_MAX)
    return false;
  if (!v->drive) v->drive = &drive;
  return UfsRootLooksRight(v);
}

bool IsUfsSuperKind(const uint8_t* s, const ClassifyContext*) { return ProbeUfs(s) != 0; }

// Every group keeps a copy of the superblock: one met in the sector pass
// cannot place its volume, and is only traced.
int TraceUfsSuper(SectorVisit& visit) {
  if (traceUnixFsA)
    TracePrintfA("UFS superblock @ %I64d%s\n", visit.position,
                 GetUFSSuperBlockType({visit.sector, size_t(visit.bytesLeft)}, 0) ? "" : " (big-endian)");
  return 1;
}

// ---- reading ----

const UnixNode* AsUfsNode(const cnode* node) {
  return node && node->Family() == kNodeUfs ? static_cast<const UnixNode*>(node) : nullptr;
}

// Where a file's data ends at most: the block map's last block (a list
// with a pointer past the volume maps nothing): a size past it and past
// the volume is damage, and the file ends there.
uint64_t UfsDataEnd(CVol& volume, const cnode& node) { return UnixMappedDataEnd(volume, AsUfsNode(&node)); }

// Nodes read through their block list: nothing to build (a size past the
// map's last block is bounded by UfsDataEnd). A file listed Corrupt (its
// inode breaks the layout's rules) is counted so however it reads.
bool MapUfsNode(CVol& volume, const cnode& node, const void*, uint32_t* corruptOut) {
  if (corruptOut) *corruptOut = 0;
  if (corruptOut && node.size && (node.flags & kNodeGradeMask) == GradeBits(kGradeCorrupt)) {
    *corruptOut = 1;
    volume.mapDamage =
        u"Its inode does not fit the file system's layout: its size or blocks may not be the ones written.";
  }
  return true;
}

int64_t ReadUfsData(CVol& volume, const cnode& node, uint64_t offset, uint8_t* buffer, size_t capacity) {
  return ReadUnixMappedData(volume, AsUfsNode(&node), offset, buffer, capacity);
}

// A block map's holes: pointers that are 0.
uint64_t UfsHoleRun(CVol& volume, const cnode& node, uint64_t offset, uint64_t length, bool* hole) {
  return UnixMappedHoleRun(volume, AsUfsNode(&node), offset, length, hole);
}

bool AlwaysBlockMapped(const cnode*) { return true; }

const NodeOps kNodeOps = {.create = CreateUfsNode,
                          .destroy = DestroyUnixNode,
                          .copyFields = CopyUnixNodeFields,
                          .fileTime = GetUnixNodeFileTime,
                          .firstSector = GetUnixNodeFirstSector,
                          .blockMapped = AlwaysBlockMapped,
                          .traits = kNodeTraitNoSymlinks | kNodeTraitSparseFiles};

const SectorKindEntry kSectorKinds[] = {
    {kSectUfsSuper, IsUfsSuperKind, TraceUfsSuper, 120},
};

// The rows of ext's properties; the superblock (read whole) 8 KiB (UFS1) or
// 64 KiB (UFS2: unless the volume's own says 8 or 256) into the volume.
constexpr VolumeDialogFacts kUfsDialog = {.rowMessages = {585, 586, 587, 588},
                                          .rowsReadOnly = true,
                                          .blockLabelled = true,
                                          .checksInodeSize = true,
                                          .bootBlockBytes = kSuperBlockBytes};

// The dialog of a UFS volume whose superblock lies `superBlock` bytes in.
constexpr VolumeDialogFacts UfsDialogAt(uint64_t superBlock) {
  VolumeDialogFacts d = kUfsDialog;
  d.bootBlockOffset = superBlock / 512;
  return d;
}

const FamilyType kTypes[] = {
    {.code = kVolUfs1, .name = u"UFS1", .dialog = UfsDialogAt(kSuperBlockUfs1)},
    {.code = kVolUfs2, .name = u"UFS2", .dialog = UfsDialogAt(kSuperBlockUfs2)},
};

const FamilyVolumeOps kVolume = {
    .create = CreateUfsVolume,
    .init = InitUfsVolume,
    .confirm = ConfirmUfsVolume,
    .isRootId = IsUfsRoot,
    .notReadReason = UfsNotRead,
    .damageNote = [](const CVol& v) { return UnixLostNamesNote(v, u"UFS"); },
    .readSettingRow = ReadUnixSettingRow,
    .bootBlockOffset = UfsBootBlockOffset,
};

const FamilySearchOps kSearch = {.probe = ProbeUfs, .locate = LocateUfs, .keepsPastDriveEnd = KeepsUfsPastDriveEnd};

const FamilyDataOps kData = {.map = MapUfsNode, .read = ReadUfsData, .dataEnd = UfsDataEnd, .holeRun = UfsHoleRun};

const FamilyScanOps kScans = {
    .walkFolders = kWalkInQuickScan | kWalkInLongScan,
    .parseEntries = ParseUfsEntries,
    .sectorKinds = kSectorKinds,
};

const FamilySessionOps kSessions = {UnixWriteVolumeTail, UfsReadVolumeTail, UnixWriteNodeTail, UnixReadNodeTail};

const VolumeFamily kFamily = {"ufs", kTypes, kNodeUfs, &kNodeOps, &kVolume, &kSearch, &kData, &kScans, &kSessions};

}  // namespace

void RegisterUfsFamily() { RegisterVolumeFamily(kFamily); }
