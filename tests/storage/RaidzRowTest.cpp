// The row view of a RAID-Z2 set: members written row by row (P on the
// member before the rotating Q member, Q over the data chunks as a RAID-Z2
// block's columns) read back whole with every one or two members missing,
// sets of three members (one data chunk a row) among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/Globals.h"
#include "storage/RDrive.h"
#include "storage/RaidSettings.h"
#include "tests/support/RaidMembers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

using namespace raid_test;

namespace {

// Doubles a byte in the GF(2^8) field that Q is summed in: it shifts left one bit and, when the
// top bit falls off, folds in 0x1D. For example, Times2(0x80) is 0x00 ^ 0x1D = 0x1D.
uint8_t Times2(uint8_t x) { return uint8_t((x << 1) ^ (x & 0x80 ? 0x1D : 0)); }

// One instantiation of the test: the member count n, which leaves n - 2 data chunks a row, and the
// rotation handed to RaidSettings.
struct RowCase {
  int members;
  int rotation;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.members << " members, rotation " << c.rotation; }

class RaidzRowTest : public testing::TestWithParam<RowCase> {
 protected:
  // Each variant stores its definition with SetRaidSettings, so clearing them here keeps one
  // case's settings from reaching the next test.
  void TearDown() override { ClearRaidSettings(); }
  GlobalObjectsScope scope;
};

TEST_P(RaidzRowTest, TwoMissingMembersAreRebuiltFromPAndQ) {
  const int n = GetParam().members, rot = GetParam().rotation;
  const int d = n - 2;
  constexpr uint32_t kChunk = 4096;
  constexpr int kRows = 12;
  const TempFolder t("raidz_rows");
  // Seeded from the case, so each parameter set writes the same bytes on every run.
  std::mt19937 rnd(uint32_t(n * 10 + rot));
  std::vector<uint8_t> logical(size_t(kRows) * d * kChunk);
  for (uint8_t& b : logical) b = uint8_t(rnd());
  std::vector<std::vector<uint8_t>> member(size_t(n), std::vector<uint8_t>(size_t(kRows) * kChunk));
  for (int row = 0; row < kRows; ++row) {
    // As the set's row reader places them (parity group 1).
    const int pp = row % n;
    // Rotations 1 and 2 move Q down from the last member; any other rotation moves it up from
    // member 0. P is the member before Q. With n = 4 and rotation 1, row 0 has Q on 3 and P on 2,
    // and row 1 has Q on 2 and P on 1.
    const int q = (rot == 1 || rot == 2) ? n - 1 - pp : pp;
    const int p = (q + n - 1) % n;
    std::vector<int> holder;
    // Rotation 2 hands out the data chunks starting after Q and wrapping round; otherwise they go
    // in ascending order, skipping P and Q. In row 1 of four members, rotation 2 gives members 3
    // then 0, and rotation 1 gives 0 then 3.
    if (rot == 2) {
      for (int c = 0; c < d; ++c) holder.push_back((q + 1 + c) % n);
    } else {
      for (int m = 0; m < n; ++m)
        if (m != q && m != p) holder.push_back(m);
    }
    for (uint32_t i = 0; i < kChunk; ++i) {
      uint8_t pv = 0, qv = 0;
      // P is the XOR of the data bytes, and Q is built by Horner's rule, so chunk k is weighted
      // 2^(d-1-k). With d = 2, the bytes 0x80 and 0x01 give Q = Times2(0x80) ^ 0x01 = 0x1C.
      for (int k = 0; k < d; ++k) {
        const uint8_t v = logical[(size_t(row) * d + size_t(k)) * kChunk + i];
        member[size_t(holder[size_t(k)])][size_t(row) * kChunk + i] = v;
        pv ^= v;
        qv = uint8_t(Times2(qv) ^ v);
      }
      member[size_t(p)][size_t(row) * kChunk + i] = pv;
      member[size_t(q)][size_t(row) * kChunk + i] = qv;
    }
  }
  std::vector<std::string> paths;
  for (int m = 0; m < n; ++m) {
    paths.push_back(t.Path() + "/m" + std::to_string(m));
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(member[size_t(m)].data()), std::streamsize(member[size_t(m)].size()));
  }
  // The whole set, then each single member gone, then each pair gone: 1 + n + n(n-1)/2
  // definitions, which is 16 for five members.
  std::vector<std::vector<int>> variants = {{}};
  for (int a = 0; a < n; ++a) {
    variants.push_back({a});
    for (int b = a + 1; b < n; ++b) variants.push_back({a, b});
  }
  for (const std::vector<int>& gone : variants) {
    std::string def = "RAIDZ2(";
    for (int m = 0; m < n; ++m) {
      const bool missing = std::find(gone.begin(), gone.end(), m) != gone.end();
      def += (m ? "," : "") + (missing ? std::string("Missing") : paths[size_t(m)]);
    }
    def += ")";
    SCOPED_TRACE(def);
    RaidSettings s;
    // The stripe is one chunk, so each member holds kChunk bytes of each row, matching the layout
    // written above.
    s.stripeBytes = int(kChunk);
    s.rotation = rot;
    SetRaidSettings(FromUtf8(def), s);
    auto drive = OpenSet(def);
    ASSERT_TRUE(drive);
    std::vector<uint8_t> got(logical.size());
    ASSERT_TRUE(drive->ReadSectors(0, uint32_t(got.size()), 0x10000, got.data(), true));
    EXPECT_TRUE(got == logical);
    // Rebuilding from P and Q is expected to count no read errors, even with two members gone.
    EXPECT_EQ(drive->TotalErrors(), 0u);
  }
}

// Test names come out as m5_rot2 and so on; the three-member sets leave one data chunk a row.
INSTANTIATE_TEST_SUITE_P(Sets, RaidzRowTest,
                         testing::Values(RowCase{3, 1}, RowCase{4, 1}, RowCase{5, 1}, RowCase{3, 2}, RowCase{5, 2}),
                         [](const testing::TestParamInfo<RowCase>& info) {
                           return "m" + std::to_string(info.param.members) + "_rot" +
                                  std::to_string(info.param.rotation);
                         });

}  // namespace
