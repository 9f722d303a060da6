// The driver-written HFS+ images kept in tests/fixtures/hfs (made by
// make_hfs_driver.sh through guestfish, so runs without a virtual machine
// test them), unpacked into the fixture cache with their reports beside
// them.
#pragma once
#include <cstdlib>
#include <string>

#include "tests/support/FixtureRun.h"
#include "tests/support/TestUtil.h"

// The folder holding hfs-grown.img and hfs-grown-leaf.img with their
// reports under make_hfs_driver.sh's names; empty when xz is missing.
inline std::string CommittedHfsFolder() {
  static const std::string folder = UnpackedSamples("hfs", "hfs-committed");
  return folder;
}
