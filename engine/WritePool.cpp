#include "engine/WritePool.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "engine/RecFile.h"

namespace {

// Files handed over before they are queued for the threads: the queue's
// lock and a wake-up for a batch of small files, not for each. A wake-up
// mostly preempts the waker, on a busy machine until a processor is free:
// 1,024 files (some 9 ms of one thread's making) a batch halved the
// driver's preemptions against 256.
constexpr size_t kWakeBatch = 1024;
// A thread takes this many files of one folder at a time, choosing among
// the oldest few folders queued.
constexpr size_t kTakeFiles = 8;
constexpr size_t kFoldersLooked = 8;

}  // namespace

void DeferredFile::Clear() {
  path.clear();
  utf8.clear();
  flags = 0;
  bytes.clear();
  steps.clear();
  folder = key = 0;
  timed = false;
  error = 0;
  written = partial = made = false;
  done.store(false, std::memory_order_relaxed);
}

void DeferredFile::Play() {
  const int fd = ::open(utf8.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return;
  }
  made = true;
  const uint32_t limit = RecFile::testWriteLimit;
  for (const Step& s : steps) {
    if (s.cut) {
      if (::ftruncate(fd, off_t(s.at)) != 0) error = errno;
    } else {
      for (uint64_t sent = 0; sent < s.length && !error;) {
        size_t piece = size_t(s.length - sent);
        if (limit && piece > limit) piece = limit;
        const ssize_t n = ::pwrite(fd, bytes.data() + s.from + sent, piece, off_t(s.at + sent));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : ENOSPC;
          written = true;
          partial = sent > 0;
        } else {
          sent += uint64_t(n);
        }
      }
    }
    if (error) break;
  }
  // A time that cannot be set is no failure (as RecFile::SetFileTime).
  if (!error && timed) ::futimens(fd, times);
  ::close(fd);
}

WritePool::WritePool(unsigned threads) : working_(threads, 0) {
  for (unsigned i = 0; i < threads; i++) threads_.emplace_back([this, i] { Run(i); });
}

WritePool::~WritePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned WritePool::DefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n / 2, 2u, 5u) - 1;
}

std::unique_ptr<DeferredFile> WritePool::Fresh() {
  if (spare_.empty()) return std::make_unique<DeferredFile>();
  std::unique_ptr<DeferredFile> f = std::move(spare_.back());
  spare_.pop_back();
  spareBytes_ -= f->bytes.capacity();
  return f;
}

void WritePool::Recycle(std::unique_ptr<DeferredFile> file) {
  // A few large buffers are not worth keeping; nor are more buffers than
  // the budget holds (each spare kept its largest file's room: recovering
  // 14,000 files of up to a megabyte held 425 MiB in spares).
  if (!file || file->bytes.capacity() > (1u << 20) || spare_.size() >= 4096) return;
  file->Clear();
  if (spareBytes_ + file->bytes.capacity() > kSpareBudget) std::vector<uint8_t>().swap(file->bytes);
  spareBytes_ += file->bytes.capacity();
  spare_.push_back(std::move(file));
}

void WritePool::TakeCollected(std::vector<std::unique_ptr<DeferredFile>>* out) {
  for (auto& f : *out) Recycle(std::move(f));
  out->clear();
  out->swap(collected_);
}

void WritePool::Submit(DeferredFile* file) {
  batch_.push_back(file);
  if (batch_.size() >= kWakeBatch) Kick();
}

void WritePool::Kick() {
  if (batch_.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (DeferredFile* f : batch_) {
    if (queue_.empty() || queue_.back().folder != f->folder) {
      queue_.emplace_back();
      queue_.back().folder = f->folder;
    }
    queue_.back().files.push_back(f);
  }
  queued_ += batch_.size();
  batch_.clear();
  // One thread is woken here; it wakes the next when it leaves work behind
  // (a wake-up costs the waker more than the batch's files).
  if (idle_ > 0) work_.notify_one();
}

void WritePool::WaitFor(DeferredFile* file) {
  if (file->done.load(std::memory_order_acquire)) return;
  Kick();
  std::unique_lock<std::mutex> lock(mutex_);
  awaited_ = file;
  finished_.wait(lock, [file] { return file->done.load(std::memory_order_acquire); });
  awaited_ = nullptr;
}

void WritePool::TakeLocked(size_t self, std::vector<DeferredFile*>& out) {
  out.clear();
  // The first of the oldest few folders no other thread works in, else
  // the oldest.
  size_t pick = 0;
  const size_t look = std::min<size_t>(queue_.size(), kFoldersLooked);
  for (size_t i = 0; i < look; i++) {
    bool busy = false;
    for (size_t t = 0; t < working_.size() && !busy; t++) busy = t != self && working_[t] == queue_[i].folder;
    if (!busy) {
      pick = i;
      break;
    }
  }
  FolderRun& r = queue_[pick];
  const size_t n = std::min(kTakeFiles, r.files.size() - r.next);
  out.assign(r.files.begin() + ptrdiff_t(r.next), r.files.begin() + ptrdiff_t(r.next + n));
  r.next += n;
  queued_ -= n;
  working_[self] = r.folder;
  if (r.next == r.files.size()) queue_.erase(queue_.begin() + ptrdiff_t(pick));
}

void WritePool::Run(size_t self) {
  std::vector<DeferredFile*> mine;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    working_[self] = 0;
    if (queued_ == 0) {
      if (stop_) return;
      idle_++;
      work_.wait(lock);
      idle_--;
      continue;
    }
    TakeLocked(self, mine);
    if (queued_ && idle_ > 0) work_.notify_one();
    for (DeferredFile* f : mine) {
      lock.unlock();
      f->Play();
      lock.lock();
      // Set under the lock, so a driver about to wait for it sees it or is
      // woken.
      f->done.store(true, std::memory_order_release);
      if (f == awaited_) finished_.notify_all();
    }
  }
}
