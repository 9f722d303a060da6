#include "engine/SectorPass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "carving/CarveScan.h"
#include "carving/DriveReader.h"
#include "carving/SectorProbe.h"
#include "engine/Engine.h"
#include "engine/Md5Segments.h"
#include "engine/RecordChecker.h"
#include "engine/SectorChunks.h"
#include "engine/SectorClassify.h"
#include "engine/SectorDiagnostics.h"
#include "engine/SegmentProfile.h"
#include "engine/SkipMap.h"
#include "engine/VolumeRecovery.h"
#include "foundation/AppState.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Events.h"
#include "platform/JobQueue.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "storage/Drive.h"
#include "storage/IoThread.h"
#include "volumes/BootVolume.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

namespace {

// A structure cut by a chunk's end is joined with at most this much of the
// next chunk.
constexpr uint32_t kCarryLimit = 0x10000;
// Progress runs to 90 over the range; the passes after it go on from 89.
constexpr int kPassPercent = 90;
// How a slot's fetch from memory went (SectorPass::Slot::fetched).
constexpr int kFetching = 0, kFetched = 1, kMissed = 2;
// How long the walk, caught up with a test thread that is on the same
// chunk, waits for its next block before it tests the rest itself (a
// thread the system holds back on a busy machine).
constexpr int64_t kHintWaitNs = 200'000;
// How long it spins for the next block before it sleeps between looks.
constexpr int64_t kHintSpinNs = 5'000;
constexpr int kHintSleepUs = 20;

// The queued reads into the pass's buffers are taken off the queue or
// waited for before the buffers go, also when an action throws.
struct QueuedReadsGuard {
  Drive& drive;
  explicit QueuedReadsGuard(Drive& d) : drive(d) {}
  ~QueuedReadsGuard() { drive.DropReads(); }
};


// Each header the probe recognises is offered to the families first (the
// raw recovery of Unix files from their block maps); one that takes it
// keeps it from being carved.
class FamilyHeaderSink : public CarveSink {
 public:
  FamilyHeaderSink(NTFSObj& engine, Drive& drive) : engine_(engine), drive_(drive) {}
  bool TakeHeader(const uint8_t* sector, size_t bytesLeft, int type, int64_t sectorNumber) override {
    for (const VolumeFamily* f : VolumeFamilies())
      if (f->scans && f->scans->takeCarvedHit &&
          f->scans->takeCarvedHit(engine_, &drive_, sector, bytesLeft, uint8_t(type), sectorNumber))
        return true;
    return false;
  }

 private:
  NTFSObj& engine_;
  Drive& drive_;
};



}  // namespace
namespace {

class SectorPass {
 public:
  explicit SectorPass(NTFSObj& engine) : engine_(engine), drive_(*engine.drive) {}
  // `early`: what the tests found while the metadata was read, or null.
  int Run(EarlySectorTests* early);

 private:
  // A chunk of the ring: its buffer, and what the tests of its sectors on
  // their own found (kHint bits, one byte a sector).
  struct Slot {
    std::unique_ptr<AlignedBuffer> buffer;
    QueuedRead read;
    ScanChunk chunk;
    bool skipped = false;
    // Tested early (its hints are complete, none posted); `unread`: no hint
    // the walk needs the bytes for (none, or only FILE records of a $MFT
    // the metadata pass read: `records`) and a clean early read, so not
    // read again unless the walk needs the bytes (a running parser, a
    // carried structure).
    bool tested = false, unread = false, records = false;
    bool testsWanted = false;  // its read posts its tests
    // Its job copies its bytes from memory (CachedSectorReader) before its
    // tests, instead of a queued read; `fetched` tells the walk how that
    // went (kFetching, kFetched or kMissed: the walk reads it then).
    bool fetching = false;
    std::atomic<int> fetched{0};
    // Its tests are posted and not yet waited for: set where the read
    // ends (on the drive's reader), read by the walk once it has taken it.
    bool hinting = false;
    std::atomic<bool> dropped{false};  // the walk went on without them
    // The sectors whose hints are final, published after each block: the
    // walk follows a test thread through the chunk rather than wait for
    // the whole of it.
    std::atomic<size_t> progress{0};
    uint64_t job = 0;
    std::vector<uint8_t> hints;  // sized before the job is posted
  };
  // `live`: the slot whose test thread is still on it (its hints are read
  // only below its progress), or null when `hints` are complete.
  void ClassifyChunk(const uint8_t* data, size_t bytes, const ScanChunk& chunk, const uint8_t* hints, Slot* live);
  // Classifies the sectors of `data` (its first sector at drive sector
  // `first`) from byte `from` while below byte `until`; returns the byte
  // offset where the next sector to classify lies (may be past `until`
  // when an action consumed more). Stops early when a structure is carried
  // over.
  size_t Classify(const uint8_t* data, size_t bytes, int64_t first, size_t from, size_t until,
                  const uint8_t* hints = nullptr, Slot* live = nullptr);
  // Waits for the hints of sector `index` of `slot`; false when they did
  // not come in time (the job is then told to stop).
  // Meanwhile it keeps the reads going where the drive has them started
  // one at a time.
  bool AwaitHint(Slot& slot, size_t index);
  // The slot's hints, on a job thread: reads only the slot and the pass's
  // sector size.
  void Hint(Slot& slot, bool diagnosticKinds) const;
  // A fetching slot's bytes, on a job thread, then its tests when wanted.
  void Fetch(Slot& slot, bool diagnosticKinds) const;
  // The walk's side of a fetching slot: true when its bytes are in (its
  // job still hints it where `hinting` stays set); false when they are to
  // be read through the drive.
  bool TakeFetched(Slot& slot, JobQueue& jobs);
  // Whether an action took the sector.
  bool Act(int kind, const uint8_t* sector, uint64_t bytesLeft, int64_t position, SectorVisit* visit);
  void VolumeFound(int32_t index);
  bool IsCovered(int64_t position, uint32_t bytes);
  // The end byte of the covered stretch that holds the sector; 0 when none
  // does.
  uint64_t CoveredEnd(int64_t position);
  // Whether every sector of a tested slot with a hint is a FILE record in
  // a covered stretch, which the walk passes over (Classify).
  bool OnlyCoveredRecords(const Slot& slot);
  void Progress(int64_t position, bool again);
  void OpenSideOutputs();
  bool Skippable(const ScanChunk& chunk);
  // A sector for the header probe; true when a header was recognised.
  bool Carve(const uint8_t* sector, uint64_t bytesLeft, int64_t position);
  void RecordCheck(const uint8_t* sector, uint64_t bytesLeft, int64_t position);

  NTFSObj& engine_;
  Drive& drive_;
  uint32_t ss_ = 512;
  ClassifyContext context_;
  // The last sector the context remembered.
  int64_t lastRemembered_ = INT64_MIN;
  // The tests of every sector on their own run on the job threads first
  // (a sector no test took alone is passed over in the ordered walk); the
  // families' actions and the carving parsers stay on the pass's thread.
  bool useHints_ = false;
  // A covered FILE record with a hint is passed over without its tests
  // (Classify).
  bool recordsFast_ = false;
  int64_t rangeFirst_ = 0, rangeLast_ = -1;
  int lastPercent_ = -1;
  // The carried structure: its bytes and its first drive sector.
  std::vector<uint8_t> carry_;
  int64_t carryFirst_ = -1;
  bool carried_ = false;  // set by Classify when it carried one over
  bool joining_ = false;  // classifying a joined structure: nothing carries again
  // A snapshot of the covered drive bytes, refreshed when the set changes.
  std::vector<CSectRanges::Range> covered_;
  uint32_t coveredCount_ = UINT32_MAX;
  uint64_t coveredGeneration_ = UINT64_MAX;
  // Side outputs: the skip map (binary: create or verify), the MD5 lists,
  // the segment profile and the record checker.
  std::unique_ptr<SkipMap> skipMap_;
  std::unique_ptr<Md5Segments> md5_;
  std::unique_ptr<SegmentProfile> profile_;
  std::unique_ptr<FgmQBW> checker_;
  // The carving driver: sectors of no acted-on kind go to its header probe.
  std::unique_ptr<DriveHdrReader> carveReader_;
  std::unique_ptr<FamilyHeaderSink> headerSink_;
  std::unique_ptr<CarveScan> carve_;
  int64_t checkerBase_ = 0;
  uint32_t checkerCluster_ = 0;
  std::unique_ptr<MemoryWindows> memory_;

 public:
  uint64_t chunksRead = 0, chunksSkipped = 0;
};

// One piece: the read ring, the ordered walk and the carry-over share the loop's locals and its order of waits.
int SectorPass::Run(EarlySectorTests* early) {
  TRACE_FN("ScanRemainingSectors");
  const PassShape shape = ShapeOf(drive_, engine_.Options());
  ss_ = shape.ss;
  rangeFirst_ = shape.first;
  rangeLast_ = shape.last;
  // Whatever the early tests found is taken first (they stop here).
  std::deque<EarlyChunk> tested;
  if (early) tested = early->Finish();
  if (rangeFirst_ > rangeLast_) return 0;
  const uint32_t transfer = shape.transfer;
  const unsigned threads = shape.threads;
  useHints_ = shape.hints;
  const size_t ring = shape.ring;
  const SectorKindEntry* record = FindSectorKind(kSectNtfsRecord);
  recordsFast_ = record && (record->flags & kKindEndsCarving) && FirstTriedKind(kSectNtfsRecord);
  std::vector<Slot> slots(ring);
  // Its threads end before the buffers they test go, and the reads into
  // them before that.
  JobQueue jobs(threads > 1 ? threads - 1 : 0);
  // The early tests' buffers, and new ones made (their pages touched) on
  // the test threads; a slot's first use waits for its buffer as for its
  // tests.
  std::vector<std::unique_ptr<AlignedBuffer>> spare;
  if (early) spare = early->TakeBuffers();
  for (Slot& slot : slots) {
    if (!spare.empty() && spare.back()->size >= transfer) {
      slot.buffer = std::move(spare.back());
      spare.pop_back();
      continue;
    }
    Slot* p = &slot;
    slot.job = jobs.Post([p, transfer] { p->buffer = ChunkBuffer(transfer); });
    slot.hinting = true;
  }
  spare.clear();
  QueuedReadsGuard guard(drive_);
  // The pass's waits for its reads sleep: a spin would take a processor
  // from the tests.
  std::unique_ptr<IoWaitsSleep> sleepingWaits;
  if (threads > 1) sleepingWaits = std::make_unique<IoWaitsSleep>();
  std::unique_ptr<CSectRanges> exclusions;
  if (drive_.Exclusions()) exclusions = std::make_unique<CSectRanges>(*drive_.Exclusions());
  context_.diagnosticKinds = false;
  OpenSideOutputs();
  carveReader_ = std::make_unique<DriveHdrReader>(&drive_);
  headerSink_ = std::make_unique<FamilyHeaderSink>(engine_, drive_);
  carve_ = std::make_unique<CarveScan>(carveReader_.get(), headerSink_.get());
  const bool classifying = !md5_ && !(traceUnixFsA && traceExtExtentBytes > 0);
  // A chunk's sectors are tested on the job threads as soon as its bytes
  // are in: posted from the drive's reader, so no test waits for the walk.
  const bool diagnostics = context_.diagnosticKinds;
  if (classifying && useHints_) {
    // A chunk the page cache holds is copied by its test thread, so the
    // copying is spread over the threads (one reader's copy is otherwise
    // the floor); the others are read by the drive's reader as they come.
    if (shape.overlap) memory_ = std::make_unique<MemoryWindows>(drive_.CachedReader(), rangeLast_, ss_);
    for (Slot& slot : slots) {
      Slot* p = &slot;
      slot.read.onRead = [this, p, diagnostics, &jobs] {
        if (!p->testsWanted) return;
        p->job = jobs.Post([this, p, diagnostics] { Hint(*p, diagnostics); });
        p->hinting = true;
      };
    }
  }

  std::deque<Slot*> order;  // the chunks queued, in drive order
  // The chunks after those tested early.
  ScanChunk next =
      NextScanChunk(drive_, exclusions.get(),
                    tested.empty() ? rangeFirst_ : tested.back().chunk.first + tested.back().chunk.sectors, rangeLast_);
  uint64_t reads = 0;
  int64_t expected = rangeFirst_;
  size_t free = 0;  // the next slot to fill (the ring is used in order)
  // Queues the next chunks into the free slots: the drive reads ahead on
  // its own while the walk goes on (without the overlap one chunk is read,
  // then classified).
  auto fill = [&] {
    while ((!tested.empty() || next.sectors) && order.size() < ring) {
      Slot& slot = slots[free];
      if (slot.hinting) {
        // Tests the walk did without: told to stop, they end soon.
        jobs.Wait(slot.job);
        slot.hinting = false;
      }
      free = (free + 1) % ring;
      slot.tested = false;
      slot.unread = false;
      slot.records = false;
      slot.fetching = false;
      if (!tested.empty()) {
        // A chunk whose early read was not clean is read and tested again:
        // what it holds now may differ.
        EarlyChunk& e = tested.front();
        slot.chunk = e.chunk;
        slot.tested = !e.reread;
        slot.unread = slot.tested && e.hints.empty();
        if (e.hints.empty()) slot.hints.assign(slot.chunk.sectors, 0);
        else slot.hints = std::move(e.hints);
        tested.pop_front();
        if (slot.tested && !slot.unread && OnlyCoveredRecords(slot)) slot.unread = slot.records = true;
      } else {
        slot.chunk = next;
        next = NextScanChunk(drive_, exclusions.get(), next.first + next.sectors, rangeLast_);
      }
      slot.skipped = Skippable(slot.chunk);
      order.push_back(&slot);
      if (slot.skipped || slot.unread) continue;
      slot.testsWanted = slot.read.onRead && !slot.tested;
      if (slot.testsWanted) {
        slot.dropped = false;
        slot.progress.store(0, std::memory_order_relaxed);
        slot.hints.resize(slot.chunk.sectors);
      }
      slot.fetching = memory_ && memory_->Holds(slot.chunk);
      if (slot.fetching) {
        slot.fetched.store(kFetching, std::memory_order_relaxed);
        Slot* p = &slot;
        slot.job = jobs.Post([this, p, diagnostics] { Fetch(*p, diagnostics); });
        slot.hinting = true;
        continue;
      }
      slot.read.sector = slot.chunk.first;
      slot.read.bytes = slot.chunk.sectors * ss_;
      slot.read.buffer = slot.buffer->p;
      if (!drive_.QueueRead(&slot.read)) throw DvCodeError{0};
    }
  };
  while (!engine_.StopRequested()) {
    engine_.WaitWhilePaused();
    if (engine_.StopRequested()) break;
    fill();
    if (order.empty()) break;
    Slot& slot = *order.front();
    if (slot.unread) {
      // No hint in it but FILE records the walk passes over (the set of
      // stretches read is looked at again): the walk needs its bytes only
      // for a parser that runs on, a structure carried over or a
      // remembered kind just before.
      const bool needed = carried_ || carve_->Driver().ActiveCount() > 0 ||
                          (lastRemembered_ != INT64_MIN && slot.chunk.first - lastRemembered_ <= kRememberedReach) ||
                          (slot.records && !OnlyCoveredRecords(slot));
      if (!needed) {
        // As where the walk passes over them: the first ends what carving
        // has open.
        if (slot.records) carve_->AbandonOpen();
        chunksRead++;
        Progress(slot.chunk.first + slot.chunk.sectors - 1, (++reads & 15) == 0);
        order.pop_front();
        continue;
      }
      if (!drive_.ReadSectors(slot.chunk.first, slot.chunk.sectors * ss_, drive_.RetryPiece(), slot.buffer->p, true))
        throw DvCodeError{0};
    } else if (slot.fetching) {
      if (!TakeFetched(slot, jobs) &&
          !drive_.ReadSectors(slot.chunk.first, slot.chunk.sectors * ss_, drive_.RetryPiece(), slot.buffer->p, true))
        throw DvCodeError{0};
    } else if (!slot.skipped) {
      drive_.TakeRead(&slot.read);
    }
    const uint8_t* hints = slot.tested ? slot.hints.data() : nullptr;
    Slot* live = nullptr;
    if (slot.hinting) {
      if (jobs.Cancel(slot.job)) {
        // No thread has taken it (the walk is right behind the reader): the
        // walk tests the chunk itself rather than test it twice.
        slot.hinting = false;
      } else if (jobs.Running(slot.job)) {
        // A test thread is on it: the walk follows it block by block (it
        // is waited for when its slot is reused).
        hints = slot.hints.data();
        live = &slot;
      } else {
        jobs.Wait(slot.job);
        slot.hinting = false;
        hints = slot.hints.data();
      }
    }
    const ScanChunk& current = slot.chunk;
    const uint8_t* data = slot.buffer->p;
    const size_t bytes = size_t(current.sectors) * ss_;
    // Excluded sectors before this chunk are seen by the profile as skipped.
    if (profile_ && current.first > expected)
      profile_->Add(nullptr, uint64_t(current.first - expected) * ss_, expected);
    expected = current.first + current.sectors;
    if (slot.skipped) {
      // Nothing of interest here in the earlier run: not read, not classified.
      chunksSkipped++;
      carried_ = false;
      carry_.clear();
      if (profile_) profile_->Add(nullptr, bytes, current.first);
    } else if (md5_) {
      chunksRead++;
      // Hashing the blocks is all the pass does then.
      md5_->Add(data, bytes, current.first);
    } else if (!classifying) {
      chunksRead++;
      DumpExtExtentNodes(data, bytes, current.first, ss_, uint32_t(traceExtExtentBytes.load()));
    } else {
      chunksRead++;
      if (profile_) profile_->Add(data, bytes, current.first);
      ClassifyChunk(data, bytes, current, hints, live);
    }
    Progress(current.first + current.sectors - 1, (++reads & 15) == 0);
    order.pop_front();
  }
  // Reads still queued (a stop) are dropped before the tests are waited
  // for: a read that ends posts its tests.
  drive_.DropReads();
  // Tests still queued or running (a stop, a walk that went on without
  // them) end before the buffers go.
  for (Slot& slot : slots)
    if (slot.hinting) {
      slot.dropped = true;
      jobs.Wait(slot.job);
      slot.hinting = false;
    }
  // The last granule is settled once the pass has gone past it.
  if (skipMap_ && !engine_.StopRequested()) skipMap_->Mark(rangeLast_ + 1, false);
  if (!engine_.StopRequested()) engine_.SetPercentComplete(kPassPercent, 2);
  // The files still open end here (the trace scans give out what they
  // hold); the hits go to the engine in start order.
  carve_->EndPass();
  engine_.carvedHits = std::move(carve_->Hits());
  if (md5_) md5_->Close();
  if (profile_) profile_->Close();
  if (skipMap_) skipMap_->Close();
  return 0;
}

void SectorPass::ClassifyChunk(const uint8_t* data, size_t bytes, const ScanChunk& current, const uint8_t* hints,
                               Slot* live) {
  // One feed of the read to the running carving parsers.
  carve_->BeginRead(data, bytes, current.first);
  size_t from = 0;
  // A structure carried over from the chunk before is joined with this
  // chunk's head and its sectors classified first.
  if (carried_) {
    carried_ = false;
    const size_t held = carry_.size();
    if (carryFirst_ + int64_t(held / ss_) == current.first) {
      const size_t head = std::min<size_t>(bytes, kCarryLimit);
      carry_.insert(carry_.end(), data, data + head);
      joining_ = true;
      const size_t at = Classify(carry_.data(), carry_.size(), carryFirst_, 0, held);
      joining_ = false;
      from = at > held ? at - held : 0;
    }
    carry_.clear();
  }
  Classify(data, bytes, current.first, from, bytes, hints, live);
}

bool SectorPass::AwaitHint(Slot& slot, size_t index) {
  const int64_t start = SteadyNowNs();
  const int64_t until = start + kHintWaitNs;
  for (;;) {
    for (int i = 0; i < 64; i++) {
      if (slot.progress.load(std::memory_order_acquire) > index) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    drive_.PumpReads();
    const int64_t now = SteadyNowNs();
    if (now >= until) break;
    // A block comes every few tens of microseconds: past a short spin the
    // walk sleeps between looks, leaving the processor to the tests and
    // the reader (the spin took a third of the pass's processor time).
    if (now - start >= kHintSpinNs) std::this_thread::sleep_for(std::chrono::microseconds(kHintSleepUs));
  }
  slot.dropped.store(true, std::memory_order_relaxed);
  // It may have got there after all; nothing past this is read.
  return slot.progress.load(std::memory_order_acquire) > index;
}

void SectorPass::Hint(Slot& slot, bool diagnosticKinds) const {
  HintSectors(slot.buffer->p, slot.chunk.sectors, slot.chunk.first, ss_, diagnosticKinds, slot.hints.data(),
              &slot.progress, &slot.dropped);
}

void SectorPass::Fetch(Slot& slot, bool diagnosticKinds) const {
  if (!memory_->Reader()->Read(slot.chunk.first, slot.chunk.sectors * ss_, slot.buffer->p)) {
    slot.fetched.store(kMissed, std::memory_order_release);
    return;
  }
  slot.fetched.store(kFetched, std::memory_order_release);
  if (slot.testsWanted) Hint(slot, diagnosticKinds);
}

bool SectorPass::TakeFetched(Slot& slot, JobQueue& jobs) {
  const uint32_t bytes = slot.chunk.sectors * ss_;
  bool in;
  if (jobs.Cancel(slot.job)) {
    // No thread has taken it: the walk copies the chunk and tests it itself.
    slot.hinting = false;
    in = memory_->Reader()->Read(slot.chunk.first, bytes, slot.buffer->p);
  } else {
    const int64_t start = SteadyNowNs();
    while (slot.fetched.load(std::memory_order_acquire) == kFetching)
      if (SteadyNowNs() - start >= kHintSpinNs) std::this_thread::sleep_for(std::chrono::microseconds(kHintSleepUs));
    in = slot.fetched.load(std::memory_order_acquire) == kFetched;
    if (!in || !slot.testsWanted) {
      // Nothing more for its job to do: it ends at once.
      jobs.Wait(slot.job);
      slot.hinting = false;
    }
  }
  if (in) drive_.CountCachedRead(bytes);
  else memory_->Missed();
  return in;
}

size_t SectorPass::Classify(const uint8_t* data, size_t bytes, int64_t first, size_t from, size_t until,
                            const uint8_t* hints, Slot* live) {
  size_t off = from;
  // Below this sector the hints are final.
  size_t hinted = !hints ? 0 : live ? live->progress.load(std::memory_order_acquire) : SIZE_MAX;
  while (off < until && off + ss_ <= bytes) {
    if (engine_.StopRequested()) return until;
    const int64_t position = first + int64_t(off / ss_);
    const uint8_t* sector = data + off;
    context_.sector = position;
    engine_.curPos = position;
    if (checker_) RecordCheck(sector, bytes - off, position);
    if (hints && off / ss_ >= hinted) {
      if (AwaitHint(*live, off / ss_)) {
        hinted = live->progress.load(std::memory_order_acquire);
      } else {
        // Its thread is held back: the walk tests the rest itself.
        hints = nullptr;
      }
    }
    if (hints) {
      // Sectors the walk passes over: those with no kind and no header, as
      // the tests on their own found (the parsers' state only ever turns a
      // header down), and FILE records of a $MFT the metadata pass read
      // (most of the hinted sectors of a large volume): no action takes
      // one again, and as the volume structure it is it ends what carving
      // has open. Their kind test is the first tried and, as the one kind
      // that overrides, needs no history: the walk's test would give it
      // too. A run of them is passed over at once (nothing in it opens a
      // carved file, so one end of what is open does), unless the record
      // checker looks at each sector.
      size_t end = off;
      uint64_t coveredEnd = 0;  // the end byte of the covered stretch met
      bool ended = false;
      while (end < until && end + ss_ <= bytes && end / ss_ < hinted && (end == off || !checker_)) {
        const uint8_t h = hints[end / ss_];
        const int64_t at = first + int64_t(end / ss_);
        if (h == 0 && (lastRemembered_ == INT64_MIN || at - lastRemembered_ > kRememberedReach)) {
          end += ss_;
          continue;
        }
        if (!recordsFast_ || !(h & kHintRecord)) break;
        if (uint64_t(at + 1) * ss_ > coveredEnd) coveredEnd = CoveredEnd(at);
        if (uint64_t(at + 1) * ss_ > coveredEnd) break;
        if (!ended) carve_->AbandonOpen();
        ended = true;
        end += ss_;
      }
      if (end > off) {
        if (skipMap_)
          for (size_t at = off; at < end; at += ss_) skipMap_->Mark(first + int64_t(at / ss_), false);
        off = end;
        continue;
      }
    }
    const int kind = ClassifySector(sector, nullptr, &context_);
    if (kind != kSectNone && context_.lastSector[size_t(kind)] == position) lastRemembered_ = position;
    if (kind == kSectNone) {
      const bool hit = Carve(sector, bytes - off, position);
      if (!hit && traceFileRecords) ProbeUnknownSector(sector, bytes - off, position);
      if (skipMap_) skipMap_->Mark(position, hit);
      off += ss_;
      continue;
    }
    // Volume structures end every file the carving parsers have open.
    const SectorKindEntry* entry = FindSectorKind(kind);
    const bool ends = entry && (entry->flags & kKindEndsCarving);
    if (ends) carve_->AbandonOpen();
    SectorVisit visit;
    bool acted = Act(kind, sector, bytes - off, position, &visit);
    if (!acted && !ends) acted = Carve(sector, bytes - off, position);
    // Interesting for the skip map: a sector some action took, or a header.
    if (skipMap_) skipMap_->Mark(position, acted);
    if (visit.needBytes > bytes - off) {
      // Cut by the chunk's end: held until the next chunk comes.
      if (visit.needBytes <= kCarryLimit && !joining_) {
        carry_.assign(sector, data + bytes);
        carryFirst_ = position;
        carried_ = true;
        return bytes;
      }
      off += ss_;
      continue;
    }
    off += size_t(std::max<uint32_t>(1, visit.consumedSectors)) * ss_;
  }
  return off;
}

bool SectorPass::Act(int kind, const uint8_t* sector, uint64_t bytesLeft, int64_t position, SectorVisit* visit) {
  visit->engine = &engine_;
  visit->drive = &drive_;
  visit->kind = kind;
  visit->sector = sector;
  visit->bytesLeft = bytesLeft;
  visit->position = position;
  if (kind == kSectNtfsRecord) {
    // Records of a $MFT already read are never taken again.
    if (IsCovered(position, ss_)) return false;
  }
  bool taken = false;
  const SectorKindEntry* entry = FindSectorKind(kind);
  if (entry && entry->visit) {
    taken = entry->visit(*visit) != 0;
  } else if (entry && (entry->flags & kKindBootSector)) {
    // A boot sector of a family without its own action: the volume it
    // describes joins the table.
    const int type = ProbeVolumeKind(sector);
    if (type) visit->volumeFound = ProcBootCm(position, sector, uint8_t(type), nullptr, &drive_);
    taken = true;
  } else {
    return false;
  }
  if (visit->volumeFound >= 0) VolumeFound(visit->volumeFound);
  return taken;
}

void SectorPass::OpenSideOutputs() {
  const AppState& options = engine_.Options();
  if (!options.md5Outputs.empty()) {
    md5_ = std::make_unique<Md5Segments>(options.md5Outputs, ss_);
    if (!md5_->Active()) md5_.reset();
  }
  if (options.skipMapsBinary && !options.skipMaps.empty() && !options.skipMaps[0].file.empty()) {
    skipMap_ = std::make_unique<SkipMap>(ss_);
    const std::string path = ToUtf8(options.skipMaps[0].file);
    const bool ok = options.skipMapsCreate ? skipMap_->CreateBinary(path) : skipMap_->OpenBinary(path, true);
    if (!ok) skipMap_.reset();
  }
  if (options.segmentProfile) {
    profile_ = std::make_unique<SegmentProfile>();
    if (!profile_->Open(*options.segmentProfile, ss_, theTrace().TraceFolder())) profile_.reset();
  }
  if (traceRecordChecker) {
    // Sectors at the first volume's cluster boundaries, clusters of 4 KiB
    // or more; the limit of the records' numbers is the content level.
    const CVol* first = VolumeCount(drive_) ? VolumeAt(drive_, 0) : nullptr;
    if (first && first->clusterSize >= 4096) {
      checker_ = std::make_unique<FgmQBW>(4, uint32_t(std::max<int32_t>(0, traceContent.load())));
      checkerBase_ = int64_t(first->startSector);
      checkerCluster_ = first->clusterSize / ss_;
    }
  }
}

bool SectorPass::Carve(const uint8_t* sector, uint64_t bytesLeft, int64_t position) {
  return carve_->HeaderSector(sector, size_t(bytesLeft), position) != kNoFileType;
}

// A chunk is skipped only when every 1 MiB granule it covers is.
bool SectorPass::Skippable(const ScanChunk& chunk) {
  if (!skipMap_ || skipMap_->Mode() != SkipMap::kVerify) return false;
  const int64_t last = chunk.first + int64_t(chunk.sectors) - 1;
  const int64_t granule = int64_t(skipMap_->GranuleSectors());
  for (int64_t s = chunk.first; s <= last; s = (s / granule + 1) * granule)
    if (!skipMap_->Test(s)) return false;
  return skipMap_->Test(last);
}

// The record checker reads 4 x 1024 bytes: only where the read still holds
// them (a sector nearer the end is not checked).
void SectorPass::RecordCheck(const uint8_t* sector, uint64_t bytesLeft, int64_t position) {
  if (position < checkerBase_ || !checkerCluster_ || (position - checkerBase_) % checkerCluster_) return;
  if (bytesLeft < checker_->BytesNeeded()) return;
  checker_->Check(sector, position);
}

// A volume the pass found is parsed at once by its family.
void SectorPass::VolumeFound(int32_t index) {
  CVol* v = VolumeAt(drive_, uint32_t(index));
  if (!v) return;
  v->engine = &engine_;
  TracePrintfA("Long Scan: volume %d of type %d at %I64d\n", int(index), int(v->type), int64_t(v->startSector));
  const FamilyScanOps* f = FindScanOps(v->type);
  if (!f) return;
  if (f->ownVolumePass && f->ownVolumePass(*v, engine_)) {
    // The family's own pass read it.
  } else if (f->parseFoundVolume) {
    f->parseFoundVolume(*v, engine_);
  } else if (f->quickScan) {
    QuickScanStep step;
    f->quickScan(*v, engine_, step);
  } else if (f->walkFolders & kWalkInLongScan) {
    ParseFSCm(v);
    if (f->afterLongScanWalk && !engine_.StopRequested()) f->afterLongScanWalk(*v, engine_);
  }
}

bool SectorPass::IsCovered(int64_t position, uint32_t bytes) {
  return uint64_t(position) * ss_ + bytes <= CoveredEnd(position);
}

bool SectorPass::OnlyCoveredRecords(const Slot& slot) {
  if (!recordsFast_) return false;
  uint64_t coveredEnd = 0;
  for (uint32_t i = 0; i < slot.chunk.sectors; i++) {
    const uint8_t h = slot.hints[i];
    if (h == 0) continue;
    if (!(h & kHintRecord)) return false;
    const uint64_t end = uint64_t(slot.chunk.first + int64_t(i) + 1) * ss_;
    if (end > coveredEnd) coveredEnd = CoveredEnd(slot.chunk.first + int64_t(i));
    if (end > coveredEnd) return false;
  }
  return true;
}

uint64_t SectorPass::CoveredEnd(int64_t position) {
  const CSectRanges* covered = drive_.Covered();
  if (!covered) return 0;
  if (covered->Count() != coveredCount_ || engine_.CoveredGeneration() != coveredGeneration_) {
    covered_ = covered->List();
    coveredCount_ = covered->Count();
    coveredGeneration_ = engine_.CoveredGeneration();
  }
  const uint64_t first = uint64_t(position) * ss_;
  auto it = std::upper_bound(covered_.begin(), covered_.end(), first,
                             [](uint64_t v, const CSectRanges::Range& r) { return v < r.end; });
  return it != covered_.end() && it->first <= first ? it->end : 0;
}

// Ninetieths of the range; every sixteenth read sends the step again.
void SectorPass::Progress(int64_t position, bool again) {
  const uint64_t span = uint64_t(rangeLast_ - rangeFirst_) + 1;
  const uint64_t done = uint64_t(position - rangeFirst_) + 1;
  const int p = int(std::min<unsigned __int128>((unsigned __int128)done * kPassPercent / span, 99));
  if (p != lastPercent_ || again) {
    lastPercent_ = p;
    engine_.SetPercentComplete(p, 2);
  }
}

}  // namespace


int ScanRemainingSectors(NTFSObj& engine, EarlySectorTests* early) {
  if (!engine.drive) return 0;
  return SectorPass(engine).Run(early);
}
