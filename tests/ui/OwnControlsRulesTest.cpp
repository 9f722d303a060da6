// Rules of the properties dialog, the Look-for box, the own controls, the
// status bar, the viewing tips, the splash and the menu images.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/Messages.h"
#include "platform/Format.h"
#include "ui/core/CheckComboRules.h"
#include "ui/core/CommandIds.h"
#include "ui/core/ControlLook.h"
#include "ui/core/PropertyRules.h"

namespace {

class OwnUiRules : public ::testing::Test {
 protected:
  // InitMessageTable runs once for the suite, before any of its tests.
  static void SetUpTestSuite() { InitMessageTable(); }
};

// ---- preview size ----

TEST_F(OwnUiRules, PreviewSizeTable) {
  // PreviewSize fits into 320 × 240, keeping the aspect and never enlarging. 4000 × 3000 scales by
  // min(320/4000, 240/3000) = 0.08, giving 320 × 240. 300 × 4000 scales by 0.06, giving 18 × 240.
  // 640 × 100 scales by 0.5, giving 320 × 50. A non-positive side gives ok false and 0 × 0.
  // minBoxWidth is 160 × scale, so 1.25 gives 200.
  struct Case {
    int W, H;
    double scale;
    bool ok;
    int w, h, minBox;
  } cases[] = {
      {4000, 3000, 1.0, true, 320, 240, 160},  // reduced to the bitmap
      {1000, 250, 1.0, true, 320, 80, 160},    // wide: the width decides
      {100, 100, 1.0, true, 100, 100, 160},    // small: its own size
      {640, 100, 1.0, true, 320, 50, 160},     // H < 240 but W >= 320
      {100, 100, 1.25, true, 100, 100, 200},   // the box grows with the scale
      {300, 4000, 1.0, true, 18, 240, 160},    // tall
      {320, 240, 1.0, true, 320, 240, 160},    // exactly the bitmap
      {319, 239, 1.0, true, 319, 239, 160},
      {1, 100000, 1.0, true, 1, 240, 160},     // a sliver keeps one pixel
      {100000, 1, 1.0, true, 320, 1, 160},
      {0, 3000, 1.0, false, 0, 0, 160},        // a decoder's width of 0
      {4000, 0, 1.0, false, 0, 0, 160},
      {-5, 10, 1.0, false, 0, 0, 160},
  };
  for (const Case& c : cases) {
    const PreviewDims d = PreviewSize(c.W, c.H, c.scale);
    EXPECT_EQ(d.ok, c.ok) << c.W << "x" << c.H;
    EXPECT_EQ(d.width, c.w) << c.W << "x" << c.H;
    EXPECT_EQ(d.height, c.h) << c.W << "x" << c.H;
    EXPECT_EQ(d.minBoxWidth, c.minBox) << c.W << "x" << c.H;
    // The caps hold for every row, refusals included.
    EXPECT_LE(d.width, 320);
    EXPECT_LE(d.height, 240);
  }
}

TEST_F(OwnUiRules, PreviewBoxCentresSmallPictures) {
  // The box width is the larger of the picture and the minimum: 160. The height is the client
  // height less twice the margin: 207 − 16 = 191. The picture is centred, (160 − 100) / 2 = 30
  // across and (191 − 100) / 2 down.
  const PreviewBox b = PreviewBoxFor(PreviewSize(100, 100, 1.0), 160 + 3 * 8 + 23, 8);
  EXPECT_EQ(b.width, 160);
  EXPECT_EQ(b.height, 160 + 3 * 8 + 23 - 16);
  EXPECT_EQ(b.offsetX, 30);
  EXPECT_EQ(b.offsetY, (b.height - 100) / 2);
  // A full-size picture fills its box with no offsets, and the box is never shorter than it, even
  // though only 100 was given.
  const PreviewBox big = PreviewBoxFor(PreviewSize(4000, 3000, 1.0), 100, 8);
  EXPECT_EQ(big.width, 320);
  EXPECT_EQ(big.height, 240);
  EXPECT_EQ(big.offsetX, 0);
  EXPECT_EQ(big.offsetY, 0);
}

// ---- property rows ----

// The end test reads a whole file's end at once; it answers as reading
// it all does (the last scan's start, then an end after it), for bytes of
// every mix of markers, stuffing and cuts.
TEST_F(OwnUiRules, JpegEndAsAFullReadFindsIt) {
  // This is the reference. It finds the last FF DA scanning backward, then any FF D9 starting two
  // bytes past it. Without an SOI, or with fewer than 4 bytes, it returns false.
  auto fullRead = [](const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t sos = 0;
    bool found = false;
    for (size_t i = b.size() - 1; i > 0 && !found; i--)
      if (b[i - 1] == 0xFF && b[i] == 0xDA) sos = i - 1, found = true;
    if (!found) return false;
    for (size_t i = sos + 2; i + 1 < b.size(); i++)
      if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
    return false;
  };
  // Marker bytes, a zero for stuffing after FF, and one ordinary byte, so short strings hit every
  // mix.
  const uint8_t alphabet[] = {0xFF, 0xD8, 0xD9, 0xDA, 0x00, 0x12};
  uint32_t seed = 12345;
  int ends = 0;
  for (int n = 0; n < 20000; ++n) {
    std::vector<uint8_t> b = {0xFF, 0xD8};
    // 2 to 15 random bytes follow the SOI.
    const size_t len = 2 + n % 14;
    for (size_t i = 0; i < len; ++i) {
      // Linear congruential step. The bits from 16 up pick the byte, and the fixed seed makes
      // every run identical.
      seed = seed * 1103515245u + 12345u;
      b.push_back(alphabet[(seed >> 16) % 6]);
    }
    EXPECT_EQ(JpegHasEnd(b.data(), b.size()), fullRead(b));
    ends += fullRead(b);
  }
  // Guards that enough strings really end, so the comparison is not won by answering false.
  EXPECT_GT(ends, 100);
  // The scan data holds an FF 00 stuffing pair. Cutting the last byte splits the FF D9 end, so it
  // is no longer found.
  const uint8_t whole[] = {0xFF, 0xD8, 0xFF, 0xDA, 1, 0xFF, 0, 2, 0xFF, 0xD9};
  EXPECT_TRUE(JpegHasEnd(whole, sizeof whole));
  EXPECT_FALSE(JpegHasEnd(whole, sizeof whole - 1));
}

TEST_F(OwnUiRules, FileRowTable) {
  // With kNumber and kind 1, row 6 shows the full 64-bit location: 0x100000001 = 4294967297. Row 5
  // stays empty when the second argument is false.
  PropertyRecord r;
  r.flags = PropertyRecord::kDetails | PropertyRecord::kNumber;
  r.name = u"a.jpg";
  r.folder = u"C:\\Pictures";
  r.dateText = u"2024/01/02 03:04";
  r.sizeText = u"12.00 KB";
  r.recordNumber = 42;
  r.numberKind = 1;
  r.location = 0x100000001LL;
  r.state = u"Deleted, Poor";
  PropertyRows rows = FillPropertyRows(r, false);
  EXPECT_EQ(rows[0], (PropertyRow{u"Filename", u"a.jpg"}));
  EXPECT_EQ(rows[1], (PropertyRow{u"Folder", u"C:\\Pictures"}));
  EXPECT_EQ(rows[2], (PropertyRow{u"Modified Date", u"2024/01/02 03:04"}));
  EXPECT_EQ(rows[3], (PropertyRow{u"Size", u"12.00 KB"}));
  EXPECT_EQ(rows[4], (PropertyRow{u"Record Number", u"42"}));
  EXPECT_EQ(rows[5], PropertyRow{});
  EXPECT_EQ(rows[6], (PropertyRow{u"MFT Entry Sector Number", u"4294967297"}));
  EXPECT_EQ(rows[7], (PropertyRow{u"Status", u"Deleted, Poor"}));
  // FAT: the low 32 bits, unsigned; other kinds read "Inode number".
  struct Kind {
    // Beyond the existing rule, kinds 4 and 0 also keep only the low 32 bits, read signed:
    // 0x700000007 gives 7 and -3 stays -3. 0xFFFFFFFF00000005 gives 5, and 0xFFFFFFFF gives
    // 4294967295, not -1.
    uint8_t kind;
    int64_t location;
    const char16_t* label;
    const char16_t* value;
  } kinds[] = {{2, int64_t(0xFFFFFFFF00000005ULL), u"Cluster Number", u"5"},
               {3, 0xFFFFFFFFLL, u"Cluster Number", u"4294967295"},
               {4, 0x700000007LL, u"Inode number", u"7"},
               {0, -3, u"Inode number", u"-3"}};
  for (const Kind& k : kinds) {
    r.numberKind = k.kind;
    r.location = k.location;
    EXPECT_EQ(FillPropertyRows(r, false)[6], (PropertyRow{k.label, k.value})) << int(k.kind);
  }
  // No record number: row 4 empty; folder row: rows 2, 4, 6 unlabelled.
  r.recordNumber = -1;
  EXPECT_EQ(FillPropertyRows(r, false)[4].value, u"");
  r.displayMode = 1;
  rows = FillPropertyRows(r, false);
  EXPECT_EQ(rows[2].label, u"");
  EXPECT_EQ(rows[4].label, u"");
  EXPECT_EQ(rows[6], PropertyRow{});
  EXPECT_EQ(rows[7], PropertyRow{});
}

TEST_F(OwnUiRules, RunsRowOnlyWithTraceAndCapped) {
  PropertyRecord r;
  r.flags = PropertyRecord::kDetails | PropertyRecord::kNumber;
  r.recordNumber = 5;
  r.numberKind = 1;
  // The first four bytes are a little-endian length, 3. That many bytes follow as hex, "11ab05",
  // and the trailing 0x99 is left out. Row 5 appears only when the second argument is true.
  r.nodeData = {3, 0, 0, 0, 0x11, 0xAB, 0x05, 0x99};
  EXPECT_EQ(FillPropertyRows(r, false)[5], PropertyRow{});
  EXPECT_EQ(FillPropertyRows(r, true)[5], (PropertyRow{u"Runs", u"11ab05"}));
  // A stored length past the block's end is cut to the block.
  r.nodeData = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
  EXPECT_EQ(FillPropertyRows(r, true)[5].value, u"0102");
  // The display limit.
  std::vector<uint8_t> big(4 + 100000, 0xEE);
  // A0 86 01 00 read little-endian is 100000. The text is cut to kRunsDisplayLimit bytes at two
  // hex digits each. Fewer than 4 bytes, or null, gives empty text.
  big[0] = 0xA0, big[1] = 0x86, big[2] = 0x01;  // 100000
  EXPECT_EQ(RunsHexText(big.data(), big.size()).size(), kRunsDisplayLimit * 2);
  EXPECT_EQ(RunsHexText(big.data(), 3), u"");
  EXPECT_EQ(RunsHexText(nullptr, 0), u"");
}

TEST_F(OwnUiRules, VolumeRowTable) {
  PropertyRecord r;
  r.flags = PropertyRecord::kVolume;
  // The letter code 95 shows as "2": from 93 up, codes appear as numbers code − 93, so 255 gives
  // 162. 256 is formatted as a character with a colon.
  r.displayMode = 2;
  r.volume.label = u"DATA";
  r.volume.letterCode = 93 + 2;
  r.volume.firstSector = 2048;
  r.volume.sectorCount = 20480;
  r.volume.fileSystem = u"NTFS";
  const PropertyRows rows = FillPropertyRows(r, true);
  EXPECT_EQ(rows[0], (PropertyRow{u"Label", u"DATA"}));
  EXPECT_EQ(rows[1], (PropertyRow{u"Volume", u"2"}));
  EXPECT_EQ(rows[2], PropertyRow{});
  EXPECT_EQ(rows[3], (PropertyRow{u"Starting sector", u"2048"}));
  // 20480 × 512 = 10485760 bytes, which is 10.00 MB.
  EXPECT_EQ(rows[4], (PropertyRow{u"Capacity", u"10.00 MB (20480 sectors)"}));
  EXPECT_EQ(rows[5], (PropertyRow{u"File system", u"NTFS"}));
  EXPECT_EQ(rows[6], PropertyRow{});
  EXPECT_EQ(VolumeLetterText('C'), u"C:");
  EXPECT_EQ(VolumeLetterText(93), u"0");
  EXPECT_EQ(VolumeLetterText(255), u"162");
  EXPECT_EQ(VolumeLetterText(256), FormatW(u"%c:", 256));
  // Overflowing products show "?".
  EXPECT_EQ(CapacityText(INT64_MAX / 2, 4096), u"? (4611686018427387903 sectors)");
  EXPECT_EQ(CapacityText(-1, 512), u"? (-1 sectors)");
  EXPECT_EQ(CapacityText(8, 4096), u"32.00 KB (8 sectors)");
}

// ---- Look-for text ----

TEST_F(OwnUiRules, TidyTable) {
  // Spaces around separators are trimmed, and runs of separators collapse to the first kind (",,,"
  // becomes ","; ";;" becomes ";"). Runs of stars collapse, and a "?" beside a "*" is absorbed:
  // "a*?*b" becomes "a*b".
  struct Case {
    const char16_t *in, *out;
  } cases[] = {
      {u"  *.jpg; *.png  ", u"*.jpg;*.png"},
      {u"*.jpg , *.png", u"*.jpg,*.png"},
      {u"*.jpg,,,*.png;;*.gif", u"*.jpg,*.png;*.gif"},
      {u"***.doc", u"*.doc"},
      {u"a*?*b", u"a*b"},
      {u"?*x", u"*x"},
      {u", ,", u","},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(TidyLookForText(c.in), c.out) << ToUtf8(c.in);
}

TEST_F(OwnUiRules, FindAndClassifyTables) {
  // FindLookForPattern returns the index of a whole pattern between separators, case-sensitive, or
  // -1. So "*.pn" is not found in "*.png", and "*.jpg" is found at 7, not inside "*.jpeg".
  struct Find {
    const char16_t *text, *pattern;
    int at;
  } finds[] = {
      {u"*.jpg,*.png", u"*.png", 6}, {u"*.jpg,*.png", u"*.pn", -1}, {u"*.jpeg,*.jpg", u"*.jpg", 7},
      {u"*", u"*", 0},               {u"a*,*", u"*", 3},            {u"", u"*", -1},
      {u"*.JPG", u"*.jpg", -1},
  };
  for (const Find& f : finds) EXPECT_EQ(FindLookForPattern(f.text, f.pattern), f.at) << ToUtf8(f.text);
  // Here 1 goes to "*." with a plain extension, even "*.tar gz". -1 goes to "*", "*?" and "x**".
  // Everything else gets 0, including "*.*", wildcards after the dot, a quote, or no leading "*.".
  struct Cls {
    const char16_t* p;
    int c;
  } cls[] = {{u"*", -1}, {u"*?", -1}, {u"x**", -1}, {u"?", 0},   {u"*.jpg", 1}, {u"*.", 1},
             {u"*.*", 0}, {u"*.a?", 0}, {u"a.jpg", 0}, {u"*.t\"x", 0}, {u"*.tar gz", 1}, {u"", 0}};
  for (const Cls& c : cls) EXPECT_EQ(ClassifyLookForPattern(c.p), c.c) << ToUtf8(c.p);
}

TEST_F(OwnUiRules, UpdateAndSplitTables) {
  // Adding appends "*.ext" after a comma unless that whole pattern is already present. Removing
  // drops the pattern and its separator. "pg" matches no whole pattern in "*.jpg", so nothing is
  // removed.
  EXPECT_EQ(UpdateLookForText(u"", u"jpg", true), u"*.jpg");
  EXPECT_EQ(UpdateLookForText(u"*.jpg", u"png", true), u"*.jpg,*.png");
  EXPECT_EQ(UpdateLookForText(u"*.jpg,*.png", u"png", true), u"*.jpg,*.png");
  EXPECT_EQ(UpdateLookForText(u"*.jpg,*.png", u"jpg", false), u"*.png");
  EXPECT_EQ(UpdateLookForText(u"*.jpg;;*.png", u"png", false), u"*.jpg");
  EXPECT_EQ(UpdateLookForText(u"*,*.jpg", u"*", false), u"*.jpg");
  EXPECT_EQ(UpdateLookForText(u"*.jpg", u"pg", false), u"*.jpg");
  // Forward slashes become backslashes. Names and folders are joined with commas, whatever the
  // input separator. A pattern without a folder contributes "*", and a bare folder gives the name
  // "*". ScanFolderPatterns is non-empty here only when the text names one pattern with a folder.
  struct Split {
    const char16_t *text, *names, *folders, *scanFolders;
  } splits[] = {
      {u"C:\\Docs\\*.doc", u"*.doc", u"C:\\Docs\\", u"C:\\Docs\\"},
      {u"C:/Docs/*.doc", u"*.doc", u"C:\\Docs\\", u"C:\\Docs\\"},
      {u"C:\\Docs\\", u"*", u"C:\\Docs\\", u"C:\\Docs\\"},
      {u"*.jpg,*.png", u"*.jpg,*.png", u"*,*", u""},
      {u"C:\\A\\*.doc;D:\\B\\*.xls", u"*.doc,*.xls", u"C:\\A\\,D:\\B\\", u""},
      {u"*.jpg", u"*.jpg", u"*", u""},
  };
  for (const Split& s : splits) {
    const LookForSplit r = SplitLookForText(s.text);
    EXPECT_EQ(r.names, s.names) << ToUtf8(s.text);
    EXPECT_EQ(r.folders, s.folders) << ToUtf8(s.text);
    EXPECT_EQ(ScanFolderPatterns(r), s.scanFolders) << ToUtf8(s.text);
  }
}

TEST_F(OwnUiRules, CheckComboModelCases) {
  // Line indexes follow SetLines: 0 "*", 1 jpg, 2 png, 3 jpeg, 4 pg.
  CheckComboModel m;
  m.SetLines({u"*", u"jpg", u"png", u"jpeg", u"pg"});
  // Two lines on an empty text, then the first unchecked.
  m.Toggle(1);
  m.Toggle(2);
  EXPECT_EQ(m.Text(), u"*.jpg,*.png");
  m.Toggle(1);
  EXPECT_EQ(m.Text(), u"*.png");
  EXPECT_FALSE(m.Checked(1));
  EXPECT_TRUE(m.Checked(2));
  // Checking a line while line 0 is checked unchecks line 0 and its "*".
  m.SetAll(true);
  EXPECT_EQ(m.Text(), u"*");
  m.Toggle(3);
  EXPECT_FALSE(m.Checked(0));
  EXPECT_EQ(m.Text(), u"*.jpeg");
  // "*" among others: line 0 and "*" alone after the drop-down.
  m.SetText(u"*.jpg, *");
  // DropDown reads the typed text back into the checks and tidies the text.
  m.DropDown();
  EXPECT_TRUE(m.Checked(0));
  for (size_t i = 1; i < m.LineCount(); i++) EXPECT_FALSE(m.Checked(i));
  EXPECT_EQ(m.Text(), u"*");
  // "*.*" is neither: nothing checked.
  m.SetAll(false);
  m.SetText(u"*.*");
  m.DropDown();
  for (size_t i = 0; i < m.LineCount(); i++) EXPECT_FALSE(m.Checked(i));
  // Typed patterns check their lines; an unknown extension checks none; a
  // line the text no longer names is unchecked; "pg" is not found in "jpg".
  m.SetText(u" *.jpg ; *.xyz ");
  m.DropDown();
  EXPECT_EQ(m.Text(), u"*.jpg;*.xyz");
  EXPECT_TRUE(m.Checked(1));
  EXPECT_FALSE(m.Checked(4));
  EXPECT_FALSE(m.Checked(3));
  m.SetText(u"*.png");
  m.DropDown();
  EXPECT_FALSE(m.Checked(1));
  EXPECT_TRUE(m.Checked(2));
  m.SetText(u"*.xyz");
  m.DropDown();
  for (size_t i = 0; i < m.LineCount(); i++) EXPECT_FALSE(m.Checked(i));
  EXPECT_EQ(m.LineOf(u"pg"), 4);
  EXPECT_EQ(m.LineOf(u"p"), -1);
}

// ---- own controls ----

TEST_F(OwnUiRules, GlassAndTabTables) {
  // Glass state order is pressed 3, then disabled 0, then hover 2, else 1. Text colour ignores
  // pressed: disabled (187,187,221), hover blue, else black.
  struct G {
    bool pressed, disabled, hover;
    int state;
    Rgb text;
  } glass[] = {{true, false, false, 3, {0, 0, 0}},       {false, true, false, 0, {187, 187, 221}},
               {false, false, true, 2, {0, 0, 255}},     {false, false, false, 1, {0, 0, 0}},
               {true, false, true, 3, {0, 0, 255}}};
  for (const G& g : glass) {
    EXPECT_EQ(GlassStateIndex(g.pressed, g.disabled, g.hover), g.state);
    EXPECT_EQ(GlassTextColour(g.disabled, g.hover), g.text);
  }
  // A disabled glass button with no disabled icon shows the normal icon.
  EXPECT_EQ(GlassIcon(true, false, false, true), IconChoice::kNormal);
  EXPECT_EQ(GlassIcon(true, false, true, true), IconChoice::kDisabled);
  EXPECT_EQ(GlassIcon(false, true, true, true), IconChoice::kHover);
  EXPECT_EQ(GlassIcon(false, true, true, false), IconChoice::kNormal);
  // A selected tab is state 1 with black text, even when disabled or hovered. An unselected tab is
  // hover 2 with black text, else 0: grey if disabled, white otherwise.
  struct T {
    bool selected, hover, disabled;
    int state;
    Rgb text;
  } tabs[] = {{true, false, false, 1, {0, 0, 0}},  {true, false, true, 1, {0, 0, 0}},  // never drawn disabled
              {false, true, false, 2, {0, 0, 0}},  {false, false, true, 0, {187, 187, 187}},
              {false, false, false, 0, {255, 255, 255}}};
  for (const T& t : tabs) {
    EXPECT_EQ(TabStateIndex(t.selected, t.hover), t.state);
    EXPECT_EQ(TabTextColour(t.selected, t.hover, t.disabled), t.text);
  }
  // Selected and unselected tabs place their text and focus rectangle differently; both sets of
  // insets are checked.
  EXPECT_EQ(TabTextInsets(true).textBottom, 5);
  EXPECT_EQ(TabTextInsets(true).focusTop, 4);
  EXPECT_EQ(TabTextInsets(false).textTop, 4);
  EXPECT_EQ(TabTextInsets(false).focusTop, 12);
}

TEST_F(OwnUiRules, ImageButtonAndCheckTables) {
  // Precedence is disabled 4, then pressed 3, then hover 2, then focused 5, else 1.
  struct S {
    bool disabled, pressed, hover, focused;
    int state;
  } states[] = {{true, true, true, true, 4}, {false, true, true, true, 3}, {false, false, true, true, 2},
                {false, false, false, true, 5}, {false, false, false, false, 1}};
  for (const S& s : states) EXPECT_EQ(ImgButtonThemeState(s.disabled, s.pressed, s.hover, s.focused), s.state);
  EXPECT_EQ(ImgButtonImage(true, false, false, false), IconChoice::kNone);
  EXPECT_EQ(ImgButtonImage(true, true, true, true), IconChoice::kDisabled);
  EXPECT_EQ(ImgButtonImage(false, true, false, false), IconChoice::kNormal);
  EXPECT_EQ(ImgButtonImage(false, true, false, true), IconChoice::kHover);
  // White turns to (8,69,34) only when both flags are true.
  EXPECT_EQ(ImgButtonTextColour({255, 255, 255}, true, true), (Rgb{8, 69, 34}));
  EXPECT_EQ(ImgButtonTextColour({255, 255, 255}, true, false), (Rgb{255, 255, 255}));
  // Image above text: 80 x 70 button, 32 x 32 image, 14 high text.
  ImgButtonLayout l = LayOutImgButton(80, 70, 32, 32, 14, true, true, 1.0);
  // The image is centred across: (80 − 32) / 2 = 24. The text starts 5 below the image.
  EXPECT_EQ(l.imageX, 24);
  EXPECT_EQ(l.imageY, (70 - 32 - 14 - 5) / 2);  // g = 8 > 5
  EXPECT_EQ(l.textTop, l.imageY + 32 + 5);
  // At 50 high, 50 − 32 − 14 = 4 leaves no room for the gap of 5, so the image sits at 1 and the
  // gap shrinks to 1.
  l = LayOutImgButton(80, 50, 32, 32, 14, true, true, 1.0);
  EXPECT_EQ(l.imageY, 1);
  EXPECT_EQ(l.textTop, 1 + 32 + 1);
  // The image sits beside the text, centred down at (24 − 16) / 2 = 4. With the seventh argument
  // false it is centred across the full width: (100 − 16) / 2 = 42.
  l = LayOutImgButton(100, 24, 16, 16, 14, false, true, 1.5);
  EXPECT_EQ(l.imageX, 12);
  EXPECT_EQ(l.imageY, 4);
  EXPECT_EQ(l.textLeft, 19);
  EXPECT_EQ(LayOutImgButton(100, 24, 16, 16, 14, false, false, 1.5).imageX, 42);
  // Checked states 5 to 8 mirror unchecked 1 to 4. Disabled (4/8) beats pressed (3/7), which beats
  // hover (2/6).
  struct C {
    bool checked, pressed, hover, disabled;
    int state;
  } checks[] = {{true, true, true, false, 7},  {true, false, true, false, 6}, {true, false, false, false, 5},
                {true, true, true, true, 8},   {false, true, true, false, 3}, {false, false, true, false, 2},
                {false, false, false, false, 1}, {false, true, false, true, 4}};
  for (const C& c : checks) EXPECT_EQ(CheckBoxThemeState(c.checked, c.pressed, c.hover, c.disabled), c.state);
  // Disabled text is (170,170,170) whatever the colour; enabled text keeps its own colour.
  EXPECT_EQ(CheckTextColour({255, 255, 255}, false), (Rgb{170, 170, 170}));
  EXPECT_EQ(StaticTextColour({255, 0, 0}, false), (Rgb{170, 170, 170}));
  EXPECT_EQ(StaticTextColour({255, 0, 0}, true), (Rgb{255, 0, 0}));
  EXPECT_EQ(GroupCaptionColour({0xFF, 0xAE, 0x29}, false), (Rgb{170, 170, 170}));
}

TEST_F(OwnUiRules, SplitterAndLookInFace) {
  struct Sp {
    int pos, lo, hi, out;
  } sp[] = {{5, 30, 760, 30}, {900, 30, 760, 760}, {250, 30, 760, 250}, {-40, 30, 760, 30}, {50, 30, 10, 30}};
  // pos is clamped to [lo, hi]; when hi < lo the low bound wins, so (50, 30, 10) gives 30.
  for (const Sp& s : sp) EXPECT_EQ(ClampSplitter(s.pos, s.lo, s.hi), s.out);
  // The first flag wins with 4, then the second with 3, then the third with 2, else 1.
  EXPECT_EQ(LookInFaceState(true, true, true), 4);
  EXPECT_EQ(LookInFaceState(false, true, true), 3);
  EXPECT_EQ(LookInFaceState(false, false, true), 2);
  EXPECT_EQ(LookInFaceState(false, false, false), 1);
  EXPECT_TRUE(LookInShowsFocus(true, false));
  EXPECT_FALSE(LookInShowsFocus(true, true));
  // A negative index, or a negative second value (a heading), shows no text.
  EXPECT_FALSE(LookInShowsText(-1, 0));
  EXPECT_FALSE(LookInShowsText(0, -3));  // a heading
  EXPECT_TRUE(LookInShowsText(1, 3));
  EXPECT_EQ(LookInTextColour(true, true), FaceColour::kHighlightText);
  EXPECT_EQ(LookInTextColour(false, true), FaceColour::kWindowText);
  EXPECT_EQ(LookInTextColour(true, false), FaceColour::kGrayText);
}

// ---- status bar, viewing tips, splash ----

TEST_F(OwnUiRules, StatusBarPane) {
  // A hidden pane is 0 wide; otherwise it is the given width plus 2.
  EXPECT_EQ(StatusPaneWidth(true, 50), 0);
  EXPECT_EQ(StatusPaneWidth(false, 50), 52);
  WString remembered;
  // remembered keeps the last non-idle text. Once "Scanning" has been seen, the idle text is
  // answered with "Scanning" instead.
  EXPECT_EQ(StatusIdleText(u"For Help, Press F1", remembered), u"For Help, Press F1");
  EXPECT_EQ(StatusIdleText(u"Scanning", remembered), u"Scanning");
  EXPECT_EQ(StatusIdleText(u"For Help, Press F1", remembered), u"Scanning");
}

TEST_F(OwnUiRules, ViewingTipsTables) {
  // Column 6 grows with the first argument and with the scale: 140 × 1.25 = 175.
  EXPECT_EQ(ViewingHeaderWidths(0, 1.0), (std::array<int, 7>{95, 65, 80, 65, 65, 65, 105}));
  EXPECT_EQ(ViewingHeaderWidths(5, 1.0)[6], 140);
  EXPECT_EQ(ViewingHeaderWidths(5, 1.25)[6], 175);
  EXPECT_EQ(ViewingHeaderWidths(9, 1.0)[3], 80);
  EXPECT_EQ(ViewingHeaderWidths(8, 1.5)[0], 165);
  // Heights fit one line per whole 400 of width plus one: 300 gives 1 line (13), 900 gives 3 (39).
  EXPECT_EQ(ViewingTipHeight(13, 300, 400), 13);
  EXPECT_EQ(ViewingTipHeight(13, 900, 400), 39);
  const ViewingLayout a = LayOutViewingTips(13, 300, 13, 300, 400, 1.0);
  const ViewingLayout b = LayOutViewingTips(13, 300, 13, 2000, 400, 1.0);
  EXPECT_EQ(a.tip1Y, 20);
  EXPECT_EQ(a.image1Y, 20 + 13 + 6);
  EXPECT_EQ(a.tip2Y, a.image1Y + 26 + 20);
  EXPECT_EQ(a.headerY, a.tip2Y + 13 + 6);
  EXPECT_EQ(a.lineY, a.headerY + 20 + 20);
  // A long tip pushes the header and the line down.
  EXPECT_EQ(b.headerY - a.headerY, 13 * 5);
  EXPECT_EQ(b.lineY - a.lineY, 13 * 5);
}

TEST_F(OwnUiRules, SplashRects) {
  // The right edge stays at 518 while the left moves in for wider text, from 200 to 110.
  EXPECT_EQ(SplashProductRect(200, 20), (PixRect{200, 115, 518, 140}));
  EXPECT_EQ(SplashProductRect(400, 20), (PixRect{110, 115, 518, 140}));
  // A text 361 wide fits one line of 13 above the bottom at 310. At 362 it takes a second line, so
  // the top moves to 284. A width of 0 gives zero height.
  EXPECT_EQ(SplashNoticeRect(361, 13), (PixRect{160, 297, 520, 310}));
  EXPECT_EQ(SplashNoticeRect(362, 13), (PixRect{160, 284, 520, 310}));
  EXPECT_EQ(SplashNoticeRect(0, 13), (PixRect{160, 310, 520, 310}));
}

// ---- menus ----

TEST_F(OwnUiRules, MenuImagesAndShortcuts) {
  // The scan image is 0 normally, 2 with activity 0, and back to 0 with activity 1. Save shows 1,
  // or 2 with activity 1. Toolbar images map to menu images 3 to 9, and a command without one
  // gives -1.
  EXPECT_EQ(GetImageIndex(cmd::kScan, -1, -1), 0);
  EXPECT_EQ(GetImageIndex(cmd::kScan, 0, -1), 2);
  EXPECT_EQ(GetImageIndex(cmd::kScan, 1, -1), 0);
  EXPECT_EQ(GetImageIndex(cmd::kSave, -1, -1), 1);
  EXPECT_EQ(GetImageIndex(cmd::kSave, 1, -1), 2);
  EXPECT_EQ(GetImageIndex(cmd::kProperties, -1, ToolbarImageOf(cmd::kProperties, false, false)), 3);
  EXPECT_EQ(GetImageIndex(cmd::kProperties, -1, ToolbarImageOf(cmd::kProperties, true, false)), 4);
  EXPECT_EQ(GetImageIndex(cmd::kFolderView, -1, ToolbarImageOf(cmd::kFolderView, false, true)), 6);
  EXPECT_EQ(GetImageIndex(cmd::kAdvancedVolumes, -1, ToolbarImageOf(cmd::kAdvancedVolumes, false, false)), 7);
  EXPECT_EQ(GetImageIndex(cmd::kHelpTopics, -1, ToolbarImageOf(cmd::kHelpTopics, false, false)), 9);
  EXPECT_EQ(GetImageIndex(cmd::kExit, -1, ToolbarImageOf(cmd::kExit, false, false)), -1);
  struct K {
    int command, activity;
    const char16_t* text;
  } keys[] = {{cmd::kScan, -1, u"Ctrl+S"},      {cmd::kSave, -1, u"Ctrl+R"},  // not the stored Ctrl+V
              {cmd::kScan, 0, u"Ctrl+P"},       {cmd::kSave, 1, u"Ctrl+P"},
              {cmd::kProperties, -1, u"F3"},    {cmd::kSelectAll, -1, u"Ctrl+A"},
              {cmd::kDeselectAll, -1, u"Ctrl+D"}, {cmd::kInvert, -1, u"Ctrl+I"},
              {cmd::kFind, -1, u"Ctrl+F"},      {cmd::kExit, -1, u""}};
  // An activity moves the Ctrl+P shortcut to the command it matches; Exit has no shortcut.
  for (const K& k : keys) EXPECT_EQ(BoundShortcutText(k.command, k.activity), k.text) << k.command;
}

}  // namespace
