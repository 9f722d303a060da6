// ext volumes of rarer layouts (revision 0, inodes of 128 to 1024 bytes,
// bigalloc, no file types in the entries, an unreplayed journal) and ones
// with one damaged inode (tests/fixtures/make_ext_variants.sh): the Quick
// and the Long Scan recover every file as debugfs dumps it, and fls's count
// is shown beside ours.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

struct VariantCase {
  const char* name;
  bool quickRefused;  // the root inode cannot start a walk: only the Long Scan lists
};

const VariantCase kCases[] = {
    {"rev0", false},    {"i128", false},     {"i256", false},       {"i512", false},
    {"i1024", false},   {"bigalloc", false}, {"nofiletype", false}, {"faddr13", false},
    {"faddr12", false}, {"rootbad", true},   {"journal", false},
};

size_t Lines(const std::string& text, const std::string& with = "") {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty() && line.find(with) != std::string::npos;
  return n;
}

}  // namespace

TEST(ExtVariants, EveryFileRecoveredAsDebugfsDumpsIt) {
  DV_NEED_FIXTURE("make_ext_variants.sh");
  const std::string folder = FixtureCache();
  for (const VariantCase& c : kCases) {
    const std::string base = folder + "/extv-" + c.name;
    const std::string md5s = ReadFileText(base + ".md5.txt");
    const size_t files = Lines(md5s);
    ASSERT_EQ(files, 10u) << c.name;
    const std::string poor = ReadFileText(base + ".poor.txt");
    const size_t fls = Lines(ReadFileText(base + ".fls.txt"), "/r ");
    for (const bool longScan : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (longScan ? " long" : " quick"));
      const TempFolder temp("extv");
      const std::string dest = temp.Path() + "/out";
      const DvscanRun r =
          Dvscan(std::string(longScan ? "--long " : "") + "--recover '" + dest + "' '" + base + ".img'");
      size_t listed = 0;
      for (const Listed& l : r.items) listed += l.kind == "file";
      std::cout << "ext variant " << c.name << (longScan ? " long" : " quick") << ": delvora " << listed << " fls "
                << fls << " debugfs " << files << "\n";
      // The journal's copies of the superblock make no volume of their own.
      EXPECT_EQ(r.err.find("shorter than volume"), std::string::npos) << r.err;
      if (std::string(c.name) == "journal") {
        EXPECT_NE(r.err.find("journal (inode 8)"), std::string::npos) << r.err;
      }
      if (c.quickRefused && !longScan) {
        EXPECT_EQ(r.rc, 2) << r.err;
        continue;
      }
      ASSERT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(listed, files);
      // Every file bit-exact under its own path, nothing more.
      EXPECT_EQ(Lines(RunCommand("cd '" + dest + "' && md5sum -c '" + base + ".md5.txt' 2>&1"), ": OK"), files);
      EXPECT_EQ(Lines(RunCommand("cd '" + dest + "' && find . -type f ! -name Recovery.log")), files);
      // The damaged inode's file is graded; no other one is.
      const std::string log = ReadFileText(dest + "/Recovery.log");
      EXPECT_EQ(Lines(log, "Poor: "), poor.empty() ? 0u : 1u) << log;
      if (!poor.empty()) {
        EXPECT_NE(log.find("Poor: " + dest + "/" + poor), std::string::npos) << log;
      }
    }
  }
}
