/*
 * Tests how a name from a volume's model becomes a path below a chosen destination folder.
 * DestinationComponent makes one name safe and fits it into kMaxComponentBytes of UTF-8.
 * WindowsSafeBelow also replaces Windows's characters, but only below the root.
 * BuildDestinationPath joins the root, a "\"-separated model folder, the name and an optional
 * stream, and refuses some inputs while leaving its output untouched. DestinationPathCache must
 * give exactly what BuildDestinationPath gives. IsBelowRoot judges a path by its text, while
 * ResolvesBelowRoot follows links on disk.
 */
#include "volumes/DestinationPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "foundation/Globals.h"
#include "tests/support/TestUtil.h"

namespace {

// "." and ".." get a leading "_" while "..." stays; separators, NUL and control characters (tab,
// newline, DEL, C1 0x85) become "_"; Windows's reserved names and characters stay as they are
// here; an empty name becomes "_".
TEST(DestinationPath, Components) {
  struct Case {
    std::u16string in, out;
  };
  const Case cases[] = {
      {u"plain.txt", u"plain.txt"},
      {u".", u"_."},
      {u"..", u"_.."},
      {u"...", u"..."},
      {u"a/b", u"a_b"},
      {u"a\\b", u"a_b"},
      {u"../../etc/passwd", u".._.._etc_passwd"},
      {std::u16string(u"a\0b", 3), u"a_b"},
      {u"tab\there\n", u"tab_here_"},
      {u"del\x7F c1\x85", u"del_ c1_"},
      {u"con", u"con"},
      {u"trail. ", u"trail. "},
      {u"C:", u"C:"},
      {u"what?*<>|\"", u"what?*<>|\""},
      {u"", u"_"},
      {u"\U0001F600.png", u"\U0001F600.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.in));
    EXPECT_EQ(DestinationComponent(c.in), c.out);
  }
}

// A destination that refuses Windows's characters: below the root each
// becomes "_", the root itself as given; a path not under the root stays.
TEST(DestinationPath, WindowsSafeBelowTheRoot) {
  struct Case {
    std::u16string root, in, out;
  };
  // The root keeps its colon ("/mnt/x:y") while every component below it is rewritten; a path
  // outside the root comes back unchanged.
  const Case cases[] = {
      {u"/d", u"/d/a:b/what?*<>|\".txt", u"/d/a_b/what______.txt"},
      {u"/mnt/x:y", u"/mnt/x:y/f:s", u"/mnt/x:y/f_s"},
      {u"/d", u"/d/file.pdf:Zone.Identifier", u"/d/file.pdf_Zone.Identifier"},
      {u"/d", u"/d/:/..:", u"/d/_/.._"},
      {u"/d", u"/other/a:b", u"/other/a:b"},
      {u"/d", u"/d/plain/\U0001F600.png", u"/d/plain/\U0001F600.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.in));
    EXPECT_EQ(WindowsSafeBelow(c.root, c.in), c.out);
  }
}

TEST(DestinationPath, LongComponentsKeepTheirExtension) {
  // 300 bytes of ASCII; 200 two-byte characters; 100 emoji (4 bytes each).
  const std::u16string ascii = std::u16string(296, u'n') + u".jpg";
  // 200 "é" take 400 bytes of UTF-8, each a single UTF-16 unit.
  std::u16string twoByte;
  for (int i = 0; i < 200; ++i) twoByte += u'\u00E9';
  twoByte += u".txt";
  // Each emoji is a surrogate pair, so 100 of them take 200 units and 400 bytes.
  std::u16string emoji;
  for (int i = 0; i < 100; ++i) emoji += u"\U0001F600";
  emoji += u".doc";
  for (const std::u16string& name : {ascii, twoByte, emoji}) {
    SCOPED_TRACE(Utf8Length(name));
    const WString out = DestinationComponent(name);
    EXPECT_LE(Utf8Length(out), kMaxComponentBytes);
    // A UTF-8 character is at most 4 bytes, so cutting at a character boundary can leave up to 3
    // bytes unused.
    EXPECT_GE(Utf8Length(out), kMaxComponentBytes - 3);  // cut at a character boundary
    // The last four units are the extension, which survives the cut.
    EXPECT_EQ(out.substr(out.size() - 4), name.substr(name.size() - 4));
    // The tilde sits 13 units from the end, so eight units lie between it and the four-unit
    // extension.
    EXPECT_EQ(out[out.size() - 13], u'~');
    EXPECT_EQ(out.substr(0, 8), name.substr(0, 8));
    // Never half a surrogate pair.
    const std::string utf8 = ToUtf8(out);
    // A lone surrogate would not survive the trip through UTF-8, so equality shows no pair was
    // split.
    EXPECT_EQ(FromUtf8(utf8), out);
  }
  // Two long names with the same start stay apart; the same name gives the
  // same result every time.
  const std::u16string other = std::u16string(295, u'n') + u"x.jpg";
  // The names differ only at index 295, inside the part that is cut away, so only the tag can keep
  // the results apart.
  EXPECT_NE(DestinationComponent(ascii), DestinationComponent(other));
  EXPECT_EQ(DestinationComponent(ascii), DestinationComponent(ascii));
  // A long extension is no extension.
  const std::u16string longExt = u"a." + std::u16string(300, u'e');
  // A 300-unit "extension" cannot be kept whole, yet the result still fits the limit.
  EXPECT_LE(Utf8Length(DestinationComponent(longExt)), kMaxComponentBytes);
  // The second argument is the byte limit: "x" fits in 5 bytes, but a cut name needs its tag and
  // extension, so "abcdefgh.txt" leaves nothing.
  EXPECT_EQ(DestinationComponent(u"x", 5), u"x");
  EXPECT_TRUE(DestinationComponent(u"abcdefgh.txt", 5).empty());
}

TEST(DestinationPath, Paths) {
  GlobalObjectsScope scope;
  struct Case {
    const char* what;
    std::u16string root, folder, name, stream;
    bool ok;
    std::u16string out;
  };
  // Empty folder components are dropped. A leading "C:" drive loses its colon, but a "C:" folder
  // inside the model keeps it. The stream follows a ":" and is made safe like a name. An empty
  // name or an empty root is refused.
  const Case cases[] = {
      {"plain", u"/d", u"\\a\\b\\", u"f.txt", u"", true, u"/d/a/b/f.txt"},
      {"root with slash", u"/d/", u"\\", u"f", u"", true, u"/d/f"},
      {"root is /", u"/", u"\\a\\", u"f", u"", true, u"/a/f"},
      {"dot folders", u"/d", u"\\..\\.\\x\\", u"..", u"", true, u"/d/_../_./x/_.."},
      {"empty components", u"/d", u"\\\\a\\\\", u"f", u"", true, u"/d/a/f"},
      {"slash in a folder name", u"/d", u"\\a/..\\", u"f", u"", true, u"/d/a_../f"},
      {"recycle-bin path loses the colon", u"/d", u"C:\\work\\", u"plan.txt", u"", true, u"/d/C/work/plan.txt"},
      {"colon folder inside the model", u"/d", u"\\C:\\", u"f", u"", true, u"/d/C:/f"},
      {"stream", u"/d", u"\\a\\", u"f.txt", u"Zone.Identifier", true, u"/d/a/f.txt:Zone.Identifier"},
      {"hostile stream", u"/d", u"\\a\\", u"f", u"../x", true, u"/d/a/f:.._x"},
      {"empty name", u"/d", u"\\a\\", u"", u"", false, u""},
      {"empty root", u"", u"\\a\\", u"f", u"", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Preset so the test can see that a refusal leaves the output alone.
    WString out = u"unchanged";
    EXPECT_EQ(BuildDestinationPath(c.root, c.folder, c.name, &out, c.stream), c.ok);
    EXPECT_EQ(out, c.ok ? c.out : u"unchanged");
    if (c.ok) {
      EXPECT_TRUE(IsBelowRoot(c.root, out));
    }
  }
  // A long stream name is shortened so file and stream fit one component;
  // a file name that leaves no room for any stream is refused.
  WString out;
  // 196 + 4 = 200 bytes; with ":" and a 100-byte stream that makes 301, more than one component
  // holds.
  const std::u16string longName = std::u16string(196, u'n') + u".txt";
  ASSERT_TRUE(BuildDestinationPath(u"/d", u"\\", longName, &out, std::u16string(100, u's')));
  // substr(3) skips "/d/", so "name:stream" fills the component exactly.
  EXPECT_EQ(Utf8Length(out.substr(3)), kMaxComponentBytes);
  // 204 = 3 for "/d/" + 200 for the name + 1 for ":"; the name itself is never cut.
  EXPECT_EQ(out.substr(0, 204), u"/d/" + longName + u":");
  // 254 bytes plus ":" already make 255, leaving no byte for the stream.
  EXPECT_FALSE(BuildDestinationPath(u"/d", u"\\", std::u16string(254, u'n'), &out, u"s"));
  // A path that would reach PATH_MAX is refused, never cut.
  std::u16string deep = u"\\";
  // Forty 200-byte folders give over 8000 bytes, so the path is refused rather than shortened.
  for (int i = 0; i < 40; ++i) deep += std::u16string(200, u'd') + u"\\";
  EXPECT_FALSE(BuildDestinationPath(u"/d", deep, u"f", &out));
}

// The cache gives what BuildDestinationPath gives, for names it appends
// itself and for the names it hands on, in every order of folders.
TEST(DestinationPath, CacheGivesTheRulesPaths) {
  GlobalObjectsScope scope;
  std::u16string deep = u"\\";
  // Nineteen 201-byte folders take about 3800 bytes, deep enough that longer names press toward
  // PATH_MAX.
  for (int i = 0; i < 19; ++i) deep += std::u16string(200, u'd') + u"\\";
  const std::u16string folders[] = {
      u"\\a\\b\\", u"\\", u"", u"\\..\\.\\x\\", u"\\a/..\\", u"C:\\work\\", u"\\C:\\",
      std::u16string(u"\\n\0l\\", 6), u"\\\u00E9t\u00E9\\", u"\\tab\there\\", deep,
  };
  // The names include a lone surrogate (0xD800) and lengths on each side of the 255-byte limit.
  const std::u16string names[] = {
      u"f.txt", u"", u".", u"..", u"...", u"a/b", u"a\\b", u"../../etc/passwd", std::u16string(u"a\0b", 3),
      u"tab\there", u"del\x7F", u"c1\x85", u"~!@#$%^&*()_+{}|:<>?", u" ", u"\u00E9.txt", u"\U0001F600",
      std::u16string(1, char16_t(0xD800)), std::u16string(255, u'n'), std::u16string(256, u'n'),
      std::u16string(260, u'x') + u".jpg", std::u16string(200, u'p'),
  };
  // An empty root is refused by BuildDestinationPath, so the cache must refuse it too.
  for (const std::u16string root : {u"/r", u"/r/", u"/", u""}) {
    DestinationPathCache cache(root);
    // The second pass meets folders already cached, so results must not depend on what the cache
    // holds.
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::u16string& folder : folders) {
        for (const std::u16string& name : names) {
          SCOPED_TRACE(ToUtf8(root) + " | " + ToUtf8(folder).substr(0, 40) + " | " + ToUtf8(name).substr(0, 40));
          WString expected;
          const bool ok = BuildDestinationPath(root, folder, name, &expected);
          std::string out = "unchanged";
          EXPECT_EQ(cache.Build(folder, name, &out), ok);
          EXPECT_EQ(out, ok ? ToUtf8(expected) : "unchanged");
          WString wide = u"unchanged";
          EXPECT_EQ(cache.Build(folder, name, &wide), ok);
          EXPECT_EQ(wide, ok ? expected : WString(u"unchanged"));
        }
      }
    }
  }
  // Near PATH_MAX: the longest name that fits, and one more character.
  DestinationPathCache cache(u"/r");
  const std::u16string folder = deep + std::u16string(100, u'e') + u"\\";
  WString probe;
  ASSERT_TRUE(BuildDestinationPath(u"/r", folder, u"f", &probe));
  // The probe is root + folder + "/f", and everything is ASCII, so units equal bytes.
  const size_t folderBytes = probe.size() - 2;  // without "/f"
  // The 2 are the "/" before the name and the terminating NUL, so the path together with its NUL
  // fits PATH_MAX.
  const size_t fits = size_t(PATH_MAX) - 2 - folderBytes;
  // Below 255, so the refusal at fits + 1 comes from the path length and not from the component
  // limit.
  ASSERT_LT(fits, kMaxComponentBytes);
  for (const size_t n : {fits - 1, fits, fits + 1}) {
    const std::u16string name(n, u'm');
    WString expected;
    const bool ok = BuildDestinationPath(u"/r", folder, name, &expected);
    EXPECT_EQ(ok, n <= fits) << n;
    std::string out;
    EXPECT_EQ(cache.Build(folder, name, &out), ok) << n;
    WString wide;
    EXPECT_EQ(cache.Build(folder, name, &wide), ok) << n;
    if (ok) {
      EXPECT_EQ(out, ToUtf8(expected));
      EXPECT_EQ(wide, expected);
    }
  }
}

TEST(DestinationPath, BelowRoot) {
  EXPECT_TRUE(IsBelowRoot(u"/d", u"/d/x"));
  EXPECT_TRUE(IsBelowRoot(u"/d/", u"/d/x/y"));
  EXPECT_FALSE(IsBelowRoot(u"/d", u"/d"));
  EXPECT_FALSE(IsBelowRoot(u"/d", u"/d/"));
  EXPECT_FALSE(IsBelowRoot(u"/d", u"/dx/y"));
  // IsBelowRoot works on text alone: the root itself, the sibling "/dx", "..", ".", "//" and an
  // embedded NUL are all refused.
  EXPECT_FALSE(IsBelowRoot(u"/d", u"/d/../e"));
  EXPECT_FALSE(IsBelowRoot(u"/d", u"/d/x/./y"));
  EXPECT_FALSE(IsBelowRoot(u"/d", u"/d//x"));
  EXPECT_FALSE(IsBelowRoot(u"/d", std::u16string(u"/d/a\0b", 6)));

  // A link planted in the destination that leads out of it.
  const TempFolder dirTemp("below");
  const std::string dir = dirTemp.Path();
  ASSERT_EQ(mkdir((dir + "/dest").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/outside").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir + "/outside").c_str(), (dir + "/dest/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/dest/sub").c_str(), 0755), 0);
  const WString root = FromUtf8(dir + "/dest");
  // The link leads to "outside", so following it leaves the root even though the text looks below
  // it.
  EXPECT_FALSE(ResolvesBelowRoot(root, root + u"/link/f"));
  // "new" does not exist on disk, yet a path through the real "sub" is still accepted.
  EXPECT_TRUE(ResolvesBelowRoot(root, root + u"/sub/new/f"));
  EXPECT_TRUE(ResolvesBelowRoot(root, root + u"/f"));
}

}  // namespace
