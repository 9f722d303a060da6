/*
 * Holds the process-wide trace state: global trace levels, the last error (kept per thread while
 * errors are apart), the trace text file, two sector output files and a list of protected source
 * paths. theTrace returns the installed Trace or a built-in fallback, and the free functions write
 * lines, hex dumps and sector files through it while holding its lock. GetFile opens the trace
 * file lazily, and ReleaseFile closes it after each write unless traceKeepFileOpen kept it open.
 * SetLastError and ClearLastError store error text, and LastErrorText reads it back.
 */
#include "foundation/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/UiServices.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"
#include "platform/Platform.h"

// Trace levels read without locks; all start at 0 except traceKeepFileOpen, traceSequentialSearch
// and traceRaidInterval, which start at 1.
std::atomic<int32_t> traceExecutionPath{0}, traceRaid{0}, traceMft{0}, traceIo{0}, traceContent{0},
    traceCompression{0}, traceUnixFsA{0}, traceUnixFsB{0}, traceHfs{0}, traceKeepFileOpen{1},
    traceSequentialSearch{1}, sectorTraceMode{0};
std::atomic<int32_t> traceBkf{0}, traceZfs{0}, traceMxf{0}, traceZip{0}, traceDriveIo{0};
std::atomic<int32_t> traceRecordChecker{0};
std::atomic<int32_t> traceRaidInterval{1};

// Installed by start-up code; while it is null, theTrace hands out the local fallback.
Trace* g_trace = nullptr;

Trace& theTrace() {
  // Code that runs outside the start-up objects (a tool before start-up, a
  // static initialiser) still gets a working object.
  static Trace fallback;
  return g_trace ? *g_trace : fallback;
}

namespace {
// A thread whose errors are apart (ErrorsApart) keeps them here.
thread_local int t_apart = 0;
thread_local WString t_apartText;
thread_local int32_t t_apartCode = 0;
}  // namespace

// A counter rather than a flag, so ErrorsApart scopes can nest; errors stay thread-local until the
// outermost scope ends.
ErrorsApart::ErrorsApart() { t_apart++; }
ErrorsApart::~ErrorsApart() { t_apart--; }
bool ErrorsAreApart() { return t_apart > 0; }

Trace::Trace() = default;

Trace::~Trace() {
  CloseHandles();
  if (traceFile_) fclose(traceFile_);
}

// A thread inside an ErrorsApart scope sees only its own error, never the shared one.
WString Trace::LastErrorText() const {
  if (t_apart) return t_apartText;
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastErrorText_;
}

int32_t Trace::LastErrorCode() const {
  if (t_apart) return t_apartCode;
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastErrorCode_;
}

void Trace::SetLastError(WStringView text, int32_t code) { Store(text, code, nullptr); }

void Trace::ClearLastError(WStringView text) {
  // A set that races with this call is ordered after it.
  if (!t_apart && text.data() && clearedBy_.load() == text.data()) return;
  // Store records text.data() as clearedBy_, so a later clear with the same buffer returns early
  // until a SetLastError (which stores nullptr) replaces it; the check compares pointers, not
  // contents.
  Store(text, -1, text.data());
}

// Writes either the thread's own slot or, under errorMutex_, the shared error; clearedBy_ is
// atomic so that ClearLastError can test it without the mutex.
void Trace::Store(WStringView text, int32_t code, const char16_t* clearedBy) {
  if (t_apart) {
    t_apartText.assign(text);
    t_apartCode = code;
    return;
  }
  std::lock_guard<std::mutex> lock(errorMutex_);
  lastErrorText_.assign(text);
  lastErrorCode_ = code;
  clearedBy_.store(clearedBy);
}

// Returns the kept-open file or opens the path afresh for appending. Callers hold Lock() and pass
// the result to ReleaseFile, which closes it only when it was not kept.
FILE* Trace::GetFile() {
  if (traceFile_) return traceFile_;
  if (traceFilePath_.empty()) return nullptr;
  // Never through a link: the folder is the user's choice (often /tmp) and
  // the program may run as root. A new file is the owner's only.
  FILE* f = nullptr;
  const int fd = open(ToUtf8(traceFilePath_).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // If fdopen fails the descriptor is closed, and null is returned just as for a failed open.
  if (fd >= 0 && !(f = fdopen(fd, "a"))) close(fd);
  if (f && traceKeepFileOpen.load()) traceFile_ = f;
  return f;
}

void Trace::ReleaseFile(FILE* f) {
  if (f && f != traceFile_) fclose(f);
}

void Trace::SetOptions(WStringView path, int32_t executionPath, int32_t raid, int32_t mft, int32_t io,
                       int32_t content, int32_t compression, int32_t unixFsA, int32_t unixFsB, int32_t hfs,
                       int32_t keepFileOpen, int32_t sequentialSearch) {
  {
    auto lock = Lock();
    // Exact: on Linux a name differing only in case is another file.
    if (path != WStringView(traceFilePath_)) {
      // Changing the path closes the kept file, so the next GetFile opens the new path.
      if (traceFile_) fclose(traceFile_);
      traceFile_ = nullptr;
      traceFilePath_.assign(path);
    }
  }
  traceExecutionPath = executionPath;
  traceRaid = raid;
  traceMft = mft;
  traceIo = io;
  traceContent = content;
  traceCompression = compression;
  traceUnixFsA = unixFsA;
  traceUnixFsB = unixFsB;
  traceHfs = hfs;
  traceKeepFileOpen = keepFileOpen;
  traceSequentialSearch = sequentialSearch;
}

WString Trace::TraceFilePath() const {
  auto lock = Lock();
  return traceFilePath_;
}

// Everything before the last '/', e.g. "/tmp/t/log.txt" gives "/tmp/t"; a path without a slash
// gives an empty folder, which WriteTraceSectors treats as no trace folder.
std::string Trace::TraceFolder() const {
  std::string p = ToUtf8(TraceFilePath());
  size_t cut = p.find_last_of('/');
  if (cut == std::string::npos) return std::string();
  return p.substr(0, cut);
}

// The block starts with a 4-byte length, read with memcpy so alignment does not matter, followed
// by that many bytes; a negative length prints an empty line. The hex text is built before the
// lock is taken.
void Trace::PrintHex(const void* countedBlock) {
  if (!countedBlock) return;
  int32_t len;
  std::memcpy(&len, countedBlock, 4);
  if (len < 0) len = 0;
  const uint8_t* b = static_cast<const uint8_t*>(countedBlock) + 4;
  std::string line;
  line.reserve(size_t(len) * 2 + 1);
  static const char hex[] = "0123456789abcdef";
  for (int32_t i = 0; i < len; ++i) {
    line.push_back(hex[b[i] >> 4]);
    line.push_back(hex[b[i] & 15]);
  }
  line.push_back('\n');
  auto lock = Lock();
  FILE* f = GetFile();
  if (!f) return;
  fwrite(line.data(), 1, line.size(), f);
  ReleaseFile(f);
}

// ---- sector files ----

namespace {
// Two block devices match by device number, so different nodes or links to one disk count as the
// same; other paths match by device and inode. A path that cannot be stat'ed never matches.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace

void Trace::AddProtectedSource(const std::string& path) {
  std::lock_guard<std::mutex> lock(protectedMutex_);
  protected_.push_back(path);
}

// Removes only the first equal entry, so a path added twice needs two removals.
void Trace::RemoveProtectedSource(const std::string& path) {
  std::lock_guard<std::mutex> lock(protectedMutex_);
  for (auto it = protected_.begin(); it != protected_.end(); ++it)
    if (*it == path) {
      protected_.erase(it);
      return;
    }
}

// Tries an exact text match first, then identity through SameFile, so a link or another name for a
// protected disk is also caught.
bool Trace::IsProtectedSource(const std::string& path) const {
  std::lock_guard<std::mutex> lock(protectedMutex_);
  for (const auto& p : protected_)
    if (p == path || SameFile(p, path)) return true;
  return false;
}

// Opens the output for slot 0 or 1, replacing any descriptor already there. Every failure closes
// the slot as well, so a failed open never leaves the earlier target in use.
int Trace::OpenSectorFile(const std::string& name, int slot, int64_t* position) {
  if (slot < 0 || slot > 1) return -1;
  auto fail = [&]() {
    if (sectorFiles[slot] >= 0) close(sectorFiles[slot]);
    sectorFiles[slot] = -1;
    return -1;
  };
  if (IsProtectedSource(name)) {
    ErrorMsg(FromUtf8("Refusing to write to a source drive: " + name).c_str());
    return fail();
  }
  // A device is named as the user knows it (links under /dev/disk); a file
  // is never opened through a link.
  int flags = O_WRONLY | O_CLOEXEC | (sectorTargetIsDevice ? 0 : O_CREAT | O_NOFOLLOW);
  int fd = open(name.c_str(), flags, 0600);
  if (fd < 0) {
    ErrorMsg(nullptr, FromUtf8(name).c_str());
    return fail();
  }
  if (sectorFiles[slot] >= 0) close(sectorFiles[slot]);
  sectorFiles[slot] = fd;
  // A nonzero *position is a sector number and is turned into a byte offset in place, e.g. sector
  // 100 with 512-byte sectors seeks to 51200, and the caller sees the byte value afterwards.
  if (position && *position != 0) {
    int sectorSize = sectorTargetIsDevice ? plat::DeviceSectorSize(fd) : plat::PathSectorSize(name);
    if (sectorSize <= 0) {
      // A zero or negative sector size is reported as ENOTTY so that ErrorMsg has an errno to
      // describe.
      errno = ENOTTY;
      ErrorMsg(nullptr, FromUtf8(name).c_str());
      return fail();
    }
    *position *= sectorSize;
    if (lseek(fd, off_t(*position), SEEK_SET) < 0) {
      ErrorMsg(nullptr, FromUtf8(name).c_str());
      return fail();
    }
  } else if (!sectorTargetIsDevice) {
    if (lseek(fd, 0, SEEK_END) < 0) {
      ErrorMsg(nullptr, FromUtf8(name).c_str());
      return fail();
    }
  }
  return fd;
}

// Returns the byte count WriteFully reports, or 0 for an invalid or closed slot.
int64_t Trace::WriteHandle(const void* data, size_t bytes, int slot) {
  if (slot < 0 || slot > 1 || sectorFiles[slot] < 0) return 0;
  return int64_t(WriteFully(sectorFiles[slot], data, bytes));
}

void Trace::CloseHandles() {
  for (int& fd : sectorFiles) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// ---- last error ----

Trace& ErrorMsg(const char16_t* text, const char16_t* prefix) {
  // With text, stores it with code -1. Without text, it builds "prefix: " plus the errno message
  // and stores errno as the code; errno is captured first so later calls cannot change it.
  Trace& t = theTrace();
  if (text) {
    t.SetLastError(text, -1);
    return t;
  }
  int code = errno;
  WString msg;
  if (prefix) {
    msg = prefix;
    msg += u": ";
  }
  char buf[256];
  // The GNU form of strerror_r returns a pointer that may be buf or a static string, which is why
  // sys is used rather than buf.
  const char* sys = strerror_r(code, buf, sizeof buf);
  msg += FromUtf8(sys);
  while (!msg.empty() && (msg.back() == u'\n' || msg.back() == u'\r')) msg.pop_back();
  t.SetLastError(msg, code);
  return t;
}

Trace& VErrorMsgArgs(const char16_t* format, FmtArgs args) {
  if (!format) return ErrorMsg(nullptr, nullptr);
  Trace& t = theTrace();
  t.SetLastError(FormatWArgs(format, args), -1);
  return t;
}

void ShowErrorAndThrow() {
  const WString& text = Msg(209);
  // The message is shown unless errors are apart on this thread; in both cases it becomes the last
  // error before DvCodeError with code 0 is thrown.
  if (!t_apart) ShowMessage(kMbOk, u"%s", text);
  ErrorMsg(text.c_str());
  throw DvCodeError{0};
}

// ---- trace lines ----

namespace {
// Nesting is per thread, so one thread's indentation never shifts another's.
thread_local int traceDepth = 0;

std::string TimeStamp() {
  plat::LocalTime t = plat::Now();
  char buf[32];
  // The year is printed as two digits counted from 2000, modulo 100.
  snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d", (t.year - 1900 - 100) % 100, t.month, t.day, t.hour,
           t.minute, t.second);
  return buf;
}

// Writes under the trace lock and returns the byte count, or 0 when no trace file is set.
int WriteTraceText(std::string_view text) {
  Trace& t = theTrace();
  auto lock = t.Lock();
  FILE* f = t.GetFile();
  if (!f) return 0;
  fwrite(text.data(), 1, text.size(), f);
  t.ReleaseFile(f);
  return int(text.size());
}
}  // namespace

void TraceFunction(const char* name, const char* mark) {
  // A mark starting with 'E', other than one starting with "Ex", opens a level and prints at the
  // current depth before increasing it. Any other mark decreases the depth first, so the closing
  // line lines up with its entry.
  bool entry = mark && (mark[0] == 'E') && mark[1] != 'x';  // "E" and "Enter" open a level
  if (!entry && traceDepth > 0) --traceDepth;
  std::string line(size_t(traceDepth) * 2, ' ');
  line += FormatA("%s %s %s\n", mark ? mark : "", name ? name : "", TimeStamp());
  if (entry) ++traceDepth;
  WriteTraceText(line);
}

int TracePrintfAArgs(std::string_view format, FmtArgs args) { return WriteTraceText(FormatAArgs(format, args)); }

int TraceText(std::string_view text) { return WriteTraceText(text); }

int TracePrintfWArgs(WStringView format, FmtArgs args) { return WriteTraceText(ToUtf8(FormatWArgs(format, args))); }

// Closes only a kept-open file; with keep-open off, ReleaseFile has already closed each file
// GetFile opened.
void TraceFileClose() {
  Trace& t = theTrace();
  auto lock = t.Lock();
  if (traceKeepFileOpen.load() && t.traceFile_) {
    fclose(t.traceFile_);
    t.traceFile_ = nullptr;
  }
}

// Writes one block per sector, each headed by its sector number unless sector is -1, as 16-byte
// lines of offset, hex and printable ASCII. A zero sector size treats the whole buffer as one
// sector. Stops at the first short write and returns -1; a stream given by the caller is never
// released here.
int HexDumpSector(const void* buffer, int64_t sector, size_t length, size_t bytesPerSector, FILE* stream) {
  Trace& t = theTrace();
  auto lock = t.Lock();
  FILE* f = stream ? stream : t.GetFile();
  if (!f) return -1;
  if (bytesPerSector == 0) bytesPerSector = length ? length : 1;
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  int result = 0;
  std::string out;
  for (size_t start = 0; start < length && result == 0; start += bytesPerSector) {
    out.clear();
    if (sector != -1) out += FormatA("\nSector %I64d\n\n", sector++);
    size_t n = std::min(bytesPerSector, length - start);
    for (size_t line = 0; line < n; line += 16) {
      char buf[128];
      int k = snprintf(buf, sizeof buf, "%04x ", unsigned(line));
      out.append(buf, size_t(k));
      size_t m = std::min<size_t>(16, n - line);
      for (size_t i = 0; i < 16; ++i) {
        if (i < m) {
          k = snprintf(buf, sizeof buf, "%02x ", b[start + line + i]);
          out.append(buf, size_t(k));
        } else {
          // Pads the hex column of a short last line so that the ASCII column stays aligned.
          out += "   ";
        }
      }
      out += "    ";
      for (size_t i = 0; i < m; ++i) {
        uint8_t c = b[start + line + i];
        out.push_back(c >= 0x20 && c < 0x7F ? char(c) : '.');
      }
      out.push_back('\n');
    }
    if (fwrite(out.data(), 1, out.size(), f) != out.size()) result = -1;
  }
  if (!stream) t.ReleaseFile(f);
  return result;
}

// ---- sector files of the trace folder ----

std::string TraceSectorFileName(const std::string& folder, int64_t firstSector, size_t byteCount,
                                size_t bytesPerSector, const char* extension, unsigned disk, unsigned partition) {
  // The name records the sector count, e.g. 4096 bytes of 512-byte sectors gives 8; a disk number
  // of 255 leaves disk and partition out of the name.
  long count = bytesPerSector ? long(byteCount / bytesPerSector) : 0;
  if (disk == 255) return FormatA("%s/%I64d_%ld.%s", folder, firstSector, count, extension);
  return FormatA("%s/%u_%u_%I64d_%ld.%s", folder, disk & 0xFF, partition & 0xFF, firstSector, count, extension);
}

int WriteTraceSectors(int64_t firstSector, size_t byteCount, size_t bytesPerSector, const void* data,
                      const char* extension, unsigned disk, unsigned partition) {
  // Writes nothing when no trace folder is set or when the name resolves to a protected source.
  // The file is truncated and never opened through a link, and the result is 1 only when every
  // byte was written.
  if (bytesPerSector == 0) return 0;
  std::string folder = theTrace().TraceFolder();
  if (folder.empty()) return 0;
  std::string name = TraceSectorFileName(folder, firstSector, byteCount, bytesPerSector, extension, disk, partition);
  if (theTrace().IsProtectedSource(name)) return 0;
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  size_t done = WriteFully(fd, data, byteCount);
  close(fd);
  return done == byteCount ? 1 : 0;
}

int ReadTraceSectors(int64_t firstSector, size_t byteCount, size_t bytesPerSector, void* buffer, unsigned disk,
                     unsigned partition) {
  std::string folder;
  // The simulated-read folder takes precedence over the trace folder; trailing slashes are dropped
  // because the file name adds its own.
  if (g_appState && !g_appState->simulatedReadFolder.empty()) folder = ToUtf8(g_appState->simulatedReadFolder);
  else folder = theTrace().TraceFolder();
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (bytesPerSector != 0) {
    std::string name = TraceSectorFileName(folder, firstSector, byteCount, bytesPerSector, "dsk", disk, partition);
    // Two attempts: after a missing or short file the user can supply it and press OK to retry, or
    // press Cancel to give up.
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        size_t done = ReadFully(fd, out, byteCount);
        close(fd);
        if (done == byteCount) return 1;
        // A short file is as good as missing.
      }
      if (ShowMessage(kMbOkCancel | kMbIconWarning, u"Missing %s", name) == kIdCancel) break;
    }
  }
  // On failure the buffer is zeroed, so callers never see stale data.
  std::memset(out, 0, byteCount);
  return 0;
}

// ---- trace file names ----

std::string DateTraceName(int year, int month, int day) {
  // Eight letters from the digits of YYYYMMDD, each shifted by its position,
  // so the name changes every day and cannot be guessed from the date alone.
  char digits[16];
  // Each field is first reduced to a non-negative range of fixed width, so the digit string always
  // has eight digits; for example, a month of -1 becomes 99.
  snprintf(digits, sizeof digits, "%04d%02d%02d", (year % 10000 + 10000) % 10000, (month % 100 + 100) % 100,
           (day % 100 + 100) % 100);
  std::string name(8, 'a');
  for (int i = 0; i < 8; ++i) name[size_t(i)] = char('a' + ((digits[i] - '0') * 7 + i * 3 + 5) % 26);
  return name;
}

int IsTraceFileName(WStringView name) {
  // Returns 1 for the fixed name or today's .txt name, 2 for today's .mbd name, and 0 otherwise.
  // The fixed name is compared against the whole argument; the dated names are checked only on the
  // part after the last '/' or '\\', which must be 12 characters long.
  if (EqualsNoCase(name, u"wubgrain.txt")) return 1;
  WString n(name);
  for (auto& c : n)
    if (c == u'/') c = u'\\';
  size_t cut = n.find_last_of(u'\\');
  if (cut != WString::npos) n = n.substr(cut + 1);
  if (n.size() != 12) return 0;
  plat::LocalTime t = plat::Now();
  WString base = FromUtf8(DateTraceName(t.year, t.month, t.day));
  if (EqualsNoCase(n, base + u".txt")) return 1;
  if (EqualsNoCase(n, base + u".mbd")) return 2;
  return 0;
}
