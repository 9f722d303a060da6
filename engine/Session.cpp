#include "engine/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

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

namespace {

// The session group of the family whose nibble the kind byte has.
const FamilySessionOps* NodeSessionOps(uint8_t kind) {
  const VolumeFamily* f = FindNodeFamily(kind);
  return f ? f->sessions : nullptr;
}

constexpr size_t kBufferBytes = 65536;
constexpr size_t kMaxToken = 4096;
// A name field holds at most this many bytes (a path of the list, a name).
constexpr size_t kMaxNameBytes = 65536;
constexpr int kRing = 8;
constexpr int64_t kMaxTableSize = int64_t(1) << 27;
// Digests of the "Source" line: the source's head and a volume's each.
constexpr int64_t kMaxSourcePieces = 65;

// An md5 in lower-case hex, or "-" for none.
bool IsDigestText(std::string_view d) {
  const bool hex = d.size() == 32 && std::all_of(d.begin(), d.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  return hex || d == "-";
}

constexpr size_t kMaxListPath = 1024;
// A part of the node table read on a thread of its own is no smaller.
constexpr uint64_t kMinPartBytes = 256 * 1024;
constexpr const char kProduct[] = "Delvora";
constexpr const char16_t kIncompatible[] = u"Software version and session file are incompatible.";

// Numbers after the type code on a volume line, by type code 1..12.
constexpr int kVolumeTailNumbers[13] = {-1, 0, 4, 4, 4, 4, 4, 0, 2, 6, 2, 2, 1};
constexpr int kVolumeHeadNumbers = 6;

void AppendNumber(std::string& out, int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

bool IsPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace

SLSession::SLSession(WString path) : path_(std::move(path)) { out_.reserve(kBufferBytes); }

SLSession::~SLSession() {
  if (fd_ >= 0 && !main_) close(fd_);
  if (!temporary_.empty() && !committed_) unlink(temporary_.c_str());
  for (CVol*& v : volumes) DeleteVol(&v);
}

// ---- writing ----

[[noreturn]] void SLSession::WriteFailed() {
  ErrorMsg(nullptr, path_.c_str());
  throw DvCodeError{0};
}

void SLSession::Flush() {
  size_t done = 0;
  while (done < out_.size()) {
    const ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      WriteFailed();
    }
    done += size_t(n);
  }
  out_.clear();
}

void SLSession::Put(std::string_view text) {
  if (out_.size() + text.size() + 100 > kBufferBytes) Flush();
  out_.append(text);
}

void SLSession::PutWide(WStringView text) {
  std::string s;
  AppendNumber(s, int64_t(text.size() * 2));
  s += ' ';
  for (char16_t c : text) {
    s += char(c & 0xFF);
    s += char(c >> 8);
  }
  Put(s);
}

void SLSession::Number(int64_t value) {
  std::string s;
  if (lineStarted_) s += ' ';
  AppendNumber(s, value);
  lineStarted_ = true;
  Put(s);
}

void SLSession::Tagged(const char* tag, int64_t value) {
  std::string s;
  if (lineStarted_) s += ' ';
  s += tag;
  AppendNumber(s, value);
  lineStarted_ = true;
  Put(s);
}

void SLSession::EndLine() {
  Put("\r\n");
  lineStarted_ = false;
}

void SLSession::Name(WStringView name) {
  const bool narrow = std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 256; });
  std::string s;
  if (narrow) {
    s = "A ";
    AppendNumber(s, int64_t(name.size()));
    s += ' ';
    for (char16_t c : name) s += char(c);
    Put(s);
  } else {
    Put("U ");
    PutWide(name);
  }
  EndLine();
}

void SLSession::Runs(const uint8_t* bytes, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  AppendNumber(s, int64_t(count * 2));
  s += ' ';
  Put(s);
  // In pieces, so a long list never needs a bigger buffer.
  for (size_t at = 0; at < count;) {
    const size_t n = std::min<size_t>(count - at, 16384);
    if (out_.size() + 2 * n + 100 > kBufferBytes) Flush();
    const size_t base = out_.size();
    out_.resize(base + 2 * n);
    for (size_t i = 0; i < n; i++) {
      out_[base + 2 * i] = kHex[bytes[at + i] >> 4];
      out_[base + 2 * i + 1] = kHex[bytes[at + i] & 15];
    }
    at += n;
  }
  EndLine();
}

void SLSession::Digits(const uint8_t* bytes, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  if (lineStarted_) s += ' ';
  for (size_t i = 0; i < count; i++) {
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 15];
  }
  Put(s);
  EndLine();
}

void SLSession::SaveParms(const SessionParms& p) {
  // The file is made beside the target and renamed over it when complete,
  // so an earlier session of the same name survives a failed save.
  const std::string target = ToUtf8(path_);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100 && fd_ < 0; attempt++) {
    temporary_ = folder + (slash == std::string::npos ? "/" : "") + ".dvs-" + std::to_string(getpid()) + "-" +
                 std::to_string(attempt) + ".tmp";
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temporary_.clear();
    WriteFailed();
  }
  const plat::LocalTime t = plat::Now();
  Put(ToUtf8(FormatW(u"%s format %d at %04d/%02d/%02d %02d:%02d:%02d\r\n", WString(u"Delvora"), kSessionFormat, t.year,
                     t.month, t.day, t.hour, t.minute, t.second)));
  if (!p.diskIds.empty()) {
    Put("DiskID ");
    Number(int64_t(p.diskIds.size()));
    lineStarted_ = false;
    Put("\r\n");
    for (const WString& id : p.diskIds) {
      std::string latin;
      for (char16_t c : id) latin += c < 256 ? char(c) : '?';
      std::string s;
      AppendNumber(s, int64_t(latin.size()));
      s += ' ';
      s += latin;
      s += "\r\n";
      Put(s);
    }
  }
  if (!p.schema.empty()) {
    Put("Schema ");
    PutWide(p.schema);
    Put("\r\n");
  }
  if (p.source.present) {
    // What the load checks the source by (earlier builds wrote none).
    std::string id = "Source ";
    AppendNumber(id, int64_t(p.source.bytes));
    id += ' ';
    AppendNumber(id, p.source.sectorSize);
    id += ' ';
    AppendNumber(id, int64_t(p.source.digests.size()));
    for (const std::string& d : p.source.digests) id += ' ' + d;
    id += "\r\n";
    Put(id);
    if (!p.source.members.empty()) {
      std::string m = "Members ";
      AppendNumber(m, int64_t(p.source.members.size()));
      for (const SessionMemberIdentity& member : p.source.members) {
        m += ' ';
        AppendNumber(m, int64_t(member.bytes));
        m += ' ' + member.digest;
      }
      m += "\r\n";
      Put(m);
    }
  }
  std::string s = "Parms: ";
  AppendNumber(s, p.scanMode);
  s += ' ';
  Put(s);
  PutWide(p.sourceName);
  s = " ";
  AppendNumber(s, p.sizeValue);
  s += ' ';
  // The rotation sits above the low four bits; md's layouts (16 and up)
  // take more than the four bits the six rotations need.
  AppendNumber(s, uint32_t(p.kind) << 4);
  s += ' ';
  AppendNumber(s, p.further);
  s += ' ';
  Put(s);
  PutWide(p.lookFor);
  Put("\r\n");
}

void SLSession::WriteTwoBytes(int first, int second) {
  std::string s = " ";
  AppendNumber(s, first & 0xFF);
  s += ' ';
  AppendNumber(s, second & 0xFF);
  s += "\r\n";
  Put(s);
}

void SLSession::SavePartitions(const std::vector<CVol*>& vols) {
  Put("Partitions: ");
  Number(int64_t(vols.size()));
  EndLine();
  for (const CVol* v : vols) {
    const uint8_t type = v && v->type >= 1 && v->type <= kVolLastType ? v->type : 0;
    if (!type) {
      ErrorMsg(FormatW(u"%s: a volume of type %d cannot be saved in a session.", path_, int(v ? v->type : 0)));
      throw DvCodeError{0};
    }
    Number(type);
    Number(int64_t(v->startSector));
    Number(int64_t(v->sizeSectors));
    Number(int64_t(v->driveLetter[0]) - 'A');
    Number(v->clusterSize);
    Number(v->sectorSize);
    SessionTail tail;
    if (const FamilySessionOps* f = FindSessionOps(type); f && f->writeVolumeTail) f->writeVolumeTail(*v, tail);
    tail.numbers.resize(size_t(kVolumeTailNumbers[type]), 0);
    for (int64_t n : tail.numbers) Number(n);
    EndLine();
    Name(v->label);
  }
}

void SLSession::SaveExclusionRanges(const CSectRanges* ranges, uint32_t unit) {
  if (!unit) unit = 512;
  std::vector<CSectRanges::Range> list;
  if (ranges) list = ranges->List();
  Put("Ex: ");
  Number(int64_t(list.size()));
  Number(unit);
  EndLine();
  for (const auto& r : list) {
    Number(int64_t(r.first / unit));
    Number(int64_t(r.end / unit) - 1);
    EndLine();
  }
}

void SLSession::SaveInodes(const CNdArray& table) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < table.Count(); i++)
    if (table.GetAt(i)) used++;
  Put("Inodes: ");
  Number(table.Count());
  Number(used);
  EndLine();
  for (uint32_t i = 0; i < table.Count(); i++) {
    const cnode* n = table.GetAt(i);
    if (!n) continue;
    int streams = 0;
    if (n->IsSnode())
      for (const NTFSStream* s = static_cast<const snode*>(n)->Streams(); s; s = s->next) streams++;
    Tagged("s=", n->IsSnode() ? 1 + streams : 0);
    EndLine();
    Name(n->GetNameW());
    Tagged("i=", i);
    Number(n->volumeIndex);
    Number(n->flags);
    Number(n->flags2);
    Number(n->parentId);
    Number(n->kind);
    Number(int64_t(n->size));
    EndLine();
    if (const FamilySessionOps* f = NodeSessionOps(n->kind); f && f->writeNodeTail) f->writeNodeTail(*n, *this);
  }
}

void SLSession::SaveList(const std::vector<SessionListItem>& items) {
  Put("List items: ");
  Number(int64_t(items.size()));
  EndLine();
  recent_.assign(kRing, WString());
  int newest = -1, filled = 0;
  for (const SessionListItem& it : items) {
    Number(it.nodeIndex);
    Put(" ");
    int back = -1;
    for (int k = 0; k < filled; k++) {
      const int slot = ((newest - k) % kRing + kRing) % kRing;
      if (recent_[size_t(slot)] == it.path) {
        back = k;
        break;
      }
    }
    lineStarted_ = false;
    if (back >= 0) {
      Number(back);
      EndLine();
    } else {
      Name(it.path);
    }
    // The reader copies a repeated path into the next slot too.
    newest = (newest + 1) % kRing;
    recent_[size_t(newest)] = it.path;
    filled = std::min(filled + 1, kRing);
  }
}

void SLSession::Commit() {
  Flush();
  if (fsync(fd_) != 0) WriteFailed();
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) WriteFailed();
  if (rename(temporary_.c_str(), ToUtf8(path_).c_str()) != 0) WriteFailed();
  committed_ = true;
}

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

std::vector<uint8_t> SLSession::Digits(size_t count) {
  const std::string_view t = Token();
  if (t.size() != 2 * count) Fail();
  std::vector<uint8_t> bytes(count);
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

void SLSession::LoadParms(SessionParms* p) {
  if (fd_ < 0) {
    fd_ = open(ToUtf8(path_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) ReadFailed();
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) ReadFailed();
  if (!S_ISREG(st.st_mode)) {
    ErrorMsg(FormatW(u"%s is not a session file.", path_));
    throw DvCodeError{0};
  }
  fileSize_ = uint64_t(st.st_size);
  *p = SessionParms();
  // Header: the product name over its full length, then the format.
  const std::string_view name = Token();
  if (name.substr(0, sizeof kProduct - 1) != kProduct) {
    ErrorMsg(kIncompatible);
    throw DvCodeError{0};
  }
  Token();  // "format"
  int64_t format = 0;
  {
    const std::string_view t = Token();
    auto r = std::from_chars(t.data(), t.data() + t.size(), format);
    if (r.ec != std::errc() || format < kSessionOldestFormat) {
      ErrorMsg(kIncompatible);
      throw DvCodeError{0};
    }
  }
  SkipLine();
  std::string cfg;
  bool haveCfg = false;
  for (;;) {
    const std::string key(Token());
    if (key == "cfg") {
      // A second space after the keyword sets the flag.
      if (Fill(1) && buf_[begin_] == ' ') p->cfgFlag = true;
      const std::string_view t = Token();
      if (t.size() > 1023) Fail();
      cfg.assign(t);
      haveCfg = true;
      SkipLine();
    } else if (key == "DiskID") {
      const int64_t count = Number();
      if (count < 1 || count > 100) Fail();
      SkipLine();
      for (int64_t k = 0; k < count; k++) {
        const int64_t len = Number();
        if (len < 0 || len > 1024) Fail();
        const std::string_view raw = RawBytes(size_t(len));
        WString id;
        for (char c : raw) id += char16_t(uint8_t(c));
        p->diskIds.push_back(std::move(id));
        SkipLine();
      }
    } else if (key == "Source") {
      const int64_t bytes = Number(), sector = Number(), count = Number();
      if (bytes < 0 || sector < 512 || sector > 65536 || !IsPowerOfTwo(uint64_t(sector)) || count < 0 ||
          count > kMaxSourcePieces)
        Fail();
      p->source.present = true;
      p->source.bytes = uint64_t(bytes);
      p->source.sectorSize = uint32_t(sector);
      for (int64_t k = 0; k < count; k++) {
        const std::string_view d = Token();
        if (!IsDigestText(d)) Fail();
        p->source.digests.emplace_back(d);
      }
      SkipLine();
    } else if (key == "Members") {
      const int64_t count = Number();
      if (count < 1 || count > int64_t(kMaxRaidMembers) || !p->source.members.empty()) Fail();
      for (int64_t k = 0; k < count; k++) {
        SessionMemberIdentity m;
        const int64_t bytes = Number();
        if (bytes < 0) Fail();
        m.bytes = uint64_t(bytes);
        const std::string_view d = Token();
        if (!IsDigestText(d)) Fail();
        m.digest.assign(d);
        p->source.members.push_back(std::move(m));
      }
      SkipLine();
    } else if (key == "Schema") {
      p->schema = ReadWide();
      SkipLine();
    } else if (key == "Parms:") {
      p->scanMode = int32_t(Number());
      if (p->scanMode != 0 && p->scanMode != 1) Fail();
      p->sourceName = ReadWide();
      p->sizeValue = int32_t(Number());
      p->kind = uint8_t(Number() >> 4);
      p->further = int32_t(Number());
      p->lookFor = ReadWide();
      SkipLine();
      break;
    } else {
      Fail();
    }
  }
  if (haveCfg) {
    std::string commands;
    if (!DecodeSessionCfg(cfg, p->cfgFlag, &commands) || !ApplySessionCfg(commands, p)) Fail();
  }
  source = p->source;
  if (!source.present)
    note = FormatW(
        u"The session file %s keeps no identity of its source (an earlier version saved it): it is "
        u"not checked against %s.",
        path_, p->sourceName);
}

void SLSession::ReadTwoBytes(int* first, int* second) {
  const int64_t a = Number(), b = Number();
  if (a < 0 || a > 255 || b < 0 || b > 255) Fail();
  *first = int(a);
  *second = int(b);
  SkipLine();
}

void SLSession::LoadPartitions(Drive* drive) {
  drive_ = drive;
  Token();  // "Partitions:"
  const int64_t count = Number();
  SkipLine();
  // A volume takes at least two lines of a dozen bytes.
  if (count < 0 || count > 65534 || uint64_t(count) * 12 > fileSize_) Fail();
  volumes.reserve(size_t(count));
  for (int64_t k = 0; k < count; k++) {
    const int64_t type = Number();
    if (type < 1 || type > kVolLastType) Fail();
    int64_t head[kVolumeHeadNumbers - 1];
    for (int64_t& h : head) h = Number();
    SessionTail tail;
    for (int i = 0; i < kVolumeTailNumbers[type]; i++) tail.numbers.push_back(Number());
    SkipLine();
    CVol* v = CreateVol(uint8_t(type));
    if (!v) ShowErrorAndThrow();
    volumes.push_back(v);
    v->type = uint8_t(type);
    v->drive = drive;
    const int64_t start = head[0], size = head[1], letter = head[2], cluster = head[3], sector = head[4];
    if (start < 0 || size < 0 || letter + 'A' < 0 || letter + 'A' > 255) Fail();
    // Sector and cluster sizes are powers of two, a cluster at least a sector.
    if (sector < 1 || sector > 65536 || !IsPowerOfTwo(uint64_t(sector)) || cluster < sector ||
        cluster > (int64_t(1) << 31) || !IsPowerOfTwo(uint64_t(cluster)))
      Fail();
    v->startSector = uint64_t(start);
    v->sizeSectors = uint64_t(size);
    v->driveLetter[0] = char16_t('A' + letter);
    v->driveLetter[1] = u':';
    v->driveLetter[2] = 0;
    if (!v->SetSectorSize(uint32_t(sector)) || !v->SetClusterSize(uint32_t(cluster))) Fail();
    WString label = Name();
    if (!label.empty()) v->label = std::move(label);
    if (const FamilySessionOps* f = FindSessionOps(uint8_t(type)); f && f->readVolumeTail)
      if (!f->readVolumeTail(*v, tail)) Fail();
  }
}

void SLSession::LoadExclusionRanges(uint64_t lastUnit) {
  if (Token().substr(0, 3) != "Ex:") Fail();
  const int64_t count = Number();
  const int64_t unit = Number();
  SkipLine();
  if (count < 0 || uint64_t(count) * 4 > fileSize_) Fail();
  if (unit < 1 || unit > 65536) Fail();
  exclusionUnit = uint32_t(unit);
  if (count == 0) return;
  auto set = std::make_shared<CSectRanges>();
  const uint64_t limit = UINT64_MAX / uint64_t(unit) - 1;
  for (int64_t k = 0; k < count; k++) {
    const int64_t first = Number(), last = Number();
    SkipLine();
    if (first < 0 || last < first || uint64_t(last) >= limit) Fail();
    set->AddRange(uint64_t(first) * uint64_t(unit), (uint64_t(last) + 1) * uint64_t(unit));
  }
  set->MakeArrayFromTree();
  const uint64_t end = lastUnit >= limit ? UINT64_MAX : (lastUnit + 1) * uint64_t(unit);
  set->SetDomain(0, end);
  exclusions = std::move(set);
}

void SLSession::ReadRecordHead(RecordHead* h, uint8_t* name, int64_t size, int64_t next) {
  const std::vector<CVol*>& vols = main_ ? main_->volumes : volumes;
  h->streams = Tagged("s=");
  SkipLine();
  h->type = kNoFileType;
  h->named = ReadNodeName(name, &h->type);
  h->index = Tagged("i=");
  if (h->index < 0 || h->index >= size) Fail();
  h->volume = Number(), h->flags = Number(), h->flags2 = Number(), h->parent = Number(), h->kind = Number();
  if (h->volume != kNoVolume && (h->volume < 0 || h->volume >= int64_t(vols.size()))) Fail();
  if (h->flags < 0 || h->flags > 0xFFFF || h->flags2 < 0 || h->flags2 > 0xFFFF || h->kind < 0 || h->kind > 255) Fail();
  if (h->parent < 0 || h->parent > int64_t(UINT32_MAX)) Fail();
  // A parent that indexes the table lies inside it, or is none.
  if ((h->flags & kNodeParentIsIndex) && h->parent != int64_t(UINT32_MAX) && h->parent >= size) Fail();
  // Records come in index order: each index once.
  if (h->index < next) Fail();
  if (uint8_t(h->kind) >= kNodeFirstInvalid) Fail();
}

void SLSession::ReadRecordTail(cnode* n, const RecordHead& h) {
  n->volumeIndex = uint16_t(h.volume);
  n->flags = uint16_t(h.flags);
  n->flags2 = uint16_t(h.flags2);
  n->parentId = uint32_t(h.parent);
  n->kind = uint8_t(h.kind);
  n->size = uint64_t(Number());
  SkipLine();
  if (n->IsSnode() && (h.streams < 1 || h.streams > 65536)) Fail();
  if (const FamilySessionOps* f = NodeSessionOps(n->kind); f && f->readNodeTail) {
    extraStreams = n->IsSnode() ? h.streams - 1 : 0;
    f->readNodeTail(*n, *this);
  } else {
    Fail();
  }
  // The bounds a scan holds a node to: within its volume (a family with
  // holes: within the largest file it holds), a carved file within the
  // source.
  if (n->size > NodeSizeLimit(*n)) Fail();
}

// A part of the node table read apart: from a record start guessed by its
// bytes (a line "s=" after a line end), the records that start before the
// next part's guess. What it read counts only when the records before it
// end where it began.
struct SLSession::Chunk {
  struct Record {
    cnode* node;
    uint64_t start;  // where its "s=" line is
    uint32_t index;
    uint32_t name;  // its counted name in `names`, or kNoName
    uint32_t hash;  // the name's, for the pool
  };
  static constexpr uint32_t kNoName = UINT32_MAX;
  uint64_t start = 0, stop = 0;
  uint64_t end = 0;  // where it stopped: its stop or past it, or a record it could not read
  std::vector<Record> records;
  std::string names;
  size_t taken = 0;  // records the table took

  Chunk() = default;
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  ~Chunk() { Release(); }
  // The nodes the table did not take go, and the room of the records.
  void Release() {
    for (size_t i = taken; i < records.size(); i++) DeleteNode(&records[i].node);
    std::vector<Record>().swap(records);
    std::string().swap(names);
    taken = 0;
  }
};

void SLSession::SetPartReading(int64_t records, unsigned parts, unsigned threads) {
  chunkedRecords_ = records;
  chunkParts_ = parts;
  chunkThreads_ = threads;
}

unsigned SLSession::ChunkThreads() const { return chunkThreads_ ? chunkThreads_ : JobQueue::DefaultThreads(8); }

std::vector<std::unique_ptr<SLSession::Chunk>> SLSession::PlanChunks(int64_t records) {
  std::vector<std::unique_ptr<Chunk>> chunks;
  const unsigned threads = ChunkThreads();
  const uint64_t from = Position();
  // A trace shows the records' lines once each, in file order.
  if (threads < 2 || records < chunkedRecords_ || fileSize_ <= from || !theTrace().TraceFilePath().empty())
    return chunks;
  // A few parts a thread, so that the table takes one while the others
  // are read.
  const uint64_t bytes = fileSize_ - from;
  const uint64_t parts = chunkParts_ ? chunkParts_ : std::min<uint64_t>(threads * 4, bytes / kMinPartBytes);
  // A record start is looked for past each part's place (a record holds a
  // few lines unless its run lists are long).
  std::vector<char> probe(std::min<uint64_t>(kChunkProbeBytes, std::max<uint64_t>(4096, bytes / parts)));
  uint64_t last = from;
  for (uint64_t t = 1; t < parts; t++) {
    const uint64_t at = from + bytes / parts * t;
    if (at < last) continue;
    const ssize_t n = pread(fd_, probe.data(), probe.size(), off_t(at));
    if (n < 4) break;
    const std::string_view seen(probe.data(), size_t(n));
    const size_t hit = seen.find("\r\ns=");
    if (hit == seen.npos) continue;
    const uint64_t start = at + hit + 2;
    if (!chunks.empty()) chunks.back()->stop = start;
    chunks.push_back(std::make_unique<Chunk>());
    chunks.back()->start = start;
    chunks.back()->stop = UINT64_MAX;
    last = start + 1;
  }
  return chunks;
}

void SLSession::ReadChunk(Chunk& c, int64_t size) const {
  // What goes wrong here is met again, and reported, by the reader in order.
  const ErrorsApart apart;
  try {
    ReadChunkRecords(c, size);
  } catch (...) {
    // Out of memory for the reader: the records are read in order instead.
  }
}

void SLSession::ReadChunkRecords(Chunk& c, int64_t size) const {
  const NodeBatches batches;
  const RunListBatches lists;
  SLSession r(path_);
  r.main_ = this;
  r.fd_ = fd_;
  r.fileSize_ = fileSize_;
  r.drive_ = drive_;
  r.Seek(c.start);
  int64_t next = 0;
  uint8_t name[kCountedNameMaxBytes];
  c.end = c.start;
  // A record takes some 100 bytes or more: room enough, never copied as
  // it grows (pages not written cost nothing).
  const uint64_t span = std::min(c.stop, fileSize_) - std::min(c.start, fileSize_);
  c.records.reserve(size_t(span / 48 + 16));
  c.names.reserve(size_t(span / 4 + 64));
  while (c.end < c.stop) {
    cnode* n = nullptr;
    try {
      RecordHead h;
      r.ReadRecordHead(&h, name, size, next);
      n = CreateNode(uint8_t(h.kind));
      if (!n) return;
      if (h.named) n->typeIndex = h.type;
      r.ReadRecordTail(n, h);
      uint32_t at = Chunk::kNoName, hash = 0;
      if (h.named) {
        hash = HTree::HashCounted(name);
        at = uint32_t(c.names.size());
        c.names.append(reinterpret_cast<const char*>(name), 2 + size_t(name[0]) * (name[1] & kCountedNameWide ? 2 : 1));
      }
      c.records.push_back(Chunk::Record{n, c.end, uint32_t(h.index), at, hash});
      next = h.index + 1;
    } catch (...) {
      // Read again in order: a failure there is the file's.
      DeleteNode(&n);
      return;
    }
    c.end = r.Position();
  }
}

void SLSession::LoadInodes() {
  Token();  // "Inodes:"
  const int64_t size = Number(), records = Number();
  SkipLine();
  // A record takes at least three lines of a few bytes each.
  // The empty slots between records cost memory the file does not show:
  // a table may be far larger than its records (files dropped before the
  // list window), but not without bound.
  // The counts are checked before any product of them is formed.
  if (size < 0 || size > kMaxTableSize || records < 0 || records > size ||
      size > std::max<int64_t>(65536, records * 1024) || uint64_t(records) * 16 > fileSize_)
    Fail();
  tableSize = uint32_t(size);
  recordCount = uint32_t(records);
  nodes = std::make_unique<CNdArray>();
  int64_t done = 0;
  uint8_t name[kCountedNameMaxBytes];
  // The records in order, on this reader, until `stop` or the last.
  auto readUpTo = [&](uint64_t stop) {
    while (done < records && Position() < stop) {
      RecordHead h;
      ReadRecordHead(&h, name, size, nodes->Count());
      cnode* n = CreateNode(uint8_t(h.kind));
      if (!n) Fail();
      while (int64_t(nodes->Count()) < h.index) nodes->SetAt(nullptr);
      if (nodes->SetAt(n, h.index) < 0) {
        DeleteNode(&n);
        Fail();
      }
      lastIndex = int(h.index);
      if (h.named) {
        n->name = nodes->InternCounted(name);
        n->typeIndex = h.type;
      }
      ReadRecordTail(n, h);
      done++;
    }
  };
  // A large table is read in parts on several threads, each taken in
  // order where the records before it end at its start; what no part gave
  // is read here, so a failure is the file's and names its place.
  std::vector<std::unique_ptr<Chunk>> chunks = PlanChunks(records);
  if (chunks.empty()) {
    readUpTo(UINT64_MAX);
    return;
  }
  const NodeBatches batches;
  JobQueue jobs(ChunkThreads() - 1);
  // The parts are read a few a thread ahead of the table taking them, so
  // that the records waiting stay a part of the table.
  std::vector<uint64_t> ids;
  const size_t ahead = size_t(ChunkThreads()) * 2;
  auto post = [&] {
    Chunk& c = *chunks[ids.size()];
    ids.push_back(jobs.Post([this, &c, size] { ReadChunk(c, size); }));
  };
  while (ids.size() < std::min(ahead, chunks.size())) post();
  readUpTo(chunks.front()->start);
  for (size_t t = 0; t < chunks.size(); t++) {
    jobs.Wait(ids[t]);
    if (ids.size() < chunks.size()) post();
    Chunk& c = *chunks[t];
    if (Position() == c.start) {
      for (; c.taken < c.records.size() && done < records; c.taken++) {
        const Chunk::Record& r = c.records[c.taken];
        // Its first record follows the ones before it.
        if (r.index < nodes->Count()) break;
        while (nodes->Count() < r.index) nodes->SetAt(nullptr);
        if (nodes->SetAt(r.node, r.index) < 0) break;
        lastIndex = int(r.index);
        if (r.name != Chunk::kNoName)
          r.node->name = nodes->InternCounted(reinterpret_cast<const uint8_t*>(c.names.data()) + r.name, r.hash);
        done++;
        recordsFromParts++;
      }
      Seek(c.taken < c.records.size() ? c.records[c.taken].start : c.end);
    }
    c.Release();
    readUpTo(t + 1 < chunks.size() ? chunks[t + 1]->start : UINT64_MAX);
  }
}

uint64_t SLSession::NodeSizeLimit(const cnode& n) const {
  const std::vector<CVol*>& volumes = main_ ? main_->volumes : this->volumes;
  const uint64_t driveBytes =
      drive_ && drive_->SectorCount() ? drive_->SectorCount() * uint64_t(drive_->SectorSize()) : UINT64_MAX;
  if (n.volumeIndex == kNoVolume || n.volumeIndex >= volumes.size() || !volumes[n.volumeIndex]) return driveBytes;
  if (NodeHasTrait(n.kind, kNodeTraitSparseFiles)) return kSparseFileLimit;
  const CVol* v = volumes[n.volumeIndex];
  if (!v->sizeSectors || v->sizeSectors > UINT64_MAX / v->sectorSize) return driveBytes;
  return v->sizeSectors * uint64_t(v->sectorSize);
}

int64_t SLSession::LoadListItems() {
  stage = 2;
  if (Token() != "List") Fail();
  Token();  // "items:"
  const int64_t count = Number();
  SkipLine();
  if (count < 0 || uint64_t(count) * 4 > fileSize_) Fail();
  ring_.assign(kRing, WString());
  ringPos_ = 0;
  listCount = count;
  return count;
}

int64_t SLSession::ReadNextNode(WString* path) {
  const int64_t index = Number();
  if (index < 0 || index >= int64_t(tableSize)) Fail();
  // Either a name field or a distance back in the ring.
  if (!Fill(1)) Fail();
  const char c = buf_[begin_];
  const int slot = ringPos_;
  if (c == 'A' || c == 'U') {
    WString p = Name();
    if (p.size() >= kMaxListPath) {
      p.resize(kMaxListPath - 1);
      const size_t cut = p.rfind(u'\\');
      if (cut == WString::npos) Fail();
      p.resize(cut + 1);
    }
    ring_[size_t(slot)] = std::move(p);
  } else {
    const int64_t back = Number();
    if (back < 0 || back > kRing - 1) Fail();
    SkipLine();
    ring_[size_t(slot)] = ring_[size_t(((slot - 1 - back) % kRing + kRing) % kRing)];
  }
  ringPos_ = (ringPos_ + 1) % kRing;
  lastIndex = int(index);
  *path = ring_[size_t(slot)];
  return index;
}
