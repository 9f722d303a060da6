/*
 * Jobs run on kept threads or, while still queued, on the caller of Wait, with all state guarded
 * by lock_. Post numbers a job into queue_. Loop and Wait both hand a taken job to RunTaken, which
 * marks it in running_, runs it unlocked and keeps any exception in failed_ for Wait to rethrow.
 */
#include "platform/JobQueue.h"

#include <algorithm>

JobQueue::JobQueue(unsigned threads) {
  for (unsigned i = 0; i < threads; i++) threads_.emplace_back([this] { Loop(); });
}

JobQueue::~JobQueue() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  posted_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned JobQueue::DefaultThreads(unsigned cap) {
  // A zero from hardware_concurrency or a zero cap both end as 1; 16 processors with cap 8 give 8.
  return std::clamp(std::thread::hardware_concurrency(), 1u, std::max(1u, cap));
}

uint64_t JobQueue::Post(std::function<void()> job) {
  uint64_t id;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    id = next_++;
    queue_.push_back(Job{id, std::move(job)});
  }
  // With no kept threads nothing waits on posted_, so the job only runs when Wait takes it.
  if (!threads_.empty()) posted_.notify_one();
  return id;
}

void JobQueue::RunTaken(Job& job, std::unique_lock<std::mutex>& hold) {
  running_.insert(job.id);
  hold.unlock();
  std::exception_ptr failed;
  try {
    job.run();
  } catch (...) {
    failed = std::current_exception();
  }
  // The callable and its captures are destroyed here, before the lock is taken again.
  job.run = nullptr;
  hold.lock();
  running_.erase(job.id);
  if (failed) failed_[job.id] = failed;
  finished_.notify_all();
}

void JobQueue::Wait(uint64_t id) {
  std::unique_lock<std::mutex> hold(lock_);
  auto it = std::find_if(queue_.begin(), queue_.end(), [id](const Job& j) { return j.id == id; });
  if (it != queue_.end()) {
    Job job = std::move(*it);
    queue_.erase(it);
    RunTaken(job, hold);
  } else {
    // The job is not queued: a thread has it, or it finished or was cancelled. An unknown id
    // returns at once.
    finished_.wait(hold, [&] { return running_.count(id) == 0; });
  }
  auto f = failed_.find(id);
  if (f == failed_.end()) return;
  const std::exception_ptr failed = f->second;
  failed_.erase(f);
  hold.unlock();
  std::rethrow_exception(failed);
}

bool JobQueue::Cancel(uint64_t id) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = std::find_if(queue_.begin(), queue_.end(), [id](const Job& j) { return j.id == id; });
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

bool JobQueue::Running(uint64_t id) {
  const std::lock_guard<std::mutex> hold(lock_);
  return running_.count(id) != 0;
}

void JobQueue::Loop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    posted_.wait(hold, [&] { return quit_ || !queue_.empty(); });
    // quit_ is checked before the queue, so a thread leaves even while jobs are still queued.
    if (quit_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    RunTaken(job, hold);
  }
}
