// The session file's limits and text helpers, shared by its writer
// (Session.cpp), its reader of tokens (SessionRead.cpp) and its loader of
// tables (SessionLoad.cpp).
#pragma once
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "volumes/VolumeFamily.h"

namespace session_file {

// The session group of the family whose nibble the kind byte has.
inline const FamilySessionOps* NodeSessionOps(uint8_t kind) {
  const VolumeFamily* f = FindNodeFamily(kind);
  return f ? f->sessions : nullptr;
}

inline constexpr size_t kBufferBytes = 65536;
inline constexpr size_t kMaxToken = 4096;
// A name field holds at most this many bytes (a path of the list, a name).
inline constexpr size_t kMaxNameBytes = 65536;
inline constexpr int kRing = 8;
inline constexpr int64_t kMaxTableSize = int64_t(1) << 27;
// Digests of the "Source" line: the source's head and a volume's each.
inline constexpr int64_t kMaxSourcePieces = 65;

// An md5 in lower-case hex, or "-" for none.
inline bool IsDigestText(std::string_view d) {
  const bool hex = d.size() == 32 && std::all_of(d.begin(), d.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  return hex || d == "-";
}

inline constexpr size_t kMaxListPath = 1024;
// A part of the node table read on a thread of its own is no smaller.
inline constexpr uint64_t kMinPartBytes = 256 * 1024;
inline constexpr const char kProduct[] = "Delvora";
inline constexpr const char16_t kIncompatible[] = u"Software version and session file are incompatible.";

// Numbers after the type code on a volume line, by type code 1..12.
inline constexpr int kVolumeTailNumbers[13] = {-1, 0, 4, 4, 4, 4, 4, 0, 2, 6, 2, 2, 1};
inline constexpr int kVolumeHeadNumbers = 6;

inline void AppendNumber(std::string& out, int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

inline bool IsPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace session_file
