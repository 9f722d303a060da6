// Runs the headless driver (bin/dvscan) with a list file and reads the
// listing back.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

struct Listed {
  std::string path;  // relative to the destination, as Save writes it
  uint64_t size = 0;
  bool deleted = false;
  std::string status;
  long node = -1;
  std::string volume;  // the volume's number, empty for none
  std::string kind;    // file, folder, link
};

struct DvscanRun {
  int rc = -1;
  std::string out, err;
  std::vector<Listed> items;
  std::string header;
};

inline DvscanRun Dvscan(const std::string& args) {
  DvscanRun r;
  const TempFolder temp("dvscan");
  const std::string tmp = temp.Path() + "/run";
  const std::string cmd = "'" DV_BINARY_DIR "/bin/dvscan' --list '" + tmp + ".tsv' " + args + " >'" + tmp +
                          ".out' 2>'" + tmp + ".err'";
  const int rc = std::system(cmd.c_str());
  r.rc = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  r.out = RunCommand("cat '" + tmp + ".out'");
  r.err = RunCommand("cat '" + tmp + ".err'");
  std::ifstream in(tmp + ".tsv");
  std::string line;
  std::getline(in, r.header);
  while (std::getline(in, line)) {
    const std::vector<std::string> f = SplitFields(line, '\t');
    if (f.size() < 5) continue;
    Listed l;
    l.path = f[0];
    l.size = std::stoull(f[1]);
    l.deleted = f[2] == "1";
    l.status = f[3];
    l.node = std::stol(f[4]);
    if (f.size() > 5) l.volume = f[5];
    if (f.size() > 6) l.kind = f[6];
    r.items.push_back(l);
  }
  return r;
}

// The listing's paths, each with its size.
inline std::set<std::pair<std::string, uint64_t>> PathsAndSizes(const DvscanRun& r) {
  std::set<std::pair<std::string, uint64_t>> out;
  for (const Listed& l : r.items) out.insert({l.path, l.size});
  return out;
}

// A recovery into `temp`/out, with its Recovery.log.
struct DvscanRecovery {
  DvscanRun run;
  std::string dest, log;
};

inline DvscanRecovery DvscanRecover(const TempFolder& temp, const std::string& args) {
  DvscanRecovery r;
  r.dest = temp.Path() + "/out";
  r.run = Dvscan("--recover '" + r.dest + "' " + args);
  r.log = ReadFileText(r.dest + "/Recovery.log");
  return r;
}

// Of the files given (path -> md5), those the recovery logs Saved must have
// their md5; the count of those and of the others (not Saved).
struct SavedCount {
  int exact = 0, lost = 0;
};
inline SavedCount CountSavedExact(const DvscanRecovery& r, const std::map<std::string, std::string>& md5s) {
  SavedCount n;
  for (const auto& [path, md5] : md5s) {
    const std::string out = r.dest + "/" + path;
    if (r.log.find("Saved: " + out + "\n") != std::string::npos) {
      EXPECT_EQ(Md5File(out), md5) << path << " logged Saved";
      ++n.exact;
    } else {
      ++n.lost;
    }
  }
  return n;
}

// Recovers a copy of `image` with `bytes` written at `at` into `temp`.
inline DvscanRecovery RecoverPatchedCopy(const TempFolder& temp, const std::string& image, uint64_t at,
                                         const std::vector<uint8_t>& bytes) {
  const std::string copy = temp.Path() + "/copy.img";
  std::filesystem::copy_file(image, copy);
  PatchFile(copy, at, bytes);
  return DvscanRecover(temp, "'" + copy + "'");
}

// A damaged source read as far as it goes (exit status 0 or 1) while a
// volume is left, else refused with none listed (2).
inline void ExpectVolumeKeptOrRefused(const DvscanRun& r, bool volume) {
  if (volume) {
    EXPECT_TRUE(r.rc == 0 || r.rc == 1) << r.err;
  } else {
    EXPECT_EQ(r.rc, 2) << r.err;
    EXPECT_TRUE(r.items.empty());
  }
}

// A scan of the damaged image `damaged` ends whole (status 0) and says
// `says` in its log, listing `lost` fewer items than its intact copy
// `intact` (0: fewer, however many), whose scan says nothing with `kind`
// (a piece of the note) in it. Damage that loses files is named, never
// passed over.
inline void ExpectLossCounted(const std::string& damaged, const std::string& intact, const std::string& says,
                              const std::string& kind, size_t lost = 0) {
  const DvscanRun r = Dvscan("'" + damaged + "'"), whole = Dvscan("'" + intact + "'");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  if (lost) {
    EXPECT_EQ(r.items.size() + lost, whole.items.size());
  } else {
    EXPECT_LT(r.items.size(), whole.items.size());
  }
  EXPECT_EQ(whole.err.find(kind), std::string::npos) << whole.err;
}

// The names in a folder.
inline std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// A session saved from `args` and loaded into a recovery in `out` lists
// what the scan did.
inline DvscanRecovery SaveAndReload(const TempFolder& out, const std::string& session, const std::string& args) {
  const DvscanRun scan = Dvscan("--save-session '" + session + "' " + args);
  EXPECT_EQ(scan.rc, 0) << scan.err;
  DvscanRecovery loaded = DvscanRecover(out, "--load-session '" + session + "'");
  EXPECT_EQ(loaded.run.rc, 0) << loaded.run.err;
  EXPECT_EQ(PathsAndSizes(loaded.run), PathsAndSizes(scan));
  return loaded;
}

// Runs tests/fixtures/<script> once per process into the fixture cache's
// `subfolder`: the folder, or empty (with *skip set when a tool, root or
// FUSE is missing).
inline std::string FixtureSetFolder(const std::string& script, const std::string& subfolder, std::string* skip) {
  static std::map<std::string, int> status;
  const std::string folder = FixtureCache() + "/" + subfolder;
  auto it = status.find(script);
  if (it == status.end()) it = status.emplace(script, RunFixtureScript(script, folder, ">/dev/null 2>&1")).first;
  if (it->second == 77) *skip = "mkntfs, ntfs-3g, sleuthkit, root or FUSE missing";
  return it->second == 0 ? folder : "";
}
