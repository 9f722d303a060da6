#include "filesystems/xfs/Checksum.h"

#include <array>

#include "foundation/ByteOrder.h"

namespace xfs {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t Update(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace

uint32_t Crc32c(const uint8_t* p, size_t bytes) { return ~Update(~0u, p, bytes); }

bool XfsChecksumOk(const uint8_t* p, size_t bytes, size_t crcAt) {
  if (!p || crcAt > bytes || bytes - crcAt < 4) return false;
  static constexpr uint8_t kZeros[4] = {};
  uint32_t crc = Update(~0u, p, crcAt);
  crc = Update(crc, kZeros, 4);
  crc = Update(crc, p + crcAt + 4, bytes - crcAt - 4);
  return ~crc == Le32(p + crcAt);
}

}  // namespace xfs
