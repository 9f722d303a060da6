// ext2, ext3 and ext4 images made by mke2fs -d and debugfs
// (tests/fixtures/make_ext.sh), scanned and recovered through the headless
// driver and compared with The Sleuth Kit and debugfs run on the same
// images.
//
// Normalisation of the comparison with `fls -r -p`: files, links and
// folders ("r/r", "l/l", "d/d") are compared; fls's "$OrphanFiles" is its
// own invention. fls paths become destination paths
// the way Save makes them (a "\" in a name becomes "_"). Symbolic links are
// listed and never recovered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filesystems/common/UnixNode.h"
#include "filesystems/ext/DirEntries.h"
#include "filesystems/ext/ExtVolume.h"
#include "filesystems/ext/Inode.h"
#include "foundation/ByteOrder.h"
#include "foundation/Globals.h"
#include "platform/Text.h"
#include "storage/Drive.h"
#include "tests/engine/DvscanRun.h"
#include "tests/filesystems/ext/ExtFixture.h"
#include "tests/support/FaultySource.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"
#include "volumes/DestinationPath.h"
#include "volumes/Extents.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

namespace {

struct Image {
  const char* name;
  // fls reads no group descriptor past the first meta group: the names of
  // files whose inodes lie there count as its files.
  bool unreadInodes = false;
  // debugfs zeroes the inode number of the record it unlinks from an
  // inline folder: no peer finds that deleted file.
  bool inlineFolders = false;
};

const Image kImages[] = {{"e4"},
                         {"e4k"},
                         {"e2"},
                         {"e3"},
                         {"e4old"},
                         {"e4small"},
                         {"e4one"},
                         {"metabg"},
                         {"metabig", true},
                         {"e4mid"},
                         {"inline", false, true}};

// Opens the image as *drive (for DeleteDrive), the ext volume that fills
// it, and the node of one of its inodes.
// The node of the inode of the volume, read through `cache`.
void ReadExtNode(CExt3Vol* v, uint32_t inode, UnixInodeCache& cache, UnixNode* node) {
  const uint8_t* raw = v->GetInode(inode, nullptr, cache);
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(FromExtInode(node, ParseExtInode(BytesAt(raw, v->inodeSize)), v));
  v->SetNodeClusterCode(node);
}

void OpenExtNode(const std::string& img, uint32_t inode, Drive** drive, CExt3Vol* v, UnixNode* node) {
  *drive = CreateDrive(FromUtf8(img));
  ASSERT_NE(*drive, nullptr);
  (*drive)->InitDrive(FromUtf8(img));
  v->drive = *drive;
  std::vector<uint8_t> sb(1024);
  ASSERT_TRUE(ReadSectorsWaited(**drive, 2, 1024, sb.data()));
  ASSERT_EQ(InitUnixVol(v, sb, 0, 512), 1);
  UnixInodeCache cache;
  ReadExtNode(v, inode, cache, node);
}

// Group 1 of every match of `re` in the text, as a number.
std::vector<uint32_t> MatchedNumbers(const std::string& text, const std::regex& re) {
  std::vector<uint32_t> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(uint32_t(std::stoul((*it)[1])));
  return out;
}

}  // namespace

TEST(ExtImages, ListAndRecoverAsThePeersDo) {
  EXT_IMAGES_OR_SKIP(folder);
  const auto sources = SourceMd5s(folder);
  ASSERT_GT(sources.size(), 2000u);
  // The runs wait on the driver's hand-overs more than they work: all at
  // once.
  std::vector<std::unique_ptr<TempFolder>> temps;
  std::vector<std::future<DvscanRun>> runs;
  for (const Image& image : kImages) {
    temps.push_back(std::make_unique<TempFolder>("ext-recover"));
    const std::string args = "--recover '" + temps.back()->Path() + "/out' '" + folder + "/ext-" + image.name + ".img'";
    runs.push_back(std::async(std::launch::async, [args] { return Dvscan(args); }));
  }
  for (size_t k = 0; k < std::size(kImages); ++k) {
    const Image& image = kImages[k];
    SCOPED_TRACE(image.name);
    const std::string dest = temps[k]->Path() + "/out";
    const DvscanRun r = runs[k].get();
    // The two symbolic links are listed and skipped, not failed.
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    std::smatch failed;
    ASSERT_TRUE(std::regex_search(r.out, failed, std::regex(R"(skipped=(\d+) failed=(\d+))"))) << r.out;
    EXPECT_EQ(failed[1], "2");
    EXPECT_EQ(failed[2], "0");
    std::map<std::string, bool> listed;
    for (const Listed& l : r.items) EXPECT_TRUE(listed.emplace(l.path, l.deleted).second) << "twice: " << l.path;
    const std::string flsText = ReadFileText(folder + "/ext-" + image.name + ".fls.txt");
    const auto fls = FlsFiles(flsText, false, image.unreadInodes);
    const auto flsFolders = FlsFiles(flsText, true);

    // Every file and folder fls names is listed as fls lists it (live or
    // deleted), and nothing else (inline folders included); a folder is made
    // only where a file lies inside.
    EXPECT_TRUE(flsFolders.count("emptydir") && flsFolders.count("lost+found") && flsFolders.count("d/gonedir") &&
                flsFolders.at("d/gonedir"));
    for (const auto& [path, deleted] : flsFolders) {
      auto it = listed.find(path);
      ASSERT_NE(it, listed.end()) << "folder not listed: " << path;
      EXPECT_EQ(it->second, deleted) << path;
      EXPECT_FALSE(std::filesystem::is_regular_file(dest + "/" + path)) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(dest + "/emptydir"));
    for (const auto& [path, deleted] : fls) {
      auto it = listed.find(path);
      ASSERT_NE(it, listed.end()) << "not listed: " << path;
      EXPECT_EQ(it->second, deleted) << path;
    }
    for (const auto& [path, deleted] : listed)
      EXPECT_TRUE(fls.count(path) || flsFolders.count(path)) << "not in fls: " << path;

    // Live files equal their sources, inline data included (links are not
    // written).
    size_t written = 0;
    for (const auto& [path, md5] : sources) {
      if (path.rfind("d/gone", 0) == 0) continue;
      const std::string file = dest + "/" + path;
      ASSERT_TRUE(FileExists(file)) << path;
      EXPECT_EQ(Md5File(file), md5) << path;
      ++written;
    }
    EXPECT_EQ(written, sources.size() - 3);

    // Deleted files equal what icat -r gives of their inodes.
    std::istringstream deleted(ReadFileText(folder + "/ext-" + image.name + ".deleted.txt"));
    std::string inode, md5, path;
    int gone = 0;
    while (deleted >> inode >> md5 >> path) {
      SCOPED_TRACE(path);
      if (image.inlineFolders && path == "d/gonedir/inside.txt") continue;
      EXPECT_TRUE(listed.count(path) && listed[path]);
      EXPECT_EQ(Md5File(dest + "/" + path), md5);
      ++gone;
    }
    EXPECT_EQ(gone, image.inlineFolders ? 2 : 3);

    // The recovered modification time is the inode's (debugfs stat).
    std::smatch m;
    const std::string stat = ReadFileText(folder + "/ext-" + image.name + ".stat.txt");
    ASSERT_TRUE(std::regex_search(stat, m, std::regex("mtime: 0x([0-9a-f]{8})")));
    EXPECT_EQ(RunCommand("stat -c %Y '" + dest + "/thirteen.bin'"),
              std::to_string(std::stoul(m[1], nullptr, 16)) + "\n");
  }
}

// Names a crafted source holds ("..", "../../escape", "a/b", control
// characters): every file is listed and recovered strictly inside the
// destination, nothing lands beside it.
TEST(ExtImages, HostileNamesStayInsideTheDestination) {
  DV_NEED_FIXTURE("make_hostile_names.sh", "names");
  const std::string folder = FixtureCache();
  size_t files = 0;
  {
    std::istringstream in(ReadFileText(folder + "/hostile-names.names.txt"));
    std::string dir, kind, hex;
    while (in >> dir >> kind >> hex) files += kind == "r";
  }
  ASSERT_GT(files, 10u);
  // The folders are listed too (fls lists each of them).
  const size_t folders = FlsFiles(ReadFileText(folder + "/hostile-names.fls.txt"), true).size();
  EXPECT_EQ(folders, 4u);
  const TempFolder temp("ext-hostile");
  const std::string dest = temp.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + folder + "/hostile-names.img'");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.items.size(), files + folders);
  EXPECT_EQ(RunCommand("ls -A '" + temp.Path() + "'"), "out\n");
  // Every file written (the recovery log aside) is a regular file below it.
  EXPECT_EQ(RunCommand("find '" + dest + "' -type f ! -name Recovery.log | wc -l"), std::to_string(files) + "\n");
  EXPECT_EQ(RunCommand("find '" + dest + "' -type l | wc -l"), "0\n");
}

// A disk with two ext4 partitions: the volume table holds the two that
// mmls shows, each listing what fls lists at its start.
TEST(ExtImages, TwoPartitionsAsMmlsAndFlsSeeThem) {
  EXT_IMAGES_OR_SKIP(folder);
  const std::string img = folder + "/ext-disk.img";
  const std::string mmls = ReadFileText(folder + "/ext-disk.mmls.txt");
  std::vector<std::string> starts;
  const std::regex linux(R"(\d+:\s+\d+:\d+\s+0*(\d+)\s+\d+\s+\d+\s+Linux)");
  for (auto it = std::sregex_iterator(mmls.begin(), mmls.end(), linux); it != std::sregex_iterator(); ++it)
    starts.push_back((*it)[1]);
  ASSERT_EQ(starts, (std::vector<std::string>{"2048", "45056"}));
  for (size_t k = 0; k < starts.size(); ++k) {
    SCOPED_TRACE(starts[k]);
    const DvscanRun r = Dvscan("--volume " + std::to_string(k) + " '" + img + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    std::map<std::string, bool> listed;
    for (const Listed& l : r.items) listed[l.path] = l.deleted;
    const std::string fls = ReadFileText(folder + "/ext-disk." + starts[k] + ".fls.txt");
    std::map<std::string, bool> items = FlsFiles(fls);
    items.merge(FlsFiles(fls, true));
    EXPECT_EQ(listed, items);
  }
  const DvscanRun none = Dvscan("--volume 2 '" + img + "'");
  EXPECT_NE(none.rc, 0);
  EXPECT_NE(none.err.find("(2 volumes)"), std::string::npos) << none.err;
}

// Unwritten (preallocated) extents read as zeros, as the file system
// defines them: the recovered file holds zeros there whatever old content
// the disk holds in their blocks, its written part as written, and equals
// what icat gives.
TEST(ExtImages, UnwrittenExtentsReadAsZeros) {
  DV_NEED_FIXTURE("make_ext4_hole.sh");
  const std::string folder = FixtureCache();
  const std::string img = folder + "/ext4-hole.img";
  const std::string ex = ReadFileText(folder + "/ext4-hole.prealloc.ex.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ex, m, std::regex(R"((\d+) -\s+(\d+)\s+(\d+) -\s+(\d+)\s+(\d+) Uninit)")));
  const uint64_t logical = std::stoull(m[1]), physical = std::stoull(m[3]), blocks = std::stoull(m[5]);
  const TempFolder temp("ext-prealloc");
  const std::string dest = temp.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string got = ReadFileText(dest + "/prealloc");
  ASSERT_EQ(got.size(), (logical + blocks) * 1024);
  EXPECT_EQ(got.substr(0, 16), "prealloc block 0");
  for (uint64_t b = 1; b < logical; b++) EXPECT_EQ(got.substr(b * 1024, 16), "prealloc block " + std::to_string(b));
  EXPECT_EQ(got.substr(logical * 1024), std::string(blocks * 1024, '\0'));
  // Old content there would have come from these blocks.
  EXPECT_GT(physical, 0u);
  const std::string imap = ReadFileText(folder + "/ext4-hole.prealloc.imap.txt");
  ASSERT_TRUE(std::regex_search(imap, m, std::regex(R"(Inode (\d+) )")));
  const std::string icat = RunCommand("icat '" + img + "' " + std::string(m[1]) + " 2>/dev/null | md5sum");
  // The Sleuth Kit is optional here (an empty output's md5: not there).
  if (icat.find("d41d8cd98f00b204e9800998ecf8427e") == std::string::npos) {
    EXPECT_EQ(RunCommand("md5sum <'" + dest + "/prealloc'"), icat);
  }
}

// The blocks the volume maps for the 13-block file are those debugfs
// lists: through the indirect block on block-mapped volumes, through the
// extent tree on the others.
TEST(ExtImages, BlocksOfAFileAsDebugfsListsThem) {
  EXT_IMAGES_OR_SKIP(folder);
  GlobalObjectsScope scope;
  for (const char* name : {"e2", "e3", "e4", "e4k", "e4old"}) {
    SCOPED_TRACE(name);
    const std::string img = folder + "/ext-" + name + ".img";
    std::smatch m;
    const std::string fls = ReadFileText(folder + "/ext-" + name + ".fls.txt");
    ASSERT_TRUE(std::regex_search(fls, m, std::regex(R"(r/r (\d+):\tthirteen\.bin)")));
    const uint32_t inode = uint32_t(std::stoul(m[1]));
    std::vector<uint64_t> expected;
    std::istringstream in(ReadFileText(folder + "/ext-" + name + ".blocks.txt"));
    for (uint64_t b; in >> b;) expected.push_back(b);
    Drive* drive = nullptr;
    {
      CExt3Vol v;
      UnixNode node(kNodeExt);
      ASSERT_NO_FATAL_FAILURE(OpenExtNode(img, inode, &drive, &v, &node));
      const uint64_t blocks = node.size / v.clusterSize + (node.size % v.clusterSize ? 1 : 0);
      std::vector<uint64_t> mapped;
      if (node.extents) {
        ASSERT_TRUE(v.BuildNodeExtents(&node));
        for (uint64_t l = 0; l < blocks; ++l) mapped.push_back(v.extents->VcnToLcn(l));
      } else {
        for (uint64_t l = 0; l < blocks; ++l)
          mapped.push_back(uint64_t(v.MapBlock(l, node.List(), node.listLength, nullptr)));
      }
      // debugfs lists the indirect block after the direct ones.
      std::vector<uint64_t> data = expected;
      if (!node.extents && data.size() > blocks) data.erase(data.begin() + 12);
      EXPECT_EQ(mapped, data);
      EXPECT_EQ(node.GetFirstSector(v, 512), int64_t(expected[0] * (v.clusterSize / 512)));
    }
    DeleteDrive(&drive);
  }
}

// The folder of 2,000 files on a 1 KiB-block ext4 has its blocks 64 apart,
// between its files' data: read in requests of up to 1 MiB of the volume,
// they give what debugfs gives of the folder, in fewer requests than it has
// pieces. A read error in the data between them costs the folder nothing;
// one on a folder block gives what reading each piece alone gives.
TEST(ExtImages, FolderBlocksReadTogetherAsDebugfsCatsThem) {
  EXT_IMAGES_OR_SKIP(folder);
  GlobalObjectsScope scope;
  const std::string img = folder + "/ext-e4.img";
  std::smatch m;
  const std::string fls = ReadFileText(folder + "/ext-e4.fls.txt");
  ASSERT_TRUE(std::regex_search(fls, m, std::regex(R"(d/d (\d+):\tmany\n)")));
  const uint32_t inode = uint32_t(std::stoul(m[1]));
  const std::string cat = RunCommand("debugfs -R 'cat many' '" + img + "' 2>/dev/null");
  const FamilyDataOps* data = FindDataOps(kVolExt);
  ASSERT_TRUE(data && data->read);
  enum Case { kClean, kBadBetween, kBadFolderBlock };
  for (const Case c : {kClean, kBadBetween, kBadFolderBlock}) {
    SCOPED_TRACE(int(c));
    auto state = std::make_shared<FaultState>();
    FaultyOpener opener(state);
    Drive* drive = nullptr;
    {
      CExt3Vol v;
      UnixNode node(kNodeExt);
      ASSERT_NO_FATAL_FAILURE(OpenExtNode(img, inode, &drive, &v, &node));
      ASSERT_EQ(v.clusterSize, 1024u);
      ASSERT_TRUE(node.extents && node.IsDirectory());
      ASSERT_EQ(node.size, cat.size());
      ASSERT_TRUE(v.BuildNodeExtents(&node));
      // The folder's pieces (runs of blocks), in file order.
      std::vector<std::pair<uint64_t, uint64_t>> pieces;  // first block, count
      for (uint64_t l = 0, left = 0; l < node.size / 1024; l += left) {
        const uint64_t lcn = v.extents->VcnToLcn(l, &left);
        ASSERT_GT(left, 0u);
        pieces.push_back({lcn, left});
      }
      ASSERT_GT(pieces.size(), 8u);
      ASSERT_GT(pieces[1].first, pieces[0].first + pieces[0].second);  // apart
      if (c == kBadBetween) state->bad.push_back({(pieces[0].first + pieces[0].second) * 1024, pieces[1].first * 1024});
      if (c == kBadFolderBlock) state->bad.push_back({pieces[1].first * 1024, pieces[1].first * 1024 + 1024});
      const size_t before = state->CallCount();
      std::vector<uint8_t> got(node.size);
      ASSERT_EQ(v.ReadNodeData(node, 0, got.size(), got.data(), got.size()), int64_t(got.size()));
      if (c == kClean) {
        EXPECT_LT(state->CallCount() - before, pieces.size() / 2);
      }
      EXPECT_EQ(drive->TotalErrors() != 0, c != kClean);
      std::string expected = cat;
      if (c == kBadFolderBlock) {
        expected.clear();
        for (const auto& [first, count] : pieces) {
          std::vector<uint8_t> alone(count * 1024);
          uint32_t read = 0;
          v.ReadClusters(alone.data(), int64_t(first), uint32_t(count), 1024, alone.size(), &read);
          ASSERT_EQ(read, count);
          expected.append(reinterpret_cast<const char*>(alone.data()), alone.size());
        }
        EXPECT_NE(expected, cat);
      }
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(got.data()), got.size()) == expected);
    }
    DeleteDrive(&drive);
  }
}

// A hashed folder (e2fsck -fD) names its 3,000 files in the order of their
// hashes, all over a stretch of the inode table: its entries are listed as
// fls lists them (the five removed ones deleted), and the walk reads their
// inodes in a few requests, not one a name. An unreadable table block costs
// the entries whose inodes lie in it, as reading each alone does.
TEST(ExtImages, HashedFolderListsAsFlsInFewReads) {
  const std::string folder = FixtureCache() + "/ext-htree";
  DV_NEED_FIXTURE_IN(folder, "make_ext_htree.sh", "e2fsprogs or sleuthkit missing");
  const std::string img = folder + "/ext-htree.img";
  const std::string flsText = ReadFileText(folder + "/ext-htree.fls.txt");
  const DvscanRun r = Dvscan("'" + img + "'");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::map<std::string, bool> listed;
  for (const Listed& l : r.items) listed[l.path] = l.deleted;
  std::map<std::string, bool> fls = FlsFiles(flsText);
  fls.merge(FlsFiles(flsText, true));
  EXPECT_EQ(listed, fls);

  // The folder's entries by inode, from fls.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(flsText, m, std::regex(R"(d/d (\d+):\thashed\n)")));
  const uint32_t inode = uint32_t(std::stoul(m[1]));
  const std::vector<uint32_t> entries = MatchedNumbers(flsText, std::regex(R"(r/r (?:\* )?(\d+):\thashed/)"));
  ASSERT_EQ(entries.size(), 3000u);
  GlobalObjectsScope scope;
  for (const bool badBlock : {false, true}) {
    SCOPED_TRACE(badBlock);
    auto state = std::make_shared<FaultState>();
    FaultyOpener opener(state);
    Drive* drive = nullptr;
    {
      CExt3Vol v;
      UnixNode node(kNodeExt);
      ASSERT_NO_FATAL_FAILURE(OpenExtNode(img, inode, &drive, &v, &node));
      ASSERT_TRUE(v.BuildNodeExtents(&node));
      std::vector<uint8_t> data(node.size);
      ASSERT_EQ(v.ReadNodeData(node, 0, data.size(), data.data(), data.size()), int64_t(data.size()));
      size_t lost = 0;
      if (badBlock) {
        // The table block of an entry in the middle.
        int64_t sector = -1;
        UnixInodeCache alone;
        ASSERT_NE(v.GetInode(entries[1500], &sector, alone), nullptr);
        const uint64_t first = uint64_t(sector) * 512 / v.clusterSize * v.clusterSize;
        state->bad.push_back({first, first + v.clusterSize});
        const uint64_t perBlock = v.clusterSize / v.inodeSize;
        for (const uint32_t e : entries) lost += (e - 1) / perBlock == (entries[1500] - 1) / perBlock;
        ASSERT_GT(lost, 0u);
      }
      const size_t before = state->CallCount();
      EXPECT_EQ(ParseUnixEntries(&v, &node, data.data(), data.size()), int(entries.size() - lost));
      if (!badBlock) {
        EXPECT_LE(state->CallCount() - before, 8u);
      }
      EXPECT_EQ(drive->TotalErrors() != 0, badBlock);
    }
    DeleteDrive(&drive);
  }
}

// Files written round-robin into many folders lie far apart in the inode
// tables, each table block holding the files of several folders: listing
// the folders one after another reads each table block once, not once a
// folder, and lists every file.
TEST(ExtImages, RoundRobinFoldersReadEachTableBlockOnce) {
  const std::string folder = FixtureCache() + "/ext-rr";
  DV_NEED_FIXTURE_IN(folder, "make_ext_roundrobin.sh", "e2fsprogs or sleuthkit missing");
  const std::string img = folder + "/ext-rr.img";
  const std::string flsText = ReadFileText(folder + "/ext-rr.fls.txt");
  const std::vector<uint32_t> folders = MatchedNumbers(flsText, std::regex(R"(d/d (\d+):\tdir\d+\n)"));
  ASSERT_EQ(folders.size(), 1000u);
  GlobalObjectsScope scope;
  auto state = std::make_shared<FaultState>();
  FaultyOpener opener(state);
  Drive* drive = nullptr;
  {
    CExt3Vol v;
    UnixNode root(kNodeExt);
    ASSERT_NO_FATAL_FAILURE(OpenExtNode(img, 2, &drive, &v, &root));
    // Each group's table: its first inode's place, found apart.
    const uint64_t tableBlocks = (v.inodesPerGroup * uint64_t(v.inodeSize) + v.clusterSize - 1) / v.clusterSize;
    std::vector<uint64_t> tables;
    for (uint64_t g = 0; g < v.groupCount; ++g) {
      int64_t sector = -1;
      UnixInodeCache alone;
      v.GetInode(g * v.inodesPerGroup + 1, &sector, alone);
      ASSERT_GE(sector, 0);
      tables.push_back(uint64_t(sector) * 512 / v.clusterSize);
    }
    const size_t before = state->CallCount();
    int listed = 0;
    auto list = [&](uint32_t inode) {
      UnixNode node(kNodeExt);
      ASSERT_NO_FATAL_FAILURE(ReadExtNode(&v, inode, v.entryCache, &node));
      ASSERT_TRUE(v.BuildNodeExtents(&node));
      std::vector<uint8_t> data(node.size);
      ASSERT_EQ(v.ReadNodeData(node, 0, data.size(), data.data(), data.size()), int64_t(data.size()));
      listed += ParseUnixEntries(&v, &node, data.data(), data.size());
    };
    ASSERT_NO_FATAL_FAILURE(list(2));
    for (const uint32_t f : folders) ASSERT_NO_FATAL_FAILURE(list(f));
    EXPECT_EQ(listed, 1 + 1000 + 10000) << "lost+found, the folders and their files";
    // Reads per table block.
    std::map<uint64_t, int> reads;
    const std::vector<FaultState::Call> calls = state->Calls();
    for (size_t i = before; i < calls.size(); ++i) {
      const uint64_t first = calls[i].offset / v.clusterSize;
      const uint64_t end = (calls[i].offset + calls[i].length + v.clusterSize - 1) / v.clusterSize;
      for (const uint64_t t : tables)
        for (uint64_t b = std::max(first, t); b < std::min(end, t + tableBlocks); ++b) ++reads[b];
    }
    EXPECT_FALSE(reads.empty());
    for (const auto& [block, count] : reads) EXPECT_LE(count, 1) << "table block " << block;
    EXPECT_EQ(drive->TotalErrors(), 0u);
  }
  DeleteDrive(&drive);
}

// The 64 MiB ext4 (1 KiB blocks) at sector 2048 of a disk without a
// partition table, its primary superblock zeroed: the volume search finds
// it from the copy in group 1 (block 8193) at 2048, never 2 sectors on, and
// the Quick and Long Scans list its files as fls lists them on the intact
// image.
TEST(ExtImages, VolumeWithoutItsPrimarySuperBlockFoundFromItsCopy) {
  EXT_IMAGES_OR_SKIP(folder);
  const TempFolder temp("ext-long");
  const std::string disk = temp.Path() + "/disk.img";
  const std::string image = folder + "/ext-e4.img";
  ASSERT_EQ(RunCommandStatus("dd if='" + image + "' of='" + disk + "' bs=1M seek=1 conv=sparse status=none && " +
                             "dd if=/dev/zero of='" + disk + "' bs=1024 seek=1025 count=1 conv=notrunc status=none")
                .rc,
            0);
  const auto fls = FlsFiles(ReadFileText(folder + "/ext-e4.fls.txt"));
  ASSERT_GT(fls.size(), 2000u);
  for (const char* mode : {"", "--long "}) {
    const std::string trace = temp.Path() + "/trace.txt";
    const DvscanRun r = Dvscan(std::string(mode) + "--trace '" + trace + "' '" + disk + "'");
    ASSERT_EQ(r.rc, 0) << mode << r.err;
    EXPECT_EQ(ReadFileText(trace).find("of type 4 at 2050"), std::string::npos);
    std::map<std::string, bool> listed;
    for (const Listed& l : r.items) {
      EXPECT_EQ(l.volume, "0") << l.path;
      listed[l.path] = l.deleted;
    }
    for (const auto& [path, deleted] : fls) {
      auto it = listed.find(path);
      ASSERT_NE(it, listed.end()) << mode << "not listed: " << path;
      EXPECT_EQ(it->second, deleted) << path;
    }
  }
}

// The root folder's inode written over (a stray write): the Quick Scan
// lists nothing and the Long Scan finds the files by their inodes and
// folder blocks, and both say the root is damaged, never only that nothing
// was found. The intact image says nothing of the kind.
TEST(ExtImages, DamagedRootFolderIsNamedInTheScansLog) {
  EXT_IMAGES_OR_SKIP(folder);
  const TempFolder temp("ext-root");
  const std::string img = temp.Path() + "/root.img";
  ASSERT_EQ(RunCommandStatus("cp --sparse=always '" + folder + "/ext-e4.img' '" + img + "' && at=$(debugfs -R " +
                             "'imap <2>' '" + img + "' 2>/dev/null | sed -n 's/.*located at block \\([0-9]*\\), " +
                             "offset \\(0x[0-9a-f]*\\).*/\\1 \\2/p') && bs=$(dumpe2fs -h '" + img +
                             "' 2>/dev/null | sed -n 's/^Block size: *//p') && set -- $at && " +
                             "printf '\\252%.0s' $(seq 256) | dd of='" + img +
                             "' bs=1 seek=$(( $1 * bs + $2 )) conv=notrunc status=none")
                .rc,
            0);
  const std::string says =
      "The root folder of the ext volume at sector 0 is damaged (inode 2 holds no folder): nothing is reached from "
      "it; the Long Scan finds the volume's files and folders by their inodes and folder blocks.";
  const DvscanRun quick = Dvscan("'" + img + "'"), deep = Dvscan("--long '" + img + "'");
  EXPECT_EQ(quick.rc, 2) << quick.err;
  EXPECT_NE(quick.err.find(says), std::string::npos) << quick.err;
  EXPECT_NE(deep.err.find(says), std::string::npos) << deep.err;
  EXPECT_GT(deep.items.size(), 2000u);
  const DvscanRun whole = Dvscan("'" + folder + "/ext-e4.img'");
  EXPECT_EQ(whole.rc, 0);
  EXPECT_EQ(whole.err.find("root folder"), std::string::npos) << whole.err;
}

// Scan and Save: each file the walk finds is written at once below "Save
// to" (and not listed); the files equal their sources, the deleted ones
// what icat -r gives, on extent-mapped and block-mapped volumes.
TEST(ExtImages, ScanAndSaveWritesTheFilesDuringTheScan) {
  EXT_IMAGES_OR_SKIP(folder);
  const auto sources = SourceMd5s(folder);
  for (const char* name : {"e4", "e2"}) {
    SCOPED_TRACE(name);
    const TempFolder temp("ext-scansave");
    const std::string dest = temp.Path() + "/saved";
    WriteFileText(temp.Path() + "/options.ini", "[Scan and Save]\nEnabled=1\nSave to=" + dest + "\n");
    const DvscanRun r = Dvscan("--options '" + temp.Path() + "/options.ini' '" + folder + "/ext-" + name + ".img'");
    // The two symbolic links are not written: skips, not failures.
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_TRUE(r.items.empty());
    size_t written = 0, gone = 0;
    for (const auto& [path, md5] : sources) {
      if (path.rfind("d/gone", 0) == 0) {
        ++gone;
        continue;
      }
      ASSERT_TRUE(FileExists(dest + "/" + path)) << path;
      EXPECT_EQ(Md5File(dest + "/" + path), md5) << path;
      ++written;
    }
    EXPECT_EQ(written, sources.size() - gone);
    std::istringstream deleted(ReadFileText(folder + "/ext-" + std::string(name) + ".deleted.txt"));
    std::string inode, md5, path;
    size_t deletedFiles = 0;
    while (deleted >> inode >> md5 >> path) {
      EXPECT_EQ(Md5File(dest + "/" + path), md5) << path;
      ++deletedFiles;
    }
    EXPECT_EQ(deletedFiles, gone);
    // Nothing but the files (and the log) below the destination.
    EXPECT_EQ(RunCommand("find '" + dest + "' -type f ! -name Recovery.log | wc -l"),
              std::to_string(written + deletedFiles) + "\n");
  }
}

// A disk whose ext4 volumes lost their primary superblocks (1 and 4 KiB
// blocks): the Quick Scan finds each from group 1's copy and lists every
// file fls listed before the damage, at its path.
TEST(ExtImages, LostPrimarySuperBlockFoundFromGroupOnesCopy) {
  const int rc = MakeFixture("make_ext_lost_super.sh");
  if (rc == 77) GTEST_SKIP() << "e2fsprogs, sfdisk, sleuthkit or python3 missing";
  ASSERT_EQ(rc, 0);
  const std::string folder = FixtureCache();
  const DvscanRun r = Dvscan("'" + folder + "/ext-lost-super.img'");
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::regex file(R"(^r/r \d+:\t(.*)$)");
  const std::pair<const char*, const char*> volumes[] = {{"SB1K", "0"}, {"SB4K", "1"}};
  for (const auto& [label, volume] : volumes) {
    std::set<std::string> before, listed;
    std::istringstream in(ReadFileText(folder + "/ext-lost-super." + label + ".fls"));
    std::smatch m;
    for (std::string line; std::getline(in, line);)
      if (std::regex_match(line, m, file)) before.insert(m[1]);
    ASSERT_EQ(before.size(), 11u) << label;
    for (const Listed& item : r.items)
      if (item.kind == "file" && item.volume == volume) listed.insert(item.path);
    EXPECT_EQ(listed, before) << label;
  }
}

// A folder the kernel encrypts (fscrypt): its file's name and data are
// cipher text on the disk. Listed and saved as they lie there, the file is
// counted Corrupt with that said, never called whole; the plain file
// beside it is saved whole.
TEST(ExtImage, EncryptedFileIsSavedAsItLiesAndCountedCorrupt) {
  const std::string dir = FixtureCache() + "/ext-fscrypt";
  DV_NEED_FIXTURE_IN(dir, "make_ext_fscrypt.sh", "root, loop devices or fscrypt in the kernel missing");
  const TempFolder temp("ext_fscrypt");
  const std::string dest = temp.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + dir + "/ext-fscrypt.img'");
  EXPECT_EQ(r.rc, 1) << r.err;
  const std::map<std::string, std::string> md5 = ReadMd5List(dir + "/ext-fscrypt.md5.txt");
  EXPECT_EQ(Md5File(dest + "/plain.txt"), md5.at("plain.txt"));
  std::vector<std::string> vault;
  for (const Listed& l : r.items)
    if (l.path.rfind("vault/", 0) == 0) vault.push_back(l.path);
  ASSERT_EQ(vault.size(), 1u);
  const std::string secret = dest + "/" + vault[0];
  EXPECT_EQ(std::filesystem::file_size(secret), 12600u);
  EXPECT_NE(Md5File(secret), md5.at("vault/secret.txt"));  // cipher text, not the file
  const std::string log = ReadFileText(dest + "/Recovery.log");
  EXPECT_NE(log.find("Saved: " + dest + "/plain.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Corrupt: " + secret + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("The file system keeps it encrypted"), std::string::npos) << log;
}

// Scan and Save never writes on the source: a "Save to" folder on a mount
// of the image being scanned saves nothing (message 292 in the log) and
// the files are listed as without Scan and Save. It had written them there.
TEST(ExtImage, ScanAndSaveRefusesAFolderOnTheSource) {
  if (geteuid() != 0 || !HaveTool("mke2fs")) GTEST_SKIP() << "needs root and e2fsprogs";
  const TempFolder temp("ext_save_source");
  const std::string src = temp.Path() + "/src", img = temp.Path() + "/e.img", mnt = temp.Path() + "/mnt";
  RunCommand("mkdir -p '" + src + "' '" + mnt + "' && printf a > '" + src + "/a.txt' && truncate -s 8M '" + img +
             "' && mke2fs -q -F -t ext4 -d '" + src + "' '" + img + "' && mount -o loop '" + img + "' '" + mnt +
             "' 2>/dev/null");
  if (RunCommand("mountpoint -q '" + mnt + "' && echo ok").find("ok") == std::string::npos)
    GTEST_SKIP() << "no loop mount here";
  struct Unmount {
    std::string at;
    ~Unmount() { RunCommand("umount '" + at + "' 2>/dev/null"); }
  } unmount{mnt};
  WriteFileText(temp.Path() + "/options.ini", "[Scan and Save]\nEnabled=1\nSave to=" + mnt + "/saved\n");
  const DvscanRun r = Dvscan("--options '" + temp.Path() + "/options.ini' '" + img + "'");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("The destination folder cannot reside on the source drive."), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(mnt + "/saved"));
  std::set<std::string> listed;
  for (const Listed& l : r.items) listed.insert(l.path);
  EXPECT_EQ(listed, (std::set<std::string>{"lost+found", "a.txt"}));
}

// Files the kernel deleted: on ext3 and ext4 the delete empties the inode
// (size 0, no blocks), so a Long Scan that finds one by its inode and its
// name (in an old copy of its folder's block) knows nothing of its data.
// Such a file is listed and skipped with that said, never saved as an
// empty file and called whole; the live files are saved whole. The inode
// sweep had let them through as saved empty files.
TEST(ExtImage, KernelDeletedFilesFoundByTheLongScanKeepOnlyTheirNames) {
  if (geteuid() != 0 || !HaveTool("mke2fs")) GTEST_SKIP() << "needs root and e2fsprogs";
  for (const char* type : {"ext4", "ext3"}) {
    SCOPED_TRACE(type);
    const TempFolder temp(std::string("ext_killed_") + type);
    const std::string img = temp.Path() + "/e.img", mnt = temp.Path() + "/mnt", dest = temp.Path() + "/out";
    RunCommand("mkdir -p '" + mnt + "' && truncate -s 16M '" + img + "' && mke2fs -q -F -t " + type + " '" + img +
               "' && mount -o loop '" + img + "' '" + mnt + "' 2>/dev/null");
    if (RunCommand("mountpoint -q '" + mnt + "' && echo ok").find("ok") == std::string::npos)
      GTEST_SKIP() << "no loop mount here";
    const std::string md5 =
        RunCommand("cd '" + mnt + "' && mkdir dir && head -c 300000 /dev/urandom > keep.bin && for i in 1 2 3; do " +
                   "head -c $((i * 70000)) /dev/urandom > dir/gone$i.bin; done && echo small > dir/gone.txt && " +
                   "sync && rm dir/gone* && md5sum keep.bin | cut -c1-32; cd / && umount '" + mnt + "'");
    const DvscanRun r = Dvscan("--long --recover '" + dest + "' '" + img + "'");
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(Md5File(dest + "/keep.bin") + "\n", md5);
    const std::string log = ReadFileText(dest + "/Recovery.log");
    int deleted = 0;
    for (const Listed& l : r.items) {
      if (!l.deleted || l.kind != "file") continue;
      ++deleted;
      EXPECT_EQ(l.path.rfind("dir/gone", 0), 0u) << l.path;
      EXPECT_EQ(l.size, 0u) << l.path;
      EXPECT_FALSE(std::filesystem::exists(dest + "/" + l.path)) << l.path;
      EXPECT_NE(log.find("Skipped: " + dest + "/" + l.path + "\n"), std::string::npos) << log;
    }
    // The names come from the folder's old block in the journal.
    EXPECT_GT(deleted, 0) << r.out;
    EXPECT_EQ(log.find("Saved: " + dest + "/dir/"), std::string::npos) << log;
    EXPECT_NE(log.find("Only the name of this deleted file is left"), std::string::npos) << log;
  }
}

// A copy cut inside its files' data: each file that reaches past the cut
// is Corrupt with the count of its blocks there, as debugfs gives them on
// the whole image. The count had been the drive's pieces plus the map's
// own count of the same blocks: 7,814 for a file of 3,907 blocks.
TEST(ExtImage, ACutImageCountsTheBlocksPastItsEnd) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "e2fsprogs missing";
  const TempFolder temp("ext_cut_count");
  const std::string src = temp.Path() + "/src", img = temp.Path() + "/e.img", dest = temp.Path() + "/out";
  RunCommand("mkdir -p '" + src + "' && for i in 1 2 3 4 5 6; do head -c 700000 /dev/urandom > '" + src +
             "'/f$i.bin; done && truncate -s 8M '" + img + "' && mke2fs -q -F -t ext4 -b 1024 -d '" + src + "' '" +
             img + "'");
  constexpr uint64_t kCutBlock = 2500;  // within the files' data
  std::map<std::string, uint64_t> past;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    std::istringstream blocks(RunCommand("debugfs -R 'blocks " + name + "' '" + img + "' 2>/dev/null"));
    uint64_t n = 0;
    for (uint64_t b = 0; blocks >> b;) n += b >= kCutBlock;
    past[name] = n;
  }
  RunCommand("truncate -s " + std::to_string(kCutBlock * 1024) + " '" + img + "'");
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
  EXPECT_EQ(r.rc, 1) << r.out << r.err;
  const std::string log = ReadFileText(dest + "/Recovery.log");
  int cut = 0;
  for (const auto& [name, n] : past) {
    SCOPED_TRACE(name);
    if (n == 0) {
      EXPECT_NE(log.find("Saved: " + dest + "/" + name + "\n"), std::string::npos) << log;
      continue;
    }
    ++cut;
    const std::string head = "Corrupt: " + dest + "/" + name + "\n";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(std::to_string(n) + " corrupt cluster(s) were filled with zeroes.", at), std::string::npos)
        << log.substr(at, 300);
  }
  EXPECT_GE(cut, 2);
}

// A lost block of a file's map (mke2fs -d, 1 KiB blocks), zeroed: the
// second of four leaves of an ext4 sparse file's extent tree, the first
// indirect block of an ext3 file. The blocks it mapped are written as zeros
// and counted, the file Corrupt with the reason; the rest comes back as it
// was. They had been taken for holes and the file called Saved.
TEST(ExtImage, ALostMapBlockMakesItsBlocksCorrupt) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "e2fsprogs missing";
  for (const bool extents : {true, false}) {
    SCOPED_TRACE(extents ? "ext4 extent leaf" : "ext3 indirect block");
    const TempFolder temp("ext_lost_map");
    const std::string src = temp.Path() + "/src", img = temp.Path() + "/e.img", dest = temp.Path() + "/out";
    RunCommand("mkdir -p '" + src + "'");
    // ext4: data in every other 4 KiB (many extents); ext3: all data.
    std::string data(extents ? 250 * 8192 : 2000000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
      if (!extents || i % 8192 < 4096) data[i] = char('a' + (i * 7 + i / 8192) % 26);
    WriteFileText(src + "/f.bin", data);
    RunCommand(std::string("truncate -s 8M '") + img + "' && mke2fs -q -F -t " + (extents ? "ext4" : "ext3") +
               " -b 1024 -d '" + src + "' '" + img + "'");
    // The map block to lose and the logical blocks [from, to) it maps.
    uint64_t block = 0, from = 0, to = 0;
    std::smatch m;
    if (extents) {
      std::vector<std::pair<uint64_t, uint64_t>> leaves;  // first logical, physical
      std::istringstream ex(RunCommand("debugfs -R 'ex /f.bin' '" + img + "' 2>/dev/null"));
      const std::regex row(R"(^\s*0/\s*1\s+\d+/\s*\d+\s+(\d+)\s+-\s+\d+\s+(\d+)\s.*)");
      for (std::string line; std::getline(ex, line);)
        if (std::regex_match(line, m, row)) leaves.emplace_back(std::stoull(m[1]), std::stoull(m[2]));
      ASSERT_GE(leaves.size(), 3u);
      block = leaves[1].second, from = leaves[1].first, to = leaves[2].first;
    } else {
      const std::string stat = RunCommand("debugfs -R 'stat /f.bin' '" + img + "' 2>/dev/null");
      ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(\(IND\):(\d+))")));
      block = std::stoull(m[1]), from = 12, to = 12 + 256;
    }
    RunCommand("dd if=/dev/zero of='" + img + "' bs=1024 seek=" + std::to_string(block) +
               " count=1 conv=notrunc status=none");
    const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
    EXPECT_EQ(r.rc, 1) << r.out << r.err;
    const std::string got = ReadFileText(dest + "/f.bin");
    ASSERT_EQ(got.size(), data.size());
    const size_t a = from * 1024, z = to * 1024;
    EXPECT_TRUE(got.substr(0, a) == data.substr(0, a));
    EXPECT_TRUE(got.substr(a, z - a) == std::string(z - a, '\0'));
    EXPECT_TRUE(got.substr(z) == data.substr(z));
    const std::string log = ReadFileText(dest + "/Recovery.log");
    EXPECT_NE(log.find("Corrupt: " + dest + "/f.bin\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find(std::to_string(to - from) + " cluster(s) are mapped by a part of its map that could not be read"),
        std::string::npos)
        << log;
  }
}
