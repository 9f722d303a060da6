// An NTFS volume whose $MFT record 0 is damaged
// (tests/fixtures/make_ntfs_mft0.sh): the record is checked before its runs
// are believed, its copy in $MFTMirr is read in its place, and failing both
// the $MFT is taken from the records on the disk. Each scan lists every live
// file `fls` listed of the volume before the damage (fls lists nothing of
// the damaged ones), at its path, and the log names the damaged record.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/engine/DvscanRun.h"
#include "tests/support/TestUtil.h"

namespace {

// Live files and folders of `fls -r -p` (no system files, no streams).
std::set<std::string> FlsLive(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if ((line.rfind("r/r ", 0) != 0 && line.rfind("d/d ", 0) != 0) || line.compare(4, 2, "* ") == 0) continue;
    const std::string path = line.substr(line.find('\t') + 1);
    if (path.find(':') != std::string::npos || path.find('$') != std::string::npos) continue;
    out.insert(path);
  }
  return out;
}

struct Case {
  const char* image;
  const char* repair;  // how the log says the $MFT was read; null: no damage
};

class MftRecordZero : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(MftRecordZero, EveryLiveFileIsListedAtItsPath) {
  std::string skip;
  const std::string dir = FixtureSetFolder("make_ntfs_mft0.sh", "ntfs-mft0", &skip);
  if (dir.empty() && !skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(dir.empty()) << "make_ntfs_mft0.sh failed";
  const auto& [c, longScan] = GetParam();
  const std::set<std::string> expected = FlsLive(ReadFileText(dir + "/mft0.fls"));
  ASSERT_EQ(expected.size(), 14u);  // 12 files, 2 folders
  const DvscanRun r = Dvscan(std::string(longScan ? "--long " : "") + "'" + dir + "/" + c.image + "'");
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  std::set<std::string> listed;
  for (const Listed& l : r.items)
    if (!l.deleted) listed.insert(l.path);
  for (const std::string& path : expected) EXPECT_TRUE(listed.count(path)) << c.image << ": missing " << path;
  for (const Listed& l : r.items)
    EXPECT_EQ(l.path.find("Extra files"), std::string::npos) << c.image << ": " << l.path;
  const std::string log = r.out + r.err;
  const size_t said = log.find("The $MFT's own record (record 0) of the NTFS volume at sector 0 is damaged");
  if (!c.repair) {
    EXPECT_EQ(said, std::string::npos) << log;
  } else {
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_NE(log.find(c.repair, said), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, MftRecordZero,
    ::testing::Combine(
        ::testing::Values(Case{"mft0.img", nullptr}, Case{"mft0_runbyte.img", "its copy in $MFTMirr was read."},
                          Case{"mft0_lcnbit.img", "its copy in $MFTMirr was read."},
                          Case{"mft0_zeroed.img", "its copy in $MFTMirr was read."},
                          Case{"mft0_both.img", "the $MFT was taken as the 80 records found from cluster 4 on."}),
        ::testing::Bool()),
    [](const auto& info) {
      std::string name = std::get<0>(info.param).image;
      name = name.substr(0, name.find('.'));
      return name + (std::get<1>(info.param) ? "_long" : "_quick");
    });

}  // namespace
