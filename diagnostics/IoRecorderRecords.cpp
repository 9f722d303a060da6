// The records an IoRecorder writes: reads (joined into ranges where they
// follow on), sectors, channels, the numbered operations, found files and
// catalog records.
#include <algorithm>
#include <cstring>

#include "diagnostics/IoRecordBytes.h"
#include "diagnostics/IoRecorder.h"
#include "diagnostics/IoTraceFormat.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "storage/Drive.h"

using namespace iotrace;

using io_record::Bytes;
using io_record::PutName;

namespace {

uint32_t ClampBytes(uint64_t v) { return uint32_t(std::min<uint64_t>(v, 0xFFFF)); }

}  // namespace

// Picks the shortest encoding. If the read follows the previous one with the same count, it writes
// a one-byte continuation. If the count is a power of two and the sector is aligned to twice the
// count, it writes a six-byte range. Otherwise it writes base-relative reads of at most 65,535
// sectors each. For example, sector 4,096 with count 8 gives 4,096 % 16 == 0 and is written as
// 4,103 (4,096 | 7). A following read at sector 4,104 with count 8 then costs one byte.
void IoRecorder::LogRead(uint64_t sector, uint64_t count) {
  Bytes b;
  // A continuation leaves the count as it is and moves only the sector, just as Decode computes
  // prevSector + prevCount.
  if (prevValid_ && sector == prevSector_ + prevCount_ && count == prevCount_) {
    b.U8(kReadNext);
    Put(b.data(), b.size());
    prevSector_ = sector;
    return;
  }
  // Opcode 9 packs the count into the sector's low bits; the decoder finds
  // it from the run of ones, so the sector is aligned to twice the count.
  const bool power = count <= 65536 && (count & (count - 1)) == 0;
  // The field is 6 bytes wide, so sectors at or above 2^48 take the base-relative path.
  if (power && sector % (2 * count) == 0 && sector < (uint64_t(1) << 48)) {
    b.U8(kReadRange);
    b.Le(sector | (count - 1), 6);
    Put(b.data(), b.size());
    prevValid_ = true;
    prevSector_ = sector;
    prevCount_ = count;
    return;
  }
  // Rebase runs for each piece, so a piece past the current 65,536-sector window first emits its
  // own base record.
  uint64_t s = sector, left = count;
  while (left) {
    const uint64_t n = std::min<uint64_t>(left, 0xFFFF);
    Bytes r;
    const uint16_t off = Rebase(int64_t(s));
    r.U8(kRead);
    r.U16(off);
    r.U16(n);
    Put(r.data(), r.size());
    s += n;
    left -= n;
  }
  // A split read is no unit the next read can continue.
  prevValid_ = count <= 0xFFFF;
  prevSector_ = sector;
  prevCount_ = count;
}

// The array holds the sector's low word, its high word, then the byte count. A sector size of 0
// means the header's unit.
int IoRecorder::RecordRead(const uint32_t* record, const void* data) {
  if (!record) return 0;
  const int64_t sector = int64_t(uint64_t(record[0]) | (uint64_t(record[1]) << 32));
  return RecordRead(sector, record[2], 0, data);
}

int IoRecorder::RecordRead(int64_t sector, uint32_t bytes, uint32_t sectorSize, const void* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Mark comes before any Put, so a failed write inside this record cuts the log back to its
  // start.
  if (!ReadsOn() || sector < 0 || bytes == 0) return 0;
  Mark();
  const uint32_t unit = 1u << shift_;
  // A drive with larger sectors than the header's: the same bytes in the
  // header's units.
  uint64_t s = uint64_t(sector);
  // For example, with shift 9 and 4,096-byte drive sectors, k is 8 and drive sector 10 becomes
  // sector 80. A product that would overflow logs nothing.
  if (sectorSize > unit && sectorSize % unit == 0) {
    const uint64_t k = sectorSize / unit;
    if (s > UINT64_MAX / k) return 0;
    s *= k;
  }
  // The byte count is rounded up to whole units: 1,000 bytes at shift 9 gives count 2. AppendData
  // is then told 1,024, so the data file grows by count << shift, which is what Decode adds per
  // read.
  const uint64_t count = (uint64_t(bytes) + unit - 1) >> shift_;
  LogRead(s, count);
  AppendData(data, bytes, size_t(count << shift_));
  return 0;
}

// Logs one header-sized sector as a read, gated by RecordsOn rather than ReadsOn, with exactly one
// unit of data.
int IoRecorder::LogSector(int64_t sector, const void* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!RecordsOn() || sector < 0) return 0;
  Mark();
  LogRead(uint64_t(sector), 1);
  AppendData(data, size_t(1) << shift_, size_t(1) << shift_);
  return 0;
}

// A change that directly follows the last channel record only rewrites that record's value byte.
// channelPos_ indexes that byte in buffer_, and it counts only while fill_ sits just past it and
// no block has been written since (blockCount_ unchanged).
int IoRecorder::SetChannel(uint8_t channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ReadsOn() && !RecordsOn()) return 0;
  Mark();
  if (channel == channel_) return 0;
  channel_ = channel;
  if (channelPos_ >= 0 && fill_ == size_t(channelPos_) + 1 && blockCount_ == channelBlock_) {
    buffer_[channelPos_] = channel;
    return 0;
  }
  const uint8_t b[2] = {kChannel, channel};
  Put(b, 2);
  // If the Put filled and flushed a block, fill_ is 0 and the position becomes -1, so the next
  // change appends a new record.
  channelPos_ = fill_ >= 1 ? int64_t(fill_ - 1) : -1;
  channelBlock_ = blockCount_;
  return 0;
}

// Shared frame for single-sector records. `on` chooses which switch gates the record, and Rebase
// runs before `fill` so any base record lands ahead of this one.
template <class Fill>
int IoRecorder::LogAt(bool (IoRecorder::*on)() const, int64_t sector, const Fill& fill) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!(this->*on)()) return 0;
  Mark();
  const uint16_t off = Rebase(sector);
  Bytes b;
  fill(b, off);
  Put(b.data(), b.size());
  return 0;
}

int IoRecorder::LogOp6(int64_t sector, uint16_t first, uint16_t second) {
  return LogAt(&IoRecorder::RecordsOn, sector, [&](Bytes& b, uint16_t off) {
    b.U8(kStride);
    b.U16(first);
    b.U16(second);
    b.U16(off);
  });
}

// The byte count is stored in 512-byte units, capped at 65,535; Decode multiplies it back by 512.
int IoRecorder::LogOp11(int code, uint32_t bytes, int64_t sector) {
  return LogAt(&IoRecorder::ReadsOn, sector, [&](Bytes& b, uint16_t off) {
    b.U8(kDriveOp);
    b.U8(uint8_t(code));
    b.U16(ClampBytes(bytes / 512));
    b.U16(off);
  });
}

// Both oversized values are written as an all-ones marker followed by a wider field, which is the
// layout Decode reads. For example, a size of 5,368,709,120 exceeds 0xFFFFFFFF, so it takes 4 + 8
// bytes.
int IoRecorder::LogOp12(uint8_t type, int64_t sector, uint64_t size, uint32_t counter) {
  return LogAt(&IoRecorder::RecordsOn, sector, [&](Bytes& b, uint16_t off) {
    b.U8(kHit);
    b.U8(type);
    b.U16(off);
    if (size >= 0xFFFFFFFFu) {
      b.U32(0xFFFFFFFFu);
      b.Le(size, 8);
    } else {
      b.U32(size);
    }
    if (counter >= 0xFFFF) {
      b.U16(0xFFFF);
      b.U32(counter);
    } else {
      b.U16(counter);
    }
  });
}

// The two 3-byte fields clamp at 16,777,215.
int IoRecorder::LogOp15(int64_t sector, uint32_t a, uint32_t b24) {
  return LogAt(&IoRecorder::RecordsOn, sector, [&](Bytes& b, uint16_t off) {
    b.U8(kOp15);
    b.U16(off);
    b.Le(std::min<uint32_t>(a, 0xFFFFFF), 3);
    b.Le(std::min<uint32_t>(b24, 0xFFFFFF), 3);
  });
}

// The name is cut to 127 bytes because Decode rejects longer ones. kind2 sets flag value 8.
int IoRecorder::LogOp25(bool kind2, int64_t sector, uint32_t value, std::string_view name) {
  return LogAt(&IoRecorder::RecordsOn, sector, [&](Bytes& b, uint16_t off) {
    b.U8(kOp25);
    b.U8(kind2 ? 8 : 0);
    b.U16(off);
    b.U32(value);
    name = name.substr(0, std::min<size_t>(name.size(), 127));
    b.U8(name.size());
    b.Raw(name.data(), name.size());
  });
}

// The entry is read little-endian: type in bytes 0–3, block in 4–7, and a name from byte 12 of up
// to 128 bytes. strnlen means the name needs no terminator. Type 2 selects kind2.
int IoRecorder::LogVmfsRecord(int64_t sector, const void* entry) {
  if (!entry) return 0;
  // type, block, record id, then a 128-byte name.
  const uint8_t* e = static_cast<const uint8_t*>(entry);
  const uint32_t type = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24;
  const uint32_t block = uint32_t(e[4]) | uint32_t(e[5]) << 8 | uint32_t(e[6]) << 16 | uint32_t(e[7]) << 24;
  const char* name = reinterpret_cast<const char*>(e + 12);
  const size_t len = strnlen(name, 128);
  return LogOp25(type == 2, sector, block, std::string_view(name, len));
}

// Negative values are stored as 0.
int IoRecorder::LogContentSample(int64_t sector, int a, int b) {
  return LogOp15(sector, uint32_t(std::max(a, 0)), uint32_t(std::max(b, 0)));
}

// The fixed part is written in the order Decode reads it: flags, name length, 5-byte parent,
// offset, optional extra (0x10), second position unless both positions match (4), and size in 4 or
// 6 bytes (2). A name with any character above 255 is stored with 2 bytes per character (flag 1).
int IoRecorder::LogFoundFile(const IoTraceFoundFile& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!RecordsOn()) return 0;
  Mark();
  const uint16_t off = Rebase(f.recordSector);
  const bool same = f.position == f.secondPosition;
  const bool six = f.size > 0xFFFFFFFFu;
  WStringView name(f.name);
  name = name.substr(0, std::min<size_t>(name.size(), 255));
  const bool wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 255; });
  uint8_t flags = (wide ? 1 : 0) | (six ? 2 : 0) | (same ? 4 : 0) | (f.directory ? 8 : 0) | (f.hasExtra ? 0x10 : 0) |
                  (f.withoutRuns ? 0x20 : 0);
  Bytes b;
  b.U8(kFoundFile);
  b.U8(flags);
  b.U8(name.size());
  b.Le(f.parent, 5);
  b.U16(off);
  if (f.hasExtra) b.U32(f.extra);
  if (!same) b.Le(f.secondPosition, 5);
  b.Le(f.size, six ? 6 : 4);
  Put(b.data(), b.size());
  // The name apart: 255 UTF-16 characters do not fit the record buffer's
  // fixed part comfortably with the rest.
  Bytes n;
  for (char16_t c : name) n.Le(c, wide ? 2 : 1);
  Put(n.data(), n.size());
  // Every file counts toward sameFiles_ when its positions match. Only files with runs count
  // toward foundFiles_ and get run lists.
  if (same) ++sameFiles_;
  if (f.withoutRuns) return 0;
  ++foundFiles_;
  // No record is written for an empty list, since Decode rejects a run-list record with zero
  // entries.
  if (f.runLists.empty()) return 0;
  // Room is checked as the bytes go in: an entry may be far larger than
  // the buffer (255 x 65,537 bytes at most).
  const size_t entries = std::min<size_t>(f.runLists.size(), 255);
  const uint8_t head[2] = {kRunLists, uint8_t(entries)};
  Put(head, 2);
  for (size_t i = 0; i < entries; ++i) {
    // Each entry has a 2-byte little-endian length, capped at 65,535, followed by its bytes.
    // Longer entries are truncated.
    const size_t len = std::min<size_t>(f.runLists[i].size(), 0xFFFF);
    const uint8_t l[2] = {uint8_t(len), uint8_t(len >> 8)};
    Put(l, 2);
    if (len) Put(f.runLists[i].data(), len);
  }
  return 0;
}

// HFS+ catalog leaf records, big-endian: key length, parent, name (length
// and UTF-16 characters), then the record type: 1 folder (88 bytes), 2 file
// (248), 3 and 4 threads (10 + 2 x name length).
int IoRecorder::LogFileRecord(const void* record, int room) {
  // Returns the byte length of the record body after the key (88, 248, or 10 + 2 × characters). It
  // returns 0 for rejected or unknown records, which write nothing.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!RecordsOn() || !record || room < 8) return 0;
  Mark();
  const uint8_t* r = static_cast<const uint8_t*>(record);
  auto be16 = [&](int at) { return uint32_t(r[at]) << 8 | r[at + 1]; };
  auto be32 = [&](int at) { return be16(at) << 16 | be16(at + 2); };
  const int keyLength = int(be16(0));
  // The key must at least reach the name length at offset 6, and the key plus the type field must
  // fit in `room`.
  if (keyLength < 6 || keyLength + 2 + 2 > room) return 0;
  const uint32_t parent = be32(2);
  const int nameChars = int(be16(6));
  if (8 + 2 * nameChars > keyLength + 2 || nameChars > 255) return 0;
  // The body starts after the key, padded to an even offset. For example, a 3-character name needs
  // keyLength 14, which puts the body at 16.
  const int at = 2 + keyLength + (keyLength & 1);
  if (at + 2 > room) return 0;
  const uint32_t type = be16(at);
  WString name;
  for (int i = 0; i < nameChars; ++i) name.push_back(char16_t(be16(8 + 2 * i)));
  // A catalog record has no sector of its own, so it is placed at the last read's sector, or at
  // the base when there is none.
  const uint16_t off = Rebase(int64_t(prevValid_ ? prevSector_ : base_));
  Bytes b;
  bool wide = false;
  if (type == 1 || type == 2) {
    const int size = type == 1 ? 88 : 248;
    if (at + size > room) return 0;
    const uint32_t id = be32(at + 8);
    // A time equal to the last one written sets its omit bit and is left out. Written times
    // refresh cache_, and Decode skips 4 bytes for each unset bit.
    const uint32_t times[3] = {be32(at + 12), be32(at + 16), be32(at + 24)};  // create, modify, access
    uint64_t bytes = 0;
    // The 8 big-endian bytes at body offset 88, present only for type 2.
    if (type == 2)
      for (int i = 0; i < 8; ++i) bytes = bytes << 8 | r[at + 88 + i];
    const bool six = bytes > 0xFFFFFFFFu;
    Bytes tail;
    PutName(tail, name, 255, &wide);
    uint8_t flags = (wide ? 1 : 0) | (six ? 2 : 0) | (type == 2 ? 8 : 0);
    const uint8_t omit[3] = {4, 0x10, 0x20};
    for (int i = 0; i < 3; ++i)
      if (times[i] == cache_[i]) flags |= omit[i];
    b.U8(kCatalog);
    b.U8(flags);
    b.U16(off);
    b.U32(parent);
    b.U32(id);
    if (type == 2) b.Le(bytes, six ? 6 : 4);
    for (int i = 0; i < 3; ++i)
      if (!(flags & omit[i])) b.U32(times[i]), cache_[i] = times[i];
    b.Raw(tail.data(), tail.size());
    Put(b.data(), b.size());
    return size;
  }
  if (type == 3 || type == 4) {
    if (at + 10 > room) return 0;
    // A thread body carries its own parent at offset 4 and a name length at offset 8. Flag 8 marks
    // type 3.
    const uint32_t threadParent = be32(at + 4);
    const int chars = int(be16(at + 8));
    if (chars > 255 || at + 10 + 2 * chars > room) return 0;
    WString threadName;
    for (int i = 0; i < chars; ++i) threadName.push_back(char16_t(be16(at + 10 + 2 * i)));
    Bytes tail;
    PutName(tail, threadName, 255, &wide);
    b.U8(kNamed);
    b.U8((wide ? 1 : 0) | (type == 3 ? 8 : 0));
    b.U16(off);
    b.U32(parent);
    b.U32(threadParent);
    b.Raw(tail.data(), tail.size());
    Put(b.data(), b.size());
    return 10 + 2 * chars;
  }
  return 0;
}
