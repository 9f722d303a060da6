#include "foundation/ItemPool.h"

#include <cstdlib>
#include <new>
#include <thread>

struct ItemPool::Chunk {
  Chunk* prev = nullptr;  // the size's chunks with room
  Chunk* next = nullptr;
  Chunk* allPrev = nullptr;  // every chunk
  Chunk* allNext = nullptr;
  void* free = nullptr;     // freed items, linked through their first word
  uint8_t* bump = nullptr;  // the next item never handed out
  uint8_t* end = nullptr;   // past the last whole item
  size_t bytes = 0;         // the chunk's own size
  uint32_t live = 0;
  uint16_t cls = 0;  // size class (stride / 8); 0 for one large item
  bool listed = false;

  uint8_t* Items() { return reinterpret_cast<uint8_t*>(this) + kHeader; }
  bool Full() const { return !free && bump >= end; }
  static constexpr size_t kHeader = 80;
};

namespace {

static_assert(sizeof(void*) == 8);
static_assert((ItemPool::kChunkBytes & (ItemPool::kChunkBytes - 1)) == 0);

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }

// A chunk leaves the heap room for its own header before the next one, so
// that chunks taken in a row lie back to back, each on its boundary.
constexpr size_t kChunkTaken = ItemPool::kChunkBytes - 2 * sizeof(void*);

}  // namespace

ItemPool::~ItemPool() {
  for (Chunk* c = all_; c;) {
    Chunk* next = c->allNext;
    c->~Chunk();
    std::free(c);
    c = next;
  }
}

void ItemPool::Lock() noexcept {
  // Held for a few dozen instructions: spin, and let a holder that was
  // preempted run.
  for (int spins = 0; busy_.test_and_set(std::memory_order_acquire); ++spins) {
    if (spins >= 64) {
      std::this_thread::yield();
      spins = 0;
    }
  }
}

ItemPool::Chunk* ItemPool::NewChunk(size_t cls) noexcept {
  static_assert(sizeof(Chunk) <= Chunk::kHeader);
  void* memory = std::aligned_alloc(kChunkBytes, kChunkTaken);
  if (!memory) return nullptr;
  Chunk* c = new (memory) Chunk;
  c->bytes = kChunkTaken;
  c->cls = uint16_t(cls);
  const size_t stride = cls * 8;
  c->bump = c->Items();
  c->end = c->Items() + (kChunkTaken - Chunk::kHeader) / stride * stride;
  c->allNext = all_;
  if (all_) all_->allPrev = c;
  all_ = c;
  c->next = classes_[cls].room;
  if (c->next) c->next->prev = c;
  classes_[cls].room = c;
  c->listed = true;
  chunks_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(kChunkTaken, std::memory_order_relaxed);
  return c;
}

void ItemPool::Unlink(Chunk* c) noexcept {
  if (!c->listed) return;
  if (c->prev) {
    c->prev->next = c->next;
  } else {
    classes_[c->cls].room = c->next;
  }
  if (c->next) c->next->prev = c->prev;
  c->prev = c->next = nullptr;
  c->listed = false;
}

void ItemPool::Release(Chunk* c) noexcept {
  Unlink(c);
  if (c->allPrev) {
    c->allPrev->allNext = c->allNext;
  } else {
    all_ = c->allNext;
  }
  if (c->allNext) c->allNext->allPrev = c->allPrev;
  chunks_.fetch_sub(1, std::memory_order_relaxed);
  bytes_.fetch_sub(c->bytes, std::memory_order_relaxed);
  c->~Chunk();
  std::free(c);
}

void* ItemPool::AllocateLarge(size_t bytes) noexcept {
  if (bytes > SIZE_MAX - Chunk::kHeader - kChunkBytes) return nullptr;
  const size_t total = RoundUp(Chunk::kHeader + bytes, kChunkBytes);
  void* memory = std::aligned_alloc(kChunkBytes, total);
  if (!memory) return nullptr;
  Chunk* c = new (memory) Chunk;
  c->bytes = total;
  c->live = 1;
  Lock();
  c->allNext = all_;
  if (all_) all_->allPrev = c;
  all_ = c;
  Unlock();
  live_.fetch_add(1, std::memory_order_relaxed);
  chunks_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(total, std::memory_order_relaxed);
  return c->Items();
}

void* ItemPool::Allocate(size_t bytes) noexcept {
  if (bytes > kLargestPooled) return AllocateLarge(bytes);
  const size_t cls = bytes <= 8 ? 1 : (bytes + 7) / 8;
  Lock();
  Chunk* c = classes_[cls].room;
  if (!c && !(c = NewChunk(cls))) {
    Unlock();
    return nullptr;
  }
  void* item;
  if (c->free) {
    item = c->free;
    c->free = *static_cast<void**>(item);
  } else {
    item = c->bump;
    c->bump += cls * 8;
  }
  c->live++;
  if (c->Full()) Unlink(c);
  Unlock();
  live_.fetch_add(1, std::memory_order_relaxed);
  return item;
}

void ItemPool::Free(void* item) noexcept {
  if (!item) return;
  Chunk* c = reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(item) & ~uintptr_t(kChunkBytes - 1));
  live_.fetch_sub(1, std::memory_order_relaxed);
  Lock();
  if (c->cls == 0) {
    Release(c);
    Unlock();
    return;
  }
  *static_cast<void**>(item) = c->free;
  c->free = item;
  c->live--;
  SizeClass& k = classes_[c->cls];
  if (!c->listed) {
    c->next = k.room;
    if (c->next) c->next->prev = c;
    c->prev = nullptr;
    k.room = c;
    c->listed = true;
  }
  // An empty chunk goes unless it is the size's only one with room.
  if (c->live == 0 && (k.room != c || c->next)) Release(c);
  Unlock();
}
