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
#include "storage/StorageHost.h"

std::atomic<int32_t> g_zeroFillMarker{0};

struct IOThread::Buffers {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint8_t* bitmaps[2] = {nullptr, nullptr};
  uint32_t bitmapBytes = 0;

  Buffers() = default;
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  ~Buffers() {
    UnmapPages(data, size);
    AlignedFree(bitmaps[0]);
    AlignedFree(bitmaps[1]);
  }
};

struct IOThread::Shared {
  std::mutex m;
  std::condition_variable cv;
  uint32_t sectorSize = 512;
  uint32_t id = 0;

  // The request block, written by the requester under the lock.
  // Written under the lock; read without it by the short spins below.
  std::atomic<uint64_t> requestSeq{0}, doneSeq{0};
  uint64_t takenSeq = 0;  // the thread's own
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t retryPiece = kMinRetryPiece;
  uint8_t* target = nullptr;        // a waiting caller's buffer, or null
  std::vector<IoSegment> segments;  // a scattered request's, else empty
  std::shared_ptr<BlockSource> source;
  std::shared_ptr<Buffers> buffers;
  std::shared_ptr<CSectRanges> exclusions;
  uint64_t endOffset = ~0ull;
  std::atomic<bool> exited{false};
  WString displayName;
  // Reads queued ahead, oldest first; `queued` counts them for the spins.
  std::deque<IoQueuedRead*> queue;
  std::atomic<uint32_t> queued{0};

  // Results of the last finished request, under the lock.
  std::shared_ptr<Buffers> doneBuffers;
  uint32_t bytesValid = 0;
  bool readError = false;
  uint32_t result = kIoClean;
  bool dirty[2] = {false, false};

  // Read-aheads (SubmitAhead), oldest first, under the lock.
  struct AheadRead {
    uint64_t offset = 0;
    uint32_t length = 0;
    std::shared_ptr<IOThread::Buffers> buffers;
    enum { kQueued, kReading, kDone } state = kQueued;
    bool clean = false;
    bool dropped = false;  // given up while being read: goes when done
    bool wanted = false;   // waited for: read before the others
  };
  std::deque<AheadRead> aheads;
  std::atomic<uint32_t> aheadsQueued{0};
  std::vector<std::shared_ptr<IOThread::Buffers>> aheadSpare;

  // Read by the waiting thread for its status texts, and by the read loop.
  std::atomic<uint64_t> position{0};
  std::atomic<uint32_t> pieceLength{0};
  std::atomic<uint32_t> roundRetryPiece{kMinRetryPiece};
  std::atomic<bool> exit{false};
};

namespace {

std::atomic<uint32_t> g_nextThreadId{1};

// Read-aheads not wanted soon that wait before a sleeping thread is woken.
constexpr uint32_t kWakeAheads = 4;
// Buffers of read-aheads kept for the next ones (a taker gives its last
// back as it takes the next).
constexpr size_t kSpareAheadBuffers = 8;
// Requests the page cache could not serve in a row before the caller stops
// asking it first, and how often it asks again after that (a medium being
// read for the first time misses every time; a pass over it costs one
// refused call per request).
constexpr int kCachedMissesBeforeBackoff = 8;
constexpr uint32_t kCachedRetryEvery = 16;

std::shared_ptr<IOThread::Buffers> MakeBuffers(uint32_t bytes, uint32_t sectorSize) {
  auto b = std::make_shared<IOThread::Buffers>();
  uint64_t rounded = (uint64_t(bytes) + sectorSize - 1) / sectorSize * sectorSize;
  if (rounded == 0) rounded = sectorSize;
  if (rounded > 0xFFFFFFFFull - sectorSize) rounded = 0x100000000ull - sectorSize;
  b->size = uint32_t(rounded);
  const uint64_t sectors = rounded / sectorSize;
  b->bitmapBytes = uint32_t((sectors + 7) / 8);
  // Every request writes what it hands back (bytes read or zeros): a reader
  // that brings its own target never makes these pages resident.
  b->data = static_cast<uint8_t*>(MapPages(b->size));
  b->bitmaps[0] = static_cast<uint8_t*>(AlignedAlloc(b->bitmapBytes));
  b->bitmaps[1] = static_cast<uint8_t*>(AlignedAlloc(b->bitmapBytes));
  if (!b->data || !b->bitmaps[0] || !b->bitmaps[1]) ShowErrorAndThrow();
  return b;
}

// Sets the bits of sectors first..last (inclusive), whole bytes at a time
// where eight aligned bits fall together.
void SetBits(uint8_t* bitmap, uint32_t bitmapBytes, uint64_t first, uint64_t last) {
  const uint64_t limit = uint64_t(bitmapBytes) * 8;
  if (first >= limit) return;
  if (last >= limit) last = limit - 1;
  uint64_t i = first;
  while (i <= last && (i & 7) != 0) {
    bitmap[i >> 3] |= uint8_t(1u << (i & 7));
    ++i;
  }
  while (i + 7 <= last) {
    bitmap[i >> 3] = 0xFF;
    i += 8;
  }
  for (; i <= last; ++i) bitmap[i >> 3] |= uint8_t(1u << (i & 7));
}

struct Piece {
  uint32_t start;
  uint32_t length;
};

// Where a round marks its zero-filled sectors.
struct RoundBitmaps {
  uint8_t* maps[2];
  uint32_t bytes;
};

struct Round {
  IOThread::Shared& s;
  uint64_t offset;
  RoundBitmaps b;
  // Where the bytes go: the thread's buffer or the caller's; null when
  // scattered (to the segments' memory).
  uint8_t* data;
  const std::vector<IoSegment>& segments;
  std::vector<struct iovec>& pieces;  // the thread's, reused
  uint32_t result = kIoClean;
  bool readError = false;
  bool dirty[2] = {false, false};
  bool quiet = false;  // a read-ahead: no last error, marker or trace

  // Calls f(request offset, memory, bytes) for each part of [start, start +
  // length) of the request that a segment covers, in order.
  template <class F>
  void ForCovered(uint32_t start, uint32_t length, F&& f) const {
    const uint64_t end = uint64_t(start) + length;
    auto it = std::partition_point(segments.begin(), segments.end(),
                                   [&](const IoSegment& g) { return uint64_t(g.offset) + g.length <= start; });
    for (; it != segments.end() && it->offset < end; ++it) {
      const uint64_t a = std::max<uint64_t>(start, it->offset);
      const uint64_t z = std::min<uint64_t>(end, uint64_t(it->offset) + it->length);
      if (a < z) f(uint32_t(a), it->dest + (a - it->offset), uint32_t(z - a));
    }
  }

  int64_t Read(BlockSource& source, uint32_t start, uint32_t length, uint64_t position) {
    if (data) return source.ReadAt(data + start, length, position);
    pieces.clear();
    ForCovered(start, length, [&](uint32_t, uint8_t* p, uint32_t n) { pieces.push_back({p, n}); });
    return source.ReadVAt(pieces.data(), int(pieces.size()), position);
  }

  void ZeroFill(uint32_t start, uint32_t length, IoBitmap which, bool touchMarker) {
    if (length == 0) return;
    if (touchMarker && !quiet) {
      int32_t expected = g_zeroFillMarker.load();
      while (expected != 0 && !g_zeroFillMarker.compare_exchange_weak(expected, 2)) {
      }
    }
    if (data) memset(data + start, 0, length);
    else ForCovered(start, length, [](uint32_t, uint8_t* p, uint32_t n) { memset(p, 0, n); });
    const uint32_t ss = s.sectorSize;
    SetBits(b.maps[which], b.bytes, start / ss, (uint64_t(start) + length - 1) / ss);
    dirty[which] = true;
    if (traceIo && !quiet)
      TracePrintfA("%s %I64d %I64d\n", which == kBitmapZero ? "Zero" : "Exc", int64_t((offset + start) / ss),
                   int64_t((offset + start + length - 1) / ss));
  }
};

// Reads one request of at most the buffer's size. False when the exit flag
// ended it.
bool RunRound(IOThread::Shared& s, uint64_t offset, uint32_t length, uint32_t retryPiece, BlockSource* source,
              CSectRanges* exclusions, uint64_t endOffset, Round& r) {
  const uint32_t ss = s.sectorSize;
  if (retryPiece < kMinRetryPiece) retryPiece = kMinRetryPiece;
  retryPiece -= retryPiece % ss;
  s.roundRetryPiece.store(retryPiece);
  memset(r.b.maps[0], 0, r.b.bytes);
  memset(r.b.maps[1], 0, r.b.bytes);

  // The end of the drive first: nothing past it is read, with or without
  // exclusions.
  uint32_t readable = length;
  if (offset >= endOffset) readable = 0;
  else if (endOffset - offset < length) readable = uint32_t(endOffset - offset);
  if (readable < length) {
    r.ZeroFill(readable, length - readable, kBitmapZero, true);
    r.result = kIoPastEnd;
  }

  std::vector<Piece> stack;  // read from the back, so pushed in descending order
  if (readable > 0) {
    const uint64_t readEnd = offset + readable;
    if (exclusions && !(offset >= exclusions->LastGapFirst() && readEnd <= exclusions->LastGapEnd())) {
      const uint32_t n = exclusions->MakeWhiteList(offset, readable);
      const auto& starts = exclusions->PieceStarts();
      const auto& ends = exclusions->PieceEnds();
      if (n == 0) {
        r.ZeroFill(0, readable, kBitmapExc, true);
        r.result = kIoWhollyExcluded;
      } else {
        if (starts[0] > 0) {
          r.ZeroFill(0, starts[0], kBitmapExc, true);
          r.result = kIoExcludedHead;
        }
        for (uint32_t i = 1; i < n; ++i) {
          if (starts[i] > ends[i - 1]) {
            r.ZeroFill(ends[i - 1], starts[i] - ends[i - 1], kBitmapExc, true);
            r.result = kIoExcludedGap;
          }
        }
        if (ends[n - 1] < readable) {
          r.ZeroFill(ends[n - 1], readable - ends[n - 1], kBitmapExc, true);
          r.result = kIoExcludedTail;
        }
        for (uint32_t i = n; i-- > 0;) stack.push_back(Piece{starts[i], ends[i] - starts[i]});
      }
    } else {
      stack.push_back(Piece{0, readable});
    }
  }
  if (!r.data && !stack.empty()) {
    // Scattered: only the parts some segment covers are read, each run of
    // touching segments in one call.
    std::vector<Piece> runs;
    for (auto p = stack.rbegin(); p != stack.rend(); ++p) {
      r.ForCovered(p->start, p->length, [&](uint32_t at, uint8_t*, uint32_t n) {
        if (!runs.empty() && runs.back().start + runs.back().length == at) runs.back().length += n;
        else runs.push_back(Piece{at, n});
      });
    }
    stack.assign(runs.rbegin(), runs.rend());
  }

  while (!stack.empty()) {
    const Piece p = stack.back();
    stack.pop_back();
    const uint64_t position = offset + p.start;
    s.position.store(position);
    s.pieceLength.store(p.length);
    int64_t n;
    int err = 0;
    if (position > uint64_t(INT64_MAX) || !source) {
      n = -1;
      err = source ? EINVAL : EBADF;
    } else {
      n = r.Read(*source, p.start, p.length, position);
      err = errno;
    }
    // Checked before anything else: after a close gave up on this thread the
    // drive and the program's objects may be gone.
    if (s.exit.load()) return false;
    if (n >= 0 && uint64_t(n) >= p.length) continue;
    if (n >= 0) {
      r.result = kIoShortRead;
      const uint32_t got = uint32_t(n);
      r.ZeroFill(p.start + got, p.length - got, kBitmapZero, false);
      const uint64_t roundedUp = (uint64_t(got) + ss - 1) / ss * ss;
      if (roundedUp != p.length) r.readError = true;
      continue;
    }
    r.readError = true;
    if (r.quiet) {
      // A read-ahead that met an error is only of no use.
      r.ZeroFill(p.start, p.length, kBitmapZero, false);
      r.result = kIoReadError;
      continue;
    }
    errno = err;
    ErrorMsg(nullptr, u"Read error");
    if (traceIo) {
      TracePrintfA("rc=%ld, count=%ld workBuf=%p offset=%ld readSize=%ld readOffset=%I64d\n", int32_t(err), int32_t(0),
                   static_cast<const void*>(r.data), int32_t(p.start), int32_t(p.length), int64_t(position));
      TracePrintfA("Read error: %s\n", ToUtf8(LastErrorText()));
    }
    if (p.length > retryPiece && p.length > ss) {
      const uint32_t count = (p.length + retryPiece - 1) / retryPiece;
      for (uint32_t k = count; k-- > 0;) {
        const uint32_t start = k * retryPiece;
        stack.push_back(Piece{p.start + start, std::min(retryPiece, p.length - start)});
      }
    } else {
      r.ZeroFill(p.start, p.length, kBitmapZero, true);
      r.result = kIoReadError;
    }
  }
  return true;
}

// A queued read: into its caller's buffer, with bitmaps of its own (the
// drive's last request keeps its results).
bool RunQueued(IOThread::Shared& s, IoQueuedRead& q, uint32_t retryPiece, BlockSource* source, CSectRanges* exclusions,
               uint64_t endOffset, std::vector<uint8_t>& maps, std::vector<struct iovec>& pieces) {
  const uint32_t mapBytes = (q.length / s.sectorSize + 7) / 8;
  if (maps.size() < 2 * size_t(mapBytes)) maps.resize(2 * size_t(mapBytes));
  static const std::vector<IoSegment> kWhole;
  Round r{s, q.offset, RoundBitmaps{{maps.data(), maps.data() + mapBytes}, mapBytes}, q.target, kWhole, pieces};
  if (!RunRound(s, q.offset, q.length, retryPiece, source, exclusions, endOffset, r)) return false;
  q.readError = r.readError;
  q.result = r.result;
  q.dirty[0] = r.dirty[0];
  q.dirty[1] = r.dirty[1];
  if (q.onRead) q.onRead();
  {
    std::lock_guard<std::mutex> lock(s.m);
    q.state.store(IoQueuedRead::kDone, std::memory_order_release);
  }
  s.cv.notify_all();
  return true;
}

// The read-ahead of offset and length, or null (under the lock).
IOThread::Shared::AheadRead* FindAhead(IOThread::Shared& s, uint64_t offset, uint32_t length) {
  for (auto& a : s.aheads)
    if (a.offset == offset && a.length == length && !a.dropped) return &a;
  return nullptr;
}

// Keeps a read-ahead's buffer for the next (under the lock): the larger
// ones, when there are more than the spares hold (the sizes grow with the
// reader's).
void KeepSpare(IOThread::Shared& s, std::shared_ptr<IOThread::Buffers> b) {
  if (!b) return;
  if (s.aheadSpare.size() < kSpareAheadBuffers) {
    s.aheadSpare.push_back(std::move(b));
    return;
  }
  auto smallest = std::min_element(s.aheadSpare.begin(), s.aheadSpare.end(),
                                   [](const auto& x, const auto& y) { return x->size < y->size; });
  if ((*smallest)->size < b->size) *smallest = std::move(b);
}

// Removes a read-ahead that is not being read (under the lock); its buffer
// is kept for the next.
void EraseAhead(IOThread::Shared& s, IOThread::Shared::AheadRead* a) {
  if (a->state == IOThread::Shared::AheadRead::kQueued) s.aheadsQueued.fetch_sub(1);
  KeepSpare(s, std::move(a->buffers));
  for (auto i = s.aheads.begin(); i != s.aheads.end(); ++i)
    if (&*i == a) {
      s.aheads.erase(i);
      break;
    }
}

// Reads the oldest queued read-ahead (the lock held on entry and on
// return). False when the exit flag ended it.
bool ReadAhead(IOThread::Shared& s, std::unique_lock<std::mutex>& lock) {
  IOThread::Shared::AheadRead* a = nullptr;
  for (auto& x : s.aheads)
    if (x.state == IOThread::Shared::AheadRead::kQueued && (!a || (x.wanted && !a->wanted))) {
      a = &x;
      if (x.wanted) break;
    }
  if (!a) return true;
  a->state = IOThread::Shared::AheadRead::kReading;
  s.aheadsQueued.fetch_sub(1);
  const uint64_t offset = a->offset;
  const uint32_t length = a->length;
  std::shared_ptr<IOThread::Buffers> buffers = a->buffers;
  std::shared_ptr<BlockSource> source = s.source;
  std::shared_ptr<CSectRanges> exclusions = s.exclusions;
  const uint64_t endOffset = s.endOffset;
  lock.unlock();
  // A read-ahead lands whole in its own buffers: no segments.
  static const std::vector<IoSegment> kWhole;
  std::vector<struct iovec> pieces;
  Round r{s,      offset, RoundBitmaps{{buffers->bitmaps[0], buffers->bitmaps[1]}, buffers->bitmapBytes}, buffers->data,
          kWhole, pieces};
  r.quiet = true;
  const bool ran = RunRound(s, offset, length, length, source.get(), exclusions.get(), endOffset, r);
  lock.lock();
  if (!ran) return false;
  // Found again: the list may have changed meanwhile.
  for (auto& x : s.aheads) {
    if (x.buffers != buffers || x.state != IOThread::Shared::AheadRead::kReading) continue;
    x.state = IOThread::Shared::AheadRead::kDone;
    x.clean = !r.readError && !r.dirty[0] && !r.dirty[1] && r.result == kIoClean;
    if (x.dropped) EraseAhead(s, &x);
    break;
  }
  return true;
}

void ThreadBody(std::shared_ptr<IOThread::Shared> s, int descriptor) {
  if (traceIo) TracePrintfA("Thread %08x starting with Dev %d\n", s->id, descriptor);
  std::vector<uint8_t> queuedMaps;
  // Queued reads with read errors in a row, and where the last one ended.
  int queuedErrors = 0;
  uint64_t queuedEnd = ~0ull;
  uint64_t seq = 0;
  // Kept across requests, so a scattered one allocates nothing.
  std::vector<IoSegment> segments;
  std::vector<struct iovec> pieces;
  for (;;) {
    uint64_t offset = 0, endOffset = 0;
    uint32_t length = 0, retryPiece = 0;
    std::shared_ptr<BlockSource> source;
    std::shared_ptr<IOThread::Buffers> buffers;
    std::shared_ptr<CSectRanges> exclusions;
    uint8_t* target = nullptr;
    IoQueuedRead* queued = nullptr;
    segments.clear();
    {
      std::unique_lock<std::mutex> lock(s->m);
      s->cv.wait(lock, [&] {
        return s->exit.load() || s->requestSeq.load() != s->takenSeq || !s->queue.empty() ||
               s->aheadsQueued.load() != 0;
      });
      if (s->exit.load()) break;
      if (s->requestSeq.load() != s->takenSeq) {
        seq = s->takenSeq = s->requestSeq.load();
        offset = s->offset;
        length = s->length;
        retryPiece = s->retryPiece;
        target = s->target;
        s->target = nullptr;
        segments.swap(s->segments);
        buffers = s->buffers;
      } else if (!s->queue.empty()) {
        // No request waits: the next queued read.
        queued = s->queue.front();
        s->queue.pop_front();
        s->queued.fetch_sub(1);
        queued->state.store(IoQueuedRead::kReading, std::memory_order_relaxed);
        retryPiece = queued->retryPiece;
        s->position.store(queued->offset);
        s->pieceLength.store(queued->length);
      } else {
        // Nor a queued read: a read-ahead.
        if (!ReadAhead(*s, lock)) break;
        lock.unlock();
        s->cv.notify_all();
        continue;
      }
      source = s->source;
      exclusions = s->exclusions;
      endOffset = s->endOffset;
    }
    if (queued) {
      // In a bad area a read that follows on after two failed ones costs
      // one failed read, not one a retry piece.
      if (queuedErrors > 1 && queued->offset == queuedEnd) retryPiece = queued->length;
      queuedEnd = queued->offset + queued->length;
      if (!RunQueued(*s, *queued, retryPiece, source.get(), exclusions.get(), endOffset, queuedMaps, pieces)) break;
      queuedErrors = queued->readError ? std::min(queuedErrors + 1, 2) : 0;
    } else {
      if (length > buffers->size) length = buffers->size;
      Round r{*s,
              offset,
              RoundBitmaps{{buffers->bitmaps[0], buffers->bitmaps[1]}, buffers->bitmapBytes},
              !segments.empty() ? nullptr
              : target          ? target
                                : buffers->data,
              segments,
              pieces};
      if (!RunRound(*s, offset, length, retryPiece, source.get(), exclusions.get(), endOffset, r)) break;
      {
        std::lock_guard<std::mutex> lock(s->m);
        s->doneSeq.store(seq);
        s->doneBuffers = buffers;
        s->bytesValid = length;
        s->readError = r.readError;
        s->result = r.result;
        s->dirty[0] = r.dirty[0];
        s->dirty[1] = r.dirty[1];
      }
      s->cv.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> lock(s->m);
    s->exited.store(true);
  }
  s->cv.notify_all();
}

// Forgets every read-ahead (under the lock): what the source, its end or
// its exclusions were when they were asked for may have changed.
void DropAllAheads(IOThread::Shared& s) {
  for (size_t i = s.aheads.size(); i-- > 0;) {
    IOThread::Shared::AheadRead& a = s.aheads[i];
    if (a.state == IOThread::Shared::AheadRead::kReading) a.dropped = true;
    else EraseAhead(s, &a);
  }
}

}  // namespace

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
  if (!traceIo && (cachedMisses_ < kCachedMissesBeforeBackoff || ++cachedSkipped_ >= kCachedRetryEvery)) {
    cachedSkipped_ = 0;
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
    if (ReadCached(*source, offset, length, target ? target : buffers->data, segments, segmentCount)) {
      cachedMisses_ = 0;
      ++cachedRequests_;
      memset(buffers->bitmaps[0], 0, buffers->bitmapBytes);
      memset(buffers->bitmaps[1], 0, buffers->bitmapBytes);
      cachedBuffers_ = std::move(buffers);
      cachedLength_ = length;
      cachedDone_ = true;
      pending_ = true;
      return true;
    }
    cachedMisses_ = std::min(cachedMisses_ + 1, kCachedMissesBeforeBackoff);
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
    std::lock_guard<std::mutex> lock(shared_->m);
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
    queued = s.aheadsQueued.fetch_add(1) + 1;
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
    a->wanted = true;
    s.cv.notify_all();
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
