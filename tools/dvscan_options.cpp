// dvscan's command line and the helpers that apply it.
#include "tools/dvscan_options.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/RecoverNtfs.h"
#include "engine/SectorDiagnostics.h"
#include "foundation/AppState.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "storage/Drive.h"

namespace dvscan {

// Succeeds when CheckPath on a child "x" of path returns a non-negative value; otherwise why gets
// the platform's last error text, converted to UTF-8.
bool MakeFolders(const std::string& path, std::string* why) {
  if (CheckPath(FromUtf8(path) + u"/x") >= 0) return true;
  *why = ToUtf8(LastErrorText());
  return false;
}

bool ApplyLongScanOptions(Drive& drive, const std::string& range, const std::string& excludePath, bool noOverlap,
                          std::string* why) {
  // This global is written before the range and exclude file are checked, so it stays changed even
  // when a later step fails.
  if (noOverlap) g_appState->longScanOverlap = 0;
  if (!range.empty()) {
    long long first = 0, last = 0;
    char tail = 0;
    // The trailing %c makes any text after LAST count as a third conversion. "100:199" returns 2
    // and is accepted, while "100:199x", "100:199 " and a bare "100" are all rejected.
    if (std::sscanf(range.c_str(), "%lld:%lld%c", &first, &last, &tail) != 2 || first < 0 || last < first) {
      *why = "--range: expected FIRST:LAST with 0 <= FIRST <= LAST, got \"" + range + "\"";
      return false;
    }
    // Both bounds are written only after the whole range has passed its checks.
    g_appState->longScanFirstSector = first;
    g_appState->longScanLastSector = last;
  }
  if (!excludePath.empty()) {
    FILE* f = std::fopen(excludePath.c_str(), "r");
    if (!f) {
      *why = excludePath + ": " + std::strerror(errno);
      return false;
    }
    // The set is filled in full before the drive sees it, so a bad line leaves the drive's
    // exclusion set as it was.
    auto set = std::make_shared<CSectRanges>();
    // Each line gives sectors relative to the drive's extent start. These are turned into
    // half-open byte ranges, so the last sector is included.
    const uint64_t ss = drive.SectorSize(), base = drive.ExtentFirstSector();
    char line[256];
    int lineNo = 0;
    bool ok = true;
    while (std::fgets(line, sizeof line, f)) {
      lineNo++;
      long long first = 0, last = 0;
      const int n = std::sscanf(line, "%lld %lld", &first, &last);
      // sscanf returns EOF for a blank line and 0 for a line that does not start with a number.
      // Either kind is skipped rather than reported.
      if (n <= 0) continue;  // an empty line
      // The upper bound on last keeps (base + last + 1) * ss within uint64_t.
      if (n != 2 || first < 0 || last < first || uint64_t(last) >= (UINT64_MAX / ss) - base - 1) {
        *why = excludePath + ":" + std::to_string(lineNo) + ": expected a first and a last sector";
        ok = false;
        break;
      }
      // With base 2048 and ss 512, the line "0 7" adds bytes [1048576, 1052672), which covers
      // sectors 2048 to 2055.
      set->AddRange((base + uint64_t(first)) * ss, (base + uint64_t(last) + 1) * ss);
    }
    std::fclose(f);
    if (!ok) return false;
    drive.SetExclusionSet(std::move(set));
  }
  return true;
}

bool ApplyTraceSwitches(const std::string& list, std::string* why) {
  struct Switch {
    const char* name;
    int32_t value;
  };
  // Each value starts from the current trace setting, so switches that are not named keep their
  // present state. The order must match SetOptions' parameters, because the call below passes
  // main[0] to main[10] by position.
  Switch main[] = {{"execution-path", traceExecutionPath},
                   {"raid", traceRaid},
                   {"mft", traceMft},
                   {"io", traceIo},
                   {"content", traceContent},
                   {"compression", traceCompression},
                   {"unix-a", traceUnixFsA},
                   {"unix-b", traceUnixFsB},
                   {"hfs", traceHfs},
                   {"keep-open", traceKeepFileOpen},
                   {"sequential", traceSequentialSearch}};
  struct Extra {
    const char* name;
    std::atomic<int32_t>* target;
  };
  // These targets are stored only after the whole list is valid, so a bad item changes none of
  // them.
  const Extra extras[] = {{"sector-mode", &sectorTraceMode},
                          {"bkf", &traceBkf},
                          {"zfs", &traceZfs},
                          {"mxf", &traceMxf},
                          {"zip", &traceZip},
                          {"drive-io", &traceDriveIo},
                          {"record-checker", &traceRecordChecker},
                          {"file-records", &traceFileRecords},
                          {"ext-extents", &traceExtExtentBytes},
                          {"raid-interval", &traceRaidInterval}};
  std::vector<std::pair<std::atomic<int32_t>*, int32_t>> sets;
  size_t at = 0;
  // The loop uses <= so that the last item, which has no trailing comma, is still read. Empty
  // items from ",," or an empty list are skipped.
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    // A bare name means 1. For example, "mft,io=2,zip=0" sets mft to 1, io to 2 and zip to 0.
    const std::string text = eq == std::string::npos ? "1" : item.substr(eq + 1);
    char* stop = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &stop, 10);
    // strtol returns a long, which may be wider than int32_t, so the value is also range-checked
    // here.
    if (errno || !stop || *stop || text.empty() || v < INT32_MIN || v > INT32_MAX) {
      *why = "--trace-switches: \"" + item + "\" needs a number";
      return false;
    }
    bool known = false;
    for (Switch& m : main)
      if (key == m.name) m.value = int32_t(v), known = true;
    for (const Extra& x : extras)
      if (key == x.name) sets.emplace_back(x.target, int32_t(v)), known = true;
    if (!known) {
      *why = "--trace-switches: unknown switch \"" + key + "\"";
      return false;
    }
  }
  // The trace file path is passed back unchanged, so only the switch values are replaced.
  theTrace().SetOptions(theTrace().TraceFilePath(), main[0].value, main[1].value, main[2].value, main[3].value,
                        main[4].value, main[5].value, main[6].value, main[7].value, main[8].value, main[9].value,
                        main[10].value);
  for (auto& [target, value] : sets) target->store(value);
  return true;
}

// A relative path is joined to the working directory. If getcwd fails, the path comes back as
// given.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string out = path;
  if (char* cwd = getcwd(nullptr, 0)) {
    out = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: dvscan [--long] [--volume N] [--list FILE] [--recover DIR] [--deleted-only]\n"
               "              [--overwrite newer|rename|overwrite|skip] [--options FILE] [--stop-after N]\n"
               "              [--range FIRST:LAST] [--exclude FILE] [--filter TEXT] [--no-overlap] [--threads N]\n"
               "              [--early-tests auto|always|never|whole] [--write-threads N]\n"
               "              [--skip-headers] [--trace FILE] [--raid STRIPE_KIB:DELAY:ROTATION[:MODE:ORDER]]\n"
               "              [--raid-go-on] [--trace-switches NAME[=N],...] [--io-trace] [--save-session FILE] SOURCE\n"
               "       dvscan --load-session FILE [--list FILE] [--recover DIR] [...]\n"
               "exit status: 0 every chosen item saved whole (skips aside), or without --recover items found;\n"
               "             1 an item failed or came out corrupt, reads failed, or the run could not do what\n"
               "               was asked (a bad option, a destination or output file that cannot be written,\n"
               "               a RAID layout check that failed without --raid-go-on);\n"
               "             2 nothing found; 3 the source could not be read (or a session's source changed);\n"
               "             4 stopped (SIGINT)\n");
  // Returning the exit code lets callers write "return Usage();".
  return kExitIncomplete;
}

bool Options::ParseArguments(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    // The lambda consumes the next argument. When no argument follows, it returns false, so the
    // option falls through to the final else and parsing fails.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--long") longScan = true;
    else if (a == "--no-overlap") noOverlap = true;
    else if (a == "--early-tests" && value(&v)) {
      // Text values map to codes 0 to 3. Any other word is rejected.
      if (v == "auto") earlyTests = 0;
      else if (v == "always") earlyTests = 1;
      else if (v == "never") earlyTests = 2;
      else if (v == "whole") earlyTests = 3;
      else return false;
    } else if (a == "--io-trace") ioTrace = true;
    else if (a == "--trace-switches" && value(&traceSwitches)) {
    } else if (a == "--range" && value(&rangeText)) {
    } else if (a == "--exclude" && value(&excludePath)) {
    } else if (a == "--filter" && value(&filterText)) {
      haveFilter = true;
    } else if (a == "--trace" && value(&tracePath)) {
    } else if (a == "--deleted-only") deletedOnly = true;
    // A test option: the sector pass looks for no file headers.
    else if (a == "--skip-headers") skipHeaders = true;
    else if (a == "--volume" && value(&v)) {
      char* end = nullptr;
      errno = 0;
      volume = std::strtol(v.c_str(), &end, 10);
      // Only 0 to 65534 with no trailing text is accepted.
      if (errno || !end || *end || volume < 0 || volume > 65534) return false;
    } else if (a == "--list" && value(&listPath)) {
    } else if (a == "--recover" && value(&recoverDir)) {
    } else if (a == "--overwrite" && value(&overwrite)) {
      // Any mode outside these four words fails the parse.
      if (overwrite != "newer" && overwrite != "rename" && overwrite != "overwrite" && overwrite != "skip")
        return false;
    } else if (a == "--options" && value(&optionsPath)) {
    } else if (a == "--raid" && value(&raidSettings)) {
    } else if (a == "--raid-go-on") {
      raidGoOn = true;
    } else if (a == "--save-session" && value(&saveSessionPath)) {
    } else if (a == "--load-session" && value(&loadSessionPath)) {
    } else if (a == "--stop-after" && value(&v)) {
      stopAfter = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--threads" && value(&v)) {
      char* end = nullptr;
      threads = std::strtol(v.c_str(), &end, 10);
      // An empty value or trailing text is rejected. The same 0 to 64 limit applies to
      // --write-threads below.
      if (v.empty() || *end || threads < 0 || threads > 64) return false;
    } else if (a == "--write-threads" && value(&v)) {
      char* end = nullptr;
      writeThreads = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || writeThreads < 0 || writeThreads > 64) return false;
    } else if (!a.empty() && a[0] != '-' && source.empty()) {
      source = a;
    } else {
      return false;
    }
  }
  // Exactly one of a SOURCE or --load-session must be given. Giving both or neither fails.
  return source.empty() != loadSessionPath.empty();
}

}  // namespace dvscan
