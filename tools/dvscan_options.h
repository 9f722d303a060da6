// dvscan's command line (Options) and the helpers that apply it; the run
// itself is in dvscan.cpp.
#pragma once
#include <cstdint>
#include <string>

class Drive;

namespace dvscan {

// Exit statuses (see the table at the top).
enum ExitStatus : int {
  kExitComplete = 0,
  kExitIncomplete = 1,
  kExitNothingFound = 2,
  kExitSourceUnreadable = 3,
  kExitStopped = 4,
};

// The usage text on standard error; the exit status.
int Usage();

// The command line as given; ParseArguments fills it.
struct Options {
  std::string source, listPath, recoverDir, optionsPath = "/nonexistent", overwrite, raidSettings;
  std::string saveSessionPath, loadSessionPath;
  bool longScan = false, deletedOnly = false, skipHeaders = false, noOverlap = false, ioTrace = false;
  bool raidGoOn = false;
  std::string rangeText, excludePath, filterText, traceSwitches, tracePath;
  bool haveFilter = false;
  long volume = -1;
  unsigned long long stopAfter = 0;
  long threads = -1;
  uint8_t earlyTests = 0;
  long writeThreads = -1;

  // False when the usage text is due: an unknown option, one without its
  // value or with a bad one, or not exactly one of SOURCE and
  // --load-session.
  bool ParseArguments(int argc, char** argv);
};

// mkdir -p through the engine's own folder maker: each missing folder of
// the path is created; an existing one must be a folder. False with the
// reason otherwise.
bool MakeFolders(const std::string& path, std::string* why);

// "FIRST:LAST" (inclusive sectors) into the settings' Long Scan range, and
// an exclusion file (a first and last sector a line) into the drive's
// exclusion set.
bool ApplyLongScanOptions(Drive& drive, const std::string& range, const std::string& excludePath, bool noOverlap,
                          std::string* why);

// --trace-switches: "name[=value],..." (a bare name is 1); the switches it
// does not name keep their values.
bool ApplyTraceSwitches(const std::string& list, std::string* why);

// An absolute path for a file that may not exist yet.
std::string AbsolutePath(const std::string& path);

}  // namespace dvscan
