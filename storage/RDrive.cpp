// A RAID set: its definition parsed, its members opened and its layout
// (ranges, rows, buffer) set up. The reads are in RDriveRead.cpp and
// RDriveRows.cpp.
#include "storage/RDrive.h"

#include <sys/stat.h>

#include <algorithm>

#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "storage/DiskList.h"
#include "storage/SourceKind.h"
#include "storage/VirtualDisk.h"
#include "storage/VolumeDefinition.h"

namespace {

// One mebibyte (1,048,576 bytes), the unit InitDrive and FixSize size the transfer buffer in: one
// per data member, at most 64 of them.
constexpr uint32_t kMiB = 0x100000;


// Parity members each kind carries: one for RAID 5 and RAID-Z1, two for RAID 6 and RAID-Z2, none
// for RAID 0, custom sets and any other kind.
int ParityOf(int kind) {
  switch (kind) {
    case kRaid5:
    case kRaidZ1: return 1;
    case kRaid6:
    case kRaidZ2: return 2;
    default: return 0;
  }
}

// Custom sets say nothing of their parity; their schema may rebuild up to
// two members.
int AllowedMissing(int kind) { return kind == kRaidCustom ? 2 : ParityOf(kind); }

}  // namespace

// Given settings are copied and haveSettings_ is set, so InitDrive uses them instead of looking
// settings up by the definition text.
RDrive::RDrive(const RaidSettings* settings) {
  if (settings) {
    settings_ = *settings;
    haveSettings_ = true;
  }
}

// Read-aheads are stopped before the members are released. The global current-drive pointer is
// cleared only when it names this set, so it is not left pointing at a destroyed drive.
RDrive::~RDrive() {
  StopAheads();
  members_.clear();
  if (g_currentDrive == this) g_currentDrive = nullptr;
}

bool RDrive::IsRaidz() const { return raidType_ == kRaidZ1 || raidType_ == kRaidZ2; }

int RDrive::ParityCount() const { return ParityOf(raidType_); }

// Missing members leave null slots in members_, so this skips them; null when every slot is empty.
Drive* RDrive::FirstMember() const {
  for (const auto& m : members_)
    if (m) return m.get();
  return nullptr;
}

// Reports message 180 with the definition text, then Fail(-1) throws without showing a second
// message.
void RDrive::ParseFailure(WStringView definition) {
  VErrorMsg(Msg(180).c_str(), definition);
  Fail(-1);
}

// A negative message shows nothing. Either way members and ranges are dropped and DvCodeError is
// thrown, so no caller continues after Fail.
void RDrive::Fail(int message) {
  if (message >= 0) ErrorMsg(Msg(message));
  members_.clear();
  ranges_.clear();
  throw DvCodeError{0};
}

// A nested member becomes its own RDrive with settings found from its text, a virtual disk comes
// from CreateDrive, and anything else is a plain Drive. A range is checked and applied here only
// for nested sets and image chains: on a 1000-sector member, 0..999 passes and 0..1000 is refused.
void RDrive::OpenMember(size_t index, WStringView text, bool nested, int64_t first, int64_t last, bool hasRange) {
  std::unique_ptr<Drive> d;
  if (nested) {
    RaidSettings s;
    FindRaidSettings(text, &s);
    d = std::make_unique<RDrive>(&s);
  } else if (VirtualDiskKindOf(text) != 0) {
    // The disk inside is the member, never the file's raw bytes.
    d.reset(CreateDrive(text));
  } else {
    d = std::make_unique<Drive>();
  }
  // replayMember records the member's own index, then the index this set holds in its parent.
  d->replayMember[0] = uint8_t(index);
  d->replayMember[1] = replayMember[0];
  d->InitDrive(text);  // a failure passes on with the member's own message
  memberStart_[index] = 0;
  if ((nested || dynamic_cast<ImageChainDrive*>(d.get())) && hasRange) {
    if (first > last || uint64_t(last) >= d->SectorCount()) {
      // Stored before ParseFailure so that Fail's members_.clear() releases this drive together
      // with the others before throwing.
      members_[index] = std::move(d);
      ParseFailure(name_);
    }
    memberStart_[index] = first;
  }
  members_[index] = std::move(d);
  // A virtual disk reads through its own ReadSectors, as a nested set.
  nested_[index] = nested || dynamic_cast<ImageChainDrive*>(members_[index].get()) != nullptr;
  memberTexts_[index] = WString(text);
}

// One piece: members parsed, opened and measured, then ranges laid out; all share the per-member vectors.
void RDrive::InitDrive(WStringView definition) {
  // Every piece of per-set state is reset first, so InitDrive can run again on the same object
  // with a new definition.
  DropAheads(true);
  TRACE_FN("RDrive::InitDrive");
  members_.clear();
  ranges_.clear();
  missing_.clear();
  memberStart_.clear();
  cacheValid_ = false;
  consecutiveErrors_ = totalErrors_ = errorsAtCache_ = 0;
  firstErrorSector_ = -1;
  retryPiece_ = kRetryPiece;
  raidType_ = GetRaidType(definition);
  name_ = WString(definition);
  isImage_ = isVolume_ = false;
  diskNumber_ = -1;
  extentFirst_ = 0;
  zfsLabelSeen = 0;
  if (!haveSettings_) FindRaidSettings(definition, &settings_);

  const size_t open = definition.find(u'(');
  // The definition must name a known RAID type, and its '(' must come within the first seven
  // characters; in "RAID5(...", for example, it is at index 5.
  if (raidType_ == kRaidNone || open == WStringView::npos || open > 6) ParseFailure(definition);
  bool closed = false;
  size_t end = 0;
  const std::vector<WStringView> texts = SplitDefinitionMembers(definition, open + 1, &closed, &end);
  // The member list must close exactly at the end of the definition and hold between 1 and
  // kMaxRaidMembers members.
  if (!closed || end != definition.size() || texts.empty() || texts.size() > kMaxRaidMembers) ParseFailure(definition);
  const size_t n = texts.size();
  members_.resize(n);
  nested_.assign(n, false);
  memberStart_.assign(n, 0);
  memberTexts_.assign(n, WString());
  memberDefs_.assign(n, WString());
  memberDevice_.assign(n, WString());
  memberOffset_.assign(n, 0);
  layoutWarnings_.clear();
  schemaLayout_ = false;
  std::vector<MemberText> parsed(n);
  for (size_t i = 0; i < n; ++i) {
    if (!ParseMemberText(texts[i], &parsed[i])) ParseFailure(definition);
    memberDefs_[i] = WString(texts[i]);
    memberDevice_[i] = WString(parsed[i].device);
    memberOffset_[i] = parsed[i].hasRange ? parsed[i].first : 0;
    // The literal text "Missing" always marks a missing member. A "<9999:" device does so only
    // outside RAID 0, where a stripe cannot be rebuilt.
    const bool missing =
        texts[i] == u"Missing" || (raidType_ != kRaid0 && texts[i].find(u"<9999:") != WStringView::npos);
    if (missing || texts[i] == u"Missing") missing_.push_back(int(i));
  }
  // More missing members than the parity can rebuild: nothing to read.
  if (int(missing_.size()) > AllowedMissing(raidType_)) Fail(672);
  const int parity = ParityOf(raidType_);
  // RAID-Z2 takes a single data column (ZFS makes a set of three).
  const size_t least = raidType_ == kRaid0        ? 2
                       : raidType_ == kRaidCustom ? 1
                       : raidType_ == kRaidZ2     ? size_t(parity) + 1
                                                  : size_t(parity) + 2;
  if (n < least) Fail(raidType_ == kRaid0 ? 224 : parity == 1 ? 225 : parity == 2 ? 665 : 376);
  // The md rotations are only accepted for RAID 5 and 6. The stripe must be at least 512 bytes,
  // the parity group at least 1, and the rotation 0..5 unless it is an md rotation.
  const bool md = settings_.rotation >= kRotMd && settings_.rotation <= kRotMdLast;
  if (settings_.stripeBytes < 512 || settings_.parityGroup < 1 || settings_.rotation < 0 ||
      (settings_.rotation > 5 && !md) || (md && raidType_ != kRaid5 && raidType_ != kRaid6))
    Fail(376);

  // Open the members; the first sets the geometry.
  bool first = true;
  std::vector<uint64_t> sizes(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // Missing members are never opened, so their slots in members_ stay null.
    if (std::find(missing_.begin(), missing_.end(), int(i)) != missing_.end()) continue;
    const MemberText& m = parsed[i];
    if (m.device == u"Missing") ParseFailure(definition);
    // A set or a virtual disk is opened whole and its range applied here.
    const bool whole = m.nested || VirtualDiskKindOf(m.device) != 0;
    // A whole member is opened by its bare device text and its range is applied by OpenMember. Any
    // other member is opened by its full text, which carries its range itself.
    WStringView text = whole ? m.device : texts[i];
    try {
      OpenMember(i, text, m.nested, m.first, m.last, m.hasRange);
    } catch (const DvCodeError&) {
      members_.clear();
      ranges_.clear();
      throw;
    }
    Drive* d = members_[i].get();
    if (first) {
      sectorSize_ = d->SectorSize();
      shift_ = d->Shift();
      sectorsPer4G_ = d->SectorsPer4G();
      memberTransferBytes_ = d->TransferSize();
      first = false;
    } else if (d->SectorSize() != sectorSize_) {
      ParseFailure(definition);
    }
    // For a whole member with a range, its size is the range: 100..1099 gives 1000 sectors.
    sizes[i] = (whole && m.hasRange) ? uint64_t(m.last - m.first + 1) : d->SectorCount();
  }
  // Still true here only when every member was missing.
  if (first) Fail(672);
  if (uint32_t(settings_.stripeBytes) % sectorSize_ != 0) Fail(376);
  // Stripe in sectors: a 65536-byte stripe at shift 9 gives 128.
  stripeSectors_ = uint32_t(settings_.stripeBytes) >> shift_;
  // Members are used to whole stripes. A RAID 5 or 6 set reads as far as
  // its members go while parity can stand in for those that ended (a short
  // member counts as missing past its end); the set ends where one more
  // has ended.
  std::vector<uint64_t> lengths;
  for (size_t i = 0; i < n; ++i)
    if (members_[i]) lengths.push_back(sizes[i] / stripeSectors_ * stripeSectors_);
  std::sort(lengths.begin(), lengths.end());
  const bool parityRows = raidType_ == kRaid5 || raidType_ == kRaid6;
  const size_t spare = parityRows ? size_t(std::max(0, parity - int(missing_.size()))) : 0;
  // The lengths are sorted ascending, and spare is the parity still unused by missing members. For
  // example, RAID 5 with none missing and lengths 900, 1000 and 1000 takes 1000, so the 900-sector
  // member becomes short. With one missing, the shortest length is taken.
  memberSectors_ = lengths[std::min(spare, lengths.size() - 1)];
  std::vector<int> shortMembers;  // read to their end, then rebuilt
  for (size_t i = 0; i < n; ++i)
    if (members_[i] && sizes[i] / stripeSectors_ * stripeSectors_ < memberSectors_) shortMembers.push_back(int(i));
  // Sorted by size so that the extra ranges below are added in the order the short members end.
  std::sort(shortMembers.begin(), shortMembers.end(), [&](int a, int b) { return sizes[size_t(a)] < sizes[size_t(b)]; });
  // At most one note is written: it names the first member whose length equals memberSectors_, and
  // it appears only if some member is longer than that.
  for (size_t i = 0; i < n; ++i)
    if (members_[i] && sizes[i] / stripeSectors_ * stripeSectors_ > memberSectors_ &&
        std::find(shortMembers.begin(), shortMembers.end(), int(i)) == shortMembers.end()) {
      // A longer member's tail is past the set: say which member ended it.
      for (size_t e = 0; e < n; ++e)
        if (members_[e] && sizes[e] / stripeSectors_ * stripeSectors_ == memberSectors_) {
          notes.push_back(FormatW(u"Member %d (%s) ends at sector %I64d: the set ends there, and the longer "
                                  u"members' sectors past it are not read.",
                                  int(e), members_[e]->DisplayName(), int64_t(memberSectors_)));
          break;
        }
      break;
    }

  bool schema = false;
  dataMembers_ = int(n);
  if (raidType_ == kRaid0 || raidType_ == kRaidCustom) {
    WString path = settings_.schemaPath;
    if (path.empty() && raidType_ == kRaid0) {
      // Used only for RAID 0 without a schema path, and only when that file exists as a regular
      // file in the support directory.
      const std::string special = plat::SupportDir() + "/$DVS$RAID$.txt";
      struct stat st;
      if (stat(special.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ShowMessage(kMbIconInformation, u"A special RAID filter is being used.");
        path = FromUtf8(special);
      }
    }
    if (!path.empty()) {
      if (!LoadSchema(path)) Fail(-1);
      schema = true;
      schemaLayout_ = true;
    } else if (raidType_ == kRaidCustom) {
      Fail(668);  // a custom layout comes only from its schema
    }
  }
  if (!schema) {
    // Data capacity: RAID 5 with four 1000-sector members gives 3 × 1000 = 3000 sectors.
    dataMembers_ = int(n) - parity;
    sectorCount_ = memberSectors_ * uint64_t(dataMembers_);
    if (raidType_ == kRaid0 || raidType_ == kRaid5 || raidType_ == kRaid6) {
      RaidMapParams p;
      p.sectors = sectorCount_;
      p.members = uint32_t(n);
      p.stripe = stripeSectors_;
      p.group = uint32_t(settings_.parityGroup);
      p.rotation = settings_.rotation;
      p.missing.assign(n, false);
      for (int m : missing_) p.missing[size_t(m)] = true;
      p.coefficientMode = settings_.coefficientMode;
      p.order = settings_.order;
      auto build = [&](const RaidMapParams& q, std::vector<RaidRange>* out) {
        // md layouts take their own builder with a parity count of 1 or 2; the others build by
        // RAID type.
        if (md) return RaidMap::BuildMd(q, raidType_ == kRaid5 ? 1 : 2, out);
        return raidType_ == kRaid0   ? RaidMap::BuildRaid0(q, out)
               : raidType_ == kRaid5 ? RaidMap::BuildRaid5(q, out)
                                     : RaidMap::BuildRaid6(q, out);
      };
      if (!build(p, &ranges_)) Fail(376);
      size_t present = 0;
      while (present + 1 < n && (!members_[present] || p.missing[present])) ++present;
      // Past a short member's end (down to a whole group of the map) its
      // stripes are rebuilt: one more range for each short member.
      const uint64_t physical = ranges_.empty() ? 0 : ranges_[0].physicalGroupSectors[size_t(present)];
      const uint64_t logical = ranges_.empty() ? 0 : ranges_[0].logicalGroupSectors;
      uint64_t from = 0;
      for (int m : shortMembers) {
        if (physical == 0) break;
        // The short member's size is rounded down to whole physical groups: with 256-sector
        // groups, 1000 becomes 768. The logical start of the new range is at / physical × logical.
        const uint64_t at = sizes[size_t(m)] / physical * physical;
        // A new boundary trims the previous range to end there and starts a range that treats this
        // member as missing. p.missing stays set, so every later range also rebuilds the members
        // that ended earlier.
        if (at > from) {
          ranges_.back().sizeSectors = at / physical * logical - ranges_.back().startLsn;
          std::vector<RaidRange> more;
          p.missing[size_t(m)] = true;
          if (!build(p, &more) || more.size() != 1) Fail(376);
          RaidRange& r = more[0];
          r.startLsn = at / physical * logical;
          r.sizeSectors = sectorCount_ - r.startLsn;
          for (size_t i = 0; i < n; ++i) r.startingPsn[i] = at;
          ranges_.push_back(std::move(r));
          from = at;
        } else {
          // Same boundary as the previous short member: that range is rebuilt in place with this
          // member missing too, keeping its start, size and starting sectors.
          p.missing[size_t(m)] = true;
          std::vector<RaidRange> again;
          if (!build(p, &again) || again.size() != 1) Fail(376);
          again[0].startLsn = ranges_.back().startLsn;
          again[0].sizeSectors = ranges_.back().sizeSectors;
          for (size_t i = 0; i < n; ++i) again[0].startingPsn[i] = ranges_.back().startingPsn[i];
          ranges_.back() = std::move(again[0]);
        }
        notes.push_back(FormatW(u"Member %d (%s) ends at sector %I64d, before the others (%I64d): its sectors "
                                u"past %I64d are rebuilt from parity.",
                                m, members_[size_t(m)]->DisplayName(), int64_t(sizes[size_t(m)]),
                                int64_t(memberSectors_), int64_t(at)));
      }
      // Windows are computed only once, after every range boundary is final.
      for (RaidRange& r : ranges_) r.ComputeWindows(n, shift_);
      if (traceRaid) RaidMap::TraceRanges(ranges_, n);
    }
    // Transfer size: one MiB per data member, less one stripe per data member when ranges exist
    // and stripes are under 1 MiB, capped at 64 MiB. For 3 data members with 64 KiB stripes that
    // is 3 MiB - 192 KiB = 2880 KiB. Schema sets keep their earlier transferSize_.
    uint64_t transfer = uint64_t(dataMembers_) * kMiB;
    if (!ranges_.empty() && uint32_t(settings_.stripeBytes) < kMiB)
      transfer -= uint64_t(dataMembers_) * uint32_t(settings_.stripeBytes);
    transferSize_ = uint32_t(std::min<uint64_t>(transfer, 64 * kMiB));
  }
  rowBytes_ = uint64_t(dataMembers_) * uint32_t(settings_.stripeBytes);
  if (!AllocateBuffer(transferSize_)) {
    members_.clear();
    ShowErrorAndThrow();
  }
  // -1 means no window has been read from that member yet; FormatMemberStarts skips those members.
  lastWindowSector_.assign(n, -1);
  currentRange_ = 0;
  CheckLayout();
}

void RDrive::CloseDevice() {
  DropAheads(true);
  MemberSetDrive::CloseDevice();
}

void RDrive::HookExclusiveRanges(const CDrvAttr& attributes) {
  DropAheads(true);
  MemberSetDrive::HookExclusiveRanges(attributes);
}

// The buffer is resized only when the size changes and the allocation succeeds, otherwise the old
// size stays. sectorCount_ is rounded down to whole request units: a = 4096 at shift 9 gives units
// of 8 sectors.
void RDrive::FixSize(uint32_t a) {
  DropAheads();
  const uint64_t count = uint64_t(raidType_ == kRaid0 ? members_.size() : members_.size() - 1);
  const uint64_t want = a > 512 * 1024 ? uint64_t(a) * count : count * kMiB;
  const uint32_t bytes = uint32_t(std::min<uint64_t>(want, 64 * kMiB));
  if (bytes != transferSize_ && AllocateBuffer(bytes)) transferSize_ = bytes;
  requestBytes_ = a;
  cacheValid_ = false;
  if (a >= sectorSize_) {
    const uint64_t unit = a >> shift_;
    if (unit) sectorCount_ = sectorCount_ / unit * unit;
  }
  // Members whose transfer size does not match the new request are resized. The loop stops at the
  // first open member that needs no change.
  for (auto& m : members_) {
    if (!m) continue;
    const uint32_t t = m->TransferSize();
    if ((t > kMiB && a <= 512 * 1024) || (t == kMiB && a > 512 * 1024)) m->FixSize(a > 512 * 1024 ? a : kMiB);
    else break;
  }
}

// Each open member lists its own names, so a nested set contributes all of its leaves in order.
std::vector<WString> RDrive::ListMemberTexts() const {
  std::vector<WString> texts;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!members_[i]) continue;
    std::vector<WString> names;
    members_[i]->ListMembers(&names);
    for (WString& t : names) texts.push_back(std::move(t));
  }
  return texts;
}

// Produces text such as " 0:128,2:256": a leading space, then commas, listing only members that
// have a window.
WString RDrive::FormatMemberStarts() const {
  WString out;
  bool firstEntry = true;
  for (size_t i = 0; i < lastWindowSector_.size(); ++i) {
    if (lastWindowSector_[i] < 0) continue;
    out += FormatW(u"%c%d:%I64d", firstEntry ? u' ' : u',', int(i), lastWindowSector_[i]);
    firstEntry = false;
  }
  return out;
}

// Uses the range holding the logical sector, or the last range for any sector past them all. That
// sector is split into a group and an offset inside the group. Each item of this member in the
// matching extent yields group × physical group size + starting sector (~0 counted as 0) + item
// offset + offset within the extent + the member's own start. The result is empty for bad
// arguments or a sector before the range start.
WString RDrive::FormatMemberSectors(int member, int64_t logical) {
  WString out;
  if (ranges_.empty() || logical < 0 || member < 0 || size_t(member) >= members_.size()) return out;
  size_t ri = 0;
  while (ri + 1 < ranges_.size() && uint64_t(logical) >= ranges_[ri].startLsn + ranges_[ri].sizeSectors) ++ri;
  RaidRange& r = ranges_[ri];
  if (!r.logicalGroupSectors || uint64_t(logical) < r.startLsn) return out;
  const uint64_t rel = uint64_t(logical) - r.startLsn;
  const uint64_t g = rel / r.logicalGroupSectors;
  const uint32_t o = uint32_t(rel % r.logicalGroupSectors);
  const RaidExtent& e = r.extents[r.FindExtent(o)];
  const uint64_t psn = r.startingPsn[size_t(member)] == ~0ull ? 0 : r.startingPsn[size_t(member)];
  for (const RaidItem& it : e.items)
    if (it.member == member)
      out += FormatW(u" %I64d", int64_t(g * r.physicalGroupSectors[size_t(member)] + psn + it.offset + (o - e.lso) +
                                        uint64_t(memberStart_[size_t(member)])));
  return out;
}
