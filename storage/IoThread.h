// The drive's own reader thread. Every read of a drive runs here, so that
// the requesting thread can wait with a time-out, tell the user which
// sectors a hanging medium is stuck on, and get zeros (with a bitmap saying
// which sectors) where the medium fails, the drive ends or the user
// excluded sectors.
//
// Ownership: the buffer, the bitmaps, the block source (and so its
// descriptor) and the exclusion set of a request are held by reference
// counts that the thread shares. Closing never frees what a read blocked in
// the kernel may still use: when the thread does not end within the close
// time-out it is detached, and it frees them itself when the read returns.
// The thread writes into a caller's memory only for a request the caller
// waits for (it stays blocked until the read has returned, so the memory
// cannot go away under the read); a request started without waiting is read
// into the thread's buffer and copied on the caller's side.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Text.h"

class BlockSource;
class CSectRanges;

// Why the last zero fill of a request happened.
enum IoResultCode : uint32_t {
  kIoClean = 0,
  kIoExcludedHead = 1,
  kIoExcludedGap = 2,
  kIoExcludedTail = 3,
  kIoWhollyExcluded = 4,
  kIoPastEnd = 5,
  kIoReadError = 6,
  kIoShortRead = 7,
};

enum IoBitmap : int { kBitmapZero = 0, kBitmapExc = 1 };

// A piece of a scattered request: `length` bytes at `offset` in the
// request go to `dest`. A request's segments ascend and never overlap;
// bytes of the request no segment covers are not read at all.
struct IoSegment {
  uint32_t offset;
  uint32_t length;
  uint8_t* dest;
};

inline constexpr uint32_t kIoBufferBytes = 0x100000;
inline constexpr uint32_t kMinRetryPiece = 0x10000;
inline constexpr int kIoWaitTimeoutMs = 6000;
inline constexpr int kIoCloseTimeoutMs = 5000;
// Time-outs after which a hang is reported as media errors.
inline constexpr int kIoTimeoutsBeforeMediaError = 9;

// The zero-fill marker: a reader that wants to know whether its data was
// patched with zeros sets it to 1; every zero fill (read error, exclusion,
// end of the drive) turns a non-zero value into 2. The zeros after a short
// read leave it alone.
extern std::atomic<int32_t> g_zeroFillMarker;

// Marks a reader that is one stage of a pipeline (another thread writes
// what it read). Waits for reads always sleep on the condition now, with
// or without one (a spin only took a processor from the other stage, and
// from the busy machine's other work); kept so such readers say what they
// are.
class IoWaitsSleep {
 public:
  IoWaitsSleep();
  ~IoWaitsSleep();
  IoWaitsSleep(const IoWaitsSleep&) = delete;
  IoWaitsSleep& operator=(const IoWaitsSleep&) = delete;
};

// A read queued ahead by a sequential pass (IOThread::Queue): the thread
// reads the queued ones one after another without waiting for their
// caller, straight into `target`, which the caller keeps until it has
// waited for the read (or Unqueue says it never started).
struct IoQueuedRead {
  uint64_t offset = 0;  // absolute bytes
  uint32_t length = 0;
  uint32_t retryPiece = kMinRetryPiece;
  uint8_t* target = nullptr;
  // Run on the reader thread once the bytes are in, before the read counts
  // as done: work that needs only the bytes (the pass's sector tests) is
  // handed on at once. It must not throw or read the drive.
  std::function<void()> onRead;
  // Results, valid once done.
  bool readError = false;
  uint32_t result = 0;
  bool dirty[2] = {false, false};

  enum State : uint32_t { kIdle, kQueued, kReading, kDone };
  std::atomic<uint32_t> state{kIdle};
  bool Done() const { return state.load(std::memory_order_acquire) == kDone; }
};

class IOThread {
 public:
  // Starts the thread. The sector size must be a power of two from 512;
  // out of memory ends in ShowErrorAndThrow.
  IOThread(std::shared_ptr<BlockSource> source, uint32_t sectorSize, uint32_t bufferBytes = kIoBufferBytes);
  ~IOThread();
  IOThread(const IOThread&) = delete;
  IOThread& operator=(const IOThread&) = delete;

  // ---- settings; change them only while no request is pending ----
  // End of the readable area in absolute bytes; beyond it reads are zeros.
  void SetEndOffset(uint64_t bytes);
  uint64_t EndOffset() const;
  // Byte ranges never read (null: none). The set is shared, not copied: the
  // thread keeps the white list it makes in it.
  void SetExclusions(std::shared_ptr<CSectRanges> set);
  // The source reads go to (null: closed; a read then fails).
  void SetSource(std::shared_ptr<BlockSource> source);
  bool HasSource() const;
  // A new buffer of that many bytes (rounded up to whole sectors) with its
  // bitmaps; the old one lives on while a request still uses it. Out of
  // memory ends in ShowErrorAndThrow.
  void Resize(uint32_t bytes);
  uint32_t BufferSize() const;
  uint32_t SectorSize() const { return sectorSize_; }
  // Wait time-out in milliseconds (6000 unless a test shortens it).
  void SetTimeoutMs(int ms) { timeoutMs_ = ms > 0 ? ms : 1; }
  int TimeoutMs() const { return timeoutMs_; }
  void SetCloseTimeoutMs(int ms) { closeTimeoutMs_ = ms >= 0 ? ms : 0; }
  // Name shown in the status texts of a hanging read.
  void SetDisplayName(WStringView name);

  // ---- requests ----
  // Starts reading length bytes (at most BufferSize()) at the absolute byte
  // offset; failed reads are retried in pieces of the retry piece (at least
  // 64 KiB). With a target the bytes (and zero fills) go there instead of
  // the thread's buffer: only for a caller that waits for the request and
  // never abandons it, with memory aligned for direct reads. With segments
  // (copied) the bytes go to their destinations instead, on the same
  // terms; the parts of the request they leave out are not read. False
  // when a request is already pending or the length is 0 or too large.
  // A request the source can serve wholly from memory (the page cache),
  // inside the end with no exclusions, while the thread serves no other
  // request, is read here on the caller's thread (handing it over would
  // cost more than the copy); it is then done at once.
  bool Submit(uint64_t offset, uint32_t length, uint32_t retryPiece, uint8_t* target = nullptr,
              const IoSegment* segments = nullptr, size_t segmentCount = 0);
  bool Pending() const { return pending_.load(); }
  // Waits for the pending request, reporting each time-out to the view
  // (message 420, then 381). 0 when the request is done (also when none was
  // pending); -1 when the thread has ended without finishing it.
  int WaitForIO();
  // Waits at most ms milliseconds without reporting; true when done.
  bool WaitForIOFor(int ms);
  // Gives up on the pending request (a device being closed): its results
  // are never taken, and the next request is served after it.
  void Abandon() {
    pending_ = false;
    cachedDone_ = false;
  }
  // Time-outs counted by the last wait.
  int TimeoutsCounted() const { return timeouts_; }
  // Requests served from memory on the caller's thread so far.
  uint64_t CachedRequests() const { return cachedRequests_; }

  // ---- reads queued ahead ----
  // Queues `read` after the ones queued before it; a request (Submit) is
  // served between two of them. After two queued reads in a row with read
  // errors the next one that follows on is not split into retry pieces.
  // False when the thread has ended or the length is 0.
  bool Queue(IoQueuedRead* read);
  // Waits for a queued read as WaitForIO does (reporting each time-out):
  // 0 when it is done, -1 when the thread ended first.
  int WaitQueued(IoQueuedRead* read);
  // Takes a read that has not started off the queue: true when it will
  // never be read (its target is free); false when it is read or being
  // read (wait for it).
  bool Unqueue(IoQueuedRead* read);

  // ---- read-ahead ----
  // Queues a read of length bytes at offset (at most BufferSize()) that
  // the caller may want next: the thread reads it, into a buffer of its
  // own, whenever no request is pending. Nothing of it is counted, traced,
  // reported or made the last error, and a read error is not retried in
  // pieces. At most kMaxAheads are kept (the oldest not being read goes).
  // One memory holds whole is read at once on the caller's thread;
  // otherwise a sleeping thread is woken for one wanted soon, else once a
  // few wait (a wake-up costs the waker). False when it is not queued.
  static constexpr size_t kMaxAheads = 96;
  bool SubmitAhead(uint64_t offset, uint32_t length, bool soon);
  enum class Ahead { kTaken, kMissing, kUnclean };
  // The read-ahead queued for exactly offset and length, into out: kTaken
  // when it read every byte cleanly (no error, nothing excluded, inside
  // the end); kUnclean when it did not; kMissing when there is none, it
  // did not end within the wait time-out, or it was still queued while a
  // request of the caller's is pending (dropped: the caller reads). One
  // still queued otherwise is read on the caller's thread when memory
  // holds it whole, else read next and waited for. It is gone
  // afterwards. Taken, its buffer is lent to the caller as it is (no copy)
  // and comes back to the thread's spares when the last copy of *data goes.
  Ahead TakeAhead(uint64_t offset, uint32_t length, std::shared_ptr<const uint8_t>* data);
  // Forgets the read-ahead of offset and length (a queued one is never
  // read), or every one.
  void DropAhead(uint64_t offset, uint32_t length);
  void DropAheads();

  // ---- results of the last finished request ----
  // The bytes of the request (zeros where nothing could be read), valid
  // until the next request or Resize.
  uint8_t* Data() const;
  uint32_t BytesValid() const { return bytesValid_; }
  bool ReadError() const { return readError_; }
  uint32_t Result() const { return result_; }
  // Bit i is sector i of the request; BitmapDirty says whether any is set.
  const uint8_t* Bitmap(IoBitmap which) const;
  uint32_t BitmapBytes() const;
  bool BitmapDirty(IoBitmap which) const { return dirty_[which]; }
  bool BitSet(IoBitmap which, uint32_t sectorIndex) const;

  // Ends the thread: waits up to the close time-out, then detaches it if it
  // is still blocked in a read (the last error says so). True when the
  // thread was joined. The object is unusable afterwards.
  bool Close();

  struct Shared;
  struct Buffers;

 private:
  template <class Done>
  void WaitReporting(Done&& done);
  // The request read from memory on the caller's thread: true when every
  // byte came (the request is then done), false when the thread must read
  // it.
  bool ReadCached(BlockSource& source, uint64_t offset, uint32_t length, uint8_t* data, const IoSegment* segments,
                  size_t segmentCount);
  // Whether to ask the page cache first this time (after a run of misses,
  // only now and then), and the answer noted (returned as it is).
  bool AskCache();
  bool NoteCache(bool served);
  // The queued read-ahead of offset and length read on the caller's thread
  // from memory (the lock held on entry and on return; the cache is asked
  // as for requests): true when it is done so; false when the thread must
  // read it (queued again) or it went.
  bool ReadAheadHere(std::unique_lock<std::mutex>& lock, uint64_t offset, uint32_t length);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  uint32_t sectorSize_;
  int timeoutMs_ = kIoWaitTimeoutMs;
  int closeTimeoutMs_ = kIoCloseTimeoutMs;
  // Also cleared by a close on another thread while the requester waits.
  std::atomic<bool> pending_{false};
  uint64_t seq_ = 0;
  int timeouts_ = 0;
  // A request read on the caller's thread and not yet waited for, with its
  // buffers; the cache's misses in a row and requests since it was last
  // asked.
  bool cachedDone_ = false;
  std::shared_ptr<Buffers> cachedBuffers_;
  uint32_t cachedLength_ = 0;
  int cachedMisses_ = 0;
  uint32_t cachedSkipped_ = 0;
  uint64_t cachedRequests_ = 0;
  // Copied from the shared block when a request ends, so readers on the
  // requesting thread need no lock.
  std::shared_ptr<Buffers> resultBuffers_;
  uint32_t bytesValid_ = 0;
  bool readError_ = false;
  uint32_t result_ = kIoClean;
  bool dirty_[2] = {false, false};
};
