/*
 * Turns the raw bytes of exFAT directory entries into the value structs by reading little-endian
 * fields at fixed offsets. Only the file entry is judged here: its times go through
 * DecodeExFatTime and its secondary count is held to the entry-set limits. The name reader cleans
 * characters as it copies them. The other readers copy their fields unchecked, and the up-case
 * reader reuses the bitmap reader for the fields the two share.
 */
#include "filesystems/exfat/ExFatEntry.h"

#include <algorithm>

#include "filesystems/exfat/Definitions.h"
#include "filesystems/exfat/ExFatNode.h"
#include "foundation/ByteOrder.h"

using namespace exfat;

ExFatFileEntry ReadFileEntry(std::span<const uint8_t> entry) {
  ExFatFileEntry f;
  if (entry.size() < kEntryBytes) return f;
  const uint8_t* e = entry.data();
  // Only the type byte kTypeFileDeleted sets deleted; the type byte is not otherwise checked.
  f.deleted = e[0] == kTypeFileDeleted;
  f.secondaryCount = e[kFileSecondaryCount];
  f.attributes = Le16(e + kFileAttributes);
  f.createTime = Le32(e + kFileCreateTime);
  f.modifyTime = Le32(e + kFileModifyTime);
  f.accessTime = Le32(e + kFileAccessTime);
  f.createTenMs = e[kFileCreateTenMs];
  f.modifyTenMs = e[kFileModifyTenMs];
  f.createUtc = e[kFileCreateUtc];
  f.modifyUtc = e[kFileModifyUtc];
  f.accessUtc = e[kFileAccessUtc];
  f.countValid = f.secondaryCount >= kMinSecondaries && f.secondaryCount <= kMaxSecondaries;
  // The 10-ms counts are checked on their own, the dates without them.
  f.valid = (f.createTime == 0 || DecodeExFatTime(f.createTime, 0, nullptr)) &&
            DecodeExFatTime(f.modifyTime, 0, nullptr) &&
            ((f.accessTime >> 16) == 0 || DecodeExFatTime(f.accessTime, 0, nullptr)) &&
            f.createTenMs < kTenMsLimit && f.modifyTenMs < kTenMsLimit && f.secondaryCount >= kMinSecondaries &&
            f.secondaryCount <= kMaxSecondaries;
  return f;
}

ExFatStreamEntry ReadStreamEntry(std::span<const uint8_t> entry) {
  ExFatStreamEntry s;
  if (entry.size() < kEntryBytes) return s;
  const uint8_t* e = entry.data();
  s.flags = e[kStreamFlags];
  s.nameLength = e[kStreamNameLength];
  s.firstCluster = Le32(e + kStreamFirstCluster);
  s.validLength = Le64(e + kStreamValidLength);
  s.dataLength = Le64(e + kStreamDataLength);
  return s;
}

bool IsNameCharAllowed(char16_t c, const std::array<uint8_t, 256>& allowed) {
  // The table decides only characters below 128, which keeps the index inside the array. Every
  // character from 128 up passes.
  return c >= 128 || allowed[size_t(c)] != 0;
}

bool ReadNameEntry(std::span<const uint8_t> entry, const std::array<uint8_t, 256>& allowed, char16_t* out,
                   size_t* count) {
  size_t n = 0;
  *count = 0;
  if (entry.size() < kEntryBytes) return false;
  const uint8_t* e = entry.data();
  bool clean = true;
  // Copies at most kNameCharsPerEntry characters and stops at the first 0. The 0 is not copied and
  // no terminator is written. Characters below 32 become '_' whatever the table says.
  for (; n < kNameCharsPerEntry; ++n) {
    const char16_t c = char16_t(Le16(e + kNameChars + 2 * n));
    if (c == 0) break;
    const bool ok = c >= 32 && IsNameCharAllowed(c, allowed);
    clean = clean && ok;
    out[n] = ok ? c : u'_';
  }
  *count = n;
  return clean;
}

ExFatVolumeEntry ReadBitmapEntry(std::span<const uint8_t> entry) {
  ExFatVolumeEntry v;
  if (entry.size() < kEntryBytes) return v;
  const uint8_t* e = entry.data();
  // Bit 0 of the flags picks the first or the second bitmap.
  v.index = e[kBitmapFlags] & 1;
  v.firstCluster = Le32(e + kBitmapFirstCluster);
  v.length = Le64(e + kBitmapLength);
  return v;
}

ExFatVolumeEntry ReadUpcaseEntry(std::span<const uint8_t> entry) {
  if (entry.size() < kEntryBytes) return ExFatVolumeEntry{};
  const uint8_t* e = entry.data();
  ExFatVolumeEntry v = ReadBitmapEntry(entry);
  // The byte the bitmap reader takes as its flags is cleared back to 0 here.
  v.index = 0;
  v.checksum = Le32(e + kUpcaseChecksum);
  return v;
}

size_t ReadLabelEntry(std::span<const uint8_t> entry, char16_t* out) {
  if (entry.size() < kEntryBytes) return 0;
  const uint8_t* e = entry.data();
  // The length byte is clipped to kMaxLabelLength, so a damaged count cannot write past that many
  // characters. No terminator is written.
  const size_t n = std::min<size_t>(e[kLabelLength], kMaxLabelLength);
  for (size_t i = 0; i < n; ++i) out[i] = char16_t(Le16(e + kLabelChars + 2 * i));
  return n;
}
