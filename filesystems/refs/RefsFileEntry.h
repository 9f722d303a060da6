// A file entry's value: its two times, size and where its extent index's
// root lies in the page.
#pragma once
#include <cstdint>
#include <span>

struct RefsEntry;

struct RefsFileEntry {
  bool ok = false;  // every check of the value passed
  uint64_t time1 = 0, time2 = 0;
  uint64_t size = 0;
  uint32_t rootOffset = 0;  // in the page
};
// From the whole page the entry lies in (fewer bytes are refused).
RefsFileEntry ReadRefsFileEntry(std::span<const uint8_t> page, const RefsEntry& entry);

// An extent of an extent index (a 32-byte value): ReFS clusters; all 0
// from a shorter value.
struct RefsExtent {
  uint64_t logical = 0, count = 0, physical = 0;
};
RefsExtent ReadRefsExtent(std::span<const uint8_t> value);
