// FAT folders whose way from the root is broken (make_fat_orphans.sh: a
// FAT32 volume by mkfs.fat and mtools, its folders grown in clusters that
// do not follow their first, damaged by fat_orphan_damage.py): with the
// root zeroed both scans find the folders by their own entries and list
// them under the volume, saying why; with the folders' chains freed the
// Long Scan places a folder under the entry that names it wherever the pass
// meets it, and keeps "Lost Folder N" for entries nothing names. Compared
// with fls -r -p of the intact volume and of each copy ($OrphanFiles).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

// fls -r -p paths: those of the volume's files and folders, and the names
// under $OrphanFiles.
struct FlsList {
  std::set<std::string> paths, orphans;
};

FlsList ReadFls(const std::string& file) {
  FlsList out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find("(Volume Label Entry)") != std::string::npos) continue;
    const std::string path = line.substr(tab + 1);
    if (path.rfind("$OrphanFiles/", 0) == 0) out.orphans.insert(path.substr(13));
    else if (path[0] != '$') out.paths.insert(path);
  }
  return out;
}

std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What the fixture wrote in a file: "A 07" in A07.TXT, the folder's path
// in IN.TXT and IN2.TXT, "early" in EARLY's.
std::string Written(const std::string& intactPath) {
  const std::string leaf = Leaf(intactPath);
  if (intactPath == "A/EARLY/IN.TXT") return "early\n";
  if (leaf == "IN.TXT" || leaf == "IN2.TXT") return intactPath.substr(0, intactPath.rfind('/')) + "\n";
  if (leaf == "ROOT.TXT") return "root\n";
  return leaf.substr(0, 1) + " " + leaf.substr(1, 2) + "\n";
}

}  // namespace

TEST(FatOrphans, FoldersAreJoinedByFirstClusterAndLostOnesListed) {
  DV_NEED_FIXTURE("make_fat_orphans.sh");
  const std::string folder = FixtureCache();
  const FlsList intact = ReadFls(folder + "/fo.fls.txt");
  ASSERT_EQ(intact.paths.size(), 135u);
  ASSERT_TRUE(intact.paths.count("A/EARLY/IN.TXT"));
  const std::string rootLost =
      "The root folder of the FAT32 volume at sector 0 is lost: it holds no entry, though the table holds files.";
  struct Case {
    const char* image;
    const char* mode;
    size_t items;     // what Delvora lists
    size_t lost;      // of them, under "Lost Folder N"
    size_t flsItems;  // what fls lists (its orphans included)
    bool saysRootLost;
  } cases[] = {
      {"fo", "", 135, 0, 135, false},
      {"fo", "--long", 135, 0, 135, false},
      // fls lists nothing of a volume whose root is gone: its orphans are
      // deleted entries only.
      {"fo_noroot", "", 131, 131, 0, true},
      {"fo_noroot", "--long", 131, 131, 0, true},
      // The Quick Scan follows the table; fls lists the orphaned folders but
      // not what they hold.
      {"fo_cut", "", 72, 0, 127, false},
      {"fo_cut", "--long", 135, 11, 127, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.mode);
    const FlsList fls = ReadFls(folder + "/" + c.image + ".fls.txt");
    EXPECT_EQ(fls.paths.size() + fls.orphans.size(), c.flsItems);
    const TempFolder dest("fatorphans");
    const std::string out = dest.Path() + "/out";
    const DvscanRun r =
        Dvscan(std::string(c.mode) + " --recover '" + out + "' '" + folder + "/" + c.image + ".img'");
    EXPECT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(r.items.size(), c.items);
    EXPECT_EQ((r.err + r.out).find(rootLost) != std::string::npos, c.saysRootLost) << r.err;
    // Every item is one of the intact volume's, at its own path or under a
    // lost folder that stands for its path's first folders; the lost
    // folders of the root's folders each stand for one of them.
    std::map<std::string, std::set<std::string>> standsFor;
    size_t lost = 0;
    for (const Listed& l : r.items) {
      SCOPED_TRACE(l.path);
      std::string intactPath = l.path;
      if (l.path.rfind("Lost Folder ", 0) == 0) {
        ++lost;
        const size_t slash = l.path.find('/');
        ASSERT_NE(slash, std::string::npos);
        const std::string rest = l.path.substr(slash + 1);
        std::vector<std::string> matches;
        for (const std::string& p : intact.paths)
          if (p.size() > rest.size() && p.compare(p.size() - rest.size(), rest.size(), rest) == 0 &&
              p[p.size() - rest.size() - 1] == '/')
            matches.push_back(p);
        ASSERT_EQ(matches.size(), 1u);
        intactPath = matches[0];
        standsFor[l.path.substr(0, slash)].insert(intactPath.substr(0, intactPath.size() - rest.size() - 1));
        // What fls could not place either.
        if (std::string(c.image) == "fo_cut") {
          EXPECT_TRUE(fls.orphans.count(Leaf(l.path)));
        }
      } else {
        EXPECT_TRUE(intact.paths.count(l.path));
      }
      if (l.kind == "file") {
        EXPECT_EQ(ReadFileText(out + "/" + l.path), Written(intactPath));
      }
    }
    EXPECT_EQ(lost, c.lost);
    for (const auto& [lostFolder, parents] : standsFor) EXPECT_EQ(parents.size(), 1u) << lostFolder;
  }
  // A folder whose clusters come before those of the folder that names it
  // is listed there, the ones below it too.
  const DvscanRun cut = Dvscan("--long '" + folder + "/fo_cut.img'");
  std::set<std::string> listed;
  for (const Listed& l : cut.items) listed.insert(l.path);
  for (const char* p : {"A/EARLY/IN.TXT", "A/ASUB/DEEP/IN2.TXT", "B/BSUB/IN.TXT"}) EXPECT_TRUE(listed.count(p)) << p;
}

// An entry whose size the whole data area cannot hold (one bit flip away in
// a damaged folder) keeps what its own chain gives, graded Corrupt: the
// clusters that follow would be the rest of the volume, once per such
// entry.
TEST(FatOrphans, SizeBeyondTheDataAreaTakesOnlyTheChain) {
  DV_NEED_FIXTURE("make_fat_orphans.sh");
  const TempFolder dest("fatbigsize");
  const std::string img = dest.Path() + "/big.img";
  std::string bytes = ReadFileText(FixtureCache() + "/fo_cut.img");
  const uint32_t imageSize = uint32_t(bytes.size());
  struct Case {
    const char* name83;
    const char* path;
    uint32_t size;
  } cases[] = {{"ROOT    TXT", "ROOT.TXT", 0xFFFFFFFFu}, {"A01     TXT", "A/A01.TXT", imageSize}};
  for (const Case& c : cases) {
    const size_t at = bytes.find(std::string(c.name83, 11));
    ASSERT_NE(at, std::string::npos) << c.path;
    ASSERT_EQ(bytes.find(std::string(c.name83, 11), at + 1), std::string::npos) << c.path;
    for (int k = 0; k < 4; ++k) bytes[at + 28 + size_t(k)] = char(c.size >> (8 * k));
  }
  {
    std::ofstream out(img, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  const std::string out = dest.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + out + "' '" + img + "'");
  EXPECT_EQ(r.rc, 1) << r.err << r.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Listed* l = nullptr;
    for (const Listed& i : r.items)
      if (i.path == c.path) l = &i;
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->status, "Corrupt");
    // Its one cluster of 512 bytes, not the volume's 40 MiB.
    EXPECT_LE(ReadFileText(out + "/" + c.path).size(), 512u);
  }
}
