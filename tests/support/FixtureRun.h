// Running the image makers of tests/fixtures into the fixture cache.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/TestUtil.h"

// The fixture cache: $DV_FIXTURE_CACHE (ctest sets it), else build/fixtures.
inline std::string FixtureCache() {
  const char* cache = std::getenv("DV_FIXTURE_CACHE");
  return cache && *cache ? std::string(cache) : std::string(DV_BINARY_DIR) + "/fixtures";
}

// Runs tests/fixtures/<script> into `folder`; `tail` adds arguments or
// redirections. The script's exit status (77: a tool, root or device is
// missing), -1 when it did not exit normally. A script returns only when the
// sets it makes are whole in the folder (tests/fixtures/lib.sh, fx_publish).
inline int RunFixtureScript(const std::string& script, const std::string& folder, const std::string& tail = "") {
  std::string command = "bash '" + std::string(DV_SOURCE_DIR) + "/tests/fixtures/" + script + "' '" + folder + "'";
  if (!tail.empty()) command += " " + tail;
  const int rc = std::system(command.c_str());
  return (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
}

// The samples kept in tests/fixtures/<kept> (xz-compressed images and their
// reports) unpacked into the cache's `folder`, each file when it is missing
// there or older than the kept one; the folder, empty when xz is missing or
// a file cannot be unpacked. Each is unpacked (or copied) under a name of
// this process and renamed into place: concurrent tests never see half a
// file.
inline std::string UnpackedSamples(const std::string& kept, const std::string& folder) {
  if (!HaveTool("xz")) return std::string();
  const std::string src = std::string(DV_SOURCE_DIR) + "/tests/fixtures/" + kept;
  const std::string dst = FixtureCache() + "/" + folder;
  const std::string cmd = "mkdir -p '" + dst + "' && cd '" + src + "' && for f in *.xz *.txt; do o='" + dst +
                          "/'\"${f%.xz}\"; if [ ! -s \"$o\" ] || [ \"$f\" -nt \"$o\" ]; then "
                          "if [ \"${f%.xz}\" != \"$f\" ]; then xz -dc \"$f\" >\"$o.$$\"; else cp \"$f\" \"$o.$$\"; fi "
                          "&& mv \"$o.$$\" \"$o\" || exit 1; fi; done";
  return std::system(cmd.c_str()) == 0 ? dst : std::string();
}

// Runs tests/fixtures/<script> into the fixture cache, once per process; the
// cache folder when the script succeeded, else empty (the caller skips).
inline std::string FixtureFolder(const std::string& script) {
  static std::map<std::string, int> status;
  const std::string folder = FixtureCache();
  auto it = status.find(script);
  if (it == status.end()) it = status.emplace(script, RunFixtureScript(script, folder)).first;
  return it->second == 0 ? folder : std::string();
}

// Runs tests/fixtures/<script> into the fixture cache: 0 made (or reused),
// 77 a tool, root or device is missing, else a failure.
inline int MakeFixture(const std::string& script, const std::string& args = "") {
  return RunFixtureScript(script, FixtureCache(), args);
}

// Skips the test when the script cannot make its images here, fails it when
// the script fails.
#define DV_NEED_FIXTURE(script, ...)                                                \
  do {                                                                              \
    const int rc_ = MakeFixture(script, ##__VA_ARGS__);                             \
    if (rc_ == 77) GTEST_SKIP() << script << ": a tool, root or device is missing"; \
    ASSERT_EQ(rc_, 0) << script;                                                    \
  } while (0)

// The same for a script run quietly into `folder`, a subfolder of the
// cache; the skip names what is `missing`.
#define DV_NEED_FIXTURE_IN(folder, script, missing)                       \
  do {                                                                    \
    const int rc_ = RunFixtureScript(script, folder, ">/dev/null 2>&1"); \
    if (rc_ == 77) GTEST_SKIP() << missing;                               \
    ASSERT_EQ(rc_, 0) << script << " failed";                             \
  } while (0)

// `var`: the folder images(&skip) gives, the images a script made. The test
// skips with the reason the function set when the script could not make
// them here, and fails naming `script` when it failed.
#define DV_IMAGES_OR_SKIP(var, images, script)              \
  std::string skip_;                                        \
  const std::string var = images(&skip_);                   \
  if (var.empty() && !skip_.empty()) GTEST_SKIP() << skip_; \
  ASSERT_FALSE(var.empty()) << script " failed"
