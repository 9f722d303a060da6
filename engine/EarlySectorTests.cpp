// The tests that read and test the Long Scan's range ahead while the
// metadata passes run (StartEarlySectorTests, SectorPass.h).
#include "engine/SectorChunks.h"

#include <algorithm>

#include "engine/Engine.h"
#include "foundation/AppState.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"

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
