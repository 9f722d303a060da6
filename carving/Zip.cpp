/*
 * Measures a ZIP file, and tells docx, pptx and xlsx apart by a member's name, by walking its
 * records buffer after buffer until the end-of-central-directory record. Parse drives Walk, a
 * state machine whose states share the cursor, the record bytes gathered in record_ and the member
 * being read. OnSignature picks each next state and enforces the record order, and
 * OnLocalHeaderDone skips a member's data. A member of unknown size is found by scanning for the
 * next signature, behind which a descriptor must fit. KeepTail keeps the previous buffer's last
 * bytes so ByteAt can look back across a boundary.
 */
#include "carving/Zip.h"

#include <algorithm>
#include <cstring>

#include "carving/ZipFormat.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "volumes/FileTypes.h"

using namespace zipfmt;

namespace {

// Walk states beyond the base's 1 (a record signature).
constexpr uint8_t kSig = 1;
// kLocal, kName and kExtra read one local header in turn; each other state gathers one fixed
// record and then returns to kSig.
constexpr uint8_t kLocal = 2;
constexpr uint8_t kName = 3;
constexpr uint8_t kCentral = 4;
constexpr uint8_t kEnd = 5;
constexpr uint8_t kDescriptor = 6;
constexpr uint8_t kZip64End = 7;
constexpr uint8_t kZip64Locator = 8;
constexpr uint8_t kExtra = 9;

// A Zip64 end record says how long it is; more than this is no end record.
constexpr uint64_t kMaxZip64EndBytes = uint64_t(1) << 20;

// True for 'PK' followed by 1 2, 3 4, 5 6, 7 8 or '0' '0', the signatures that end a scan through
// data of unknown length; the two Zip64 signatures are not among them.
bool IsStopSignature(const uint8_t* p) {
  if (p[0] != 'P' || p[1] != 'K') return false;
  const uint8_t a = p[2], b = p[3];
  return (a == 1 && b == 2) || (a == 3 && b == 4) || (a == 5 && b == 6) || (a == 7 && b == 8) ||
         (a == '0' && b == '0');
}

}  // namespace

// Dropping the scanner and releasing extra_'s storage means a parser reused for the next file
// keeps nothing of a streamed member or a large extra field.
int HdrZIP::Reset() {
  HdrNode::Reset();
  want_ = have_ = 0;
  locals_ = centrals_ = ends_ = descriptors_ = 0;
  nameHave_ = 0;
  extra_.clear();
  extra_.shrink_to_fit();
  member_ = Member();
  saved_ = SavedSizes();
  scanner_.reset();
  scannerLimit_ = kScannerLimit;
  tailLength_ = 0;
  return 0;
}

// Walk returns 0 only once the buffer is used up, so the buffer's last bytes are kept as the tail
// before reporting Pending.
int HdrZIP::Parse(const uint8_t* b, size_t length) {
  if (!b || length == 0) return Reject();
  if (state == kHdrIdle) state = kSig;
  const int r = Walk(b, length);
  if (r != 0) return r;
  KeepTail(b, length);
  return Pending(length);
}

// Every rejection of the walk passes through here so the scanner is dropped. With tracing on, the
// drive sector and the offset within it are printed: position 1030 with 512-byte sectors from
// header sector 100 gives sector 102, offset 0006.
int HdrZIP::Fail(uint64_t position) {
  if (traceMft.load(std::memory_order_relaxed)) {
    const uint32_t ss = sectorSize ? sectorSize : 512;
    TracePrintfA("Error at %I64d %04x\n", headerSector + int64_t(position / ss), uint32_t(position % ss));
  }
  scanner_.reset();
  return Reject();
}

// Assembles a fixed record that may straddle buffers, resuming at have_; callers reset have_ to 0
// before the next record. For example, with want 30, have_ 10 and 5 bytes left, 5 are copied,
// have_ becomes 15 and the result is false.
bool HdrZIP::Collect(const uint8_t* b, size_t length, uint64_t* c, size_t want) {
  const size_t n = std::min<uint64_t>(want - have_, length - *c);
  std::memcpy(record_ + have_, b + *c, n);
  have_ += n;
  *c += n;
  return have_ == want;
}

// consumed is the file offset of this buffer's first byte. For example, with consumed 4096 and
// tailLength_ 16, offset 4090 reads tail_[10]. Bytes older than the tail give false.
bool HdrZIP::ByteAt(const uint8_t* b, size_t length, uint64_t at, uint8_t* out) const {
  if (at >= consumed && at - consumed < length) {
    *out = b[at - consumed];
    return true;
  }
  if (at < consumed && consumed - at <= tailLength_) {
    *out = tail_[tailLength_ - (consumed - at)];
    return true;
  }
  return false;
}

// A buffer at least as long as the tail replaces it. A shorter one is appended after the newest
// tail bytes that still fit, which are first moved to the front.
void HdrZIP::KeepTail(const uint8_t* b, size_t length) {
  constexpr size_t kTail = sizeof tail_;
  if (length >= kTail) {
    std::memcpy(tail_, b + length - kTail, kTail);
    tailLength_ = kTail;
    return;
  }
  const size_t keep = std::min<size_t>(tailLength_, kTail - length);
  std::memmove(tail_, tail_ + tailLength_ - keep, keep);
  std::memcpy(tail_ + keep, b, length);
  tailLength_ = uint32_t(keep + length);
}

// Tries the 32-bit descriptor with and without its signature and, for a Zip64 member, the 64-bit
// one likewise. Each must end exactly at sigAt and be readable from this buffer or the tail.
bool HdrZIP::DescriptorFits(const uint8_t* b, size_t length, uint64_t sigAt) const {
  const uint64_t start = scanner_->dataStart;
  auto bytes = [&](uint64_t at, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i)
      if (!ByteAt(b, length, at + i, out + i)) return false;
    return true;
  };
  // A descriptor of `size` bytes (with or without its signature) ends at
  // the new record; its compressed size must be the data before it.
  auto fits = [&](size_t size, bool signature, bool wide) {
    if (sigAt < start || sigAt - start < size) return false;
    const uint64_t at = sigAt - size;
    uint8_t d[24];
    if (!bytes(at, size, d)) return false;
    // The sizes follow the crc, and the signature too when one is present.
    const uint8_t* sizes = d + (signature ? 8 : 4);
    if (signature && Le32(d) != kDescriptorSig) return false;
    const uint64_t compressed = wide ? Le64(sizes) : Le32(sizes);
    // For example, with data starting at 100 and a descriptor starting at 500, the compressed
    // field must read 400.
    return compressed == at - start;
  };
  if (fits(kDescriptorBytes, true, false) || fits(kDescriptorBytes - 4, false, false)) return true;
  return member_.zip64 && (fits(kDescriptor64Bytes, true, true) || fits(kDescriptor64Bytes - 4, false, true));
}

// One piece: a state machine resumed buffer after buffer; its states share the cursor and the member being read.
int HdrZIP::Walk(const uint8_t* b, size_t length) {
  uint64_t c = cursor;
  while (c < length) {
    switch (state) {
      case kSig: {
        uint64_t sigAt = 0;
        // With a scanner the member's end is unknown: the next stop signature at or past the data
        // start is searched for. The search first covers signatures that straddle the boundary,
        // using up to 3 tail bytes and 3 new ones, and then covers this buffer.
        if (scanner_) {
          bool found = false;
          // A record that began in the last bytes of the previous buffer.
          if (c == 0 && tailLength_ > 0) {
            uint8_t w[7];
            const size_t fromTail = std::min<size_t>(3, tailLength_);
            const size_t fromHere = std::min<size_t>(3, length);
            std::memcpy(w, tail_ + tailLength_ - fromTail, fromTail);
            std::memcpy(w + fromTail, b, fromHere);
            // Only windows that start in the tail are tried here; those that start in b are left
            // to the loop below.
            for (size_t j = 0; j < fromTail && j + 4 <= fromTail + fromHere && !found; ++j) {
              const uint64_t at = consumed - (fromTail - j);
              if (at >= scanner_->dataStart && IsStopSignature(w + j)) {
                found = true;
                sigAt = at;
              }
            }
          }
          for (uint64_t i = c; !found && i < length;) {
            const void* p = std::memchr(b + i, 'P', size_t(length - i));
            if (!p) break;
            i = uint64_t(static_cast<const uint8_t*>(p) - b);
            if (length - i < 4) break;  // looked at again with the next buffer
            if (IsStopSignature(b + i)) {
              found = true;
              sigAt = consumed + i;
            }
            ++i;
          }
          // Where reads end does not decide: a record found past the limit
          // is too late as well.
          if (!found) {
            // When nothing is found, the scan fails once scannerLimit_ bytes of data have passed;
            // otherwise the whole buffer is taken.
            if (consumed + length - scanner_->dataStart >= scannerLimit_) return Fail(consumed + length);
            c = length;
            break;
          }
          if (sigAt - scanner_->dataStart >= scannerLimit_) return Fail(sigAt);
          // The signature may begin in the tail, so its four bytes are copied into record_ through
          // ByteAt, and c lands just after it.
          for (size_t k = 0; k < 4; ++k) ByteAt(b, length, sigAt + k, record_ + k);
          have_ = 4;
          c = sigAt + 4 - consumed;
        } else {
          // recordAt_ keeps where a signature began, even when Collect finishes it in the next
          // buffer.
          if (have_ == 0) recordAt_ = consumed + c;
          if (!Collect(b, length, &c, 4)) break;
          sigAt = recordAt_;
        }
        recordAt_ = sigAt;
        if (int r = OnSignature(b, length, &c, sigAt)) return r;
        break;
      }
      case kLocal:
        if (!Collect(b, length, &c, kLocalBytes)) break;
        member_.flags = Le16(record_ + kLocalFlags);
        member_.method = Le16(record_ + kLocalMethod);
        member_.crc = Le32(record_ + kLocalCrc);
        member_.compressed = Le32(record_ + kLocalCompressed);
        member_.uncompressed = Le32(record_ + kLocalUncompressed);
        member_.nameLength = Le16(record_ + kLocalNameLength);
        member_.extraLength = Le16(record_ + kLocalExtraLength);
        member_.zip64 = false;
        nameHave_ = 0;
        nameLeft_ = member_.nameLength;
        have_ = 0;
        state = kName;
        break;
      // Only the first bytes that fit namePrefix_ are kept; the rest of the name is skipped,
      // across buffers if need be.
      case kName: {
        const uint64_t take = std::min<uint64_t>(nameLeft_, length - c);
        if (nameHave_ < sizeof namePrefix_) {
          const size_t n = std::min<size_t>(size_t(take), sizeof namePrefix_ - nameHave_);
          std::memcpy(namePrefix_ + nameHave_, b + c, n);
          nameHave_ += uint32_t(n);
        }
        c += take;
        nameLeft_ -= uint32_t(take);
        if (nameLeft_ > 0) break;
        // The first name that starts with one of these folders sets the kind; later names leave it
        // unchanged.
        if (refinedType == 0) {
          const size_t n = member_.nameLength;
          if (NameStartsNoCase(namePrefix_, n, "word/_rels/")) refinedType = kTypeDocx;
          else if (NameStartsNoCase(namePrefix_, n, "ppt/_rels/")) refinedType = kTypePptx;
          else if (NameStartsNoCase(namePrefix_, n, "xl/_rels/")) refinedType = kTypeXlsx;
        }
        extra_.clear();
        state = kExtra;
        break;
      }
      // The whole extra field, at most 65535 bytes, is gathered, since the Zip64 block may lie
      // anywhere in it.
      case kExtra: {
        const size_t take = std::min<uint64_t>(member_.extraLength - extra_.size(), length - c);
        extra_.insert(extra_.end(), b + c, b + c + take);
        c += take;
        if (extra_.size() < member_.extraLength) break;
        // consumed + c is the file offset where the member's data begins.
        if (int r = OnLocalHeaderDone(consumed + c, &c)) return r;
        break;
      }
      case kCentral:
        if (!Collect(b, length, &c, kCentralBytes)) break;
        // The name, extra field and comment are skipped by moving c, which may then pass the
        // buffer's end.
        c += uint64_t(Le16(record_ + kCentralNameLength)) + Le16(record_ + kCentralExtraLength) +
             Le16(record_ + kCentralCommentLength);
        have_ = 0;
        state = kSig;
        break;
      case kEnd: {
        if (!Collect(b, length, &c, kEndBytes)) break;
        // The file ends after the end record and its comment. startLimit becomes the first sector
        // past that point: end 1300 with 512-byte sectors from header sector 10 gives 13.
        const uint64_t end = recordAt_ + kEndBytes + Le16(record_ + kEndCommentLength);
        cursor = 0;
        const uint32_t ss = sectorSize ? sectorSize : 512;
        if (headerSector >= 0) startLimit = headerSector + int64_t((end + ss - 1) / ss);
        return Complete(end);
      }
      case kDescriptor: {
        const bool wide = member_.zip64;
        if (!Collect(b, length, &c, wide ? kDescriptor64Bytes : kDescriptorBytes)) break;
        const uint32_t crc = Le32(record_ + 4);
        const uint64_t compressed = wide ? Le64(record_ + 8) : Le32(record_ + 8);
        const uint64_t uncompressed = wide ? Le64(record_ + 16) : Le32(record_ + 12);
        // A scanned member's descriptor must give the length scanned: its compressed size, or its
        // uncompressed size when the compressed one is 0. Otherwise the descriptor must repeat the
        // crc and sizes that the local header gave, kept in saved_.
        if (scanner_) {
          const uint64_t data = recordAt_ - scanner_->dataStart;
          if (recordAt_ < scanner_->dataStart || data != (compressed ? compressed : uncompressed))
            return Fail(recordAt_);
          scanner_.reset();
        } else if (!saved_.present || saved_.crc != crc || saved_.compressed != compressed ||
                   saved_.uncompressed != uncompressed) {
          return Fail(recordAt_);
        }
        saved_ = SavedSizes();
        have_ = 0;
        state = kSig;
        break;
      }
      case kZip64End: {
        if (!Collect(b, length, &c, kZip64EndFixedBytes)) break;
        // The size field counts the bytes after the fixed part; a value outside the range rejects,
        // and any other value is skipped.
        const uint64_t rest = Le64(record_ + kZip64EndRecordSize);
        if (rest < kZip64EndMinBytes - kZip64EndFixedBytes || rest > kMaxZip64EndBytes) return Fail(recordAt_);
        c += rest;
        have_ = 0;
        state = kSig;
        break;
      }
      case kZip64Locator:
        if (!Collect(b, length, &c, kZip64LocatorBytes)) break;
        have_ = 0;
        state = kSig;
        break;
      default:
        return Fail(consumed + c);
    }
  }
  cursor = c;
  return 0;
}

// Checks the record order: local headers and descriptors come before any central record, central
// records come before the end record, and Zip64 records sit between them. An end record while a
// member's end is still being searched rejects the file.
int HdrZIP::OnSignature(const uint8_t* b, size_t length, uint64_t* c, uint64_t sigAt) {
  const uint32_t sig = Le32(record_);
  // A spanning marker stands at the file's start, with a record after it.
  auto pkFollows = [&]() {
    uint8_t p = 0, k = 0;
    return sigAt == 0 && ByteAt(b, length, 4, &p) && ByteAt(b, length, 5, &k) && p == 'P' && k == 'K';
  };
  // A member whose data was scanned for its end ends at this record: the
  // descriptor before it must fit.
  auto scanEnds = [&]() {
    if (!scanner_) return true;
    if (!DescriptorFits(b, length, sigAt)) return false;
    scanner_.reset();
    return true;
  };
  switch (sig) {
    case kCentralSig:
      if (ends_) return Fail(sigAt);
      ++centrals_;
      if (!scanEnds()) return Fail(sigAt);
      state = kCentral;
      return 0;
    case kLocalSig:
      ++locals_;
      if (centrals_ || ends_) return Fail(sigAt);
      if (!scanEnds()) return Fail(sigAt);
      state = kLocal;
      return 0;
    case kEndSig:
      ++ends_;
      if (scanner_) return Fail(sigAt);
      state = kEnd;
      return 0;
    case kDescriptorSig:
      if (centrals_ || ends_) return Fail(sigAt);
      ++descriptors_;
      // A descriptor signature at the file's start followed by another record is taken as the
      // spanning marker and passed over.
      if (pkFollows()) {
        have_ = 0;
        state = kSig;
        return 0;
      }
      state = kDescriptor;
      return 0;
    case kSpanSig:
      if (!pkFollows()) return Fail(sigAt);
      have_ = 0;
      state = kSig;
      return 0;
    case kZip64EndSig:
    case kZip64LocatorSig:
      // Between the central directory and its end record.
      if (scanner_ || !centrals_ || ends_) return Fail(sigAt);
      state = sig == kZip64EndSig ? kZip64End : kZip64Locator;
      return 0;
    default:
      (void)c;
      return Fail(sigAt);
  }
}

// The extra field is walked as id and length blocks until the Zip64 one; a block that overruns the
// field stops the walk. A 32-bit size equal to the escape value takes its 64-bit value from the
// Zip64 block.
int HdrZIP::OnLocalHeaderDone(uint64_t dataStart, uint64_t* c) {
  Member& m = member_;
  // The Zip64 field: a local header gives both sizes there.
  const uint8_t* zip64 = nullptr;
  size_t zip64Bytes = 0;
  for (size_t at = 0; at + 4 <= extra_.size();) {
    const uint16_t id = Le16(&extra_[at]);
    const size_t n = Le16(&extra_[at + 2]);
    if (n > extra_.size() - at - 4) break;
    if (id == kZip64ExtraId) {
      zip64 = &extra_[at + 4];
      zip64Bytes = n;
      m.zip64 = true;
      break;
    }
    at += 4 + n;
  }
  const bool wideUncompressed = m.uncompressed == kSize32Escape;
  const bool wideCompressed = m.compressed == kSize32Escape;
  if (wideUncompressed || wideCompressed) {
    if (!zip64) return Fail(recordAt_);
    // With 16 bytes both sizes are present, uncompressed first. With 8 bytes exactly one size may
    // be escaped, and it takes that value. Any other mix rejects.
    if (zip64Bytes >= 16) {
      if (wideUncompressed) m.uncompressed = Le64(zip64);
      if (wideCompressed) m.compressed = Le64(zip64 + 8);
    } else if (zip64Bytes >= 8 && wideUncompressed != wideCompressed) {
      (wideUncompressed ? m.uncompressed : m.compressed) = Le64(zip64);
    } else {
      return Fail(recordAt_);
    }
  }
  // Cleared for every member, so that a descriptor after a member without the descriptor flag
  // finds nothing to match and rejects.
  saved_ = SavedSizes();
  if ((m.flags & kFlagDescriptor) && m.compressed == 0) {
    // The writer did not know the size (a stream): search for the end.
    scanner_ = std::make_unique<Scanner>();
    scanner_->dataStart = dataStart;
  } else {
    if (m.flags & kFlagDescriptor) {
      saved_.present = true;
      saved_.crc = m.crc;
      saved_.compressed = m.compressed;
      saved_.uncompressed = m.uncompressed;
    }
    uint64_t skip = m.compressed;
    // Only a stored member's data is as long as the file it holds.
    if (skip == 0 && m.method == kMethodStored) skip = m.uncompressed;
    // The skip can move c far past this buffer; this check keeps the addition from wrapping.
    if (skip > UINT64_MAX - *c) return Fail(recordAt_);
    *c += skip;
  }
  have_ = 0;
  state = kSig;
  return 0;
}
