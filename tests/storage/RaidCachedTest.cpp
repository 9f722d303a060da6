// A RAID set's copies from its members' page cache (RDrive::CachedReader),
// which a pass's test threads use in place of the set's reads: the same
// bytes the set reads, on the layouts mkraid.py writes; nothing where the
// set must rebuild or read a member itself; and a Long Scan through the
// set lists what it lists of the image.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Globals.h"
#include "platform/Memory.h"
#include "storage/RDrive.h"
#include "tests/support/FaultySource.h"
#include "tests/support/FixtureImage.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/RaidMembers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

using namespace raid_test;

namespace {

std::string SettingsText(const Layout& l) {
  return std::to_string(l.stripe / 1024) + ":" + std::to_string(l.delay) + ":" + std::to_string(l.rotation) + ":" +
         std::to_string(l.mode) + ":" + std::to_string(l.order);
}

class RaidCachedTest : public testing::Test {
 protected:
  TempFolder temp_{"raidcached"};
  void TearDown() override {
    SetBlockSourceOpener(nullptr);
    ClearRaidSettings();
  }
  // The members of the NTFS fixture cut by the layout, and their set's text.
  std::string Cut(const Layout& l, const std::string& image, std::vector<int> missing = {}) {
    const std::string prefix = temp_.Path() + "/" + l.name + "-";
    if (FileSize(prefix + "0") == 0 && !MkRaid(l, image, prefix)) return "";
    return Definition(l, prefix, FileSize(prefix + "0"), std::move(missing));
  }
  GlobalObjectsScope scope;
};

// Every piece of the image, read in 1 MiB requests from an odd sector on
// (so that pieces start and end inside stripes and rows), comes out of the
// reader as the set reads it and as the image holds it.
TEST_F(RaidCachedTest, CopiesWhatTheSetReads) {
  const std::string image = ntfs_fixture::Image("basic");
  if (image.empty()) GTEST_SKIP() << "no NTFS fixture image (xz missing)";
  const std::vector<uint8_t> whole = ntfs_fixture::ReadAt(image, 0, size_t(FileSize(image)));
  for (const Layout& l : {Layout{"r0", 0, 3, 16384, 1, 1, 0, 0}, Layout{"r5", 5, 4, 65536, 1, 2, 0, 0},
                          Layout{"r5d16", 5, 5, 65536, 16, 3, 0, 0}, Layout{"r6", 6, 6, 32768, 1, 5, 1, 2}}) {
    const std::string def = Cut(l, image);
    ASSERT_FALSE(def.empty());
    SCOPED_TRACE(def);
    auto d = OpenSetWith(def, FromUtf8(SettingsText(l)).c_str());
    ASSERT_TRUE(d);
    const auto reader = d->CachedReader();
    ASSERT_TRUE(reader) << "members are image files just written";
    const double held = reader->Resident(0, 2048);
    EXPECT_GE(held, 0.0);
    EXPECT_LE(held, 1.0);
    std::vector<uint8_t> mine(0x100000), theirs(0x100000);
    for (uint64_t at = 0; at < whole.size();) {
      const uint32_t n = uint32_t(std::min<uint64_t>(at == 0 ? 7 * 512 : mine.size(), whole.size() - at));
      memset(mine.data(), 0xEE, n);
      if (!reader->Read(int64_t(at / 512), n, mine.data())) {
        ADD_FAILURE() << "not copied at byte " << at;
        break;
      }
      ASSERT_TRUE(d->ReadSectors(int64_t(at / 512), n, 0x10000, theirs.data(), true));
      ASSERT_EQ(memcmp(mine.data(), theirs.data(), n), 0) << "at byte " << at;
      ASSERT_EQ(memcmp(mine.data(), whole.data() + at, n), 0) << "at byte " << at;
      at += n;
    }
    // Past the set's end nothing is copied.
    EXPECT_FALSE(reader->Read(int64_t(d->SectorCount()) - 1, 1024, mine.data()));
  }
}

// A set that must rebuild has no reader; bytes a member's memory does not
// hold (a bad block) are not copied, so the set reads and counts them.
TEST_F(RaidCachedTest, LeavesRebuildsAndUnheldBytesToTheSet) {
  const std::string image = ntfs_fixture::Image("basic");
  if (image.empty()) GTEST_SKIP() << "no NTFS fixture image (xz missing)";
  const Layout l{"r5", 5, 4, 65536, 1, 2, 0, 0};
  const std::string settings = SettingsText(l);
  {
    auto d = OpenSetWith(Cut(l, image, {1}), FromUtf8(settings).c_str());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->CachedReader()) << "a missing member is rebuilt by the set";
  }
  auto state = std::make_shared<FaultState>();
  state->servesCached = true;
  FaultyOpener opener(state);
  auto d = OpenSetWith(Cut(l, image), FromUtf8(settings).c_str());
  ASSERT_TRUE(d);
  const auto reader = d->CachedReader();
  ASSERT_TRUE(reader);
  // Member bytes 1 MiB on are the set's rows 16 on: 3 MiB into the set.
  state->notCached.push_back({0x100000, 0x100000 + 4096});
  std::vector<uint8_t> buf(0x100000);
  EXPECT_TRUE(reader->Read(0, 0x100000, buf.data()));
  EXPECT_FALSE(reader->Read(3 * 0x100000 / 512, 0x100000, buf.data()));
  EXPECT_LT(reader->Resident(3 * 0x100000 / 512, 2048), 1.0);
}

// The Long Scan's test threads copy a set's chunks themselves: what it
// lists through the set is what it lists of the image.
TEST_F(RaidCachedTest, LongScanThroughTheSetListsTheImage) {
  const std::string image = ntfs_fixture::Image("basic");
  if (image.empty()) GTEST_SKIP() << "no NTFS fixture image (xz missing)";
  const Layout l{"r5", 5, 4, 65536, 1, 2, 0, 0};
  const std::string def = Cut(l, image);
  ASSERT_FALSE(def.empty());
  auto list = [&](const std::string& source, const std::string& raid) {
    const std::string out = temp_.Path() + "/list.tsv";
    std::string cmd = "'" DV_BINARY_DIR "/bin/dvscan' --long --list '" + out + "' ";
    if (!raid.empty()) cmd += "--raid " + raid + " ";
    const CommandRun run = RunCommandStatus(cmd + "'" + source + "' 2>&1 >/dev/null");
    return "rc " + std::to_string(run.rc) + "\n" + RunCommand("cut -f1-4 '" + out + "' | sort");
  };
  const std::string plain = list(image, "");
  ASSERT_NE(plain.find("small.txt"), std::string::npos) << plain;
  EXPECT_EQ(list(def, SettingsText(l)), plain);
}

}  // namespace
