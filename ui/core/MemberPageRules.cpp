/*
 * Gathers the machine's possible array members (physical disks, image files and defined sets of
 * chosen kinds) and measures them through a MemberSourceInfo. It also keeps the state of two
 * wizard pages that build a set definition from those members. RaidPageRules holds a fixed number
 * of member lines, a combo of unused sources with a placeholder for missing members, and one
 * per-disk size; each change to the lines recomputes the maximum and reapplies that size.
 * SpanPageRules collects extents and keeps a running total. Both pages are set up, then get Init,
 * selection, Add and Remove; Finish turns the lines into a definition string, and a saved copy of
 * the lines is restored by the next Init.
 */
#include "ui/core/MemberPageRules.h"

#include <algorithm>

#include "foundation/Messages.h"
#include "foundation/Utilities.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "storage/DiskList.h"
#include "storage/Drive.h"
#include "storage/ImageFiles.h"
#include "storage/PartitionTable.h"

// ---- the machine's sources ----

std::vector<MemberSource> MachineMemberSources(const std::vector<int>& setKinds) {
  std::vector<MemberSource> out;
  CDiskList& disks = theDiskList();
  // Each disk is listed by its display name, with the device path "\\.\" plus its device name as
  // its name. Each image file uses its path for both.
  for (size_t i = 0; i < disks.Count(); i++)
    if (const CPhysDisk* d = disks.Disk(i))
      out.push_back({MemberSource::kDisk, d->GetDisplayName(), u"\\\\.\\" + FromUtf8(d->deviceName)});
  for (const WString& p : theImageFiles().Paths()) out.push_back({MemberSource::kImage, p, p});
  for (const WString& n : theDrvAttr().Names()) {
    const int kind = GetRaidType(n);
    // Only sets whose kind is among setKinds qualify, and sets for which IsRaid0OverRaid holds are
    // left out.
    if (std::find(setKinds.begin(), setKinds.end(), kind) != setKinds.end() && !IsRaid0OverRaid(n))
      out.push_back({MemberSource::kSet, n, n});
  }
  return out;
}

// Counts disks and image files only; sets are not included.
int MachineDiskCount() { return int(theImageFiles().Count() + theDiskList().Count()); }

namespace {

class MachineMemberInfo : public MemberSourceInfo {
 public:
  // The outputs start at 512 and 0, so a failed measure still leaves defined values.
  bool Measure(const MemberSource& s, uint32_t* sectorSize, int64_t* sectors) override {
    *sectorSize = 512;
    *sectors = 0;
    switch (s.kind) {
      case MemberSource::kDisk:
        if (const CPhysDisk* d = theDiskList().FindDisk(WStringView(s.name))) {
          *sectorSize = d->sectorSize ? d->sectorSize : 512;
          *sectors = int64_t(d->sectorCount);
          return true;
        }
        // A disk no longer found in the list reports failure.
        return false;
      case MemberSource::kImage:
        // Image files are read in 512-byte sectors.
        *sectors = int64_t(theImageFiles().GetSize(s.name) / 512);
        // An image smaller than one sector counts as not measured.
        return *sectors > 0;
      case MemberSource::kSet: {
        Drive* d = nullptr;
        bool ok = false;
        try {
          // A set is opened and initialised to read its size. Either caught error makes the
          // measure fail, and the drive is deleted after both outcomes.
          d = CreateDrive(s.name);
          d->InitDrive(s.name);
          *sectorSize = d->SectorSize();
          *sectors = int64_t(d->SectorCount());
          ok = true;
        } catch (const DvCodeError&) {
        } catch (const DvTextError&) {
        }
        DeleteDrive(&d);
        return ok;
      }
      default:
        return false;
    }
  }
  std::vector<PartitionSpan> Partitions(const MemberSource& s) override {
    std::vector<PartitionSpan> out;
    if (s.kind == MemberSource::kDisk) {
      if (const CPhysDisk* d = theDiskList().FindDisk(WStringView(s.name))) {
        const uint64_t ss = d->sectorSize ? d->sectorSize : 512;
        // Only each partition's first extent is used, converted from bytes to sectors. Partitions
        // shorter than one sector are skipped.
        for (const VolumeInfo& v : d->partitions)
          if (!v.extents.empty() && v.extents[0].lengthBytes >= ss)
            out.push_back({int64_t(v.extents[0].startByte / ss), int64_t(v.extents[0].lengthBytes / ss)});
      }
    } else if (s.kind == MemberSource::kImage) {
      if (std::shared_ptr<PartitionTable> t = theImageFiles().GetPartitionTable(s.name))
        for (const PartitionEntry& e : *t) out.push_back({int64_t(e.Start()), int64_t(e.Length())});
    }
    return out;
  }
  bool IsDefined(WStringView definition) override { return theDrvAttr().FindDrvInfo(definition) != nullptr; }
};

// Whole MiB, truncated: 1.5 MiB shows as 1.
WString MiBText(int64_t bytes) { return FormatW(u"%I64d", bytes / RaidPageRules::kMiB); }

WString DefinitionPrefix(int type) {
  switch (type) {
    case kRaid0: return u"RAID0(";
    case kRaid5: return u"RAID5(";
    case kRaidZ1: return u"RAIDZ1(";
    case kRaidCustom: return u"RAID(";
    case kRaid6: return u"RAID6(";
    case kRaidZ2: return u"RAIDZ2(";
    // Any other type gets no prefix.
    default: return {};
  }
}

}  // namespace

std::unique_ptr<MemberSourceInfo> MakeMachineMemberInfo() { return std::make_unique<MachineMemberInfo>(); }

// ---- RAID disks page ----

void RaidPageRules::SetParams(int type, int memberCount, std::vector<MemberSource> sources, MemberSourceInfo* info,
                              int k1, int k2) {
  type_ = type;
  // Counts outside 0..kMaxRaidMembers are clamped. info is stored as given and is not deleted
  // here.
  memberCount_ = std::clamp(memberCount, 0, int(kMaxRaidMembers));
  sources_ = std::move(sources);
  info_ = info;
  kept1 = k1;
  kept2 = k2;
}

int RaidPageRules::ParityCount() const {
  if (type_ == kRaid5 || type_ == kRaidZ1) return 1;
  if (type_ == kRaid6 || type_ == kRaidZ2) return 2;
  return 0;
}

int RaidPageRules::DataMembers() const {
  if (type_ == kRaid0) return memberCount_;
  // Every type but RAID0 subtracts parity: one for RAID5 and RAIDZ1, two for every other type. So
  // RAID6 with 5 members has 3 data members.
  return std::max(0, memberCount_ - (type_ == kRaid5 || type_ == kRaidZ1 ? 1 : 2));
}

// Example: RAID6 with one missing line still offers the placeholder; with two missing lines it is
// taken away.
bool RaidPageRules::PlaceholderWanted() const { return ParityCount() > 0 && missing_ < ParityCount(); }

void RaidPageRules::SyncPlaceholder() {
  const auto it = std::find_if(combo_.begin(), combo_.end(),
                               [](const MemberSource& s) { return s.kind == MemberSource::kPlaceholder; });
  const bool present = it != combo_.end();
  // The chosen source's name is kept so the selection can be found again after the placeholder is
  // added or erased, since that shifts indices.
  const WString keep = diskIndex >= 0 && size_t(diskIndex) < combo_.size() ? combo_[size_t(diskIndex)].name : WString();
  // Every parity type gets the placeholder back while fewer members are
  // missing than its parity rebuilds.
  if (PlaceholderWanted() && !present) combo_.push_back({MemberSource::kPlaceholder, Msg(6), u"Missing"});
  if (!PlaceholderWanted() && present) combo_.erase(it);
  if (!keep.empty()) {
    diskIndex = -1;
    // When several entries share the name, the last one wins; when none matches, the selection
    // ends at -1.
    for (size_t i = 0; i < combo_.size(); i++)
      if (combo_[i].name == keep) diskIndex = int(i);
  }
}

void RaidPageRules::Init() {
  combo_ = sources_;
  if (haveSaved_) {
    lines_ = saved_;
    // Lines saved by Back or Finish are restored, trimmed if the member count has since dropped.
    if (lines_.size() > size_t(memberCount_)) lines_.resize(size_t(memberCount_));
    saved_.clear();
    haveSaved_ = false;
  }
  missing_ = 0;
  for (const MemberLine& l : lines_) {
    if (l.missing) {
      missing_++;
      continue;
    }
    // Sources already used by a line leave the combo, so no disk can be added twice.
    std::erase_if(combo_, [&](const MemberSource& s) { return s.name == l.extent.name; });
  }
  diskIndex = -1;
  SyncPlaceholder();
  RecomputeMaximum();
  ApplyPerDisk();
}

std::vector<WString> RaidPageRules::PartitionTexts() const {
  // Entry 0 is the whole disk, so partition k sits at index k + 1, matching partitionIndex.
  std::vector<WString> out{EntryName(310, u"Entire disk (for hardware RAID with a RAID controller)")};
  uint32_t ss = 512;
  int64_t sectors = 0;
  if (info_ && diskIndex >= 0 && size_t(diskIndex) < combo_.size()) info_->Measure(combo_[size_t(diskIndex)], &ss, &sectors);
  for (const PartitionSpan& p : partitions_)
    out.push_back(FormatW(EntryName(324, u"Partition at sector %I64u (%s), size %s"), uint64_t(p.start),
                          SizeOfUnits(p.start, ss), SizeOfUnits(p.length, ss)));
  return out;
}

void RaidPageRules::SelectDisk(int index) {
  diskIndex = index >= 0 && size_t(index) < combo_.size() ? index : -1;
  partitions_.clear();
  partitionIndex = -1;
  if (diskIndex < 0) return;
  const MemberSource& s = combo_[size_t(diskIndex)];
  if (s.kind == MemberSource::kPlaceholder) return;
  if (s.kind == MemberSource::kSet) {
    firstText = u"0";
    return;
  }
  uint32_t ss = 512;
  int64_t sectors = 0;
  if (info_) {
    info_->Measure(s, &ss, &sectors);
    for (const PartitionSpan& p : info_->Partitions(s))
      if (p.length > 0) partitions_.push_back(p);
  }
  // Selects again the partition last chosen, when this disk has one with the same start and
  // length.
  for (size_t k = 0; k < partitions_.size(); k++)
    if (partitions_[k].start == lastPartition_.start && partitions_[k].length == lastPartition_.length)
      partitionIndex = int(k) + 1;
  if (partitionIndex > 0) {
    firstText = DecimalText(partitions_[size_t(partitionIndex) - 1].start);
  } else {
    // Otherwise the remembered start is used only if that partition lies wholly inside this disk.
    // Example: {2048, 1000} on a 500-sector disk gives 0.
    const bool fits = lastPartition_.length > 0 && lastPartition_.start + lastPartition_.length <= sectors;
    firstText = DecimalText(fits ? lastPartition_.start : 0);
  }
}

void RaidPageRules::SelectPartition(int index) {
  // The index may equal partitions_.size() because index 0 is the whole disk. Any other value
  // becomes -1 and leaves firstText as it was.
  partitionIndex = index >= 0 && size_t(index) <= partitions_.size() ? index : -1;
  if (partitionIndex == 0) {
    firstText = u"0";
  } else if (partitionIndex > 0) {
    // Remembered so the next disk selection can offer the same partition.
    lastPartition_ = partitions_[size_t(partitionIndex) - 1];
    firstText = DecimalText(lastPartition_.start);
  }
}

DialogVerdict RaidPageRules::Add() {
  // Nothing happens when no source is chosen or every member slot is filled.
  if (diskIndex < 0 || lines_.size() >= size_t(memberCount_)) return {};
  const MemberSource source = combo_[size_t(diskIndex)];
  MemberLine line;
  line.source = source;
  if (source.kind == MemberSource::kPlaceholder) {
    line.missing = true;
    missing_++;
  } else {
    const std::optional<int64_t> first = ParseGroupedSigned(TrimBlanks(firstText));
    if (!first) return DialogVerdict::Refuse(376, kFirstEdit);
    uint32_t ss = 512;
    int64_t sectors = 0;
    if (info_) info_->Measure(source, &ss, &sectors);
    int64_t end = sectors;
    // Example: a partition starting at 2048 with length 1000 gives end 3048, so 3047 is the last
    // first sector accepted. An end of 0 (not measured) accepts any value.
    if (partitionIndex > 0) end = partitions_[size_t(partitionIndex) - 1].start + partitions_[size_t(partitionIndex) - 1].length;
    // A member's extent starts inside it.
    if (end > 0 && *first >= end) return DialogVerdict::Refuse(376, kFirstEdit);
    line.extent.name = source.name;
    line.extent.first = *first;
    line.extent.sectorSize = int(ss);
    line.regionEnd = end;
  }
  lines_.push_back(std::move(line));
  selection = int(lines_.size()) - 1;
  // The placeholder is not removed here, so more missing lines can be added until SyncPlaceholder
  // takes it away.
  if (source.kind != MemberSource::kPlaceholder)
    std::erase_if(combo_, [&](const MemberSource& s) { return s.kind != MemberSource::kPlaceholder && s.name == source.name; });
  diskIndex = -1;
  SyncPlaceholder();
  partitions_.clear();
  partitionIndex = -1;
  firstText.clear();
  RecomputeMaximum();
  ApplyPerDisk();
  return {};
}

void RaidPageRules::Remove() {
  const std::optional<MemberLine> line = TakeSelectedLine(lines_, selection);
  // When no line comes back for the selection, nothing changes.
  if (!line) return;
  if (line->missing) {
    missing_--;
    SyncPlaceholder();
  } else {
    // A removed disk goes back to the end of the combo and is selected, with its first sector
    // filled in, ready to be added again.
    combo_.push_back(line->source);
    SyncPlaceholder();
    for (size_t i = 0; i < combo_.size(); i++)
      if (combo_[i].name == line->source.name) diskIndex = int(i);
    firstText = DecimalText(line->extent.first);
  }
  RecomputeMaximum();
  ApplyPerDisk();
}

void RaidPageRules::MoveUp() { MoveSelectedLine(lines_, selection, -1); }

void RaidPageRules::MoveDown() { MoveSelectedLine(lines_, selection, +1); }

void RaidPageRules::RecomputeMaximum() {
  int64_t smallest = 0;
  bool any = false;
  for (const MemberLine& l : lines_) {
    if (l.missing || l.regionEnd <= 0) continue;
    // Counts bytes from the first sector to the region end and skips any product that overflows.
    // Example: first 0, end 1000 and 512-byte sectors give 512000; first 1500 and end 2000 give
    // 256000, which becomes the maximum.
    const std::optional<int64_t> bytes = CheckedMul(l.regionEnd - l.extent.first, l.extent.sectorSize);
    if (!bytes) continue;
    if (!any || *bytes < smallest) smallest = *bytes;
    any = true;
  }
  maximum_ = any ? smallest : 0;
  // A per-disk size of zero, or one above the new maximum, is pulled down to the maximum.
  if (perDisk_ == 0 || perDisk_ > maximum_) perDisk_ = maximum_;
}

void RaidPageRules::ApplyPerDisk() {
  // Every member gets the same size: lines made before the size changed
  // are brought to it.
  for (MemberLine& l : lines_) {
    if (l.missing) continue;
    // Sectors are truncated: 1 MiB per disk at 512 bytes is 2048 sectors, so first sector 100
    // gives last sector 2147.
    l.extent.sectors = l.extent.sectorSize > 0 ? perDisk_ / l.extent.sectorSize : 0;
    l.extent.last = l.extent.sectors > 0 ? l.extent.first + l.extent.sectors - 1 : l.extent.first;
  }
  // The usable total is the per-disk size times the data members, or 0 if the product overflows.
  total_ = CheckedMul(perDisk_, DataMembers()).value_or(0);
}

bool RaidPageRules::PerDiskTyped(WStringView text) {
  const std::optional<int64_t> v = ParseGroupedSigned(TrimBlanks(text));
  // The value is in MiB. Zero, unparsable text and anything above the maximum in whole MiB are
  // refused.
  if (!v || *v == 0 || (maximum_ > 0 && *v > maximum_ / kMiB)) return false;
  std::optional<int64_t> bytes = CheckedMul(*v, kMiB);
  if (!bytes) return false;
  // If the maximum lies less than one MiB above the typed size, the maximum is used instead: with
  // a maximum of 10.5 MiB, typing 10 sets exactly 10.5 MiB.
  if (maximum_ > 0 && maximum_ >= *bytes && maximum_ - *bytes < kMiB) bytes = maximum_;
  perDisk_ = *bytes;
  ApplyPerDisk();
  return true;
}

WString RaidPageRules::LineText(size_t index) const {
  if (index >= lines_.size()) return {};
  const MemberLine& l = lines_[index];
  // A missing line shows its source's text, which is the placeholder's message.
  return l.missing ? l.source.text : l.extent.Format();
}

bool RaidPageRules::Enabled(int control) const {
  const int n = int(lines_.size());
  const bool room = n < memberCount_;
  const bool disk = diskIndex >= 0 && size_t(diskIndex) < combo_.size();
  const bool placeholder = disk && combo_[size_t(diskIndex)].kind == MemberSource::kPlaceholder;
  switch (control) {
    case kFinish:
      return n == memberCount_ && n > 0;
    case kRemove:
      return selection >= 0 && selection < n;
    case kAdd:
      // Add needs a free slot and either the placeholder or a disk with a first sector typed.
      return room && (placeholder || (disk && !TrimBlanks(firstText).empty()));
    case kDiskCombo:
    case kDiskLabel:
      return room;
    case kFirstEdit:
    case kFirstLabel:
    case kPartitionCombo:
    case kPartitionLabel:
      return room && disk && !placeholder;
    case kMoveUp:
      return n >= 2 && selection > 0 && selection < n;
    case kMoveDown:
      return n >= 2 && selection >= 0 && selection < n - 1;
    case kPerDiskEdit:
      // The size can be edited once any line is not a missing one.
      return std::any_of(lines_.begin(), lines_.end(), [](const MemberLine& l) { return !l.missing; });
    default:
      return true;
  }
}

WString RaidPageRules::FinishText() const {
  return WantsGeneratorPage() ? EntryName(530, u"&Next >") : EntryName(515, u"&Finish");
}

DialogVerdict RaidPageRules::Finish() {
  // Refused when more members are missing than parity can rebuild.
  if (missing_ > ParityCount()) return DialogVerdict::Refuse(672, kList);
  WString def = DefinitionPrefix(type_);
  for (size_t i = 0; i < lines_.size(); i++) {
    def += lines_[i].missing ? WString(u"Missing") : lines_[i].extent.Format();
    // Lines are joined by commas and closed, for example RAID5(a,b,Missing), with each present
    // member in its extent format. With no lines, only the closing bracket is added below.
    def += i + 1 < lines_.size() ? u"," : u")";
  }
  if (lines_.empty()) def += u")";
  // A definition equal to one already defined is refused.
  if (info_ && info_->IsDefined(def)) return DialogVerdict::Refuse(118, kList);
  definition = def;
  // The lines are saved so that a later Init restores them.
  saved_ = lines_;
  haveSaved_ = true;
  return DialogVerdict::Close();
}

void RaidPageRules::Back() {
  saved_ = lines_;
  haveSaved_ = true;
}

WString RaidPageRules::PerDiskText() const { return MiBText(perDisk_); }
WString RaidPageRules::MaximumText() const { return MiBText(maximum_); }
WString RaidPageRules::TotalText() const { return MiBText(total_); }

// ---- spanned volume page ----

void SpanPageRules::SetSources(std::vector<MemberSource> sources, MemberSourceInfo* info) {
  sources_ = std::move(sources);
  info_ = info;
}

void SpanPageRules::Init() {
  if (haveSaved_) {
    lines_ = saved_;
    saved_.clear();
    haveSaved_ = false;
  }
  diskIndex = -1;
  // The disk is found again by its shown text, and the last match wins.
  for (size_t i = 0; i < sources_.size(); i++)
    if (!diskText.empty() && sources_[i].text == diskText) diskIndex = int(i);
}

void SpanPageRules::SelectDisk(int index) {
  diskIndex = index >= 0 && size_t(index) < sources_.size() ? index : -1;
  sectorSize_ = 512;
  sectors_ = 0;
  maximum_ = -1;
  if (diskIndex < 0) {
    diskText.clear();
    return;
  }
  const MemberSource& s = sources_[size_t(diskIndex)];
  diskText = s.text;
  if (info_) info_->Measure(s, &sectorSize_, &sectors_);
  // The whole source: its first sector to its last.
  maximum_ = sectors_ - 1;
  // A 1000-sector source gives maximum 999 and last text 999. A source that was not measured gives
  // -1, and the last text is clamped to 0.
  firstText = u"0";
  lastText = DecimalText(std::max<int64_t>(maximum_, 0));
}

bool SpanPageRules::AcceptSectorText(WStringView text) const {
  const std::optional<int64_t> v = ParseGroupedSigned(text);
  // Any parsed value below the source's sector count is accepted.
  return v && *v < sectors_;
}

void SpanPageRules::FirstTyped(WStringView text) { firstText = WString(text); }
void SpanPageRules::LastTyped(WStringView text) { lastText = WString(text); }

int64_t SpanPageRules::ExtentSectors() const {
  const std::optional<int64_t> a = ParseGroupedSigned(firstText);
  const std::optional<int64_t> b = ParseGroupedSigned(lastText);
  // The count includes both ends: first 0 and last 999 give 1000, and a last sector before the
  // first gives 0.
  if (!a || !b || *b < *a) return 0;
  return *b - *a + 1;
}

WString SpanPageRules::ExtentText() const {
  return MiBText(CheckedMul(ExtentSectors(), sectorSize_).value_or(0));
}
WString SpanPageRules::TotalText() const { return MiBText(total_); }
// Empty while no disk is selected, because maximum_ stays -1 then.
WString SpanPageRules::MaximumText() const { return maximum_ >= 0 ? DecimalText(maximum_) : WString(); }

DialogVerdict SpanPageRules::Add() {
  const int64_t n = ExtentSectors();
  if (diskIndex < 0 || n <= 0 || TrimBlanks(firstText).empty()) return {};
  MemberLine line;
  // The source stays in the list, so one disk can give several extents.
  line.source = sources_[size_t(diskIndex)];
  line.extent.name = line.source.name;
  line.extent.first = ParseGroupedSigned(firstText).value_or(0);
  line.extent.last = line.extent.first + n - 1;
  line.extent.sectors = n;
  line.extent.sectorSize = int(sectorSize_);
  line.regionEnd = sectors_;
  // The total grows by this extent's bytes, or by 0 if they overflow.
  total_ += CheckedMul(n, sectorSize_).value_or(0);
  lines_.push_back(std::move(line));
  selection = int(lines_.size()) - 1;
  diskIndex = -1;
  diskText.clear();
  return {};
}

void SpanPageRules::Remove() {
  const std::optional<MemberLine> line = TakeSelectedLine(lines_, selection);
  if (!line) return;
  diskIndex = -1;
  for (size_t i = 0; i < sources_.size(); i++)
    if (sources_[i].name == line->source.name) diskIndex = int(i);
  diskText = line->source.text;
  sectorSize_ = uint32_t(line->extent.sectorSize);
  // The region end stored with the line restores the disk's size without measuring it again.
  sectors_ = line->regionEnd;
  maximum_ = sectors_ - 1;
  firstText = DecimalText(line->extent.first);
  lastText = DecimalText(line->extent.last);
  // The edits are refilled from the removed extent, and its bytes leave the total.
  total_ -= line->extent.Bytes();
}

void SpanPageRules::MoveUp() { MoveSelectedLine(lines_, selection, -1); }

void SpanPageRules::MoveDown() { MoveSelectedLine(lines_, selection, +1); }

bool SpanPageRules::Enabled(int control) const {
  const int n = int(lines_.size());
  switch (control) {
    case kFinish:
      return n >= 1;
    case kRemove:
      return selection >= 0 && selection < n;
    case kFirstEdit:
    case kLastEdit:
      return !diskText.empty();
    case kAdd:
      return !diskText.empty() && !TrimBlanks(firstText).empty() && ExtentSectors() > 0;
    case kMoveUp:
      return n >= 2 && selection > 0 && selection < n;
    case kMoveDown:
      return n >= 2 && selection >= 0 && selection < n - 1;
    default:
      return true;
  }
}

WString SpanPageRules::LineText(size_t index) const { return index < lines_.size() ? lines_[index].extent.Format() : WString(); }

DialogVerdict SpanPageRules::Finish() {
  WString def = u"SPAN(";
  for (size_t i = 0; i < lines_.size(); i++) {
    // Extents are joined by commas in list order, for example SPAN(a,b).
    if (i) def += u",";
    def += lines_[i].extent.Format();
  }
  def += u")";
  if (info_ && info_->IsDefined(def)) return DialogVerdict::Refuse(118, kList);
  definition = def;
  return DialogVerdict::Close();
}

void SpanPageRules::Back() {
  saved_ = lines_;
  haveSaved_ = true;
  // Only Back saves the lines on this page, and it also drops any definition made by Finish.
  definition.clear();
}
