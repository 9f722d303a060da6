#include "filesystems/ntfs/LongScan.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "filesystems/ntfs/Definitions.h"
#include "filesystems/ntfs/DevBitmap.h"
#include "filesystems/ntfs/FolderPaths.h"
#include "filesystems/ntfs/IndexNames.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/LooseSystemFiles.h"
#include "filesystems/ntfs/MftScan.h"
#include "filesystems/ntfs/NtfsBoot.h"
#include "filesystems/ntfs/NtfsFileData.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "filesystems/ntfs/RecycleBin.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/FileFilter.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "storage/Drive.h"
#include "volumes/BootVolume.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"
#include "volumes/RunList.h"
#include "volumes/ScanSink.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

namespace {

// The record size a FILE header claims; 1024 when it names none we know.
uint32_t HeaderRecordSize(const uint8_t* record) {
  const uint32_t alloc = Le32(record + ntfs::kRecAllocated);
  return (alloc == 1024 || alloc == 2048 || alloc == 4096) ? alloc : 1024;
}

// The number a record holds in its header; kNoNodeId for a record of the
// older layout, which holds none.
uint32_t HeaderRecordNumber(const uint8_t* record) {
  return Le16(record + ntfs::kRecUsaOffset) == ntfs::kRecNewUsaOffset ? Le32(record + ntfs::kRecNumber)
                                                                      : uint32_t(kNoNodeId);
}

// Whether the record at volume byte `volByte` sits where its own $MFT puts
// record `id`.
bool AtHome(NTFSVol* vol, uint32_t id, uint64_t volByte) {
  const uint64_t streamByte = uint64_t(id) * vol->recordSize;
  if (vol->mftMap) {
    const uint64_t at = vol->mftMap->MapByte(streamByte);
    if (at) return at == volByte;
  }
  return uint64_t(vol->mftSector) * vol->sectorSize + streamByte == volByte;
}

// Whether the volume's $MFT holds record `id` somewhere other than volume
// byte `volByte`: its map puts it elsewhere, or, whole, maps no such
// record (a map with lost pieces, or one taken from the records found,
// may not know where its $MFT goes on).
bool ElsewhereInMft(NTFSVol* vol, uint32_t id, uint64_t volByte) {
  const uint64_t at = vol->mftMap->MapByte(uint64_t(id) * vol->recordSize);
  if (at) return at != volByte;
  return vol->mftMapWhole && !vol->statusFromRecords;
}

// Whether volume byte `volByte` lies in the volume's $MFTMirr (its first
// records, or a cluster of them).
bool InMirror(const NTFSVol* vol, uint64_t volByte) {
  if (!vol->mirrorSector) return false;
  const uint64_t mirror = uint64_t(vol->mirrorSector) * vol->sectorSize;
  const uint64_t length = std::max<uint64_t>(4ull * vol->recordSize, vol->clusterSize);
  return volByte >= mirror && volByte < mirror + length;
}

// The NTFS volume of the drive's table whose record grid holds the record
// at drive sector `position`: the record lies inside the volume at a whole
// number of records from its start. A volume whose $MFT is known holds
// only its own records (numbered `id`, where it puts them) and the copies
// of its mirror: a record elsewhere on its grid is another $MFT's (an
// earlier format's, perhaps of another cluster size), whose numbers and
// runs mean nothing in this one. Null when none holds it. The default
// volume's grid is no evidence (every even sector lies on it): a record
// there stays loose, so a lost volume's system records still make it.
NTFSVol* VolumeOfRecord(Drive* drive, int64_t position, uint32_t recordBytes, uint32_t id) {
  if (!drive) return nullptr;
  const uint32_t ds = drive->SectorSize();
  const uint32_t n = VolumeCount(*drive);
  for (uint32_t i = 0; i < n; i++) {
    CVol* v = VolumeAt(*drive, i);
    if (!v || v->type != kVolNtfs || uint64_t(position) < v->startSector) continue;
    auto* nv = static_cast<NTFSVol*>(v);
    if (nv->defaultVolume || nv->recordSize != recordBytes) continue;
    const uint64_t offset = (uint64_t(position) - v->startSector) * ds;
    if (offset % recordBytes) continue;
    if (offset + recordBytes > VolumeLengthOnDrive(*v, *drive) * ds) continue;
    if (id != kNoNodeId && nv->mftMap && ElsewhereInMft(nv, id, offset) && !InMirror(nv, offset)) continue;
    return nv;
  }
  return nullptr;
}

void ParseRebuiltVolume(ScanSink& engine, Drive* drive, int32_t index) {
  CVol* v = index >= 0 && drive ? VolumeAt(*drive, uint32_t(index)) : nullptr;
  if (!v) return;
  v->engine = &engine;
  NTFS::ParseFoundVolume(*v, engine);
}

}  // namespace

int NTFS::VisitFileRecord(SectorVisit& visit) {
  ScanSink& engine = *visit.engine;
  const uint32_t recordBytes = HeaderRecordSize(visit.sector);
  if (visit.bytesLeft < recordBytes) {
    visit.needBytes = recordBytes;
    return 1;
  }
  const uint32_t ds = visit.drive ? visit.drive->SectorSize() : 512;
  visit.consumedSectors = std::max<uint32_t>(1, recordBytes / ds);
  // Past a lost $MFT's end: its system records make its volume, read at
  // once (before this record, which may be a copy its $MFT holds).
  ParseRebuiltVolume(engine, visit.drive, NTFS::FlushSystemRecords(engine, visit.drive, visit.position, false));
  NTFSVol* vol = VolumeOfRecord(visit.drive, visit.position, recordBytes, HeaderRecordNumber(visit.sector));
  // The parser works on a copy: it applies the fix-up in place.
  uint8_t record[4096];
  std::memcpy(record, visit.sector, recordBytes);
  inode work;
  work.Init(record, vol);
  work.recordSizeHint = recordBytes;
  work.drive = visit.drive;
  work.names = &engine.Nodes();
  work.position = uint64_t(visit.position);
  engine.CountStat(kStatRecordsRead);
  if (work.parseEntry() != 0 || (work.errors & kInodeErrFixup)) {
    engine.CountStat(kStatRecordsSkipped);
    return 1;
  }
  engine.CountStat(kStatRecordsParsed);
  // Extension records carry attributes of their base record only: their
  // runs are kept for it.
  if (work.baseRefLow || (work.baseRefHigh & 0xFFFF)) {
    NTFS::CollectExtensionRecord(engine, work);
    return 1;
  }
  if (work.id == kNoNodeId) {
    const int sys = NTFS::SystemFileRecordNumber(work.fileName);
    if (sys >= 0) work.id = uint32_t(sys);
  }
  const bool folder = work.IsDirectory();
  if (!folder && !work.hasName) return 1;
  if (vol) {
    const uint64_t volByte = (uint64_t(visit.position) - vol->startSector) * ds;
    // A record whose number the volume's own $MFT holds was read with it:
    // this one is a copy (the mirror, a log page) or an older record.
    if (vol->mftMap && work.id != kNoNodeId && work.id < vol->RecordCount()) return 1;
    work.volumeIndex = uint16_t(vol->index);
    if (work.id != kNoNodeId && AtHome(vol, work.id, volByte)) work.flags |= kInodeAtHome | kInodeNumberKnown;
    vol->SetNodeClusterCode(&work);
  }
  if (NTFS::TakeRecycleRecord(vol, work)) return 1;
  if ((work.flags2 & ntfs::kRecInUse) == 0) work.flags |= kNodeDeleted;
  if ((work.flags & kNodeDeleted) && !work.runs && work.residentData && work.size != 0 && work.size < 1024)
    work.flags = uint16_t((work.flags & ~kNodeGradeMask) | GradeBits(kGradeGood));
  int64_t index = -1;
  cnode* stored = engine.AddNewNode(&work, true, &index);
  if (stored && !stored->IsDirectory() && !(stored->flags & kNodeHandedOver)) engine.AddFoundCount(1);
  if (!vol && stored && work.id < 9) NTFS::CollectSystemRecord(engine, visit.drive, work);
  return 1;
}

int NTFS::VisitBootSector(SectorVisit& visit) {
  if (!visit.drive) return 1;
  const int64_t start = ResolveNtfsBootCopy(visit.position, visit.sector, visit.drive);
  if (start < 0) return 1;
  visit.volumeFound = ProcBootCm(start, visit.sector, kVolNtfs, nullptr, visit.drive);
  return 1;
}

void NTFS::ParseFoundVolume(CVol& volume, ScanSink& engine) {
  auto* v = static_cast<NTFSVol*>(&volume);
  if (NtfsReadMft(v, 0) != 0 || !v->mftNode) return;
  NtfsParseMft(v, engine, 0, 0);
}

namespace {

// The folders a node's parent is looked up among: its volume's; for a
// record without a volume, the records of the same lost $MFT (those whose
// numbers put the $MFT's start at the same place).
class OrphanGroups {
 public:
  static constexpr uint32_t kNoGroup = 0xFFFFFFFFu;
  // `told` learn, for each group made, the volume whose sectors held its
  // $MFT: folders its records lost are also looked up among the names the
  // index buffers there give.
  OrphanGroups(const Drive* drive, std::initializer_list<NtfsFolderPaths*> told)
      : drive_(drive), ss_(drive && drive->SectorSize() ? drive->SectorSize() : 512), told_(told) {}
  uint32_t Group(const cnode* c) {
    if (c->volumeIndex != kNoVolume) return c->volumeIndex;
    if (c->id == kNoNodeId || !(c->flags & kInodeNumberFromHeader)) return kNoGroup;
    const uint64_t recordBytes = std::max<uint32_t>(1024, ss_);
    const uint64_t at = static_cast<const snode*>(c)->position * ss_;
    const uint64_t back = uint64_t(c->id) * recordBytes;
    if (back > at) return kNoGroup;
    auto [it, made] = groups_.emplace(at - back, uint32_t(0x10000 + groups_.size()));
    if (made && drive_) {
      const int32_t held = NtfsVolumeHolding(*drive_, int64_t((at - back) / ss_));
      const CVol* v = held >= 0 ? VolumeAt(*drive_, uint32_t(held)) : nullptr;
      if (v && v->type == kVolNtfs) {
        const auto* nv = static_cast<const NTFSVol*>(v);
        const bool sameStart = (v->startSector + uint64_t(nv->mftSector)) * ss_ == at - back;
        for (NtfsFolderPaths* p : told_) p->IndexedAlso(it->second, uint32_t(held), sameStart);
      }
    }
    return it->second;
  }

 private:
  const Drive* drive_;
  const uint32_t ss_;
  std::vector<NtfsFolderPaths*> told_;
  std::unordered_map<uint64_t, uint32_t> groups_;  // lost $MFT start -> group
};

}  // namespace

namespace {

// Whether the listing at the pass's end shows the node: a file not shown
// yet, with a name, of the kind the scan lists and through the name filter.
bool StillToShow(const cnode* n, uint8_t show, const FileFilter* filter) {
  if (!n || !n->IsSnode() || (n->flags & (kNodeHandedOver | kInodeCarved)) || n->IsDirectory()) return false;
  if ((n->flags & kNodeDeleted) ? !(show & 1) : !(show & 2)) return false;
  const WString name = n->GetNameW();
  return !name.empty() && (!filter || filter->ContainsW(name));
}

// Which files the pass's end still shows and whether any of them sits
// below a folder chain that breaks off among the folder nodes found. A
// record the listing leaves out (a reserved one has no name) needs no
// folder: naming folders from every index again for it took most of the
// pass's end, and with nothing left to show no index is read.
struct StillShown {
  bool any = false, chainBroken = false;
};
StillShown FilesStillShown(ScanSink& engine, OrphanGroups& groups, NtfsFolderPaths& found) {
  CNdArray& nodes = engine.Nodes();
  const uint8_t show = engine.Options().scanFlag.load();
  const FileFilter* filter = engine.Options().fileFilter.get();
  StillShown r;
  for (int64_t i = 0, n = nodes.Count(); i < n; i++) {
    const cnode* c = nodes.GetAt(i);
    if (!StillToShow(c, show, filter)) continue;
    r.any = true;
    const uint32_t group = groups.Group(c);
    if (group != OrphanGroups::kNoGroup && !found.Path(group, c->parentId).complete) {
      r.chainBroken = true;
      break;
    }
  }
  return r;
}

// The grades loose files take from the NTFS volumes that hold their
// places. One whose data was written on clusters of another size than any
// of them has (a volume formatted again on other clusters) is Corrupt:
// read through them its runs lead to other data. One of an earlier $MFT
// that started where the $MFT of a volume made after it starts (its own
// times all come before) lies in a volume formatted over its own: the
// clusters that volume has in use are no longer its, and one holding any
// of them is Poor; so are those that other volumes made after it have in
// use where the disk was partitioned again. Records of a volume inside a
// file (a disk image kept there) imply another $MFT start and are left as
// they are; so is a record another volume has in use, and a file that
// holds another volume's first sector (the image of that volume). Each
// volume's bitmap is read once (NTFSVol::OverMap).
class LooseGrades {
 public:
  explicit LooseGrades(Drive& drive) : drive_(drive) {}
  void Grade(cnode* n) {
    if (!n->IsSnode() || (n->flags & kInodeCarved)) return;
    const auto* s = static_cast<const snode*>(n);
    const uint64_t written = NTFS::WrittenClusterBytes(s);
    const uint64_t made = std::max(s->creationTime, s->writeTime);
    const bool numbered = n->id != kNoNodeId && (n->flags & kInodeNumberFromHeader) && made;
    const uint32_t ds = drive_.SectorSize() ? drive_.SectorSize() : 512;
    bool held = false, fits = !written, overwritten = false;
    // The volume formatted over the record's own, whose clusters its runs
    // count (it started where that one did).
    NTFSVol* frame = nullptr;
    for (uint32_t i = 0, count = VolumeCount(drive_); i < count; i++) {
      CVol* v = VolumeAt(drive_, i);
      if (!v || v->type != kVolNtfs || s->position < v->startSector ||
          s->position - v->startSector >= VolumeLengthOnDrive(*v, drive_))
        continue;
      auto* vol = static_cast<NTFSVol*>(v);
      held = true;
      fits = fits || vol->clusterSize == written;
      if (frame || !numbered || !vol->mftNode || vol->mftNode->creationTime <= made || !vol->recordSize) continue;
      const uint64_t mftStart = (vol->startSector + uint64_t(vol->mftSector)) * ds;
      if (s->position * ds != mftStart + uint64_t(n->id) * vol->recordSize) continue;
      frame = vol;
      overwritten = vol->OverMap() && vol->OverMap()->HoldsAnyOf(n, *vol);
    }
    for (uint32_t i = 0, count = VolumeCount(drive_); frame && !overwritten && i < count; i++) {
      CVol* v = VolumeAt(drive_, i);
      if (!v || v == frame || v->type != kVolNtfs || v->sectorSize != frame->sectorSize) continue;
      auto* vol = static_cast<NTFSVol*>(v);
      if (!vol->mftNode || vol->mftNode->creationTime <= made) continue;
      const uint64_t at = s->position * ds;
      if (CDevBitmap::RunsHold(n, *frame, vol->startSector * uint64_t(vol->sectorSize))) continue;
      CDevBitmap* bitmap = vol->OverMap();
      if (bitmap && !bitmap->HoldsDriveBytes(at, at + std::max<uint32_t>(frame->recordSize, 1)))
        overwritten = bitmap->HoldsAnyOf(n, *frame);
    }
    if (held && !fits) n->flags = uint16_t((n->flags & ~kNodeGradeMask) | GradeBits(kGradeCorrupt));
    else if (overwritten) n->flags = uint16_t((n->flags & ~kNodeGradeMask) | GradeBits(kGradePoor));
  }

 private:
  Drive& drive_;
};

// System records still collected at the pass's end make their volume;
// loose records take the runs of their extension records.
void CompleteLooseRecords(ScanSink& engine, Drive* drive) {
  ParseRebuiltVolume(engine, drive, NTFS::FlushSystemRecords(engine, drive, 0, true));
  NTFS::AttachExtensionRecords(engine, drive);
}

}  // namespace

void NTFS::FinishLongScan(ScanSink& engine, Drive* drive) {
  TRACE_FN("DisplayRemainingFiles");
  CompleteLooseRecords(engine, drive);
  CNdArray& nodes = engine.Nodes();
  NtfsFolderPaths paths(nodes);
  NtfsFolderPaths found(nodes);  // the folder nodes alone
  OrphanGroups groups(drive, {&paths, &found});
  for (int64_t i = 0, n = nodes.Count(); i < n; i++) {
    const cnode* c = nodes.GetAt(i);
    if (!c || !c->IsSnode() || !c->IsDirectory() || c->id == kNoNodeId) continue;
    // The first one wins: the $MFT's own records come before loose ones.
    const uint32_t group = groups.Group(c);
    if (group == OrphanGroups::kNoGroup) continue;
    paths.AddFolder(group, c->id, uint32_t(i));
    found.AddFolder(group, c->id, uint32_t(i));
  }
  // Folders lost with their records are named from their parents' indexes:
  // first those of the folders found (their records read again), when a
  // file still to be shown needs it, then the buffers no folder took.
  const StillShown still = FilesStillShown(engine, groups, found);
  if (!still.any) return;
  if (still.chainBroken)
    MapFilesToParent(engine, drive, paths, [&](const cnode* c) { return groups.Group(c); });
  MapIndexedFolders(engine, drive, paths);
  const AppState& options = engine.Options();
  const uint8_t show = options.scanFlag.load();
  const WString extra = FormatW(u"\\%s\\%s", Msg(15), Msg(39));
  std::unique_ptr<LooseGrades> grades;
  if (drive) grades = std::make_unique<LooseGrades>(*drive);
  const int64_t count = nodes.Count();
  for (int64_t i = 0; i < count && !engine.StopRequested(); i++) {
    cnode* n = nodes.GetAt(i);
    if (!StillToShow(n, show, options.fileFilter.get())) continue;
    const bool deleted = (n->flags & kNodeDeleted) != 0;
    if (grades && n->volumeIndex == kNoVolume && !n->IsDirectory()) grades->Grade(n);
    WString folder;
    const uint32_t group = groups.Group(n);
    if (group == OrphanGroups::kNoGroup) {
      folder = extra + FormatW(u"%u\\", n->parentId);
    } else {
      const NtfsFolderPaths::Folder& f = paths.Path(group, n->parentId);
      folder = f.path;
      if (f.inRecycle && n->volumeIndex != kNoVolume && drive) {
        CVol* v = VolumeAt(*drive, n->volumeIndex);
        if (v && v->type == kVolNtfs) folder = NTFS::RecycledFolder(static_cast<NTFSVol*>(v), n, f.path, engine);
      }
    }
    const WString shownName = n->GetNameW();
    WString full = folder + shownName;
    if (engine.PathFilterMatch(full.c_str()) != 0) continue;
    WString prefix;
    if (n->volumeIndex != kNoVolume && drive) {
      if (CVol* v = VolumeAt(*drive, n->volumeIndex)) prefix.assign(v->driveLetter);
    }
    n->flags |= kNodeHandedOver;
    engine.CountStat(kStatItemsFound);
    if (deleted) engine.CountStat(kStatDeletedFound);
    engine.AddFoundCount(-1);
    if (engine.StoreFileItem(prefix, folder, i) == 2) break;
  }
}
