// The layout check of a RAID set beyond parity: the members' md superblocks
// (read as mdadm --examine reads them, on the sets of make_md_sets.sh) and
// the structures of NTFS, ext4 and FAT32 volumes striped as md stripes them
// (md_stripe.py). A right layout reads md5-exact without a warning; a wrong
// rotation, member order or chunk size is warned of with the settings that
// fit, and dvscan ends with status 1 having written nothing (no list, no
// destination folder).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <numeric>
#include <regex>

#include "foundation/Globals.h"
#include "foundation/Md5.h"
#include "platform/Format.h"
#include "storage/MdSuperblock.h"
#include "storage/RDrive.h"
#include "storage/RaidLayoutCheck.h"
#include "storage/RaidSettings.h"
#include "tests/support/FixtureImage.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/RaidMembers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

// Any path that stat succeeds on counts, files and folders alike; the tests use it to see whether
// dvscan created its list file or its recovery folder.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each text is converted to UTF-8 and ended with a newline, so the result can be searched for a
// phrase and also printed whole in a failure message.
std::string Joined(const std::vector<WString>& texts) {
  std::string out;
  for (const WString& t : texts) out += ToUtf8(t) + "\n";
  return out;
}

// The set's bytes up to `bytes`, as md5 hex.
std::string SetMd5(Drive& d, uint64_t bytes) {
  // Reads go in pieces of at most 1 MiB; for 3.5 MiB that is reads of 1, 1, 1 and 0.5 MiB.
  std::vector<uint8_t> buf(1 << 20);
  Md5 sum;
  for (uint64_t at = 0; at < bytes;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(buf.size(), bytes - at));
    // Each piece except the last is exactly 1 MiB, so `at` stays on a sector boundary. A failed
    // read returns a text that no md5 hex string can equal, so the comparison fails with that text
    // shown.
    if (!d.ReadSectors(int64_t(at / 512), n, 0x10000, buf.data(), true)) return "unreadable";
    sum.Update(buf.data(), n);
    at += n;
  }
  return Md5Hex(sum);
}

// Members are named by the prefix followed by their number: level 5, prefix "/t/p-" and order
// {1,0,2,3} give "RAID5(/t/p-1,/t/p-0,/t/p-2,/t/p-3)".
std::string Definition(int level, const std::string& prefix, const std::vector<int>& order) {
  std::string def = "RAID" + std::to_string(level) + "(";
  for (size_t i = 0; i < order.size(); ++i) def += (i ? "," : "") + prefix + std::to_string(order[i]);
  return def + ")";
}

}  // namespace

// Each image is striped once and then opened with four settings; only the "right" case may read
// without a warning.
TEST(RaidLayoutCheckTest, VolumeStructuresTellAWrongLayout) {
  GlobalObjectsScope scope;
  const std::string folder = FixtureFolder("make_raid_layout_images.sh");
  if (folder.empty()) GTEST_SKIP() << "mke2fs, mkfs.fat or mtools missing";
  const TempFolder temp("raidlayout");
  // `layout` is the md layout name used for striping, and the same name is expected in the
  // settings that fit.
  struct Image {
    const char* file;
    int level, members;
    const char* layout;
  } images[] = {
      {"layout-ntfs.img", 5, 4, "left-symmetric"},
      {"layout-ext4.img", 5, 4, "left-symmetric"},
      {"layout-fat32.img", 5, 4, "left-symmetric"},
      {"layout-ext4.img", 6, 5, "left-symmetric"},
  };
  // For five-member sets the loop below appends member 4 after the four given, so {1,0,2,3}
  // becomes {1,0,2,3,4}.
  struct Case {
    const char* what;
    const char* settings;  // the layout's name follows "md-"
    bool sameLayout;
    std::vector<int> order;  // of 4 members; a fifth keeps its place
  } cases[] = {
      {"right", "64:1:md-", true, {0, 1, 2, 3}},
      {"wrong rotation", "64:1:md-right-asymmetric", false, {0, 1, 2, 3}},
      {"wrong order", "64:1:md-", true, {1, 0, 2, 3}},
      {"wrong chunk", "128:1:md-", true, {0, 1, 2, 3}},
  };
  for (const Image& im : images) {
    const std::string image = folder + "/" + im.file;
    // A missing image is passed over rather than failed.
    if (!Exists(image)) continue;  // NTFS needs root and FUSE to be made
    // The level and the file name are both in the prefix, so the RAID 5 and RAID 6 stripings of
    // layout-ext4.img do not overwrite each other's members.
    const std::string prefix = temp.Path() + "/" + std::to_string(im.level) + im.file + "-";
    // The chunk of 64 matches the 64 at the head of every settings text except "wrong chunk",
    // which uses 128.
    ASSERT_TRUE(raid_test::MdStripe(im.level, im.layout, 64, im.members, image, prefix));
    std::vector<int> identity(size_t(im.members));
    std::iota(identity.begin(), identity.end(), 0);
    // This is the suggestion every wrong case must print: the members in their striped order with
    // the image's own layout, e.g. "RAID5(...-0,...-1,...-2,...-3) with --raid
    // 64:1:md-left-symmetric".
    const std::string fits =
        Definition(im.level, prefix, identity) + " with --raid 64:1:md-" + im.layout;
    for (const Case& c : cases) {
      std::vector<int> order = c.order;
      for (int k = 4; k < im.members; ++k) order.push_back(k);
      const std::string def = Definition(im.level, prefix, order);
      // "64:1:md-" gets the image's layout appended; "wrong rotation" names its own layout and is
      // used as written.
      const std::string settings = std::string(c.settings) + (c.sameLayout ? im.layout : "");
      SCOPED_TRACE(std::string(im.file) + " RAID" + std::to_string(im.level) + " " + c.what + ": " + settings);
      RaidSettings s;
      ASSERT_TRUE(ParseRaidSettingsText(FromUtf8(settings), &s));
      // The settings are set for the exact definition text that is opened next, so the two texts
      // must match.
      SetRaidSettings(FromUtf8(def), s);
      auto d = raid_test::OpenSet(def);
      ASSERT_TRUE(d);
      // The cast assumes that OpenSet of a RAID definition returns an RDrive.
      const auto& warnings = static_cast<RDrive&>(*d).LayoutWarnings();
      // The right case must be silent and must read back the whole source image md5-exact.
      if (std::string(c.what) == "right") {
        EXPECT_TRUE(warnings.empty()) << Joined(warnings);
        EXPECT_EQ(SetMd5(*d, raid_test::FileSize(image)), Md5File(image));
        continue;
      }
      // A wrong case must carry all three phrases: the notice, the heading and the exact
      // suggestion.
      ASSERT_FALSE(warnings.empty());
      EXPECT_NE(Joined(warnings).find("Read through the set as given"), std::string::npos) << Joined(warnings);
      EXPECT_NE(Joined(warnings).find("Settings that fit"), std::string::npos) << Joined(warnings);
      EXPECT_NE(Joined(warnings).find(fits), std::string::npos) << Joined(warnings) << "\nwanted " << fits;
      // dvscan says the same and writes nothing.
      d.reset();
      // The same two paths serve every case; this works because each case asserts that neither was
      // created.
      const std::string list = temp.Path() + "/list.txt", out = temp.Path() + "/out";
      // Stderr is merged into `run.out` so that the printed suggestion can be searched.
      const CommandRun run = RunCommandStatus("'" DV_BINARY_DIR "/bin/dvscan' --raid " + settings + " --list '" +
                                              list + "' --recover '" + out + "' '" + def + "' 2>&1");
      EXPECT_EQ(run.rc, 1) << run.out;
      EXPECT_NE(run.out.find(fits), std::string::npos) << run.out;
      EXPECT_FALSE(Exists(list));
      EXPECT_FALSE(Exists(out));
    }
    // Clearing the settings per image keeps settings set for one image's definitions from
    // lingering into the next image.
    ClearRaidSettings();
  }
}

// dvscan stops before it writes anything, names the settings that fit, and
// goes on when told to.
TEST(RaidLayoutCheckTest, DvscanStopsBeforeWritingUnlessToldToGoOn) {
  // The test needs the same fixture as the test above.
  const std::string folder = FixtureFolder("make_raid_layout_images.sh");
  if (folder.empty()) GTEST_SKIP() << "mke2fs, mkfs.fat or mtools missing";
  const TempFolder temp("raidlayoutscan");
  const std::string image = folder + "/layout-fat32.img";
  const std::string prefix = temp.Path() + "/m";
  ASSERT_TRUE(raid_test::MdStripe(5, "left-symmetric", 64, 4, image, prefix));
  const std::string tool = "'" DV_BINARY_DIR "/bin/dvscan' ";
  const std::string list = temp.Path() + "/list.txt", out = temp.Path() + "/out";
  // Members 1 and 2 are swapped, so the order is wrong while chunk and layout are right.
  const std::string wrong = "'" + Definition(5, prefix, {0, 2, 1, 3}) + "'";
  const CommandRun stop = RunCommandStatus(tool + "--raid 64:1:md-left-symmetric --list '" + list + "' --recover '" +
                                           out + "' " + wrong + " 2>&1");
  // Status 1, the suggestion and "nothing was scanned or written" are all expected, and neither
  // output may exist.
  EXPECT_EQ(stop.rc, 1) << stop.out;
  EXPECT_NE(stop.out.find("Settings that fit"), std::string::npos) << stop.out;
  EXPECT_NE(stop.out.find(Definition(5, prefix, {0, 1, 2, 3}) + " with --raid 64:1:md-left-symmetric"),
            std::string::npos)
      << stop.out;
  EXPECT_NE(stop.out.find("nothing was scanned or written"), std::string::npos) << stop.out;
  EXPECT_FALSE(Exists(list));
  EXPECT_FALSE(Exists(out));
  // With --raid-go-on the warning is still printed but the scan goes on and writes its list;
  // --recover is left out here.
  const CommandRun goOn =
      RunCommandStatus(tool + "--raid 64:1:md-left-symmetric --raid-go-on --list '" + list + "' " + wrong + " 2>&1");
  EXPECT_NE(goOn.out.find("Settings that fit"), std::string::npos) << goOn.out;
  EXPECT_TRUE(Exists(list));
  // The right order must finish with status 0 and print no suggestion.
  const CommandRun right = RunCommandStatus(tool + "--raid 64:1:md-left-symmetric --list '" + temp.Path() +
                                            "/right.txt' '" + Definition(5, prefix, {0, 1, 2, 3}) + "' 2>&1");
  EXPECT_EQ(right.rc, 0) << right.out;
  EXPECT_EQ(right.out.find("Settings that fit"), std::string::npos) << right.out;
}

// Each member's superblock as mdadm --examine shows it: version, level,
// layout, chunk, members, role and data offset.
TEST(RaidLayoutCheckTest, MdSuperblocksReadAsMdadmExaminesThem) {
  // The fixture provides each set's members together with their "mdadm --examine" text.
  DV_NEED_FIXTURE("make_md_sets.sh");
  const std::string dir = FixtureCache();
  const char* const names[] = {"r5-ls-12-64-4-ext4", "r5-la-090-512-3-ntfs", "r5-ra-10-64-5-ext4",
                               "r5-rs-12-512-4-ntfs", "r6-ls-12-64-4-ext4", "r6-ls-090-512-5-ntfs",
                               "r0-12-64-3-ext4",    "r0-10-512-4-ntfs",     "linear-12-3-ext4"};
  // `head` starts a new member's section. `self` reads the fourth number of a "this" row, the
  // RaidDevice column of the older examine format, and serves as the role when there is no "Device
  // Role" line.
  const std::regex head("^===== (\\S+)$"), version("Version : (\\S+)"), level("Raid Level : (\\S+)"),
      layout("Layout : (\\S+)"), chunk("Chunk Size : (\\d+)K"), disks("Raid Devices : (\\d+)"),
      role("Device Role : Active device (\\d+)"), offset("Data Offset : (\\d+) sectors"),
      self("^this\\s+\\d+\\s+\\d+\\s+\\d+\\s+(\\d+)");
  int checked = 0;
  for (const char* name : names) {
    std::ifstream in(dir + "/" + name + ".examine.txt");
    ASSERT_TRUE(in) << name;
    struct Examined {
      std::string file, version, level, layout;
      uint32_t chunkKiB = 0, disks = 0;
      int role = -1;
      uint64_t offset = 0;
    };
    std::vector<Examined> members;
    std::smatch m;
    // Lines before the first header are skipped, because there is no member yet to fill in.
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, head)) {
        members.emplace_back();
        members.back().file = dir + "/" + m[1].str();
      }
      else if (members.empty()) continue;
      else if (std::regex_search(line, m, version)) members.back().version = m[1];
      else if (std::regex_search(line, m, level)) members.back().level = m[1];
      else if (std::regex_search(line, m, layout)) members.back().layout = m[1];
      else if (std::regex_search(line, m, chunk)) members.back().chunkKiB = uint32_t(std::stoul(m[1]));
      else if (std::regex_search(line, m, disks)) members.back().disks = uint32_t(std::stoul(m[1]));
      else if (std::regex_search(line, m, role) || std::regex_search(line, m, self)) members.back().role = std::stoi(m[1]);
      else if (std::regex_search(line, m, offset)) members.back().offset = std::stoull(m[1]);
    }
    for (const Examined& e : members) {
      SCOPED_TRACE(e.file);
      const uint64_t size = raid_test::FileSize(e.file);
      uint64_t places[md_sb::kPlaces];
      // `Places` gives the candidate byte offsets of a superblock for a member of this size, and
      // ~0ull marks a place to skip.
      md_sb::Places(size, places);
      MdSuperblock sb;
      int found = 0;
      for (size_t k = 0; k < md_sb::kPlaces; ++k) {
        if (places[k] == ~0ull) continue;
        std::ifstream f(e.file, std::ios::binary);
        std::vector<uint8_t> buf(md_sb::kReadBytes);
        f.seekg(std::streamoff(places[k]));
        f.read(reinterpret_cast<char*>(buf.data()), std::streamsize(buf.size()));
        if (md_sb::Parse(buf.data(), buf.size(), k, places[k], &sb)) ++found;
      }
      // Exactly one place must parse, so a second match at another place fails the test as well.
      ASSERT_EQ(found, 1);
      // The code version is mapped to the text the examine output prints: 90, 10 and 11 map to
      // "0.90.00", "1.0" and "1.1", and anything else to "1.2".
      const std::string v = sb.version == 90 ? "0.90.00" : sb.version == 10 ? "1.0" : sb.version == 11 ? "1.1" : "1.2";
      EXPECT_EQ(v, e.version);
      // Level -1 is printed as "linear".
      EXPECT_EQ(sb.level == -1 ? std::string("linear") : "raid" + std::to_string(sb.level), e.level);
      // Only levels 5 and up have a layout to compare, and linear (-1) has no chunk, so chunk is
      // compared only from level 0; a chunk of 64K must be 65536 bytes.
      if (sb.level >= 5) {
        EXPECT_EQ(std::string(md_sb::LayoutName(sb.level, sb.layout)), e.layout);
      }
      if (sb.level >= 0) {
        EXPECT_EQ(sb.chunkBytes, e.chunkKiB * 1024);
      }
      EXPECT_EQ(sb.raidDisks, e.disks);
      EXPECT_EQ(sb.role, e.role);
      EXPECT_EQ(sb.dataOffset, e.offset);
      ++checked;
    }
  }
  // This check catches examine files that parsed to no members, which would otherwise pass without
  // checking anything.
  EXPECT_GE(checked, 30);
}

// md's own sets: the superblocks name the order, chunk and data offsets
// that fit when the set is given otherwise.
TEST(RaidLayoutCheckTest, MdSuperblocksNameTheSettingsThatFit) {
  DV_NEED_FIXTURE("make_md_sets.sh");
  GlobalObjectsScope scope;
  const std::string dir = FixtureCache();
  // r5-ls-12-64-4-ext4: roles as the examine file gives them; each member
  // holds 14336 sectors of the array from sector 2048.
  std::vector<std::string> byRole(4);
  {
    // The file is read to find which member file holds each role.
    std::ifstream in(dir + "/r5-ls-12-64-4-ext4.examine.txt");
    std::string file;
    std::smatch m;
    const std::regex head("^===== (\\S+)$"), role("Device Role : Active device (\\d+)");
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, head)) file = dir + "/" + m[1].str();
      else if (std::regex_search(line, m, role)) byRole[size_t(std::stoi(m[1]))] = file;
    }
  }
  // All four roles must have been found before any definition is built from them.
  for (const std::string& f : byRole) ASSERT_FALSE(f.empty());
  // With `from` 2048 a member is given as "<2048:16383>"; with `from` 0 as "<0:14335>", which
  // starts before the data.
  auto member = [&](size_t role, uint64_t from) {
    return byRole[role] + "<" + std::to_string(from) + ":" + std::to_string(from + 14336 - 1) + ">";
  };
  // `wrong` is the phrase the warning must contain, or null when no warning may appear.
  struct Case {
    const char* what;
    std::vector<size_t> roles;
    uint64_t from;
    const char* settings;
    const char* wrong;  // what the warning names, or null for none
  } cases[] = {
      {"right", {0, 1, 2, 3}, 2048, "64:1:md-left-symmetric", nullptr},
      {"plain rotation", {0, 1, 2, 3}, 2048, "64:1:2", nullptr},
      {"order", {1, 0, 2, 3}, 2048, "64:1:md-left-symmetric", "md lays the data out otherwise"},
      {"layout", {0, 1, 2, 3}, 2048, "64:1:md-right-symmetric", "md lays the data out otherwise"},
      {"chunk", {0, 1, 2, 3}, 2048, "128:1:md-left-symmetric", "md's chunk is 64 KiB"},
      {"offset", {0, 1, 2, 3}, 0, "64:1:md-left-symmetric", "data begins at sector 2048"},
  };
  // The suggestion lists the members in role order, each starting at sector 2048.
  std::string fits = "RAID5(";
  for (size_t r = 0; r < 4; ++r) fits += (r ? "," : "") + member(r, 2048);
  fits += ") with --raid 64:1:md-left-symmetric";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string def = "RAID5(";
    // `roles` permutes which member file goes in each position of the definition.
    for (size_t k = 0; k < 4; ++k) def += (k ? "," : "") + member(c.roles[k], c.from);
    def += ")";
    RaidSettings s;
    ASSERT_TRUE(ParseRaidSettingsText(FromUtf8(c.settings), &s));
    SetRaidSettings(FromUtf8(def), s);
    auto d = raid_test::OpenSet(def);
    ASSERT_TRUE(d);
    const std::string warnings = Joined(static_cast<RDrive&>(*d).LayoutWarnings());
    // Both "right" and the plain numeric rotation "64:1:2" are expected to open without a warning.
    if (!c.wrong) {
      EXPECT_TRUE(warnings.empty()) << warnings;
      continue;
    }
    // Each warning must name the superblocks it relied on, the specific mismatch and the full
    // suggestion.
    EXPECT_NE(warnings.find("md superblocks (metadata 1.2)"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find(c.wrong), std::string::npos) << warnings;
    EXPECT_NE(warnings.find(fits), std::string::npos) << warnings << "\nwanted " << fits;
  }
  // The settings are cleared once, after all the cases have run.
  ClearRaidSettings();
}
