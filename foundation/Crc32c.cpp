/*
 * Carries crc32c over a buffer, using either the x86 SSE4.2 crc32 instruction or slicing-by-eight
 * tables built at compile time. Crc32cUpdate chooses the path on every call from a flag set once
 * at startup. Both paths take eight bytes at a time and finish the tail byte by byte, without
 * inversion.
 */
#include "foundation/Crc32c.h"

#include <array>
#include <cstring>

namespace {

// Eight tables: a word at a time where the instruction is missing.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}
constexpr Tables kTables = MakeTables();

}  // namespace

uint32_t Crc32cUpdatePortable(uint32_t crc, const uint8_t* p, size_t n) {
  // A null pointer returns the crc unchanged, whatever n is.
  if (!p) return crc;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= crc;
    crc = kTables[7][w & 0xFF] ^ kTables[6][(w >> 8) & 0xFF] ^ kTables[5][(w >> 16) & 0xFF] ^
          kTables[4][(w >> 24) & 0xFF] ^ kTables[3][(w >> 32) & 0xFF] ^ kTables[2][(w >> 40) & 0xFF] ^
          kTables[1][(w >> 48) & 0xFF] ^ kTables[0][w >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

namespace {

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t UpdateInstruction(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c = __builtin_ia32_crc32di(c, w);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = uint32_t(c);
  while (n--) c32 = __builtin_ia32_crc32qi(c32, *p++);
  return c32;
}

const bool kHasInstruction = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t Crc32cUpdate(uint32_t crc, const uint8_t* p, size_t bytes) {
  // Null or empty input returns the seed before any dispatch.
  if (!p || !bytes) return crc;
#if defined(__x86_64__)
  if (kHasInstruction) return UpdateInstruction(crc, p, bytes);
#endif
  return Crc32cUpdatePortable(crc, p, bytes);
}
