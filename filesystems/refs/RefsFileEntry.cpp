/*
 * Checks a file entry's value inside its metadata page and reads the file's times, its size and
 * where the root of its extent index lies; ReadRefsExtent reads one extent value.
 */
#include "filesystems/refs/RefsFileEntry.h"

#include "filesystems/refs/Definitions.h"
#include "filesystems/refs/RefsPage.h"
#include "foundation/ByteOrder.h"

using namespace refs;

RefsFileEntry ReadRefsFileEntry(std::span<const uint8_t> bytes, const RefsEntry& e) {
  RefsFileEntry f;
  // Any failed check returns the entry with ok false.
  if (bytes.size() < kPageBytes || !e.value || e.valueLength < kFileValueMin) return f;
  const uint8_t* page = bytes.data();
  const uint8_t* v = e.value;
  if (Le32(v + kFileHeaderLength) != kFileHeaderBytes || Le32(v + kFileMark168) != kFileMark168Value) return f;
  if (!(v[kFileFlags] & kFileFlagsBit)) return f;
  const uint32_t b = Le16(v + kFileB), c = Le16(v + kFileC);
  // Offset b must sit more than kFileValueMin below c, and b plus c past the value's start must
  // stay inside the entry.
  if (!(b + kFileValueMin < c) || !(uint64_t(b) + c + e.valueOffset + kFileBase < e.length)) return f;
  // The two marks and the root inside the entry (the checks above keep
  // them there; the page bound is checked all the same).
  const uint64_t mark = uint64_t(e.at) + e.valueOffset + kFileBase + b;
  // The root lies kFileMarkAtB bytes past the mark, and the mark itself must hold that same
  // number.
  const uint64_t root = mark + kFileMarkAtB;
  if (root + kIndexHeaderBytes > kPageBytes || root + 4 > uint64_t(e.at) + e.length) return f;
  if (Le32(page + mark) != kFileMarkAtB || Le32(page + root) != kFileRootMark) return f;
  f.time1 = Le64(v + kFileTime1);
  f.time2 = Le64(v + kFileTime2);
  f.size = Le64(v + kFileSize);
  // An offset in the page; it fits 32 bits because it lies below kPageBytes.
  f.rootOffset = uint32_t(root);
  f.ok = true;
  return f;
}

RefsExtent ReadRefsExtent(std::span<const uint8_t> value) {
  if (value.size() < kExtentValueBytes) return RefsExtent{};
  const uint8_t* v = value.data();
  return RefsExtent{Le64(v + kExtentLogical), Le64(v + kExtentCount), Le64(v + kExtentPhysical)};
}
