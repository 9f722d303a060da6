#include "storage/IoThread.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "storage/BlockSource.h"
#include "storage/IoThreadShared.h"
#include "storage/StorageHost.h"

std::atomic<int32_t> g_zeroFillMarker{0};

namespace {

std::atomic<uint32_t> g_nextThreadId{1};

// Read-aheads not wanted soon that wait before a sleeping thread is woken.
constexpr uint32_t kWakeAheads = 4;
// Requests the page cache could not serve in a row before the caller stops
// asking it first, and how often it asks again after that (a medium being
// read for the first time misses every time; a pass over it costs one
// refused call per request).
constexpr int kCachedMissesBeforeBackoff = 8;
constexpr uint32_t kCachedRetryEvery = 16;

}  // namespace

using io_thread::DropAllAheads;
using io_thread::EraseAhead;
using io_thread::FindAhead;
using io_thread::KeepSpare;
using io_thread::MakeBuffers;
using io_thread::ThreadBody;

IoWaitsSleep::IoWaitsSleep() = default;
IoWaitsSleep::~IoWaitsSleep() = default;

IOThread::IOThread(std::shared_ptr<BlockSource> source, uint32_t sectorSize, uint32_t bufferBytes)
    : shared_(std::make_shared<Shared>()), sectorSize_(sectorSize) {
  if (sectorSize_ < 512 || (sectorSize_ & (sectorSize_ - 1)) != 0) sectorSize_ = 512;
  shared_->sectorSize = sectorSize_;
  shared_->id = g_nextThreadId.fetch_add(1);
  shared_->source = std::move(source);
  shared_->buffers = MakeBuffers(bufferBytes, sectorSize_);
  resultBuffers_ = shared_->buffers;
  if (traceIo) TracePrintfA("IO thread %08x\n", shared_->id);
  try {
    thread_ = std::thread(ThreadBody, shared_, shared_->source ? shared_->source->Descriptor() : -1);
  } catch (const std::system_error&) {
    ErrorMsg(nullptr, u"IO thread");
    throw DvCodeError{0};
  }
}

IOThread::~IOThread() { Close(); }

void IOThread::SetEndOffset(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(shared_->m);
  DropAllAheads(*shared_);
  shared_->endOffset = bytes;
}

uint64_t IOThread::EndOffset() const {
  std::lock_guard<std::mutex> lock(shared_->m);
  return shared_->endOffset;
}

void IOThread::SetExclusions(std::shared_ptr<CSectRanges> set) {
  std::lock_guard<std::mutex> lock(shared_->m);
  DropAllAheads(*shared_);
  shared_->exclusions = std::move(set);
}

void IOThread::SetSource(std::shared_ptr<BlockSource> source) {
  std::shared_ptr<BlockSource> old;
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    DropAllAheads(*shared_);
    old = std::move(shared_->source);
    shared_->source = std::move(source);
  }
  // `old` is released here, outside the lock; a round still reading from it
  // holds its own reference, so its descriptor stays open until it returns.
}

bool IOThread::HasSource() const {
  std::lock_guard<std::mutex> lock(shared_->m);
  return shared_->source != nullptr;
}

void IOThread::Resize(uint32_t bytes) {
  auto fresh = MakeBuffers(bytes, sectorSize_);
  std::lock_guard<std::mutex> lock(shared_->m);
  shared_->buffers = std::move(fresh);
}

uint32_t IOThread::BufferSize() const {
  std::lock_guard<std::mutex> lock(shared_->m);
  return shared_->buffers->size;
}

void IOThread::SetDisplayName(WStringView name) {
  std::lock_guard<std::mutex> lock(shared_->m);
  shared_->displayName = WString(name);
}

bool IOThread::ReadCached(BlockSource& source, uint64_t offset, uint32_t length, uint8_t* data,
                          const IoSegment* segments, size_t segmentCount) {
  struct iovec pieces[16];
  if (segmentCount == 0) {
    pieces[0] = {data, length};
    return source.ReadCachedVAt(pieces, 1, offset) == int64_t(length);
  }
  // Touching segments are one call; segments apart, one call each.
  for (size_t i = 0; i < segmentCount;) {
    const uint64_t at = segments[i].offset;
    uint64_t want = 0;
    int n = 0;
    for (; i < segmentCount && n < 16 && segments[i].offset == at + want; ++i, ++n) {
      pieces[n] = {segments[i].dest, segments[i].length};
      want += segments[i].length;
    }
    if (n == 0 || source.ReadCachedVAt(pieces, n, offset + at) != int64_t(want)) return false;
  }
  return true;
}

bool IOThread::AskCache() {
  if (traceIo) return false;
  if (cachedMisses_ < kCachedMissesBeforeBackoff) return true;
  if (++cachedSkipped_ < kCachedRetryEvery) return false;
  cachedSkipped_ = 0;
  return true;
}

bool IOThread::NoteCache(bool served) {
  cachedMisses_ = served ? 0 : std::min(cachedMisses_ + 1, kCachedMissesBeforeBackoff);
  return served;
}

bool IOThread::Submit(uint64_t offset, uint32_t length, uint32_t retryPiece, uint8_t* target, const IoSegment* segments,
                      size_t segmentCount) {
  if (pending_ || length == 0 || !thread_.joinable()) return false;
  // From the page cache a read takes microseconds, less than waking the
  // thread and being woken: such a request is read here. Only while the
  // thread has no request of ours (it never writes the request buffers
  // then) and nothing in the request needs its care (exclusions, the end).
  std::shared_ptr<BlockSource> source;
  std::shared_ptr<Buffers> buffers;
  bool tryCached = false;
  if (AskCache()) {
    std::lock_guard<std::mutex> lock(shared_->m);
    Shared& s = *shared_;
    if (length > s.buffers->size || s.exited) return false;
    tryCached = s.source && !s.exclusions && s.doneSeq.load() == s.requestSeq.load() && offset <= s.endOffset &&
                length <= s.endOffset - offset && offset <= uint64_t(INT64_MAX) - length;
    if (tryCached) {
      source = s.source;
      buffers = s.buffers;
    }
  }
  if (tryCached) {
    if (NoteCache(ReadCached(*source, offset, length, target ? target : buffers->data, segments, segmentCount))) {
      ++cachedRequests_;
      memset(buffers->bitmaps[0], 0, buffers->bitmapBytes);
      memset(buffers->bitmaps[1], 0, buffers->bitmapBytes);
      cachedBuffers_ = std::move(buffers);
      cachedLength_ = length;
      cachedDone_ = true;
      pending_ = true;
      return true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    if (length > shared_->buffers->size || shared_->exited) return false;
    shared_->offset = offset;
    shared_->length = length;
    shared_->retryPiece = retryPiece;
    shared_->target = target;
    shared_->segments.assign(segments, segments + segmentCount);
    shared_->position.store(offset);
    shared_->pieceLength.store(length);
    seq_ = ++shared_->requestSeq;
  }
  pending_ = true;
  shared_->cv.notify_all();
  return true;
}

bool IOThread::Queue(IoQueuedRead* read) {
  if (!read || read->length == 0 || !thread_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    if (shared_->exited) return false;
    read->state.store(IoQueuedRead::kQueued, std::memory_order_relaxed);
    shared_->queue.push_back(read);
    shared_->queued.fetch_add(1);
  }
  shared_->cv.notify_all();
  return true;
}

bool IOThread::Unqueue(IoQueuedRead* read) {
  std::lock_guard<std::mutex> lock(shared_->m);
  auto it = std::find(shared_->queue.begin(), shared_->queue.end(), read);
  if (it != shared_->queue.end()) {
    shared_->queue.erase(it);
    shared_->queued.fetch_sub(1);
    read->state.store(IoQueuedRead::kIdle, std::memory_order_relaxed);
    return true;
  }
  return read->state.load() == IoQueuedRead::kIdle;
}

bool IOThread::SubmitAhead(uint64_t offset, uint32_t length, bool soon) {
  if (length == 0 || !thread_.joinable()) return false;
  uint32_t queued;
  {
    std::unique_lock<std::mutex> lock(shared_->m);
    Shared& s = *shared_;
    if (length > s.buffers->size || s.exited || !s.source || FindAhead(s, offset, length)) return false;
    if (s.aheads.size() >= kMaxAheads) {
      Shared::AheadRead* oldest = nullptr;
      for (auto& a : s.aheads)
        if (a.state != Shared::AheadRead::kReading) {
          oldest = &a;
          break;
        }
      if (!oldest) return false;
      EraseAhead(s, oldest);
    }
    std::shared_ptr<Buffers> b;
    for (size_t i = 0; i < s.aheadSpare.size(); i++)
      if (s.aheadSpare[i]->size >= length) {
        b = std::move(s.aheadSpare[i]);
        s.aheadSpare.erase(s.aheadSpare.begin() + ptrdiff_t(i));
        break;
      }
    // Sizes in powers of two, so that a spare fits the next read-ahead.
    if (!b) b = MakeBuffers(std::max<uint32_t>(std::bit_ceil(length), 0x10000), sectorSize_);
    Shared::AheadRead a;
    a.offset = offset;
    a.length = length;
    a.buffers = std::move(b);
    s.aheads.push_back(std::move(a));
    s.aheadsQueued.fetch_add(1);
    // What memory holds whole is copied here at once: a wake-up of the
    // thread and a wait for it cost more than the copy, and on a busy
    // machine each waited for a processor. Only what it does not hold
    // (a medium read) is left to the thread, to overlap the caller's work.
    if (ReadAheadHere(lock, offset, length)) return true;
    queued = s.aheadsQueued.load();
  }
  if (soon || queued >= kWakeAheads) shared_->cv.notify_all();
  return true;
}

namespace {
// A read-ahead's buffer lent to its taker; back to the spares when it goes.
struct LentBuffers {
  std::weak_ptr<IOThread::Shared> shared;
  std::shared_ptr<IOThread::Buffers> buffers;
  ~LentBuffers() {
    if (std::shared_ptr<IOThread::Shared> s = shared.lock()) {
      std::lock_guard<std::mutex> lock(s->m);
      KeepSpare(*s, std::move(buffers));
    }
  }
};
}  // namespace

IOThread::Ahead IOThread::TakeAhead(uint64_t offset, uint32_t length, std::shared_ptr<const uint8_t>* data) {
  // What *data held goes back to the spares after the lock is let go.
  const std::shared_ptr<const uint8_t> before = std::move(*data);
  std::unique_lock<std::mutex> lock(shared_->m);
  Shared& s = *shared_;
  Shared::AheadRead* a = FindAhead(s, offset, length);
  if (!a) return Ahead::kMissing;
  if (a->state == Shared::AheadRead::kQueued) {
    // Not read yet: read next, unless a request of the caller's is still
    // pending (its read then waits for that one anyway).
    if (pending_ && !cachedDone_) {
      EraseAhead(s, a);
      return Ahead::kMissing;
    }
    if (!ReadAheadHere(lock, offset, length)) {
      a = FindAhead(s, offset, length);
      if (!a) return Ahead::kMissing;
      a->wanted = true;
      s.cv.notify_all();
    }
    a = FindAhead(s, offset, length);
    if (!a) return Ahead::kMissing;
  }
  if (a->state != Shared::AheadRead::kDone) {
    const std::shared_ptr<Buffers> b = a->buffers;
    auto find = [&] {
      for (auto& x : s.aheads)
        if (x.buffers == b) return &x;
      return static_cast<Shared::AheadRead*>(nullptr);
    };
    s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs_), [&] {
      Shared::AheadRead* x = find();
      return s.exited.load() || !x || x->state == Shared::AheadRead::kDone;
    });
    a = find();
    if (!a) return Ahead::kMissing;
    if (a->state != Shared::AheadRead::kDone) {
      a->dropped = true;
      return Ahead::kMissing;
    }
  }
  const bool clean = a->clean;
  if (clean) {
    auto lent = std::make_shared<LentBuffers>();
    lent->shared = shared_;
    lent->buffers = std::move(a->buffers);
    *data = std::shared_ptr<const uint8_t>(lent, lent->buffers->data);
  }
  EraseAhead(s, a);
  return clean ? Ahead::kTaken : Ahead::kUnclean;
}

bool IOThread::ReadAheadHere(std::unique_lock<std::mutex>& lock, uint64_t offset, uint32_t length) {
  Shared& s = *shared_;
  Shared::AheadRead* a = FindAhead(s, offset, length);
  // Only what needs none of the thread's care (exclusions, the end) and
  // while the cache has been serving.
  if (!a || a->state != Shared::AheadRead::kQueued || !s.source || s.exclusions || offset > s.endOffset ||
      length > s.endOffset - offset || !AskCache())
    return false;
  a->state = Shared::AheadRead::kReading;
  s.aheadsQueued.fetch_sub(1);
  const std::shared_ptr<Buffers> buffers = a->buffers;
  const std::shared_ptr<BlockSource> source = s.source;
  lock.unlock();
  struct iovec piece = {buffers->data, length};
  const bool served = NoteCache(source->ReadCachedVAt(&piece, 1, offset) == int64_t(length));
  lock.lock();
  // Found again: the list may have changed meanwhile (a new source, end or
  // exclusion set drops it).
  for (auto& x : s.aheads) {
    if (x.buffers != buffers || x.state != Shared::AheadRead::kReading) continue;
    if (x.dropped) {
      x.state = Shared::AheadRead::kDone;
      EraseAhead(s, &x);
    } else if (served) {
      x.state = Shared::AheadRead::kDone;
      x.clean = true;
    } else {
      // The thread reads it, next.
      x.state = Shared::AheadRead::kQueued;
      s.aheadsQueued.fetch_add(1);
    }
    break;
  }
  return served;
}

void IOThread::DropAhead(uint64_t offset, uint32_t length) {
  std::lock_guard<std::mutex> lock(shared_->m);
  Shared::AheadRead* a = FindAhead(*shared_, offset, length);
  if (!a) return;
  if (a->state == Shared::AheadRead::kReading) a->dropped = true;
  else EraseAhead(*shared_, a);
}

void IOThread::DropAheads() {
  std::lock_guard<std::mutex> lock(shared_->m);
  DropAllAheads(*shared_);
}

bool IOThread::WaitForIOFor(int ms) {
  if (!pending_ || cachedDone_) return true;
  std::unique_lock<std::mutex> lock(shared_->m);
  return shared_->cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                              [&] { return shared_->doneSeq >= seq_ || shared_->exited; });
}

// Waits until `done`, reporting each time-out to the view (message 420
// while a long piece is read, 381 from the tenth time-out on or while retry
// pieces are read).
template <class Done>
void IOThread::WaitReporting(Done&& done) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.m);
  while (!s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs_), done)) {
    ++timeouts_;
    const uint64_t position = s.position.load();
    const uint32_t piece = s.pieceLength.load();
    const int id = (piece > s.roundRetryPiece.load() && timeouts_ <= kIoTimeoutsBeforeMediaError) ? 420 : 381;
    const int64_t first = int64_t(position / sectorSize_);
    const int64_t last = int64_t((position + piece) / sectorSize_) - 1;
    WString text = FormatW(Msg(id), first, last, s.displayName);
    if (text.size() > 256) text.resize(256);
    lock.unlock();
    if (traceIo) TracePrintfA("WaitForIO: %s\n", ToUtf8(text));
    theStorageHost().IoStatusLine(text);
    lock.lock();
  }
}

int IOThread::WaitForIO() {
  timeouts_ = 0;
  if (!pending_) return 0;
  if (cachedDone_) {
    // Read from memory at the request: clean and whole.
    cachedDone_ = false;
    pending_ = false;
    resultBuffers_ = std::move(cachedBuffers_);
    bytesValid_ = cachedLength_;
    readError_ = false;
    result_ = kIoClean;
    dirty_[0] = dirty_[1] = false;
    return 0;
  }
  Shared& s = *shared_;
  WaitReporting([&] { return s.doneSeq.load(std::memory_order_acquire) >= seq_ || s.exited.load(); });
  std::lock_guard<std::mutex> lock(s.m);
  pending_ = false;
  if (s.doneSeq < seq_) {
    ErrorMsg(u"The drive's reader ended before the read was done.");
    return -1;
  }
  resultBuffers_ = s.doneBuffers;
  bytesValid_ = s.bytesValid;
  readError_ = s.readError;
  result_ = s.result;
  dirty_[0] = s.dirty[0];
  dirty_[1] = s.dirty[1];
  return 0;
}

int IOThread::WaitQueued(IoQueuedRead* read) {
  timeouts_ = 0;
  if (read->Done()) return 0;
  Shared& s = *shared_;
  WaitReporting([&] { return read->Done() || s.exited.load(); });
  if (read->Done()) return 0;
  ErrorMsg(u"The drive's reader ended before the read was done.");
  return -1;
}

uint8_t* IOThread::Data() const { return resultBuffers_->data; }

const uint8_t* IOThread::Bitmap(IoBitmap which) const { return resultBuffers_->bitmaps[which & 1]; }

uint32_t IOThread::BitmapBytes() const { return resultBuffers_->bitmapBytes; }

bool IOThread::BitSet(IoBitmap which, uint32_t sectorIndex) const {
  if (sectorIndex / 8 >= resultBuffers_->bitmapBytes) return false;
  return (resultBuffers_->bitmaps[which & 1][sectorIndex / 8] >> (sectorIndex & 7)) & 1;
}

bool IOThread::Close() {
  if (!thread_.joinable()) return true;
  if (traceIo) TracePrintfA("IO thread %08x closing\n", shared_->id);
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->exit.store(true);
  }
  shared_->cv.notify_all();
  bool ended;
  {
    std::unique_lock<std::mutex> lock(shared_->m);
    ended =
        shared_->cv.wait_for(lock, std::chrono::milliseconds(closeTimeoutMs_), [&] { return shared_->exited.load(); });
  }
  pending_ = false;
  cachedDone_ = false;
  if (ended) {
    thread_.join();
    if (traceIo) TracePrintfA("rc=%ld\n", int32_t(0));
    return true;
  }
  // Blocked in the kernel: the thread keeps the buffers and the source (and
  // so the descriptor number) until its read returns, then frees them.
  VErrorMsg(u"The reader of %s did not end within %d ms; it is left to finish on its own.", shared_->displayName,
            closeTimeoutMs_);
  if (traceIo) TracePrintfA("rc=%ld\n", int32_t(ETIMEDOUT));
  thread_.detach();
  return false;
}
