// The session file read back: its tokens, numbers, names and runs, from
// a buffer refilled as they are taken.
#include "engine/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "engine/SessionFormat.h"
#include "foundation/ByteOrder.h"
#include "foundation/Md5.h"
#include "foundation/Messages.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/JobQueue.h"
#include "platform/Platform.h"
#include "storage/Drive.h"
#include "storage/VolumeDefinition.h"
#include "volumes/FileTypes.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"
#include "volumes/RunList.h"
#include "volumes/Streams.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFactory.h"

using namespace session_file;

// ---- reading ----

namespace {
// What ends a chunk read apart: the records from its failure on are read
// again in order, where a failure counts.
struct ChunkStop {};
}  // namespace

[[noreturn]] void SLSession::Fail() {
  if (main_) throw ChunkStop{};
  ErrorMsg(FormatW(Msg(248), int64_t(consumed_ + begin_), stage, int32_t(lastIndex)));
  throw DvCodeError{0};
}

[[noreturn]] void SLSession::ReadFailed() {
  if (main_) throw ChunkStop{};
  ErrorMsg(nullptr, path_.c_str());
  throw DvCodeError{0};
}

void SLSession::AdoptDescriptor(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// Fill's slow path: reads until `need` unread bytes are there or the file ends.
bool SLSession::FillMore(size_t need) {
  while (end_ - begin_ < need) {
    if (eof_) return false;
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      consumed_ += begin_;
      end_ -= begin_;
      begin_ = 0;
    }
    if (buf_.size() < std::max(need, kBufferBytes)) buf_.resize(std::max(need, kBufferBytes));
    // At the reader's own offset: chunk readers share the descriptor.
    const ssize_t n = pread(fd_, buf_.data() + end_, buf_.size() - end_, off_t(consumed_ + end_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ReadFailed();
    if (n == 0) eof_ = true;
    end_ += size_t(n);
  }
  return true;
}

void SLSession::Seek(uint64_t position) {
  consumed_ = position;
  begin_ = end_ = 0;
  eof_ = false;
}

CNdArray& SLSession::Nodes() {
  // The table's pools are the main reader's alone.
  if (main_) throw ChunkStop{};
  return *nodes;
}

std::string_view SLSession::Token() {
  // With a token of the longest size buffered, no byte needs a check of
  // the buffer's end of its own. What this path does not take (a token
  // that is empty, too long or broken by a line feed) the checked path
  // below refuses where it always did.
  if (Quick()) {
    const char* const base = buf_.data();
    size_t at = begin_;
    if (base[at] == '\r' && base[at + 1] == '\n') at += 2;
    if (base[at] == ' ') at++;
    const char* const start = base + at;
    const char* const limit = start + kMaxToken;
    const char* p = start;
    while (p < limit && *p != ' ' && *p != '\r' && *p != '\n') p++;
    if (p != start && p < limit && *p != '\n') {
      begin_ = size_t(p - base) + (*p == ' ');
      return std::string_view(start, size_t(p - start));
    }
  }
  if (Fill(2) && buf_[begin_] == '\r' && buf_[begin_ + 1] == '\n') begin_ += 2;
  if (Fill(1) && buf_[begin_] == ' ') begin_++;
  size_t n = 0;
  for (;; n++) {
    if (n >= kMaxToken || !Fill(n + 1)) Fail();
    const char c = buf_[begin_ + n];
    if (c == ' ' || c == '\r') break;
    if (c == '\n') Fail();
  }
  if (n == 0) Fail();
  std::string_view t(buf_.data() + begin_, n);
  begin_ += n;
  if (buf_[begin_] == ' ') begin_++;
  // The view stays valid until the next read: the caller uses it at once.
  return t;
}

int64_t SLSession::ParseNumber(std::string_view t, size_t skip) {
  if (t.size() <= skip) Fail();
  // Up to 18 digits cannot overflow: read here; longer numbers go to the
  // library, which checks their range.
  const char* const end = t.data() + t.size();
  const bool negative = t[skip] == '-';
  const char* d = t.data() + skip + negative;
  if (d < end && end - d <= 18) {
    int64_t value = 0;
    for (; d < end; ++d) {
      const unsigned digit = unsigned(*d) - '0';
      if (digit > 9) Fail();
      value = value * 10 + int64_t(digit);
    }
    return negative ? -value : value;
  }
  int64_t v = 0;
  auto r = std::from_chars(t.data() + skip, t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) Fail();
  return v;
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;

uint64_t Load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// The bytes of x (the first lowest) that are no ASCII digit, each marked
// by its top bit; a carry only marks bytes after the first of them.
uint64_t NonDigits(uint64_t x) {
  const uint64_t a = x ^ (kOnes * '0');
  return ((a + kOnes * 0x76) | a) & (kOnes * 0x80);
}

// Eight digit bytes, the first lowest, as their value; zero bytes below
// the first digit count as leading zeros.
uint64_t EightDigits(uint64_t x) {
  x = ((x & (kOnes * 0x0F)) * 2561) >> 8;
  x = ((x & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return ((x & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

// The first k (1..7) digit bytes of x as their value.
uint64_t FirstDigits(uint64_t x, unsigned k) { return EightDigits(x << (64 - 8 * k)); }

constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The decimal digits at p (24 bytes readable) as a value, eight at a time;
// their count in *count. Past 18 digits the value is not meant to be used.
[[gnu::always_inline]] inline uint64_t LeadingDigits(const char* p, size_t* count) {
  uint64_t x = Load8(p);
  uint64_t other = NonDigits(x);
  if (other) {
    const unsigned k = unsigned(__builtin_ctzll(other)) >> 3;
    *count = k;
    return k ? FirstDigits(x, k) : 0;
  }
  uint64_t value = EightDigits(x);
  x = Load8(p + 8);
  other = NonDigits(x);
  if (other) {
    const unsigned k = unsigned(__builtin_ctzll(other)) >> 3;
    *count = 8 + k;
    return k ? value * kPow10[k] + FirstDigits(x, k) : value;
  }
  value = value * kPow10[8] + EightDigits(x);
  x = Load8(p + 16);
  other = NonDigits(x);
  const unsigned k = other ? unsigned(__builtin_ctzll(other)) >> 3 : 8;
  *count = 16 + k;
  return k && k <= 2 ? value * kPow10[k] + FirstDigits(x, k) : value;
}

}  // namespace

namespace {

// Where a token at p starts: past a line end, then past a blank.
[[gnu::always_inline]] inline const char* TokenAt(const char* p) {
  if (p[0] == '\r' && p[1] == '\n') p += 2;
  return p + (*p == ' ');
}

// A plain number at p (a minus, at most 18 digits, a blank or CR after
// them) into *out, and where the next token may start (past the blank);
// null for anything else, which the checked path takes.
[[gnu::always_inline]] inline const char* QuickNumberAt(const char* p, int64_t* out) {
  const bool negative = *p == '-';
  p += negative;
  size_t n;
  const uint64_t value = LeadingDigits(p, &n);
  p += n;
  if (n - 1 >= 18 || (*p != ' ' && *p != '\r')) return nullptr;
  *out = negative ? -int64_t(value) : int64_t(value);
  return p + (*p == ' ');
}

}  // namespace

int64_t SLSession::Number() {
  if (Quick()) {
    const char* const base = buf_.data();
    int64_t value;
    if (const char* next = QuickNumberAt(TokenAt(base + begin_), &value)) {
      begin_ = size_t(next - base);
      return value;
    }
  }
  return ParseNumber(Token());
}

int64_t SLSession::Tagged(const char* tag) {
  if (Quick()) {
    const char* const base = buf_.data();
    const char* p = TokenAt(base + begin_);
    size_t n = 0;
    while (tag[n] && p[n] == tag[n]) n++;
    int64_t value;
    if (!tag[n]) {
      if (const char* next = QuickNumberAt(p + n, &value)) {
        begin_ = size_t(next - base);
        return value;
      }
    }
  }
  const std::string_view t = Token();
  const size_t n = std::strlen(tag);
  if (t.substr(0, n) != tag) Fail();
  return ParseNumber(t, n);
}

void SLSession::SkipLine() {
  // Most lines end where their last token did.
  if (end_ - begin_ >= 2 && buf_[begin_] == '\r' && buf_[begin_ + 1] == '\n') {
    begin_ += 2;
    return;
  }
  for (;;) {
    if (!Fill(2)) Fail();
    // The next CR before the buffer's last byte; without one, the last
    // byte (perhaps a CR) waits for what follows it.
    const char* const base = buf_.data();
    const auto* cr = static_cast<const char*>(std::memchr(base + begin_, '\r', end_ - begin_ - 1));
    if (!cr) {
      begin_ = end_ - 1;
      continue;
    }
    begin_ = size_t(cr - base);
    if (cr[1] == '\n') {
      begin_ += 2;
      return;
    }
    begin_++;
  }
}

std::string_view SLSession::RawBytes(size_t count) {
  if (!Fill(count)) Fail();
  std::string_view v(buf_.data() + begin_, count);
  begin_ += count;
  return v;
}

WString SLSession::ReadWide() {
  const int64_t bytes = Number();
  if (bytes < 0 || size_t(bytes) > kMaxNameBytes || (bytes & 1)) Fail();
  const std::string_view raw = RawBytes(size_t(bytes));
  WString w(size_t(bytes / 2), u'\0');
  for (size_t i = 0; i < w.size(); i++) w[i] = char16_t(uint8_t(raw[2 * i]) | uint8_t(raw[2 * i + 1]) << 8);
  return w;
}

std::vector<uint8_t> SLSession::Digits(size_t count, size_t orCount) {
  const std::string_view t = Token();
  if (t.size() != 2 * count && (!orCount || t.size() != 2 * orCount)) Fail();
  std::vector<uint8_t> bytes(t.size() / 2);
  if (!HexToBytesChecked(t.data(), t.size(), bytes.data(), bytes.size())) Fail();
  SkipLine();
  return bytes;
}

WString SLSession::Name() {
  WString w;
  ReadName(&w);
  return w;
}

void SLSession::ReadName(WString* into) {
  WString& w = *into;
  const std::string_view letter = Token();
  if (letter == "A") {
    const int64_t count = Number();
    if (count < 0 || size_t(count) > kMaxNameBytes) Fail();
    const std::string_view raw = RawBytes(size_t(count));
    w.resize(raw.size());
    for (size_t i = 0; i < raw.size(); i++) w[i] = char16_t(uint8_t(raw[i]));
  } else if (letter == "U") {
    w = ReadWide();
  } else {
    Fail();
  }
  SkipLine();
}

bool SLSession::ReadNodeName(uint8_t* counted, uint8_t* type) {
  char letter = 0;
  if (Quick()) {
    const char* const base = buf_.data();
    const char* const p = TokenAt(base + begin_);
    if ((p[0] == 'A' || p[0] == 'U') && p[1] == ' ') {
      letter = p[0];
      begin_ = size_t(p + 2 - base);
    }
  }
  if (!letter) {
    const std::string_view t = Token();
    if (t != "A" && t != "U") Fail();
    letter = t[0];
  }
  bool named;
  if (letter == 'A') {
    // The bytes are the characters: no wide text on the way.
    const int64_t count = Number();
    if (count < 0 || size_t(count) > kMaxNameBytes) Fail();
    const std::string_view raw = RawBytes(size_t(count));
    const size_t kept = std::min<size_t>(raw.size(), 255);
    counted[0] = uint8_t(kept);
    counted[1] = 0;
    std::memcpy(counted + 2, raw.data(), kept);
    *type = ExtensionToType(raw);
    named = !raw.empty();
  } else {
    const WString w = ReadWide();
    MakeCountedName(w, counted);
    *type = ExtensionToType(w);
    named = !w.empty();
  }
  SkipLine();
  return named;
}

namespace {

// Hexadecimal digits' values, -1 for any other byte.
struct HexValues {
  int8_t value[256];
  constexpr HexValues() : value() {
    for (int c = 0; c < 256; c++)
      value[c] = int8_t(c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1);
  }
};
constexpr HexValues kHexValues;

}  // namespace

const std::vector<uint8_t>& SLSession::Runs() {
  const int64_t digits = Number();
  if (digits < 0 || (digits & 1)) Fail();
  // Never more than what the file still holds.
  if (fileSize_ && uint64_t(digits) > fileSize_ - std::min(fileSize_, consumed_ + begin_)) Fail();
  // One buffer for every list: no allocation a node.
  std::vector<uint8_t>& bytes = runs_;
  bytes.resize(size_t(digits / 2));
  bool bad = false;
  size_t at = 0;
  for (int64_t left = digits; left > 0;) {
    const size_t n = size_t(std::min<int64_t>(left, 16384));
    const std::string_view raw = RawBytes(n);
    for (size_t i = 0; i + 1 < n; i += 2) {
      const int hi = kHexValues.value[uint8_t(raw[i])], lo = kHexValues.value[uint8_t(raw[i + 1])];
      bad |= (hi | lo) < 0;
      bytes[at++] = uint8_t(hi << 4 | (lo & 15));
    }
    left -= int64_t(n);
  }
  SkipLine();
  if (bad) bytes.clear();  // a bad digit gives no run list
  return bytes;
}
