#include "foundation/Crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

uint32_t BitByBit(uint32_t crc, const uint8_t* p, size_t n) {
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return crc;
}

}  // namespace

// The check value of the standard, and every length and alignment the word
// loops meet, both with and without the processor's instruction, chained
// in pieces as the formats chain them.
TEST(Crc32c, MatchesTheDefinitionAtEveryLengthAndAlignment) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32c(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xE3069283u);
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 3));
  for (size_t from = 0; from < 9; ++from)
    for (size_t n = 0; n + from <= 70; ++n) {
      const uint32_t want = BitByBit(0x12345678u, data.data() + from, n);
      EXPECT_EQ(Crc32cUpdate(0x12345678u, data.data() + from, n), want) << from << " " << n;
      EXPECT_EQ(Crc32cUpdatePortable(0x12345678u, data.data() + from, n), want) << from << " " << n;
    }
  const uint32_t whole = Crc32cUpdate(~0u, data.data(), data.size());
  EXPECT_EQ(Crc32cUpdate(Crc32cUpdate(~0u, data.data(), 77), data.data() + 77, data.size() - 77), whole);
  EXPECT_EQ(whole, BitByBit(~0u, data.data(), data.size()));
}
