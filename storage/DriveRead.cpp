// A drive's reads: waited for, queued ahead on its reader, and taken from
// sectors already in memory.
#include "storage/Drive.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "foundation/Utilities.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "platform/Platform.h"
#include "storage/BlockSource.h"
#include "storage/DiskList.h"
#include "storage/ImageFiles.h"
#include "storage/IoTrace.h"
#include "storage/RDrive.h"
#include "storage/SDrive.h"
#include "storage/SourceKind.h"
#include "storage/VhdDrive.h"
#include "storage/VmdkDrive.h"
#include "storage/VolumeDefinition.h"

// ---- reading ----

bool Drive::BeginRequest(int64_t sector) {
  if (sector < 0) {
    VErrorMsg(Msg(362).c_str(), sector);
    return false;
  }
  if (!io_) {
    VErrorMsg(Msg(181).c_str(), DisplayName());
    return false;
  }
  if (io_->Pending()) FinishRead();
  return true;
}

bool Drive::FitsTransfer(int64_t sector, uint32_t bytes) {
  if (bytes > io_->BufferSize()) {
    VErrorMsg(u"A read of %u bytes is larger than the transfer size of %u bytes.", bytes, io_->BufferSize());
    return false;
  }
  if (!source_) ReOpenDevice();
  if (traceIo) {
    theIoTrace().LogOp11(6, bytes, sector);
    if (traceDriveIo)
      TracePrintfA("Read %ld sects @ %d %I64d\n", int32_t((uint64_t(bytes) + sectorSize_ - 1) >> shift_), int32_t(0),
                   sector);
  }
  return true;
}

uint64_t Drive::AbsoluteSector(uint64_t s, uint32_t bytes, uint32_t* retryPiece) {
  uint64_t absolute;
  if (__builtin_add_overflow(extentFirst_, s, &absolute) || absolute > (uint64_t(INT64_MAX) >> shift_)) {
    // Beyond any device: zeros, as past the end.
    absolute = uint64_t(INT64_MAX) >> shift_;
  }
  // In a bad area, after two failed requests in a row, no split retries:
  // a run of bad sectors then costs one failed read per request.
  if (consecutiveErrors_ > 1 && absolute == nextExpectedSector_) *retryPiece = bytes;
  nextExpectedSector_ = absolute + ((uint64_t(bytes) + sectorSize_ - 1) >> shift_);
  cacheValid_ = false;
  if (traceIo) theIoTrace().LogOp11(7, bytes, int64_t(absolute));
  return absolute;
}

bool Drive::ReadSectorsClean(int64_t sector, uint32_t bytes, void* buffer) {
  const uint32_t errors = TotalErrors();
  const WString lastError = theTrace().LastErrorText();
  const int32_t lastCode = theTrace().LastErrorCode();
  uint8_t* p = nullptr;
  try {
    p = ReadSectors(sector, bytes, RetryPiece(), buffer, true);
  } catch (const DvCodeError&) {
    p = nullptr;
  }
  theTrace().SetLastError(lastError, lastCode);
  return p && TotalErrors() == errors;
}

uint8_t* Drive::ReadSectors(int64_t sector, uint32_t bytes, uint32_t retryPiece, void* buffer, bool wait) {
  if (!BeginRequest(sector)) return nullptr;
  if (bytes == 0) return buffer ? static_cast<uint8_t*>(buffer) : io_->Data();
  if (!FitsTransfer(sector, bytes)) return nullptr;
  const uint64_t sectors = (uint64_t(bytes) + sectorSize_ - 1) >> shift_;

  // The cache: the last request read without a caller's buffer.
  const uint64_t end = sectorCount_ + extraSectors_;
  const uint64_t s = uint64_t(sector);
  if (s < end && sectors <= end - s && CacheHolds(s, bytes)) {
    uint8_t* data = io_->Data() + ((s - cacheFirst_) << shift_);
    if (traceIo) {
      TracePrintfA("%ld bytes already in buffer\n", int32_t(bytes));
      theIoTrace().RecordRead(sector, bytes, sectorSize_, data);
    }
    if (!buffer) return data;
    memcpy(buffer, data, bytes);
    return static_cast<uint8_t*>(buffer);
  }

  const uint64_t absolute = AbsoluteSector(s, bytes, &retryPiece);
  pendingBuffer_ = buffer;
  pendingFirst_ = s;
  pendingBytes_ = bytes;
  pendingSegments_.clear();
  // A caller who waits gets the bytes straight into its buffer (aligned for
  // direct reads), saving a copy; a started read goes through the thread's
  // buffer, since its caller may close the drive before taking it (unless
  // the caller said it keeps the buffer).
  pendingDirect_ = buffer && (wait || startedDirect_) && (reinterpret_cast<uintptr_t>(buffer) & (sectorSize_ - 1)) == 0;
  if (!io_->Submit(absolute << shift_, bytes, retryPiece, pendingDirect_ ? static_cast<uint8_t*>(buffer) : nullptr)) {
    VErrorMsg(Msg(181).c_str(), DisplayName());
    return nullptr;
  }
  if (!wait) return kReadStarted;
  return Complete();
}

uint8_t* Drive::ReadScattered(int64_t sector, uint32_t bytes, const IoSegment* segments, size_t count, bool wait) {
  if (!BeginRequest(sector)) return nullptr;
  if (bytes == 0 || count == 0) {
    ErrorMsg(u"A scattered read of nothing.");
    return nullptr;
  }
  if (!FitsTransfer(sector, bytes)) return nullptr;
  uint32_t retryPiece = kRetryPiece;
  const uint64_t absolute = AbsoluteSector(uint64_t(sector), bytes, &retryPiece);
  pendingBuffer_ = segments[0].dest;
  pendingFirst_ = uint64_t(sector);
  pendingBytes_ = bytes;
  pendingSegments_.assign(segments, segments + count);
  // Its memory is the caller's: never dropped while the thread may write.
  pendingDirect_ = true;
  if (!io_->Submit(absolute << shift_, bytes, retryPiece, nullptr, segments, count)) {
    VErrorMsg(Msg(181).c_str(), DisplayName());
    return nullptr;
  }
  if (!wait) return kReadStarted;
  return Complete();
}

bool Drive::ReadScatteredCached(int64_t sector, uint32_t bytes, const IoSegment* segments, size_t count) {
  const uint64_t s = uint64_t(sector);
  const uint64_t sectors = (uint64_t(bytes) + sectorSize_ - 1) >> shift_;
  const uint64_t end = sectorCount_ + extraSectors_;
  // Whatever needs the reader thread's care goes to it: excluded sectors,
  // the drive's end, a pending request, a closed device.
  if (sector < 0 || !io_ || io_->Pending() || !source_ || bytes == 0 || count == 0 || bytes > io_->BufferSize() ||
      s >= end || sectors > end - s || exclusions_)
    return false;
  uint64_t absolute;
  if (__builtin_add_overflow(extentFirst_, s, &absolute) || absolute > (uint64_t(INT64_MAX) >> shift_)) return false;
  cachedPieces_.clear();
  uint64_t covered = 0;
  for (size_t i = 0; i < count; ++i) {
    cachedPieces_.push_back({segments[i].dest, segments[i].length});
    covered += segments[i].length;
  }
  // Pieces apart on the source take one call each.
  for (size_t i = 0, first = 0; i < count; ++i) {
    if (i + 1 < count && segments[i].offset + segments[i].length == segments[i + 1].offset) continue;
    uint64_t want = 0;
    for (size_t j = first; j <= i; ++j) want += segments[j].length;
    const int64_t n = source_->ReadCachedVAt(cachedPieces_.data() + first, int(i + 1 - first),
                                             (absolute << shift_) + segments[first].offset);
    if (n < 0 || uint64_t(n) != want) return false;
    first = i + 1;
  }
  uint32_t retryPiece = kRetryPiece;
  if (!FitsTransfer(sector, bytes)) return false;
  AbsoluteSector(s, bytes, &retryPiece);
  consecutiveErrors_ = 0;
  bytesRead_.fetch_add(covered, std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i)
    FinishBytes(s + (segments[i].offset >> shift_), segments[i].dest, segments[i].length);
  return true;
}

bool Drive::Unallocated(int64_t, uint64_t bytes, uint64_t* run) {
  *run = bytes;
  return false;
}

bool Drive::AheadOffset(int64_t sector, uint32_t bytes, uint64_t* offset) const {
  if (sector < 0 || bytes == 0 || (bytes & (sectorSize_ - 1)) != 0) return false;
  const uint64_t end = sectorCount_ + extraSectors_;
  const uint64_t sectors = uint64_t(bytes) >> shift_;
  if (uint64_t(sector) >= end || sectors > end - uint64_t(sector)) return false;
  uint64_t absolute;
  if (__builtin_add_overflow(extentFirst_, uint64_t(sector), &absolute) || absolute > (uint64_t(INT64_MAX) >> shift_))
    return false;
  *offset = absolute << shift_;
  return true;
}

bool Drive::StartReadAhead(int64_t sector, uint32_t bytes, bool soon) {
  uint64_t offset;
  if (!io_ || !source_ || aheadFailed_ || traceIo || !AheadOffset(sector, bytes, &offset)) return false;
  if (g_appState && (!g_appState->simulatedReadFolder.empty() || g_appState->swapByteOrder)) return false;
  return io_->SubmitAhead(offset, bytes, soon);
}

bool Drive::TakeReadAhead(int64_t sector, uint32_t bytes, std::shared_ptr<const uint8_t>* data) {
  uint64_t offset;
  if (!io_ || !AheadOffset(sector, bytes, &offset)) return false;
  const IOThread::Ahead got = io_->TakeAhead(offset, bytes, data);
  if (got == IOThread::Ahead::kUnclean) aheadFailed_ = true;
  if (got != IOThread::Ahead::kTaken) return false;
  bytesRead_.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void Drive::DropReadAhead(int64_t sector, uint32_t bytes) {
  uint64_t offset;
  if (io_ && AheadOffset(sector, bytes, &offset)) io_->DropAhead(offset, bytes);
}

uint8_t* Drive::FinishRead() {
  if (!io_ || !io_->Pending()) return nullptr;
  return Complete();
}

void Drive::FinishBytes(uint64_t first, uint8_t* data, uint32_t bytes) {
  if (traceIo) {
    const int32_t mode = sectorTraceMode.load();
    if (mode == 9999)
      WriteTraceSectors(int64_t(first), bytes, sectorSize_, data, "dsk", replayMember[0], replayMember[1]);
    else if (mode == 9998) ReadTraceSectors(int64_t(first), bytes, sectorSize_, data, replayMember[0], replayMember[1]);
  }
  if (g_appState && !g_appState->simulatedReadFolder.empty()) {
    // Replaying saved sectors: past the drive's end there is nothing saved.
    const uint64_t end = sectorCount_ + extraSectors_;
    if (first >= end) {
      memset(data, 0, bytes);
    } else {
      uint64_t inside = std::min<uint64_t>(bytes, (end - first) << shift_);
      ReadTraceSectors(int64_t(first), size_t(inside), sectorSize_, data, replayMember[0], replayMember[1]);
      if (inside < bytes) memset(data + inside, 0, bytes - inside);
    }
  }
  // The trace keeps the source's bytes: after a replay, before the swap.
  if (traceIo) theIoTrace().RecordRead(int64_t(first), bytes, sectorSize_, data);
  if (g_appState && g_appState->swapByteOrder) {
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
      std::swap(data[i], data[i + 3]);
      std::swap(data[i + 1], data[i + 2]);
    }
  }
}

void Drive::CountRequest(bool readError, bool excluded, uint32_t result, uint64_t first, uint32_t bytes) {
  if (readError) {
    ++consecutiveErrors_;
    if (totalErrors_++ == 0) firstErrorSector_ = int64_t(first);
  } else {
    consecutiveErrors_ = 0;
  }
  if (excluded) ++excludedFills_;
  if (result == kIoPastEnd) ++pastEndFills_;
  bytesRead_.fetch_add(bytes, std::memory_order_relaxed);
}

namespace {

// Sectors [first, end) of a request that either of its fill bitmaps marks.
uint64_t FilledIn(const IOThread& io, uint32_t first, uint32_t end) {
  const uint8_t* zero = io.Bitmap(kBitmapZero);
  const uint8_t* excluded = io.Bitmap(kBitmapExc);
  end = std::min<uint32_t>(end, io.BitmapBytes() * 8);
  uint64_t n = 0;
  for (uint32_t i = first; i < end; ++i) n += ((zero[i / 8] | excluded[i / 8]) >> (i & 7)) & 1;
  return n;
}

}  // namespace

uint8_t* Drive::Complete() {
  if (io_->WaitForIO() != 0) throw DvCodeError{0};
  // A scattered request counts the bytes its segments got.
  const bool scattered = !pendingSegments_.empty();
  const bool filled = io_->BitmapDirty(kBitmapZero) || io_->BitmapDirty(kBitmapExc);
  if (filled && scattered) {
    for (const IoSegment& g : pendingSegments_)
      filledSectors_ +=
          FilledIn(*io_, g.offset >> shift_, uint32_t((uint64_t(g.offset) + g.length + sectorSize_ - 1) >> shift_));
  } else if (filled) {
    filledSectors_ += FilledIn(*io_, 0, uint32_t((uint64_t(pendingBytes_) + sectorSize_ - 1) >> shift_));
  }
  CountRequest(io_->ReadError(), io_->BitmapDirty(kBitmapExc), io_->Result(), pendingFirst_,
               scattered ? 0 : pendingBytes_);
  if (scattered) {
    for (const IoSegment& g : pendingSegments_) {
      bytesRead_.fetch_add(g.length, std::memory_order_relaxed);
      FinishBytes(pendingFirst_ + (g.offset >> shift_), g.dest, g.length);
    }
    return static_cast<uint8_t*>(pendingBuffer_);
  }
  uint8_t* data = pendingDirect_ ? static_cast<uint8_t*>(pendingBuffer_) : io_->Data();
  const uint32_t bytes = pendingBytes_;
  FinishBytes(pendingFirst_, data, bytes);
  if (!pendingBuffer_) {
    // Data patched with zeros for a read error is not kept: the next read
    // of these sectors tries the medium again. Nor is any other fill: a
    // reader served from the cache would not learn of its zeros.
    if (!io_->ReadError() && !filled) {
      cacheValid_ = true;
      cacheFirst_ = pendingFirst_;
      cacheSectors_ = bytes >> shift_;
      errorsAtCache_ = totalErrors_;
    }
    return data;
  }
  if (!pendingDirect_) memcpy(pendingBuffer_, data, bytes);
  return static_cast<uint8_t*>(pendingBuffer_);
}

// ---- reads queued ahead ----

bool Drive::QueueRead(QueuedRead* read) {
  if (read->sector < 0) {
    VErrorMsg(Msg(362).c_str(), read->sector);
    return false;
  }
  if (queued_.empty()) {
    // The trace, a replay and the swap work on the caller's side of a
    // read: with any of them the reads are started one at a time.
    queuedOnReader_ = AheadReader() && !traceIo &&
                      !(g_appState && (!g_appState->simulatedReadFolder.empty() || g_appState->swapByteOrder));
  }
  if (!queuedOnReader_) {
    read->state.store(IoQueuedRead::kQueued, std::memory_order_relaxed);
    queued_.push_back(read);
    PumpReads();
    return true;
  }
  if (read->bytes == 0 || read->bytes > io_->BufferSize()) {
    VErrorMsg(u"A read of %u bytes is larger than the transfer size of %u bytes.", read->bytes, io_->BufferSize());
    return false;
  }
  if (!source_) ReOpenDevice();
  PrepareQueued(read);
  if (!ahead_->Queue(read)) {
    VErrorMsg(Msg(181).c_str(), DisplayName());
    return false;
  }
  queued_.push_back(read);
  return true;
}

IOThread* Drive::AheadReader() {
  if (!io_ || !ReadsQueuedOnReader()) return nullptr;
  if (!ahead_) {
    // Its buffer is never used: queued reads go into their callers'.
    ahead_ = std::make_unique<IOThread>(source_, sectorSize_, sectorSize_);
    UpdateEndOffset();
    ahead_->SetDisplayName(DisplayName());
    if (exclusions_) ahead_->SetExclusions(exclusions_);
  }
  return ahead_.get();
}

bool Drive::PrepareQueued(QueuedRead* read) const {
  if (!ahead_ || read->sector < 0) return false;
  uint64_t absolute;
  if (__builtin_add_overflow(extentFirst_, uint64_t(read->sector), &absolute) ||
      absolute > (uint64_t(INT64_MAX) >> shift_))
    absolute = uint64_t(INT64_MAX) >> shift_;
  read->offset = absolute << shift_;
  read->length = read->bytes;
  read->retryPiece = retryPiece_;
  read->target = read->buffer;
  return true;
}

void Drive::StartQueued(QueuedRead* read) {
  // Straight into the caller's buffer, which it keeps until it takes it.
  const bool direct = startedDirect_;
  startedDirect_ = true;
  uint8_t* p = ReadSectors(read->sector, read->bytes, retryPiece_, read->buffer, false);
  startedDirect_ = direct;
  if (!p) throw DvCodeError{0};
  read->state.store(IoQueuedRead::kReading, std::memory_order_relaxed);
  started_ = read;
}

// The started read: false while it is still being read and `wait` is not
// set. A read of the caller's in between may have finished it already.
bool Drive::FinishStarted(bool wait) {
  if (io_ && io_->Pending()) {
    if (!wait && !io_->WaitForIOFor(0)) return false;
    FinishRead();
  } else if (!io_) {
    if (!wait && !StartedReadDone()) return false;
    FinishRead();
  }
  QueuedRead* done = started_;
  started_ = nullptr;
  // The next one is under way before the bytes are handed on.
  for (QueuedRead* r : queued_)
    if (r->state.load(std::memory_order_relaxed) == IoQueuedRead::kQueued) {
      StartQueued(r);
      break;
    }
  if (done->onRead) done->onRead();
  done->state.store(IoQueuedRead::kDone, std::memory_order_release);
  return true;
}

void Drive::PumpReads() {
  if (queuedOnReader_) return;
  for (;;) {
    if (started_) {
      if (!FinishStarted(false)) return;
      continue;
    }
    QueuedRead* next = nullptr;
    for (QueuedRead* r : queued_)
      if (r->state.load(std::memory_order_relaxed) == IoQueuedRead::kQueued) {
        next = r;
        break;
      }
    if (!next) return;
    StartQueued(next);
  }
}

void Drive::TakeRead(QueuedRead* read) {
  if (queued_.empty() || queued_.front() != read) {
    ErrorMsg(u"A queued read was taken out of its order.");
    throw DvCodeError{0};
  }
  if (queuedOnReader_) {
    if (!ahead_ || ahead_->WaitQueued(read) != 0) throw DvCodeError{0};
    queued_.pop_front();
    CountRequest(read->readError, read->dirty[kBitmapExc], read->result, uint64_t(read->sector), read->bytes);
    return;
  }
  while (!read->Done()) {
    if (started_) FinishStarted(true);
    else StartQueued(read);
  }
  queued_.pop_front();
}

void Drive::DropReads() {
  for (QueuedRead* r : queued_) {
    if (queuedOnReader_ && ahead_ && !ahead_->Unqueue(r)) ahead_->WaitQueued(r);
    r->state.store(IoQueuedRead::kIdle, std::memory_order_relaxed);
  }
  queued_.clear();
  if (started_) {
    started_ = nullptr;
    try {
      if (!io_ || io_->Pending()) FinishRead();
    } catch (const DvCodeError&) {
    }
  }
  DropQueuedAhead();
}

bool Drive::ReadsWithoutSeeking(int64_t first, uint64_t count) const {
  if (!io_ || !source_ || !ReadsQueuedOnReader() || first < 0) return false;
  if (!isImage_) return plat::PathRotational(devicePath_) == 0;
  const uint64_t byte = (extentFirst_ + uint64_t(first)) << shift_;
  const double share = source_->Resident(byte, count << shift_);
  return share >= 0.9;
}

// ---- reads of sectors in memory ----

std::shared_ptr<const CachedSectorReader> Drive::CachedReader() const {
  if (!io_ || !source_ || !ReadsQueuedOnReader() || exclusions_ || traceIo ||
      (g_appState && (!g_appState->simulatedReadFolder.empty() || g_appState->swapByteOrder)))
    return nullptr;
  // A source that never serves bytes from memory (a direct one) refuses
  // even a read of nothing.
  if (source_->ReadCachedVAt(nullptr, 0, 0) != 0) return nullptr;
  auto r = std::make_shared<CachedSectorReader>();
  r->source_ = source_;
  r->extentFirst_ = extentFirst_;
  r->endSector_ = sectorCount_ + extraSectors_;
  r->shift_ = shift_;
  return r;
}

void Drive::CountCachedRead(uint32_t bytes) { CountRequest(false, false, kIoClean, 0, bytes); }

bool CachedSectorReader::Read(int64_t sector, uint32_t bytes, uint8_t* dest) const {
  const uint64_t sectors = (uint64_t(bytes) + (uint64_t(1) << shift_) - 1) >> shift_;
  if (sector < 0 || bytes == 0 || uint64_t(sector) >= endSector_ || sectors > endSector_ - uint64_t(sector))
    return false;
  const struct iovec piece = {dest, bytes};
  const int64_t n = source_->ReadCachedVAt(&piece, 1, (extentFirst_ + uint64_t(sector)) << shift_);
  return n == int64_t(bytes);
}

double CachedSectorReader::Resident(int64_t sector, uint64_t count) const {
  if (sector < 0) return -1;
  return source_->Resident((extentFirst_ + uint64_t(sector)) << shift_, count << shift_);
}
