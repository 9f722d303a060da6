/*
 * Writes a session file as decimal text whose lines end in CRLF. SaveParms creates a new temporary
 * file beside the target and writes the header, identity and parameter lines. SavePartitions,
 * SaveExclusionRanges, SaveInodes and SaveList then append their sections through the tail-writer
 * calls, and Commit flushes, syncs, closes and renames the file over the target. All output passes
 * through out_, which Put writes to fd_ before it would pass kBufferBytes, and lineStarted_
 * decides whether a number gets a leading blank. A failed write names the path and throws
 * DvCodeError{0}.
 */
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

SLSession::SLSession(WString path) : path_(std::move(path)) { out_.reserve(kBufferBytes); }

SLSession::~SLSession() {
  // A chunk reader (main_ set) shares its main reader's descriptor, so only the session that
  // opened it closes it.
  if (fd_ >= 0 && !main_) close(fd_);
  // committed_ is set only after the rename, so an unfinished save removes its temporary file and
  // leaves any earlier target untouched.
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
    // A write interrupted by a signal is retried without counting as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO is set to give the message a cause.
      if (n == 0) errno = EIO;
      WriteFailed();
    }
    // Partial writes advance `done` until the whole buffer is out.
    done += size_t(n);
  }
  out_.clear();
}

void SLSession::Put(std::string_view text) {
  // The 100-byte margin leaves room for a separator or line end; a text longer than the buffer is
  // still appended whole, and out_ grows.
  if (out_.size() + text.size() + 100 > kBufferBytes) Flush();
  out_.append(text);
}

void SLSession::PutWide(WStringView text) {
  std::string s;
  // Byte count, a blank, then each code unit low byte first: u"Ab" gives "4 A\0b\0".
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
  // The blank goes only between items of one line, never at its start.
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
  // A name whose code units are all below 256 is written as "A", its length and one byte each
  // ("ab" gives "A 2 ab"); any other is written as "U" with PutWide.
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
  // The count is of hex digits, two a byte: bytes 3f 0a give "4 3f0a".
  AppendNumber(s, int64_t(count * 2));
  s += ' ';
  Put(s);
  // In pieces, so a long list never needs a bigger buffer.
  for (size_t at = 0; at < count;) {
    const size_t n = std::min<size_t>(count - at, 16384);
    // Digits are written straight into out_ after the resize, so the flush must come first; 16384
    // bytes make 32768 digits, within kBufferBytes.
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
  // "a/b.dvs" gives "a/.dvs-<pid>-0.tmp"; "b.dvs" gives "./.dvs-<pid>-0.tmp".
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100 && fd_ < 0; attempt++) {
    temporary_ = folder + (slash == std::string::npos ? "/" : "") + ".dvs-" + std::to_string(getpid()) + "-" +
                 std::to_string(attempt) + ".tmp";
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL never reuses an existing file; only EEXIST moves on to the next name, for at most 100
    // tries.
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // Cleared so the destructor does not unlink a file this session did not create.
    temporary_.clear();
    WriteFailed();
  }
  const plat::LocalTime t = plat::Now();
  // The loader checks the product token, skips "format" and rejects a number below
  // kSessionOldestFormat.
  Put(ToUtf8(FormatW(u"%s format %d at %04d/%02d/%02d %02d:%02d:%02d\r\n", WString(u"Delvora"), kSessionFormat, t.year,
                     t.month, t.day, t.hour, t.minute, t.second)));
  if (!p.diskIds.empty()) {
    Put("DiskID ");
    Number(int64_t(p.diskIds.size()));
    // Number set lineStarted_, but this line ends with a raw CRLF, so it is reset by hand.
    lineStarted_ = false;
    Put("\r\n");
    for (const WString& id : p.diskIds) {
      std::string latin;
      // Code units above 255 become '?', since the loader reads each byte back as one code unit.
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
    // A null volume or a type outside 1..kVolLastType ends the save with a message.
    const uint8_t type = v && v->type >= 1 && v->type <= kVolLastType ? v->type : 0;
    if (!type) {
      ErrorMsg(FormatW(u"%s: a volume of type %d cannot be saved in a session.", path_, int(v ? v->type : 0)));
      throw DvCodeError{0};
    }
    Number(type);
    Number(int64_t(v->startSector));
    Number(int64_t(v->sizeSectors));
    // The letter is stored as an offset from 'A': "C:" gives 2.
    Number(int64_t(v->driveLetter[0]) - 'A');
    Number(v->clusterSize);
    Number(v->sectorSize);
    SessionTail tail;
    if (const FamilySessionOps* f = FindSessionOps(type); f && f->writeVolumeTail) f->writeVolumeTail(*v, tail);
    // Padded or cut to the type's fixed count, which is exactly what the loader reads: type 8
    // always gets two numbers.
    tail.numbers.resize(size_t(kVolumeTailNumbers[type]), 0);
    for (int64_t n : tail.numbers) Number(n);
    EndLine();
    Name(v->label);
  }
}

void SLSession::SaveExclusionRanges(const CSectRanges* ranges, uint32_t unit) {
  // A unit of 0 is taken as 512.
  if (!unit) unit = 512;
  std::vector<CSectRanges::Range> list;
  if (ranges) list = ranges->List();
  Put("Ex: ");
  Number(int64_t(list.size()));
  Number(unit);
  EndLine();
  for (const auto& r : list) {
    Number(int64_t(r.first / unit));
    // Half-open byte ranges become inclusive unit numbers: bytes 1024 to 2048 at unit 512 give "2
    // 3".
    Number(int64_t(r.end / unit) - 1);
    EndLine();
  }
}

void SLSession::SaveInodes(const CNdArray& table) {
  // A first pass counts the filled slots, because the header precedes the records.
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
    // An snode's count is 1 plus its streams, which the loader requires to lie in 1..65536; any
    // other node writes 0.
    Tagged("s=", n->IsSnode() ? 1 + streams : 0);
    EndLine();
    Name(n->GetNameW());
    // Empty slots are skipped, so indexes ascend with gaps, the order the loader demands.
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
  // A path equal to one of the last kRing paths is written as its distance back. For X, Y, X the
  // third item finds X at k=1 and writes "1".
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
    // The blank was put by hand, so Number must not add another.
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
  // The data reaches the disk before the rename makes it the target.
  if (fsync(fd_) != 0) WriteFailed();
  const int fd = fd_;
  // fd_ is cleared before close, so the destructor never closes it a second time, even when close
  // fails.
  fd_ = -1;
  if (close(fd) != 0) WriteFailed();
  if (rename(temporary_.c_str(), ToUtf8(path_).c_str()) != 0) WriteFailed();
  committed_ = true;
}
