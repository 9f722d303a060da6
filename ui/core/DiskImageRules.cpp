/*
 * Holds the disk-image dialog's logic that needs no window, plus its progress window's logic.
 * DiskImageRules keeps the typed texts and derives the space shown from them. It also reads
 * command letters typed into the first-sector field, checks the sector range and destination
 * folder in a fixed order, and turns a typed output name into a path. DumpProgress is reset by
 * Start, then fed cumulative byte counts through OnBytes and ticks through OnTick, from which it
 * builds the percentage, rates, remaining time and their texts. DiskImageOpenFilters turns a
 * bar-separated filter spec into double-semicolon form.
 */
#include "ui/core/DiskImageRules.h"

#include <algorithm>

#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "foundation/Utilities.h"
#include "storage/DiskImage.h"
#include "storage/Drive.h"
#include "storage/VolumeDefinition.h"

const std::vector<int>& DiskImageRules::GuardedControls() {
  // Built once on the first call and returned by reference, so every caller shares one list.
  static const std::vector<int> ids = {1302, 1097, 1011, 1107, 1039, 1069, 1040, 1133,
                                       1305, 1282, 1106, 1303, 1309, 1044, 1310};
  return ids;
}

void DiskImageRules::Init(WStringView name, bool sessionDrive, int64_t sectorCount, uint32_t driveSectorSize) {
  driveName = WString(name);
  // A drive that reports 0 bytes per sector is treated as 512.
  sectorSize = driveSectorSize ? driveSectorSize : 512;
  createEnabled = !sessionDrive;
  // A session drive leaves the sector texts and the space text as they were. Otherwise 1000
  // sectors give "0" and "999", and 0 sectors give "0" for both.
  if (!sessionDrive) {
    firstText = u"0";
    lastText = DecimalText(sectorCount > 0 ? sectorCount - 1 : 0);
    UpdateSpace();
  }
}

namespace {

// ParseGroupedNumber, with every invalid or too large text as -1.
int64_t GroupedOrMinus(WStringView text) {
  const uint64_t v = ParseGroupedNumber(text);
  // Values above INT64_MAX become -1, so a negative result marks a text the range check refuses.
  return v > uint64_t(INT64_MAX) ? -1 : int64_t(v);
}

}  // namespace

void DiskImageRules::UpdateSpace() {
  // spaceText is recomputed only here, so this must run again after firstText, lastText, binary or
  // sectorSize change.
  spaceText = DecimalText(DiskImageSpaceMiB(GroupedOrMinus(firstText), GroupedOrMinus(lastText), binary != 0,
                                            sectorSize));
}

DiskImageRules::Typed DiskImageRules::ReadCommand(bool sessionDrive) const {
  Typed t;
  t.first = TrimBlanks(firstText);
  if (t.first.empty()) return t;
  const char16_t c = t.first[0];
  // Notepad is recognised on any drive, but only in text mode; the trimmed rest after "N" becomes
  // the first text.
  if (c == u'N' && !binary) {
    t.command = Command::Notepad;
    t.first = TrimBlanks(WStringView(t.first).substr(1));
    return t;
  }
  // On a session drive every other letter is left as plain text.
  if (sessionDrive) return t;
  if (c == u'L') {
    t.command = Command::ShowMembers;
    // "L" followed by no digits gives 0; digits past the 64-bit range give -1.
    t.number = ParseLeadingInteger(WStringView(t.first).substr(1)).value_or(-1);
  } else if (c == u'P') {
    const WStringView rest = WStringView(t.first).substr(1);
    const size_t colon = rest.find(u':');
    t.command = Command::MapMemberSector;
    if (colon != WStringView::npos) {
      // Example: "P2:100" gives member 2 and number 100, with the member clamped to -1..1048576.
      // Without a colon the command is still set, but member and number keep their defaults.
      t.member = int(std::clamp<int64_t>(ParseLeadingInteger(rest.substr(0, colon)).value_or(-1), -1, 1 << 20));
      t.number = ParseLeadingInteger(rest.substr(colon + 1)).value_or(-1);
    }
  } else if (c == u'D' && t.first.size() > 1 && t.first[1] == u':' && binary) {
    t.command = Command::CopyRunsList;
    t.fileName = TrimBlanks(WStringView(t.first).substr(2));
  }
  return t;
}

WString DiskImageRules::MissingText(WStringView label) {
  WString name = StripAccelerator(label);
  // Every colon is removed from the label before it fills message 202.
  name.erase(std::remove(name.begin(), name.end(), u':'), name.end());
  return FormatW(Msg(202), name);
}

DialogVerdict DiskImageRules::CheckPresent(WStringView first, WStringView last) {
  // A text longer than 12 characters is refused like an empty one. The first field is checked
  // before the last, so focus lands on the first failing field.
  if (first.empty() || first.size() > 12)
    return DialogVerdict::Refuse(202, kFirstEdit, MissingText(u"&First sector:"));
  if (last.empty() || last.size() > 12) return DialogVerdict::Refuse(202, kLastEdit, MissingText(u"&Last sector:"));
  return DialogVerdict::Close();
}

DialogVerdict DiskImageRules::CheckRange(WStringView first, WStringView last, int64_t* firstOut, int64_t* lastOut) {
  if (DialogVerdict v = CheckPresent(first, last); !v.close) return v;
  const int64_t f = GroupedOrMinus(first), l = GroupedOrMinus(last);
  // Example: first "1,000" and last "500" give l < f, with focus on the first field. An
  // unparseable last text puts focus on the last field even when the first is also bad.
  if (f < 0 || l < 0 || l < f) return DialogVerdict::Refuse(183, l < 0 ? kLastEdit : kFirstEdit);
  if (firstOut) *firstOut = f;
  if (lastOut) *lastOut = l;
  return DialogVerdict::Close();
}

DialogVerdict DiskImageRules::CheckDestination(WStringView folder, Drive* drive) {
  // The checks run in this order, so a path of two characters or fewer gets message 294 before any
  // drive test. A null drive skips the volume test.
  if (folder.size() <= 2) return DialogVerdict::Refuse(294, kFolderEdit);
  if (drive && !drive->IsSafeVolume(folder)) return DialogVerdict::Refuse(292, kFolderEdit);
  if (IsUnderBasePath(folder)) return DialogVerdict::Refuse(144, kFolderEdit);
  if (!IsDriveOrSharePath(folder)) return DialogVerdict::Refuse(294, kFolderEdit);
  return DialogVerdict::Close();
}

WString DiskImageRules::ProposedName(int64_t first, int64_t last, bool binary) {
  // Example: sectors 0 to 999 in binary mode give "dump_0_999.dsk".
  return FormatW(u"dump_%I64d_%I64d.%s", first, last, binary ? u"dsk" : u"txt");
}

DiskImageRules::Output DiskImageRules::ResolveOutput(WStringView folder, WStringView typedName) {
  Output o;
  o.name = WString(typedName);
  // The search starts at index 1, so a name that begins with "<" keeps it. "img.dsk<2048" gives
  // name "img.dsk" and start sector 2048; a negative or overflowing number gives 0.
  const size_t lt = typedName.size() > 1 ? typedName.find(u'<', 1) : WStringView::npos;
  if (lt != WStringView::npos) {
    o.startSector = std::max<int64_t>(0, ParseLeadingInteger(typedName.substr(lt + 1)).value_or(0));
    o.name = WString(typedName.substr(0, lt));
  }
  o.diskNumber = Drive::PhysicalDriveNumber(o.name);
  if (o.diskNumber >= 0) {
    // A name that is a physical drive is used directly as the path, without the folder.
    o.path = o.name;
  } else {
    o.path = TrimPathEnd(folder);
    // The root folder already ends in a slash, so no second one is added.
    if (o.path != u"/") o.path += u'/';
    o.path += o.name;
  }
  o.regenerate = RebuildKindOfName(o.path);
  return o;
}

// ---- the progress window ----

void DumpProgress::Start(uint64_t sectors, uint32_t bytesPerSector) {
  *this = DumpProgress{};
  // Start replaces every field first, so a reused object carries nothing over from an earlier
  // dump.
  totalSectors = sectors;
  sectorSize = bytesPerSector ? bytesPerSector : 512;
  caption = u"0%";
  // The product is taken in 128 bits and capped at INT64_MAX before it is formatted.
  const unsigned __int128 bytes = (unsigned __int128)sectors * sectorSize;
  totalText = FormatByteCount(bytes > INT64_MAX ? INT64_MAX : int64_t(bytes));
}

void DumpProgress::OnBytes(uint64_t bytes) {
  // bytes is a running total: only its growth is added to sinceReset, and a smaller value adds
  // nothing.
  sinceReset += bytes >= total ? bytes - total : 0;
  total = bytes;
  const uint64_t sectors = total / sectorSize;
  // Example: 2000 sectors in all and 512000 bytes at 512 per sector give 1000 sectors, which is 50
  // percent. With no total sectors the percentage is 100.
  percent = totalSectors ? int(std::min<uint64_t>(100, sectors * 100 / totalSectors)) : 100;
  caption = FormatW(Msg(116), percent);
  sectorsText = DecimalText(int64_t(sectors));
}

void DumpProgress::OnTick(double measured) {
  ++ticks;
  ++ticksSinceReset;
  // Each tick counts as one second of elapsed time, and every 30th tick replaces the count with
  // the measured value.
  if (ticks % 30 == 0) elapsed = measured;
  else elapsed += 1;
  const double average = elapsed > 0 ? double(total) / elapsed : 0;
  averageText = FormatByteCount(int64_t(average), true);
  // The immediate rate divides the bytes since the last reset by the ticks since then. Both
  // counters restart after 20 ticks.
  immediateText = FormatByteCount(int64_t(sinceReset / std::max<uint32_t>(1, ticksSinceReset)), true);
  if (ticksSinceReset >= 20) {
    ticksSinceReset = 0;
    sinceReset = 0;
  }
  const double all = double(totalSectors) * sectorSize;
  // The remaining time is the bytes not yet done divided by the average rate; it is 0 while there
  // is no rate.
  const int64_t left = average > 0 ? int64_t((all - double(total)) / average) : 0;
  leftText = FormatW(Msg(255), FormatDuration(left), FormatByteCount(int64_t(total)), totalText);
  elapsedText = FormatDuration(int64_t(ticks));
}

WString DiskImageOpenFilters(WStringView spec) {
  std::vector<WString> parts;
  for (size_t at = 0; at < spec.size();) {
    size_t bar = spec.find(u'|', at);
    if (bar == WStringView::npos) bar = spec.size();
    // Empty segments between bars are dropped, and the parts then pair up as a display name
    // followed by its patterns.
    if (bar > at) parts.emplace_back(spec.substr(at, bar - at));
    at = bar + 1;
  }
  WString out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // The display name keeps what comes before its first "(", with trailing spaces cut. A last
    // name left without patterns is ignored.
    WString name = parts[i].substr(0, parts[i].find(u'('));
    while (!name.empty() && name.back() == u' ') name.pop_back();
    WString patterns = parts[i + 1];
    for (char16_t& c : patterns)
      if (c == u';') c = u' ';
    if (patterns == u"*.*") patterns = u"*";
    if (!out.empty()) out += u";;";
    // Example: "Images (*.dsk)|*.dsk;*.img|All (*.*)|*.*" gives "Images (*.dsk *.img);;All (*)".
    out += name + u" (" + patterns + u")";
  }
  return out;
}
