// What the sector pass (SectorPass.cpp) shares with the tests that run
// ahead of it (EarlySectorTests.cpp) and the chunk helpers
// (SectorChunks.cpp): the pass's shape, its chunk buffers, the tests of
// sectors on their own, which chunks memory holds, and the early tests.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/SectorPass.h"
#include "platform/JobQueue.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "storage/IoThread.h"

class AppState;
class CSectRanges;

// What the tests of a sector on their own found (SectorPass::hints_).
inline constexpr uint8_t kHintKind = 1;    // a kind test took it without the context's history
inline constexpr uint8_t kHintHeader = 2;  // the header probe took it without the parsers' state
inline constexpr uint8_t kHintRecord = 4;  // the kind was an NTFS FILE record
// Sectors a test thread hints between two looks at its progress and stop.
inline constexpr size_t kHintBlock = 64;

// Chunks are fetched from memory by their test threads while this much of
// the range ahead is there (looked at again at each window's start).
inline constexpr uint64_t kResidentWindowBytes = uint64_t(16) << 20;
inline constexpr double kResidentShare = 0.9;

struct AlignedBuffer {
  explicit AlignedBuffer(size_t n) : p(static_cast<uint8_t*>(PageAlloc(n))), size(n) {}
  ~AlignedBuffer() { PageFree(p, size); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* p;
  size_t size;
};

// What the tests of sectors on their own find (no context history, no
// parser state), a kHint byte a sector, for `count` sectors of `data` from
// drive sector `first`; `done` (when given) is published after each block
// of kHintBlock sectors and `dropped` looked at there (the walk went on
// without them). True when any sector has a hint.
bool HintSectors(const uint8_t* data, size_t count, int64_t first, uint32_t ss, bool diagnosticKinds, uint8_t* hints,
                 std::atomic<size_t>* done = nullptr, const std::atomic<bool>* dropped = nullptr);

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

PassShape ShapeOf(Drive& drive, const AppState& options);

// A chunk buffer of `bytes`; throws (out of memory) when none is made.
std::unique_ptr<AlignedBuffer> ChunkBuffer(uint32_t bytes);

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
