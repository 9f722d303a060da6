#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {
// From this size AlignedAlloc gives its pages back rather than filling them.
constexpr size_t kZeroByPagesBytes = 64 << 10;
}  // namespace

void* AlignedAllocUnfilled(size_t size) {
  if (size == 0) size = 1;
  size_t rounded = (size + kPageAlign - 1) & ~(kPageAlign - 1);
  if (rounded < size) return nullptr;
  return std::aligned_alloc(kPageAlign, rounded);
}

void* AlignedAlloc(size_t size) {
  void* p = AlignedAllocUnfilled(size);
  if (!p) return p;
  const size_t rounded = (size + kPageAlign - 1) & ~(kPageAlign - 1);
  // A large buffer's whole pages are handed back and come again as zeros
  // when touched: a 1 MiB cluster or scratch buffer of which a scan uses a
  // few pages cost the whole megabyte filled (the heap's pages are private
  // and anonymous, so the system gives zeros).
  if (rounded >= kZeroByPagesBytes && madvise(p, rounded, MADV_DONTNEED) == 0) return p;
  std::memset(p, 0, rounded);
  return p;
}

void AlignedFree(void* p) { std::free(p); }

void PrefaultPages(void* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kPageAlign - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + size;
  if (p && size) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

void* MapPages(size_t size) {
  if (size == 0) size = 1;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void UnmapPages(void* p, size_t size) {
  if (p) munmap(p, size ? size : 1);
}

void* PageAlloc(size_t size) {
  void* p = MapPages(size);
  if (!p) return nullptr;
  madvise(p, size ? size : 1, MADV_NOHUGEPAGE);  // refused: pages as the system gives them
  // Touched here, on the allocating thread, rather than by the first read.
  std::memset(p, 0, size);
  return p;
}

void PageFree(void* p, size_t size) { UnmapPages(p, size); }

namespace {
struct ScratchSlot {
  uint8_t* p = nullptr;
  size_t n = 0;
  ~ScratchSlot() { AlignedFree(p); }
};
ScratchSlot* ThreadScratchSlot(int slot) {
  thread_local ScratchSlot slots[kScratchSlots];
  return slot < 0 || slot >= kScratchSlots ? nullptr : &slots[slot];
}
}  // namespace

uint8_t* ThreadScratchBuffer(int slot, size_t bytes) {
  ScratchSlot* found = ThreadScratchSlot(slot);
  if (!found) return nullptr;
  ScratchSlot& s = *found;
  if (s.n < bytes) {
    AlignedFree(s.p);
    s.p = static_cast<uint8_t*>(AlignedAlloc(bytes));
    s.n = s.p ? bytes : 0;
  }
  return s.p;
}

void ReleaseThreadScratch(int slot) {
  if (ScratchSlot* s = ThreadScratchSlot(slot)) {
    AlignedFree(s->p);
    s->p = nullptr;
    s->n = 0;
  }
}
