/*
 * Turns list records, folder rows and nodes into the text, colours and click rules the file list
 * shows, with no window involved. Each free function builds one cell or one description from a
 * ListStore record, a FolderIndex row or a node. FileItemInfo and FolderItemInfo build their
 * properties from those same cell functions, so the dialog matches the columns. CellFormatter
 * repeats the file-row cell texts for bulk use and caches message texts, per-code volume texts and
 * the local time offset between calls, so one instance holds state across calls.
 */
#include "ui/core/ListText.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/Utilities.h"
#include "platform/Format.h"
#include "ui/core/FolderIndex.h"
#include "volumes/Node.h"
#include "volumes/ScanSink.h"

const int kListColumnMessageIds[kListColumnCount] = {45, 109, 39, 90, 96, 93, 68};

WString SlashPath(WStringView path) {
  WString out(path);
  std::replace(out.begin(), out.end(), u'\\', u'/');
  return out;
}

// Drops everything before the first backslash, so "C:\a\b" gives "/a/b"; a path with no backslash
// shows as the root.
WString FolderColumnText(WStringView path) {
  const size_t slash = path.find(u'\\');
  if (slash == WStringView::npos) return u"/";
  return SlashPath(path.substr(slash));
}

WString VolumeColumnText(WStringView path) {
  if (path.find(u':') == WStringView::npos || path.empty()) return {};
  const char16_t code = path[0];
  if (code >= u'A' && code <= u'Z') return WString(u" ") + code + u':';
  // Numbered volumes count from code 93, so code 96 prints as volume 3, padded to three places ("
  // 3").
  if (code >= 93 && code <= 255) return FormatW(u"%3d", int(code) - 93);
  return {};
}

WString StatusColumnText(uint16_t nodeFlags) {
  // Example: flags 0x0302 give code 3, and the word comes from the options' status table at index
  // 3.
  const int code = (nodeFlags >> 8) & 7;
  if (code == 0) return {};
  const int id = ProgramOptions().statusWordIds[size_t(code)];
  return StripAccelerator(Msg(id));
}

WString DeletedStatusText(uint16_t nodeFlags) {
  const WString status = StatusColumnText(nodeFlags);
  // With flags 0x0102 the result is "Deleted, " followed by code 1's word; with 0x0002 alone it is
  // just "Deleted".
  if (!(nodeFlags & 0x0002)) return status;
  return status.empty() ? WString(u"Deleted") : u"Deleted, " + status;
}

WString FileCellText(int column, const ListStore& store, size_t record, const ListNodeInfo* node) {
  switch (column) {
    case kColName:
      return node ? WString(node->name) : WString();
    case kColType:
      return store.Type(record);
    case kColFolder:
      return FolderColumnText(store.Path(record));
    case kColVolume:
      return VolumeColumnText(store.Path(record));
    case kColStatus:
      return node ? StatusColumnText(node->flags) : WString();
    case kColSize:
      return node && !node->folder ? FormatSize(int64_t(node->size), true) : WString();
    case kColDate:
      return node ? FormatDateTime(node->time) : WString();
    default:
      return {};
  }
}

int FileItemInfo(const ListStore& store, size_t record, const ListNodeInfo* node, bool noDetails, ListItemInfo& out) {
  out = ListItemInfo{};
  out.nodeIndex = store.At(record).nodeIndex;
  out.name = FileCellText(kColName, store, record, node);
  if (noDetails) return 0;
  const WString& path = store.Path(record);
  // A numbered-volume path starts with its code and a colon, and those two units are dropped. A
  // drive-letter path is kept whole.
  const bool numbered = path.size() >= 2 && path[0] >= 93 && path[0] <= 255 && path[1] == u':';
  out.folder = numbered ? path.substr(2) : path;
  out.sizeText = FileCellText(kColSize, store, record, node);
  out.dateText = FileCellText(kColDate, store, record, node);
  out.nodeFlags = node ? node->flags : 0;
  return 0;
}

WString VolumeRowLabel(WStringView path, WStringView volumeLabel) {
  const WString label = volumeLabel.empty() ? WString() : FormatW(u"(%s)", volumeLabel);
  if (!path.empty()) {
    const char16_t code = path[0];
    if (code >= u'A' && code <= u'Z') return FormatW(u"%s %c: %s", Msg(90), code, label);
    if (code >= 93 && code <= 255) return FormatW(u"%s %d %s", Msg(90), int(code) - 93, label);
  }
  return Msg(428);
}

WString ParentFolderText(WStringView path) {
  const size_t first = path.find(u'\\');
  const size_t last = path.rfind(u'\\');
  // Needs at least two backslashes. "C:\a" gives empty, while "C:\a\b\c" keeps the span from the
  // first to the last, "\a\b", shown as "/a/b".
  if (first == WStringView::npos || first == last) return {};
  return SlashPath(path.substr(first, last - first));
}

WString FolderCellText(int column, const FolderIndex& folders, uint32_t row, WStringView volumeLabel) {
  if (row >= folders.Count()) return {};
  const FolderRow& f = folders.At(row);
  const WString& path = folders.Path(row);
  switch (column) {
    case kColName:
      return f.level == 0 ? VolumeRowLabel(path, volumeLabel) : WString(folders.Name(row));
    case kColType:
      return Msg(f.level == 0 ? 90 : 39);
    case kColFolder:
      return ParentFolderText(path);
    case kColVolume:
      return VolumeColumnText(path);
    case kColSize:
      // The cell stays blank until ComputeFolderSize has filled the total. Totals above INT64_MAX
      // are clamped because FormatSize takes a signed count, and no exact byte count is added.
      return f.totalSize == kFolderSizeUnknown ? WString() : FormatSize(int64_t(std::min<uint64_t>(f.totalSize, INT64_MAX)), false);
    default:
      return {};
  }
}

int FolderItemInfo(FolderIndex& folders, uint32_t row, const ListStore& store, const ListNodeSource* nodes,
                   WStringView volumeLabel, ListItemInfo& out) {
  out = ListItemInfo{};
  if (row >= folders.Count()) return -1;
  out.name = FolderCellText(kColName, folders, row, volumeLabel);
  out.folder = ParentFolderText(folders.Path(row));
  if (out.folder.empty()) out.folder = u"\\";
  // Sizes are worked out on demand, so this must run before the size text is read below, or that
  // cell would still be blank.
  folders.ComputeFolderSize(row, store, nodes);
  out.sizeText = FolderCellText(kColSize, folders, row, volumeLabel);
  out.nodeIndex = folders.At(row).nodeIndex;
  return 1;
}

int RecoveredName(WStringView path, WStringView name, bool useFolderNames, size_t bufferChars, WString& out) {
  if (path.size() + name.size() + 2 > bufferChars) return -1;
  if (!useFolderNames || path.size() <= 1) {
    out = WString(u"\\") + WString(name);
    return 0;
  }
  WStringView folder = path;
  const size_t colon = path.find(u':');
  // A colon at index 0 does not count as a volume separator, so the path is kept whole. Example:
  // path "C:\a" and name "f" give "\a\f".
  if (colon != WStringView::npos && colon != 0) folder = path.substr(colon + 1);
  out = WString(folder) + u'\\' + WString(name);
  return 0;
}

bool InCheckBand(int x, bool folderDisplay, bool themed) {
  const int lo = themed ? 8 : 5, hi = themed ? 18 : 15;
  // Example: x = 5 hits in folder display but not in the flat list, whose band leaves out both
  // edges.
  return folderDisplay ? (x >= lo && x <= hi) : (x > lo && x < hi);
}

uint32_t BandColour(size_t row) { return (row & 1) ? 0xE6F0E6u : 0xFFFFFFu; }

ListColours ListColoursFor(uint32_t base, uint32_t text) {
  auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
  // Integer brightness with weights per thousand: white gives 255, pure blue only 29.
  auto luma = [&](uint32_t c) { return (299 * channel(c, 16) + 587 * channel(c, 8) + 114 * channel(c, 0)) / 1000; };
  ListColours out;
  if (luma(base) >= 128) return out;
  auto mix = [&](uint32_t a, uint32_t b, int percentB) {
    uint32_t m = 0;
    // Each channel is blended on its own and truncated. With base 0x202020, text 0xFFFFFF and 10
    // percent, each channel becomes (32*90 + 255*10)/100 = 54, giving 0x363636.
    for (int shift : {16, 8, 0})
      m |= uint32_t((channel(a, shift) * (100 - percentB) + channel(b, shift) * percentB) / 100) << shift;
    return m;
  };
  out.even = base & 0xFFFFFFu;
  out.odd = mix(base, text, 10);
  out.ink = text & 0xFFFFFFu;
  out.deletedInk = 0xFF7A7Au;
  return out;
}

bool PreviewableFile(const ListNodeInfo& node) {
  if (node.size > 16777216u) return false;
  // A node with volume index 0xFFFF passes only when its first byte has the top bit set.
  if (node.volumeIndex == 0xFFFF && !(node.firstByte & 0x80)) return false;
  const WString ext = LowerExtension(node.name);
  static const char16_t* const kPictures[] = {u"jpg", u"png", u"bmp",  u"gif",  u"tif",
                                              u"jpeg", u"tiff", u"exif", u"wmf", u"emf"};
  for (const char16_t* p : kPictures)
    if (ext == p) return true;
  return false;
}

TitleTipPlacement PlaceTitleTip(int cellLeft, int cellRight, int offset, bool firstColumn, int margin, int textWidth) {
  TitleTipPlacement p;
  const int q = margin / 4;
  const int off = firstColumn ? offset + q : margin - q;
  const int width = textWidth + 5;
  const int right = cellLeft + off + width;
  // Example for a later column: margin 12 and textWidth 100 give off 9 and width 105. A cell from
  // 0 to 130 has limit 123, so right 114 fits. A cell ending at 110 has limit 103 and shows a tip
  // at 9 whose hit span runs from 6 to 117.
  const int limit = firstColumn ? cellRight - margin / 2 + 1 : cellRight - margin + 5;
  if (right < limit) return p;  // the text fits
  p.show = true;
  p.left = cellLeft + off;
  p.width = width;
  p.hitLeft = p.left - q;
  p.hitRight = p.left + width + q;
  return p;
}

int SortArrowImage(double scale, bool ascending) {
  // Images come in pairs for each scale step, descending first: scale 1.25 ascending gives 3, and
  // scale 1.5 descending gives 4.
  const int base = scale >= 1.375 ? 4 : scale >= 1.125 ? 2 : 0;
  return base + (ascending ? 1 : 0);
}

// ---- bulk formatting ----

namespace {

void AppendAscii(WString& out, const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) out.push_back(char16_t(uint8_t(*p)));
}

void AppendTwo(WString& out, int v) {
  out.push_back(char16_t(u'0' + v / 10 % 10));
  out.push_back(char16_t(u'0' + v % 10));
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Moves the day count onto a March-based calendar in 400-year eras, so leap days fall at the end
  // of a year. Example: z = 0 gives era 4, day of era 135080, year of era 369, day of year 306 and
  // mp 10, hence d = 1, m = 1 and y = 1969 + 1 = 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

constexpr int64_t kFileTimeUnits = 10000000;
constexpr int64_t kEpochSeconds = 11644473600LL;
constexpr int64_t kZoneStep = 900;  // time-zone rules change on quarter hours

}  // namespace

void CellFormatter::SizeText(int64_t bytes, bool exact, WString& out) {
  // Unit names are loaded from messages on first use and kept for the formatter's lifetime.
  if (!unitsLoaded_) {
    for (int i = 0; i < 4; ++i) units_[i] = Msg(449 + i);
    unitsLoaded_ = true;
  }
  out.clear();
  constexpr int64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10, kTiB = kGiB << 10;
  // Zero shows as 0, and every other count up to 1024 bytes shows as 1 of the smallest unit.
  if (bytes == 0 || bytes <= kKiB) {
    out.push_back(bytes == 0 ? u'0' : u'1');
    out.push_back(u' ');
    out += units_[0];
  } else {
    // The unit is chosen so the value is at least 1: 1536 bytes gives 1.50 in unit 0, and exactly
    // 1 MiB gives 1.00 in unit 1.
    const int unit = bytes < kMiB ? 0 : bytes < kGiB ? 1 : bytes < kTiB ? 2 : 3;
    const double scale = unit == 0 ? double(kKiB) : unit == 1 ? double(kMiB) : unit == 2 ? double(kGiB) : double(kTiB);
    // Two decimals, rounded exactly as printf's "%3.2f" rounds.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, double(bytes) / scale, std::chars_format::fixed, 2);
    AppendAscii(out, buf, r.ptr);
    out.push_back(u' ');
    out += units_[unit];
  }
  if (exact) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, bytes);
    out += u" (";
    AppendAscii(out, buf, r.ptr);
    out.push_back(u')');
  }
}

void CellFormatter::DateText(uint64_t fileTime, WString& out) {
  static const char16_t kInvalid[] = u"0000/00/00 00:00:00";
  out.clear();
  // Whole seconds of the file time, in units of kFileTimeUnits per second, shifted by
  // kEpochSeconds onto the epoch localtime_r uses; any fraction is dropped.
  const int64_t seconds = int64_t(fileTime / uint64_t(kFileTimeUnits)) - kEpochSeconds;
  // The starting range [1, 0) is empty, so the first call always looks up the offset.
  if (seconds < zoneStart_ || seconds >= zoneEnd_) {
    // The offset of this quarter hour, kept when both its ends agree.
    const int64_t start = seconds - ((seconds % kZoneStep) + kZoneStep) % kZoneStep;
    struct tm a {}, b {};
    const time_t ta = time_t(start), tb = time_t(start + kZoneStep - 1);
    // If the offset changes inside this quarter hour, or a lookup fails, the general formatter is
    // used and the cached range stays as it was.
    if (!localtime_r(&ta, &a) || !localtime_r(&tb, &b) || a.tm_gmtoff != b.tm_gmtoff) {
      out = FormatDateTime(fileTime);
      return;
    }
    zoneStart_ = start;
    zoneEnd_ = start + kZoneStep;
    offset_ = a.tm_gmtoff;
  }
  const int64_t local = seconds + offset_;
  // Floor division: local -1 gives day -1 and rest 86399, which is 23:59:59 of the day before.
  const int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  const int64_t rest = local - days * 86400;
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  if (y > 9999 || y < 0) {
    out = kInvalid;
    return;
  }
  const int yy = int(y);
  // The year is written as two pairs, so 1970 becomes "19" then "70".
  AppendTwo(out, yy / 100);
  AppendTwo(out, yy % 100);
  out.push_back(u'/');
  AppendTwo(out, m);
  out.push_back(u'/');
  AppendTwo(out, d);
  out.push_back(u' ');
  AppendTwo(out, int(rest / 3600));
  out.push_back(u':');
  AppendTwo(out, int(rest / 60 % 60));
  out.push_back(u':');
  AppendTwo(out, int(rest % 60));
}

void CellFormatter::FileCell(int column, const ListStore& store, size_t record, const ListNodeInfo* node,
                             WString& out) {
  switch (column) {
    case kColSize:
      if (node && !node->folder) SizeText(int64_t(node->size), true, out);
      else out.clear();
      return;
    case kColDate:
      if (node) DateText(node->time, out);
      else out.clear();
      return;
    case kColName:
      if (node) out.assign(node->name);
      else out.clear();
      return;
    case kColType:
      out = store.Type(record);
      return;
    // Same text as FolderColumnText, built straight into out.
    case kColFolder: {
      const WString& path = store.Path(record);
      const size_t slash = path.find(u'\\');
      if (slash == WString::npos) out.assign(1, u'/');
      else out.assign(path, slash, WString::npos);
      std::replace(out.begin(), out.end(), u'\\', u'/');
      return;
    }
    case kColVolume: {
      const WString& path = store.Path(record);
      const char16_t code = path.empty() ? 0 : path[0];
      // Codes of 256 and up cannot index the cache, so they go through the general function.
      if (code >= 256) {
        out = VolumeColumnText(path);
        return;
      }
      // The cached text is built with a colon so it holds the code's text. Whether the path really
      // has a colon is checked on each call below.
      if (!volumeKnown_[code]) {
        // The text depends on the code and on whether there is a colon.
        volume_[code] = VolumeColumnText(WString(1, code) + u":");
        volumeKnown_[code] = true;
      }
      if (path.find(u':') == WString::npos) out.clear();
      else out = volume_[code];
      return;
    }
    case kColStatus:
      if (!node) {
        out.clear();
        return;
      }
      if (!statusLoaded_) {
        // All eight texts are built at once from codes shifted into bits 8-10; code 0 stays empty.
        for (int c = 0; c < 8; ++c) status_[c] = StatusColumnText(uint16_t(c << 8));
        statusLoaded_ = true;
      }
      out = status_[(node->flags >> 8) & 7];
      return;
    default:
      out = FileCellText(column, store, record, node);
      return;
  }
}
