/*
 * Keeps the long NTFS scan's per-search state in the engine's NTFS family slot. The state holds
 * two things: a collector of low-numbered system records found without a volume, and a table of
 * extension records. CollectSystemRecord copies each accepted system record into a SysFile slot
 * and moves the sector past which that $MFT is expected to end. FlushSystemRecords is called with
 * the pass's position as it goes on, or with atEnd at the pass's end. Once the position passes
 * that end, it builds a volume from the slots and clears the collector. CollectExtensionRecord
 * stores each extension record's runs, and AttachExtensionRecords later hands them to nodes whose
 * pieces still lack runs.
 */
#include "filesystems/ntfs/LooseSystemFiles.h"

#include <memory>

#include "filesystems/ntfs/Definitions.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "filesystems/ntfs/SysFile.h"
#include "foundation/Trace.h"
#include "storage/Drive.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"
#include "volumes/RunList.h"
#include "volumes/Streams.h"
#include "volumes/ScanSink.h"

namespace {

// The collector and the copies of the records it holds (a slot borrows
// them); one a search, kept in the search's NTFS state slot.
struct Collector {
  Collector(ScanSink* engine, Drive* drive) : sys(engine, drive) {}
  SysFile sys;
  // Owns the copies that the SysFile slots point to, indexed by record number.
  std::unique_ptr<inode> held[SysFile::slotCount];
  // Drive sector past which no record of the collected $MFT is expected.
  int64_t expectedEnd = 0;

  void Clear() {
    // The SysFile is reset before the copies it points to are freed.
    sys.Reset();
    for (auto& h : held) h.reset();
    expectedEnd = 0;
  }
  void UpdateEnd() {
    const uint32_t ss = sys.sectorSize ? sys.sectorSize : 512;
    // Without the $MFT record its length is unknown: the stretch of the
    // reserved records (0-15) and one read.
    int64_t span = int64_t(16) * sys.recordSpan;
    // With the $MFT record known, its size in bytes becomes sectors, capped so the sum below
    // cannot overflow. For example, size 262144 with 512-byte sectors gives 512, so base 2048 and
    // hint 2 give expectedEnd 2562.
    if (const inode* mft = sys.slots[ntfs::kRecordMft]; mft && mft->size)
      span = int64_t(std::min<uint64_t>(mft->size / ss, uint64_t(INT64_MAX / 4)));
    expectedEnd = sys.base + span + int64_t(sys.hint);
  }
};

// The family's state for one search.
struct LongScanState {
  std::unique_ptr<Collector> collector;
  HTree* pieces = nullptr;  // extension records met by the pass
  ~LongScanState() { FreePieceTable(pieces); }
};

// Returns null when no state exists and make is false. The shared_ptr<void> made from make_shared
// keeps LongScanState's destructor, so the piece table is freed with the slot.
LongScanState* StateOf(ScanSink& engine, bool make) {
  std::shared_ptr<void>& slot = engine.FamilyState(kNodeNtfs);
  if (!slot && make) slot = std::make_shared<LongScanState>();
  return static_cast<LongScanState*>(slot.get());
}

Collector* CollectorOf(ScanSink& engine, Drive* drive, bool make) {
  LongScanState* state = StateOf(engine, make);
  if (!state) return nullptr;
  if (!state->collector && make) state->collector = std::make_unique<Collector>(&engine, drive);
  return state->collector.get();
}

}  // namespace

void NTFS::CollectSystemRecord(ScanSink& engine, Drive* drive, const inode& record) {
  // Only numbers below slotCount are taken, and the root record must be a folder while every other
  // must not be.
  if (record.id >= SysFile::slotCount || record.IsDirectory() != (record.id == ntfs::kRecordRoot)) return;
  Collector* c = CollectorOf(engine, drive, true);
  if (!c) return;
  auto copy = std::make_unique<inode>();
  if (!copy->CopyInode(&record)) return;
  copy->recordBytes = record.recordBytes;
  if (record.volumeName) copy->volumeName = std::make_unique<WString>(*record.volumeName);
  // A copy SysFile rejects is freed on return. An accepted one replaces, and frees, any earlier
  // copy held for that number.
  if (!c->sys.ProcSysFile(record.id, copy.get())) return;
  c->held[record.id] = std::move(copy);
  c->UpdateEnd();
}

int32_t NTFS::FlushSystemRecords(ScanSink& engine, Drive* drive, int64_t position, bool atEnd) {
  Collector* c = CollectorOf(engine, drive, false);
  // Returns -1 when nothing was collected, or while the pass has not yet passed the expected end
  // (unless atEnd).
  if (!c || !c->sys.started || (!atEnd && position <= c->expectedEnd)) return -1;
  int32_t index = -1;
  // Without a drive no table index is asked for, and the volume built is deleted here.
  NTFSVol* vol = c->sys.FlushSysFile(drive ? &index : nullptr);
  if (vol && !drive) delete vol;
  if (index >= 0)
    TracePrintfA("Volume %d rebuilt from its system records at %I64d\n", int(index), int64_t(c->sys.base));
  c->Clear();
  return index;
}

void NTFS::CollectExtensionRecord(ScanSink& engine, const inode& record) {
  // Only numbered records with runs and without pieces of their own are kept.
  if (record.id == kNoNodeId || !record.runs || record.HasPieces()) return;
  LongScanState* state = StateOf(engine, true);
  if (!state) return;
  if (!state->pieces && !(state->pieces = NewPieceTable())) return;
  auto* piece = new (std::nothrow) XEntry;
  if (!piece) return;
  piece->recordNumber = record.id;
  // The base reference's low 48 bits: baseRefLow 5 with baseRefHigh 0x30001 gives (1 << 32) | 5 =
  // 4294967301. The upper 16 bits are dropped.
  piece->baseRecord = uint64_t(record.baseRefLow) | (uint64_t(record.baseRefHigh & 0xFFFF) << 32);
  piece->firstVcn = record.firstVcn;
  piece->lastVcn = record.lastVcn;
  piece->realSize = record.size;
  piece->initializedSize = record.ValidSize();
  piece->allocatedSize = record.AllocatedSize();
  piece->position = record.position;
  piece->runs = CopyRunList(record.runs);
  piece->volumeIndex = record.volumeIndex == kNoVolume ? -1 : int32_t(record.volumeIndex);
  piece->clusterCount = record.clusterCount;
  // A piece whose runs could not be copied is dropped.
  if (!piece->runs) {
    delete piece;
    return;
  }
  AddExt(piece, *state->pieces, record.creationTime);
}

void NTFS::AttachExtensionRecords(ScanSink& engine, Drive* drive) {
  LongScanState* state = StateOf(engine, false);
  if (!state || !state->pieces) return;
  const uint32_t ss = drive && drive->SectorSize() ? drive->SectorSize() : 512;
  CNdArray& nodes = engine.Nodes();
  for (int64_t i = 0, n = nodes.Count(); i < n && !engine.StopRequested(); i++) {
    cnode* c = nodes.GetAt(i);
    if (!c || !c->HasPieces() || (c->flags & kNodeHandedOver)) continue;
    bool missing = false;
    // FindExt runs only for nodes that still have a piece without runs.
    for (const XEntry* e = c->Pieces(); e && !missing; e = e->next) missing = !e->runs;
    if (missing) FindExt(static_cast<snode*>(c), state->pieces, ss);
  }
}
