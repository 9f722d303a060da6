// What an IOThread shares with its reader thread, and the helpers both
// sides use (defined in IoThreadLoop.cpp).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Memory.h"
#include "storage/IoThread.h"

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

namespace io_thread {

std::shared_ptr<IOThread::Buffers> MakeBuffers(uint32_t bytes, uint32_t sectorSize);
// The read-aheads' bookkeeping, each under the lock.
IOThread::Shared::AheadRead* FindAhead(IOThread::Shared& s, uint64_t offset, uint32_t length);
void KeepSpare(IOThread::Shared& s, std::shared_ptr<IOThread::Buffers> b);
void EraseAhead(IOThread::Shared& s, IOThread::Shared::AheadRead* a);
void DropAllAheads(IOThread::Shared& s);
// The reader thread.
void ThreadBody(std::shared_ptr<IOThread::Shared> s, int descriptor);

}  // namespace io_thread
