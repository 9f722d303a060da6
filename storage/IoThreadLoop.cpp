// The reader thread of an IOThread: its rounds (a request read piece by
// piece, errors zero-filled and marked), queued reads and read-aheads.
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

using io_thread::EraseAhead;
using io_thread::FindAhead;
using io_thread::KeepSpare;
using io_thread::MakeBuffers;

namespace {

// Buffers of read-aheads kept for the next ones (a taker gives its last
// back as it takes the next).
constexpr size_t kSpareAheadBuffers = 8;

}  // namespace

namespace io_thread {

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

}  // namespace io_thread

namespace {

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

}  // namespace

namespace io_thread {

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

}  // namespace io_thread

namespace {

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

}  // namespace

namespace io_thread {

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

}  // namespace io_thread
