/*
 * Computes the values the application object and main frame show or apply, without any window:
 * sizes scaled from fixed units, titles and command texts built from the message table, and the
 * geometry of the docked status dialog. The frame's size and the list of opened disk images are
 * kept in the user's KeyStore branch under two keys. The size is stored as four little-endian
 * bytes per side, and the images as NUL-separated UTF-8 paths. The load functions check what they
 * read and either report failure or drop bad entries, so bad values are not passed on.
 * CommandPrompt and CommandTip cut the one text from CommandPromptSource at its first line break.
 */
#include "ui/core/AppRules.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "foundation/KeyStore.h"
#include "foundation/RegKey.h"
#include "foundation/Messages.h"
#include "foundation/UiServices.h"
#include "platform/Format.h"
#include "ui/core/CommandIds.h"

int MainWindowWidth(int language, double displayScale) {
  // Example: German at scale 1.25 gives int(1.25 * 692) = 865; English at 1.0 gives 665.
  const int units = (language == 1 || language == 3) ? 692 : 665;
  return int(displayScale * units);
}

WString MainWindowTitle() {
  WString t = kProductName;
  t += u" ";
  t += Msg(437);
  t += u" ";
  t += kVersionMajor;
  t += u".";
  t += kVersionMinor;
  return t;
}

WString HelpPathWithChm(WStringView path) {
  WString p(path);
  const size_t dot = p.rfind(u'.');
  // Only an extension of exactly three characters after the last dot qualifies: "Help.HLP" becomes
  // "Help.chm", while "Help.hl" or a path without a dot comes back unchanged.
  if (dot == WString::npos || p.size() - dot != 4) return p;
  WString ext = p.substr(dot + 1);
  // Lower-cases ASCII letters only, so the comparison ignores case; the matched letters are then
  // replaced outright.
  for (auto& c : ext)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  if (ext == u"hlp") p.replace(dot + 1, 3, u"chm");
  return p;
}

WString AboutVersionText(WStringView dateText) {
  return FormatW(u"%s %s %s.%s.%s\n%s", kProductName, Msg(437), kVersionMajor, kVersionMinor, kVersionRevision,
                 dateText);
}

WString ExecutableDateText(const std::string& path) {
  struct stat st {};
  // An empty path or a failing stat gives an empty text, which AboutVersionText places as an empty
  // second line.
  if (path.empty() || stat(path.c_str(), &st) != 0) return WString();
  std::tm tm{};
  const time_t t = st.st_mtime;
  // Uses local time, so the text follows the machine's time zone.
  localtime_r(&t, &tm);
  char date[16], clock[16];
  std::strftime(date, sizeof date, "%Y/%m/%d", &tm);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  return FormatW(u"%s %s", FromUtf8(std::string(date).substr(0, 10)), FromUtf8(std::string(clock).substr(0, 8)));
}

WString AboutNoticeText() {
  return u"Delvora reads its sources for reading only and writes recovered files to a folder you choose.";
}

WString RawDeviceWarningText() {
  return u"Delvora cannot open the disks of this computer for reading.\n"
         u"Run it as root, or as a member of the disk group, to scan disks and volumes; "
         u"disk-image files can be scanned as you are.";
}

WString FrameTitle(int sizeType, bool progressShown, int percent, int activity, int language) {
  // Only the minimised state (sizeType 1) shows a percentage. For example, percent 150 while
  // saving becomes message 112 with 100, and in French it gains a trailing "s".
  if (sizeType == 1 && progressShown) {
    const int p = std::clamp(percent, 0, 100);
    WString t = FormatW(activity == 0 ? Msg(121) : Msg(112), p);
    if (language == 3 && p > 1) t += u"s";
    return t;
  }
  // The empty result tells the caller to leave the current title in place rather than set an empty
  // one.
  if ((sizeType == 3 || sizeType == 4) && progressShown) return WString();
  return MainWindowTitle();
}

namespace {

// The column names of the Arrange and Filter commands, by column code.
int ColumnNameMessage(int column) {
  // Indexed by column code 0..6; any other code maps to message 0.
  static const int ids[7] = {45, 109, 39, 90, 96, 93, 68};
  return column >= 0 && column < 7 ? ids[column] : 0;
}

// The text of a command's own string resource where its message is empty.
WString ResourcePrompt(int id) {
  switch (id) {
    case cmd::kSessionLoad:
      return u"Load a previously saved Delvora session file";
    case cmd::kSessionSave:
      return u"Create a file to store the current state of this session";
    case cmd::kDiskImageLoad:
      return u"Load a disk image file";
    default:
      return WString();
  }
}

WString OrResource(int id, int message) {
  const WString& m = Msg(message);
  // Falls back to the built-in text only when the message table has nothing for that id.
  return m.empty() ? ResourcePrompt(id) : m;
}

}  // namespace

WString CommandPromptSource(int id, bool preview, WStringView folderViewLabel) {
  // Arrange commands are tested first, then the two seven-id ranges of filter commands. Each id's
  // offset from the first id of its range gives the column code: kFilterEditFirst + 2 formats
  // message 552 with column 2's name.
  if (const int column = cmd::ArrangeColumn(id); column >= 0) return FormatW(Msg(291), Msg(ColumnNameMessage(column)));
  if (id >= cmd::kFilterEditFirst && id < cmd::kFilterEditFirst + 7)
    return FormatW(Msg(552), Msg(ColumnNameMessage(id - cmd::kFilterEditFirst)));
  if (id >= cmd::kFilterClearFirst && id < cmd::kFilterClearFirst + 7)
    return FormatW(Msg(553), Msg(ColumnNameMessage(id - cmd::kFilterClearFirst)));
  switch (id) {
    case 57345:
    case 107:
      // These two ids share one message, with a trailing space appended.
      return Msg(172) + u" ";
    case cmd::kScan: return Msg(239);
    case cmd::kSave: return Msg(238);
    case cmd::kTrace: return Msg(173);
    case cmd::kFind: return Msg(301);
    case cmd::kProperties: return preview ? Msg(220) : Msg(278);
    case cmd::kInvert: return Msg(279);
    // The folder-view label passed in is used only when message 262 is empty.
    case cmd::kFolderView: return Msg(262).empty() ? WString(folderViewLabel) : Msg(262);
    case cmd::kVolumeAffiliationTip: return Msg(359);
    case cmd::kPartialScanTip: return StripAccelerator(Msg(357));
    case cmd::kSessionLoad: return OrResource(id, 445);
    case cmd::kSessionSave: return OrResource(id, 156);
    case cmd::kDiskImageLoad: return OrResource(id, 446);
    case cmd::kPartialScan: return Msg(401);
    case cmd::kSectorExclusion: return Msg(400);
    case cmd::kUseFolderNames: return Msg(348);
    case cmd::kVolumeAffiliation: return Msg(347);
    case cmd::kOverwriteMode: return Msg(346);
    case cmd::kDeselectAll: return Msg(402);
    case cmd::kSkipDeleted: return Msg(352);
    case cmd::kAdvancedVolumes: return Msg(62);
    case cmd::kDiskImageCreate: return Msg(256);
    case cmd::kStatusPanel: return Msg(562);
    case cmd::kSelectAll: return Msg(280);
    case cmd::kExit: return Msg(223);
    case cmd::kHelpTopics: return Msg(208);
    case cmd::kToolbar: return Msg(268);
    case cmd::kStatusBar: return Msg(237);
    default: return WString();
  }
}

WString CommandPrompt(int id, bool preview, WStringView folderViewLabel) {
  WString t = CommandPromptSource(id, preview, folderViewLabel);
  const size_t nl = t.find(u'\n');
  // A break at position 0 is ignored, so a text that starts with a newline is kept whole;
  // otherwise only the part before the first break remains.
  if (nl != WString::npos && nl >= 1) t.resize(nl);
  return t;
}

WString CommandTip(int id, WStringView folderViewLabel) {
  switch (id) {
    // Only these ids take their tip from the prompt text below. Properties and Find have fixed
    // tips, and every other id gets none.
    case cmd::kScan: case cmd::kSave: case cmd::kTrace: case cmd::kFolderView: case cmd::kVolumeAffiliationTip:
    case cmd::kPartialScanTip: case cmd::kAdvancedVolumes: case cmd::kStatusPanel: case cmd::kAbout:
    case cmd::kExit: case cmd::kHelpTopics: case cmd::kToolbar: case cmd::kStatusBar:
      break;
    case cmd::kProperties:
      return Msg(278);
    case cmd::kFind:
      return Msg(48);
    default:
      return WString();
  }
  WString t = CommandPromptSource(id, false, folderViewLabel);
  const size_t nl = t.find(u'\n');
  // A text without a line break serves whole as the tip; with one, only what follows the first
  // break is kept. This lets one message hold both a prompt line and a tip.
  if (nl != WString::npos) t = t.substr(nl + 1);
  return t;
}

void FrameMinimumSize(double scale, int* width, int* height) {
  *width = int(600 * scale);
  *height = int(480 * scale);
}

void FitFrameToArea(int areaWidth, int areaHeight, int decoration, int* width, int* height, int* minWidth,
                    int* minHeight) {
  // A zero or negative area leaves all four values untouched.
  if (areaWidth <= 0 || areaHeight <= 0) return;
  // Example: a 1366 x 768 area with decoration 40 gives 1326 x 728, so a start size of 1600 x 900
  // shrinks to 1326 x 728 and the minimums are capped the same way. The max with 1 keeps each
  // limit positive.
  const int w = std::max(1, areaWidth - decoration), h = std::max(1, areaHeight - decoration);
  *minWidth = std::min(*minWidth, w);
  *minHeight = std::min(*minHeight, h);
  *width = std::min(*width, w);
  *height = std::min(*height, h);
}

namespace {

const char kFrameKey[] = "Software\\Marbrix\\Delvora\\Window";

bool ReadSide(const char* name, int* out) {
  KeyValue v;
  // Anything but a four-byte REG_DWORD is treated as absent.
  if (KeyStore::GetValue(KeyRoot::User, kFrameKey, name, &v) != 0 || v.type != REG_DWORD || v.data.size() != 4) return false;
  uint32_t n = 0;
  // Bytes are assembled little-endian with data[0] lowest: the bytes 00 04 00 00 give 1024.
  for (int i = 3; i >= 0; --i) n = (n << 8) | uint8_t(v.data[size_t(i)]);
  if (n < 1 || n > 32767) return false;
  *out = int(n);
  return true;
}

}  // namespace

bool LoadFrameSize(int* width, int* height) {
  int w = 0, h = 0;
  // Both sides must read, and the outputs are written only when both pass, so the caller's values
  // survive a half-kept size.
  if (!ReadSide("Width", &w) || !ReadSide("Height", &h)) return false;
  *width = w;
  *height = h;
  return true;
}

bool SaveFrameSize(int width, int height) {
  if (width < 1 || width > 32767 || height < 1 || height > 32767) return false;
  auto side = [](int n) {
    KeyValue v;
    v.type = REG_DWORD;
    // Stores the value little-endian, matching ReadSide.
    for (int i = 0; i < 4; ++i) v.data.push_back(char((uint32_t(n) >> (8 * i)) & 0xFF));
    return v;
  };
  // Width is written first; if that fails, Height is not attempted and false is returned.
  return KeyStore::SetValue(KeyRoot::User, kFrameKey, "Width", side(width)) == 0 &&
         KeyStore::SetValue(KeyRoot::User, kFrameKey, "Height", side(height)) == 0;
}

namespace {
const char kImagesKey[] = "Software\\Marbrix\\Delvora\\Disk Images";
}  // namespace

std::vector<WString> LoadDiskImageList() {
  std::vector<WString> out;
  KeyValue v;
  if (KeyStore::GetValue(KeyRoot::User, kImagesKey, "Files", &v) != 0 || v.type != REG_MULTI_SZ) return out;
  size_t at = 0;
  while (at < v.data.size()) {
    // A final entry without a closing NUL is still read up to the end of the data. Consecutive
    // NULs give empty entries, which are skipped below.
    size_t end = v.data.find('\0', at);
    if (end == std::string::npos) end = v.data.size();
    const std::string path = v.data.substr(at, end - at);
    at = end + 1;
    struct stat st {};
    // Only absolute paths to something that exists and is not a directory are kept.
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const WString w = FromUtf8(path);
    // A duplicate keeps the position of its first occurrence.
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  }
  return out;
}

bool SaveDiskImageList(const std::vector<WString>& paths) {
  KeyValue v;
  v.type = REG_MULTI_SZ;
  for (const WString& p : paths) {
    if (p.empty()) continue;
    // NULs go only between entries, with none at the end, which is the layout LoadDiskImageList
    // splits.
    if (!v.data.empty()) v.data.push_back('\0');
    v.data += ToUtf8(p);
  }
  // The store is written only when the list changed: a run that opened
  // nothing leaves the user's settings file as it was.
  KeyValue kept;
  const bool has = KeyStore::GetValue(KeyRoot::User, kImagesKey, "Files", &kept) == 0;
  // When no value is stored, an empty list also counts as unchanged, so nothing is created.
  if (has ? kept.type == v.type && kept.data == v.data : v.data.empty()) return true;
  return KeyStore::SetValue(KeyRoot::User, kImagesKey, "Files", v) == 0;
}

int DockedPanelHeightChange(int central, int needed, int grownBy, int roomBelow) {
  // Example: central 400, needed 450 and roomBelow 30 give +30; with roomBelow 100 the result is
  // +50.
  if (needed > central) return std::max(0, std::min(needed - central, roomBelow));
  // Example: central 500, needed 450 and grownBy 30 give -30, so the frame shrinks by no more than
  // it grew; a negative grownBy gives 0.
  return -std::min(central - needed, std::max(0, grownBy));
}

int StatusDockGap(bool composition, double scale) {
  int g = composition ? 5 : 0;
  for (double step : {1.125, 1.375, 1.5})
    if (scale >= step) g++;
  return g;
}

Rect DockedStatusRect(const Rect& frame, const Rect& work, int gap, int height, bool* docked) {
  Rect r;
  r.left = frame.left + gap;
  r.top = frame.bottom + gap;
  // The rectangle is inset by gap on both sides and starts gap below the frame's bottom.
  r.right = r.left + frame.Width() - 2 * gap;
  r.bottom = r.top + height;
  if (r.bottom > work.bottom) {
    r.bottom = work.bottom;
    r.top = work.bottom - height;
    // The flag is only ever cleared here, never set, so the caller's value stands when the
    // rectangle fits. A null pointer is allowed.
    if (docked) *docked = false;
  }
  return r;
}

int CloseDecision(int busy, int64_t rows) {
  // A running worker takes precedence over rows in the list.
  if (busy > 0) return 1;
  if (rows > 0) return 2;
  return 0;
}
