/*
 * Holds the Trace dialog's logic apart from its window. Start copies the current trace switches
 * into the box fields, and the box handlers keep dependent fields consistent. OnOk runs
 * CheckFolder, CheckTraceFileName and OpenTraceFile in that order, then applies the switches
 * through theTrace() and opens the binary trace. Each check shows its own error and returns false,
 * so OnOk only has to return kStay. Questions go through the Asks callbacks, and a missing
 * callback has the same effect as Cancel.
 */
#include "diagnostics/DebugDlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/PathUtil.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "storage/Drive.h"
#include "storage/IoTrace.h"

namespace {

// Shared by the too-short and the not-a-full-path cases of CheckFolder.
constexpr char16_t kFolderMessage[] =
    u"Please read and check the WARNING above and specify the full path of the trace folder (e.g. /tmp/trace).";

// Everything after the last '/', or the whole path when it has none; "/tmp/trace/a.txt" gives
// "a.txt", and a path ending in '/' gives an empty name.
WString FileNamePart(WStringView path) {
  const size_t cut = path.find_last_of(u'/');
  return WString(cut == WStringView::npos ? path : path.substr(cut + 1));
}

}  // namespace

// Accepts only the exact prefix followed by at least one decimal digit: "DVC 25" gives 25, while
// "DVC ", "DVC x1" or a number above INT32_MAX give -1. The running value is int64_t so the
// overflow test runs before it could wrap.
int32_t ParseContentCode(WStringView code) {
  const WStringView prefix(kContentCodePrefix);
  if (code.size() < 3 || code.size() > 15 || code.size() <= prefix.size()) return -1;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (code[i] != prefix[i]) return -1;
  int64_t n = 0;
  for (size_t i = prefix.size(); i < code.size(); ++i) {
    if (code[i] < u'0' || code[i] > u'9') return -1;
    n = n * 10 + (code[i] - u'0');
    if (n > INT32_MAX) return -1;
  }
  return int32_t(n);
}

// With no trace file set, the header defaults stay. Otherwise the live switches are mirrored and
// the warning is marked as read, so the folder controls start enabled. The folder is the path up
// to and including its last '/', e.g. "/tmp/trace/a.txt" gives "/tmp/trace/".
void CDebugDlg::Start() {
  tracePath = theTrace().TraceFilePath();
  if (tracePath.empty()) return;
  executionPath = traceExecutionPath != 0;
  raid = traceRaid != 0;
  mft = traceMft != 0;
  io = traceIo != 0;
  // Content is on only for a positive count, while contentCount keeps the raw value.
  content = traceContent > 0;
  contentCount = traceContent;
  compression = traceCompression != 0;
  unixFs = traceUnixFsA != 0;
  hfs = traceHfs != 0;
  buffering = traceKeepFileOpen != 0;
  sequential = traceSequentialSearch != 0;
  warningRead = true;
  const size_t cut = tracePath.find_last_of(u'/');
  folder = cut == WString::npos ? WString() : tracePath.substr(0, cut + 1);
  interval = sectorTraceMode;
}

void CDebugDlg::OnUnixFsBox(bool checked) {
  unixFs = checked;
  if (checked && interval == 0) interval = 1;
}

void CDebugDlg::OnHfsBox(bool checked) {
  hfs = checked;
  if (checked && interval == 0) interval = 1;
}

void CDebugDlg::OnContentBox(bool checked, const Asks& asks) {
  content = checked;
  if (!checked) {
    contentCount = 0;
    return;
  }
  WString code;
  if (asks.contentCode && asks.contentCode(&code)) {
    const int32_t n = ParseContentCode(code);
    if (n >= 0) {
      contentCount = n;
      contentCodeEntered = true;
    }
  }
  // Whatever count is current after the prompt, including one left from Start when the prompt was
  // cancelled, must exceed 10: "DVC 10" turns Content off, "DVC 11" keeps it.
  if (contentCount <= 10) {
    contentCount = 0;
    content = false;
  }
}

// The first check that fails shows its message and ends the check. The trimmed folder must be
// longer than two characters, so "/" or "/a" are refused.
bool CDebugDlg::CheckFolder() {
  const WString f = TrimPathEnd(folder);
  if (f.size() <= 2) {
    ShowError(kFolderMessage);
    return false;
  }
  // Checked only once a drive is chosen; the volume test gets the folder with a trailing '/'.
  if (g_currentDrive && !g_currentDrive->IsSafeVolume(f + u"/")) {
    ShowError(u"The trace folder cannot reside on the drive holding the lost data.");
    return false;
  }
  if (IsUnderBasePath(f) || IsSystemFolder(ToUtf8(f))) {
    ShowError(u"Data cannot be saved to a system folder.");
    return false;
  }
  if (!IsFullPath(f)) {
    ShowError(kFolderMessage);
    return false;
  }
  struct stat st;
  // A missing path or a non-directory component gets the "does not exist" message; any other error
  // shows its system text.
  if (::stat(ToUtf8(f).c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      ShowError(u"The trace folder %s does not exist. Make it first, or choose a folder that exists.", f);
    else
      ShowError(u"The trace folder %s cannot be used: %s.", f, FromUtf8(std::strerror(errno)));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    ShowError(u"The trace folder %s is not a folder.", f);
    return false;
  }
  return true;
}

// The current name is kept when it is a trace file name; otherwise the user is asked once, and
// Cancel returns false with no message. A refused entry also clears tracePath, so OnOk rebuilds an
// empty name and asks again.
bool CDebugDlg::CheckTraceFileName(const Asks& asks) {
  WString name = FileNamePart(tracePath);
  int kind = name.empty() ? 0 : IsTraceFileName(name);
  if (kind == 0) {
    if (!asks.traceFileName || !asks.traceFileName(&name)) return false;
    kind = IsTraceFileName(name);
    if (kind == 0) {
      ShowError(u"%s", FormatW(kBadTraceNameMessage, FileNamePart(name)));
      tracePath.clear();
      return false;
    }
    // Only the file-name part of the entry is kept, and it always goes into the checked folder.
    tracePath = TrimPathEnd(folder) + u"/" + FileNamePart(name);
  }
  // The function trace needs the second kind of name.
  if (kind == 1) executionPath = false;
  return true;
}

bool CDebugDlg::OpenTraceFile(const Asks& asks) {
  const std::string path = ToUtf8(tracePath);
  struct stat st;
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  // Uses lstat, so an existing link is also asked about; O_NOFOLLOW then makes open refuse it.
  if (lstat(path.c_str(), &st) == 0) {
    // Without a callback the answer is Cancel (2). Append (1) keeps O_APPEND alone, and Replace
    // (0) adds O_TRUNC.
    const int answer = asks.replaceOrAppend ? asks.replaceOrAppend(tracePath) : 2;
    if (answer == 2) return false;
    if (answer == 0) flags |= O_TRUNC;
  }
  // The file is created for the owner only and closed at once, so the path is proved writable
  // before any switch changes.
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) {
    ShowError(u"The trace file %s could not be opened: %s.", tracePath, FromUtf8(std::strerror(errno)));
    return false;
  }
  close(fd);
  return true;
}

bool CDebugDlg::TracingOn() { return !theTrace().TraceFilePath().empty() || theIoTrace().IsOpen(); }

void CDebugDlg::StopTracing() {
  theIoTrace().Close();
  // All switches go off except the last two, matching the header's buffering and sequential
  // defaults.
  theTrace().SetOptions(u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
  traceRecordChecker = 0;
  sectorTraceMode = 1;
}

CDebugDlg::Result CDebugDlg::OnOk(const Asks& asks) {
  if (!CheckFolder()) return Result::kStay;
  // The path is rebuilt on the checked folder before the name check, so a name taken from Start
  // moves into a newly typed folder.
  tracePath = TrimPathEnd(folder) + u"/" + FileNamePart(tracePath);
  if (!CheckTraceFileName(asks)) return Result::kStay;
  if (!OpenTraceFile(asks)) return Result::kStay;
  const bool fourK = !g_currentDrive || g_currentDrive->SectorSize() != 4096;
  if (fourK && GetPathSectorSize(TrimPathEnd(folder)) == 4096) {
    const int answer = ShowMessage(kMbOkCancel | kMbIconWarning,
                                   u"Enabling debugging before choosing a drive in \"Look In\" may reduce trace "
                                   u"performance. Do you want to continue?");
    if (answer == kIdCancel) return Result::kCancel;
  }
  // Set only for a count of at least 1 from a code typed in this dialog, not for a count carried
  // over by Start.
  traceRecordChecker = contentCount >= 1 && contentCodeEntered ? 1 : 0;
  theTrace().SetOptions(tracePath, executionPath, raid, mft, io, contentCount, compression, unixFs, unixFs, hfs,
                        buffering, sequential);
  sectorTraceMode = interval;
  // The switches are already applied when this open fails; kStay then keeps the dialog up with
  // them in force.
  try {
    theIoTrace().Open(tracePath);
  } catch (const DvCodeError&) {
    ShowError(u"%s", LastErrorText());
    return Result::kStay;
  }
  const unsigned info = kMbIconWarning;
  // Three interval values get a notice with the text shown; any other value shows nothing.
  if (interval == 9998) ShowMessage(info, u"Reading sectors from trace folder");
  else if (interval == 9999) ShowMessage(info, u"Writing sectors to trace folder");
  else if (interval == 9997) ShowMessage(info, u"Save XFS files to trace folder");
  return Result::kOk;
}
