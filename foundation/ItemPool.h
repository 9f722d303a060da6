// Small records by the million that are made and freed one by one (the
// scan's nodes): records of one size share 32 KiB chunks, so each costs
// its size rounded to 8 bytes and no allocator header. Unlike CMyAlloc an
// item can be freed alone: every chunk keeps its own free list, and a chunk
// whose items are all free goes back to the heap (one empty chunk a size
// is kept, so that a size made and freed in turn does not churn). Items
// never move. Thread-safe: one short lock a call.
//
// A chunk is aligned to its size, so the chunk of an item is found from
// the item's address; a record larger than kLargestPooled gets a chunk of
// its own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class ItemPool {
 public:
  static constexpr size_t kChunkBytes = 32768;
  static constexpr size_t kLargestPooled = 1024;

  ItemPool() = default;
  // Gives every chunk back, items still in use included.
  ~ItemPool();
  ItemPool(const ItemPool&) = delete;
  ItemPool& operator=(const ItemPool&) = delete;

  // An item of at least `bytes` (aligned to 8); null when memory runs out.
  void* Allocate(size_t bytes) noexcept;
  // An item of this pool back (null: nothing).
  void Free(void* item) noexcept;

  // Items in use, chunks held and their bytes (tests, benchmarks).
  uint64_t LiveItems() const noexcept { return live_.load(std::memory_order_relaxed); }
  uint64_t ChunkCount() const noexcept { return chunks_.load(std::memory_order_relaxed); }
  uint64_t ChunkBytes() const noexcept { return bytes_.load(std::memory_order_relaxed); }

 private:
  struct Chunk;
  // The chunks of one size that still have room, most recently freed into
  // first.
  struct SizeClass {
    Chunk* room = nullptr;
  };
  static constexpr size_t kClasses = kLargestPooled / 8 + 1;

  void Lock() noexcept;
  void Unlock() noexcept { busy_.clear(std::memory_order_release); }
  Chunk* NewChunk(size_t cls) noexcept;
  void* AllocateLarge(size_t bytes) noexcept;
  void Unlink(Chunk* c) noexcept;
  void Release(Chunk* c) noexcept;

  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  SizeClass classes_[kClasses];
  Chunk* all_ = nullptr;  // every chunk, for the destructor
  std::atomic<uint64_t> live_{0}, chunks_{0}, bytes_{0};
};
