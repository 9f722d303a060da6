// Recovered files made and written on a small pool of threads. Saving many
// small files is the destination's own work (making each file, writing it,
// setting its time, closing it), so the reading side hands each whole file
// over as a DeferredFile (RecFile::SetWritePool) and goes on with the next
// while the pool makes it. The driver keeps the order: an item is reported
// only after its files are made, and in the order the items came.
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Text.h"

// One file as RecFile would have made it: opened with `flags` (mode 0666
// less the umask), the steps played in order, the times set, closed.
struct DeferredFile {
  struct Step {
    uint64_t at = 0;      // file offset of a write; a cut's new length
    uint64_t length = 0;  // bytes of `bytes` from `from`
    size_t from = 0;
    bool cut = false;  // ftruncate to `at`
  };
  WString path;
  std::string utf8;
  uint64_t folder = 0;  // a key of its folder: files of one folder go to one thread while others are queued
  uint64_t key = 0;     // the driver's key of its path (0: none yet)
  int flags = 0;
  std::vector<uint8_t> bytes;
  std::vector<Step> steps;
  bool timed = false;
  struct timespec times[2] = {};

  // ---- the outcome, read once `done` is set ----
  int error = 0;         // errno of the step that failed; 0 when made whole
  bool written = false;  // the error came from a write (a full destination is said as one)
  bool partial = false;  // ... after some of its bytes went
  bool made = false;     // the file was opened (created or cut): it is there now
  std::atomic<bool> done{false};

  void Clear();
  // Makes the file: opens it, plays the steps, sets the times, closes it.
  void Play();
};

class WritePool {
 public:
  // `threads` writer threads; with none, nothing is handed over.
  explicit WritePool(unsigned threads);
  unsigned Threads() const { return unsigned(threads_.size()); }
  // Waits for every file handed over, then ends the threads.
  ~WritePool();
  WritePool(const WritePool&) = delete;
  WritePool& operator=(const WritePool&) = delete;

  // The threads of a recovery: a few (half the processors less one, 1 to
  // 4), since the files of one folder queue behind its lock in the
  // destination's file system, and the reading side is one thread.
  static unsigned DefaultThreads();

  // A cleared file to fill (one given back earlier when there is one).
  std::unique_ptr<DeferredFile> Fresh();
  void Recycle(std::unique_ptr<DeferredFile> file);
  // RecFile hands a finished file here when it closes it; the driver takes
  // the files of its item with TakeCollected and submits or drops them.
  void Collect(std::unique_ptr<DeferredFile> file) { collected_.push_back(std::move(file)); }
  // The files collected into *out (emptied first; the lists keep their
  // room, passed from item to item).
  void TakeCollected(std::vector<std::unique_ptr<DeferredFile>>* out);
  // A file of the item made at once was there already (RecFile); read once.
  void NoteExisting() { existing_ = true; }
  bool TakeExisting() { return std::exchange(existing_, false); }

  // Hands a file to the threads (it must stay alive until done); they get
  // it with the next batch (Kick, or a batch grown long enough). A thread
  // takes a few files of one folder at a time, of a folder no other thread
  // is making files in when the queue holds one (files of one folder wait
  // for its lock), else of the oldest.
  void Submit(DeferredFile* file);
  void Kick();
  // Waits until the file is made (or has failed).
  void WaitFor(DeferredFile* file);

 private:
  // Files of one folder, queued in their order.
  struct FolderRun {
    uint64_t folder = 0;
    std::vector<DeferredFile*> files;
    size_t next = 0;  // the first not taken
  };
  void Run(size_t self);
  // Takes the next files for thread `self` into `out` (under the lock).
  void TakeLocked(size_t self, std::vector<DeferredFile*>& out);

  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<FolderRun> queue_;
  size_t queued_ = 0;                      // files in queue_ not taken yet
  std::vector<uint64_t> working_;          // each thread's folder (0: none)
  std::vector<DeferredFile*> batch_;       // handed over, not queued yet (the driver's thread)
  int idle_ = 0;                           // threads waiting for work
  const DeferredFile* awaited_ = nullptr;  // the file the driver waits for; its end alone wakes it
  bool stop_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<DeferredFile>> collected_;
  std::vector<std::unique_ptr<DeferredFile>> spare_;
  size_t spareBytes_ = 0;  // the spares' buffers' room
  static constexpr size_t kSpareBudget = 16u << 20;
  bool existing_ = false;
};
