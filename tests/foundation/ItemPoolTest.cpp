#include "foundation/ItemPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Items of a size as many as three chunks hold, freed in a shuffled order:
// each item distinct, aligned, inside no other and keeping its bytes; the
// chunks come back but one.
TEST(ItemPool, ItemsKeepTheirBytesAndEmptyChunksGoBack) {
  const size_t sizes[] = {1, 8, 24, 72, 88, 600, ItemPool::kLargestPooled};
  for (const size_t size : sizes) {
    ItemPool pool;
    const size_t count = 3 * ItemPool::kChunkBytes / ((size + 7) / 8 * 8) + 5;
    std::vector<uint8_t*> items;
    for (size_t i = 0; i < count; ++i) {
      auto* p = static_cast<uint8_t*>(pool.Allocate(size));
      ASSERT_NE(p, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
      std::memset(p, int(i & 0xFF), size);
      items.push_back(p);
    }
    EXPECT_EQ(pool.LiveItems(), count);
    EXPECT_GE(pool.ChunkCount(), 4u) << size;
    std::vector<uint8_t*> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(size_t(sorted[i] - sorted[i - 1]), size) << size;
    for (size_t i = 0; i < count; ++i)
      for (size_t b = 0; b < size; ++b) ASSERT_EQ(items[i][b], uint8_t(i & 0xFF)) << size << " item " << i;
    std::shuffle(items.begin(), items.end(), std::mt19937(unsigned(size)));
    for (uint8_t* p : items) pool.Free(p);
    EXPECT_EQ(pool.LiveItems(), 0u);
    EXPECT_EQ(pool.ChunkCount(), 1u) << size;
  }
}

// A freed item is the next one handed out; items of other sizes never
// share its chunk; a record past the largest pooled size has a chunk of its
// own, which goes with it.
TEST(ItemPool, FreedItemsAreReusedAndLargeOnesStandAlone) {
  ItemPool pool;
  void* a = pool.Allocate(88);
  void* b = pool.Allocate(88);
  void* c = pool.Allocate(40);
  const auto chunkOf = [](void* p) { return reinterpret_cast<uintptr_t>(p) / ItemPool::kChunkBytes; };
  EXPECT_EQ(chunkOf(a), chunkOf(b));
  EXPECT_NE(chunkOf(a), chunkOf(c));
  pool.Free(a);
  EXPECT_EQ(pool.Allocate(88), a);
  // 81..88 bytes share a size, 89 does not.
  void* d = pool.Allocate(81);
  EXPECT_EQ(chunkOf(d), chunkOf(a));
  void* e = pool.Allocate(89);
  EXPECT_NE(chunkOf(e), chunkOf(a));

  const uint64_t chunks = pool.ChunkCount();
  const size_t big = 3 * ItemPool::kChunkBytes;
  auto* large = static_cast<uint8_t*>(pool.Allocate(big));
  ASSERT_NE(large, nullptr);
  std::memset(large, 0x5A, big);
  EXPECT_EQ(pool.ChunkCount(), chunks + 1);
  pool.Free(large);
  EXPECT_EQ(pool.ChunkCount(), chunks);
  for (void* p : {a, b, c, d, e}) pool.Free(p);
  pool.Free(nullptr);
  EXPECT_EQ(pool.LiveItems(), 0u);
  EXPECT_EQ(pool.Allocate(SIZE_MAX - 8), nullptr);
}

// Threads that make and free items at once (engines of several searches)
// never get one item twice.
TEST(ItemPool, ThreadsShareThePool) {
  ItemPool pool;
  constexpr int kThreads = 4, kRounds = 20, kItems = 2000;
  std::vector<std::thread> threads;
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &faults, t] {
      std::vector<uint64_t*> mine;
      for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < kItems; ++i) {
          auto* p = static_cast<uint64_t*>(pool.Allocate(88));
          p[0] = p[10] = uint64_t(t) << 32 | uint64_t(i);
          mine.push_back(p);
        }
        for (size_t i = 0; i < mine.size(); ++i)
          if (mine[i][0] != (uint64_t(t) << 32 | i) || mine[i][10] != mine[i][0]) faults[size_t(t)]++;
        for (uint64_t* p : mine) pool.Free(p);
        mine.clear();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[size_t(t)], 0) << t;
  EXPECT_EQ(pool.LiveItems(), 0u);
}

}  // namespace
