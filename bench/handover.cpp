// Hand-overs between threads:
//  - BM_Handover: 1 M synthetic found items through the real batch protocol
//    (SendObj::AddItem, batches of 500, the hand-over event) to a view on
//    another thread that takes each batch, as the user interface does.
//    Reports items per second.
//  - BM_ReadHandover/N: N-KiB requests (IOThread::Submit and WaitForIO) of
//    a 64 MiB file in the page cache, read on the caller's thread (arg 1,
//    the source serves them from memory) or handed to the reader thread
//    and waited for (arg 0, a source that never does): the cost of the
//    hand-over against the read itself. Run it beside a load (stress-ng)
//    to see what a busy machine does to each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Startup.h"
#include "bench/RandomFile.h"
#include "storage/BlockSource.h"
#include "storage/IoThread.h"
#include "engine/SendObj.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"

namespace {

// Takes each batch onto its own thread's queue and releases the worker from
// there, as a view thread would.
class ThreadedView : public HeadlessView {
 public:
  ThreadedView() : thread_([this] { Run(); }) {}
  ~ThreadedView() override {
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void FoundItems(std::vector<FoundItem>& items, int) override {
    {
      std::lock_guard<std::mutex> l(m_);
      pending_.swap(items);
      has_ = true;
    }
    items.clear();
    cv_.notify_one();
  }
  std::atomic<uint64_t> taken{0};

 private:
  void Run() {
    std::unique_lock<std::mutex> l(m_);
    while (true) {
      cv_.wait(l, [&] { return has_ || done_; });
      if (has_) {
        taken += pending_.size();
        pending_.clear();
        has_ = false;
        g_eventHandover->Set();
      }
      if (done_) return;
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<FoundItem> pending_;
  bool has_ = false, done_ = false;
  std::thread thread_;
};

void BM_Handover(benchmark::State& state) {
  StartupScope scope;
  const int64_t n = state.range(0);
  for (auto _ : state) {
    ThreadedView view;
    SendObj s;
    s.SetView(&view);
    s.SendMsg2(0, kCodeFoundItems);
    for (int64_t i = 0; i < n; i++) {
      FoundItem f;
      f.nodeIndex = int32_t(i);
      f.name.assign(u"file.txt");
      f.folderPath.assign(u"]:\\folder\\sub");  // volume 0: code 93 and a colon
      f.size = uint64_t(i);
      s.AddItem(std::move(f));
    }
    s.SendMsg2(6000, kCodeFoundItems, false);
    s.SendMsg2(6000, 0);
    if (view.taken != uint64_t(n)) state.SkipWithError("items lost");
  }
  state.counters["items_per_second"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Handover)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The real source, with its reads from memory refused: every request goes
// to the thread.
class ThreadOnlySource : public BlockSource {
 public:
  explicit ThreadOnlySource(std::unique_ptr<FileBlockSource> inner) : inner_(std::move(inner)) {}
  int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
    return inner_->ReadAt(buffer, length, offset);
  }
  int64_t ReadVAt(const struct iovec* pieces, int count, uint64_t offset) override {
    return inner_->ReadVAt(pieces, count, offset);
  }
  int Descriptor() const override { return inner_->Descriptor(); }

 private:
  std::unique_ptr<FileBlockSource> inner_;
};

void BM_ReadHandover(benchmark::State& state) {
  constexpr int64_t kFileBytes = 64 << 20;
  const std::string path = "/tmp/dv_read_handover_bench.img";
  if (!MakeRandomFile(path, kFileBytes)) {
    state.SkipWithError("cannot write the file");
    return;
  }
  std::unique_ptr<FileBlockSource> file = FileBlockSource::Open(path, false);
  if (!file) {
    state.SkipWithError("cannot open the file");
    return;
  }
  std::shared_ptr<BlockSource> source;
  if (state.range(1)) source = std::move(file);
  else source = std::make_shared<ThreadOnlySource>(std::move(file));
  IOThread io(source, 512);
  io.SetEndOffset(uint64_t(kFileBytes));
  const uint32_t bytes = uint32_t(state.range(0)) << 10;
  std::vector<uint8_t> warm(1 << 20);
  for (int64_t at = 0; at < kFileBytes; at += int64_t(warm.size())) source->ReadAt(warm.data(), warm.size(), uint64_t(at));
  uint64_t at = 0;
  for (auto _ : state) {
    if (!io.Submit(at, bytes, 0x10000) || io.WaitForIO() != 0) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(io.Data()[0]);
    at = (at + bytes) % uint64_t(kFileBytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["from_memory"] = double(io.CachedRequests());
}
BENCHMARK(BM_ReadHandover)->ArgsProduct({{4, 64, 1024}, {0, 1}})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
