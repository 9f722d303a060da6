// dvscan: the headless scan driver for tests and benchmarks. It implements
// the view interface without windows and runs the worker exactly as the
// user interface does.
//
//   dvscan [options] SOURCE
//     --long              Long Scan
//     --volume N          scan only volume N of the source's volume table
//     --list FILE         write the found items as tab-separated lines
//     --recover DIR       recover found items into DIR
//     --deleted-only      with --recover: only deleted items
//     --overwrite MODE    newer|rename|overwrite|skip
//     --options FILE      a special options file
//     --stop-after N      a list window of N items: the scan stops at the
//                         item after it (tests)
//     --range FIRST:LAST  Long Scan only sectors FIRST to LAST (inclusive)
//     --exclude FILE      never read the sector ranges of FILE (a first and
//                         a last sector a line)
//     --filter TEXT       list only paths that begin with TEXT ("\a\b")
//                         or match it as a pattern
//     --no-overlap        Long Scan: read and classify one after the other
//     --threads N         the threads a Long Scan tests sectors on (0: one
//                         a processor, the default; 1: every sector in
//                         turn on one; the results are the same)
//     --early-tests auto|always|never|whole
//                         Long Scan: read and test the sectors while the
//                         metadata is read (auto: where the source reads
//                         without seeking; whole: all of them before the
//                         pass goes on, for tests; the results are the
//                         same)
//     --write-threads N   the threads that make the small recovered files
//                         (0: none, the worker writes every file itself;
//                         the default suits the machine; the results are
//                         the same)
//     --trace FILE        the trace file (its folder also takes the trace
//                         options' side files)
//     --trace-switches NAME[=N],...
//                         set the named trace switches (a bare name is 1);
//                         the others stay as they are
//     --io-trace          open the binary I/O trace pair in the trace
//                         file's folder once the source is open, as the
//                         Trace dialog's OK does
//     --raid S:D:R[:M:O]  the advanced settings of a RAID source: stripe
//                         KiB ("0.5" for 512 bytes), parity delay,
//                         rotation[, RAID 6 coefficient mode and order]
//     --raid-go-on        scan a RAID source whose layout check failed (its
//                         warnings still go to standard error); without
//                         it such a source ends the run with status 1
//                         before anything is written
//     --save-session FILE write the scan to a session file after it
//     --load-session FILE instead of scanning, load a session file (no
//                         SOURCE: the file names it and it is opened again)
//
// The last line on standard output: items=N deleted=M scan_seconds=S, and
// with --recover: saved= skipped= failed= corrupt= identical= recover_seconds=
// (identical: skipped items whose identical copy is already there).
//
// Exit status (the worker's result, RunResult in engine/Worker.h; the
// window's closing message says the same):
//   0  every chosen item saved whole (deliberate skips aside: system files,
//      links, identical copies); without --recover, the scan found items
//   1  an item failed or came out corrupt, reads failed during the scan, or
//      the run could not do what was asked (a bad option, a destination,
//      list, log or session file that cannot be written, a RAID source
//      whose layout check failed without --raid-go-on)
//   2  nothing found
//   3  the source could not be read: it cannot be opened, is not what it
//      claims (a damaged or incomplete virtual disk, a chain out of order,
//      another disk-image format, a cut or damaged session file), every
//      read failed and no volume was found, or the session names a source
//      that is not the one it was made on
//   4  stopped (SIGINT stops as the Scan button's abort does; a file being
//      written is removed)
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Startup.h"
#include "engine/Engine.h"
#include "engine/RecoverDriver.h"
#include "engine/RecoverNtfs.h"
#include "engine/RecoveryLog.h"
#include "engine/SectorDiagnostics.h"
#include "engine/SendObj.h"
#include "engine/SessionService.h"
#include "engine/Worker.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/Messages.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Errors.h"
#include "storage/Drive.h"
#include "storage/IoTrace.h"
#include "storage/RDrive.h"
#include "storage/RaidSettings.h"
#include "storage/VolumeDefinition.h"
#include "tools/dvscan_options.h"
#include "volumes/DestinationPath.h"
#include "volumes/Node.h"

using namespace dvscan;

namespace {

void OnSigint(int) {
  if (g_appState) g_appState->stopRequested.store(1);
}

// Errors go to standard error and are remembered for the exit status.
class ToolPrompt : public PromptService {
 public:
  int MessageBox(WStringView text, WStringView, unsigned style) override {
    if ((style & 0xF0) == kMbIconError) errors++;
    std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
    // Nobody is there to agree that an output file be replaced.
    if ((style & kMbButtonsMask) == kMbYesNo && text.substr(0, 10) == u"Overwrite ") return kIdNo;
    return (style & kMbButtonsMask) == kMbYesNo || (style & kMbButtonsMask) == kMbYesNoCancel ? kIdYes : kIdOk;
  }
  std::atomic<int> errors{0};
};

// The items to recover in their order, packed (node, volume, the folder
// when it differs from the last one's, the name; ASCII text a byte a
// character), in 64 KiB blocks read once from the front: a block read
// through is let go.
class PendingItems {
 public:
  void Put(int32_t node, int32_t volume, WStringView folder, WStringView name) {
    const bool newFolder = !haveFolder_ || folder != lastFolder_;
    if (newFolder) {
      lastFolder_.assign(folder);
      haveFolder_ = true;
    }
    const uint8_t flags = uint8_t(newFolder ? 1 : 0);
    const uint16_t vol = uint16_t(volume);
    PutRaw(&node, sizeof node);
    PutRaw(&vol, sizeof vol);
    PutRaw(&flags, 1);
    if (newFolder) PutText(folder);
    PutText(name);
  }
  // The next item, in the order put.
  void Take(int32_t* node, int32_t* volume, WString* folder, WString* name) {
    uint8_t flags = 0;
    uint16_t vol = 0;
    TakeRaw(node, sizeof *node);
    TakeRaw(&vol, sizeof vol);
    *volume = vol == 0xFFFF ? -1 : int32_t(vol);
    TakeRaw(&flags, 1);
    if (flags & 1) TakeText(folder);
    TakeText(name);
  }

 private:
  static constexpr size_t kBlock = 64 << 10;
  // Its length with the low bit set for 8-bit text (seven bits a byte, the
  // top bit set on all but the last), then the characters.
  void PutText(WStringView text) {
    const bool narrow = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    for (uint64_t head = uint64_t(text.size()) << 1 | (narrow ? 1 : 0);; head >>= 7) {
      const uint8_t b = uint8_t((head & 0x7F) | (head > 0x7F ? 0x80 : 0));
      PutRaw(&b, 1);
      if (head <= 0x7F) break;
    }
    if (!narrow) {
      PutRaw(text.data(), text.size() * sizeof(char16_t));
      return;
    }
    char bytes[256];
    for (size_t at = 0; at < text.size(); at += sizeof bytes) {
      const size_t n = std::min(sizeof bytes, text.size() - at);
      for (size_t i = 0; i < n; i++) bytes[i] = char(text[at + i]);
      PutRaw(bytes, n);
    }
  }
  void TakeText(WString* text) {
    uint64_t head = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = 0;
      TakeRaw(&b, 1);
      head |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    text->resize(size_t(head >> 1));
    if (!(head & 1)) {
      TakeRaw(text->data(), text->size() * sizeof(char16_t));
      return;
    }
    char bytes[256];
    for (size_t at = 0; at < text->size(); at += sizeof bytes) {
      const size_t n = std::min(sizeof bytes, text->size() - at);
      TakeRaw(bytes, n);
      for (size_t i = 0; i < n; i++) (*text)[at + i] = char16_t(uint8_t(bytes[i]));
    }
  }
  void PutRaw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n) {
      if (blocks_.empty() || putAt_ == kBlock) {
        blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlock));
        putAt_ = 0;
      }
      const size_t k = std::min(n, kBlock - putAt_);
      std::memcpy(blocks_.back().get() + putAt_, p, k);
      putAt_ += k;
      p += k;
      n -= k;
    }
  }
  void TakeRaw(void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n) {
      if (takeAt_ == kBlock) {
        blocks_.pop_front();
        takeAt_ = 0;
      }
      const size_t k = std::min(n, kBlock - takeAt_);
      std::memcpy(p, blocks_.front().get() + takeAt_, k);
      takeAt_ += k;
      p += k;
      n -= k;
    }
  }

  std::deque<std::unique_ptr<uint8_t[]>> blocks_;
  size_t putAt_ = 0, takeAt_ = 0;
  WString lastFolder_;
  bool haveFolder_ = false;
};

// The view: each batch is written out as it arrives, nothing is kept.
class ListView : public ViewSink {
 public:
  FILE* list = nullptr;
  uint64_t items = 0, deleted = 0;
  // With --recover: the files to recover, handed out 100 at a time, their
  // paths made as they go (a stored path a file was a hundred bytes).
  bool collect = false, deletedOnly = false;
  WString recoverRoot;
  uint64_t toRecover = 0, nextToRecover = 0;
  int percent = 0;
  bool listFailed = false;
  // With --save-session: every item handed over, in order.
  bool keepItems = false;
  std::vector<FoundItem> kept;

  void OperationStarted() override {}
  void FoundItems(std::vector<FoundItem>& batch, int pc) override {
    percent = pc;
    for (const FoundItem& it : batch) {
      items++;
      const bool del = (it.flags & kNodeDeleted) != 0;
      if (del) deleted++;
      if (list) WriteLine(it, del);
      if (keepItems) {
        FoundItem k;
        k.nodeIndex = it.nodeIndex;
        k.folderPath = it.folderPath;
        k.volumeIndex = it.volumeIndex;
        kept.push_back(std::move(k));
      }
      if (collect && !(it.flags2 & 0x0002) && (!deletedOnly || del)) {
        pending_.Put(it.nodeIndex, it.volumeIndex == 0xFFFF ? -1 : int32_t(it.volumeIndex),
                     FolderBelowVolume(it.folderPath), it.name);
        toRecover++;
      }
    }
    batch.clear();
    if (g_eventHandover) g_eventHandover->Set();
  }
  void StatusItems(std::vector<StatusItem>& batch, int) override {
    batch.clear();
    if (g_eventHandover) g_eventHandover->Set();
  }
  void ProgressText(int, WStringView) override {}
  void FillRecoveryList(std::vector<RecoveryListEntry>& l) override {
    l.clear();
    while (nextToRecover < toRecover && l.size() < size_t(kRecoveryListSize)) {
      RecoveryListEntry e;
      e.recordIndex = int32_t(nextToRecover++);
      pending_.Take(&e.nodeIndex, &e.volumeIndex, &folder_, &name_);
      // An item whose path cannot be made safe keeps an empty path: the
      // recovery reports and skips it.
      if (!recoverPaths_) recoverPaths_.emplace(recoverRoot);
      if (!recoverPaths_->Build(folder_, name_, &e.destinationPath)) e.destinationPath.clear();
      l.push_back(std::move(e));
    }
    if (g_eventRecovery) g_eventRecovery->Set();
  }
  // During a recovery the lines go to the recovery log (the engine's
  // buffered writer); otherwise, or without a log, to standard error.
  void LogLine(WStringView line) override {
    if (RecoveryLogIsOpen()) AppendRecoveryLog(line);
    else std::fprintf(stderr, "%s\n", ToUtf8(line).c_str());
  }
  void OperationEnded(int64_t) override {}

 private:
  // The path the Save command writes below its destination (the volume
  // makes no folder), "?" for none (empty name or too long); then size,
  // deleted, status, node, the volume (its number in the source's volume
  // table, empty for none: two volumes' files of one name are told apart)
  // and the kind (file, folder, link), tab-separated.
  void WriteLine(const FoundItem& it, bool del) {
    line_.clear();
    if (paths_.Build(FolderBelowVolume(it.folderPath), it.name, &dest_)) line_.append(dest_, kRootBytes);
    else line_ += '?';
    char number[24];
    line_ += '\t';
    line_.append(number, std::to_chars(number, number + sizeof number, (unsigned long long)it.size).ptr);
    line_ += del ? "\t1\t" : "\t0\t";
    // The Status column as the window shows it: a grade, or a file the
    // scan already knows to be incomplete.
    line_ += it.condition == 328                                       ? "Good"
             : it.condition == 329                                     ? "Poor"
             : it.condition == 674                                     ? "Unknown"
             : (it.flags & kNodeGradeMask) == GradeBits(kGradeCorrupt) ? "Corrupt"
                                                                       : "";
    line_ += '\t';
    line_.append(number, std::to_chars(number, number + sizeof number, int(it.nodeIndex)).ptr);
    line_ += '\t';
    if (it.volumeIndex != 0xFFFF)
      line_.append(number, std::to_chars(number, number + sizeof number, int(it.volumeIndex)).ptr);
    line_ += (it.flags2 & kNode2Directory) ? "\tfolder\n" : it.symlink ? "\tlink\n" : "\tfile\n";
    if (std::fwrite(line_.data(), 1, line_.size(), list) != line_.size()) listFailed = true;
  }

  // Paths below "/r", given without it.
  static constexpr size_t kRootBytes = 3;
  DestinationPathCache paths_{u"/r"};
  std::string dest_, line_;
  // The recovery's paths, below recoverRoot (made with the first).
  std::optional<DestinationPathCache> recoverPaths_;
  PendingItems pending_;
  WString folder_, name_;
};

// One run of the tool: its options and what each step leaves for the next,
// in the order Run takes them. A step that fails has said why on standard
// error and answers false; the run then ends with status 1.
struct ToolRun : Options {
  ToolRun(const Options& options, ToolPrompt& toolPrompt) : Options(options), prompt(toolPrompt) {}
  int Run();

  // The settings object and the trace from the options.
  bool ApplySettings();
  bool OpenList();
  // The source by absolute path, with its RAID settings.
  bool ResolveSource();
  // The source, or the session file and the source it names.
  bool OpenSource();
  // A RAID source whose layout check failed ends the run before anything
  // is written, unless told to go on.
  bool CheckRaidLayout();
  bool ApplyScanLimits();
  // The recovery's destination: checked against the source, made, resolved.
  bool PrepareDestination();
  // --io-trace: the binary pair in the trace folder, never on the source.
  bool OpenIoTrace();
  // The worker's scan, the session save and the recovery; then the report
  // and the end of the run. The exit status.
  int ScanAndRecover();
  // The messages of an incomplete result and the last line; the exit status.
  int Report(RunResult scanResult, int scanErrors, RunResult recoveryResult, double seconds, bool sessionFailed,
             double recoverSeconds);
  // The run's options (the settings object), stop token (its stop byte,
  // which SIGINT sets) and counts.
  template <class Request>
  void FillRun(Request& request) {
    request.options = g_appState;
    request.stop = StopToken(g_appState->stopRequested, g_appState->pauseRequested);
    request.stop.Clear();  // a run starts neither stopped nor paused
    request.totals = &runTotals;
  }

  ToolPrompt& prompt;
  ListView view;
  // The files the scan (Scan and Save) and then the recovery handled.
  RecoveryTotals runTotals;
  WString name;
  Drive* drive = nullptr;
  std::unique_ptr<SLSession> loaded;
  SessionParms sessionParms;
  // The source's excluded ranges (--exclude, or the loaded session's): the
  // scan's end releases the drive's; a saved session and the recovery take
  // them again.
  std::shared_ptr<CSectRanges> exclusions;
};

int ToolRun::Run() {
  if (!ApplySettings() || !ResolveSource()) return kExitIncomplete;
  if (!OpenSource()) return kExitSourceUnreadable;
  if (!CheckRaidLayout() || !OpenList() || !ApplyScanLimits() || !PrepareDestination() || !OpenIoTrace())
    return kExitIncomplete;
  const int status = ScanAndRecover();
  theIoTrace().Close();
  // The scan's result stands; a trace that ended early says so.
  const WString traceProblem = theIoTrace().Problem();
  if (!traceProblem.empty())
    std::fprintf(stderr, "--io-trace: the trace ended early: %s\n", ToUtf8(traceProblem).c_str());
  return status;
}

bool ToolRun::OpenIoTrace() {
  if (!ioTrace) return true;
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "--io-trace: %s\n", why.c_str());
    DeleteDrive(&drive);
    if (view.list) std::fclose(view.list);
    SetPromptService(nullptr);
    return false;
  };
  const std::string folder = theTrace().TraceFolder();
  if (folder.empty()) return fail("needs --trace FILE");
  if (!drive->IsSafeVolume(FromUtf8(folder + "/"))) return fail(ToUtf8(Msg(292)));
  try {
    theIoTrace().Open(theTrace().TraceFilePath(), drive->Shift(), drive->DisplayName());
  } catch (const DvCodeError&) {
    return fail(ToUtf8(LastErrorText()));
  }
  return true;
}

bool ToolRun::ApplySettings() {
  if (!traceSwitches.empty()) {
    std::string why;
    if (!ApplyTraceSwitches(traceSwitches, &why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      SetPromptService(nullptr);
      return false;
    }
  }
  if (skipHeaders) g_appState->skipHeaders = 1;
  if (threads >= 0) g_appState->workThreads = uint8_t(threads);
  g_appState->longScanEarlyTests = earlyTests;
  if (!tracePath.empty()) {
    theTrace().SetOptions(FromUtf8(tracePath), traceExecutionPath, traceRaid, traceMft, traceIo, traceContent,
                          traceCompression, traceUnixFsA, traceUnixFsB, traceHfs, traceKeepFileOpen,
                          traceSequentialSearch);
  }
  if (stopAfter) {
    g_appState->searchFirst = 0;
    g_appState->searchLimit = uint32_t(std::min<unsigned long long>(stopAfter, UINT32_MAX));
  }
  return true;
}

bool ToolRun::CheckRaidLayout() {
  const auto* set = dynamic_cast<const RDrive*>(drive);
  if (!set || set->LayoutWarnings().empty() || raidGoOn) return true;
  for (const WString& w : set->LayoutWarnings()) std::fprintf(stderr, "%s\n", ToUtf8(w).c_str());
  std::fprintf(stderr, "%s: the RAID layout does not fit the members: nothing was scanned or written "
               "(--raid-go-on scans it as given).\n", source.c_str());
  DeleteDrive(&drive);
  SetPromptService(nullptr);
  return false;
}

bool ToolRun::OpenList() {
  if (!listPath.empty()) {
    view.list = std::fopen(listPath.c_str(), "w");
    if (!view.list) {
      std::fprintf(stderr, "%s: %s\n", listPath.c_str(), std::strerror(errno));
      DeleteDrive(&drive);
      SetPromptService(nullptr);
      return false;
    }
    // A million lines: large writes, not one per 4 KiB.
    std::setvbuf(view.list, nullptr, _IOFBF, 1 << 20);
    std::fprintf(view.list, "path\tsize\tdeleted\tstatus\tnode\tvolume\tkind\n");
  }
  return true;
}

bool ToolRun::ResolveSource() {
  // Image files are named by absolute path.
  if (!source.empty() && source[0] != '/' && source.rfind("\\\\.\\", 0) != 0) {
    if (char* real = realpath(source.c_str(), nullptr)) {
      source = real;
      std::free(real);
    }
  }
  // A set's members may be named relative to the current folder: the
  // definition (and a session saved from it) names them absolutely.
  if (IsMultiDiskDefinition(FromUtf8(source)) || source.rfind("SPAN", 0) == 0) {
    if (char* here = getcwd(nullptr, 0)) {
      source = ToUtf8(AbsoluteDefinition(FromUtf8(source), FromUtf8(here)));
      std::free(here);
    }
  }
  name = FromUtf8(source);
  if (!raidSettings.empty()) {
    RaidSettings settings;
    if (!ParseRaidSettingsText(FromUtf8(raidSettings), &settings)) {
      std::fprintf(stderr, "--raid %s: %s\n", raidSettings.c_str(), ToUtf8(Msg(376)).c_str());
      SetPromptService(nullptr);
      return false;
    }
    SetRaidSettings(name, settings);
  }
  return true;
}

bool ToolRun::OpenSource() {
  if (!loadSessionPath.empty()) {
    // The session names its source and is opened as the Load command does.
    try {
      int twoBytes[2] = {0, 0};
      loaded = BeginSessionLoad(FromUtf8(AbsolutePath(loadSessionPath)), &sessionParms, twoBytes);
      drive = OpenSessionSource(sessionParms);
      ReadSessionSections(*loaded, *drive);
    } catch (const DvCodeError&) {
      std::fprintf(stderr, "%s: %s\n", loadSessionPath.c_str(), ToUtf8(LastErrorText()).c_str());
      loaded.reset();
      DeleteDrive(&drive);
      if (view.list) std::fclose(view.list);
      SetPromptService(nullptr);
      return false;
    }
    source = ToUtf8(sessionParms.sourceName);
  } else {
    try {
      drive = CreateDrive(name);
      drive->InitDrive(name);
    } catch (const DvCodeError&) {
      // The error names the source itself as a rule; never twice.
      const std::string why = ToUtf8(LastErrorText());
      if (why.find(source) != std::string::npos) std::fprintf(stderr, "%s\n", why.c_str());
      else std::fprintf(stderr, "%s: %s\n", source.c_str(), why.c_str());
      DeleteDrive(&drive);
      if (view.list) std::fclose(view.list);
      SetPromptService(nullptr);
      return false;
    }
  }
  return true;
}

bool ToolRun::ApplyScanLimits() {
  if (!rangeText.empty() || !excludePath.empty() || noOverlap || haveFilter) {
    std::string why;
    if (!ApplyLongScanOptions(*drive, rangeText, excludePath, noOverlap, &why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      DeleteDrive(&drive);
      SetPromptService(nullptr);
      return false;
    }
    if (const CSectRanges* set = drive->Exclusions()) exclusions = std::make_shared<CSectRanges>(*set);
    if (haveFilter) {
      const WString filter = FromUtf8(filterText);
      drive->SetFilter(u"", &filter);
    }
  }
  return true;
}

bool ToolRun::PrepareDestination() {
  if (!recoverDir.empty()) {
    // A relative destination lies below the working folder. Nothing is
    // made on it before it has passed the source rule: a folder made on a
    // mount of the source would be a write to it.
    const std::string given = recoverDir;
    recoverDir = AbsolutePath(recoverDir);
    if (!drive->IsSafeVolume(FromUtf8(recoverDir))) {
      std::fprintf(stderr, "%s: %s\n", given.c_str(), ToUtf8(Msg(292)).c_str());
      DeleteDrive(&drive);
      if (view.list) std::fclose(view.list);
      SetPromptService(nullptr);
      return false;
    }
    // The destination is made with every missing parent, and named by
    // absolute path.
    std::string why;
    if (!MakeFolders(recoverDir, &why)) {
      std::fprintf(stderr, "%s: cannot create the destination folder: %s\n", given.c_str(), why.c_str());
      DeleteDrive(&drive);
      if (view.list) std::fclose(view.list);
      SetPromptService(nullptr);
      return false;
    }
    if (char* real = realpath(recoverDir.c_str(), nullptr)) {
      recoverDir = real;
      std::free(real);
    } else {
      std::fprintf(stderr, "%s: %s\n", recoverDir.c_str(), std::strerror(errno));
      DeleteDrive(&drive);
      if (view.list) std::fclose(view.list);
      SetPromptService(nullptr);
      return false;
    }
    view.collect = true;
    view.deletedOnly = deletedOnly;
    view.recoverRoot = FromUtf8(recoverDir);
  }
  return true;
}

int ToolRun::ScanAndRecover() {
  g_appState->view = &view;
  ScanRequest scan;
  scan.drive = drive;
  scan.selection.scanMode = loaded ? uint8_t(sessionParms.scanMode) : longScan ? 1 : 0;
  view.keepItems = !saveSessionPath.empty();
  if (loaded && loaded->exclusions && !exclusions) exclusions = loaded->exclusions;
  scan.session = std::move(loaded);
  scan.destination = GlobalTextRef(kDestinationFolder);  // Scan and Save's "Save to"
  scan.selection.selectionKind = volume >= 0 ? 1 : 0;
  scan.selection.selectedVolume = uint16_t(volume >= 0 ? volume : 0);
  FillRun(scan);

  const auto t0 = std::chrono::steady_clock::now();
  // The run goes on this thread, not on a worker started and joined for
  // it: that thread's heap cost the 100,000-file list 1.3 MB of its 16,
  // and on a machine whose every processor was busy the hand-off to it
  // could wait for a processor (the list's median 0.15 s against 0.07 once).
  const RunOutcome scanOutcome = RunScan(scan, &view);
  const RunResult scanResult = scanOutcome.result;
  const int scanErrors = prompt.errors.load();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  bool sessionFailed = false;
  if (!saveSessionPath.empty() && !prompt.errors && !g_appState->stopRequested && g_engine) {
    SessionSaveRequest save;
    save.path = FromUtf8(AbsolutePath(saveSessionPath));
    save.parms = sessionParms;
    save.parms.scanMode = scan.selection.scanMode;
    save.parms.sourceName = loaded || !loadSessionPath.empty() ? sessionParms.sourceName : name;
    save.drive = drive;
    save.engine = g_engine;
    // The excluded ranges go with the session, as the window's save hooks
    // them (the scan's end released the drive's copy).
    if (exclusions) drive->SetExclusionSet(exclusions);
    save.list.reserve(view.kept.size());
    for (const FoundItem& it : view.kept) save.list.push_back(SessionItemOf(it, g_engine->volumes));
    if (!SaveSession(save)) {
      std::fprintf(stderr, "%s\n", ToUtf8(LastErrorText()).c_str());
      sessionFailed = true;
    }
  }

  double recoverSeconds = -1;
  RunResult recoveryResult = RunResult::kComplete;
  if (!recoverDir.empty() && !prompt.errors && !g_appState->stopRequested) {
    RecoveryRequest recovery;
    recovery.engine = g_engine;
    recovery.destination = view.recoverRoot;
    recovery.overwriteMode = overwrite == "newer"       ? kOverwriteNewer
                             : overwrite == "overwrite" ? kOverwriteReplace
                             : overwrite == "skip"      ? kOverwriteSkip
                                                        : kOverwriteRename;
    recovery.diskFullAnswer = kIdNo;  // headless: a full disk stops the run
    recovery.writeThreads = int(writeThreads);
    FillRun(recovery);
    // As the window's Save does: the ranges are the source's, not the scan's.
    if (exclusions) drive->SetExclusionSet(exclusions);
    if (!OpenRecoveryLog(view.recoverRoot)) std::fprintf(stderr, "no recovery log: recovering without one\n");
    const auto r0 = std::chrono::steady_clock::now();
    const RunOutcome recoveryOutcome = RunRecovery(recovery, &view);
    recoveryResult = recoveryOutcome.result;
    recoverSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    CloseRecoveryLog();
  }

  const int rc = Report(scanResult, scanErrors, recoveryResult, seconds, sessionFailed, recoverSeconds);
  delete g_engine;
  g_engine = nullptr;
  ReleaseSendObj();
  g_appState->view = nullptr;
  DeleteDrive(&drive);
  SetPromptService(nullptr);
  return rc;
}

int ToolRun::Report(RunResult scanResult, int scanErrors, RunResult recoveryResult, double seconds, bool sessionFailed,
                    double recoverSeconds) {
  // One table for the exit status (the worker's results): whatever left
  // the result incomplete was said on standard error (an error box, the
  // scan's ending after read errors, a full destination, failed or corrupt
  // items, the log) and gives 1; the list still holds everything that was
  // found. A stop wins; an unreadable source comes next.
  const bool recovered = recoverSeconds >= 0;
  bool incomplete = sessionFailed || scanResult == RunResult::kIncomplete ||
                    (recovered && recoveryResult == RunResult::kIncomplete) ||
                    // an error box nothing else accounts for
                    (scanErrors && scanResult == RunResult::kComplete) || (prompt.errors > scanErrors && recovered);
  if (recovered) {
    // A script must tell "nothing saved" from success.
    if (runTotals.destinationFull) {
      std::fprintf(stderr, "%s is full: the recovery stopped after %u item(s).\n", recoverDir.c_str(),
                   runTotals.processed.load());
    }
    if (const uint32_t failed = runTotals.failed.load())
      std::fprintf(stderr, "%u item(s) could not be saved.\n", failed);
    if (const uint32_t corrupt = runTotals.corrupt.load())
      std::fprintf(stderr, "%u item(s) were saved incomplete (Corrupt): see the recovery log.\n", corrupt);
    const WString logError = RecoveryLogError();
    if (!logError.empty()) {
      std::fprintf(stderr, "The recovery log could not be written: %s\n", ToUtf8(logError).c_str());
      incomplete = true;
    }
  }
  if (view.list && (std::fclose(view.list) != 0 || view.listFailed)) {
    std::fprintf(stderr, "%s: write failed\n", listPath.c_str());
    incomplete = true;
  }
  int rc = kExitComplete;
  if (scanResult == RunResult::kStopped || (recovered && recoveryResult == RunResult::kStopped)) rc = kExitStopped;
  else if (scanResult == RunResult::kSourceUnreadable) rc = kExitSourceUnreadable;
  else if (incomplete) rc = kExitIncomplete;
  else if (scanResult == RunResult::kNothingFound) rc = kExitNothingFound;
  // A stop says so, as the window's closing message does.
  if (rc == kExitStopped && recovered && recoveryResult == RunResult::kStopped)
    std::fprintf(stderr, "Stopped: saving was stopped after %u item(s).\n", runTotals.processed.load());
  else if (rc == kExitStopped)
    std::fprintf(stderr, "Stopped: scanning was stopped after %llu item(s) were found.\n",
                 (unsigned long long)view.items);
  if (recovered) {
    std::printf(
        "items=%llu deleted=%llu scan_seconds=%.3f saved=%u skipped=%u failed=%u corrupt=%u "
        "identical=%u recover_seconds=%.3f\n",
        (unsigned long long)view.items, (unsigned long long)view.deleted, seconds, runTotals.saved.load(),
        runTotals.skipped.load(), runTotals.failed.load(), runTotals.corrupt.load(),
        runTotals.identical.load(), recoverSeconds);
  } else {
    std::printf("items=%llu deleted=%llu scan_seconds=%.3f\n", (unsigned long long)view.items,
                (unsigned long long)view.deleted, seconds);
  }
  std::fflush(stdout);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A scan keeps a million small nodes and frees each batch of found items:
  // the heap grows in large steps and is not given back between batches
  // (each give-back was taken again by the next batch).
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Each thread keeps the heap the C library gives it, as in the window:
  // with all of them in the main heap (and its growth on large pages), a
  // recovery of 100,000 small files took 4-15% longer.
  Options options;
  if (!options.ParseArguments(argc, argv)) return Usage();

  StartupScope scope(true, options.optionsPath);
  ToolPrompt prompt;
  SetPromptService(&prompt);
  struct sigaction sa {};
  sa.sa_handler = OnSigint;
  // The run is on this thread: a stop must not fail its calls.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  ToolRun run(options, prompt);
  return run.Run();
}
