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
// What the tests of a sector on their own found (SectorPass::hints_).
constexpr uint8_t kHintKind = 1;    // a kind test took it without the context's history
constexpr uint8_t kHintHeader = 2;  // the header probe took it without the parsers' state
constexpr uint8_t kHintRecord = 4;  // the kind was an NTFS FILE record
// Sectors a test thread hints between two looks at its progress and stop.
constexpr size_t kHintBlock = 64;
// How long the walk, caught up with a test thread that is on the same
// chunk, waits for its next block before it tests the rest itself (a
// thread the system holds back on a busy machine).
constexpr int64_t kHintWaitNs = 200'000;
// How long it spins for the next block before it sleeps between looks.
constexpr int64_t kHintSpinNs = 5'000;
constexpr int kHintSleepUs = 20;
// Chunks are fetched from memory by their test threads while this much of
// the range ahead is there (looked at again at each window's start).
constexpr uint64_t kResidentWindowBytes = uint64_t(16) << 20;
constexpr double kResidentShare = 0.9;

// The queued reads into the pass's buffers are taken off the queue or
// waited for before the buffers go, also when an action throws.
struct QueuedReadsGuard {
  Drive& drive;
  explicit QueuedReadsGuard(Drive& d) : drive(d) {}
  ~QueuedReadsGuard() { drive.DropReads(); }
};

struct AlignedBuffer {
  explicit AlignedBuffer(size_t n) : p(static_cast<uint8_t*>(PageAlloc(n))), size(n) {}
  ~AlignedBuffer() { PageFree(p, size); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* p;
  size_t size;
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

// What the tests of sectors on their own find (no context history, no
// parser state), a kHint byte a sector, for `count` sectors of `data` from
// drive sector `first`; `done` (when given) is published after each block
// of kHintBlock sectors and `dropped` looked at there (the walk went on
// without them). True when any sector has a hint.
bool HintSectors(const uint8_t* data, size_t count, int64_t first, uint32_t ss, bool hfsDiagnostics, uint8_t* hints,
                 std::atomic<size_t>* done = nullptr, const std::atomic<bool>* dropped = nullptr) {
  const size_t bytes = count * ss;
  // Sectors with room left for the header probe.
  const size_t probed = bytes >= kProbeBytes ? (bytes - kProbeBytes) / ss + 1 : 0;
  // No history: a kind a test gives only after an earlier sector of the
  // pass is looked for again in the ordered walk (kRememberedReach).
  ClassifyContext alone;
  alone.hfsDiagnostics = hfsDiagnostics;
  uint8_t any = 0;
  for (size_t i = 0; i < count; i++) {
    if (done && (i % kHintBlock) == 0) {
      done->store(i, std::memory_order_release);
      if (dropped && dropped->load(std::memory_order_relaxed)) return any != 0;
    }
    const uint8_t* sector = data + i * ss;
    alone.sector = first + int64_t(i);
    uint8_t h = 0;
    const int kind = ClassifySector(sector, nullptr, &alone);
    if (kind != kSectNone) {
      h |= kHintKind;
      if (kind == kSectNtfsRecord) h |= kHintRecord;
      alone.lastSector[size_t(kind)] = INT64_MIN;
    }
    if (i < probed && ProbeSectorSignature(sector, nullptr, alone.sector) != kNoFileType) h |= kHintHeader;
    hints[i] = h;
    any |= h;
  }
  if (done) done->store(count, std::memory_order_release);
  return any != 0;
}

// How a pass over the settings' range reads and tests: the range (first
// and last sector, inclusive, cut to the drive; empty when first > last),
// the chunk buffers' size, the threads and the ring of chunks read ahead.
struct PassShape {
  uint32_t ss = 512;
  int64_t first = 0, last = -1;
  uint32_t transfer = 0;
  bool overlap = true;
  unsigned threads = 1;
  // The tests of every sector on their own run on the job threads first
  // (a sector no test took alone is passed over in the ordered walk); one
  // thread tests every sector in the walk itself, as the traces that look
  // at every sector of no kind need: none is passed over.
  bool hints = false;
  // Reads run ahead of the ordered walk by as many chunks as there are
  // threads to test them; without the overlap one chunk is read, then
  // classified.
  size_t ring = 1;
};

PassShape ShapeOf(Drive& drive, const AppState& options) {
  PassShape p;
  p.ss = drive.SectorSize();
  p.first = std::max<int64_t>(0, options.longScanFirstSector);
  p.last = std::min(int64_t(drive.SectorCount()) - 1, options.longScanLastSector);
  p.transfer = std::max(drive.TransferSize(), p.ss);
  p.overlap = options.longScanOverlap != 0;
  const unsigned wanted = options.workThreads;
  p.threads = wanted ? std::min(wanted, 64u) : JobQueue::DefaultThreads(8);
  p.hints = p.threads > 1 && !traceBkf && !traceFileRecords;
  p.ring = p.overlap ? std::min<size_t>(size_t(p.threads) + 2, 10) : 1;
  return p;
}

std::unique_ptr<AlignedBuffer> ChunkBuffer(uint32_t bytes) {
  auto b = std::make_unique<AlignedBuffer>(bytes);
  if (!b->p) {
    ErrorMsg(u"Out of memory.");
    throw DvCodeError{0};
  }
  return b;
}

// Which of the range's chunks memory holds, so that their test threads copy
// them (CachedSectorReader) and spread the copying over the processors
// (one reader's copy is otherwise the floor); the others go to the drive's
// reader. Looked at a window of the range at a time.
class MemoryWindows {
 public:
  MemoryWindows(std::shared_ptr<const CachedSectorReader> reader, int64_t last, uint32_t ss)
      : reader_(std::move(reader)), last_(last), window_(int64_t(kResidentWindowBytes / ss)) {}
  const CachedSectorReader* Reader() const { return reader_.get(); }
  bool Holds(const ScanChunk& chunk) {
    if (!reader_ || chunk.sectors == 0) return false;
    if (chunk.first >= end_ || chunk.first < end_ - window_) {
      const int64_t sectors = std::min(window_, last_ - chunk.first + 1);
      holds_ = reader_->Resident(chunk.first, uint64_t(sectors)) >= kResidentShare;
      end_ = chunk.first + sectors;
    }
    return holds_;
  }
  // A chunk was gone after all: the rest of its window is read.
  void Missed() { holds_ = false; }

 private:
  std::shared_ptr<const CachedSectorReader> reader_;
  int64_t last_, window_;
  int64_t end_ = INT64_MIN;
  bool holds_ = false;
};

}  // namespace

// What the early tests found in one chunk: its hints (none when no sector
// has one), and whether the walk reads it again because its read was not
// clean (the drive counts errors and fills of the walk's reads).
struct EarlyChunk {
  ScanChunk chunk;
  bool reread = false;
  std::vector<uint8_t> hints;
};

// Reads the range's chunks ahead and tests their sectors on threads of its
// own while the metadata passes use the drive: the reads go straight to
// the drive's reader of queued reads (AheadReader; the metadata's waited
// reads have the other), each read that ends posts its tests, and each
// test queues the next chunk into its buffer. Only what the tests found is
// kept.
class EarlySectorTests {
 public:
  // `mode`: the options' longScanEarlyTests.
  EarlySectorTests(Drive& drive, const PassShape& shape, uint8_t mode);
  ~EarlySectorTests() { Finish(); }
  // Stops reading ahead and waits for what is under way: the tested
  // chunks from the range's start on, in order.
  std::deque<EarlyChunk> Finish();
  // After Finish: the chunk buffers, for the pass to use.
  std::vector<std::unique_ptr<AlignedBuffer>> TakeBuffers() { return std::move(spare_); }

 private:
  struct Slot {
    std::unique_ptr<AlignedBuffer> buffer;
    QueuedRead read;
    uint64_t index = 0;
    bool inFlight = false;  // queued, read or being tested
    bool fetching = false;  // its job copies it from memory first
  };
  // Queues the next chunk into the slot (under m_): on the drive's reader,
  // or as a job that copies it from memory; false when there is none or
  // the tests stop.
  bool QueueNext(Slot& slot);
  // A job's copy of the slot's chunk from memory, then its tests; a chunk
  // gone from memory is queued on the drive's reader after all.
  void Fetch(Slot& slot);
  void Test(Slot& slot);

  Drive& drive_;
  IOThread* const io_;
  const PassShape shape_;
  const uint8_t mode_;
  std::unique_ptr<CSectRanges> exclusions_;
  std::mutex m_;
  std::condition_variable idle_;
  ScanChunk next_;
  uint64_t nextIndex_ = 0;
  bool stopping_ = false;
  size_t inFlight_ = 0;
  size_t hintBytes_ = 0;
  std::map<uint64_t, EarlyChunk> done_;
  MemoryWindows memory_;
  std::vector<Slot> slots_;
  // Its threads end before the buffers they test go.
  std::unique_ptr<JobQueue> jobs_;
  bool finished_ = false;
  std::vector<std::unique_ptr<AlignedBuffer>> spare_;
};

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
  void Hint(Slot& slot, bool hfsDiagnostics) const;
  // A fetching slot's bytes, on a job thread, then its tests when wanted.
  void Fetch(Slot& slot, bool hfsDiagnostics) const;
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
  context_.hfsDiagnostics = false;
  OpenSideOutputs();
  carveReader_ = std::make_unique<DriveHdrReader>(&drive_);
  headerSink_ = std::make_unique<FamilyHeaderSink>(engine_, drive_);
  carve_ = std::make_unique<CarveScan>(carveReader_.get(), headerSink_.get());
  const bool classifying = !md5_ && !(traceUnixFsA && traceExtExtentBytes > 0);
  // A chunk's sectors are tested on the job threads as soon as its bytes
  // are in: posted from the drive's reader, so no test waits for the walk.
  const bool hfs = context_.hfsDiagnostics;
  if (classifying && useHints_) {
    // A chunk the page cache holds is copied by its test thread, so the
    // copying is spread over the threads (one reader's copy is otherwise
    // the floor); the others are read by the drive's reader as they come.
    if (shape.overlap) memory_ = std::make_unique<MemoryWindows>(drive_.CachedReader(), rangeLast_, ss_);
    for (Slot& slot : slots) {
      Slot* p = &slot;
      slot.read.onRead = [this, p, hfs, &jobs] {
        if (!p->testsWanted) return;
        p->job = jobs.Post([this, p, hfs] { Hint(*p, hfs); });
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
        slot.job = jobs.Post([this, p, hfs] { Fetch(*p, hfs); });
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

void SectorPass::Hint(Slot& slot, bool hfsDiagnostics) const {
  HintSectors(slot.buffer->p, slot.chunk.sectors, slot.chunk.first, ss_, hfsDiagnostics, slot.hints.data(),
              &slot.progress, &slot.dropped);
}

void SectorPass::Fetch(Slot& slot, bool hfsDiagnostics) const {
  if (!memory_->Reader()->Read(slot.chunk.first, slot.chunk.sectors * ss_, slot.buffer->p)) {
    slot.fetched.store(kMissed, std::memory_order_release);
    return;
  }
  slot.fetched.store(kFetched, std::memory_order_release);
  if (slot.testsWanted) Hint(slot, hfsDiagnostics);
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

ScanChunk NextScanChunk(Drive& drive, CSectRanges* exclusions, int64_t position, int64_t last) {
  ScanChunk c;
  const uint32_t ss = drive.SectorSize();
  const uint64_t per = std::max<uint32_t>(1, std::max(drive.TransferSize(), ss) / ss);
  const uint64_t base = drive.ExtentFirstSector();
  while (position <= last) {
    int64_t end = last + 1;
    if (exclusions) {
      uint64_t xf = 0, xe = 0;
      exclusions->GetNextReadRange(&xf, &xe, base + uint64_t(position), ss);
      if (xf != CSectRanges::kNoRange) {
        const int64_t f = int64_t(xf - base), e = int64_t(xe - base);
        if (f <= position) {
          // Inside an excluded range: go on after it.
          position = std::max(position + 1, e);
          continue;
        }
        end = std::min(end, f);
      }
    }
    const int64_t aligned = int64_t((uint64_t(position) / per + 1) * per);
    end = std::min(end, aligned);
    c.first = position;
    c.sectors = uint32_t(end - position);
    return c;
  }
  return c;
}

EarlySectorTests::EarlySectorTests(Drive& drive, const PassShape& shape, uint8_t mode)
    : drive_(drive),
      io_(drive.AheadReader()),
      shape_(shape),
      mode_(mode),
      memory_(drive.CachedReader(), shape.last, shape.ss),
      slots_(shape.ring) {
  if (drive.Exclusions()) exclusions_ = std::make_unique<CSectRanges>(*drive.Exclusions());
  next_ = NextScanChunk(drive_, exclusions_.get(), shape_.first, shape_.last);
  jobs_ = std::make_unique<JobQueue>(std::max(1u, shape_.threads / 2 - 1));
  // Each buffer is made (its pages touched) on a test thread, not on the
  // one that goes on to read the metadata; until then it counts as under
  // way.
  inFlight_ = slots_.size();
  for (Slot& slot : slots_) {
    Slot* p = &slot;
    slot.read.onRead = [this, p] { jobs_->Post([this, p] { Test(*p); }); };
    jobs_->Post([this, p] {
      bool made = true;
      try {
        p->buffer = ChunkBuffer(shape_.transfer);
      } catch (const DvCodeError&) {
        made = false;
      }
      const std::lock_guard<std::mutex> hold(m_);
      inFlight_--;
      if (made) QueueNext(*p);
      idle_.notify_all();
    });
  }
}

bool EarlySectorTests::QueueNext(Slot& slot) {
  // What is kept is bounded: a hint byte a sector of a chunk with any, and
  // a few dozen bytes a chunk (256 GiB of 1 MiB chunks).
  constexpr size_t kHintBytesKept = size_t(64) << 20;
  constexpr uint64_t kChunksKept = uint64_t(1) << 18;
  if (stopping_ || !next_.sectors || hintBytes_ >= kHintBytesKept || nextIndex_ >= kChunksKept) return false;
  slot.read.sector = next_.first;
  slot.read.bytes = next_.sectors * shape_.ss;
  slot.read.buffer = slot.buffer->p;
  slot.fetching = memory_.Holds(next_);
  if (!slot.fetching && (!io_ || !drive_.PrepareQueued(&slot.read) || !io_->Queue(&slot.read))) return false;
  slot.index = nextIndex_++;
  slot.inFlight = true;
  inFlight_++;
  if (slot.fetching) {
    Slot* p = &slot;
    jobs_->Post([this, p] { Fetch(*p); });
  }
  next_ = NextScanChunk(drive_, exclusions_.get(), next_.first + next_.sectors, shape_.last);
  return true;
}

void EarlySectorTests::Fetch(Slot& slot) {
  QueuedRead& r = slot.read;
  if (memory_.Reader()->Read(r.sector, r.bytes, r.buffer)) {
    r.readError = false;
    r.result = kIoClean;
    r.dirty[0] = r.dirty[1] = false;
    Test(slot);
    return;
  }
  const std::lock_guard<std::mutex> hold(m_);
  memory_.Missed();
  slot.fetching = false;
  if (!stopping_ && io_ && drive_.PrepareQueued(&r) && io_->Queue(&r)) return;
  // Stopped meanwhile: the chunk is not tested (nor those after it).
  slot.inFlight = false;
  inFlight_--;
  idle_.notify_all();
}

void EarlySectorTests::Test(Slot& slot) {
  const QueuedRead& r = slot.read;
  EarlyChunk e;
  e.chunk = ScanChunk{r.sector, r.bytes / shape_.ss};
  e.reread = r.readError || r.result != kIoClean || r.dirty[0] || r.dirty[1];
  bool tested = true;
  try {
    e.hints.resize(e.chunk.sectors);
    if (!HintSectors(r.buffer, e.chunk.sectors, e.chunk.first, shape_.ss, false, e.hints.data())) e.hints.clear();
  } catch (const std::bad_alloc&) {
    tested = false;  // the walk tests this chunk and those after it itself
  }
  drive_.CountQueuedBytes(r.bytes);
  const std::lock_guard<std::mutex> hold(m_);
  if (tested) {
    hintBytes_ += e.hints.size();
    try {
      done_.emplace(slot.index, std::move(e));
    } catch (const std::bad_alloc&) {
      tested = false;
    }
  }
  if (!tested) stopping_ = true;
  slot.inFlight = false;
  inFlight_--;
  QueueNext(slot);
  idle_.notify_all();
}

std::deque<EarlyChunk> EarlySectorTests::Finish() {
  std::deque<EarlyChunk> out;
  if (finished_) return out;
  finished_ = true;
  if (mode_ == 3) {
    // Tests: the whole range (or as much as the hints kept allow) first.
    std::unique_lock<std::mutex> hold(m_);
    idle_.wait(hold, [&] { return inFlight_ == 0; });
  }
  std::vector<Slot*> reading;
  {
    const std::lock_guard<std::mutex> hold(m_);
    stopping_ = true;
    for (Slot& slot : slots_) {
      // A slot being copied from memory ends on its own.
      if (!slot.inFlight || slot.fetching) continue;
      if (io_->Unqueue(&slot.read)) {
        slot.inFlight = false;
        inFlight_--;
      } else {
        reading.push_back(&slot);
      }
    }
  }
  // The drive is the caller's again: its reads are waited for here, and a
  // read that never ends (the reader gone) posts no test.
  for (Slot* slot : reading)
    if (io_->WaitQueued(&slot->read) != 0) {
      const std::lock_guard<std::mutex> hold(m_);
      if (slot->inFlight) {
        slot->inFlight = false;
        inFlight_--;
      }
    }
  {
    std::unique_lock<std::mutex> hold(m_);
    idle_.wait(hold, [&] { return inFlight_ == 0; });
  }
  jobs_.reset();
  // The pass reads into them next.
  for (Slot& slot : slots_)
    if (slot.buffer) spare_.push_back(std::move(slot.buffer));
  // Only an unbroken run from the range's start is of use to the walk.
  for (uint64_t k = 0;; k++) {
    auto it = done_.find(k);
    if (it == done_.end()) break;
    out.push_back(std::move(it->second));
  }
  done_.clear();
  return out;
}

void EarlySectorTestsEnd::operator()(EarlySectorTests* early) const { delete early; }

EarlySectorTestsPtr StartEarlySectorTests(NTFSObj& engine) {
  if (!engine.drive) return nullptr;
  Drive& drive = *engine.drive;
  const AppState& options = engine.Options();
  const PassShape shape = ShapeOf(drive, options);
  const uint8_t mode = options.longScanEarlyTests;
  // Not where the walk wants every chunk (a side output, a trace that sees
  // every read or sector) or the reads differ on the caller's side (the I/O
  // trace, a replay, the byte swap).
  if (mode == 2 || shape.first > shape.last || !shape.overlap || !shape.hints || traceIo || traceRecordChecker ||
      traceUnixFsA || traceZip.load() == 2 || traceMxf.load() == 2 || !options.md5Outputs.empty() ||
      options.skipMapsBinary || options.segmentProfile || !options.simulatedReadFolder.empty() ||
      options.swapByteOrder)
    return nullptr;
  // Reading ahead elsewhere on a disk that seeks would slow the metadata's
  // own reads; the test looks at as much as the metadata time covers.
  const uint64_t look = std::min<uint64_t>(uint64_t(shape.last - shape.first) + 1, (uint64_t(1) << 30) / shape.ss);
  if (mode == 0 && !drive.ReadsWithoutSeeking(shape.first, look)) return nullptr;
  if (!drive.AheadReader()) return nullptr;
  return EarlySectorTestsPtr(new EarlySectorTests(drive, shape, mode));
}

int ScanRemainingSectors(NTFSObj& engine, EarlySectorTests* early) {
  if (!engine.drive) return 0;
  return SectorPass(engine).Run(early);
}
