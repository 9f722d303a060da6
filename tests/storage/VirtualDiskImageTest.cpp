// The virtual-disk drives on files made by qemu-img and qemu-io
// (tests/fixtures/make_vdisk_images.sh) and on the differencing VHD chain
// of tests/fixtures/vdisk (qemu-made parent, children by
// tests/tools/mkvhdchild.py): every sector as qemu-img convert, img_cat and
// vhdimount read it, dvscan's list and recovered files as on the raw image,
// the refusals, the chain rules, a 4096-byte host disk and read errors of
// the files under the drive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/FaultySource.h"
#include "VirtualDiskBuilders.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/Md5.h"
#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Errors.h"
#include "storage/VhdDrive.h"
#include "storage/VmdkDrive.h"
#include "tests/support/FixtureImage.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "volumes/DestinationPath.h"

using namespace vdisk_test;

namespace {

// The files of make_vdisk_images.sh; empty when they cannot be made.
std::string Files() {
  // FixtureFolder gives an empty string when the script's output cannot be made; it is passed on
  // as is so that FILES_OR_SKIP can test for it.
  const std::string cache = FixtureFolder("make_vdisk_images.sh");
  return cache.empty() ? cache : cache + "/vdisk";
}

// Declares var and skips the test when it is empty. GTEST_SKIP returns from the test body, so the
// macro must stand at the top of a test.
#define FILES_OR_SKIP(var)                       \
  const std::string var = Files();               \
  if (var.empty()) GTEST_SKIP() << "make_vdisk_images.sh: qemu-utils, sleuthkit or xz missing"

// Strips only trailing newlines and spaces, so a recorded md5 file's last line compares equal to
// the hex text DriveMd5 builds.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Reads the md5 a peer tool recorded: Peer(dir, "dyn.vhd", "qemu") reads dir/dyn.vhd.qemu.md5.
std::string Peer(const std::string& dir, const std::string& file, const char* kind) {
  return Trim(ReadFileText(dir + "/" + file + "." + kind + ".md5"));
}

// Opens a drive by its name; null with the failure recorded.
std::unique_ptr<Drive> Open(const std::string& name) {
  // The drive is owned here from the moment it is created, so it is freed when InitDrive throws.
  std::unique_ptr<Drive> d;
  try {
    d.reset(CreateDrive(FromUtf8(name)));
    d->InitDrive(FromUtf8(name));
  } catch (const DvCodeError&) {
    // The failure is recorded and null is returned, so callers stop at their own ASSERT_TRUE(d).
    ADD_FAILURE() << "cannot open " << name << ": " << ToUtf8(LastErrorText());
    return nullptr;
  }
  return d;
}

// The last error of a name that must not open.
std::string Refused(const std::string& name) {
  std::unique_ptr<Drive> d;
  try {
    d.reset(CreateDrive(FromUtf8(name)));
    d->InitDrive(FromUtf8(name));
  } catch (const DvCodeError&) {
    return ToUtf8(LastErrorText());
  }
  // Opening is a failure here; the empty text then matches no expected message.
  ADD_FAILURE() << name << " opened";
  return std::string();
}

// The md5 of every sector, read in requests of `request` bytes into the
// drive's buffer or into one of ours.
std::string DriveMd5(Drive& d, uint32_t request = 0x100000, bool ownBuffer = false) {
  Md5 md5;
  std::vector<uint8_t> mine(request);
  // The length is in bytes, sectors times sector size. The 64 MiB of basic.img take 64 requests of
  // 1 MiB, or 1024 of 64 KiB.
  const uint64_t total = d.SectorCount() * d.SectorSize();
  for (uint64_t at = 0; at < total; at += request) {
    const uint32_t n = uint32_t(std::min<uint64_t>(request, total - at));
    // ReadSectors takes the first sector and a byte count. A null buffer asks for the drive's own
    // buffer, and the returned pointer is hashed either way.
    uint8_t* data = d.ReadSectors(int64_t(at / d.SectorSize()), n, 0x10000, ownBuffer ? mine.data() : nullptr, true);
    // This text can never equal an md5, so the caller's comparison fails and shows the error.
    if (!data) return "read failed: " + ToUtf8(LastErrorText());
    md5.Update(data, n);
  }
  uint8_t digest[kMd5DigestSize];
  md5.Final(digest);
  return HexText(digest, sizeof digest);
}

std::string Sector(Drive& d, int64_t sector) {
  // One sector read into the drive's buffer; "read failed" in place of the data makes any
  // comparison fail.
  uint8_t* p = d.ReadSectors(sector, d.SectorSize(), 0x10000, nullptr, true);
  return p ? std::string(reinterpret_cast<char*>(p), d.SectorSize()) : std::string("read failed");
}

class VirtualDiskImage : public testing::Test {
 protected:
  // The view is set after GlobalObjectsScope has made g_appState, and it is cleared in TearDown
  // before the member it points at is destroyed.
  void SetUp() override { g_appState->view = &view; }
  void TearDown() override {
    g_appState->view = nullptr;
    // Resets the block-source opener so that none installed during a test stays in place for the
    // next.
    SetBlockSourceOpener(nullptr);
  }
  GlobalObjectsScope scope;
  HeadlessView view;
};
using VirtualDiskFilesTest = VirtualDiskImage;
using VirtualDiskChainTest = VirtualDiskImage;

// ---- formats ----

TEST_F(VirtualDiskFilesTest, EveryFormatReadsAsItsPeersReadIt) {
  FILES_OR_SKIP(dir);
  const std::string raw = ReadFileText(dir + "/basic.img");
  // 64 MiB is 131072 sectors of 512 bytes, the count every format below must report.
  ASSERT_EQ(raw.size(), 64u << 20);
  struct Case {
    const char* file;
    int kind;  // VHD disk type or VMDK extent kind
    bool compound;
    bool imgcat;
  } cases[] = {
      {"dyn.vhd", 3, true, true},         {"fixed.vhd", 2, false, true},     {"x1m.vhdx", 5, true, false},
      {"x32m.vhdx", 5, true, false},      {"xfixed.vhdx", 5, true, false},   {"sparse.vmdk", 1, false, true},
      {"zg.vmdk", 1, false, true},        {"flat-flat.vmdk", 0, false, true},
  };
  // The fixed seed repeats the same scattered reads on every run.
  std::mt19937 random(22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto d = Open(dir + "/" + c.file);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->SectorSize(), 512u);
    EXPECT_EQ(d->SectorCount(), 131072u) << "a fixed disk's footer is no sector of the disk";
    EXPECT_EQ(d->IsCompound(), c.compound);
    // The kind is checked against VHDDrive::diskType or VMDKDrive::extentKind, whichever class the
    // name produced.
    if (auto* v = dynamic_cast<VHDDrive*>(d.get())) {
      EXPECT_EQ(v->diskType, c.kind);
    } else if (auto* m = dynamic_cast<VMDKDrive*>(d.get())) {
      EXPECT_EQ(m->extentKind, c.kind);
    } else {
      ADD_FAILURE() << "not a virtual-disk drive";
    }
    // flat-flat.vmdk is the extent file, and qemu's md5 for it is recorded under its descriptor's
    // name, flat.vmdk.
    const std::string peer = c.file == std::string("flat-flat.vmdk") ? Peer(dir, "flat.vmdk", "qemu")
                                                                     : Peer(dir, c.file, "qemu");
    EXPECT_EQ(DriveMd5(*d), peer) << "qemu-img convert -O raw";
    if (c.imgcat) {
      // Only the files with imgcat set have an img_cat md5. Reading them in 64 KiB requests into
      // our own buffer also hashes that path.
      EXPECT_EQ(DriveMd5(*d, 0x10000, true), Peer(dir, c.file, "imgcat")) << "img_cat";
    }
    // Scattered reads of odd lengths, into our buffer and into the drive's.
    for (int i = 0; i < 200; ++i) {
      // The read is 1 to 700 sectors, and first is kept below 131072 - sectors so it ends inside
      // the disk; for 700 sectors, first is below 130372.
      const uint32_t sectors = 1 + random() % 700;
      const int64_t first = int64_t(random() % (131072 - sectors));
      std::vector<uint8_t> mine(sectors * 512);
      const bool own = i % 2 == 0;
      uint8_t* p = d->ReadSectors(first, sectors * 512, 0x10000, own ? mine.data() : nullptr, true);
      ASSERT_TRUE(p);
      // The drive's bytes must equal basic.img at the same byte offset.
      ASSERT_EQ(memcmp(p, raw.data() + first * 512, sectors * 512), 0) << first << " " << sectors;
    }
    EXPECT_EQ(d->TotalErrors(), 0u);
  }
}

TEST_F(VirtualDiskFilesTest, UnallocatedZeroAndWrittenBlocks) {
  FILES_OR_SKIP(dir);
  for (const char* file : {"sp-dyn.vhd", "sp-1m.vhdx", "sp-32m.vhdx", "sp.vmdk", "sp-zg.vmdk"}) {
    SCOPED_TRACE(file);
    auto d = Open(dir + "/" + file);
    ASSERT_TRUE(d);
    // 32768 sectors is 16 MiB, probed below in 1 MiB (2048-sector) steps.
    EXPECT_EQ(d->SectorCount(), 32768u);
    EXPECT_EQ(DriveMd5(*d), Peer(dir, file, "qemu"));
    // 0x5A bytes in block 3, and zeros in blocks 9 and 14, as the sp files are expected to hold.
    EXPECT_EQ(Sector(*d, 3 * 2048), std::string(512, '\x5a'));
    EXPECT_EQ(Sector(*d, 9 * 2048 + 7), std::string(512, '\0'));
    EXPECT_EQ(Sector(*d, 14 * 2048), std::string(512, '\0'));
  }
}

TEST_F(VirtualDiskFilesTest, QuickScanListsAndRecoversAsOnTheRawImage) {
  FILES_OR_SKIP(dir);
  auto dvscan = [](const std::string& args) {
    // stderr is merged so that a failed run's output is shown with its status.
    return RunCommandStatus(std::string(DV_BINARY_DIR) + "/bin/dvscan " + args + " 2>&1");
  };
  const TempFolder tmpTemp("vdisk_scan");
  const std::string tmp = tmpTemp.Path();
  const CommandRun rawRun = dvscan("--list '" + tmp + "/raw.tsv' '" + dir + "/basic.img'");
  ASSERT_EQ(rawRun.rc, 0) << rawRun.out;
  const std::string rawList = ReadFileText(tmp + "/raw.tsv");
  // More than ten lines, so the raw image's list is not trivially short.
  ASSERT_GT(std::count(rawList.begin(), rawList.end(), '\n'), 10);
  std::map<std::string, std::string> icat;
  {
    std::istringstream md5s(ntfs_fixture::Report("basic", "icat-md5"));
    std::string line;
    while (std::getline(md5s, line)) {
      // Each line holds the md5, two spaces, a second field, a space, then the path. The md5 is
      // the text before the double space and the path is the text after the next space.
      const size_t a = line.find("  "), b = line.find(' ', a + 2);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string path = line.substr(b + 1);
      // Metadata files whose names start with '$', and the recycle bin, are left out of the
      // comparison.
      if (path[0] == '$' || path.find("$RECYCLE.BIN") != std::string::npos) continue;
      icat[path] = line.substr(0, a);
    }
  }
  ASSERT_FALSE(icat.empty());
  for (const char* file : {"dyn.vhd", "fixed.vhd", "x1m.vhdx", "x32m.vhdx", "xfixed.vhdx", "sparse.vmdk", "zg.vmdk",
                           "flat-flat.vmdk"}) {
    SCOPED_TRACE(file);
    const std::string out = tmp + "/" + file;
    const CommandRun run = dvscan("--list '" + out + ".tsv' --recover '" + out + ".d' '" + dir + "/" + file + "'");
    ASSERT_EQ(run.rc, 0) << run.out;
    // Every format must list exactly what the raw image lists, byte for byte.
    EXPECT_EQ(ReadFileText(out + ".tsv"), rawList);
    EXPECT_NE(run.out.find(" failed=0 corrupt=0"), std::string::npos) << run.out;
    int checked = 0;
    for (const auto& [path, md5] : icat) {
      std::string f = out + ".d/" + path;
      // plain.bin and plain-link.bin are hard links, and the recovered copy may carry either name.
      if (path == "plain.bin" && access(f.c_str(), F_OK) != 0) f = out + ".d/plain-link.bin";  // a hard link
      struct stat st;
      // Paths that are recovered as folders have no md5 to compare and are not counted.
      if (stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      EXPECT_EQ(Md5File(f), md5) << path;
      checked++;
    }
    // More than five recovered files must have been checked for each format.
    EXPECT_GT(checked, 5);
  }
}

TEST_F(VirtualDiskFilesTest, DamagedAndUnsupportedFilesAreRefused) {
  FILES_OR_SKIP(dir);
  const std::string vhdx = "Invalid VHDX. Could not parse VHDX's Region";
  // Two 200-character folder names, so the chain below builds one very long path.
  const std::string deep = dir + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {dir + "/so.vmdk", "Compressed (stream-optimized) VMDK files are not supported."},
      {dir + "/flat.vmdk",
       dir + "/flat.vmdk is a VMDK text descriptor: open its extent file " + dir + "/flat-flat.vmdk instead."},
      {dir + "/bad-block0.vhd",
       "Invalid VHD header: a block size of 0 bytes (a power of two from 4 KiB to 256 MiB is "
       "needed)."},
      {dir + "/bad-block3m.vhdx", vhdx},
      {dir + "/bad-sector1000.vhdx", vhdx},
      {dir + "/bad-regions.vhdx", vhdx},
      {dir + "/bad-grain0.vmdk", "Invalid VMDK header"},
      {dir + "/bad-capacity.vmdk",
       "Invalid VMDK header: a capacity of 2147483648 sectors needs 32768 grain directory entries, more than fit "
       "before the grains at sector 128."},
      // A disk of several extent files, whichever of its files is opened.
      {dir + "/split.vmdk", dir + "/split.vmdk is a VMDK text descriptor of 2 extent files (" + dir +
                                "/split-s001.vmdk, " + dir +
                                "/split-s002.vmdk): this version does not read a disk of several extent files."},
      {dir + "/split-s001.vmdk", dir + "/split-s001.vmdk is extent 1 of the 2 of the VMDK disk " + dir +
                                     "/split.vmdk describes: alone it is not the whole disk, and this version does "
                                     "not read a disk of several extent files. Its other extent files: " +
                                     dir + "/split-s002.vmdk."},
      {dir + "/hand-b.vmdk", dir + "/hand-b.vmdk is extent 2 of the 2 of the VMDK disk " + dir +
                                 "/hand.vmdk describes: alone it is not the whole disk, and this version does not "
                                 "read a disk of several extent files. Its other extent files: " +
                                 dir + "/hand-a.vmdk."},
      {dir + "/hand-a.vmdk", dir + "/hand-a.vmdk is extent 1 of the 2 of the VMDK disk " + dir +
                                 "/hand.vmdk describes: alone it is not the whole disk, and this version does not "
                                 "read a disk of several extent files. Its other extent files: " +
                                 dir + "/hand-b.vmdk."},
      {dir + "/lost.vmdk", dir + "/lost.vmdk is a VMDK text descriptor naming the extent file " + dir +
                               "/lost-flat.vmdk, which is missing."},
      {"VMDK(" + dir + "/base.vmdk|" + dir + "/split-s002.vmdk)",
       dir + "/split-s002.vmdk is extent 2 of the 2 of the VMDK disk " + dir +
           "/split.vmdk describes, not a differencing image: it cannot be a file of a chained image."},
      // A bad file anywhere in a chain refuses the chain.
      {"VHD(" + dir + "/bad-block0.vhd|" + dir + "/dyn.vhd)",
       "Invalid VHD header: a block size of 0 bytes (a power of two from 4 KiB to 256 MiB is needed)."},
      {"VMDK(" + dir + "/base.vmdk|" + dir + "/so.vmdk)",
       "Compressed (stream-optimized) VMDK files are not supported."},
      // Members that cannot stand in a definition.
      {"VHD(" + dir + "/dyn.vhd|relative.vhd)",
       "A file of a chained image must be an absolute path without '|' or ')': \"relative.vhd\" in VHD(" + dir +
           "/dyn.vhd|relative.vhd)."},
      {"VHD(" + dir + "/a)b.vhd)", "A file of a chained image must be an absolute path without '|' or ')': \"" + dir +
                                       "/a)b.vhd\" in VHD(" + dir + "/a)b.vhd)."},
      {"VHD()", "A file of a chained image must be an absolute path without '|' or ')': \"\" in VHD()."},
      {"VHD(|)", "A file of a chained image must be an absolute path without '|' or ')': \"\" in VHD(|)."},
      {"VHD(" + dir + "/dyn.vhd||" + dir + "/dyn.vhd)",
       "A file of a chained image must be an absolute path without '|' or ')': \"\" in VHD(" + dir + "/dyn.vhd||" +
           dir + "/dyn.vhd)."},
      {dir + "/missing.vhd", dir + "/missing.vhd: No such file or directory"},
      // Whole paths in a chain are read as they are, however long the name
      // they make: a missing file (the newest is opened first) is named, not
      // the name called invalid.
      {"VHD(" + dir + "/dyn.vhd|" + deep + "/c1.vhd|" + deep + "/c2.vhd|" + deep + "/c3.vhd|" + deep + "/c4.vhd|" +
           deep + "/c5.vhd)",
       deep + "/c5.vhd: No such file or directory"},
      {"VHD(" + dir + "/dyn.vhd|/" + std::string(5000, 'a') + ")", "Invalid drive: /" + std::string(5000, 'a') + "."},
  };
  for (const Case& c : cases) {
    // Trimmed because some names run past 5000 characters.
    SCOPED_TRACE(c.name.substr(0, 200));
    EXPECT_EQ(Refused(c.name), c.message);
  }
  // Split extents without their descriptor are known by their names; one
  // without the other names it missing.
  {
    const TempFolder split("vdisk_split");
    const std::string t = split.Path();
    // The two split extents are copied without their descriptor, so each must be recognised from
    // its own name alone.
    ASSERT_EQ(RunCommandStatus("cp '" + dir + "/split-s001.vmdk' '" + dir + "/split-s002.vmdk' '" + t + "/'").rc, 0);
    EXPECT_EQ(Refused(t + "/split-s002.vmdk"),
              t + "/split-s002.vmdk is extent 2 of 2 of a split VMDK disk whose descriptor is not beside it: alone it "
                  "is not the whole disk, and this version does not read a disk of several extent files. Its other "
                  "extent files: " + t + "/split-s001.vmdk.");
    // With the descriptor beside it and s002 removed, the message for s001 must also name s002 as
    // missing.
    ASSERT_EQ(RunCommandStatus("cp '" + dir + "/split.vmdk' '" + t + "/' && rm '" + t + "/split-s002.vmdk'").rc, 0);
    EXPECT_EQ(Refused(t + "/split-s001.vmdk"),
              t + "/split-s001.vmdk is extent 1 of the 2 of the VMDK disk " + t +
                  "/split.vmdk describes: alone it is not the whole disk, and this version does not read a disk of "
                  "several extent files. Its other extent files: " + t + "/split-s002.vmdk. " + t +
                  "/split-s002.vmdk is missing.");
  }
  // Nothing stays open: no file is left a protected source.
  EXPECT_FALSE(theTrace().IsProtectedSource(dir + "/so.vmdk"));
  // The refusals above must not leave any file held as a protected source.
  EXPECT_FALSE(theTrace().IsProtectedSource(dir + "/dyn.vhd"));
  // Different sector sizes cannot be chained.
  const TempFolder tmpTemp("vdisk_4k");
  const std::string tmp = tmpTemp.Path();
  // A 4 MiB VHDX built with 4096-byte logical sectors. Chaining it with the 512-byte dyn.vhd must
  // fail, yet alone it opens as 4 MiB / 4096 = 1024 sectors.
  VhdxFile v(4 * kMiB, uint32_t(kMiB), 4096, 4 * kMiB);
  WriteFileText(tmp + "/sect4k.vhdx", std::string(v.b.begin(), v.b.end()));
  EXPECT_NE(Refused("VHD(" + tmp + "/sect4k.vhdx|" + dir + "/dyn.vhd)").find("different sector sizes"),
            std::string::npos);
  auto d = Open(tmp + "/sect4k.vhdx");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SectorSize(), 4096u);
  EXPECT_EQ(d->SectorCount(), 1024u);
  EXPECT_EQ(Sector(*d, 5), std::string(4096, '\0'));
}

TEST_F(VirtualDiskFilesTest, ReadingRules) {
  FILES_OR_SKIP(dir);
  // The opener is given no bad ranges; it only counts the calls that reach the file.
  auto state = std::make_shared<FaultState>();
  FaultyOpener opener(state);
  auto d = Open(dir + "/sparse.vmdk");
  ASSERT_TRUE(d);
  // Sector -1: message 362 and no data.
  EXPECT_EQ(d->ReadSectors(-1, 512, 0x10000, nullptr, true), nullptr);
  // No data comes back, and the error text is that message formatted with the sector, -1.
  EXPECT_EQ(LastErrorText(), FormatW(Msg(362), int64_t(-1)));
  // More than the transfer size is refused.
  EXPECT_EQ(d->ReadSectors(0, d->TransferSize() + 512, 0x10000, nullptr, true), nullptr);
  // A second read of the same sectors into the drive's buffer comes from it.
  uint8_t* first = d->ReadSectors(2048, 65536, 0x10000, nullptr, true);
  ASSERT_TRUE(first);
  const std::string kept(reinterpret_cast<char*>(first), 65536);
  const size_t calls = state->CallCount();
  // The first read covered sectors 2048 to 2175. Sector 2050 starts 2 * 512 = 1024 bytes into it,
  // and an unchanged call count shows the file was not read again.
  uint8_t* again = d->ReadSectors(2050, 4096, 0x10000, nullptr, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), 4096), kept.substr(1024, 4096));
  EXPECT_EQ(state->CallCount(), calls);
  // A read asked for without waiting is ended by FinishRead.
  std::vector<uint8_t> mine(4096);
  // Without waiting, ReadSectors returns kReadStarted, and FinishRead hands back the caller's
  // buffer filled.
  EXPECT_EQ(d->ReadSectors(2048, 4096, 0x10000, mine.data(), false), Drive::kReadStarted);
  EXPECT_EQ(d->FinishRead(), mine.data());
  EXPECT_EQ(std::string(mine.begin(), mine.end()), kept.substr(0, 4096));
  // Past the end: zeros, no error.
  std::vector<uint8_t> tail(8 * 512, 0xAB);
  // Starts two sectors before the end: the first 1024 bytes are disk data, and the other 3072 must
  // be overwritten from 0xAB to zeros.
  ASSERT_TRUE(d->ReadSectors(int64_t(d->SectorCount()) - 2, 8 * 512, 0x10000, tail.data(), true));
  EXPECT_TRUE(std::all_of(tail.begin() + 1024, tail.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(d->TotalErrors(), 0u);
}

TEST_F(VirtualDiskFilesTest, ReadErrorsOfTheFileCountAndAreNotKept) {
  FILES_OR_SKIP(dir);
  const std::string raw = ReadFileText(dir + "/basic.img");
  // dyn.vhd: footer copy, header, then its table at byte 1536.
  auto state = std::make_shared<FaultState>();
  // The state is shared with the opener, so ranges added or cleared later affect reads that are
  // already open.
  state->bad.push_back({1536, 2048});
  FaultyOpener opener(state);
  auto d = Open(dir + "/dyn.vhd");
  ASSERT_TRUE(d);
  const uint8_t* p = d->ReadSectors(5000, 512, 0x10000, nullptr, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 512), std::string(512, '\0'));
  // One unreadable table read counts one error, and its blocks read as zeros here.
  EXPECT_EQ(d->TotalErrors(), 1u) << "an unreadable table is a read error, never a hole";
  state->bad.clear();
  // The same sector now reads the real data, so the failed table read was not cached.
  EXPECT_EQ(Sector(*d, 5000), raw.substr(5000 * 512, 512)) << "the zeros were not kept";
  EXPECT_EQ(d->TotalErrors(), 1u);
  // The data of a block.
  const std::string vhd = ReadFileText(dir + "/dyn.vhd");
  // The first big-endian table entry, block 0's entry; the bad range is the sector one past the
  // sector it names.
  const uint32_t entry = GetBigEndian(vhd.data() + 1536, 4);
  state->bad.push_back({(uint64_t(entry) + 1) * 512, (uint64_t(entry) + 2) * 512});
  std::vector<uint8_t> mine(65536);
  // The read still returns data, and the damaged sector adds a second counted error.
  ASSERT_TRUE(d->ReadSectors(0, 65536, 0x10000, mine.data(), true));
  EXPECT_EQ(d->TotalErrors(), 2u);
}

TEST_F(VirtualDiskFilesTest, DynamicVhdOnADiskOf4096ByteSectors) {
  FILES_OR_SKIP(dir);
  // Loop devices and mounting need root.
  if (getuid() != 0 || !HaveTool("losetup") || !HaveTool("mkfs.ext4")) GTEST_SKIP() << "needs root, losetup, mke2fs";
  const TempFolder tmpTemp("vdisk_host4k");
  const std::string tmp = tmpTemp.Path();
  const std::string img = tmp + "/host.img", mnt = tmp + "/mnt";
  RunCommand("truncate -s 64M '" + img + "' && mkdir -p '" + mnt + "'");
  // The loop device presents 4096-byte sectors, so the file system on it, and the VHD copied
  // there, sit on a 4096-byte host disk.
  LoopDevice loop(img, "--sector-size 4096");
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  const bool mounted = RunCommandStatus("mkfs.ext4 -q -F '" + loop.path() + "' >/dev/null 2>&1 && mount '" +
                                        loop.path() + "' '" + mnt + "' && cp '" + dir + "/dyn.vhd' '" + mnt +
                                        "/on4k.vhd'")
                           .rc == 0;
  if (mounted) {
    EXPECT_EQ(GetPathSectorSize(FromUtf8(mnt + "/on4k.vhd")), 4096);
    auto d = Open(mnt + "/on4k.vhd");
    if (d) {
      // The drive still reads as 512-byte sectors whatever the host disk's sector size.
      EXPECT_EQ(d->SectorSize(), 512u);
      EXPECT_EQ(d->SectorCount(), 131072u);
      EXPECT_EQ(DriveMd5(*d), Peer(dir, "dyn.vhd", "qemu"));
    }
  }
  // Cleanup runs before the final ASSERT so that an unmounted or failed case still detaches the
  // loop device.
  RunCommand("umount '" + mnt + "' 2>/dev/null");
  loop.Detach();
  ASSERT_TRUE(mounted);
}

// ---- chains ----

TEST_F(VirtualDiskChainTest, VmdkChains) {
  FILES_OR_SKIP(dir);
  const std::string base = dir + "/base.vmdk", c1 = dir + "/c1.vmdk", c2 = dir + "/c2.vmdk", zc = dir + "/zc.vmdk";
  struct Case {
    std::string name;
    int depth;
    std::string peer;
  } cases[] = {
      {base, 1, "base.vmdk"},
      {"VMDK(" + base + ")", 1, "base.vmdk"},
      {"VMDK(" + base + "|" + c1 + ")", 2, "c1.vmdk"},
      {"VMDK(" + base + "|" + c1 + "|" + c2 + ")", 3, "c2.vmdk"},
      {"VMDK(" + base + "|" + zc + ")", 2, "zc.vmdk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Open(c.name);
    ASSERT_TRUE(d);
    auto* v = dynamic_cast<VMDKDrive*>(d.get());
    ASSERT_TRUE(v);
    // A single file and VMDK(single file) both have depth 1, and IsCompound is expected only for
    // deeper chains.
    EXPECT_EQ(v->ChainDepth(), c.depth);
    EXPECT_EQ(v->IsCompound(), c.depth > 1);
    // Each chain must read as qemu reads its newest file.
    EXPECT_EQ(DriveMd5(*d), Peer(dir, c.peer, "qemu"));
  }
  // A zeroed grain (entry 1) reads zeros though the parent holds data.
  auto chain = Open("VMDK(" + base + "|" + zc + ")");
  auto alone = Open(base);
  ASSERT_TRUE(chain && alone);
  EXPECT_EQ(Sector(*alone, 2048 + 5), std::string(512, '\x11'));
  // The same sector holds 0x11 in base alone but reads as zeros through the child.
  EXPECT_EQ(Sector(*chain, 2048 + 5), std::string(512, '\0'));
  EXPECT_EQ(Sector(*chain, 4096 + 5), std::string(512, '\x41'));
  EXPECT_EQ(Sector(*chain, 8192 * 2 + 5), std::string(512, '\x12')) << "from the parent";
  // A child without its parent is refused naming the parent; a chain out of
  // order naming the order its ids give.
  EXPECT_EQ(Refused(c2), c2 +
                             " is a differencing image: its parent \"c1.vmdk\" is needed. Open the parent and this "
                             "file together as a chained image, oldest first: VMDK(" +
                             c1 + "|" + c2 + ").");
  // The correct order is reported from the files' ids, not from the order given.
  EXPECT_EQ(Refused("VMDK(" + base + "|" + c2 + "|" + c1 + ")"),
            "The files of the chained image are not in order: " + base + " is not the parent of " + c2 +
                ". Oldest first, they are VMDK(" + base + "|" + c1 + "|" + c2 + ").");
}

// The differencing chain of tests/fixtures/vdisk, unpacked into the cache.
std::string DiffChain() {
  // The static keeps the unpack to once a process; an empty string when the script fails makes
  // each caller skip.
  static std::string folder = [] {
    const std::string out = FixtureCache() + "/diffchain";
    return RunFixtureScript("vdisk/unpack_diffchain.sh", out, ">/dev/null 2>&1") == 0 ? out : std::string();
  }();
  return folder;
}

// "md5  child vhdiN" lines of the recorded vhdimount views.
std::map<std::string, std::string> RecordedViews() {
  std::map<std::string, std::string> views;
  std::istringstream in(ReadFileText(std::string(DV_SOURCE_DIR) + "/tests/fixtures/vdisk/diffchain.peers.txt"));
  std::string line;
  // Keys are "child vhdiN", for example "c7.vhd vhdi8", each mapped to the 32-hex md5 that opens
  // its line.
  std::regex rx("^([0-9a-f]{32})  (\\S+) (vhdi\\d+)$");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, rx)) views[m[2].str() + " " + m[3].str()] = m[1];
  return views;
}

TEST_F(VirtualDiskChainTest, DifferencingVhdChainsReadAsVhdimountShowsThem) {
  const std::string dir = DiffChain();
  if (dir.empty()) GTEST_SKIP() << "xz or tar missing";
  const std::map<std::string, std::string> views = RecordedViews();
  ASSERT_EQ(views.size(), 54u);
  if (HaveTool("vhdiinfo")) {
    // The generator's files are what the format says: a differential disk
    // naming its parent's identifier.
    const std::string info = RunCommand("vhdiinfo '" + dir + "/c1.vhd' 2>&1");
    EXPECT_NE(info.find("Disk type\t\t: Differential"), std::string::npos) << info;
    // The 16 bytes at offset 68 of p.vhd, printed byte by byte in vhdiinfo's grouped form, must
    // appear as c1.vhd's parent identifier.
    const std::string parent = ReadFileText(dir + "/p.vhd").substr(68, 16);
    char id[40];
    const auto* u = reinterpret_cast<const uint8_t*>(parent.data());
    snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
             u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    EXPECT_NE(info.find(std::string("Parent identifier\t: ") + id), std::string::npos) << info << id;
  }
  auto chain = [&](int children) {
    // chain(2) gives VHD(dir/p.vhd|dir/c1.vhd|dir/c2.vhd).
    std::string name = "VHD(" + dir + "/p.vhd";
    for (int i = 1; i <= children; ++i) name += "|" + dir + "/c" + std::to_string(i) + ".vhd";
    return name + ")";
  };
  struct Case {
    int children;
    int depth;
    std::string view;
  } cases[] = {
      {0, 1, "c1.vhd vhdi1"},  // the parent alone: qemu's dynamic disk
      {1, 2, "c1.vhd vhdi2"},
      {2, 3, "c2.vhd vhdi3"},  // 4 MiB blocks: bitmaps of two sectors
      {3, 4, "c3.vhd vhdi4"},
      {8, 8, "c7.vhd vhdi8"},  // nine files: the first eight are opened
      {9, 8, "c7.vhd vhdi8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    auto d = Open(chain(c.children));
    ASSERT_TRUE(d);
    auto* v = dynamic_cast<VHDDrive*>(d.get());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ChainDepth(), c.depth);
    // Type 4 for a chain that has children, type 3 for the dynamic parent alone.
    EXPECT_EQ(v->diskType, c.children ? 4 : 3);
    // Odd child counts read into our own buffer, even ones into the drive's.
    EXPECT_EQ(DriveMd5(*d, 0x100000, c.children % 2 == 1), views.at(c.view));
  }
  // The ninth file's view differs from the eighth's, so reading it wrongly would show.
  EXPECT_NE(views.at("c7.vhd vhdi8"), views.at("c8.vhd vhdi9"));
  // A child alone is refused, naming its parent from the header and the
  // locator; chains out of order name the order the unique ids give.
  const std::string c1 = dir + "/c1.vhd", c2 = dir + "/c2.vhd", p = dir + "/p.vhd";
  // The parent is named both from the header and from the locator's relative form.
  EXPECT_EQ(Refused(c1), c1 +
                             " is a differencing image: its parent \"p.vhd\" or \".\\p.vhd\" is needed. Open the "
                             "parent and this file together as a chained image, oldest first: VHD(" +
                             p + "|" + c1 + ").");
  EXPECT_EQ(Refused("VHD(" + c1 + "|" + p + ")"), "The files of the chained image are not in order: the oldest file, " +
                                                      c1 +
                                                      ", is itself a differencing image. Oldest first, they are "
                                                      "VHD(" +
                                                      p + "|" + c1 + ").");
  EXPECT_EQ(Refused("VHD(" + p + "|" + c2 + "|" + c1 + ")"),
            "The files of the chained image are not in order: " + p + " is not the parent of " + c2 +
                ". Oldest first, they are VHD(" + p + "|" + c1 + "|" + c2 + ").");
}

TEST_F(VirtualDiskChainTest, EveryFileOfTheChainIsProtected) {
  const std::string dir = DiffChain();
  if (dir.empty()) GTEST_SKIP() << "xz or tar missing";
  const std::string p = dir + "/p.vhd", c1 = dir + "/c1.vhd", c2 = dir + "/c2.vhd";
  {
    auto d = Open("VHD(" + p + "|" + c1 + "|" + c2 + ")");
    ASSERT_TRUE(d);
    auto* v = dynamic_cast<VHDDrive*>(d.get());
    ASSERT_TRUE(v);
    const std::vector<SourceIdentity> ids = v->ChainIdentities();
    ASSERT_EQ(ids.size(), 3u);
    // Identities are listed newest first: c2, then c1, then p.
    EXPECT_EQ(ids[0].imagePath, c2);
    EXPECT_EQ(ids[2].imagePath, p);
    for (const std::string& f : {p, c1, c2}) {
      EXPECT_TRUE(theTrace().IsProtectedSource(f)) << f;
      // While the drive is open, no file of the chain may be used as a destination.
      EXPECT_FALSE(d->IsSafeVolume(FromUtf8(f))) << f;
    }
    const TempFolder otherTemp("vdisk_dest");
    const std::string other = otherTemp.Path();
    // A folder that is no file of the chain is accepted as a destination.
    EXPECT_TRUE(d->IsSafeVolume(FromUtf8(other + "/out")));
  }
  // Destroying the drive at the end of the block releases the protection on all three files.
  for (const std::string& f : {p, c1, c2}) EXPECT_FALSE(theTrace().IsProtectedSource(f)) << f;
}

TEST_F(VirtualDiskChainTest, DestinationInsideALoopMountOfAParentIsRefused) {
  FILES_OR_SKIP(dir);
  if (getuid() != 0 || !HaveTool("mkfs.ext4") || !HaveTool("qemu-img")) GTEST_SKIP() << "needs root, mke2fs";
  // A flat extent holding an ext4 volume (with its descriptor, which qemu
  // needs to chain to it), a sparse child over it.
  const TempFolder tmpTemp("vdisk_loopdest");
  const std::string tmp = tmpTemp.Path();
  const std::string base = tmp + "/base-flat.vmdk", child = tmp + "/child.vmdk", mnt = tmp + "/mnt";
  // monolithicFlat writes the descriptor base.vmdk beside base-flat.vmdk; qemu needs it to create
  // the child, while the drive opens the flat extent directly.
  ASSERT_EQ(RunCommandStatus("cd '" + tmp + "' && truncate -s 16M ext.img && mkfs.ext4 -q -F ext.img && "
                             "qemu-img convert -O vmdk -o subformat=monolithicFlat ext.img base.vmdk && "
                             "qemu-img create -q -f vmdk -b base.vmdk -F vmdk child.vmdk && mkdir -p mnt")
                .rc,
            0);
  auto d = Open("VMDK(" + base + "|" + child + ")");
  ASSERT_TRUE(d);
  // Sector 2 is byte 1024, the superblock, and its magic at offset 56 must come through the child
  // unchanged.
  EXPECT_EQ(Sector(*d, 2).substr(56, 2), "\x53\xEF") << "the ext4 superblock, through the child";
  if (RunCommandStatus("mount -o loop,ro '" + base + "' '" + mnt + "' 2>/dev/null").rc == 0) {
    // The mount is of the flat extent that the chain reads, so a destination inside it is refused.
    EXPECT_FALSE(d->IsSafeVolume(FromUtf8(mnt + "/recovered")));
    RunCommand("umount '" + mnt + "'");
  } else {
    ADD_FAILURE() << "cannot loop-mount " << base;
  }
  EXPECT_TRUE(d->IsSafeVolume(FromUtf8(tmp + "/recovered")));
  d.reset();
}

TEST_F(VirtualDiskChainTest, CopyOnWriteBaseUnderAHostedSparseChild) {
  // A copy-on-write extent: 16384 sectors, grains of 8 sectors, one grain
  // table of 4096 entries at sector 8, grains from sector 40.
  const TempFolder tmpTemp("vdisk_cowd");
  const std::string tmp = tmpTemp.Path();
  Bytes cow = CowdVmdk(16384, 8, 4, 2, (40 + 3 * 8) * 512);
  // Directory entry 0 points at the table at sector 8, and entry 1 is 0.
  Put32(cow, 4 * 512, 8);
  Put32(cow, 4 * 512 + 4, 0);
  // Table entries put grain 0 at sector 40, grain 3 at 48 and grain 4 at 56; the fill below gives
  // them 0xC0, 0xC1 and 0xC2.
  Put32(cow, 8 * 512 + 4 * 0, 40);
  Put32(cow, 8 * 512 + 4 * 3, 48);
  Put32(cow, 8 * 512 + 4 * 4, 56);
  for (int g = 0; g < 3; ++g) memset(cow.data() + (40 + 8 * g) * 512, 0xC0 + g, 8 * 512);
  WriteFileText(tmp + "/base.vmdk", std::string(cow.begin(), cow.end()));
  // The child: 8 grains a table; grain 0 zeroed, grain 4 its own, the
  // second table absent (the parent's).
  Bytes kid = SparseVmdk(16384, 8, 8, 1, 24 * 512);
  // The child's directory has only entry 0 set, a table at sector 4; the others are 0, left to the
  // parent.
  for (uint32_t t = 0; t < 256; ++t) Put32(kid, 512 + 4 * t, t == 0 ? 4 : 0);
  // Entry 0 is 1, which marks grain 0 zeroed; entry 4 points at sector 16, filled with 0xD4.
  Put32(kid, 4 * 512 + 4 * 0, 1);
  Put32(kid, 4 * 512 + 4 * 4, 16);
  memset(kid.data() + 16 * 512, 0xD4, 8 * 512);
  WriteFileText(tmp + "/child.vmdk", std::string(kid.begin(), kid.end()));

  auto base = Open(tmp + "/base.vmdk");
  ASSERT_TRUE(base);
  EXPECT_EQ(dynamic_cast<VMDKDrive*>(base.get())->extentKind, 2);
  EXPECT_EQ(base->SectorCount(), 16384u);
  auto d = Open("VMDK(" + tmp + "/base.vmdk|" + tmp + "/child.vmdk)");
  ASSERT_TRUE(d);
  // Expected result: grain 0's 0xC0 hidden by the child's zeroed grain, grain 3 from the parent,
  // grain 4's 0xC2 replaced by the child's 0xD4, and zeros elsewhere.
  std::string want(16384 * 512, '\0');
  memset(want.data() + 3 * 8 * 512, 0xC1, 8 * 512);   // grain 3: the parent's
  memset(want.data() + 4 * 8 * 512, 0xD4, 8 * 512);   // grain 4: the child's
  std::string got(16384 * 512, 'x');
  // Eight reads of 2048 sectors cover the 16384 sectors.
  for (int64_t s = 0; s < 16384; s += 2048)
    ASSERT_TRUE(d->ReadSectors(s, 2048 * 512, 0x10000, got.data() + s * 512, true));
  EXPECT_TRUE(got == want) << "grain 0 zeroed in the child, grain 3 from the copy-on-write base";
  // The base alone still shows 0xC0 in grain 0, so the zeros came from the child.
  EXPECT_EQ(Sector(*base, 1).substr(0, 1), "\xC0");
}

TEST_F(VirtualDiskChainTest, NamesGiveTheirDrives) {
  struct Case {
    const char16_t* name;
    bool vhd;
  } cases[] = {{u"/x/disk.VHDX", true}, {u"VHD(/a.vhd|/b.vhd)", true}, {u"/x/disk.vhd", true},
               {u"/x/disk.vmdk", false}, {u"VMDK(/a.vmdk)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    Drive* d = CreateDrive(c.name);
    ASSERT_TRUE(d);
    EXPECT_EQ(dynamic_cast<VHDDrive*>(d) != nullptr, c.vhd);
    EXPECT_EQ(dynamic_cast<VMDKDrive*>(d) != nullptr, !c.vhd);
    // None of these files exist, so creating the drive works but initialising it throws.
    EXPECT_THROW(d->InitDrive(c.name), DvCodeError) << "no such files";
    DeleteDrive(&d);
    // DeleteDrive frees the drive and clears the caller's pointer.
    EXPECT_EQ(d, nullptr);
  }
}

}  // namespace
