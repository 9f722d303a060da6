/*
 * Records the binary I/O trace. Records are built in buffer_ and written as whole kBlockBytes
 * blocks to numbered log files _01 to _99, while read data is staged in stage_ for the _00 data
 * file. Public methods take mutex_, and OpenLocked, ReopenLocked, CloseFiles and the writers they
 * call expect it held. Failures throw DvCodeError after problem_ is set, and most are caught where
 * they arise and passed to Abandon, which cuts both files back to the last Mark() and ends the log
 * there. FlushAndCloseFiles and ReopenFiles bracket a span with both files closed and the pending
 * bytes kept.
 */
#include "diagnostics/IoRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "diagnostics/IoRecordBytes.h"
#include "diagnostics/IoTraceFormat.h"
#include "foundation/PathUtil.h"
#include "foundation/SpecialOptions.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "storage/Drive.h"

using namespace iotrace;

using io_record::Bytes;

IoRecorder::IoRecorder() = default;

IoRecorder::~IoRecorder() { Close(); }

// Both return false while the log is closed or parked by FlushAndCloseFiles; scanRecording_ turns
// records and reads on regardless of the switches.
bool IoRecorder::RecordsOn() const {
  return logFd_ >= 0 && !closedForReopen_ && (traceMft.load(std::memory_order_relaxed) || scanRecording_.load());
}
bool IoRecorder::ReadsOn() const {
  return logFd_ >= 0 && !closedForReopen_ && (traceIo.load(std::memory_order_relaxed) || scanRecording_.load());
}

void IoRecorder::SetScanRecording(bool on) { scanRecording_.store(on); }

// Returns to the closed state. Log numbering restarts at 1 because _00 is the data file, and
// shift_ 9 means 512-byte sectors. Buffers are not freed here; each caller frees them first
// through CloseFiles.
void IoRecorder::Reset() {
  dataFd_ = logFd_ = -1;
  dataDirect_ = logDirect_ = closedForReopen_ = wantDirect_ = false;
  folder_.clear();
  stem_.clear();
  logNumber_ = 1;
  fill_ = staged_ = 0;
  base_ = 0;
  shift_ = 9;
  channel_ = 0;
  channelPos_ = -1;
  channelBlock_ = blockCount_ = 0;
  blocksInFile_ = 0;
  prevValid_ = false;
  prevSector_ = prevCount_ = 0;
  cache_[0] = cache_[1] = cache_[2] = 0;
  foundFiles_ = sameFiles_ = 0;
  bufferAt_ = dataWritten_ = 0;
  mark_ = Position();
  stagedReads_.clear();
}

// Drops any open trace without an end marker and forgets the loaded ranges, ignoring close
// failures.
void IoRecorder::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    CloseFiles(false);
  } catch (const DvCodeError&) {
  }
  ranges_.Free();
  Reset();
}

// Unlike Init, ends the log with kEnd and its padding.
void IoRecorder::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Files closed for reopening still owe their pending bytes and the end.
  // A failure ends the trace at its last whole record (Problem() says why).
  if (closedForReopen_) {
    Mark();
    try {
      ReopenLocked();
    } catch (const DvCodeError&) {
      Abandon();
    }
  }
  try {
    CloseFiles(true);
  } catch (const DvCodeError&) {
  }
  ranges_.Free();
  Reset();
}

// File number 3 gives folder/stem_03.bin.
std::string IoRecorder::LogName(int number) const {
  char tail[8];
  std::snprintf(tail, sizeof tail, "_%02d.bin", number);
  return folder_ + "/" + stem_ + tail;
}

std::string IoRecorder::DataPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stem_.empty() ? std::string() : folder_ + "/" + stem_ + "_00.bin";
}
std::string IoRecorder::LogPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stem_.empty() ? std::string() : LogName(logNumber_);
}
bool IoRecorder::Direct() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataDirect_ && logDirect_;
}
bool IoRecorder::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logFd_ >= 0 && !closedForReopen_;
}
uint64_t IoRecorder::BlockCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blockCount_;
}
uint32_t IoRecorder::FoundFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return foundFiles_;
}
uint32_t IoRecorder::SameReferenceFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sameFiles_;
}
void IoRecorder::SetRotationForTest(int number, int blocksInFile) {
  std::lock_guard<std::mutex> lock(mutex_);
  logNumber_ = number;
  blocksInFile_ = blocksInFile;
}

// The reason is kept for Problem() (Open passes it on as the last error):
// a record's failure is the trace's, never the read's.
void IoRecorder::Fail(const std::string& name, int error) {
  char buf[256];
  problem_ = FromUtf8(name + ": " + strerror_r(error, buf, sizeof buf));
  throw DvCodeError{0};
}

WString IoRecorder::Problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

std::string IoRecorder::DataName() const { return folder_ + "/" + stem_ + "_00.bin"; }

// Snapshots the point Abandon can cut back to: the log file, the byte offset in it including
// buffered bytes, and the data offset including staged bytes. For example, bufferAt_ 8192 with
// fill_ 100 marks offset 8292.
void IoRecorder::Mark() {
  mark_.number = logNumber_;
  mark_.offset = bufferAt_ + fill_;
  mark_.data = dataWritten_ + staged_;
}

void IoRecorder::Abandon() {
  // A second call after the buffers are freed returns at once.
  if (!buffer_) return;
  // The data the log may keep: the staged bytes up to the mark, if the
  // data file takes them.
  Position cut = mark_;
  if (dataFd_ >= 0) {
    ::fcntl(dataFd_, F_SETFL, ::fcntl(dataFd_, F_GETFL) & ~O_DIRECT);
    uint64_t at = dataWritten_;
    // Writes the staged bytes the mark covers at their absolute offsets; a failed or zero write
    // stops the loop.
    while (at < mark_.data) {
      const ssize_t w = ::pwrite(dataFd_, stage_ + (at - dataWritten_), size_t(mark_.data - at), off_t(at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      at += uint64_t(w);
    }
    if (at < mark_.data) {
      // The disk is full: back to the first read the data file lacks.
      for (const StagedRead& r : stagedReads_)
        if (r.end > at) {
          cut = r.at;
          break;
        }
    }
    // The data file ends at the cut or at what was written, whichever is less, so it holds no read
    // the log no longer records.
    if (::ftruncate(dataFd_, off_t(std::min(cut.data, at))) != 0)
      TracePrintfA("I/O trace: the data file could not be cut back\n");
    ::close(dataFd_);
    dataFd_ = -1;
  }
  // The log is cut at the same position so its records and the data file agree.
  CutLog(cut);
  AlignedFree(buffer_);
  AlignedFree(stage_);
  buffer_ = stage_ = nullptr;
  staged_ = fill_ = 0;
  stagedReads_.clear();
  // Cleared so later calls see a closed trace rather than a parked one.
  closedForReopen_ = false;
  TracePrintfA("I/O trace ended: %s\n", ToUtf8(problem_).c_str());
}

// Ends the log at the given position. If that lies in an earlier file, the later files are deleted
// and that file is reopened to append. If it lies in the unwritten buffer, the file keeps its
// written blocks and the buffered bytes before the cut are added. kEnd follows, with zeros to a
// multiple of 4,096: length 8192 with 99 kept bytes gives a 100-byte tail, padded by 3996 to
// 12288.
void IoRecorder::CutLog(const Position& at) {
  // Buffered from here on: the end and its padding need no alignment.
  int fd = -1;
  size_t keep = 0;
  if (at.number == logNumber_ && logFd_ >= 0) {
    fd = logFd_;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_DIRECT);
  } else {
    if (logFd_ >= 0) ::close(logFd_);
    for (int n = at.number + 1; n <= logNumber_; ++n) ::unlink(LogName(n).c_str());
    bool direct = false;
    fd = OpenFile(LogName(at.number), false, &direct);
  }
  // logFd_ is given up here; fd is closed below in either branch.
  logFd_ = -1;
  if (fd < 0) return;
  uint64_t length = at.offset;
  if (at.number == logNumber_ && at.offset >= bufferAt_) {
    // The records before the cut still wait in the buffer.
    keep = size_t(at.offset - bufferAt_);
    length = bufferAt_;
  }
  if (::ftruncate(fd, off_t(length)) == 0 && ::lseek(fd, off_t(length), SEEK_SET) == off_t(length)) {
    std::vector<uint8_t> tail(buffer_, buffer_ + keep);
    tail.push_back(kEnd);
    tail.resize(tail.size() + (4096 - (length + tail.size()) % 4096) % 4096, 0);
    size_t done = 0;
    while (done < tail.size()) {
      const ssize_t w = ::write(fd, tail.data() + done, tail.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += size_t(w);
    }
  }
  ::close(fd);
}

// Never through a link (the folder is often /tmp and the program may run
// as root); new files only for the owner. Unbuffered when asked and the
// folder's file system takes it.
int IoRecorder::OpenFile(const std::string& name, bool create, bool* direct) {
  // With create an existing file is truncated; without it the file must already exist.
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  int fd = -1;
  if (*direct) {
    fd = ::open(name.c_str(), flags | O_DIRECT, 0600);
    // EINVAL means O_DIRECT was refused, so the plain open below is tried.
    if (fd < 0 && errno == EINVAL) *direct = false;
  }
  if (fd < 0 && !*direct) fd = ::open(name.c_str(), flags, 0600);
  if (fd < 0) return -1;
  // An existing file is written from its end.
  if (!create && ::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes all n bytes or throws through Fail; a write of 0 bytes is reported as ENOSPC.
void IoRecorder::WriteOrThrow(int fd, bool* direct, const std::string& name, const uint8_t* data, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EINVAL && *direct) {
      // A length or position the device cannot take unbuffered: the rest
      // goes through the page cache.
      const int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0) {
        *direct = false;
        continue;
      }
    }
    if (w <= 0) Fail(name, w < 0 ? errno : ENOSPC);
    data += w;
    n -= size_t(w);
  }
}

int IoRecorder::Open() { return Open(theTrace().TraceFilePath()); }

int IoRecorder::Open(WStringView tracePath) {
  // Without a current drive the shift is 9 and the drive name is empty.
  uint32_t shift = 9;
  WString name;
  if (g_currentDrive) {
    shift = g_currentDrive->Shift();
    name = g_currentDrive->DisplayName();
  }
  return Open(tracePath, shift, name);
}

// Any earlier trace is closed first and its failure ignored. A failure here shows problem_ once,
// then rethrows with problem_ cleared.
int IoRecorder::Open(WStringView tracePath, uint32_t shift, WStringView driveName) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    CloseFiles(false);
  } catch (const DvCodeError&) {
  }
  Reset();
  problem_.clear();
  try {
    OpenLocked(tracePath, shift, driveName);
  } catch (const DvCodeError&) {
    if (!problem_.empty()) ErrorMsg(problem_);
    problem_.clear();
    throw;
  }
  return 0;
}

void IoRecorder::OpenLocked(WStringView tracePath, uint32_t shift, WStringView driveName) {
  std::string path = ToUtf8(tracePath);
  const size_t cut = path.find_last_of('/');
  // The folder is the part before the last '/': "/a.txt" gives "/", and a bare name gives ".".
  folder_ = cut == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(cut, 1));
  // Shifts outside 9 to 16, that is sectors outside 512 to 65,536 bytes, fall back to 9.
  if (shift < 9 || shift > 16) shift = 9;
  shift_ = shift;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char stem[32];
  std::snprintf(stem, sizeof stem, "Marbrix_%02d%02d%02d_%02d%02d%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  stem_ = stem;
  // Unbuffered unless the folder's sectors are larger than the source's
  // (a 512-byte source into a 4,096-byte folder writes buffered).
  const int folderSector = GetPathSectorSize(FromUtf8(folder_));
  // Shift 12 into a 512-byte folder gives 4096 % 512 == 0, so writes are direct; shift 9 into a
  // 4,096-byte folder leaves 512, so writes are buffered. A folder sector size of 0 or less is
  // always buffered.
  wantDirect_ = folderSector > 0 && ((1u << shift) % uint32_t(folderSector)) == 0;
  buffer_ = static_cast<uint8_t*>(AlignedAlloc(kBufferBytes));
  stage_ = static_cast<uint8_t*>(AlignedAlloc(kDataStage));
  if (!buffer_ || !stage_) {
    CloseFiles(false);
    ShowErrorAndThrow();
  }
  const std::string dataName = folder_ + "/" + stem_ + "_00.bin";
  dataDirect_ = logDirect_ = wantDirect_;
  dataFd_ = OpenFile(dataName, true, &dataDirect_);
  if (dataFd_ < 0) {
    // errno is saved before CloseFiles, whose closes may change it.
    const int e = errno;
    CloseFiles(false);
    Reset();
    Fail(dataName, e);
  }
  logFd_ = OpenFile(LogName(1), true, &logDirect_);
  if (logFd_ < 0) {
    const int e = errno;
    const std::string logName = LogName(1);
    CloseFiles(false);
    Reset();
    Fail(logName, e);
  }
  // The header record is the marker, the format version, two fixed bytes, the shift, then the
  // drive name as a UTF-16 count and units. An empty name becomes one space and longer names are
  // cut at 400 units, so at most 807 bytes fit the 1024-byte Bytes buffer.
  Bytes b;
  b.U8(kHeader);
  b.U8(kFormatVersion);
  b.U8(3);
  b.U8(0);
  b.U8(shift);
  WString name(driveName.empty() ? WStringView(u" ") : driveName.substr(0, std::min<size_t>(driveName.size(), 400)));
  b.U16(name.size());
  for (char16_t c : name) b.U16(c);
  Put(b.data(), b.size());
}

// A failed write ends the trace here (Abandon), never the caller's read;
// the rest of the record then finds the recorder closed.
void IoRecorder::Put(const void* bytes, size_t n) {
  if (!buffer_ || logFd_ < 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  try {
    while (n) {
      // Copies at most the free room, then writes out whole blocks until less than one remains.
      const size_t c = std::min(n, kBufferBytes - fill_);
      std::memcpy(buffer_ + fill_, p, c);
      fill_ += c;
      p += c;
      n -= c;
      while (fill_ >= kBlockBytes) FlushBlock();
    }
  } catch (const DvCodeError&) {
    Abandon();
  }
}

void IoRecorder::FlushBlock() {
  // The last file keeps room for the end: its last block would need a
  // file 100.
  if (logNumber_ >= 99 && blocksInFile_ + 1 >= kBlocksPerFile) {
    problem_ = u"Too many trace files";
    throw DvCodeError{0};
  }
  WriteOrThrow(logFd_, &logDirect_, LogName(logNumber_), buffer_, kBlockBytes);
  bufferAt_ += kBlockBytes;
  // The part of the next block already buffered moves to the front.
  std::memmove(buffer_, buffer_ + kBlockBytes, fill_ - kBlockBytes);
  fill_ -= kBlockBytes;
  ++blockCount_;
  ++blocksInFile_;
  // A full file moves to the next number; otherwise the log is closed and reopened to append after
  // every second block.
  if (blocksInFile_ >= kBlocksPerFile) AdvanceLogFile();
  else if (blocksInFile_ % 2 == 0) ReopenLog(false);
}

// With truncate the file is cut to bufferAt_, the bytes of whole blocks written, dropping anything
// FlushAndCloseFiles wrote past them. Those bytes are still in buffer_ and go out again later.
void IoRecorder::ReopenLog(bool truncate) {
  if (logFd_ >= 0) ::close(logFd_);
  logFd_ = -1;
  const std::string name = LogName(logNumber_);
  logDirect_ = wantDirect_;
  logFd_ = OpenFile(name, false, &logDirect_);
  if (logFd_ < 0) Fail(name, errno);
  if (truncate) {
    const off_t keep = off_t(bufferAt_);
    if (::ftruncate(logFd_, keep) != 0 || ::lseek(logFd_, keep, SEEK_SET) != keep) Fail(name, errno);
  }
}

void IoRecorder::AdvanceLogFile() {
  ::close(logFd_);
  logFd_ = -1;
  ++logNumber_;
  blocksInFile_ = 0;
  // Log offsets count from each file's start, so bufferAt_ restarts at 0.
  bufferAt_ = 0;
  const std::string name = LogName(logNumber_);
  logDirect_ = wantDirect_;
  logFd_ = OpenFile(name, true, &logDirect_);
  if (logFd_ < 0) Fail(name, errno);
}

// Sectors are written as 16-bit offsets from a 65,536-aligned base, and a kBase record holding
// base_ >> 16 is put first whenever the sector leaves that window. For example, base 0 and sector
// 0x12345 give base 0x10000, record value 1 and offset 0x2345. Negative sectors count as 0.
uint16_t IoRecorder::Rebase(int64_t sector) {
  const uint64_t s = sector < 0 ? 0 : uint64_t(sector);
  if (s < base_ || s - base_ > 0xFFFF) {
    base_ = s & ~uint64_t(0xFFFF);
    Bytes b;
    b.U8(kBase);
    b.U32(base_ >> 16);
    Put(b.data(), b.size());
  }
  return uint16_t(s - base_);
}

// Writes all staged bytes and drops staged reads that now lie wholly in the data file, so Abandon
// searches only the unwritten ones.
void IoRecorder::FlushData(bool all) {
  if (dataFd_ < 0 || staged_ == 0) return;
  WriteOrThrow(dataFd_, &dataDirect_, DataName(), stage_, staged_);
  dataWritten_ += staged_;
  staged_ = 0;
  stagedReads_.erase(std::remove_if(stagedReads_.begin(), stagedReads_.end(),
                                    [&](const StagedRead& r) { return r.end <= dataWritten_; }),
                     stagedReads_.end());
  (void)all;
}

// Stages total bytes for one read: the first bytes from data, the rest zeros, or all zeros when
// data is null. For example, bytes 300 of total 512 copies 300 and zeroes 212. The read is listed
// from the last Mark() to that mark's data offset plus total, for Abandon to cut at.
void IoRecorder::AppendData(const void* data, size_t bytes, size_t total) {
  if (!stage_ || dataFd_ < 0) return;
  stagedReads_.push_back({mark_, mark_.data + total});
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < total) {
    // The stage is written only when full, so one read may span several flushes.
    if (staged_ == kDataStage) {
      try {
        FlushData(false);
      } catch (const DvCodeError&) {
        Abandon();
        return;
      }
    }
    const size_t c = std::min(total - done, kDataStage - staged_);
    if (p && done < bytes) {
      const size_t real = std::min(c, bytes - done);
      std::memcpy(stage_ + staged_, p + done, real);
      if (real < c) std::memset(stage_ + staged_ + real, 0, c - real);
    } else {
      std::memset(stage_ + staged_, 0, c);
    }
    staged_ += c;
    done += c;
  }
}

void IoRecorder::CloseFiles(bool final) {
  // The files are closed and the buffers freed even when a write fails;
  // the failure is passed on after.
  bool failed = false;
  if (logFd_ >= 0 && buffer_ && !closedForReopen_) {
    Mark();
    try {
      // The data first: a log is never ended over bytes the data file
      // could not take.
      if (dataFd_ >= 0 && stage_) FlushData(true);
      if (final) {
        // Put would flush a full block: fill_ stays below one after every
        // record, so the end always has room here.
        buffer_[fill_++] = kEnd;
        // fill_ 5000 after the end byte is padded to 8192.
        const size_t padded = (fill_ + 4095) & ~size_t(4095);
        std::memset(buffer_ + fill_, 0, padded - fill_);
        fill_ = padded;
      }
      WriteOrThrow(logFd_, &logDirect_, LogName(logNumber_), buffer_, fill_);
      fill_ = 0;
    } catch (const DvCodeError&) {
      fill_ = size_t(mark_.offset - bufferAt_);
      Abandon();
      failed = true;
    }
  } else if (dataFd_ >= 0 && stage_) {
    try {
      FlushData(true);
    } catch (const DvCodeError&) {
      failed = true;
    }
  }
  if (dataFd_ >= 0) ::close(dataFd_);
  if (logFd_ >= 0) ::close(logFd_);
  dataFd_ = logFd_ = -1;
  closedForReopen_ = false;
  AlignedFree(buffer_);
  AlignedFree(stage_);
  buffer_ = stage_ = nullptr;
  // The failure is passed on only after both files are closed and both buffers freed.
  if (failed) throw DvCodeError{0};
}

// Writes out the staged data and every buffered byte but leaves fill_ as it is, then closes both
// files and parks the recorder. ReopenFiles later cuts the log back to its whole blocks, so those
// bytes are written again at the next flush. A failure ends the trace instead of being returned.
int IoRecorder::FlushAndCloseFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (logFd_ < 0 || closedForReopen_) return 0;
  Mark();
  try {
    FlushData(true);
    WriteOrThrow(logFd_, &logDirect_, LogName(logNumber_), buffer_, fill_);
  } catch (const DvCodeError&) {
    Abandon();
    return 0;
  }
  ::close(dataFd_);
  ::close(logFd_);
  dataFd_ = logFd_ = -1;
  closedForReopen_ = true;
  return 0;
}

// Returns 0 whether or not the reopen works; a failure ends the trace through Abandon.
int IoRecorder::ReopenFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closedForReopen_) return 0;
  Mark();
  try {
    ReopenLocked();
  } catch (const DvCodeError&) {
    Abandon();
  }
  return 0;
}

void IoRecorder::ReopenLocked() {
  const std::string dataName = DataName();
  dataDirect_ = wantDirect_;
  dataFd_ = OpenFile(dataName, false, &dataDirect_);
  if (dataFd_ < 0) Fail(dataName, errno);
  closedForReopen_ = false;
  // The pending bytes stay in the buffer; the log goes back to its last
  // whole block.
  ReopenLog(true);
}

// Runs under mutex_ so a lookup never overlaps LoadTraceOptions replacing ranges_.
uint64_t IoRecorder::NextTraceRange(int64_t sector, uint64_t record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ranges_.Next(sector, record);
}

int IoRecorder::LoadTraceOptions() { return LoadTraceOptions(SpecialOptionsPath()); }

// Existing ranges are freed first, so an unreadable options file leaves none and returns 0;
// otherwise ranges_.Load gives the result.
int IoRecorder::LoadTraceOptions(const std::string& path) {
  IniFile file;
  std::lock_guard<std::mutex> lock(mutex_);
  ranges_.Free();
  if (!file.Load(path)) return 0;
  return ranges_.Load(file);
}

namespace {

// Owns the process-wide recorder: it is initialised before g_ioTrace points at it, and g_ioTrace
// is cleared before the recorder is closed.
struct Installed {
  IoRecorder recorder;
  Installed() {
    recorder.Init();
    g_ioTrace = &recorder;
  }
  ~Installed() {
    g_ioTrace = nullptr;
    recorder.Close();
  }
};
std::unique_ptr<Installed> g_installed;

}  // namespace

// The first callback installs the recorder; the second destroys it, which closes the trace.
const StartupObject kStartupIoRecorder{[] { g_installed = std::make_unique<Installed>(); },
                                       [] { g_installed.reset(); }};
