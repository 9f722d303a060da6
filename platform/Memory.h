// Large page-aligned buffers (I/O buffers, cluster buffers, work buffers).
// Zero-filled like the system's committed pages; null on failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr size_t kPageAlign = 4096;

void* AlignedAlloc(size_t size);
// The same without the fill: for a buffer every use writes before it reads
// (an I/O buffer), whose pages then cost no memory until they are used.
void* AlignedAllocUnfilled(size_t size);
void AlignedFree(void* p);
// Makes the pages of [p, p + size) present at once, in one call, before a
// read fills them: a fault a page cost more than copying the page from the
// page cache. A hint; nothing happens where the system cannot.
void PrefaultPages(void* p, size_t size);
// Page-aligned, zero-filled memory straight from the system (mmap), for
// large buffers made and freed while a run goes on (read-ahead buffers,
// read windows): the heap then never searches its free lists or sorts
// what many small frees left for them. Null on failure; freed with its size.
void* MapPages(size_t size);
void UnmapPages(void* p, size_t size);

// Pages of their own for a large buffer that is written at once (a pass's
// read buffers): small pages, zero-filled, never from the heap. A large
// page costs a fresh 2 MiB block on first touch, and in a virtual machine
// that block is often one the host took back. Null on failure; PageFree
// takes the size given.
void* PageAlloc(size_t size);
void PageFree(void* p, size_t size);

// A block of AlignedAlloc or AlignedAllocUnfilled, freed with its owner.
struct AlignedFreer {
  void operator()(void* p) const { AlignedFree(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], AlignedFreer>;

// A page-aligned buffer of the calling thread of at least `bytes`, kept
// from call to call (a fresh zero-filled block per file costs more than
// copying a small file), freed when the thread ends; null when memory runs
// out. Its contents are not kept when it grows. Slots are independent:
// 0-4 the engine's recovery, 5 the NTFS family's record reads (and the XFS
// Long Scan's pieces), 6 the ext family's folder reads, 7 the NTFS
// family's runs of folder index blocks, 8 the volume search's chunks.
inline constexpr int kScratchSlots = 9;
uint8_t* ThreadScratchBuffer(int slot, size_t bytes);
// Frees the calling thread's buffer of `slot`, whose work is done for a
// long while.
void ReleaseThreadScratch(int slot);

