/*
 * Presents a spanned set as one read-only drive whose sectors are its members' sector ranges laid
 * end to end. InitDrive parses the "SPAN(" definition and opens each member: a nested set as an
 * RDrive, a virtual disk through CreateDrive, or anything else as a plain Drive. It records an
 * extent per member giving the set sectors it covers and where they start on the member.
 * ReadSectors finds the extent holding the first sector and reads across member boundaries piece
 * by piece, zero-filling anything past the set's end. currentExtent_ carries over between reads,
 * so the next sequential read resumes its search there.
 */
#include "storage/SDrive.h"

#include <algorithm>
#include <cstring>

#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "storage/RDrive.h"
#include "storage/SourceKind.h"
#include "storage/VolumeDefinition.h"

namespace {

// Both the largest transfer ReadSectors accepts and the size of the internal buffer allocated at
// the end of InitDrive.
constexpr uint32_t kMiB = 0x100000;

}  // namespace

SDrive::SDrive() = default;

// A destroyed drive left in g_currentDrive would leave a dangling pointer, so the global is
// cleared when it names this set.
SDrive::~SDrive() {
  members_.clear();
  if (g_currentDrive == this) g_currentDrive = nullptr;
}

// `position` is a 0-based offset into the definition and is reported 1-based: a problem at offset
// 5 (just after "SPAN(") is reported at character 6. Members and extents are emptied before
// throwing, so a refused set holds no open member.
void SDrive::Refuse(WStringView definition, size_t position, const WString& why) {
  ErrorMsg(
      FormatW(u"The spanned set %s cannot be read: %s (at character %u).", definition, why, uint32_t(position + 1)));
  members_.clear();
  extents_.clear();
  throw DvCodeError{0};
}

// Every field is reset first so the same object can be initialised again; each refusal below
// leaves members_ and extents_ empty.
void SDrive::InitDrive(WStringView definition) {
  TRACE_FN("SDrive::Init");
  members_.clear();
  extents_.clear();
  cacheValid_ = false;
  consecutiveErrors_ = totalErrors_ = errorsAtCache_ = 0;
  retryPiece_ = kRetryPiece;
  sectorCount_ = 0;
  name_ = WString(definition);
  isImage_ = isVolume_ = false;
  diskNumber_ = -1;
  extentFirst_ = 0;
  zfsLabelSeen = 0;
  currentExtent_ = 0;
  if (!definition.starts_with(u"SPAN(")) Refuse(definition, 0, u"it does not begin with \"SPAN(\"");
  bool closed = false;
  size_t end = 0;
  // Splitting starts at offset 5, just past "SPAN(". `closed` says whether a closing parenthesis
  // was found, and `end` is the offset just after it (or where the text ran out).
  const std::vector<WStringView> texts = SplitDefinitionMembers(definition, 5, &closed, &end);
  if (texts.empty()) Refuse(definition, 5, u"it lists no member");
  // The reported position is that of the first member past the limit.
  if (texts.size() > kMaxSpanMembers)
    Refuse(definition, size_t(texts[kMaxSpanMembers].data() - definition.data()),
           FormatW(u"a spanned set has at most %u members", uint32_t(kMaxSpanMembers)));
  if (!closed) Refuse(definition, end, u"its closing \")\" is missing");
  if (end != definition.size()) Refuse(definition, end, u"text follows its closing \")\"");
  for (size_t i = 0; i < texts.size(); ++i) {
    // This member's offset in the definition, used to place any error reported for it.
    const size_t at = size_t(texts[i].data() - definition.data());
    MemberText m;
    if (!ParseMemberText(texts[i], &m))
      Refuse(
          definition, at,
          FormatW(u"member %u (\"%s\") is not a path with an optional range <first:last>", uint32_t(i + 1), texts[i]));
    if (m.device == u"Missing") Refuse(definition, at, FormatW(u"member %u is \"Missing\"", uint32_t(i + 1)));
    // A range whose first and last are equal is one sector long; only a reversed range is refused.
    if (m.hasRange && m.first > m.last)
      Refuse(definition, at, FormatW(u"the range of member %u ends before it begins", uint32_t(i + 1)));
    std::unique_ptr<Drive> d;
    // A VHD, VHDX or VMDK file is the disk inside it, as a RAID member is:
    // opened whole through its own drive, its range applied here.
    const bool virtualDisk = !m.nested && VirtualDiskKindOf(m.device) != 0;
    // A nested set or a virtual disk is opened by its device text alone and its range is applied
    // through memberFirst. A plain member is opened with its range and so already starts at its
    // first sector.
    const bool whole = m.nested || virtualDisk;
    if (m.nested) {
      RaidSettings s;
      // The return value is ignored: when nothing is stored for the text, the default-constructed
      // settings are used.
      FindRaidSettings(m.device, &s);
      d = std::make_unique<RDrive>(&s);
    } else if (virtualDisk) {
      d.reset(CreateDrive(m.device));
    } else {
      d = std::make_unique<Drive>();
    }
    // The member's index within this set and this set's own index within any enclosing set;
    // WriteTraceSectors receives the same pair, so sector traces can tell the members apart.
    d->replayMember[0] = uint8_t(i);
    d->replayMember[1] = replayMember[0];
    try {
      // A plain member applies its range itself; a nested set or a
      // virtual disk is opened whole and its range applied here. A member
      // without a range spans all of it.
      d->InitDrive(whole || !m.hasRange ? m.device : texts[i]);
    } catch (const DvCodeError&) {
      members_.clear();
      extents_.clear();
      throw;
    }
    // The first member fixes the set's sector size, shift and sectors-per-4G. Later members must
    // match it because extents and reads count in those sectors.
    if (i == 0) {
      sectorSize_ = d->SectorSize();
      shift_ = d->Shift();
      sectorsPer4G_ = d->SectorsPer4G();
    } else if (d->SectorSize() != sectorSize_) {
      // Extents are counted in the first member's sectors.
      const uint32_t other = d->SectorSize();
      members_.push_back(std::move(d));
      Refuse(definition, at,
             FormatW(u"member %u has sectors of %u bytes, the first member %u", uint32_t(i + 1), other, sectorSize_));
    }
    SpanExtent e;
    e.member = int(i);
    e.logicalStart = sectorCount_;
    const uint64_t sectors = d->SectorCount();
    // A range <100:199> gives 100 sectors; with no range, the member's whole sector count is used.
    uint64_t length = m.hasRange ? uint64_t(m.last - m.first) + 1 : sectors;
    if (length == 0) {
      members_.push_back(std::move(d));
      Refuse(definition, at, FormatW(u"member %u is empty", uint32_t(i + 1)));
    }
    if (whole) {
      // A whole member's range is checked against the member's own sector count: on a 1000-sector
      // member, <900:1000> is refused because sector 1000 does not exist.
      if (m.hasRange && uint64_t(m.last) >= sectors) {
        members_.push_back(std::move(d));
        Refuse(definition, at,
               FormatW(u"the range of member %u passes its end (it has %I64d sectors)", uint32_t(i + 1),
                       int64_t(sectors)));
      }
      e.memberFirst = m.hasRange ? uint64_t(m.first) : 0;
    } else {
      // The member drive was opened on its range, so its sector 0 is the range's first sector and
      // its SectorCount must cover `length`.
      e.memberFirst = 0;  // the member drive is its range
      if (length > sectors) {
        members_.push_back(std::move(d));
        Refuse(definition, at, FormatW(u"the range of member %u passes its end", uint32_t(i + 1)));
      }
    }
    // sectorCount_ keeps a running total. A sum that would wrap past 2^64 sectors is refused
    // instead of producing extents that overlap.
    if (__builtin_add_overflow(sectorCount_, length, &sectorCount_))
      Refuse(definition, at, u"the members add up to more sectors than a drive has");
    // Extents are half-open and contiguous: members of 100 and 50 sectors give [0,100) and
    // [100,150), with sectorCount_ 150.
    e.logicalEnd = sectorCount_;
    extents_.push_back(e);
    members_.push_back(std::move(d));
  }
  // ReadSectors refuses any request larger than this 1 MiB transfer size.
  transferSize_ = kMiB;
  if (!AllocateBuffer(kMiB)) {
    members_.clear();
    ShowErrorAndThrow();
  }
}

// A nested set contributes its own members' texts rather than one entry for itself; every other
// member adds whatever its ListMembers returns, in definition order.
std::vector<WString> SDrive::ListMemberTexts() const {
  std::vector<WString> texts;
  for (const auto& m : members_) {
    if (auto* r = dynamic_cast<RDrive*>(m.get())) {
      for (WString& t : r->ListMemberTexts()) texts.push_back(std::move(t));
      continue;
    }
    std::vector<WString> names;
    m->ListMembers(&names);
    for (WString& t : names) texts.push_back(std::move(t));
  }
  return texts;
}

// The final wait flag is ignored. With a null `buffer`, the data goes to the internal buffer, and
// only then can the read be cached.
uint8_t* SDrive::ReadSectors(int64_t sector, uint32_t bytes, uint32_t retryPiece, void* buffer, bool) {
  if (!buffer_) {
    VErrorMsg(Msg(181).c_str(), name_);
    return nullptr;
  }
  uint8_t* const dest = buffer ? static_cast<uint8_t*>(buffer) : buffer_.get();
  if (sector < 0) {
    VErrorMsg(Msg(362).c_str(), sector);
    return nullptr;
  }
  const uint64_t s = uint64_t(sector);
  if (s >= sectorCount_) {
    VErrorMsg(Msg(228).c_str(), sector);
    currentExtent_ = 0;
    return nullptr;
  }
  if (bytes > transferSize_) {
    ErrorMsg(Msg(138));
    return nullptr;
  }
  // A zero-byte request returns the destination without touching any member.
  if (bytes == 0) return dest;
  if (traceRaid) TracePrintfA("Sread %ld bytes @ %I64d\n", int32_t(bytes), sector);
  // The request rounded up to whole sectors: 1000 bytes on 512-byte sectors is 2 sectors.
  const uint64_t sectors = (uint64_t(bytes) + sectorSize_ - 1) >> shift_;
  if (CacheHolds(s, bytes)) {
    return FromCache(s, bytes, buffer);
  }
  // The cache is dropped before reading because the internal buffer it describes may be
  // overwritten.
  cacheValid_ = false;
  // Only sectors inside the set are read; the rest of the request is zero-filled afterwards. On a
  // 150-sector set, a 4-sector read at 148 reads 2 sectors (1024 bytes) and zeroes the last 1024.
  const uint64_t inside = std::min<uint64_t>(sectors, sectorCount_ - s);
  const uint32_t insideBytes = uint32_t(std::min<uint64_t>(bytes, inside << shift_));
  // The saved extent is reused when it starts at or before `s`; otherwise the search restarts from
  // the first extent. Either way it then walks forward to the extent containing `s`.
  if (currentExtent_ >= extents_.size() || extents_[currentExtent_].logicalStart > s) currentExtent_ = 0;
  while (currentExtent_ < extents_.size() && s >= extents_[currentExtent_].logicalEnd) ++currentExtent_;
  if (currentExtent_ >= extents_.size()) {
    VErrorMsg(Msg(228).c_str(), sector);
    currentExtent_ = 0;
    return nullptr;
  }
  const uint32_t errorsBefore = totalErrors_;
  uint64_t at = s;
  uint32_t done = 0;
  while (done < insideBytes) {
    const SpanExtent& e = extents_[currentExtent_];
    Drive* m = members_[size_t(e.member)].get();
    // Bytes left before this extent ends; a piece never crosses into the next member.
    const uint64_t left = (e.logicalEnd - at) << shift_;
    // The member's transfer size rounded down to whole sectors, but never less than one sector.
    const uint64_t most = std::max<uint64_t>(m->TransferSize() >> shift_ << shift_, sectorSize_);
    const uint32_t piece = uint32_t(std::min<uint64_t>({insideBytes - done, left, most}));
    const uint32_t before = m->TotalErrors();
    // Sectors are translated to the member: the range start plus the offset into the extent. Each
    // piece is read waited into its place in the destination.
    const uint8_t* r = m->ReadSectors(int64_t(e.memberFirst + (at - e.logicalStart)), piece,
                                      retryPiece ? retryPiece : kRetryPiece, dest + done, true);
    if (!r) return nullptr;
    // totalErrors_ goes up by one for each piece whose member recorded any new error, however many
    // errors that member counted.
    if (m->TotalErrors() != before) ++totalErrors_;
    done += piece;
    // Advances by whole sectors, rounding up a partial last piece.
    at += (uint64_t(piece) + sectorSize_ - 1) >> shift_;
    // The next extent is taken only when bytes remain and this one is used up; running past the
    // last extent is reported as out of range.
    if (done < insideBytes && at >= e.logicalEnd && ++currentExtent_ >= extents_.size()) {
      VErrorMsg(Msg(228).c_str(), int64_t(at));
      currentExtent_ = 0;
      return nullptr;
    }
  }
  if (insideBytes < bytes) memset(dest + insideBytes, 0, bytes - insideBytes);
  if (traceIo && sectorTraceMode.load() == 9999)
    WriteTraceSectors(sector, bytes, sectorSize_, dest, "dsk", replayMember[0], replayMember[1]);
  if (!buffer) {
    // The read is cached only when no member reported errors during it, so a read that met errors
    // is never served from the cache later.
    if (totalErrors_ == errorsBefore) {
      cacheValid_ = true;
      cacheFirst_ = s;
      // The cache covers only the sectors actually read, not the zero-filled tail.
      cacheSectors_ = uint32_t(inside);
      errorsAtCache_ = totalErrors_;
    }
    return buffer_.get();
  }
  return static_cast<uint8_t*>(buffer);
}
