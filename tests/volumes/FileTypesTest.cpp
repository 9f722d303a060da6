/*
 * Tests the file-type table and its lookups. The first three indexes are internal kinds with no
 * extension, and after them come extensions sorted without regard to case. ExtensionToType maps
 * the text after a name's last dot to an index, from UTF-16 or from 8-bit strings. HdrTypeMatches
 * tells whether a header type fits a name's extension.
 */
#include "volumes/FileTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(FileTypes, TableHoldsThreeInternalKindsThenSortedExtensions) {
  // Indexes 0 to 2 hold the internal kinds INFO2, IDX and BMAP, so they have no extension.
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(FileTypeExtension(t).empty()) << t;
  EXPECT_STREQ(FileTypeName(kTypeInfo2), "INFO2");
  EXPECT_STREQ(FileTypeName(kTypeIdx), "IDX");
  EXPECT_STREQ(FileTypeName(kTypeBmap), "BMAP");
  EXPECT_TRUE(FileTypeExtension(kTypeAvi) == u"avi");
  EXPECT_TRUE(FileTypeExtension(kTypeZip) == u"zip");
  // The strict order from index 3 on is what lets a sorted lookup find each extension.
  for (int t = 4; t < kFileTypeCount; ++t)
    EXPECT_LT(CompareNoCase(FileTypeExtension(t - 1), FileTypeExtension(t)), 0) << t;
  // Indexes out of range give an empty extension and the name "?", not a read past the table.
  EXPECT_TRUE(FileTypeExtension(-1).empty());
  EXPECT_TRUE(FileTypeExtension(kFileTypeCount).empty());
  EXPECT_STREQ(FileTypeName(kFileTypeCount), "?");
}

TEST(FileTypes, EveryExtensionFindsItsOwnIndex) {
  for (int t = kTypeAvi; t < kFileTypeCount; ++t) {
    WString name = u"file." + WString(FileTypeExtension(t));
    EXPECT_EQ(ExtensionToType(name), t) << FileTypeName(t);
    WString upper;
    for (char16_t c : name) upper += AsciiUpper(c);
    // ASCII uppercase must find the same index, so the match folds case.
    EXPECT_EQ(ExtensionToType(upper), t) << FileTypeName(t);
  }
}

struct ExtCase {
  const char16_t* name;
  int type;
};

TEST(FileTypes, ClassifiesNames) {
  // Only the text after the last dot counts ("backup.tar.zip" is zip, ".zip" is zip). A slash
  // after the dot, or a letter such as é, İ or Ű, matches no type, because case folding covers
  // ASCII only.
  const ExtCase cases[] = {{u"IMG_0001.JPG", kTypeJpg},   {u"a.jpg", kTypeJpg},         {u"a.JpG", kTypeJpg},
                           {u"noext", kNoFileType},       {u"ends.", kNoFileType},      {u"", kNoFileType},
                           {u"backup.tar.zip", kTypeZip}, {u"r.docx", kTypeDocx},       {u"r.doc", kTypeDoc},
                           {u"r.docxx", kNoFileType},     {u"r.do", kNoFileType},       {u".zip", kTypeZip},
                           {u"a.zip/inner", kNoFileType}, {u"x.mp3", kTypeMp3},         {u"x.aaa", kNoFileType},
                           {u"x.zzz", kNoFileType},       {u"x.j\u00E9g", kNoFileType}, {u"x.\u0130pg", kNoFileType},
                           {u"x.JPG\u00E9", kNoFileType}, {u"x.j\u0170g", kNoFileType}};
  for (const auto& c : cases) {
    EXPECT_EQ(int(ExtensionToType(c.name)), c.type) << ToUtf8(c.name);
    // A name of 8-bit characters, as a session file keeps it, alike.
    const WStringView w(c.name);
    // Only names whose every unit is below 256 can become Latin-1 bytes for the 8-bit lookup.
    if (std::all_of(w.begin(), w.end(), [](char16_t u) { return u < 256; })) {
      const std::string latin1(w.begin(), w.end());
      EXPECT_EQ(int(ExtensionToType(std::string_view(latin1))), c.type) << ToUtf8(c.name);
    }
  }
  // A NUL is a character of the extension like any other.
  EXPECT_EQ(ExtensionToType(WStringView(u"a.doc\0", 6)), kNoFileType);
  EXPECT_EQ(ExtensionToType(std::string_view("a.jp\0g", 7)), kNoFileType);
  // A non-ASCII byte in the extension matches nothing, while one in the stem ("\xE9t\xE9") does
  // not matter.
  EXPECT_EQ(ExtensionToType(std::string_view("a.\xC9PG")), kNoFileType);
  EXPECT_EQ(ExtensionToType(std::string_view("\xE9t\xE9.PnG")), kTypePng);
}

TEST(FileTypes, HdrTypeMatchesByExtension) {
  struct Case {
    const char16_t* name;
    int type;
    bool matches;
  };
  // A ".doc" name fits the doc, xls and ppt headers, and ".zip" fits zip and the three Office XML
  // types; the reverse ("a.docx" read as zip) does not match.
  const Case cases[] = {
      {u"a.doc", kTypeDoc, true},   {u"a.doc", kTypeXls, true},   {u"a.doc", kTypePpt, true},
      {u"a.DOC", kTypePpt, true},   {u"a.doc", kTypeDocx, false}, {u"a.doc", kTypeZip, false},
      {u"a.zip", kTypeZip, true},   {u"a.zip", kTypeDocx, true},  {u"a.zip", kTypePptx, true},
      {u"a.zip", kTypeXlsx, true},  {u"a.zip", kTypeDoc, false},  {u"a.docx", kTypeZip, false},
      {u"a.docx", kTypeDocx, true}, {u"a.xls", kTypeDoc, false},  {u"a.xlsx", kTypeXlsx, true},
      {u"a.jpg", kTypeJpg, true},   {u"a.jpg", kTypeTif, false},  {u"a.tif", kTypeCr2, false},
      {u"noext", kTypeJpg, false},  {u"a.xyz", kTypeZip, false},  {u"a.", kTypeDoc, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HdrTypeMatches(c.type, c.name), c.matches) << ToUtf8(c.name) << " as " << FileTypeName(c.type);
}

}  // namespace
