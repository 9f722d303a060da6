// The exFAT images kept in tests/fixtures/exfat (made by make_exfat.sh
// through exfat-fuse, so runs without FUSE test them too), unpacked into
// the fixture cache with their recorded peer reports beside them.
#pragma once
#include <cstdlib>
#include <string>

#include "tests/support/FixtureRun.h"
#include "tests/support/TestUtil.h"

// The folder holding exfat.img, exfat-hostile.img and exfat-disk.img with
// their reports under make_exfat.sh's names; empty when xz is missing.
inline std::string CommittedExFatFolder() {
  static const std::string folder = UnpackedSamples("exfat", "exfat-committed");
  return folder;
}
