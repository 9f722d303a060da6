// exFAT images made by mkfs.exfat and filled through exfat-fuse
// (tests/fixtures/make_exfat.sh): what dvscan lists and recovers against
// The Sleuth Kit's fls and icat and the sources' md5s.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "storage/Drive.h"
#include "tests/engine/DvscanRun.h"
#include "tests/support/ExFatFixture.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"
#include "volumes/Volume.h"
#include "volumes/VolumeSearch.h"

namespace {

// The images tests/fixtures/exfat keeps (no mount needed).
#define NEED_IMAGES()                         \
  const std::string dir = CommittedExFatFolder(); \
  if (dir.empty()) GTEST_SKIP() << "xz missing";

// Those make_exfat.sh makes at test time (the 2 GiB image).
#define NEED_MADE_IMAGES()                                                             \
  static const std::string dir = FixtureFolder("make_exfat.sh");                       \
  if (dir.empty()) GTEST_SKIP() << "make_exfat.sh: exfatprogs, exfat-fuse, sleuthkit, " \
                                   "root or FUSE missing";

// fls -r -p lines of regular files (or of folders): path -> deleted.
std::map<std::string, bool> FlsFiles(const std::string& path, const char* kind = "r/r ") {
  std::map<std::string, bool> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kind, 0) != 0) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(tab + 1);
    if (name[0] == '$' || name.find("(Volume Label Entry)") != std::string::npos) continue;
    out[name] = line.compare(4, 2, "* ") == 0;
  }
  return out;
}

// md5 lines ("md5  /path"): path without its "/" -> md5.
std::map<std::string, std::string> Md5s(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 35) out[line.substr(35)] = line.substr(0, 32);
  }
  return out;
}

// Modification times (seconds) of fls -m's body lines: path -> mtime.
std::map<std::string, long> BodyTimes(const std::string& path) {
  std::map<std::string, long> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = SplitFields(line, '|');
    if (f.size() < 11 || f[1].size() < 2) continue;
    std::string name = f[1].substr(1);
    const size_t mark = name.find(" (deleted)");
    if (mark != std::string::npos) name.erase(mark);
    out[name] = std::stol(f[8]);
  }
  return out;
}

std::map<std::string, bool> FlsFolders(const std::string& path) { return FlsFiles(path, "d/d "); }

// Files and folders.
std::map<std::string, bool> FlsItems(const std::string& path) {
  std::map<std::string, bool> out = FlsFiles(path);
  out.merge(FlsFolders(path));
  return out;
}

std::map<std::string, bool> Listed(const DvscanRun& r) {
  std::map<std::string, bool> out;
  for (const ::Listed& l : r.items) out[l.path] = l.deleted;
  return out;
}

// Lists and recovers the image: the listing equals fls's files and
// folders, each once, and every recovered file has the md5 of the source
// (live) or of icat -r (deleted); a folder is made only for what it holds.
void ListAndRecover(const std::string& dir, const std::string& name) {
  const TempFolder temp("exfat_recover");
  const std::string dest = temp.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + dir + "/" + name + ".img'");
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::map<std::string, bool> fls = FlsFiles(dir + "/" + name + ".fls.txt");
  EXPECT_EQ(Listed(r), FlsItems(dir + "/" + name + ".fls.txt"));
  EXPECT_EQ(Listed(r).size(), r.items.size()) << "an item listed twice";
  for (const auto& [path, deleted] : FlsFolders(dir + "/" + name + ".fls.txt")) {
    EXPECT_FALSE(std::filesystem::is_regular_file(dest + "/" + path)) << path;
    if (path == "emptydir") {
      EXPECT_FALSE(std::filesystem::exists(dest + "/" + path));
    }
  }
  const std::map<std::string, std::string> md5 = Md5s(dir + "/" + name + ".md5.txt");
  EXPECT_EQ(md5.size(), fls.size());
  for (const auto& [path, sum] : md5) EXPECT_EQ(Md5File(dest + "/" + path), sum) << path;
  // Modification times as The Sleuth Kit reads them (the UTC offset byte
  // is not applied), which leaves out the 10-ms count: ours may be one
  // second on.
  const std::map<std::string, long> times = BodyTimes(dir + "/" + name + ".body.txt");
  for (const auto& [path, deleted] : fls) {
    ASSERT_TRUE(times.count(path)) << path;
    const long ours = MTime(dest + "/" + path);
    EXPECT_GE(ours, times.at(path)) << path;
    EXPECT_LE(ours, times.at(path) + 1) << path;
  }
}

TEST(ExFatImage, ListsAndRecoversAsThePeers) {
  NEED_IMAGES();
  ListAndRecover(dir, "exfat");
  // The folders of the tree: an empty one, a deleted one and the one
  // inside it.
  const std::map<std::string, bool> folders = FlsFolders(dir + "/exfat.fls.txt");
  EXPECT_EQ(folders.count("emptydir"), 1u);
  EXPECT_EQ(folders.count("gone") && folders.at("gone"), true);
  EXPECT_EQ(folders.count("gone/sub") && folders.at("gone/sub"), true);
}

TEST(ExFatImage, ThirtyTwoMiBClusters) {
  NEED_MADE_IMAGES();
  ListAndRecover(dir, "exfat32m");
}

TEST(ExFatImage, HostileNamesStayInsideTheDestination) {
  NEED_IMAGES();
  const TempFolder temp("exfat_hostile");
  const std::string dest = temp.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + dir + "/exfat-hostile.img'");
  // The three sets were patched without their checksums: their files are
  // saved, counted Corrupt.
  ASSERT_EQ(r.rc, 1) << r.err;
  std::set<std::string> listed;
  for (const ::Listed& l : r.items) {
    listed.insert(l.path);
    EXPECT_EQ(l.status, l.path == "plain.txt" ? "" : "Corrupt") << l.path;
  }
  EXPECT_NE(ReadFileText(dest + "/Recovery.log").find("Its directory entries fail their checksum"), std::string::npos);
  // "." and ".." are listed under names that stay in the folder, and the
  // name with a control character with "_" in its place (TSK lists it).
  EXPECT_EQ(listed, (std::set<std::string>{"_.", "_..", "c_l.txt", "plain.txt"}));
  const std::map<std::string, std::string> md5 = Md5s(dir + "/exfat-hostile.md5.txt");
  EXPECT_EQ(Md5File(dest + "/c_l.txt"), md5.at("ctl.txt"));
  EXPECT_EQ(Md5File(dest + "/plain.txt"), md5.at("plain.txt"));
  EXPECT_EQ(Md5File(dest + "/_."), md5.at("one.txt"));
  EXPECT_EQ(Md5File(dest + "/_.."), md5.at("two.txt"));
  // Nothing beside the destination.
  EXPECT_EQ(FolderNames(temp.Path()), (std::set<std::string>{"out"}));
}

TEST(ExFatImage, VolumeFoundFromItsBackupBootSector) {
  NEED_IMAGES();
  const std::string image = dir + "/exfat-disk.img";
  Drive* drive = CreateDrive(FromUtf8(image));
  ASSERT_TRUE(drive);
  drive->InitDrive(FromUtf8(image));
  BootHit hit;
  LookForBootSector(*drive, 0, int32_t(drive->SectorCount()), &hit);
  EXPECT_EQ(hit.kind, kVolExFat);
  EXPECT_EQ(hit.foundAt, 2060);
  EXPECT_EQ(hit.start, 2048);  // mmls: the partition starts at 2048
  EXPECT_EQ(hit.size, 90112u);
  DeleteDrive(&drive);
  const TempFolder temp("exfat_disk");
  const std::string dest = temp.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + image + "'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Listed(r), FlsItems(dir + "/exfat-disk.fls.txt"));
  for (const auto& [path, sum] : Md5s(dir + "/exfat-disk.md5.txt")) EXPECT_EQ(Md5File(dest + "/" + path), sum) << path;
}

// The Long Scan meets the backup boot sector (2060) of the volume the
// search placed at 2048: it names that volume again, never one 12 sectors
// late, and every file is listed once.
TEST(ExFatImage, LongScanPlacesABackupBootSectorsVolume) {
  NEED_IMAGES();
  const TempFolder temp("exfat_long");
  const std::string trace = temp.Path() + "/trace.txt";
  const DvscanRun r = Dvscan("--long --trace '" + trace + "' '" + dir + "/exfat-disk.img'");
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string text = ReadFileText(trace);
  EXPECT_EQ(text.find("of type 9 at 2060"), std::string::npos);
  std::map<std::string, int> times;
  for (const ::Listed& l : r.items) times[l.path]++;
  for (const auto& [path, deleted] : FlsFiles(dir + "/exfat-disk.fls.txt")) EXPECT_EQ(times[path], 1) << path;
}

// A stream's valid data length short of its size (a file extended and
// not yet written, a copy cut short): past it the file reads as zeros
// whatever its clusters hold (The Sleuth Kit's icat gives those stale
// bytes). Whole clusters past it are holes; a length past the size says
// nothing.
TEST(ExFatImage, PastTheValidDataLengthTheFileIsZeros) {
  NEED_IMAGES();
  const TempFolder temp("exfat_valid");
  const std::string image = temp.Path() + "/disk.img";
  ASSERT_EQ(RunCommandStatus("cp --sparse=always '" + dir + "/exfat-disk.img' '" + image + "'").rc, 0);
  // on-disk.bin's stream entry: type 0xC0, its data length (6,000) at 24.
  const std::string bytes = ReadFileText(image);
  const auto le64 = [](uint64_t v) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; i++) b[size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  const std::vector<uint8_t> size = le64(6000);
  size_t stream = 0;
  for (size_t at = 0; at + 32 <= bytes.size() && !stream; at += 32)
    if (uint8_t(bytes[at]) == 0xC0 && bytes.compare(at + 24, 8, std::string(size.begin(), size.end())) == 0)
      stream = at;
  ASSERT_NE(stream, 0u);
  const DvscanRun whole = Dvscan("--recover '" + temp.Path() + "/whole' '" + image + "'");
  ASSERT_EQ(whole.rc, 0) << whole.err;
  const std::string data = ReadFileText(temp.Path() + "/whole/on-disk.bin");
  ASSERT_EQ(data.size(), 6000u);
  const uint64_t cases[] = {1000, 0, 4096, 6000, UINT64_MAX};
  for (const uint64_t valid : cases) {
    SCOPED_TRACE(valid);
    PatchFile(image, stream + 8, le64(valid));
    // As the driver writes it: the set's checksum made good again.
    std::string set(size_t(32 * (1 + uint8_t(bytes[stream - 32 + 1]))), '\0');
    std::ifstream(image, std::ios::binary)
        .seekg(std::streamoff(stream - 32))
        .read(set.data(), std::streamsize(set.size()));
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); ++i)
      if (i != 2 && i != 3) sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + uint8_t(set[i]));
    PatchFile(image, stream - 32 + 2, {uint8_t(sum), uint8_t(sum >> 8)});
    std::string want = data;
    if (valid < want.size()) std::fill(want.begin() + long(valid), want.end(), '\0');
    // The scan's recovery, and the recovery from its saved session.
    const std::string dest = temp.Path() + "/v" + std::to_string(valid), session = dest + ".dvs";
    for (const std::string& args : {"--save-session '" + session + "' --recover '" + dest + "' '" + image + "'",
                                    "--load-session '" + session + "' --recover '" + dest + "-loaded'"}) {
      SCOPED_TRACE(args);
      const DvscanRun r = Dvscan(args);
      ASSERT_EQ(r.rc, 0) << r.err;  // saved whole: the zeros are the file's
      const std::string got = ReadFileText((args[2] == 's' ? dest : dest + "-loaded") + "/on-disk.bin");
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin(), long(got.size()))
          << "the first byte that differs";
    }
  }
}

}  // namespace

// A sector in the middle of a folder of 1,000 entries zeroed (a stray
// write): the files whose entries lay there are not listed, and the scan
// says so, never nothing. The intact image says nothing of the kind.
TEST(ExFatImage, AZeroedStretchOfAFolderIsCountedInTheScansLog) {
  NEED_MADE_IMAGES();
  if (!HaveTool("istat")) GTEST_SKIP() << "sleuthkit missing";
  const TempFolder temp("exfat_zeroed");
  const std::string img = temp.Path() + "/z.img";
  // The folder's ninth sector, as istat lists its sectors.
  ASSERT_EQ(RunCommandStatus("cp --sparse=always '" + dir + "/exfat.img' '" + img + "' && s=$(istat '" + img +
                             "' $(fls '" + img +
                             "' | awk '$3 == \"many\" { sub(\":\", \"\", $2); print $2 }') | "
                             "sed -n '/Sectors:/,$p' | tr ' ' '\\n' | grep -E '^[0-9]+$' | sed -n 9p) && "
                             "dd if=/dev/zero of='" +
                             img + "' bs=512 seek=$s count=1 conv=notrunc status=none")
                .rc,
            0);
  ExpectLossCounted(img, dir + "/exfat.img",
                    "1 zeroed stretch(es) inside folders of the exFAT volume at sector 0 have entries after them: the "
                    "files whose entries lay there are not listed.",
                    "zeroed stretch");
}

// The root folder's first cluster zeroed (a stray write): nothing of the
// volume can be listed, and both scans say why (the root lacks the
// allocation bitmap's record every exFAT root holds), never only that
// nothing was found. The intact image says nothing of the kind.
TEST(ExFatImage, AZeroedRootIsNamedInTheScansLog) {
  NEED_MADE_IMAGES();
  const TempFolder temp("exfat_root");
  const std::string img = temp.Path() + "/r.img";
  ASSERT_EQ(RunCommandStatus("cp --sparse=always '" + dir + "/exfat.img' '" + img +
                             "' && python3 -c '\n"
                             "import struct, sys\n"
                             "f = open(sys.argv[1], \"r+b\"); b = f.read(512)\n"
                             "heap, root = struct.unpack_from(\"<I\", b, 88)[0], struct.unpack_from(\"<I\", b, 96)[0]\n"
                             "spc = 1 << b[109]\n"
                             "f.seek((heap + (root - 2) * spc) * 512); f.write(bytes(spc * 512))\n' '" +
                             img + "'")
                .rc,
            0);
  const std::string says =
      "The root folder of the exFAT volume at sector 0 holds no allocation bitmap record, which every exFAT root "
      "holds: it was zeroed, written over or could not be read, and the files and folders it named are not listed.";
  for (const char* scan : {"", "--long "}) {
    SCOPED_TRACE(scan);
    const DvscanRun r = Dvscan(std::string(scan) + "'" + img + "'");
    EXPECT_EQ(r.rc, 2) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  const DvscanRun whole = Dvscan("'" + dir + "/exfat.img'");
  EXPECT_EQ(whole.rc, 0);
  EXPECT_EQ(whole.err.find("allocation bitmap record"), std::string::npos) << whole.err;
}

// A bad sector (an excluded one here) costs the file that holds it, not
// the files read with it: the small files of many/ lie one after another
// and are read through larger loads, and a load the drive put zeros in is
// dropped, each file then reading its own sectors.
TEST(ExFatImage, ABadSectorCostsOnlyTheFileThatHoldsIt) {
  NEED_IMAGES();
  const std::string image = dir + "/exfat.img";
  const std::string bytes = ReadFileText(image);
  // A file's one cluster: "entry NNN\n" at a sector's start.
  const auto sectorOf = [&bytes](const std::string& text) {
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
      if (at % 512 == 0) return int64_t(at / 512);
    return int64_t(-1);
  };
  const int64_t bad = sectorOf("entry 073\n");
  ASSERT_GE(bad, 0);
  const TempFolder temp("exfat_bad_sector");
  const std::string exclude = temp.Path() + "/exclude.txt";
  std::ofstream(exclude) << bad << " " << bad << "\n";
  const DvscanRecovery r = DvscanRecover(temp, "--exclude '" + exclude + "' '" + image + "'");
  EXPECT_EQ(r.run.rc, 1) << r.run.err;
  EXPECT_NE(r.log.find("Corrupt: " + r.dest + "/many/f073.txt\n"), std::string::npos) << r.log;
  for (const char* n : {"072", "074"}) {
    EXPECT_NE(r.log.find("Saved: " + r.dest + "/many/f" + n + ".txt\n"), std::string::npos) << n << "\n" << r.log;
    EXPECT_EQ(ReadFileText(r.dest + "/many/f" + n + ".txt"), std::string("entry ") + n + "\n");
  }
  // Nothing else is said to be incomplete.
  EXPECT_EQ(r.log.find("Corrupt: ", r.log.find("Corrupt: ") + 1), std::string::npos) << r.log;
}
