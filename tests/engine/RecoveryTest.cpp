// Recovery of the files of real NTFS images (tests/fixtures/ntfs, made by
// mkntfs and ntfs-3g) through the headless driver: contents against icat's
// md5, times against istat, the overwrite modes on a second run, the
// recovery log, and unreadable clusters through the block-source seam.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/RecoverDriver.h"
#include "engine/SendObj.h"
#include "engine/Worker.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/Md5.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "storage/Drive.h"
#include "tests/support/EngineRun.h"
#include "tests/support/FaultySource.h"
#include "tests/support/FixtureImage.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "volumes/DestinationPath.h"

namespace {

struct DvRun {
  int rc = -1;
  std::string out;
  std::map<std::string, long> counts;
};

DvRun Dvscan(const std::string& args) {
  DvRun r;
  const CommandRun run = RunCommandStatus(std::string(DV_BINARY_DIR) + "/bin/dvscan " + args + " 2>/dev/null");
  r.rc = run.rc;
  r.out = run.out;
  std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  std::regex kv("(\\w+)=([0-9.]+)");
  for (std::sregex_iterator it(last.begin(), last.end(), kv), end; it != end; ++it)
    r.counts[(*it)[1]] = std::stol((*it)[2]);
  return r;
}

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

#define IMAGE_OR_SKIP(var, name)                     \
  const std::string var = ntfs_fixture::Image(name); \
  if (var.empty()) GTEST_SKIP() << "xz missing: cannot unpack " name

// The image scanned through a source with the faults of `state`, every
// found file listed for a recovery into a new folder named destName.
struct ListedFaultyScan {
  ListedFaultyScan(const std::shared_ptr<FaultState>& state, const std::string& img, const char* destName)
      : opener(state), destTemp(destName), dest(destTemp.Path()) {
    g_appState->view = &view;
    drive = ScanDriveImage(img, view);
    listed = FileRecoveryList(view, dest, &list);
    view.SetRecoveryList(list);
  }
  const FaultyOpener opener;
  HeadlessView view;
  Drive* drive = nullptr;
  const TempFolder destTemp;
  const std::string dest;
  std::vector<RecoveryListEntry> list;
  bool listed = false;
};

// Every file of the images that the scan lists comes out as icat gives it.
TEST(RecoveryImageTest, FilesEqualIcatOnEveryImage) {
  for (const char* name : {"basic", "attrlist", "fragdata", "fragmft", "sect2048", "sect4096", "bigdir"}) {
    SCOPED_TRACE(name);
    const std::string img = ntfs_fixture::Image(name);
    if (img.empty()) GTEST_SKIP() << "xz missing";
    const TempFolder destTemp(std::string("rec_") + name);
    const std::string dest = destTemp.Path();
    const DvRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.counts.at("failed"), 0);
    EXPECT_EQ(r.counts.at("corrupt"), 0);
    int checked = 0;
    for (const auto& [md5, path] : ntfs_fixture::IcatMd5s(name)) {
      if (path.find("$RECYCLE.BIN") != std::string::npos) continue;  // read by the recycle-bin code
      if (path[0] == '$') continue;                                  // system files are not listed
      std::string file = dest + "/" + path;
      if (path == "plain.bin" && !Exists(file)) file = dest + "/plain-link.bin";  // hard link
      struct stat st;
      if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      EXPECT_EQ(Md5File(file), md5) << path;
      checked++;
    }
    EXPECT_GT(checked, 0);
    // The log: its header and one status line per item.
    const std::string log = ReadFileText(dest + "/Recovery.log");
    EXPECT_EQ(log.substr(0, 27), "\xEF\xBB\xBF----- Recovery Log -----");
    size_t saved = 0;
    for (size_t at = 0; (at = log.find("  Saved: ", at)) != std::string::npos; at++) saved++;
    EXPECT_EQ(long(saved), r.counts.at("saved"));
  }
}

TEST(RecoveryImageTest, TimesAreIstatsModificationTimes) {
  IMAGE_OR_SKIP(img, "basic");
  const TempFolder destTemp("rec_times");
  const std::string dest = destTemp.Path();
  ASSERT_EQ(Dvscan("--recover '" + dest + "' '" + img + "'").rc, 0);
  // "===== 64 small.txt" ... "File Modified:\t2026-12-09 22:53:36.183060800 (UTC)"
  const std::string istat = ntfs_fixture::Report("basic", "istat");
  std::regex rx("===== \\d+ ([^\\n]+)\\n[\\s\\S]*?File Modified:\\t(\\d+)-(\\d+)-(\\d+) (\\d+):(\\d+):(\\d+)\\.(\\d+)");
  int checked = 0;
  for (std::sregex_iterator it(istat.begin(), istat.end(), rx), end; it != end; ++it) {
    const std::string path = (*it)[1];
    if (path != "small.txt" && path != "gone.txt" && path != "comp/text.txt" && path != "sparse.bin") continue;
    struct tm tm {};
    tm.tm_year = std::stoi((*it)[2]) - 1900;
    tm.tm_mon = std::stoi((*it)[3]) - 1;
    tm.tm_mday = std::stoi((*it)[4]);
    tm.tm_hour = std::stoi((*it)[5]);
    tm.tm_min = std::stoi((*it)[6]);
    tm.tm_sec = std::stoi((*it)[7]);
    struct stat st;
    ASSERT_EQ(stat((dest + "/" + path).c_str(), &st), 0) << path;
    EXPECT_EQ(int64_t(st.st_mtim.tv_sec), int64_t(timegm(&tm))) << path;
    EXPECT_EQ(long(st.st_mtim.tv_nsec), std::stol(std::string((*it)[8]).substr(0, 9))) << path;
    checked++;
  }
  EXPECT_EQ(checked, 4);
}

TEST(RecoveryImageTest, OverwriteModesOnASecondRun) {
  IMAGE_OR_SKIP(img, "basic");
  const TempFolder destTemp("rec_modes");
  const std::string dest = destTemp.Path();
  ASSERT_EQ(Dvscan("--recover '" + dest + "' '" + img + "'").rc, 0);
  const std::string vol = dest + "/";
  const std::string small = vol + "small.txt";
  const std::string good = Md5File(small);
  WriteFileText(vol + "small(1).txt", "unrelated");
  WriteFileText(vol + "unrelated.bin", "unrelated");

  // skip: everything skipped, nothing touched.
  WriteFileText(small, "changed");
  DvRun r = Dvscan("--recover '" + dest + "' --overwrite skip '" + img + "'");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.counts.at("saved"), 0);
  EXPECT_EQ(ReadFileText(small), "changed");

  // rename: a changed file gets "small[1].txt"; identical files fail as
  // "already there" and make no copy.
  r = Dvscan("--recover '" + dest + "' --overwrite rename '" + img + "'");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.counts.at("saved"), 1);
  EXPECT_EQ(Md5File(vol + "small[1].txt"), good);
  EXPECT_EQ(ReadFileText(small), "changed");
  EXPECT_FALSE(Exists(vol + "plain-link[1].bin"));
  // Again: the next free number.
  WriteFileText(vol + "small[1].txt", "changed too");
  r = Dvscan("--recover '" + dest + "' --overwrite rename '" + img + "'");
  EXPECT_EQ(Md5File(vol + "small[2].txt"), good);

  // newer: an existing file newer than the found one stays; an older one
  // is replaced.
  struct utimbuf future {
    4102444800, 4102444800
  };  // 2100
  ASSERT_EQ(utime(small.c_str(), &future), 0);
  r = Dvscan("--recover '" + dest + "' --overwrite newer '" + img + "'");
  EXPECT_EQ(ReadFileText(small), "changed");
  struct utimbuf past {
    946684800, 946684800
  };  // 2000
  ASSERT_EQ(utime(small.c_str(), &past), 0);
  r = Dvscan("--recover '" + dest + "' --overwrite newer '" + img + "'");
  EXPECT_EQ(Md5File(small), good);

  // overwrite: replaced through a temporary file and rename(2).
  WriteFileText(small, "changed again");
  r = Dvscan("--recover '" + dest + "' --overwrite overwrite '" + img + "'");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.counts.at("failed"), 0);
  EXPECT_EQ(Md5File(small), good);

  EXPECT_EQ(ReadFileText(vol + "small(1).txt"), "unrelated");
  EXPECT_EQ(ReadFileText(vol + "unrelated.bin"), "unrelated");
  // No temporary file is left behind.
  const std::string left = ReadFileText(dest + "/Recovery.log");
  for (const char* f : {"TMP"}) {
    FILE* p = popen(("ls '" + vol + "' | grep -c '^" + f + "'").c_str(), "r");
    char b[16] = {};
    fgets(b, sizeof b, p);
    pclose(p);
    EXPECT_EQ(std::string(b), "0\n");
  }
}

TEST(RecoveryImageTest, DeletedOnlyRecoversTheDeletedFiles) {
  IMAGE_OR_SKIP(img, "basic");
  const TempFolder destTemp("rec_deleted");
  const std::string dest = destTemp.Path();
  const DvRun r = Dvscan("--recover '" + dest + "' --deleted-only '" + img + "'");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.counts.at("saved"), 3);  // gone.txt, gone-small.txt, gonedir/inside.bin
  EXPECT_TRUE(Exists(dest + "/gonedir/inside.bin"));
  EXPECT_FALSE(Exists(dest + "/small.txt"));
}

// A scan that meets unreadable sectors ends with a text saying so (the
// view shows it, a tool exits 1 with it) and logs it; what could be read is
// still found. A clean scan has no such text.
TEST(RecoveryImageTest, ReadErrorsGiveTheScanAnEnding) {
  IMAGE_OR_SKIP(img, "basic");
  for (const bool faulty : {false, true}) {
    SCOPED_TRACE(faulty);
    GlobalObjectsScope scope;
    auto state = std::make_shared<FaultState>();
    // MFT records 40 to 63 (the MFT starts at cluster 4, istat).
    if (faulty) state->bad.push_back({4 * 4096 + 40 * 1024, 4 * 4096 + 64 * 1024});
    HeadlessView view;
    g_appState->view = &view;
    RunOutcome scanned;
    Drive* drive = nullptr;
    {
      const FaultyOpener opener(state);
      drive = ScanDriveImage(img, view, {}, &scanned);
    }
    EXPECT_GT(view.found.size(), 10u);
    const std::string ending = ToUtf8(scanned.ending);
    if (!faulty) {
      EXPECT_EQ(ending, "");
    } else {
      EXPECT_EQ(ending.rfind("Reading " + img + " failed ", 0), 0u) << ending;
      EXPECT_NE(ending.find(", the first in a read from sector "), std::string::npos) << ending;
      EXPECT_NE(ending.find("The scan reached 100% and found " + std::to_string(view.found.size()) + " items"),
                std::string::npos)
          << ending;
      bool logged = false;
      for (const WString& l : view.log) logged |= ToUtf8(l) == ending;
      EXPECT_TRUE(logged);
    }
    EndDriveRun(&drive);
  }
}

// Small non-resident files (written by ntfs-3g) are read for their bytes
// alone: of each file's clusters the recovery reads the drive sectors that
// hold its data, once, not its last cluster whole; the saved files are
// icat's.
TEST(RecoveryImageTest, SmallFilesReadOnlyTheirOwnSectors) {
  IMAGE_OR_SKIP(img, "basic");
  // Each plain non-resident file's size and clusters, from istat.
  struct File {
    uint64_t size = 0;
    std::vector<uint64_t> clusters;
  };
  std::vector<File> files;
  {
    std::istringstream in(ReadFileText(ntfs_fixture::FixtureDir() + "/basic.istat.txt"));
    const std::regex data(R"(^Type: \$DATA \(128-\d+\)   Name: N/A   Non-Resident   size: (\d+)  init_size: (\d+)$)");
    const std::regex numbers(R"(^[0-9 ]+$)");
    std::string line;
    std::smatch m;
    bool taking = false;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, data)) {
        files.push_back({std::stoull(m[1]), {}});
        taking = m[1] == m[2];
        if (!taking) files.pop_back();
      } else if (taking && std::regex_match(line, numbers)) {
        std::istringstream nums(line);
        for (uint64_t c; nums >> c;) files.back().clusters.push_back(c);
      } else {
        taking = false;
      }
    }
  }
  ASSERT_GE(files.size(), 3u);
  GlobalObjectsScope scope;
  auto state = std::make_shared<FaultState>();
  state->servesCached = true;  // reads cost no seek: each file's own reads
  ListedFaultyScan scan(state, img, "rec_sectors");
  ASSERT_TRUE(scan.listed);
  size_t before, cachedBefore;
  {
    std::lock_guard<std::mutex> lock(state->m);
    before = state->calls.size();
    cachedBefore = state->cachedCalls.size();
  }
  const RunOutcome recovered = RecoverToFolder(scan.dest, scan.view);
  EXPECT_EQ(recovered.totals.failed.load(), 0u);
  EXPECT_EQ(recovered.totals.corrupt.load(), 0u);
  std::vector<FaultState::Call> calls;
  {
    std::lock_guard<std::mutex> lock(state->m);
    calls.assign(state->calls.begin() + long(before), state->calls.end());
    calls.insert(calls.end(), state->cachedCalls.begin() + long(cachedBefore), state->cachedCalls.end());
  }
  const uint64_t cs = 4096;
  for (const File& f : files) {
    SCOPED_TRACE(f.size);
    uint64_t read = 0;
    for (const FaultState::Call& c : calls)
      for (const uint64_t k : f.clusters) {
        const uint64_t a = std::max(c.offset, k * cs), z = std::min(c.offset + c.length, (k + 1) * cs);
        if (a < z) read += z - a;
      }
    EXPECT_EQ(read, (f.size + 511) / 512 * 512) << "of " << f.clusters.size() * cs << " bytes of clusters";
  }
  int checked = 0;
  for (const auto& [md5, path] : ntfs_fixture::IcatMd5s("basic")) {
    if (path.find('$') != std::string::npos || path.rfind("comp", 0) == 0) continue;
    std::string file = scan.dest + "/" + path;
    if (path == "plain.bin" && !Exists(file)) file = scan.dest + "/plain-link.bin";  // hard link
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    EXPECT_EQ(Md5File(file), md5) << path;
    checked++;
  }
  EXPECT_GE(checked, 4);
  EndDriveRun(&scan.drive);
}

// Unreadable clusters: the drive zero-fills them, the file is reported
// Corrupt (never Saved) with message 476 in the log, and the rest is exact.
TEST(RecoveryImageTest, UnreadableClusterGivesCorrupt) {
  IMAGE_OR_SKIP(img, "basic");
  GlobalObjectsScope scope;
  auto state = std::make_shared<FaultState>();
  // plain.bin's first cluster (istat: 8704), 4096-byte clusters.
  state->bad.push_back({uint64_t(8704) * 4096, uint64_t(8705) * 4096});
  ListedFaultyScan scan(state, img, "rec_corrupt");
  ASSERT_TRUE(scan.listed);
  const RunOutcome recovered = RecoverToFolder(scan.dest, scan.view);
  EXPECT_EQ(recovered.totals.corrupt.load(), 1u);
  EXPECT_EQ(recovered.totals.failed.load(), 0u);
  int corrupt = 0;
  for (const StatusItem& s : scan.view.statuses)
    if (s.status == kStatusCorrupt) corrupt++;
  EXPECT_EQ(corrupt, 1);
  bool said476 = false;
  for (const WString& l : scan.view.log)
    if (ToUtf8(l).find(" corrupt cluster(s) were filled with zeroes.") != std::string::npos) said476 = true;
  EXPECT_TRUE(said476);
  // The file is whole in length, zeros where the drive could not read (it
  // retries a failed request in 64 KiB pieces: the piece with the bad
  // cluster is lost), the data after it intact.
  const std::string data = ReadFileText(scan.dest + "/plain-link.bin");
  ASSERT_EQ(data.size(), 100000u);
  EXPECT_EQ(data.substr(0, 4096), std::string(4096, '\0'));
  EXPECT_NE(data.substr(65536, 16), std::string(16, '\0'));
  EXPECT_EQ(Md5File(scan.dest + "/small.txt"), "5ddc2c90a4195dab6ddf7149ed34ebce");
  // Again over the same files in overwrite mode: written through a
  // temporary file and renamed, the damaged file is still Corrupt.
  scan.view.statuses.clear();
  scan.view.SetRecoveryList(scan.list);
  const RunOutcome replaced = RecoverToFolder(scan.dest, scan.view, kOverwriteReplace);
  EXPECT_EQ(replaced.totals.corrupt.load(), 1u);
  EXPECT_EQ(replaced.totals.failed.load(), 0u);
  corrupt = 0;
  for (const StatusItem& s : scan.view.statuses)
    if (s.status == kStatusCorrupt) corrupt++;
  EXPECT_EQ(corrupt, 1);
  EXPECT_EQ(ReadFileText(scan.dest + "/plain-link.bin").size(), 100000u);
  EndDriveRun(&scan.drive);
}

TEST(RecoveryDriverTest, RenamedCandidates) {
  EXPECT_EQ(RenamedCandidate(u"/d/a/b.txt", 1), u"/d/a/b[1].txt");
  EXPECT_EQ(RenamedCandidate(u"/d/a/b", 1), u"/d/a/b[1]");
  EXPECT_EQ(RenamedCandidate(u"/d/a.x/b", 12), u"/d/a.x/b[12]");
  EXPECT_EQ(RenamedCandidate(u"/d/a/b.tar.gz", 2), u"/d/a/b.tar[2].gz");
}

}  // namespace

// Every kind of hole is written as a hole: the recovered file's md5 is the
// peer's (icat, or the file as it was written) and, where the destination
// keeps holes, it takes well under its length on the disk. NTFS sparse
// runs and compression units that are all hole; ext block-map holes (ext2;
// ext3 reads its block maps alike), extent-tree holes and unwritten extents (zeros by ext4's own
// definition); the blocks a dynamic VHD and a sparse VMDK never wrote
// under a FAT file's clusters (zeros written as data in the FAT volume).
TEST(Recovery, HolesOfEveryKindAreWrittenAsHoles) {
  struct Case {
    const char* script;
    const char* folder;  // below the fixture cache
    const char* image;
    const char* file;  // its name on the volume
    const char* md5;   // the md5 list that names it ("md5  name" lines), else icat's
    uint64_t length;
    bool smallOnDisk;  // its holes span whole blocks of the destination
  } cases[] = {
      {"make_ntfs_model.sh", "/ntfs-model", "model.img", "sparse.bin", nullptr, 10u << 20, true},
      {"make_holes.sh", "", "holes-comp.img", "gap.txt", "holes-comp.md5.txt", 33 * 65536 + 65536, true},
      {"make_ext.sh", "/ext", "ext-e2.img", "sparse.bin", "ext-src.md5.txt", (12 + 256 + 65536) * 1024 + 5120, true},
      // 1 KiB blocks: holes of 5 blocks free few blocks of 4 KiB.
      {"make_ext4_hole.sh", "", "ext4-hole.img", "holey", nullptr, 300 * 1024, false},
      {"make_ext4_hole.sh", "", "ext4-hole.img", "prealloc", nullptr, 16 * 1024, true},
      {"make_holes.sh", "", "holes-fat.vhd", "zeros.bin", "holes-fat.md5.txt", (8u << 20) + 2 * 262144, true},
      {"make_holes.sh", "", "holes-fat.vmdk", "zeros.bin", "holes-fat.md5.txt", (8u << 20) + 2 * 262144, true},
      {"make_holes.sh", "", "holes-ufs.img", "s.bin", nullptr, 8192 + (3u << 20), true},
  };
  const TempFolder temp("holes");
  const bool holes = KeepsHoles(temp.Path());
  std::map<std::string, std::string> recovered;  // image -> destination
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.file);
    const std::string folder = FixtureCache() + c.folder;
    const int made = RunFixtureScript(c.script, folder, ">/dev/null 2>&1");
    if (made == 77) continue;  // a tool, root or FUSE missing here
    ASSERT_EQ(made, 0) << c.script;
    const std::string img = folder + "/" + c.image;
    std::string& dest = recovered[img];
    if (dest.empty()) {
      dest = temp.Path() + "/" + std::to_string(recovered.size());
      const DvRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
      ASSERT_TRUE(r.rc == 0 || r.rc == 1) << r.out;
    }
    const std::string got = RunCommand("find '" + dest + "' -name '" + c.file + "' | head -1");
    ASSERT_FALSE(got.empty());
    const std::string path = got.substr(0, got.find('\n'));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), c.length);
    std::string want;
    if (c.md5) {
      std::istringstream in(ReadFileText(folder + "/" + c.md5));
      for (std::string line; std::getline(in, line);)
        if (line.size() > 34 && line.substr(34) == c.file) want = line.substr(0, 32);
    } else {
      if (!HaveTool("icat")) continue;
      const std::string inode = RunCommand("fls -r -p '" + img + "' | awk -F'\\t' '$2 ~ /(^|\\/)" + c.file +
                                           "$/ {print $1; exit}' | sed 's/.* \\([0-9-]*\\):.*/\\1/; s/-.*//'");
      want = RunCommand("icat '" + img + "' " + inode.substr(0, inode.find('\n')) + " | md5sum").substr(0, 32);
    }
    EXPECT_EQ(Md5File(path), want);
    if (holes && c.smallOnDisk) { EXPECT_LT(uint64_t(st.st_blocks) * 512, c.length / 2); }
  }
}

// Files whose data Windows keeps elsewhere (online-only, partly brought
// down, system-compressed) leave only holes on the volume, and one it keeps
// encrypted holds cipher text: saved as what the volume holds, never
// called whole. Holes of a plain sparse file, or of a tag that owns no
// data, stay the file's own. ntfs-3g, the peer, reads none of the first.
// Links and the Linux subsystem's FIFOs and devices hold no data: listed,
// never written, each a deliberate skip.
TEST(RecoveryPlaceholders, DataKeptElsewhereOrEncryptedIsCorrupt) {
  const std::string folder = FixtureCache() + "/placeholders";
  DV_NEED_FIXTURE_IN(folder, "make_ntfs_placeholders.sh", "mkntfs, ntfs-3g, root or FUSE missing");
  const TempFolder temp("placeholders");
  const std::string dest = temp.Path() + "/out";
  const std::string list = temp.Path() + "/list.tsv";
  const DvRun r = Dvscan("--list '" + list + "' --recover '" + dest + "' '" + folder + "/placeholders.img'");
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_EQ(r.counts.at("corrupt"), 4) << r.out;
  EXPECT_EQ(r.counts.at("skipped"), 3) << r.out;
  EXPECT_EQ(r.counts.at("failed"), 0) << r.out;
  const std::string log = ReadFileText(dest + "/Recovery.log");
  const std::string peer = ReadFileText(folder + "/placeholders.ntfs3g.txt");
  const struct {
    const char* file;
    const char* reason;  // what the log says, or null: saved whole
  } cases[] = {{"cloud.bin", "Windows keeps 300000 bytes of it elsewhere"},
               {"partial.bin", "Windows keeps 191808 bytes of it elsewhere"},
               {"wof.bin", "Windows keeps 100000 bytes of it elsewhere"},
               {"efs.bin", "Windows keeps it encrypted (EFS)"},
               {"sparse.bin", nullptr},
               {"custom.bin", nullptr}};
  std::map<std::string, std::string> want = ReadMd5List(folder + "/placeholders.md5.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dest + "/" + c.file;
    EXPECT_EQ(Md5File(path), want[c.file]);  // what the volume holds, zeros and all
    if (c.reason) {
      EXPECT_NE(peer.find(std::string("unreadable  ") + c.file), std::string::npos) << peer;
      EXPECT_NE(log.find("Corrupt: " + path + "\n"), std::string::npos) << log;
      EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("Saved: " + path + "\n"), std::string::npos) << log;
    }
  }
  // The compressed stream itself is the stream's own data.
  EXPECT_NE(log.find("Saved: " + dest + "/wof.bin:WofCompressedData\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Skip symbolic link: " + dest + "/link.bin\n"), std::string::npos) << log;
  const std::string listed = ReadFileText(list);
  const size_t link = listed.find("link.bin\t");
  ASSERT_NE(link, std::string::npos) << listed;
  EXPECT_EQ(listed.substr(listed.find('\n', link) - 5, 5), "\tlink") << listed;
  for (const char* special : {"fifo", "cdev"}) {
    EXPECT_NE(log.find("Skipped: " + dest + "/" + special + "\n"), std::string::npos) << log;
    EXPECT_FALSE(Exists(dest + "/" + special)) << special;
  }
  EXPECT_NE(log.find("It is a FIFO, socket or device node of the Linux subsystem: it holds no data."),
            std::string::npos)
      << log;
  EXPECT_FALSE(Exists(dest + "/link.bin"));
}

// An exFAT image mounted by exfat-fuse on a loop device for one test: a
// destination that takes no ":" in names, as an exFAT stick is. `mnt` is
// empty when it cannot be had here (no root, tool, loop device or FUSE).
struct ExFatStick {
  explicit ExFatStick(const std::string& folder) : image(folder + "/stick.img") {
    if (!HaveTool("mkfs.exfat") || !HaveTool("mount.exfat-fuse")) return;
    RunCommand("truncate -s 32M '" + image + "' && mkfs.exfat '" + image + "' >/dev/null 2>&1 && mkdir -p '" + folder +
               "/stick'");
    loop = std::make_unique<LoopDevice>(image);
    if (loop->path().empty()) return;
    RunCommand("mount.exfat-fuse '" + loop->path() + "' '" + folder + "/stick' >/dev/null 2>&1");
    if (RunCommand("mountpoint -q '" + folder + "/stick' && echo ok").find("ok") != std::string::npos)
      mnt = folder + "/stick";
  }
  ~ExFatStick() {
    if (!mnt.empty()) RunCommand("umount '" + mnt + "' 2>/dev/null");
  }
  const std::string image;
  std::unique_ptr<LoopDevice> loop;
  std::string mnt;
};

// A destination that takes no ":" in names (an exFAT stick, through
// exfat-fuse): a file's named stream, "<file>:<stream>" elsewhere, had
// failed the file with it ("No such file or directory"), as any name with
// one of Windows's refused characters did. The run finds it out once and
// writes "_" for each: the stream as "<file>_<stream>", the file saved.
TEST(RecoveryPlaceholders, ADestinationThatRefusesWindowsNamesGetsThemSafe) {
  const std::string folder = FixtureCache() + "/placeholders";
  DV_NEED_FIXTURE_IN(folder, "make_ntfs_placeholders.sh", "mkntfs, ntfs-3g, root or FUSE missing");
  const TempFolder temp("refusing_destination");
  const ExFatStick stick(temp.Path());
  if (stick.mnt.empty()) GTEST_SKIP() << "exfatprogs, exfat-fuse, a loop device or FUSE missing";
  const std::string dest = stick.mnt + "/out";
  const DvRun r = Dvscan("--recover '" + dest + "' '" + folder + "/placeholders.img'");
  EXPECT_EQ(r.counts.at("failed"), 0) << r.out;
  EXPECT_EQ(r.counts.at("corrupt"), 4) << r.out;
  struct stat st;
  ASSERT_EQ(stat((dest + "/wof.bin_WofCompressedData").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  const std::string log = ReadFileText(dest + "/Recovery.log");
  EXPECT_NE(log.find("The destination folder takes no names with : * ? \" < > |"), std::string::npos) << log;
  EXPECT_NE(log.find("Saved: " + dest + "/wof.bin_WofCompressedData\n"), std::string::npos) << log;
  EXPECT_EQ(RunCommand("ls -a '" + dest + "' | grep -c '^\\.dv-names'"), "0\n");  // the probe is gone
}

// Scan and Save onto such a destination: a folder and files whose names
// hold ":" and "?" (an ext volume made by mke2fs -d) are written with "_".
TEST(RecoveryPlaceholders, ScanAndSaveMakesNamesSafeForTheDestination) {
  if (!HaveTool("mke2fs")) GTEST_SKIP() << "e2fsprogs missing";
  const TempFolder temp("refusing_save");
  const ExFatStick stick(temp.Path());
  if (stick.mnt.empty()) GTEST_SKIP() << "exfatprogs, exfat-fuse, a loop device or FUSE missing";
  const std::string src = temp.Path() + "/src", img = temp.Path() + "/names.img", dest = stick.mnt + "/saved";
  RunCommand("mkdir -p '" + src + "/dir:x' && printf a > '" + src + "/a:b.txt' && printf b > '" + src +
             "/dir:x/q?.txt' && truncate -s 8M '" + img + "' && mke2fs -q -F -t ext4 -d '" + src + "' '" + img + "'");
  WriteFileText(temp.Path() + "/options.ini", "[Scan and Save]\nEnabled=1\nSave to=" + dest + "\n");
  const DvRun r = Dvscan("--options '" + temp.Path() + "/options.ini' '" + img + "'");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(ReadFileText(dest + "/a_b.txt"), "a");
  EXPECT_EQ(ReadFileText(dest + "/dir_x/q_.txt"), "b");
}
