// The NTFS metadata pass of a Quick Scan: the volume's $MFT is read in large
// pieces, every FILE record becomes a node, folders are mapped by record
// number; the shown nodes whose folders are known go out after each chunk,
// the rest (a parent later in the $MFT, a recycle bin's items) once every
// record is known.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "filesystems/ntfs/MftScan.h"

#include "filesystems/ntfs/Definitions.h"
#include "filesystems/ntfs/DevBitmap.h"
#include "filesystems/ntfs/FolderPaths.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/NtfsFileData.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "filesystems/ntfs/RecycleBin.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/JobQueue.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "storage/RDrive.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"
#include "volumes/ScanSink.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

namespace {

// Records are read a quarter of a megabyte at a time; those whose folders
// are known go to the view once a megabyte of them (as many rows appear
// together, and in the same order, as when a chunk was a megabyte).
constexpr uint32_t kChunkBytes = 0x40000;
constexpr uint32_t kHandOverBytes = 0x100000;
// Chunks copied from memory by one job of the copying thread.
constexpr size_t kCopiedChunks = 4;
// Below this a source holds no volume of any family (a boot sector and
// the least of its metadata).
constexpr uint64_t kSmallestVolumeBytes = 4096;

// The compressed files whose units the pass samples, and the units at most.
constexpr size_t kSampledCompressedFiles = 16;
constexpr uint32_t kSampledUnits = 64;
constexpr uint32_t kSampledLogPages = 64;
// A file's units looked at, those of holes included.
constexpr uint32_t kUnitsLookedAt = 1024;

}  // namespace

int NtfsReadMft(NTFSVol* volume, int report) {
  TRACE_FN("NTFSObj::ReadMFT");
  if (!volume) return -1;
  if (volume->LoadMftNode() != 0 || !volume->mftMap || volume->RecordCount() == 0) {
    if (report) {
      // A source too small for any volume is named as such: a Long Scan
      // would find nothing either.
      const Drive* d = volume->drive;
      if (d && uint64_t(d->SectorCount()) * d->SectorSize() < kSmallestVolumeBytes)
        VErrorMsg(u"%s is empty or too small to hold a volume.", d->DisplayName());
      else ErrorMsg(Msg(424));
      throw DvCodeError{424};
    }
    return -1;
  }
  volume->mftNode->volumeIndex = uint16_t(volume->index);
  volume->mftNode->flags |= kInodeAtHome | kInodeNumberKnown;
  volume->mftNode->id = 0;
  return 0;
}

namespace {

// The drive bytes of a volume's first $MFT record.
bool MftBytes(const NTFSVol& v, uint64_t* first, uint64_t* end) {
  const uint64_t ss = v.sectorSize, cs = v.clusterSize;
  if (!ss || !cs || v.mftCluster > (UINT64_MAX / 2 - v.startSector * ss) / cs) return false;
  *first = v.startSector * ss + v.mftCluster * cs;
  *end = *first + std::max<uint64_t>(v.recordSize, 1);
  return true;
}

// Whether `inner`'s $MFT lies in clusters `outer` has in use: a volume kept
// inside one of the other's files (a disk image), not one formatted over.
bool KeptInside(const NTFSVol& inner, NTFSVol& outer) {
  uint64_t first, end;
  if (!MftBytes(inner, &first, &end)) return false;
  CDevBitmap* bitmap = outer.OverMap();
  return bitmap && bitmap->HoldsDriveBytes(first, end);
}

// The bitmaps of the NTFS volumes formatted over `vol`: those of the
// drive's whose $MFT was made later and that start where `vol` does (its
// boot sector written over `vol`'s) or elsewhere on `vol`'s sectors (the
// disk partitioned again, into one volume or several). The clusters they
// have in use are no longer what `vol`'s files left there. Of two volumes
// that overlap at other starts, one may be kept inside a file of the other
// (a disk image), whichever is older: its $MFT then lies in clusters the
// other has in use. Empty when there is none (or no bitmap can be read).
std::vector<CDevBitmap*> FormattedOver(NTFSVol* vol) {
  std::vector<CDevBitmap*> over;
  const Drive* drive = vol->drive;
  if (!drive || !vol->mftNode || !vol->mftNode->creationTime) return over;
  const uint64_t start = vol->startSector, end = start + vol->sizeSectors;
  for (uint32_t i = 0, n = VolumeCount(*drive); i < n; i++) {
    CVol* v = VolumeAt(*drive, i);
    if (!v || v == vol || v->type != kVolNtfs || v->sectorSize != vol->sectorSize) continue;
    auto* other = static_cast<NTFSVol*>(v);
    if (!other->mftNode || other->mftNode->creationTime <= vol->mftNode->creationTime) continue;
    if (v->startSector != start) {
      const uint64_t otherEnd = v->startSector + v->sizeSectors;
      if (v->startSector >= end || otherEnd <= start) continue;
      if (KeptInside(*vol, *other) || KeptInside(*other, *vol)) continue;
    }
    if (CDevBitmap* bitmap = other->OverMap()) over.push_back(bitmap);
  }
  return over;
}

// One pass over a volume's $MFT: the records read in chunks and turned into
// nodes, then the folder paths built and the shown nodes handed over.
class MftPass {
 public:
  MftPass(NTFSVol* vol, ScanSink& engine, int firstStep)
      : vol_(vol),
        engine_(engine),
        nodes_(&engine.Nodes()),
        scanMode_(engine.ScanMode()),
        recSize_(vol->recordSize),
        show_(engine.Options().scanFlag.load()),
        firstStep_(firstStep),
        paths_(engine.Nodes()),
        over_(FormattedOver(vol)),
        overOther_(FormattedOverByOther(*vol)) {}

  int Run(uint64_t firstRecord);

 private:
  // A stretch of a chunk: `bytes` at `offset` in it from volume byte `at`
  // (0: unmapped), `clusters` clusters read there; `sector`: where a copy
  // from memory takes them (-1: read them through the volume).
  struct Stretch {
    uint32_t offset, bytes;
    uint64_t at;
    uint32_t clusters;
    int64_t sector;
  };
  // Where the chunk's records lie, from the runs.
  void PlanChunk(uint64_t first, uint32_t inChunk, std::vector<Stretch>& plan) const;
  // The plans of a few chunks that follow one another, whether memory
  // holds each whole (none unmapped or unaligned), and whether the copy
  // brought it.
  struct CopyGroup {
    std::vector<Stretch> plan[kCopiedChunks];
    bool copyable[kCopiedChunks] = {};
    bool copied[kCopiedChunks] = {};
  };
  // Plans `count` chunks from record `first` on (none at or past `records`).
  void PlanGroup(uint64_t first, uint64_t records, size_t count, CopyGroup& group) const;
  // Copies the plan's stretches from memory into buf (on another thread):
  // false when any is not there (the chunk is then read).
  bool CopyChunk(const std::vector<Stretch>& plan, uint8_t* buf) const;
  // Fills the chunk from the plan (`copied`: its bytes are in already).
  void FillChunk(uint8_t* buf, const std::vector<Stretch>& plan, bool copied);
  void ParseRecord(uint8_t* rec, uint64_t r, uint64_t volByte);
  void HandOver();
  // The $LogFile's pages and the first chunk header of the stored
  // compressed units of the files kept in compressed_, into the volume's
  // structure sample.
  void SampleCompressedUnits();
  // During the pass: the nodes added since the last call whose folders are
  // all known already, so that rows appear while the $MFT is read.
  void HandOverKnown();
  // One node to the view, as the hand-over rules say; early leaves a node
  // of a recycle bin (its INFO2 names it) or of a broken chain for the end.
  void HandOverNode(uint32_t idx, const WString& prefix, bool early);
  // A file not graded yet by the volume's bitmap (while the pass holds it).
  void GradeByBitmap(cnode* n, bool deleted) {
    if (vol_->bitmap && (n->flags & kNodeGradeMask) == 0) vol_->bitmap->DetermineFileStatus(n, deleted ? 1 : 0);
    // No bitmap, or one too short for the file's clusters: whether they
    // are still its own is not known, which is no grade of Good.
    if (deleted && n->size && (n->flags & kNodeGradeMask) == 0)
      n->flags = uint16_t((n->flags & ~kNodeGradeMask) | GradeBits(kGradeUnknown));
    const uint16_t grade = n->flags & kNodeGradeMask;
    if (grade != GradeBits(kGradePoor) && grade != GradeBits(kGradeCorrupt) &&
        (std::any_of(over_.begin(), over_.end(), [&](CDevBitmap* b) { return b->HoldsAnyOf(n, *vol_); }) ||
         HeldByOther(n)))
      n->flags = uint16_t((n->flags & ~kNodeGradeMask) | GradeBits(kGradePoor));
  }
  // Whether a volume of another family formatted over this one has in
  // use a cluster of the node's.
  bool HeldByOther(const cnode* n) const {
    const FamilyVolumeOps* ops = overOther_ ? FindVolumeOps(overOther_->type) : nullptr;
    if (!ops || !ops->holdsDriveBytes) return false;
    return CDevBitmap::AnyRunHeld(
        n, *vol_, [&](uint64_t first, uint64_t end) { return ops->holdsDriveBytes(*overOther_, first, end); });
  }

  NTFSVol* const vol_;
  ScanSink& engine_;
  CNdArray* const nodes_;
  const uint8_t scanMode_;
  const uint32_t recSize_;
  const uint8_t show_;
  const int firstStep_;
  inode work_;
  // The folders by record, and the nodes this pass added, in order.
  NtfsFolderPaths paths_;
  NTFS::AddedNodes added_;
  std::vector<uint32_t> compressed_;    // compressed files in use, to sample
  int64_t logFile_ = -1;                // the $LogFile's node, to sample
  NTFS::AddedNodes::Cursor knownUpTo_;  // added_ looked at by HandOverKnown
  std::vector<CDevBitmap*> over_;       // of the volumes formatted over this one (theirs: OverMap)
  CVol* const overOther_;                          // one of another family formatted over it
  int lastPercent_ = -1;
  // The item's name, and its path for the path filter, their room kept.
  WString name_, full_;
  // The chunk's pieces: (chunk offset, volume byte; 0 when unmapped).
  std::vector<std::pair<uint32_t, uint64_t>> pieces_;
  // The drive's bytes in memory (an image in the page cache): the next
  // chunk is copied on a thread of its own while this one is parsed.
  std::shared_ptr<const CachedSectorReader> memory_;
};

int MftPass::Run(uint64_t firstRecord) {
  if (!vol_->mftMap || recSize_ < 512 || kChunkBytes % recSize_) return 0;
  if (scanMode_ == kScanLong && vol_->mirrorCluster) {
    // The mirror's copies of the first records are no loose records either.
    const uint32_t cs = vol_->clusterSize;
    const NodeRun run{int64_t(vol_->mirrorCluster), (4ull * recSize_ + cs - 1) / cs};
    engine_.AddNodeRanges(*vol_, &run, 1, cs, 0, 4ull * recSize_);
  }
  // The loop bound comes from disk: never past what the runs map.
  const uint64_t mapped = vol_->mftMap->TotalClusters() * uint64_t(vol_->clusterSize);
  const uint64_t records = std::min(vol_->RecordCount(), mapped / recSize_);
  const uint32_t perChunk = kChunkBytes / recSize_, perHandOver = kHandOverBytes / recSize_;
  // Past the initialised part the $MFT may hold anything: only records
  // before it are held to their place.
  const snode* mft = vol_->mftNode.get();
  const uint64_t written = mft ? std::min(mft->size, mft->ValidSize()) / recSize_ : 0;
  vol_->structure = NtfsStructureSample{};
  // Every record is read before it is looked at. Where the drive's bytes
  // are in memory, the next chunks are copied into the second buffer on a
  // thread of its own while these are parsed, a few at a time: a hand-over
  // for each 256 KiB cost the parsing thread a preemption by the copier,
  // on a busy machine a wait for a processor each.
  if (vol_->drive) memory_ = vol_->drive->CachedReader();
  const size_t group = memory_ ? kCopiedChunks : 1;
  const AlignedBytes chunk(static_cast<uint8_t*>(AlignedAllocUnfilled(group * kChunkBytes)));
  const AlignedBytes next(memory_ ? static_cast<uint8_t*>(AlignedAllocUnfilled(group * kChunkBytes)) : nullptr);
  if (!chunk || (memory_ && !next)) {
    ErrorMsg(u"Out of memory.");
    throw DvCodeError{0};
  }
  uint8_t* groupBuf = chunk.get();
  uint8_t* ahead = next.get();
  // The group's chunks' plans, and the next group's (read by the copy
  // while it runs), with the chunks the copy brought.
  CopyGroup plans, aheadPlans;
  bool copying = false;
  uint64_t copyJob = 0;
  // Its thread ends before what the copy uses goes.
  std::unique_ptr<JobQueue> copier;
  if (memory_) copier = std::make_unique<JobQueue>(1);
  work_.names = nodes_;
  engine_.ExpectRecords(uint16_t(vol_->index), records);
  const uint64_t start = firstRecord - firstRecord % perChunk;
  PlanGroup(start, records, group, aheadPlans);
  for (uint64_t first = start, c = 0; first < records && !engine_.StopRequested(); first += perChunk, c++) {
    const uint32_t inChunk = uint32_t(std::min<uint64_t>(perChunk, records - first));
    const size_t g = size_t(c % group);
    if (g == 0) {
      if (copying) {
        copier->Wait(copyJob);
        copying = false;
        std::swap(groupBuf, ahead);
      }
      std::swap(plans, aheadPlans);
      PlanGroup(first + group * perChunk, records, group, aheadPlans);
      if (memory_ && std::any_of(aheadPlans.copyable, aheadPlans.copyable + group, [](bool b) { return b; })) {
        uint8_t* to = ahead;
        copyJob = copier->Post([this, &aheadPlans, group, to] {
          for (size_t k = 0; k < group; k++)
            aheadPlans.copied[k] = aheadPlans.copyable[k] && CopyChunk(aheadPlans.plan[k], to + k * kChunkBytes);
        });
        copying = true;
      }
    }
    uint8_t* const buf = groupBuf + g * kChunkBytes;
    FillChunk(buf, plans.plan[g], plans.copied[g]);
    size_t piece = 0;
    for (uint32_t k = 0; k < inChunk; k++) {
      const uint64_t r = first + k;
      if (r < firstRecord) continue;
      if (engine_.StopRequested()) break;
      engine_.WaitWhilePaused();
      engine_.CountStat(kStatRecordsRead);
      // The bar follows the records looked at, used or not (a run of free
      // records at the end is read too); the hand-over after them keeps the
      // share's last step.
      if (const uint32_t share = vol_->progressSteps; share > 1 && scanMode_ == 0) {
        const int pc = firstStep_ + int(uint64_t(share - 1) * (r + 1) / records);
        if (pc > lastPercent_) {
          lastPercent_ = pc;
          engine_.SetPercentComplete(std::min(pc, 100), 1);
        }
      }
      uint8_t* rec = buf + size_t(k) * recSize_;
      const uint32_t off = k * recSize_;
      while (piece + 1 < pieces_.size() && pieces_[piece + 1].first <= off) piece++;
      const uint64_t base = pieces_[piece].second;
      if (base && r < written) {
        ++vol_->structure.records;
        if (!NTFS::RecordInPlace({rec, recSize_}, r)) ++vol_->structure.misplacedRecords;
      }
      if (!base || !CheckFILERecord(BytesAt(rec, recSize_)) || rec[ntfs::kRecUsaOffset + 1] != 0) {
        // Record 0's damage is said with the copy read in its place.
        if (base && r < written && r != 0 && vol_->MftSlotInUse(r)) ++vol_->structure.lostRecords;
        continue;
      }
      ParseRecord(rec, r, base + (off - pieces_[piece].first));
    }
    if ((first + inChunk) % perHandOver == 0 || first + inChunk >= records) HandOverKnown();
  }
  // Only a RAID set can misplace a unit's chunks; elsewhere the reads are
  // spared.
  if (!engine_.StopRequested() && dynamic_cast<const RDrive*>(vol_->drive)) SampleCompressedUnits();
  HandOver();
  vol_->bitmap.reset();
  engine_.CountStat(kStatVolumesScanned);
  return 0;
}

void MftPass::PlanChunk(uint64_t first, uint32_t inChunk, std::vector<Stretch>& plan) const {
  const uint64_t streamFirst = first * recSize_;
  const uint32_t want = inChunk * recSize_;
  const uint32_t cs = vol_->clusterSize;
  plan.clear();
  uint32_t filled = 0;
  while (filled < want) {
    uint64_t contiguous = 0;
    const uint64_t at = vol_->mftMap->MapByte(streamFirst + filled, &contiguous);
    if (!at || !contiguous) {
      const uint32_t n = std::min<uint32_t>(want - filled, cs);
      plan.push_back(Stretch{filled, n, 0, 0, -1});
      filled += n;
      continue;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(contiguous, want - filled));
    const uint32_t clusters = (n + cs - 1) / cs;
    // A copy from memory takes the bytes the read would bring: runs are
    // cluster-aligned (a misaligned map is not trusted), the bytes whole
    // drive sectors.
    const int64_t sector = memory_ && at % cs == 0 ? vol_->ClusterDriveSector(int64_t(at / cs), n) : -1;
    plan.push_back(Stretch{filled, n, at, clusters, sector});
    filled += n;
  }
}

void MftPass::PlanGroup(uint64_t first, uint64_t records, size_t count, CopyGroup& group) const {
  const uint32_t perChunk = kChunkBytes / recSize_;
  for (size_t k = 0; k < kCopiedChunks; k++) {
    group.plan[k].clear();
    group.copyable[k] = group.copied[k] = false;
    const uint64_t at = first + k * perChunk;
    if (k >= count || at >= records) continue;
    PlanChunk(at, uint32_t(std::min<uint64_t>(perChunk, records - at)), group.plan[k]);
    group.copyable[k] = memory_ && std::all_of(group.plan[k].begin(), group.plan[k].end(),
                                               [](const Stretch& p) { return !p.at || p.sector >= 0; });
  }
}

bool MftPass::CopyChunk(const std::vector<Stretch>& plan, uint8_t* buf) const {
  for (const Stretch& p : plan)
    if (p.at && !memory_->Read(p.sector, p.bytes, buf + p.offset)) return false;
  return true;
}

// Fills the chunk from the plan; an unmapped or unreadable piece reads as
// zeros (its records are then skipped) and its volume position as 0.
void MftPass::FillChunk(uint8_t* buf, const std::vector<Stretch>& plan, bool copied) {
  pieces_.clear();
  const uint32_t cs = vol_->clusterSize;
  for (const Stretch& p : plan) {
    if (!p.at) {
      std::memset(buf + p.offset, 0, p.bytes);
      pieces_.emplace_back(p.offset, 0);
      continue;
    }
    if (copied) {
      vol_->drive->CountCachedRead(p.bytes);
    } else {
      uint32_t got = 0;
      const uint8_t* data =
          vol_->ReadClusters(buf + p.offset, int64_t(p.at / cs), p.clusters, 0, kChunkBytes - p.offset, &got);
      const uint32_t gotBytes = data ? std::min<uint32_t>(p.bytes, got * cs) : 0;
      if (gotBytes < p.bytes) std::memset(buf + p.offset + gotBytes, 0, p.bytes - gotBytes);
    }
    if (p.at % cs) {  // runs are cluster-aligned; a misaligned map is not trusted
      std::memset(buf + p.offset, 0, p.bytes);
      pieces_.emplace_back(p.offset, 0);
    } else {
      pieces_.emplace_back(p.offset, p.at);
      // The Long Scan takes no FILE record of the stretches read here again.
      if (scanMode_ == kScanLong) {
        const NodeRun run{int64_t(p.at / cs), p.clusters};
        engine_.AddNodeRanges(*vol_, &run, 1, cs, 0, p.bytes);
      }
    }
  }
}

// A non-resident size past the allocated size (or the volume) is damage:
// the size is cut to the initialised size when that fits, else to the
// allocated size. True when it was cut.
bool BoundDamagedSize(snode* n, uint64_t volumeBytes) {
  if (!n->runs || n->IsDirectory()) return false;
  const uint64_t allocated = n->AllocatedSize(), valid = n->ValidSize();
  uint64_t limit = allocated ? allocated : volumeBytes;
  if (volumeBytes && limit > volumeBytes) limit = volumeBytes;
  if (limit == 0 || n->size <= limit) return false;
  n->size = (valid && valid <= limit) ? valid : limit;
  if (valid > n->size) n->SetValidSize(n->size);
  return true;
}

// One base FILE record of the chunk (record number r at volume byte
// volByte) into a node of the table.
void MftPass::ParseRecord(uint8_t* rec, uint64_t r, uint64_t volByte) {
  inode& work = work_;
  NTFSVol* vol = vol_;
  work.Init(rec, vol);
  work.position = vol->startSector + volByte / vol->sectorSize;
  if (work.parseEntry() != 0) {
    engine_.CountStat(kStatRecordsSkipped);
    if ((rec[ntfs::kRecFlags] & ntfs::kRecInUse) && Le32(rec + ntfs::kRecBaseRef) == 0 &&
        Le16(rec + ntfs::kRecBaseRef + 4) == 0)
      ++vol->structure.unreadableRecords;
    return;
  }
  engine_.CountStat(kStatRecordsParsed);
  // Extension records carry attributes of their base record only.
  if (work.baseRefLow || (work.baseRefHigh & 0xFFFF)) return;
  if (work.HasPieces()) vol->LoadPieces(&work);
  if (work.id == kNoNodeId || work.id != uint32_t(r)) {
    const int sys = NTFS::SystemFileRecordNumber(work.fileName);
    work.id = sys >= 0 ? uint32_t(sys) : uint32_t(r);
  }
  work.flags |= kInodeNumberKnown | kInodeAtHome;
  work.volumeIndex = uint16_t(vol->index);
  vol->SetNodeClusterCode(&work);
  const bool deleted = (work.flags2 & ntfs::kRecInUse) == 0;
  if (deleted) work.flags |= kNodeDeleted;
  if (deleted && work.residentData && work.size != 0 && work.size <= recSize_ && !work.runs)
    work.flags = uint16_t((work.flags & ~kNodeGradeMask) | GradeBits(kGradeGood));
  if (BoundDamagedSize(&work, uint64_t(vol->sizeSectors) * vol->sectorSize))
    work.flags = uint16_t((work.flags & ~kNodeGradeMask) | GradeBits(kGradePoor));
  if ((work.flags2 & kNode2RecordDamaged) && !work.IsDirectory())
    work.flags = uint16_t((work.flags & ~kNodeGradeMask) | GradeBits(kGradeCorrupt));
  if (work.id == ntfs::kRecordVolume) {
    vol->versionMajor = work.versionMajor;
    vol->versionMinor = work.versionMinor;
    if (vol->label.empty() && work.volumeName) vol->label = *work.volumeName;
  } else if (work.id == ntfs::kRecordBitmap && !deleted) {
    vol->ProcBitmap(&work);
    if (vol->sizeSectors == 0 && vol->bitmap) vol->sizeSectors = uint64_t(vol->bitmap->count) * vol->sectorsPerCluster;
    if (vol->DropDamagedBitmap()) vol->structure.bitmapDamaged = true;
  }
  // A $I record of the newer bin names a recycled item: the bin keeps it.
  if (NTFS::TakeRecycleRecord(vol, work)) return;
  int64_t idx = -1;
  cnode* stored = engine_.AddNewNode(&work, true, &idx);
  if (!stored) return;
  added_.Add(uint32_t(idx));
  if (!deleted && (stored->flags2 & kNode2Compressed) && stored->runs && !stored->IsDirectory() &&
      compressed_.size() < kSampledCompressedFiles)
    compressed_.push_back(uint32_t(idx));
  if (!deleted && r == ntfs::kRecordLogFile && stored->runs) logFile_ = idx;
  if (stored->IsDirectory()) paths_.AddFolder(0, stored->id, uint32_t(idx));
  engine_.AddFoundCount(1);
}

void MftPass::SampleCompressedUnits() {
  if (logFile_ >= 0)
    if (const auto* n = static_cast<const snode*>(nodes_->GetAt(uint32_t(logFile_))))
      NTFS::SampleLogFilePages(vol_, n, kSampledLogPages, &vol_->structure);
  for (uint32_t idx : compressed_) {
    if (vol_->structure.units >= kSampledUnits || engine_.StopRequested()) break;
    if (const auto* n = static_cast<const snode*>(nodes_->GetAt(idx)))
      NTFS::SampleCompressedUnits(vol_, n, kSampledUnits, &vol_->structure);
  }
}

// The shown nodes not handed over yet, in record order. A missing or
// unreadable parent puts the file under "\Extra files\Folder<record>\".
void MftPass::HandOver() {
  // Paths start with the volume's two-character part: its letter or its
  // number code, and a colon.
  const WString prefix(vol_->driveLetter);
  // The older bins' INFO2 files first: they name the items beside them.
  uint32_t idx;
  for (NTFS::AddedNodes::Cursor at; added_.Next(at, &idx);) {
    cnode* n = nodes_->GetAt(idx);
    if (!n || n->IsDirectory() || (n->flags & kNodeHandedOver)) continue;
    const NtfsFolderPaths::Folder& folder = paths_.Path(0, n->parentId);
    if (folder.inRecycle && NTFS::ReadInfo2(vol_, n, folder.path)) n->flags |= kNodeHandedOver;
  }
  for (NTFS::AddedNodes::Cursor at; !engine_.StopRequested() && added_.Next(at, &idx);)
    HandOverNode(idx, prefix, false);
}

void MftPass::HandOverKnown() {
  // The bitmap (record 6, in the first chunk) grades what goes out.
  if (!vol_->bitmap) return;
  const WString prefix(vol_->driveLetter);
  uint32_t idx;
  while (!engine_.StopRequested() && added_.Next(knownUpTo_, &idx)) HandOverNode(idx, prefix, true);
}

void MftPass::HandOverNode(uint32_t idx, const WString& prefix, bool early) {
  cnode* n = nodes_->GetAt(idx);
  if (!n || (n->flags & kNodeHandedOver)) return;
  const bool deleted = (n->flags & kNodeDeleted) != 0;
  if (n->id == ntfs::kRecordRoot) return;
  if (deleted ? !(show_ & 1) : !(show_ & 2)) return;
  WString& name = name_;
  n->GetNameW(&name);
  if (scanMode_ == 0 && n->id < 16 && !name.empty() && name[0] == u'$') return;
  if (name.empty()) return;
  if (early && !paths_.KnownNow(0, n->parentId)) return;
  const NtfsFolderPaths::Folder& found = paths_.Path(0, n->parentId);
  if (early && found.inRecycle) return;
  // In a Long Scan a node whose folder chain breaks waits for the passes
  // after the sector pass (its folder may be named from an index buffer).
  if (scanMode_ != kScanQuick && !found.complete) {
    if (!n->IsDirectory()) GradeByBitmap(n, deleted);  // the bitmap goes with this pass
    return;
  }
  // An item of a bin goes under the path it had before it was deleted.
  // No string is copied per item: the copies were about a twentieth of a
  // Quick Scan of 100,000 files.
  WString recycled;
  if (found.inRecycle) {
    recycled = NTFS::RecycledFolder(vol_, n, found.path, engine_);
    n->GetNameW(&name);
  }
  const WString& folder = found.inRecycle ? recycled : found.path;
  if (const FileFilter* filter = engine_.Options().fileFilter.get(); filter && !filter->ContainsW(name)) return;
  full_.assign(folder);
  full_ += name;
  if (engine_.PathFilterMatch(full_.c_str()) != 0) return;
  if (n->IsDirectory()) {
    if (deleted) n->flags = uint16_t((n->flags & ~kNodeGradeMask) | GradeBits(kGradePoor));
  } else {
    GradeByBitmap(n, deleted);
  }
  n->flags |= kNodeHandedOver;
  engine_.CountStat(kStatItemsFound);
  if (deleted) engine_.CountStat(kStatDeletedFound);
  if (n->IsDirectory()) engine_.CountStat(kStatFoldersFound);
  engine_.AddFoundCount(-1);
  engine_.StoreFileItem(prefix, folder, idx);
}

}  // namespace

int NtfsParseMft(NTFSVol* vol, ScanSink& engine, uint64_t firstRecord, int firstStep) {
  TRACE_FN("NTFSObj::ParseNTFS");
  return MftPass(vol, engine, firstStep).Run(firstRecord);
}

bool NTFS::RecordInPlace(std::span<const uint8_t> record, uint64_t r) {
  if (record.size() < 512 || record.size() > UINT32_MAX || !CheckFILERecord(record)) return false;
  const uint8_t* rec = record.data();
  const uint32_t recSize = uint32_t(record.size());
  const uint32_t usa = Le16(rec + ntfs::kRecUsaOffset), count = Le16(rec + ntfs::kRecUsaCount);
  if (count < 2 || usa + 2 * count > 510) return false;
  const uint16_t usn = Le16(rec + usa);
  const uint32_t strides = std::min(count - 1, recSize / 512);
  for (uint32_t i = 0; i < strides; i++)
    if (Le16(rec + i * 512 + 510) != usn) return false;
  if ((Le16(rec + ntfs::kRecFlags) & ntfs::kRecInUse) && usa == ntfs::kRecNewUsaOffset &&
      Le32(rec + ntfs::kRecNumber) != uint32_t(r))
    return false;
  return true;
}

void NTFS::SampleCompressedUnits(NTFSVol* vol, const snode* n, uint32_t maxUnits, NtfsStructureSample* sample) {
  const uint32_t cs = vol->clusterSize;
  // Compression is for clusters of up to 4 KiB.
  if (!cs || cs > 4096 || !n || !n->runs || sample->units >= maxUnits) return;
  inode w;
  if (!MakeDataReader(vol, n, nullptr, &w) || w.BuildMappingTablesAll() <= 0) return;
  CExtents& map = w.Map();
  std::vector<uint8_t> first(cs);
  // The size comes from disk: never past the runs' last data, and only so
  // many units of holes looked at.
  const uint64_t clusters = std::min((std::min(n->size, n->ValidSize()) + cs - 1) / cs, DataEndVcn(map, UINT64_MAX));
  uint32_t looked = 0;
  for (uint64_t u = 0; u < clusters && sample->units < maxUnits && looked < kUnitsLookedAt;
       u += ntfs::kUnitClusters, ++looked) {
    const uint64_t end = u + ntfs::kUnitClusters;
    // A unit stored compressed: its clusters first, then holes.
    uint64_t stored = 0, startLcn = 0;
    bool hole = false, broken = false;
    for (uint64_t vcn = u; vcn < end;) {
      uint64_t left = 0, next = 0;
      const uint64_t lcn = map.VcnToLcn(vcn, &left, &next);
      if (left == 0) {
        hole = true;
        vcn += next ? std::min<uint64_t>(next, end - vcn) : end - vcn;
        continue;
      }
      if (hole) broken = true;
      if (vcn == u) startLcn = lcn;
      const uint64_t k = std::min<uint64_t>(left, end - vcn);
      stored += k;
      vcn += k;
    }
    // A unit stored whole is not compressed; clusters after a hole are the
    // record's damage, not the layout's.
    if (stored == 0 || stored == ntfs::kUnitClusters || broken) continue;
    uint32_t unreadable = 0;
    if (!ReadVolumeClusters(vol, first.data(), startLcn, 1, cs, &unreadable) || unreadable)
      continue;  // a read error says nothing of the layout
    ++sample->units;
    // A chunk header: signature 3 in bits 12-14 and a length that fits the
    // stored clusters.
    const uint16_t header = Le16(first.data());
    if (header == 0 || (header & 0x7000) != 0x3000 || (header & 0xFFFu) + 3 > stored * cs) ++sample->misplacedUnits;
  }
  w.FreeWorkBuffer();
}

void NTFS::SampleLogFilePages(NTFSVol* vol, const snode* n, uint32_t maxPages, NtfsStructureSample* sample) {
  constexpr uint32_t kPage = 4096;
  const uint32_t cs = vol->clusterSize;
  if (!cs || !n || !n->runs || maxPages == 0) return;
  const uint64_t pages = std::min(n->size, n->ValidSize()) / kPage;
  if (pages == 0) return;
  inode w;
  if (!MakeDataReader(vol, n, nullptr, &w) || w.BuildMappingTablesAll() <= 0) return;
  CExtents& map = w.Map();
  // The clusters that hold one page: one cluster, or a page's worth.
  const uint32_t span = cs >= kPage ? 1 : kPage / cs;
  std::vector<uint8_t> buf(size_t(span) * cs);
  const uint32_t want = uint32_t(std::min<uint64_t>(pages, maxPages));
  for (uint32_t k = 0; k < want; k++) {
    const uint64_t byte = (want == 1 ? 0 : (pages - 1) * k / (want - 1)) * kPage;
    uint64_t left = 0;
    const uint64_t lcn = map.VcnToLcn(byte / cs, &left);
    if (left < span) continue;  // a hole, or a page across runs
    uint32_t unreadable = 0;
    if (!ReadVolumeClusters(vol, buf.data(), lcn, span, cs, &unreadable) || unreadable) continue;
    const uint8_t* page = buf.data() + (cs > kPage ? byte % cs : 0);
    const auto all = [page](uint8_t b) { return std::all_of(page, page + kPage, [b](uint8_t x) { return x == b; }); };
    if (all(0)) continue;  // says nothing: a wiped log and free space read alike
    ++sample->pages;
    bool log = false;
    for (const char* sig : {"RSTR", "RCRD", "CHKD", "BAAD"}) log = log || std::memcmp(page, sig, 4) == 0;
    if (!log && !all(0xFF)) ++sample->misplacedPages;
  }
  w.FreeWorkBuffer();
}

int NTFS::SystemFileRecordNumber(WStringView name) {
  if (name == u".") return 5;
  if (name.empty() || name[0] != u'$') return -1;
  static const struct {
    const char16_t* name;
    int record;
  } kFixed[] = {{u"$MFT", 0},     {u"$MFTMirr", 1}, {u"$LogFile", 2}, {u"$Volume", 3},
                {u"$AttrDef", 4}, {u"$Bitmap", 6},  {u"$Boot", 7},    {u"$BadClus", 8}};
  for (const auto& f : kFixed)
    if (name == f.name) return f.record;
  return -1;
}

int NTFS::QuickScan(CVol& volume, ScanSink& engine, const QuickScanStep& step) {
  auto* v = static_cast<NTFSVol*>(&volume);
  // A scan that finds no readable $MFT at all says so at its last volume.
  const int report = (step.lastVolume && step.familyVolumesRead == 0 && engine.ScanMode() == kScanQuick) ? 1 : 0;
  if (NtfsReadMft(v, report) != 0 || !v->mftNode) return 0;
  NtfsParseMft(v, engine, 0, step.progressStart);
  return 1;
}
