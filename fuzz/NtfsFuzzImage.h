// The NTFS volume the record fuzzers lay their bytes over: the test suite's
// basic.img, unpacked once beside the fuzz binaries (DV_FUZZ_NTFS_IMAGE names
// another).
#pragma once
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

inline std::string NtfsFuzzImagePath() {
  if (const char* env = std::getenv("DV_FUZZ_NTFS_IMAGE")) return env;
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string dir(buf, size_t(n));
  dir = dir.substr(0, dir.rfind('/'));
  const std::string img = dir + "/../record_basic.img";
  if (access(img.c_str(), R_OK) != 0) {
    // A temporary of each process's own: targets run side by side.
    const std::string cmd = "xz -dc '" + dir + "/../../tests/fixtures/ntfs/basic.img.xz' > " + img + ".tmp.$$ && mv " +
                            img + ".tmp.$$ " + img;
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return img;
}
