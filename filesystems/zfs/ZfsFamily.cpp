// The ZFS family: a pool found through its vdev label, read as one volume
// whose datasets the folder walk takes one after the other, their folders
// ZAP objects and their files' data through block pointers.
#include "filesystems/zfs/ZfsFamily.h"

#include <algorithm>
#include <string>
#include <vector>

#include "filesystems/zfs/BlockPointer.h"
#include "filesystems/zfs/Label.h"
#include "filesystems/zfs/OpenNode.h"
#include "filesystems/zfs/ZfsEntries.h"
#include "filesystems/zfs/ZfsNode.h"
#include "filesystems/zfs/ZfsSupportBlock.h"
#include "filesystems/zfs/ZfsSession.h"
#include "filesystems/zfs/ZfsVolume.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "platform/Format.h"
#include "storage/Drive.h"
#include "storage/RDrive.h"
#include "volumes/FolderWalk.h"
#include "volumes/Node.h"
#include "volumes/ScanSink.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"

using namespace zfs;

namespace {

bool IsUberblock(const uint8_t* s) {
  const uint64_t v = Le64(s);
  return v == kUberblockMagic || v == kUberblockMagicSwapped;
}

int ProbeZfs(const uint8_t* s) { return IsUberblock(s) ? kVolZfs : 0; }

// One pool label per drive: the first uberblock met places the pool (its
// label's start and allocatable size) and hands its active uberblock with
// the label's facts to the initialiser.
void LocateZfs(BootLocate& w) {
  if (!w.drive || w.drive->zfsLabelSeen) return;
  w.drive->zfsLabelSeen = 1;
  ZfsLabel label;
  const int64_t start = ZFSReadLabel(*w.drive, w.position, ProgramOptions().uberblockBackVersion, &label);
  if (!label.listFound || !label.haveUberblock || !w.sectorBytes) return;
  w.start = start;
  w.size = label.asize / w.sectorBytes;
  if (w.boot) *w.boot = MakeZfsBootBlock(label, w.position);
}

CVol* CreateZfsVolume(uint8_t) { return new (std::nothrow) CZFSVol(); }

bool InitZfsVolume(CVol& volume, const uint8_t* boot, int64_t sector, Drive* drive) {
  auto* v = dynamic_cast<CZFSVol*>(&volume);
  if (!v) return false;
  if (drive) v->drive = drive;
  return InitZFSVol(*v, boot, sector);
}

// A pool whose label and MOS were read is kept when the source ends before
// its last sector (a partial image): what lies past the end is unreadable.
bool KeepsZfsPastDriveEnd(CVol& volume, Drive&) {
  auto* v = dynamic_cast<CZFSVol*>(&volume);
  return v && v->mos;
}

bool IsZfsRoot(const CVol& volume, uint32_t id) {
  const auto* v = dynamic_cast<const CZFSVol*>(&volume);
  if (!v) return false;
  for (const ZfsDataset& ds : v->datasets)
    if (!ds.zvol && uint32_t(ds.rootObject) == id) return true;
  return false;
}

WString Wide(const std::string& text) {
  return ConvertNameToWide(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// What the scan of the pool could not read or vouch for, one line each:
// top-level vdevs this source does not hold, datasets passed over and why,
// features the pool needs that this reader lacks, and blocks none of whose
// copies matched their checksum.
WString ZfsDamageNote(const CVol& volume) {
  const auto* v = dynamic_cast<const CZFSVol*>(&volume);
  if (!v || !v->mos) return WString();
  std::vector<WString> lines;
  const WString pool = ZfsPoolText(*v);
  std::vector<uint32_t> missing = v->vdevsMissing;
  if (v->vdevId >= 0)
    for (uint64_t k = 0; k < v->vdevChildren && k < kMaxNotedVdevs; ++k)
      if (k != uint64_t(v->vdevId) && std::find(missing.begin(), missing.end(), uint32_t(k)) == missing.end())
        missing.push_back(uint32_t(k));
  std::sort(missing.begin(), missing.end());
  if (!missing.empty()) {
    WString list;
    for (uint32_t k : missing) list += (list.empty() ? u"" : u", ") + FormatW(u"%u", k);
    const WString count = v->vdevChildren ? FormatW(u" has %I64d top-level vdevs; this source is vdev %I64d",
                                                    int64_t(v->vdevChildren), int64_t(v->vdevId))
                                          : FormatW(u": this source is its top-level vdev %I64d", int64_t(v->vdevId));
    lines.push_back(pool + count + u". Missing: vdev " + list +
                    u". Files with blocks on them are incomplete (listed Corrupt, read with zeros there); folders "
                    u"there are not read.");
  }
  for (const std::string& note : v->datasetNotes)
    lines.push_back(pool + u": dataset " + Wide(note) + u"; it is not read, the rest of the pool is.");
  if (const std::vector<std::string> lacked = ZfsFeaturesNotRead(v->labelFeatures); !lacked.empty()) {
    WString list;
    for (const std::string& f : lacked) list += (list.empty() ? u"" : u", ") + Wide(f);
    lines.push_back(pool + u" uses features this reader does not read: " + list +
                    u". What uses them is not read or is incomplete.");
  }
  if (v->unverifiedBlocks) {
    WString line = pool + FormatW(u": %I64d of %I64d blocks read failed their checksum on every copy and were taken "
                                  u"as they stand; what was read from them may be wrong.",
                                  int64_t(v->unverifiedBlocks), int64_t(v->checkedBlocks));
    if (v->rootUnverified) line += u" The pool's root block is among them.";
    if (dynamic_cast<const RDrive*>(v->drive))
      line += u" The members of the RAID-Z set may be in the wrong order, or not this pool's.";
    lines.push_back(line);
  }
  WString out;
  for (const WString& l : lines) out += (out.empty() ? u"" : u"\n") + l;
  return out;
}

bool IsUberblockKind(const uint8_t* s, const ClassifyContext*) { return IsUberblock(s); }

bool MapZfsNode(CVol& volume, const cnode& node, const void*, uint32_t*) {
  auto* v = dynamic_cast<CZFSVol*>(&volume);
  const ZfsNode* z = AsZfsNode(&node);
  return v && z && v->LoadNodeDnode(*z);
}

// The node's object opened for reading (the one mapped last, else loaded
// now), or null.
ZfsOpenNode* MappedObject(CVol& volume, const cnode& node) {
  auto* v = dynamic_cast<CZFSVol*>(&volume);
  const ZfsNode* z = AsZfsNode(&node);
  if (!v || !z) return nullptr;
  if ((!v->mapped || v->mappedDataset != z->datasetIndex || v->mappedObject != z->object) && !v->LoadNodeDnode(*z))
    return nullptr;
  return v->mapped.get();
}

// A folder's blocks are read strictly (what cannot be read ends it); a
// file's unreadable blocks read as zeros and make the file incomplete.
int64_t ReadZfsNodeData(CVol& volume, const cnode& node, uint64_t offset, uint8_t* buffer, size_t capacity) {
  auto* v = dynamic_cast<CZFSVol*>(&volume);
  if (!v || !buffer || !MappedObject(volume, node)) return -1;
  const bool folder = node.IsDirectory();
  const uint64_t end = folder ? v->mapped->SpanBytes() : node.size;
  uint32_t bad = 0;
  const int64_t got =
      v->mapped->Read(offset, capacity, end, buffer, folder ? ZfsReadMode::kStrict : ZfsReadMode::kLenient, &bad);
  v->readFaults += bad;
  return got;
}

// Where the object's blocks end. A size past the pool's end whose blocks
// end before it is cut there (a damaged dnode's size of 2^64 - 1 wrote
// zeros until the destination was full).
uint64_t ZfsDataEnd(CVol& volume, const cnode& node) {
  ZfsOpenNode* o = MappedObject(volume, node);
  return o ? o->SpanBytes() : UINT64_MAX;
}

// A block whose pointer is a hole, and every block past the highest one (a
// sparse tail), reads as zeros by ZFS's own definition: written as a hole
// (a sparse file went out as zeros in full). A pointer that cannot be had
// is data: the read counts it.
uint64_t ZfsHoleRun(CVol& volume, const cnode& node, uint64_t offset, uint64_t length, bool* hole) {
  *hole = false;
  ZfsOpenNode* o = MappedObject(volume, node);
  const uint64_t bs = o ? o->BlockBytes() : 0;
  if (!o || !bs || !length || node.IsDirectory()) return length;
  const uint64_t last = o->Dnode().maxBlkId;
  auto holeAt = [&](uint64_t id) {
    uint8_t p[kBlkPtrBytes];
    return id > last || (o->PointerOf(id, p) && ZFSBlkPtrCheck(p, volume.sizeSectors, volume.sectorSize) == kBpHole);
  };
  uint64_t id = offset / bs;
  *hole = holeAt(id);
  if (id > last) return length;
  uint64_t run = bs - offset % bs;
  while (run < length && id < last && holeAt(id + 1) == *hole) {
    ++id;
    run += bs;
  }
  return std::min(run, length);
}

bool NextZfsRoots(CVol& volume, FolderWalk& walk, bool restart) {
  auto* v = dynamic_cast<CZFSVol*>(&volume);
  return v && ScanZfsDatasets(*v, walk, restart);
}

const NodeOps kNodeOps = {.create = CreateZfsNode,
                          .destroy = DestroyZfsNode,
                          .copyFields = CopyZfsNodeFields,
                          .fileTime = GetZfsNodeFileTime,
                          .location = ZfsNodeLocation,
                          .fullId = ZfsFolderKey,  // object numbers repeat across datasets
                          .traits = kNodeTraitCreationTime | kNodeTraitNoSymlinks};

const SectorKindEntry kSectorKinds[] = {
    {kSectZfsUberblock, IsUberblockKind, nullptr, 230},
};

// A pool is not made from one block the volume dialog reads.
const FamilyType kTypes[] = {
    {.code = kVolZfs, .name = u"ZFS", .dialog = {.bootBlockReadable = false}},
};

const FamilyVolumeOps kVolume = {
    .create = CreateZfsVolume, .init = InitZfsVolume, .isRootId = IsZfsRoot, .damageNote = ZfsDamageNote};

const FamilySearchOps kSearch = {.probe = ProbeZfs, .locate = LocateZfs, .keepsPastDriveEnd = KeepsZfsPastDriveEnd};

const FamilyDataOps kData = {.map = MapZfsNode, .read = ReadZfsNodeData, .dataEnd = ZfsDataEnd, .holeRun = ZfsHoleRun};

const FamilyScanOps kScans = {
    .walkFolders = kWalkInQuickScan | kWalkInLongScan,
    .parseEntries = ParseZfsFolderPiece,
    .nextRoots = NextZfsRoots,
    .folderBytes = ZfsFolderBytes,
    .sectorKinds = kSectorKinds,
};

const FamilySessionOps kSessions = {ZfsWriteVolumeTail, ZfsReadVolumeTail, ZfsWriteNodeTail, ZfsReadNodeTail};

const VolumeFamily kFamily = {"zfs", kTypes, kNodeZfs, &kNodeOps, &kVolume, &kSearch, &kData, &kScans, &kSessions};

}  // namespace

void RegisterZfsFamily() {
  RegisterVolumeFamily(kFamily);
  InstallZfsSupportBlock();
}
