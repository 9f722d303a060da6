// A live name whose inode was zeroed (tests/fixtures/make_xfs_damaged.sh):
// the scan counts it in its log, never nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"

TEST(XfsDamage, NamesOfZeroedInodesAreCountedInTheScansLog) {
  std::string skip;
  const std::string folder = FixtureSetFolder("make_xfs_damaged.sh", "xfs-damaged", &skip);
  if (folder.empty() && !skip.empty()) GTEST_SKIP() << "xfsprogs, root or loop devices missing";
  ASSERT_FALSE(folder.empty()) << "make_xfs_damaged.sh failed";
  const DvscanRun r = Dvscan("'" + folder + "/xz.img'"), whole = Dvscan("'" + folder + "/xu.img'");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("1 name(s) in folders of the XFS volume at sector 0 point to an inode that holds no file "
                       "(zeroed, overwritten, damaged or unreadable): their files are not listed."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.items.size() + 1, whole.items.size());
  EXPECT_EQ(whole.err.find("point to an inode"), std::string::npos) << whole.err;
}
