// What a session says of its source and its options: the "cfg" line, how
// a source is named and classified, and the digests that tell it is the
// same source when the session is loaded again.
#include <algorithm>
#include <charconv>

#include "engine/Session.h"
#include "foundation/Md5.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "storage/Drive.h"
#include "storage/RDrive.h"
#include "storage/SDrive.h"
#include "storage/VolumeDefinition.h"
#include "volumes/Volume.h"

// ---- the "cfg" line ----

namespace {

// Our own substitution key: any permutation of the byte values serves.
uint8_t CfgKey(int i) { return uint8_t((i * 167 + 13) & 255); }

}  // namespace

// Reverses EncodeSessionCfg. The text must be a nonzero multiple of 8 hex digits, each group one
// 32-bit value. XORing a value with the group before it (0 for the first) gives back the word,
// whose four bytes are taken least significant first. A group that is not exactly 8 hex digits
// makes it fail with commands left untouched.
bool DecodeSessionCfg(std::string_view text, bool flag, std::string* commands) {
  if (text.size() < 8 || text.size() % 8) return false;
  std::string bytes;
  uint32_t previous = 0;
  for (size_t at = 0; at < text.size(); at += 8) {
    uint32_t value = 0;
    auto r = std::from_chars(text.data() + at, text.data() + at + 8, value, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + at + 8) return false;
    const uint32_t word = value ^ previous;
    previous = value;
    for (int b = 0; b < 4; b++) bytes += char(word >> (8 * b));
  }
  uint8_t inverse[256];
  const int shift = flag ? 128 : 0;
  // inverse undoes CfgKey with the same shift: for an encoded byte at index k, inverse gives the
  // character plus k, mod 256, so subtracting k gives the character. Decoding with a different
  // flag than the encoder used yields other characters.
  for (int i = 0; i < 256; i++) inverse[CfgKey((i + shift) & 255)] = uint8_t(i);
  commands->clear();
  for (size_t k = 0; k < bytes.size(); k++) {
    const char c = char(uint8_t(inverse[uint8_t(bytes[k])] - uint8_t(k)));
    // The first space or NUL ends the commands, because the encoder appends a space as terminator;
    // a command text that itself holds a space is cut there.
    if (c == ' ' || c == '\0') break;
    *commands += c;
  }
  return true;
}

// One space is appended as terminator, then spaces pad to whole 4-byte words, so "P8" becomes "P8
// ": one word, 8 hex digits. Each byte is keyed with its index and the flag's shift. Each written
// value is the word XORed with the previous written value, so changing one word alters every later
// group.
std::string EncodeSessionCfg(const std::string& commands, bool flag) {
  std::string plain = commands + ' ';
  while (plain.size() % 4) plain += ' ';
  const int shift = flag ? 128 : 0;
  std::string text;
  uint32_t previous = 0;
  for (size_t at = 0; at < plain.size(); at += 4) {
    uint32_t word = 0;
    for (int b = 0; b < 4; b++) {
      const size_t k = at + size_t(b);
      word |= uint32_t(CfgKey((uint8_t(plain[k]) + int(k) + shift) & 255)) << (8 * b);
    }
    const uint32_t value = word ^ previous;
    previous = value;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", value);
    text += hex;
  }
  return text;
}

// Each command is one letter followed by a decimal number of at least one digit; anything else
// fails. When p->schema is set, its children become the members, and one slot per member is given
// a member and a first/last range to rebuild secondText. Fields such as partialStart may already
// be changed when this returns false.
bool ApplySessionCfg(const std::string& commands, SessionParms* p) {
  VolSpec original;
  std::vector<const VolSpec*> members;
  if (!p->schema.empty()) {
    try {
      original.ParseString(p->schema);
    } catch (const DvCodeError&) {
      return false;
    }
    for (const auto& c : original.children) members.push_back(c.get());
  }
  struct Slot {
    const VolSpec* member = nullptr;
    int64_t first = 0, last = 0;
  };
  std::vector<Slot> slots(members.size());
  size_t position = 0;
  // Slot i holds member i unless a D command names another; first and last start as member 0's
  // range.
  int64_t first = members.empty() ? 0 : members[0]->first, last = members.empty() ? 0 : members[0]->last;
  // fillTo closes the slots from position up to end with the current first and last, so F and L
  // given before a C apply to the slots it closes: F10 L20 C2 gives slots 0 and 1 the range 10 to
  // 20.
  auto fillTo = [&](size_t end) {
    for (; position < end; position++) {
      if (!slots[position].member) slots[position].member = members[position];
      slots[position].first = first;
      slots[position].last = last;
    }
  };
  bool haveP = false;
  for (size_t at = 0; at < commands.size();) {
    const char letter = commands[at++];
    const size_t from = at;
    while (at < commands.size() && commands[at] >= '0' && commands[at] <= '9') at++;
    int64_t n = 0;
    auto r = std::from_chars(commands.data() + from, commands.data() + at, n);
    if (r.ec != std::errc()) return false;
    switch (letter) {
      case 'A': p->partialStart = n; break;
      case 'B': p->partialSize = n; break;
      case 'F': first = n; break;
      case 'L': last = n; break;
      case 'C':
        // C may only move forward and at most to the slot count; C equal to position closes
        // nothing.
        if (n < int64_t(position) || uint64_t(n) > slots.size()) return false;
        fillTo(size_t(n));
        break;
      case 'D':
        // D replaces the member of the slot at position, the one the next C closes; it needs an
        // open slot and a member index in range.
        if (position >= slots.size() || uint64_t(n) >= members.size()) return false;
        slots[position].member = members[size_t(n)];
        break;
      case 'J': break;
      case 'P':
        // P packs three values: the low 16 bits times 512 give sizeValue, bits 16 to 23 give kind,
        // and bits 24 to 31 give further. For example 0x02010008 gives sizeValue 4096, kind 1,
        // further 2, which also sets cfgFlag.
        p->sizeValue = int32_t((n & 0xFFFF) * 512);
        p->kind = uint8_t(n >> 16);
        p->further = int32_t((n >> 24) & 0xFF);
        if (p->further == 2 || p->further == 17) p->cfgFlag = true;
        haveP = true;
        break;
      default: return false;
    }
  }
  // A P command with a nonzero size is required; without a schema nothing more is done.
  if (!haveP || p->sizeValue == 0) return false;
  if (members.empty()) return true;
  // Slots no C reached take the last first and last given.
  fillTo(slots.size());
  VolSpec rebuilt;
  rebuilt.kind = original.kind;
  for (const Slot& s : slots) {
    auto c = std::make_unique<VolSpec>();
    c->kind = s.member->kind;
    c->text = s.member->text;
    c->first = s.first;
    c->last = s.last;
    rebuilt.children.push_back(std::move(c));
  }
  WString text = rebuilt.Format();
  // The rebuilt text must be nonempty and at most 1024 characters, else secondText keeps its old
  // value.
  if (text.empty() || text.size() > 1024) return false;
  p->secondText = std::move(text);
  return true;
}

// ---- sources ----

int ClassifySessionSource(WStringView name) {
  // Compares the first four characters, with ASCII letters folded to upper case, against an
  // upper-case key; names under four characters match no key. The result is 1 for RAID, 2 for
  // SPAN, 3 for VMDK or VHD(, 4 for a leading '/', 5 for any other nonempty name and 0 for an
  // empty one.
  auto starts = [&](const char16_t* key) {
    if (name.size() < 4) return false;
    for (size_t i = 0; i < 4; i++) {
      char16_t c = name[i];
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
      if (c != key[i]) return false;
    }
    return true;
  };
  if (starts(u"RAID")) return 1;
  if (starts(u"SPAN")) return 2;
  if (starts(u"VMDK") || starts(u"VHD(")) return 3;
  if (!name.empty() && name[0] == u'/') return 4;
  if (!name.empty()) return 5;
  return 0;
}

// Only a name of kind 1 to 3 has its four-letter prefix upper-cased, so "raid0" becomes "RAID0";
// other names come back unchanged.
WString NormalizeSessionSource(WStringView name) {
  WString out(name);
  const int kind = ClassifySessionSource(name);
  if (kind >= 1 && kind <= 3)
    for (size_t i = 0; i < 4 && i < out.size(); i++)
      if (out[i] >= u'a' && out[i] <= u'z') out[i] = char16_t(out[i] - 32);
  return out;
}

// ---- the source's identity ----

namespace {

// kHeadBytes is read at the drive's start and at each member piece, and kVolumeBytes at each
// volume's start; at most kMaxIdentityVolumes volumes get a digest.
constexpr uint32_t kHeadBytes = 65536;
constexpr uint32_t kVolumeBytes = 4096;
constexpr size_t kMaxIdentityVolumes = 64;
constexpr uint64_t kMemberPieces = 8;

// The md5 of `bytes` at drive sector `sector` (fewer at the drive's end),
// "-" when the read failed or met a read error.
std::string PieceDigest(Drive& drive, uint64_t sector, uint32_t bytes) {
  const uint32_t ss = drive.SectorSize();
  // A zero sector size, or a start at or past the last sector, gives "-" without reading.
  if (!ss || sector >= drive.SectorCount()) return "-";
  // Bytes are rounded up to whole sectors and clipped at the drive's end: 65536 bytes in 512-byte
  // sectors is 128 sectors, or 100 when only 100 remain.
  const uint64_t sectors = std::min<uint64_t>((bytes + ss - 1) / ss, drive.SectorCount() - sector);
  const uint32_t want = uint32_t(sectors * ss);
  std::vector<uint8_t> data(want);
  if (!drive.ReadSectorsClean(int64_t(sector), want, data.data())) return "-";
  Md5 md5;
  md5.Update(data.data(), data.size());
  uint8_t digest[kMd5DigestSize];
  md5.Final(digest);
  return HexText(digest, sizeof digest);
}

// A member's digest: 64 KiB at its start and at each eighth of it, so that
// members whose first rows are alike (zeros, a copy) are still told apart.
// "-" when a piece met a read error.
std::string MemberDigest(Drive& member) {
  const uint64_t sectors = member.SectorCount();
  Md5 md5;
  for (uint64_t k = 0; k < kMemberPieces; k++) {
    // Pieces start at sectors / 8 * k, so a member of 1,000,000 sectors is read at 0, 125000, up
    // to 875000, and one under 8 sectors is read at 0 eight times. The result is the MD5 of the
    // eight hex digests in order.
    const std::string piece = PieceDigest(member, sectors / kMemberPieces * k, kHeadBytes);
    if (piece == "-") return piece;
    md5.Update(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  }
  uint8_t digest[kMd5DigestSize];
  md5.Final(digest);
  return HexText(digest, sizeof digest);
}

}  // namespace

SessionSourceIdentity ReadSourceIdentity(Drive& drive, const std::vector<CVol*>& volumes) {
  SessionSourceIdentity id;
  // digests[0] is the drive's head and digests[k + 1] is volume k's start ("-" for a null volume);
  // SourceIdentityMismatch relies on this order.
  id.present = true;
  id.sectorSize = drive.SectorSize();
  id.bytes = drive.SectorCount() * uint64_t(drive.SectorSize());
  id.digests.push_back(PieceDigest(drive, 0, kHeadBytes));
  for (size_t k = 0; k < volumes.size() && k < kMaxIdentityVolumes; k++)
    id.digests.push_back(volumes[k] ? PieceDigest(drive, volumes[k]->startSector, kVolumeBytes) : std::string("-"));
  // The members of a RAID or spanned set, each at its place.
  std::vector<Drive*> members;
  // Only an RDrive or SDrive contributes members. A null member keeps its place with digest "-"
  // and no size or name set.
  if (const auto* set = dynamic_cast<const RDrive*>(&drive)) {
    for (size_t i = 0; i < set->MemberCount(); i++) members.push_back(set->Member(i));
  } else if (const auto* span = dynamic_cast<const SDrive*>(&drive)) {
    for (size_t i = 0; i < size_t(span->MemberCount()); i++) members.push_back(span->Member(i));
  }
  for (Drive* member : members) {
    SessionMemberIdentity m;
    m.digest = member ? MemberDigest(*member) : std::string("-");
    if (member) {
      m.bytes = member->SectorCount() * uint64_t(member->SectorSize());
      m.name = member->Name();
    }
    id.members.push_back(std::move(m));
  }
  return id;
}

namespace {

// Members of the set that are not those saved at their places: each named,
// with the place it held when saved where its bytes are found there.
WString MemberMismatch(const SessionSourceIdentity& saved, const SessionSourceIdentity& now) {
  // If either side has no members there is no message, leaving a plain drive to the size and
  // digest checks.
  if (saved.members.empty() || now.members.empty()) return {};
  if (saved.members.size() != now.members.size())
    return FormatW(u"it has %d members where the session's set had %d.", int32_t(now.members.size()),
                   int32_t(saved.members.size()));
  auto known = [](const SessionMemberIdentity& m) { return m.digest != "-"; };
  WString out;
  for (size_t i = 0; i < now.members.size(); i++) {
    const SessionMemberIdentity& a = now.members[i];
    const SessionMemberIdentity& b = saved.members[i];
    // Members with "-" on either side are not compared; a member matches when both digest and byte
    // count agree.
    if (!known(a) || !known(b) || (a.digest == b.digest && a.bytes == b.bytes)) continue;
    WString what;
    // A differing member whose digest and size equal another saved member's is reported as that
    // member, numbered from 1. Otherwise it is reported as a size change, or else as simply not
    // the one saved.
    for (size_t j = 0; j < saved.members.size() && what.empty(); j++)
      if (j != i && known(saved.members[j]) && saved.members[j].digest == a.digest &&
          saved.members[j].bytes == a.bytes)
        what = FormatW(u"holds what was member %u", uint32_t(j + 1));
    if (what.empty())
      what = a.bytes != b.bytes ? FormatW(u"holds %I64d bytes where member %u held %I64d", int64_t(a.bytes),
                                          uint32_t(i + 1), int64_t(b.bytes))
                                : WString(u"is not the one saved there");
    out += FormatW(u"%smember %u (%s) %s", WString(out.empty() ? u"" : u", "), uint32_t(i + 1), a.name, what);
  }
  // Messages for several members are joined by commas and end with one full stop.
  return out.empty() ? out : out + u".";
}

}  // namespace

WString SourceIdentityMismatch(const SessionSourceIdentity& saved, const SessionSourceIdentity& now,
                               WStringView source) {
  // Returns empty when nothing was saved or everything checked agrees. Otherwise it returns the
  // first difference found, checked in this order: members, total bytes, sector size, digests,
  // then number of volumes.
  if (!saved.present) return {};
  const WString head = FormatW(u"%s is not the source this session was saved from: ", source);
  // Members that moved keep the set's size and may keep its first sectors.
  if (const WString members = MemberMismatch(saved, now); !members.empty()) return head + members;
  if (saved.bytes != now.bytes)
    return head +
           FormatW(u"it holds %I64d bytes, the session's source held %I64d.", int64_t(now.bytes), int64_t(saved.bytes));
  if (saved.sectorSize != now.sectorSize)
    return head + FormatW(u"its sectors are of %u bytes, the session's source had sectors of %u.", now.sectorSize,
                          saved.sectorSize);
  for (size_t k = 0; k < saved.digests.size() && k < now.digests.size(); k++) {
    // Only digests both sides have are compared, and "-" on either side counts as agreement; index
    // 0 is the head and index k is volume k - 1.
    if (saved.digests[k] == "-" || now.digests[k] == "-" || saved.digests[k] == now.digests[k]) continue;
    return head + (k == 0 ? WString(u"its first sectors differ.")
                          : FormatW(u"the first sectors of volume %d differ.", int32_t(k - 1)));
  }
  // A differing volume count is reported only when all shared digests agreed; the head's entry is
  // left out of both counts.
  if (saved.digests.size() != now.digests.size())
    return head + FormatW(u"it holds %d volumes where the session has %d.", int32_t(now.digests.size()) - 1,
                          int32_t(saved.digests.size()) - 1);
  return {};
}
