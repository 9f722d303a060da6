// What FAT and exFAT folders share: 32-byte entries, the first whose first
// byte is 0 ending the folder (every entry after it is 0 too).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Format.h"
#include "platform/Text.h"

// Stretches of at least a sector's worth of entries whose first byte is 0
// with entries after them in the `bytes` at `entries`: no folder is
// written so, a zeroed or overwritten sector leaves it, and the entries
// that lay there are lost.
inline uint32_t ZeroedEntryStretches(const uint8_t* entries, size_t bytes) {
  constexpr size_t kEntryBytes = 32, kSectorEntries = 16;
  uint32_t stretches = 0;
  size_t zeros = 0;
  for (size_t at = 0; at + kEntryBytes <= bytes; at += kEntryBytes) {
    if (entries[at] == 0) {
      ++zeros;
      continue;
    }
    if (zeros >= kSectorEntries) ++stretches;
    zeros = 0;
  }
  return stretches;
}

// The scan's note of them on the `family` volume at `startSector` (after
// another note when `more`).
inline WString ZeroedStretchesNote(uint32_t stretches, const WString& family, uint64_t startSector, bool more) {
  return FormatW(
      u"%s%u zeroed stretch(es) inside folders of the %s volume at sector %I64d have entries after them: the "
      u"files whose entries lay there are not listed.",
      more ? u" " : u"", stretches, family, int64_t(startSector));
}
