// Read-ahead of a RAID set: a thread of the set's reads the windows the
// caller will likely want next while the caller works through the current
// one. It reads through members of its own (each opened a second time):
// a member serves one request at a time, and the caller's reads must not
// wait behind the read-ahead's.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/AppState.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "storage/IoThread.h"
#include "storage/RDrive.h"
#include "storage/RaidRangeWork.h"

namespace {

// Read-aheads kept until taken; the oldest not being read goes beyond
// this (as many as a drive's own reader keeps).
constexpr size_t kMaxRaidAheads = 96;
// Spare buffers kept for the next read-aheads.
constexpr size_t kSpareBuffers = 16;
// A caller's buffer the thread's members may read into directly.
constexpr uintptr_t kDirectAlignment = 4096;

}  // namespace

// Buffers of read-aheads; a taker may keep one after the set is gone.
struct RDrive::AheadPool {
  std::mutex m;
  std::vector<std::pair<uint8_t*, size_t>> spare;
  ~AheadPool() {
    for (auto& s : spare) AlignedFree(s.first);
  }
  uint8_t* Get(size_t bytes, size_t* capacity) {
    {
      std::lock_guard<std::mutex> lock(m);
      for (size_t i = 0; i < spare.size(); ++i)
        if (spare[i].second >= bytes) {
          uint8_t* p = spare[i].first;
          *capacity = spare[i].second;
          spare.erase(spare.begin() + ptrdiff_t(i));
          return p;
        }
    }
    // Powers of two, so that a spare fits the next read-ahead.
    size_t size = 64 * 1024;
    while (size < bytes) size *= 2;
    *capacity = size;
    return static_cast<uint8_t*>(AlignedAllocUnfilled(size));
  }
  void Give(uint8_t* p, size_t capacity) {
    if (!p) return;
    {
      std::lock_guard<std::mutex> lock(m);
      if (spare.size() < kSpareBuffers) {
        spare.emplace_back(p, capacity);
        return;
      }
    }
    AlignedFree(p);
  }
};

struct RDrive::Aheads {
  struct Read {
    enum State { kQueued, kReading, kDone } state = kQueued;
    int64_t sector = -1;
    uint32_t bytes = 0;
    bool soon = false;
    bool clean = false;
    bool dropped = false;  // forgotten while being read: the thread lets it go
    bool target = false;   // read into a started read's buffer, the caller's
    uint64_t age = 0;
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    RangeWork work;
  };
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  bool stop = false;
  bool reading = false;  // the thread works on a read and the members
  // The thread's own openings of the members, and the set's ranges (their
  // extent search keeps a place of its own).
  std::vector<std::unique_ptr<Drive>> members;
  std::vector<RaidRange> ranges;
  bool failed = false;  // one met a read error: no more
  uint64_t clock = 0;
  std::vector<std::unique_ptr<Read>> reads;  // queued, being read, or read
  std::vector<std::unique_ptr<Read>> idle;   // kept for their planning state
  std::shared_ptr<AheadPool> pool = std::make_shared<AheadPool>();

  Read* Find(int64_t sector, uint32_t bytes, bool target = false) {
    for (auto& r : reads)
      if (r->sector == sector && r->bytes == bytes && r->target == target) return r.get();
    return nullptr;
  }
  void Forget(Read* r) {
    for (size_t i = 0; i < reads.size(); ++i)
      if (reads[i].get() == r) {
        if (!r->target) pool->Give(r->buffer, r->capacity);
        r->buffer = nullptr;
        r->target = false;
        r->sector = -1;
        r->dropped = false;
        idle.push_back(std::move(reads[i]));
        reads.erase(reads.begin() + ptrdiff_t(i));
        return;
      }
  }
  // The next to read: a started read's (the oldest), else the newest wanted
  // soon, else the oldest.
  Read* Next() {
    Read* best = nullptr;
    for (auto& r : reads) {
      if (r->state != Read::kQueued) continue;
      if (best && r->target != best->target) {
        if (r->target) best = r.get();
        continue;
      }
      if (!best || (best->target && r->age < best->age) ||
          (!best->target && ((r->soon && (!best->soon || r->age > best->age)) ||
                             (!r->soon && !best->soon && r->age < best->age))))
        best = r.get();
    }
    return best;
  }
  bool TargetBeingRead() const {
    for (const auto& r : reads)
      if (r->target && r->state == Read::kReading) return true;
    return false;
  }
};

void RDrive::AheadsFree::operator()(Aheads* p) const { delete p; }

bool RDrive::StartReadAhead(int64_t sector, uint32_t bytes, bool soon) {
  return StartAhead(sector, bytes, soon, nullptr);
}

bool RDrive::StartAhead(int64_t sector, uint32_t bytes, bool soon, uint8_t* target) {
  // Only plain copies of the members' bytes are read ahead: a rebuild, a
  // nested set or a read that must be traced, replayed or swapped is read
  // when it is asked for.
  if (traceIo || traceRaid || IsRaidz() || !missing_.empty() || ranges_.empty() || !buffer_) return false;
  if (g_appState && (!g_appState->simulatedReadFolder.empty() || g_appState->swapByteOrder)) return false;
  if (std::find(nested_.begin(), nested_.end(), true) != nested_.end()) return false;
  if (sector < 0 || bytes == 0 || (bytes & (sectorSize_ - 1)) != 0 || bytes > transferSize_) return false;
  const uint64_t s = uint64_t(sector);
  if (s >= sectorCount_ || (bytes >> shift_) > sectorCount_ - s) return false;
  for (const auto& m : members_)
    if (m->Exclusions()) return false;  // excluded sectors are read only when asked for
  if (!aheads_) aheads_.reset(new Aheads);
  Aheads& a = *aheads_;
  std::unique_lock<std::mutex> lock(a.m);
  if (a.failed || a.stop) return false;
  if (a.members.empty()) {
    // Opened here, where the set's members live; used on the thread alone.
    lock.unlock();
    std::vector<std::unique_ptr<Drive>> own(members_.size());
    const WString error = LastErrorText();
    const int32_t code = theTrace().LastErrorCode();
    try {
      for (size_t i = 0; i < members_.size(); ++i) {
        own[i] = std::make_unique<Drive>();
        own[i]->replayMember[0] = members_[i]->replayMember[0];
        own[i]->replayMember[1] = members_[i]->replayMember[1];
        own[i]->InitDrive(memberTexts_[i]);
        if (own[i]->SectorSize() != members_[i]->SectorSize() || own[i]->SectorCount() != members_[i]->SectorCount())
          throw DvCodeError{0};
        own[i]->FixSize(members_[i]->TransferSize());
      }
    } catch (...) {
      // The set reads as before: without read-ahead.
      theTrace().SetLastError(error, code);
      lock.lock();
      a.failed = true;
      return false;
    }
    lock.lock();
    a.members = std::move(own);
    a.ranges = ranges_;
  }
  if (const Aheads::Read* known = a.Find(sector, bytes, target != nullptr)) return !target || known->buffer == target;
  if (a.reads.size() >= kMaxRaidAheads) {
    Aheads::Read* oldest = nullptr;
    for (auto& r : a.reads)
      if (r->state != Aheads::Read::kReading && (!oldest || r->age < oldest->age)) oldest = r.get();
    if (!oldest) return false;
    a.Forget(oldest);
  }
  if (a.idle.empty()) a.idle.push_back(std::make_unique<Aheads::Read>());
  a.reads.push_back(std::move(a.idle.back()));
  a.idle.pop_back();
  Aheads::Read& r = *a.reads.back();
  r.state = Aheads::Read::kQueued;
  r.sector = sector;
  r.bytes = bytes;
  r.soon = soon;
  r.clean = false;
  r.age = ++a.clock;
  r.target = target != nullptr;
  r.buffer = target;
  r.capacity = 0;
  if (!a.thread.joinable()) a.thread = std::thread([this] { AheadLoop(); });
  a.cv.notify_all();
  return true;
}

void RDrive::AheadLoop() {
  Aheads& a = *aheads_;
  // What a read-ahead meets is no one's error: the caller reads again.
  const ErrorsApart apart;
  std::unique_lock<std::mutex> lock(a.m);
  for (;;) {
    a.cv.wait(lock, [&] { return a.stop || (!a.failed && a.Next()); });
    if (a.stop) return;
    Aheads::Read* r = a.Next();
    r->state = Aheads::Read::kReading;
    a.reading = true;
    if (!r->buffer) r->buffer = a.pool->Get(r->bytes, &r->capacity);
    lock.unlock();

    bool clean = false, errors = false;
    // Zeros a member put in place of missing sectors are not kept either:
    // the caller's own read meets them.
    auto fills = [&a] {
      uint64_t f = 0;
      for (const auto& m : a.members) f += m->PastEndFills();
      return f;
    };
    try {
      const uint64_t fillsBefore = fills();
      const uint64_t s = uint64_t(r->sector);
      auto next = std::upper_bound(a.ranges.begin(), a.ranges.end(), s,
                                   [](uint64_t v, const RaidRange& x) { return v < x.startLsn; });
      if (r->buffer && next != a.ranges.begin()) {
        RaidRange& range = *(next - 1);
        const uint64_t sectors = r->bytes >> shift_;
        RangeWork& w = r->work;
        w.members = &a.members;
        bool plain = s - range.startLsn < range.sizeSectors && sectors <= range.sizeSectors - (s - range.startLsn) &&
                     PlanRange(w, range, s, uint32_t(sectors), r->buffer) == 1;
        for (size_t i = 0; plain && i < w.pieces.size(); ++i) {
          const RangeWork::Piece& pc = w.pieces[i];
          plain =
              !pc.unreadable && pc.extent->op == kRaidOpXor && pc.needCount == 1 && !(pc.extent->flags & kRaidFlagBad);
        }
        if (plain) {
          clean = ReadMemberSegments(w, true);
          errors = !clean;
          if (clean) EvaluatePieces(w);
          if (fills() != fillsBefore) clean = false;
        }
      }
    } catch (...) {
      clean = false;
      errors = true;
    }
    lock.lock();
    r->clean = clean;
    r->state = Aheads::Read::kDone;
    a.reading = false;
    if (r->dropped) a.Forget(r);
    if (errors) a.failed = true;
    a.cv.notify_all();
  }
}

bool RDrive::TakeReadAhead(int64_t sector, uint32_t bytes, std::shared_ptr<const uint8_t>* data) {
  if (!aheads_) return false;
  Aheads& a = *aheads_;
  // What *data held goes back to the pool after the lock is let go.
  const std::shared_ptr<const uint8_t> before = std::move(*data);
  std::unique_lock<std::mutex> lock(a.m);
  Aheads::Read* r = a.Find(sector, bytes);
  if (!r) return false;
  if (r->state == Aheads::Read::kQueued) {
    // Not begun: reading it here costs no more.
    a.Forget(r);
    return false;
  }
  // A read that hangs (a failing disk) is left to the thread: the
  // caller's own read goes to the set's members.
  if (!a.cv.wait_for(lock, std::chrono::milliseconds(kIoWaitTimeoutMs),
                     [&] { return r->state == Aheads::Read::kDone; })) {
    r->sector = -1;
    r->dropped = true;
    return false;
  }
  const bool clean = r->clean;
  if (clean) {
    std::shared_ptr<AheadPool> pool = a.pool;
    const size_t capacity = r->capacity;
    *data = std::shared_ptr<const uint8_t>(
        r->buffer, [pool, capacity](const uint8_t* p) { pool->Give(const_cast<uint8_t*>(p), capacity); });
    r->buffer = nullptr;
  }
  a.Forget(r);
  return clean;
}

void RDrive::DropReadAhead(int64_t sector, uint32_t bytes) {
  if (!aheads_) return;
  Aheads& a = *aheads_;
  std::unique_lock<std::mutex> lock(a.m);
  Aheads::Read* r = a.Find(sector, bytes);
  if (!r) return;
  if (r->state != Aheads::Read::kReading) {
    a.Forget(r);
    return;
  }
  // Its buffer is the thread's until the read ends.
  r->sector = -1;
  r->dropped = true;
}

void RDrive::DropAheads(bool close) {
  if (!aheads_) return;
  Aheads& a = *aheads_;
  std::unique_lock<std::mutex> lock(a.m);
  a.cv.wait(lock, [&] { return !a.reading; });
  while (!a.reads.empty()) a.Forget(a.reads.back().get());
  a.failed = false;
  if (close) {
    a.members.clear();
    a.ranges.clear();
  }
}

void RDrive::StopAheads() {
  if (!aheads_) return;
  {
    std::lock_guard<std::mutex> lock(aheads_->m);
    aheads_->stop = true;
  }
  aheads_->cv.notify_all();
  if (aheads_->thread.joinable()) aheads_->thread.join();
  DropAheads(true);
}

// ---- a queued read of the caller's, read on the set's thread ----

uint8_t* RDrive::StartInto(int64_t sector, uint32_t bytes, uint8_t* buffer) {
  // The thread's members may read straight into it: aligned for a direct
  // read.
  if (startedAhead_.buffer || (reinterpret_cast<uintptr_t>(buffer) & (kDirectAlignment - 1)) != 0 ||
      (bytes & (sectorSize_ - 1)) != 0)
    return nullptr;
  if (!StartAhead(sector, bytes, false, buffer)) return nullptr;
  startedAhead_ = StartedAhead{sector, bytes, buffer};
  return kReadStarted;
}

void RDrive::HandQueuedOn() {
  // The reads queued behind the started one go to the thread as well, in
  // their order: each is in, its tests under way, before the caller starts
  // it (StartInto then finds it). Only new ones are looked for.
  if (queued_.empty()) return;
  const QueuedRead* back = queued_.back();
  if (back == handedBack_ && back->sector == handedSector_) return;
  handedBack_ = back;
  handedSector_ = back->sector;
  for (QueuedRead* q : queued_)
    if (q->state.load(std::memory_order_relaxed) == IoQueuedRead::kQueued && q->buffer &&
        (reinterpret_cast<uintptr_t>(q->buffer) & (kDirectAlignment - 1)) == 0 && (q->bytes & (sectorSize_ - 1)) == 0)
      StartAhead(q->sector, q->bytes, false, q->buffer);
}

void RDrive::ForgetTarget(const uint8_t* buffer) {
  if (!aheads_) return;
  Aheads& a = *aheads_;
  std::unique_lock<std::mutex> lock(a.m);
  auto into = [&](bool reading) {
    for (const auto& r : a.reads)
      if (r->target && r->buffer == buffer && (!reading || r->state == Aheads::Read::kReading)) return r.get();
    return static_cast<Aheads::Read*>(nullptr);
  };
  a.cv.wait(lock, [&] { return !into(true); });
  while (Aheads::Read* r = into(false)) a.Forget(r);
}

void RDrive::DropQueuedAhead() {
  startedAhead_ = StartedAhead{};
  handedBack_ = nullptr;
  if (!aheads_) return;
  Aheads& a = *aheads_;
  // The callers' buffers are theirs again once the thread has let go.
  std::unique_lock<std::mutex> lock(a.m);
  a.cv.wait(lock, [&] { return !a.TargetBeingRead(); });
  for (size_t i = a.reads.size(); i-- > 0;)
    if (a.reads[i]->target) a.Forget(a.reads[i].get());
}

bool RDrive::StartedReadDone() {
  if (!startedAhead_.buffer || !aheads_) return true;
  HandQueuedOn();
  Aheads& a = *aheads_;
  std::lock_guard<std::mutex> lock(a.m);
  const Aheads::Read* r = a.Find(startedAhead_.sector, startedAhead_.bytes, true);
  return !r || r->state == Aheads::Read::kDone;
}

uint8_t* RDrive::FinishRead() {
  if (!startedAhead_.buffer) return nullptr;
  const StartedAhead s = startedAhead_;
  startedAhead_ = StartedAhead{};
  bool clean = false;
  if (aheads_) {
    Aheads& a = *aheads_;
    std::unique_lock<std::mutex> lock(a.m);
    Aheads::Read* r = a.Find(s.sector, s.bytes, true);
    if (r && r->buffer == s.buffer) {
      // The thread writes into the caller's buffer until its read ends:
      // never let go before (a read not begun is taken back).
      if (r->state == Aheads::Read::kReading) a.cv.wait(lock, [&] { return r->state == Aheads::Read::kDone; });
      clean = r->state == Aheads::Read::kDone && r->clean;
      a.Forget(r);
    }
  }
  if (clean) return s.buffer;
  // Not read there, or not cleanly: read here as any read, counted.
  uint8_t* p = ReadSectors(s.sector, s.bytes, kRetryPiece, s.buffer, true);
  if (!p) throw DvCodeError{0};
  return p;
}
