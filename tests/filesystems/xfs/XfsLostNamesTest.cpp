// Live names whose inode was zeroed, and folder blocks zeroed
// (tests/fixtures/make_xfs_damaged.sh): the scan counts them in its log,
// never nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"

TEST(XfsDamage, NamesOfZeroedInodesAreCountedInTheScansLog) {
  std::string skip;
  const std::string folder = FixtureSetFolder("make_xfs_damaged.sh", "xfs-damaged", &skip);
  if (folder.empty() && !skip.empty()) GTEST_SKIP() << "xfsprogs, root or loop devices missing";
  ASSERT_FALSE(folder.empty()) << "make_xfs_damaged.sh failed";
  ExpectLossCounted(folder + "/xz.img", folder + "/xu.img",
                    "1 name(s) in folders of the XFS volume at sector 0 point to an inode that holds no file (zeroed, "
                    "overwritten, damaged or unreadable): their files are not listed.",
                    "point to an inode", 1);
}

// A folder's second data block zeroed is counted; another folder's hole
// where the kernel freed an emptied block is not.
TEST(XfsDamage, ZeroedFolderBlocksAreCountedInTheScansLog) {
  std::string skip;
  const std::string folder = FixtureSetFolder("make_xfs_damaged.sh", "xfs-damaged", &skip);
  if (folder.empty() && !skip.empty()) GTEST_SKIP() << "xfsprogs, root or loop devices missing";
  ASSERT_FALSE(folder.empty()) << "make_xfs_damaged.sh failed";
  const DvscanRun r = Dvscan("'" + folder + "/xb.img'");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("1 block(s) of folders of the XFS volume at sector 0 hold no folder records (zeroed, "
                       "overwritten or unreadable): the files they named are not listed."),
            std::string::npos)
      << r.err;
  size_t big = 0, holey = 0;
  for (const Listed& l : r.items) {
    big += l.path.rfind("big/", 0) == 0;
    holey += l.path.rfind("holey/", 0) == 0;
  }
  EXPECT_LT(big, 300u);
  EXPECT_EQ(holey, 159u);
}
