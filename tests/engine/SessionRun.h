// dvscan runs around session files: a scan that saves its session, and a
// new process that loads it, each listing and recovering.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "engine/Session.h"
#include "tests/engine/SessionRead.h"
#include "tests/support/TestUtil.h"

// dvscan with the arguments, its output and errors together; its exit
// status in *rc.
inline std::string Dv(const std::string& args, int* rc) {
  const CommandRun run = RunCommandStatus(std::string("'") + DV_BINARY_DIR + "/bin/dvscan' " + args + " 2>&1");
  *rc = run.rc;
  return run.out;
}

// "<md5>  ./<path>" of every file under dir but the recovery log, by path.
inline std::string TreeMd5s(const std::string& dir) {
  return RunCommand("cd '" + dir + "' && find . -type f ! -name Recovery.log -print0 | sort -z | xargs -0 -r md5sum");
}

// The counts of the summary line without the times.
inline std::string Counts(const std::string& out) {
  const size_t at = out.rfind("items=");
  if (at == std::string::npos) return "";
  std::istringstream words(out.substr(at, out.find('\n', at) - at));
  std::string kept;
  for (std::string w; words >> w;)
    if (w.find("seconds") == std::string::npos) kept += w + " ";
  return kept;
}

// What the two runs of SaveAndLoad gave.
struct SessionRoundTrip {
  int saveRc = -1, loadRc = -1;
  std::string saveOut, loadOut;
  std::string saveList, loadList;  // the --list files
  std::string saveMd5s, loadMd5s;  // TreeMd5s of the recovered files
};

// The scan of `source` (after the options) saves its session to T/s.dvs,
// lists to T/a.tsv and recovers into T/scan; then a new process loads the
// session, lists to T/b.tsv and recovers into T/load.
inline SessionRoundTrip SaveAndLoad(const std::string& t, const std::string& options, const std::string& source) {
  SessionRoundTrip r;
  r.saveOut = Dv(options + " --save-session '" + t + "/s.dvs' --list '" + t + "/a.tsv' --recover '" + t + "/scan' '" +
                     source + "'",
                 &r.saveRc);
  r.loadOut = Dv("--load-session '" + t + "/s.dvs' --list '" + t + "/b.tsv' --recover '" + t + "/load'", &r.loadRc);
  r.saveList = ReadFileText(t + "/a.tsv");
  r.loadList = ReadFileText(t + "/b.tsv");
  r.saveMd5s = TreeMd5s(t + "/scan");
  r.loadMd5s = TreeMd5s(t + "/load");
  return r;
}

// The load gives again what the scan gave: its counts, list and bytes.
inline void ExpectLoadedAsSaved(const SessionRoundTrip& r) {
  EXPECT_EQ(Counts(r.saveOut), Counts(r.loadOut));
  EXPECT_EQ(r.saveList, r.loadList);
  EXPECT_EQ(r.saveMd5s, r.loadMd5s);
}

// The session file read whole into *s and its one volume, a V, as *loaded;
// a fatal failure when it does not read, holds another number of volumes
// or one of another kind. Under ASSERT_NO_FATAL_FAILURE.
template <class V>
void LoadOneVolume(const std::string& path, std::unique_ptr<SLSession>* s, const V** loaded) {
  ASSERT_EQ(ReadSessionFile(path, s), "");
  ASSERT_EQ((*s)->volumes.size(), 1u);
  *loaded = dynamic_cast<const V*>((*s)->volumes[0]);
  ASSERT_NE(*loaded, nullptr);
}
