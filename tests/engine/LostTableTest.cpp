// A disk whose partition table and first volume's boot sector are zeroed
// (tests/fixtures/make_lost_table.sh: NTFS, FAT32 and ext4 made by their
// tools on an sfdisk MBR): the Quick Scan finds every volume TestDisk finds
// (its labels, recorded by the fixture), the NTFS one through its backup
// boot sector, and lists each volume's files as fls listed them before the
// damage.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/engine/DvscanRun.h"
#include "tests/support/TestUtil.h"

namespace {

// Live regular files of `fls -r -p` (no system files, no streams, no FAT
// label entry).
std::set<std::string> FlsFiles(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("r/r ", 0) != 0 || line.compare(4, 2, "* ") == 0) continue;
    const std::string path = line.substr(line.find('\t') + 1);
    if (path.find(':') != std::string::npos || path.find('$') != std::string::npos ||
        path.find("(Volume Label Entry)") != std::string::npos)
      continue;
    out.insert(path);
  }
  return out;
}

}  // namespace

TEST(LostTable, EveryVolumeTestDiskFindsIsFoundWithItsFiles) {
  std::string skip;
  const std::string dir = FixtureSetFolder("make_lost_table.sh", "lost-table", &skip);
  if (dir.empty() && !skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(dir.empty()) << "make_lost_table.sh failed";
  std::istringstream labels(ReadFileText(dir + "/lost-table.testdisk"));
  std::set<std::string> found;
  for (std::string l; std::getline(labels, l);)
    if (!l.empty()) found.insert(l);
  // TestDisk's search finds all three (the NTFS one by its backup).
  EXPECT_EQ(found, (std::set<std::string>{"VOLE", "VOLF", "VOLN"}));
  const DvscanRun r = Dvscan("'" + dir + "/lost-table.img'");
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  // Each volume's files all in one volume of the listing, a volume each.
  std::map<std::string, std::set<std::string>> listed;
  for (const Listed& l : r.items) listed[l.volume].insert(l.path);
  std::set<std::string> volumesUsed;
  for (const std::string& label : found) {
    const std::set<std::string> files = FlsFiles(ReadFileText(dir + "/lost-table." + label + ".fls"));
    ASSERT_FALSE(files.empty()) << label;
    std::string volume;
    for (const auto& [v, paths] : listed)
      if (paths.count(*files.begin())) volume = v;
    ASSERT_FALSE(volume.empty()) << label << ": " << *files.begin() << " not listed";
    EXPECT_TRUE(volumesUsed.insert(volume).second) << label << " shares volume " << volume;
    for (const std::string& f : files) EXPECT_TRUE(listed[volume].count(f)) << label << ": missing " << f;
  }
}
