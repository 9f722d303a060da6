// FAT volumes of unusual geometry and FAT/exFAT volumes changed the way
// checkers, Windows and old file systems leave them
// (tests/fixtures/make_odd_volumes.sh): every live file is listed by the
// Quick and the Long Scan, saved md5-exact where intact and graded where
// not; counts are reported beside fls's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

struct Want {
  std::string md5, path, state;
};

std::vector<Want> ReadWants(const std::string& file) {
  std::vector<Want> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    Want w;
    std::getline(ss, w.md5, '\t');
    std::getline(ss, w.path, '\t');
    std::getline(ss, w.state, '\t');
    if (!w.state.empty()) out.push_back(w);
  }
  return out;
}

// Regular files fls lists, its own ($...) left out.
size_t FlsFileCount(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (line.rfind("r/r ", 0) == 0 && tab != std::string::npos && line[tab + 1] != '$') ++n;
  }
  return n;
}

std::map<std::string, Listed> Files(const DvscanRun& r) {
  std::map<std::string, Listed> out;
  for (const Listed& l : r.items)
    if (l.kind == "file") out[l.path] = l;
  return out;
}

bool SafeName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  for (unsigned char c : name)
    if (c < 32 || std::string("\"*:<>?\\|").find(char(c)) != std::string::npos) return false;
  return true;
}

class OddVolume : public ::testing::TestWithParam<const char*> {};

TEST_P(OddVolume, EveryLiveFileListedSavedOrGraded) {
  const std::string dir = FixtureFolder("make_odd_volumes.sh");
  if (dir.empty()) GTEST_SKIP() << "make_odd_volumes.sh: dosfstools, mtools, exfatprogs, exfat-fuse, sleuthkit, "
                                   "root or FUSE missing";
  const std::string name = GetParam();
  const std::string image = dir + "/" + name + ".img";
  const std::vector<Want> wants = ReadWants(dir + "/" + name + ".want.txt");
  ASSERT_FALSE(wants.empty());
  const TempFolder temp("odd_volume");
  const std::string dest = temp.Path() + "/out";
  const DvscanRun quick = Dvscan("--recover '" + dest + "' '" + image + "'");
  EXPECT_EQ(quick.err.find("Boot sector not found"), std::string::npos) << quick.err;
  const std::map<std::string, Listed> listed = Files(quick);
  const std::string log = ReadFileText(dest + "/Recovery.log");
  bool damaged = false;
  // md5 of every file saved -> its path.
  std::map<std::string, std::string> saved;
  for (const auto& [path, item] : listed) saved[Md5File(dest + "/" + path)] = path;
  for (const Want& w : wants) {
    SCOPED_TRACE(w.path);
    if (w.state == "renamed") {
      ASSERT_TRUE(saved.count(w.md5)) << "not saved under any name";
      EXPECT_TRUE(SafeName(saved[w.md5])) << saved[w.md5];
      continue;
    }
    ASSERT_TRUE(listed.count(w.path)) << "not listed";
    const Listed& l = listed.at(w.path);
    if (w.state == "whole") {
      EXPECT_EQ(Md5File(dest + "/" + w.path), w.md5);
      EXPECT_NE(l.status, "Corrupt");
    } else {
      damaged = true;
      // Never plain "Saved": graded in the list, or counted corrupt or
      // failed by the recovery.
      const std::string at = dest + "/" + w.path;
      const bool graded = !l.status.empty() || log.find("Corrupt: " + at) != std::string::npos ||
                          log.find("Failed: " + at) != std::string::npos;
      EXPECT_TRUE(graded) << "status \"" << l.status << "\"\n" << log;
    }
  }
  EXPECT_EQ(quick.rc, damaged ? 1 : 0) << quick.err;
  // The Long Scan finds the same volume and its files.
  const DvscanRun full = Dvscan("--long '" + image + "'");
  const std::map<std::string, Listed> found = Files(full);
  size_t foundWhole = 0, whole = 0;
  for (const Want& w : wants) {
    if (w.state != "whole") continue;
    ++whole;
    foundWhole += found.count(w.path);
  }
  EXPECT_EQ(foundWhole, whole) << full.err;
  std::cout << "[ counts   ] " << name << ": delvora quick " << listed.size() << ", long " << found.size()
            << ", fls " << FlsFileCount(dir + "/" + name + ".fls.txt") << ", written " << wants.size() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, OddVolume,
                         ::testing::Values("fat12_s128", "fat12_s128_4k", "fat32_min", "exfat_names", "exfat_ntfs",
                                           "exfat_sets", "exfat_twice"));

}  // namespace
