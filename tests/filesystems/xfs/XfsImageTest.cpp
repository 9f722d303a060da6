// XFS images made by mkfs.xfs (V4 from a protofile, V5 through a loop
// mount; tests/fixtures/make_xfs.sh), listed and recovered through the
// headless driver and compared with xfs_db, fsxfsinfo and the mounted
// volume's md5s. The Sleuth Kit does not read XFS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/VolumeRecovery.h"
#include "filesystems/xfs/Definitions.h"
#include "filesystems/xfs/LongScan.h"
#include "filesystems/xfs/XfsVolume.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Globals.h"
#include "platform/Text.h"
#include "storage/Drive.h"
#include "tests/engine/DvscanRun.h"
#include "tests/support/FaultySource.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/NullScanSink.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"
#include "volumes/Extents.h"
#include "volumes/VolumeSearch.h"

namespace {

std::string XfsImages(std::string* skip) {
  static int status = RunFixtureScript("make_xfs.sh", FixtureCache() + "/xfs", ">/dev/null 2>&1");
  if (status == 77) *skip = "xfsprogs, libfsxfs-utils, root or loop devices missing";
  return status == 0 ? FixtureCache() + "/xfs" : "";
}

#define XFS_IMAGES_OR_SKIP(var) DV_IMAGES_OR_SKIP(var, XfsImages, "make_xfs.sh")

bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// The images and the one named among them: those made through a loop mount
// are missing where no mount can be made.
#define XFS_IMAGE_OR_SKIP(var, name) \
  XFS_IMAGES_OR_SKIP(var);           \
  if (!Exists(var + "/" name)) GTEST_SKIP() << "no mount here"

// ncheck's paths (folders without their "/."), by inode.
std::map<uint64_t, std::string> Ncheck(const std::string& file) {
  std::map<uint64_t, std::string> out;
  std::istringstream in(ReadFileText(file));
  uint64_t inode;
  std::string path;
  while (in >> inode >> std::ws && std::getline(in, path)) {
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) path.resize(path.size() - 2);
    out[inode] = path;
  }
  return out;
}

std::set<std::string> Paths(const std::map<uint64_t, std::string>& m) {
  std::set<std::string> s;
  for (const auto& [n, p] : m) s.insert(p);
  return s;
}

std::set<std::string> ListedPaths(const DvscanRun& r) {
  std::set<std::string> s;
  for (const Listed& l : r.items) s.insert(l.path);
  return s;
}

// "md5  path" lines.
std::map<std::string, std::string> Md5s(const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFileText(file));
  std::string md5, path;
  while (in >> md5 >> std::ws && std::getline(in, path)) out[path] = md5;
  return out;
}

struct InodeFacts {
  uint64_t size = 0;
  int format = 0;
  int64_t mtime = 0;
  std::vector<std::array<uint64_t, 4>> bmap;  // offset, ag, agblock, count
};

std::map<uint64_t, InodeFacts> Inodes(const std::string& file) {
  std::map<uint64_t, InodeFacts> out;
  std::istringstream in(ReadFileText(file));
  std::string line;
  InodeFacts* at = nullptr;
  const std::regex run(R"(data offset (\d+) startblock \d+ \((\d+)/(\d+)\) count (\d+))");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.rfind("  ", 0) == 0 && at && std::regex_search(line, m, run)) {
      at->bmap.push_back({std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4])});
    } else if (!line.empty() && line[0] != ' ') {
      std::istringstream f(line);
      uint64_t n;
      InodeFacts facts;
      f >> n >> facts.size >> facts.format >> facts.mtime;
      at = &(out[n] = facts);
    }
  }
  return out;
}

std::map<std::string, std::string> Places(const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFileText(file));
  std::string k, v;
  while (in >> k >> v) out[k] = v;
  return out;
}

std::string Copy(const std::string& from, const std::string& to) {
  RunCommand("cp --sparse=always '" + from + "' '" + to + "'");
  return to;
}

void Patch(const std::string& image, uint64_t at, const std::string& bytes) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(at));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadAt(const std::string& image, uint64_t at, size_t n) {
  std::ifstream f(image, std::ios::binary);
  f.seekg(std::streamoff(at));
  std::string s(n, '\0');
  f.read(s.data(), std::streamsize(n));
  return s;
}

const char* const kImages[] = {"x4", "x4f", "x5", "x5s", "x5b"};

std::string Recovered(const TempFolder& t) { return t.Path() + "/out"; }

// The recovered tree equals the source's md5s, links skipped.
void ExpectMd5s(const std::string& dest, const std::map<std::string, std::string>& md5s) {
  for (const auto& [path, md5] : md5s) {
    ASSERT_TRUE(Exists(dest + "/" + path)) << path;
    EXPECT_EQ(Md5File(dest + "/" + path), md5) << path;
  }
}

// An image opened as a drive of its own, let go with the object.
class ImageDrive {
 public:
  explicit ImageDrive(const std::string& image) : drive_(CreateDrive(FromUtf8(image))) {
    drive_->InitDrive(FromUtf8(image));
  }
  ~ImageDrive() { DeleteDrive(&drive_); }
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;
  Drive* get() const { return drive_; }

 private:
  Drive* drive_;
};

// `v` from the superblock at the drive's first sector.
testing::AssertionResult InitAtStart(Drive* drive, CXFSVol& v) {
  std::vector<uint8_t> sb(512);
  if (!ReadSectorsWaited(*drive, 0, 512, sb.data())) return testing::AssertionFailure() << "superblock not read";
  if (v.Init(sb.data(), 0, drive) != 1) return testing::AssertionFailure() << "no volume at sector 0";
  return testing::AssertionSuccess();
}

// A run of dvscan with `args` recovering into `dest`: it lists `paths`
// and recovers the files of the md5 list `md5File` as they were.
void ExpectListsAndRecovers(const std::string& args, const std::string& dest, const std::set<std::string>& paths,
                            const std::string& md5File) {
  const DvscanRun r = Dvscan(args);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(ListedPaths(r), paths);
  ExpectMd5s(dest, Md5s(md5File));
}

}  // namespace

// Every file and folder xfs_db's ncheck names is listed at its path and
// nothing else; sizes equal fsxfsinfo's; files equal the source (V4) or
// the mounted volume (V5) and carry the inode's modification time;
// removed files are not listed; the link is skipped, not failed.
TEST(XfsImages, ListAndRecoverAsThePeersSay) {
  XFS_IMAGES_OR_SKIP(folder);
  std::vector<std::unique_ptr<TempFolder>> temps;
  std::vector<std::future<DvscanRun>> runs;
  std::vector<std::string> names;
  for (const char* name : kImages) {
    if (!Exists(folder + "/" + name + ".img")) continue;
    names.push_back(name);
    temps.push_back(std::make_unique<TempFolder>("xfs-recover"));
    const std::string args = "--recover '" + Recovered(*temps.back()) + "' '" + folder + "/" + name + ".img'";
    runs.push_back(std::async(std::launch::async, [args] { return Dvscan(args); }));
  }
  ASSERT_GE(names.size(), 2u);
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    SCOPED_TRACE(name);
    const DvscanRun r = runs[k].get();
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("skipped=1 failed=0"), std::string::npos) << r.out;
    const auto ncheck = Ncheck(folder + "/" + name + ".ncheck.txt");
    EXPECT_EQ(ListedPaths(r), Paths(ncheck));
    EXPECT_FALSE(ListedPaths(r).count("gone.txt"));
    const std::string dest = Recovered(*temps[k]);
    ExpectMd5s(dest, Md5s(folder + "/" + name + ".md5.txt"));
    // fsxfsinfo's sizes ("md5|/path|inode|mode|uid|gid|size|...").
    if (Exists(folder + "/" + name + ".body.txt")) {
      std::map<std::string, uint64_t> sizes;
      for (const Listed& l : r.items) sizes[l.path] = l.size;
      std::istringstream body(ReadFileText(folder + "/" + name + ".body.txt"));
      std::string line;
      int files = 0;
      while (std::getline(body, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '|')) f.push_back(c);
        if (f.size() < 7 || f[3].empty() || f[3][0] != '-') continue;
        const std::string path = f[1].substr(1);
        ASSERT_TRUE(sizes.count(path)) << path;
        EXPECT_EQ(sizes[path], std::stoull(f[6])) << path;
        if (f[0] != std::string(32, '0')) {
          EXPECT_EQ(Md5File(dest + "/" + path), f[0]) << path;
        }
        ++files;
      }
      EXPECT_GT(files, 2000);
    }
    // Times: core.mtime of every regular file.
    int timed = 0;
    for (const auto& [inode, facts] : Inodes(folder + "/" + name + ".inodes.txt")) {
      const std::string path = dest + "/" + ncheck.at(inode);
      if (timed++ > 200) break;
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(int64_t(st.st_mtime), facts.mtime) << path;
    }
  }
}

// Per regular file the runs, size and format equal xfs_db's inode and
// bmap: extent lists and B+tree forks (the punched file: format 3).
TEST(XfsImages, RunsSizeAndFormatEqualXfsDb) {
  XFS_IMAGES_OR_SKIP(folder);
  bool sawTree = false;
  for (const char* name : kImages) {
    const std::string image = folder + "/" + name + ".img";
    if (!Exists(image)) continue;
    SCOPED_TRACE(name);
    const ImageDrive drive(image);
    CXFSVol v;
    ASSERT_TRUE(InitAtStart(drive.get(), v));
    for (const auto& [inode, facts] : Inodes(folder + "/" + name + ".inodes.txt")) {
      const uint8_t* raw = v.ReadInode(inode);
      ASSERT_TRUE(raw) << inode;
      const xfs::XfsInodeCore core = xfs::ParseXfsInode(raw, v.inodeSize);
      EXPECT_EQ(core.size, facts.size) << inode;
      EXPECT_EQ(core.format, facts.format) << inode;
      EXPECT_EQ(core.modifySeconds, facts.mtime) << inode;
      const xfs::XfsForkResult fork = v.InodeRuns(raw, core);
      ASSERT_TRUE(fork.ok) << inode;
      ASSERT_EQ(fork.runs.size(), facts.bmap.size()) << inode;
      for (size_t i = 0; i < fork.runs.size(); ++i) {
        EXPECT_EQ(fork.runs[i].vcn, facts.bmap[i][0]) << inode;
        EXPECT_EQ(fork.runs[i].lcn, facts.bmap[i][1] * v.agBlocks + facts.bmap[i][2]) << inode;
        EXPECT_EQ(fork.runs[i].Length(), facts.bmap[i][3]) << inode;
      }
      if (facts.format == 3) sawTree = true;
    }
  }
  EXPECT_TRUE(sawTree);
}

// A 5 TiB volume whose folders the kernel put in every group: the folders
// and files above 2^32 are listed and read at their own numbers, also
// through a saved session.
TEST(XfsImages, InodeNumbersPast2To32) {
  XFS_IMAGE_OR_SKIP(folder, "big.img.tar.xz");
  const TempFolder t("xfs-big");
  RunCommand("tar -xSJf '" + folder + "/big.img.tar.xz' -C '" + t.Path() + "'");
  const std::string image = t.Path() + "/big.img";
  const auto ncheck = Ncheck(folder + "/big.ncheck.txt");
  ASSERT_GT(ncheck.rbegin()->first, uint64_t(1) << 32);
  const std::string session = t.Path() + "/big.dvs", out = t.Path() + "/out", again = t.Path() + "/again";
  ASSERT_NO_FATAL_FAILURE(ExpectListsAndRecovers("--save-session '" + session + "' --recover '" + out + "' '" + image + "'",
                                                 out, Paths(ncheck), folder + "/big.md5.txt"));
  ExpectListsAndRecovers("--load-session '" + session + "' --recover '" + again + "'", again, Paths(ncheck),
                         folder + "/big.md5.txt");
}

// Sessions of a V5 volume list and recover as the scan did.
TEST(XfsImages, SessionRoundTrip) {
  XFS_IMAGE_OR_SKIP(folder, "x5.img");
  const TempFolder t("xfs-session");
  const std::string session = t.Path() + "/x5.dvs";
  const DvscanRun r = Dvscan("--save-session '" + session + "' '" + folder + "/x5.img'");
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string out = t.Path() + "/out";
  ExpectListsAndRecovers("--load-session '" + session + "' --recover '" + out + "'", out, ListedPaths(r),
                         folder + "/x5.md5.txt");
}

// A volume with incompatible features this reader does not read is named
// with them and not walked.
TEST(XfsImages, UnknownFeaturesAreNamedAndNotWalked) {
  XFS_IMAGE_OR_SKIP(folder, "n64.img");
  const DvscanRun r = Dvscan("'" + folder + "/n64.img'");
  EXPECT_NE(r.err.find("nrext64"), std::string::npos) << r.err;
  EXPECT_TRUE(r.items.empty());
}

// Entries of a block folder and of a shortform folder patched to "..",
// ".", "a/b" and a control character (lengths kept): every file lands
// strictly inside the destination.
TEST(XfsImages, HostileNamesStayInsideTheDestination) {
  XFS_IMAGES_OR_SKIP(folder);
  for (const char* name : {"x4f", "x5"}) {
    if (!Exists(folder + "/" + std::string(name) + ".img")) continue;
    SCOPED_TRACE(name);
    const TempFolder t("xfs-hostile");
    const std::string image = Copy(folder + "/" + name + ".img", t.Path() + "/h.img");
    const auto places = Places(folder + "/" + name + ".places.txt");
    const std::pair<std::string, std::string> renames[] = {{"zz", ".."}, {"y", "."}, {"abc", "a/b"}, {"ctl", "c\x01l"}};
    // The block: an entry's name follows its length; the shortform entry's
    // follows its length and a 2-byte tag.
    const uint64_t block = std::stoull(places.at("sixty_block_byte"));
    const uint64_t sf = std::stoull(places.at("short_inode_byte"));
    const std::string blockBytes = ReadAt(image, block, 4096), sfBytes = ReadAt(image, sf, 512);
    int patched = 0;
    for (const auto& [from, to] : renames) {
      const size_t b = blockBytes.find(std::string(1, char(from.size())) + from);
      if (b != std::string::npos) Patch(image, block + b + 1, to), ++patched;
      for (size_t at = 0; (at = sfBytes.find(from, at)) != std::string::npos; ++at)
        if (at >= 3 && uint8_t(sfBytes[at - 3]) == from.size()) {
          Patch(image, sf + at, to), ++patched;
          break;
        }
    }
    EXPECT_EQ(patched, 8);
    const std::string dest = t.Path() + "/dest/out";
    const DvscanRun r = Dvscan("--recover '" + dest + "' '" + image + "'");
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    // Nothing beside the destination, and every file below it.
    EXPECT_EQ(RunCommand("ls -A '" + t.Path() + "/dest'"), "out\n");
    const std::string count = RunCommand("find '" + dest + "' -type f ! -name Recovery.log | wc -l");
    EXPECT_EQ(count, std::to_string(Md5s(folder + "/" + name + ".md5.txt").size()) + "\n");
    // Crafted names become names of their own ("_..", "_.", "a_b").
    for (const Listed& l : r.items) {
      std::stringstream parts(l.path);
      std::string part;
      while (std::getline(parts, part, '/')) EXPECT_TRUE(part != ".." && part != "." && !part.empty()) << l.path;
    }
  }
}

// The XFS Long Scan ("XFS Long Scan") gives every file the walk's path and
// its data.
TEST(XfsImages, LongScanGivesTheWalksPaths) {
  XFS_IMAGES_OR_SKIP(folder);
  const TempFolder t("xfs-long");
  WriteFileText(t.Path() + "/xls.ini", "[XFS Options]\nXFS Long Scan=1\n");
  for (const char* name : kImages) {
    const std::string image = folder + "/" + name + ".img";
    if (!Exists(image)) continue;
    SCOPED_TRACE(name);
    const auto md5s = Md5s(folder + "/" + name + ".md5.txt");
    const std::string dest = t.Path() + "/" + name;
    const DvscanRun r = Dvscan("--options '" + t.Path() + "/xls.ini' --recover '" + dest + "' '" + image + "'");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    std::set<std::string> files, expected;
    for (const Listed& l : r.items) files.insert(l.path);
    for (const auto& [path, md5] : md5s) expected.insert(path);
    expected.insert("link");
    files.insert("link");
    EXPECT_EQ(files, expected);
    ExpectMd5s(dest, md5s);
  }
}

// Damage the Long Scan gets round: the block folder's inode zeroed (its
// files keep their paths through its block's "."), then its block zeroed
// (its files come back by inode number under "Extra files").
TEST(XfsImages, LongScanPlacesFilesOfDamagedFolders) {
  XFS_IMAGE_OR_SKIP(folder, "x5.img");
  const TempFolder t("xfs-damaged");
  WriteFileText(t.Path() + "/xls.ini", "[XFS Options]\nXFS Long Scan=1\n");
  const auto places = Places(folder + "/x5.places.txt");
  const auto md5s = Md5s(folder + "/x5.md5.txt");
  std::multiset<std::string> sixty;
  for (const auto& [path, md5] : md5s)
    if (path.rfind("sixty/", 0) == 0) sixty.insert(md5);
  ASSERT_EQ(sixty.size(), 60u);
  const std::string image = Copy(folder + "/x5.img", t.Path() + "/d.img");
  Patch(image, std::stoull(places.at("sixty_inode_byte")), std::string(512, '\0'));
  DvscanRun r = Dvscan("--options '" + t.Path() + "/xls.ini' --recover '" + t.Path() + "/a' '" + image + "'");
  ASSERT_EQ(r.rc, 0) << r.err;
  int under = 0;
  for (const Listed& l : r.items)
    if (l.path.rfind("sixty/", 0) == 0) {
      EXPECT_EQ(Md5File(t.Path() + "/a/" + l.path), md5s.at(l.path)) << l.path;
      ++under;
    }
  EXPECT_EQ(under, 60);
  Patch(image, std::stoull(places.at("sixty_block_byte")), std::string(4096, '\0'));
  r = Dvscan("--options '" + t.Path() + "/xls.ini' --recover '" + t.Path() + "/b' '" + image + "'");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::multiset<std::string> extra;
  for (const Listed& l : r.items) {
    EXPECT_EQ(l.path.rfind("sixty/", 0), std::string::npos) << l.path;
    if (l.path.rfind("Extra files/", 0) == 0) {
      EXPECT_NE(l.path.find("/file"), std::string::npos) << l.path;
      extra.insert(Md5File(t.Path() + "/b/" + l.path));
    }
  }
  EXPECT_EQ(extra, sixty);
}

// Superblock 0 zeroed: the Long Scan finds the volume by group 1's
// superblock (placed by its group header) and lists it as before.
TEST(XfsImages, LongScanFindsAVolumeWithoutItsFirstSuperblock) {
  XFS_IMAGE_OR_SKIP(folder, "x5.img");
  const TempFolder t("xfs-nosb");
  const auto places = Places(folder + "/x5.places.txt");
  // XFSVolumeStart on group 1's superblock names sector 0.
  {
    const std::string original = folder + "/x5.img";
    Drive* drive = CreateDrive(FromUtf8(original));
    drive->InitDrive(FromUtf8(original));
    const int64_t at = std::stoll(places.at("ag1_sb_sector"));
    std::vector<uint8_t> sectors(4096);
    ASSERT_TRUE(ReadSectorsWaited(*drive, at, 4096, sectors.data()));
    EXPECT_EQ(XFSVolumeStart(at, sectors.data(), 8, drive), 0);
    EXPECT_EQ(XFSVolumeStart(at, sectors.data(), 1, drive), 0);  // the header read from the drive
    DeleteDrive(&drive);
  }
  const std::string image = Copy(folder + "/x5.img", t.Path() + "/n.img");
  Patch(image, 0, std::string(512, '\0'));
  const DvscanRun quick = Dvscan("'" + image + "'");
  EXPECT_TRUE(quick.items.empty());
  const DvscanRun r = Dvscan("--long --skip-headers --recover '" + t.Path() + "/out' '" + image + "'");
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  const std::set<std::string> listed = ListedPaths(r);
  for (const std::string& p : Paths(Ncheck(folder + "/x5.ncheck.txt"))) EXPECT_TRUE(listed.count(p)) << p;
  ExpectMd5s(t.Path() + "/out", Md5s(folder + "/x5.md5.txt"));
}

// The root inode written over (a stray write): the Quick Scan lists
// nothing and says why, naming the option with which the Long Scan finds
// the files by their inodes; with it, the Long Scan lists every file.
TEST(XfsImages, DamagedRootFolderIsNamedInTheScansLog) {
  XFS_IMAGE_OR_SKIP(folder, "x5.img");
  const TempFolder t("xfs-root");
  const std::string image = Copy(folder + "/x5.img", t.Path() + "/r.img");
  std::vector<uint8_t> sb(512);
  {
    std::ifstream in(image, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(sb.data()), std::streamsize(sb.size())));
  }
  // In group 0 an inode's byte is its number times the inode size.
  const uint64_t root = Be64(sb.data() + 56), inodeSize = Be16(sb.data() + 104);
  Patch(image, root * inodeSize, std::string(inodeSize, '\xAA'));
  const std::string damaged = "The root folder of the XFS volume at sector 0 is damaged (inode " +
                              std::to_string(root) + " holds no folder): nothing is reached from it. ";
  const DvscanRun quick = Dvscan("'" + image + "'");
  EXPECT_EQ(quick.rc, 2) << quick.err;
  EXPECT_NE(quick.err.find(damaged + "With \"XFS Long Scan=1\" under [XFS Options] in the options file, the Long Scan "
                                     "finds its files by their inodes."),
            std::string::npos)
      << quick.err;
  WriteFileText(t.Path() + "/xls.ini", "[XFS Options]\nXFS Long Scan=1\n");
  const DvscanRun deep = Dvscan("--options '" + t.Path() + "/xls.ini' --long '" + image + "'");
  EXPECT_NE(deep.err.find(damaged + "The Long Scan finds its files by their inodes."), std::string::npos) << deep.err;
  // The root's own names are gone with it; those of its folders' files
  // are not.
  std::set<std::string> names;
  for (const Listed& l : deep.items) names.insert(l.path.substr(l.path.rfind('/') + 1));
  size_t below = 0;
  for (const auto& [path, md5] : Md5s(folder + "/x5.md5.txt"))
    if (path.find('/') != std::string::npos) {
      ++below;
      EXPECT_TRUE(names.count(path.substr(path.rfind('/') + 1))) << path;
    }
  EXPECT_GT(below, 2000u);
  const DvscanRun whole = Dvscan("'" + folder + "/x5.img'");
  EXPECT_EQ(whole.err.find("root folder"), std::string::npos) << whole.err;
}

// Half the image cut off: the volume is kept with the short-source line;
// every file not reported incomplete equals its source.
TEST(XfsImages, ShortImageIsKept) {
  XFS_IMAGE_OR_SKIP(folder, "x5.img");
  const TempFolder t("xfs-short");
  const std::string image = Copy(folder + "/x5.img", t.Path() + "/s.img");
  ASSERT_EQ(truncate(image.c_str(), 256 << 20), 0);
  const DvscanRun r = Dvscan("--recover '" + t.Path() + "/out' '" + image + "'");
  EXPECT_NE(r.err.find("shorter than volume"), std::string::npos) << r.err;
  EXPECT_FALSE(r.items.empty());
  const std::string log = ReadFileText(t.Path() + "/out/Recovery.log");
  int same = 0;
  for (const auto& [path, md5] : Md5s(folder + "/x5.md5.txt")) {
    const std::string file = t.Path() + "/out/" + path;
    if (log.find("Saved: " + file + "\n") == std::string::npos) continue;
    EXPECT_EQ(Md5File(file), md5) << path;
    ++same;
  }
  // How many survive the cut depends on the groups the kernel put each
  // folder in; the root's own files lie in the first.
  EXPECT_GT(same, 3);
}

namespace {

// The Long Scan's hand-over: each file's folder path.
class PathSink : public NullScanSink {
 public:
  int StoreFileItem(WStringView, WStringView path, int64_t index) override {
    const cnode* n = nodes.GetAt(index);
    if (n) paths.insert(ToUtf8(WString(path) + n->GetNameW()));
    return 1;
  }
  std::set<std::string> paths;
};

}  // namespace

// A piece the drive cannot read reads as zeros: the sweep goes on past it
// and places the files it finds after it.
TEST(XfsImages, LongScanGoesOnPastUnreadablePieces) {
  XFS_IMAGE_OR_SKIP(folder, "x5.img");
  GlobalObjectsScope scope;
  // A megabyte inside big3m.bin's data (one run of 3 MiB): no metadata is
  // lost with it.
  uint64_t big = 0;
  for (const auto& [n, p] : Ncheck(folder + "/x5.ncheck.txt"))
    if (p == "big3m.bin") big = n;
  const auto facts = Inodes(folder + "/x5.inodes.txt");
  ASSERT_TRUE(facts.count(big) && !facts.at(big).bmap.empty());
  const auto& run = facts.at(big).bmap.front();
  ASSERT_GE(run[3], 768u);
  const std::string image = folder + "/x5.img";
  uint64_t agBlocks = 0;
  {
    const ImageDrive drive(image);
    CXFSVol v;
    ASSERT_TRUE(InitAtStart(drive.get(), v));
    agBlocks = v.agBlocks;
  }
  const uint64_t first = ((run[1] * agBlocks + run[2]) * 4096 + (1 << 20)) / (1 << 20) * (1 << 20);
  auto state = std::make_shared<FaultState>();
  state->bad.push_back({first, first + (1 << 20)});
  FaultyOpener opener(state);
  const ImageDrive drive(image);
  CXFSVol v;
  ASSERT_TRUE(InitAtStart(drive.get(), v));
  PathSink sink;
  EXPECT_EQ(xfs::XfsLongScan(v, sink), 1);
  EXPECT_GT(drive.get()->TotalErrors(), 0u);
  int sixty = 0;
  for (const std::string& p : sink.paths) sixty += p.rfind("\\sixty\\", 0) == 0;
  EXPECT_EQ(sixty, 60);
  EXPECT_GT(sink.paths.size(), 2000u);
}

// A file whose size passes what the volume could hold is damage: its copy
// fails where its blocks end, it is never padded with zeros to that size.
TEST(XfsImages, SizePastTheVolumeIsNotPadded) {
  XFS_IMAGES_OR_SKIP(folder);
  const TempFolder t("xfs-size");
  const std::string image = Copy(folder + "/x4f.img", t.Path() + "/s.img");
  uint64_t inode = 0;
  for (const auto& [n, p] : Ncheck(folder + "/x4f.ncheck.txt"))
    if (p == "small.txt") inode = n;
  ASSERT_NE(inode, 0u);
  uint64_t at = 0;
  {
    const ImageDrive drive(image);
    CXFSVol v;
    ASSERT_TRUE(InitAtStart(drive.get(), v));
    uint64_t block = 0;
    uint32_t byte = 0;
    ASSERT_TRUE(v.InodePlace(inode, &block, &byte));
    at = block * v.clusterSize + byte;
  }
  Patch(image, at + xfs::kDiSize, std::string("\x00\x04\x00\x00\x00\x00\x00\x00", 8));  // 2^50 bytes
  const DvscanRun r = Dvscan("--recover '" + t.Path() + "/out' '" + image + "'");
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("failed=1"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(t.Path() + "/out/small.txt"));
  EXPECT_LT(std::stoull(RunCommand("du -sk '" + t.Path() + "/out' | cut -f1")), 64u << 10);
}

namespace {

std::string XfsDamagedImages(std::string* skip) {
  const std::string folder = FixtureSetFolder("make_xfs_damaged.sh", "xfs-damaged", skip);
  if (!skip->empty()) *skip = "xfsprogs, root or loop devices missing";
  return folder;
}

#define XFS_DAMAGED_OR_SKIP(var) DV_IMAGES_OR_SKIP(var, XfsDamagedImages, "make_xfs_damaged.sh")

}  // namespace

// Holes are written as holes: punched.bin, 16 MiB of which 128 pieces of
// 64 KiB were punched out, takes 8 MiB (its bytes are checked with the
// rest above), and the blocks of the destination's own map of its 129
// pieces once they are written back (an ext4 extent block: counted or not
// by the time of the stat, as the machine's load has it).
TEST(XfsImages, HolesAreWrittenAsHoles) {
  XFS_IMAGE_OR_SKIP(folder, "x5.img");
  const TempFolder t("xfs-holes");
  if (!KeepsHoles(t.Path())) GTEST_SKIP() << "the temporary folder keeps no holes";
  const DvscanRun r = Dvscan("--recover '" + Recovered(t) + "' '" + folder + "/x5.img'");
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_TRUE(SparseAs(Recovered(t) + "/punched.bin", 16 << 20, (8 << 20) + (16 << 10)));
}

// Preallocated extents (xfs_io falloc) read as zeros, as the mounted
// volume reads them, never the bytes their blocks hold; a clean log says
// nothing.
TEST(XfsDamage, UnwrittenExtentsReadAsZeros) {
  XFS_DAMAGED_OR_SKIP(folder);
  const TempFolder t("xfs-unwritten");
  const DvscanRun r = Dvscan("--recover '" + Recovered(t) + "' '" + folder + "/xu.img'");
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("saved=3 skipped=0 failed=0 corrupt=0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not closed by an unmount"), std::string::npos) << r.out;
  ExpectMd5s(Recovered(t), Md5s(folder + "/xu.md5.txt"));
}

// One byte changed in a V5 inode (xfs_db: "Metadata CRC error detected"),
// a folder block and a block-map block: what each carries is listed or
// counted Corrupt, with the reason, never Saved; the rest is exact.
TEST(XfsDamage, ChecksumFailuresAreCorrupt) {
  XFS_DAMAGED_OR_SKIP(folder);
  ASSERT_NE(ReadFileText(folder + "/xc.db.txt").find("Metadata CRC error detected"), std::string::npos);
  const TempFolder t("xfs-crc");
  const std::string dest = Recovered(t);
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + folder + "/xc.img'");
  EXPECT_EQ(r.rc, 1) << r.out << r.err;
  const auto md5s = Md5s(folder + "/xc.md5.txt");
  // size.txt, punched.bin and the sixty files of sixty.
  EXPECT_NE(r.out.find("saved=1 skipped=0 failed=0 corrupt=62"), std::string::npos) << r.out;
  const std::string log = ReadFileText(dest + "/Recovery.log");
  struct Case {
    const char* path;
    const char* listed;
    const char* why;
  } cases[] = {
      {"size.txt", "Corrupt", "Its inode fails its checksum"},
      {"punched.bin", "", "1 block-map block(s) of it fail their checksum"},
      {"sixty/e7", "Corrupt", "The folder block that names it fails its checksum"},
      {"fine.txt", "", nullptr},
  };
  std::map<std::string, std::string> listed;
  for (const Listed& l : r.items) listed[l.path] = l.status;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(listed.count(c.path));
    EXPECT_EQ(listed[c.path], c.listed);
    const std::string path = dest + "/" + c.path;
    if (!c.why) {
      EXPECT_NE(log.find("Saved: " + path), std::string::npos) << log;
      EXPECT_EQ(Md5File(path), md5s.at(c.path));
      continue;
    }
    EXPECT_NE(log.find("Corrupt: " + path + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Saved: " + path + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
  }
  // The changed size says 256 bytes more than the file held.
  EXPECT_EQ(std::filesystem::file_size(dest + "/size.txt"), 18u + 256u);
  EXPECT_EQ(log.find("filled with zeroes"), std::string::npos) << log;
}

// A log left open (xfs_repair -n: "valuable metadata changes in a log") is
// named; what the metadata holds is listed and saved (kept.txt, unmounted
// before), what only the log holds is said to be possibly missing.
TEST(XfsDamage, ALogLeftOpenIsNamed) {
  XFS_DAMAGED_OR_SKIP(folder);
  ASSERT_NE(ReadFileText(folder + "/xd.repair.txt").find("valuable metadata changes in a log"), std::string::npos);
  const TempFolder t("xfs-log");
  const DvscanRun r = Dvscan("--recover '" + Recovered(t) + "' '" + folder + "/xd.img'");
  const std::string said = r.out + r.err;
  EXPECT_NE(said.find("The log of the XFS volume at sector 0 was not closed by an unmount"), std::string::npos) << said;
  EXPECT_NE(said.find("may be missing or stale"), std::string::npos) << said;
  EXPECT_TRUE(ListedPaths(r).count("kept.txt"));
  ExpectMd5s(Recovered(t), Md5s(folder + "/xd.md5.txt"));
}

// Files written round-robin into many folders lie far apart among the
// inode chunks, each chunk holding the files of several folders, and the
// folders themselves spread over the allocation groups: the walk of the
// folders reads each inode block once, not once a folder, and lists every
// file and folder.
TEST(XfsImages, RoundRobinFoldersReadEachInodeBlockOnce) {
  const std::string folder = FixtureCache() + "/xfs-rr";
  DV_NEED_FIXTURE_IN(folder, "make_xfs_roundrobin.sh", "xfsprogs, root or loop devices missing");
  const std::string img = folder + "/xfs-rr.img";
  const auto ncheck = Ncheck(folder + "/xfs-rr.ncheck.txt");
  ASSERT_EQ(ncheck.size(), 1000u + 20000u);
  std::set<std::string> want;
  for (const auto& [n, p] : ncheck) {
    std::string path = "\\" + p;
    std::replace(path.begin(), path.end(), '/', '\\');
    want.insert(path);
  }
  GlobalObjectsScope scope;
  g_appState->scanFlag = 3;  // deleted and existing files
  auto state = std::make_shared<FaultState>();
  FaultyOpener opener(state);
  Drive* drive = CreateDrive(FromUtf8(img));
  ASSERT_NE(drive, nullptr);
  drive->InitDrive(FromUtf8(img));
  {
    std::vector<uint8_t> sb(512);
    ASSERT_TRUE(ReadSectorsWaited(*drive, 0, 512, sb.data()));
    const size_t before = state->CallCount();
    CXFSVol v;
    ASSERT_EQ(v.Init(sb.data(), 0, drive), 1);
    std::set<uint64_t> inodes{v.rootInode};
    for (const auto& [n, p] : ncheck) inodes.insert(n);
    std::set<uint64_t> blocks;
    for (const uint64_t n : inodes) {
      uint64_t block = 0;
      uint32_t byte = 0;
      ASSERT_TRUE(v.InodePlace(n, &block, &byte)) << n;
      blocks.insert(block);
    }
    PathSink sink;
    v.engine = &sink;
    EXPECT_EQ(ParseFSCm(&v), 1);
    v.engine = nullptr;
    EXPECT_EQ(sink.paths, want);
    // Reads per inode block (the volume starts at the drive's first byte).
    std::map<uint64_t, int> reads;
    const std::vector<FaultState::Call> calls = state->Calls();
    for (size_t i = before; i < calls.size(); ++i) {
      const uint64_t first = calls[i].offset / v.clusterSize;
      const uint64_t end = (calls[i].offset + calls[i].length + v.clusterSize - 1) / v.clusterSize;
      for (auto it = blocks.lower_bound(first); it != blocks.end() && *it < end; ++it) ++reads[*it];
    }
    EXPECT_EQ(reads.size(), blocks.size());
    std::string twice;
    for (const auto& [block, count] : reads)
      if (count > 1) twice += " " + std::to_string(block) + " (" + std::to_string(count) + ")";
    EXPECT_EQ(twice, "") << "inode blocks read more than once, of " << reads.size();
    EXPECT_EQ(drive->TotalErrors(), 0u);
  }
  DeleteDrive(&drive);
}

// A realtime file's extents address the realtime device, which an image of
// the data device does not hold: its recovery fails with that said, never
// saves the data device's blocks at those numbers; its neighbour is saved.
TEST(XfsImages, RealtimeFileFailsWithItsReason) {
  const std::string dir = FixtureCache() + "/xfs-realtime";
  DV_NEED_FIXTURE_IN(dir, "make_xfs_realtime.sh", "xfsprogs missing");
  const TempFolder temp("xfs_realtime");
  const std::string dest = temp.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + dir + "/xfs-realtime.img'");
  EXPECT_EQ(r.rc, 1) << r.err;
  const std::map<std::string, std::string> md5 = ReadMd5List(dir + "/xfs-realtime.md5.txt");
  EXPECT_EQ(Md5File(dest + "/plain.txt"), md5.at("plain.txt"));
  EXPECT_FALSE(std::filesystem::exists(dest + "/rt.bin"));
  const std::string log = ReadFileText(dest + "/Recovery.log");
  EXPECT_NE(log.find("Failed: " + dest + "/rt.bin\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Its data lies on the volume's realtime device, which this source does not hold."),
            std::string::npos)
      << log;
}

// A file in B+tree format (a sparse file of 400 extents, written by the
// kernel through a loop mount) whose second leaf says it holds 65,535
// records (xfs_db, its checksum made good): the leaf maps nothing, and the
// file is Corrupt with that said. It had been saved with zeros there and
// called Saved.
TEST(XfsImage, ABmapBlockWithTooManyRecordsMakesTheFileCorrupt) {
  if (geteuid() != 0 || !HaveTool("mkfs.xfs") || !HaveTool("xfs_db")) GTEST_SKIP() << "needs root and xfsprogs";
  const TempFolder temp("xfs_bad_bmap");
  const std::string img = temp.Path() + "/x.img", mnt = temp.Path() + "/mnt", dest = temp.Path() + "/out";
  RunCommand("mkdir -p '" + mnt + "' && truncate -s 300M '" + img + "' && mkfs.xfs -q '" + img +
             "' && mount -o loop '" + img + "' '" + mnt + "' 2>/dev/null");
  if (RunCommand("mountpoint -q '" + mnt + "' && echo ok").find("ok") == std::string::npos)
    GTEST_SKIP() << "no loop mount here";
  {
    std::ofstream f(mnt + "/sp.bin", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 400; ++i) {
      f.seekp(std::streamoff(i) * 8192);
      f.write(block.data(), std::streamsize(block.size()));
    }
  }
  RunCommand("umount '" + mnt + "'");
  const std::string ls = RunCommand("xfs_db -r -c 'ls /' '" + img + "'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ls, m, std::regex(R"(\n\d+\s+(\d+)\s+regular\s+\S+\s+\d+\s+sp\.bin)"))) << ls;
  const std::string u3 = RunCommand("xfs_db -r -c 'inode " + m[1].str() + "' -c 'p u3.bmbt.ptrs' '" + img + "'");
  ASSERT_TRUE(std::regex_search(u3, m, std::regex(R"( 2:(\d+))"))) << u3;
  RunCommand("xfs_db -x -c 'fsblock " + m[1].str() + "' -c 'type bmapbtd' -c 'write -d numrecs 65535' '" + img +
             "' >/dev/null 2>&1");
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + img + "'");
  EXPECT_EQ(r.rc, 1) << r.out << r.err;
  const std::string log = ReadFileText(dest + "/Recovery.log");
  EXPECT_NE(log.find("Corrupt: " + dest + "/sp.bin\n"), std::string::npos) << log;
  EXPECT_NE(log.find("1 block-map block(s) of it hold more records than a block can"), std::string::npos) << log;
  // The leaf zeroed: the file fails with the reason, or with "Ignore
  // Missing BMAP" is Corrupt (it had been called Saved with that leaf's
  // extents as zeros).
  const std::string at = RunCommand("xfs_db -r -c 'convert fsblock " + m[1].str() + " byte' '" + img + "'");
  ASSERT_TRUE(std::regex_search(at, m, std::regex(R"(\((\d+)\))"))) << at;
  RunCommand("dd if=/dev/zero of='" + img +
             "' bs=4096 count=1 conv=notrunc status=none seek=" + std::to_string(std::stoull(m[1]) / 4096));
  EXPECT_EQ(Dvscan("--recover '" + dest + "1' '" + img + "'").rc, 1);
  EXPECT_NE(ReadFileText(dest + "1/Recovery.log").find("A block of its block map could not be read"),
            std::string::npos);
  WriteFileText(temp.Path() + "/o.ini", "[Options]\nSilence=1\n[XFS Options]\nIgnore Missing BMAP=1\n");
  const DvscanRun lost = Dvscan("--options '" + temp.Path() + "/o.ini' --recover '" + dest + "2' '" + img + "'");
  EXPECT_EQ(lost.rc, 1) << lost.err;
  EXPECT_NE(ReadFileText(dest + "2/Recovery.log").find("1 block-map block(s) of it could not be read or are no"),
            std::string::npos);
}

// A bad sector (an excluded one here) in a small file's block costs the
// file only where its bytes lie: many/f1522 holds 5 bytes, in the first
// sector of its block; its block's last sector unreadable, it is Saved
// whole, its first unreadable, Corrupt.
TEST(XfsImages, ABadSectorPastASmallFilesEndCostsItNothing) {
  XFS_IMAGE_OR_SKIP(folder, "x5.img");
  const std::string image = folder + "/x5.img";
  const std::string bmap = RunCommand("xfs_db -r -c 'path /many/f1522' -c 'bmap' '" + image + "'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(bmap, m, std::regex(R"(startblock (\d+) .* count 1)"))) << bmap;
  const std::string at = RunCommand("xfs_db -r -c 'convert fsblock " + m[1].str() + " byte' '" + image + "'");
  ASSERT_TRUE(std::regex_search(at, m, std::regex(R"(\((\d+)\))"))) << at;
  const uint64_t first = std::stoull(m[1]) / 512;
  const std::map<std::string, std::string> md5 = Md5s(folder + "/x5.md5.txt");
  for (const auto& [sector, verdict] : {std::pair{first + 7, "Saved: "}, std::pair{first, "Corrupt: "}}) {
    SCOPED_TRACE(verdict);
    const TempFolder t("xfs-bad-sector");
    WriteFileText(t.Path() + "/x.txt", std::to_string(sector) + " " + std::to_string(sector) + "\n");
    const std::string dest = Recovered(t);
    const DvscanRun r = Dvscan("--exclude '" + t.Path() + "/x.txt' --recover '" + dest + "' '" + image + "'");
    const std::string log = ReadFileText(dest + "/Recovery.log");
    EXPECT_NE(log.find(verdict + dest + "/many/f1522\n"), std::string::npos) << log;
    if (std::string(verdict) == "Saved: ") {
      EXPECT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(Md5File(dest + "/many/f1522"), md5.at("many/f1522"));
    }
  }
}
