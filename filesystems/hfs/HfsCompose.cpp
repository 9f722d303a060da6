/*
 * Composes canonically decomposed UTF-16 text. ComposeCanonical decodes surrogate pairs into code
 * points and walks them while remembering the last starter (combining class 0) it kept. It tries
 * to fold each following character into that starter through Compose, which builds Hangul
 * syllables by arithmetic and finds other pairs by binary search in kCompositionPairs.
 * CombiningClass searches kCombiningRanges the same way. Both searches need their tables sorted:
 * ranges by first, pairs by first and then second. The result is encoded back into UTF-16.
 */
#include "filesystems/hfs/HfsCompose.h"

#include <algorithm>
#include <vector>

namespace {

struct CombiningRange {
  char32_t first, last;
  uint8_t ccc;
};
struct CompositionPair {
  char32_t first, second, composite;
};

#include "filesystems/hfs/ComposeTable.inc"

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// These are the Unicode Hangul constants; kSCount is 19 x 21 x 28 = 11,172 syllables.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kSCount = kLCount * kVCount * kTCount;

uint8_t CombiningClass(char32_t c) {
  // Anything below the first range has class 0, which avoids a search.
  if (c < kCombiningRanges[0].first) return 0;
  const auto* end = std::end(kCombiningRanges);
  // upper_bound finds the first range starting after c, so only the range before it can contain c.
  const auto* r = std::upper_bound(std::begin(kCombiningRanges), end, c,
                                   [](char32_t v, const CombiningRange& x) { return v < x.first; });
  if (r == std::begin(kCombiningRanges)) return 0;
  --r;
  // A code point in a gap between ranges has class 0.
  return c <= r->last ? r->ccc : 0;
}

// The composite of the two, 0 when they do not compose.
char32_t Compose(char32_t a, char32_t b) {
  // A leading consonant and a vowel give an LV syllable. For example, 0x1100 with 0x1161 gives
  // 0xAC00 + (0 x 21 + 0) x 28 = 0xAC00.
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  // An LV syllable, one whose index is a multiple of 28, takes a trailing consonant above kTBase.
  // For example, 0xAC00 with 0x11A8 gives 0xAC01.
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
    return a + (b - kTBase);
  const auto* end = std::end(kCompositionPairs);
  // Pairs are searched in (first, second) order, which is the order the table must keep.
  const auto* p = std::lower_bound(std::begin(kCompositionPairs), end, std::pair{a, b},
                                   [](const CompositionPair& x, const std::pair<char32_t, char32_t>& v) {
                                     return x.first < v.first || (x.first == v.first && x.second < v.second);
                                   });
  return p != end && p->first == a && p->second == b ? p->composite : 0;
}

}  // namespace

WString ComposeCanonical(const WString& text) {
  // Plain ASCII (most names) has nothing to compose.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) return text;
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A high surrogate followed by a low one forms one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cps.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      cps.push_back(c);
    }
  }
  std::vector<char32_t> out;
  out.reserve(cps.size());
  // SIZE_MAX means no starter has been kept yet, so marks before the first starter never compose.
  size_t starter = SIZE_MAX;
  uint8_t last = 0;  // the class of the last character kept after the starter
  for (char32_t c : cps) {
    const uint8_t ccc = CombiningClass(c);
    if (starter != SIZE_MAX) {
      const bool adjacent = out.size() == starter + 1;
      // A character may compose with the starter when it follows directly, or when the last kept
      // mark has a nonzero class lower than its own. Otherwise it is blocked.
      if (adjacent || (last != 0 && last < ccc)) {
        if (const char32_t composite = Compose(out[starter], c)) {
          out[starter] = composite;
          // A composed character is dropped and last is left unchanged, so it never blocks a later
          // mark.
          continue;
        }
      }
    }
    // A class-0 character that did not compose becomes the new starter, and blocking starts over.
    if (ccc == 0) {
      starter = out.size();
      last = 0;
    } else {
      last = ccc;
    }
    out.push_back(c);
  }
  WString result;
  result.reserve(out.size());
  for (char32_t c : out) {
    if (c >= 0x10000) {
      // A code point above 0xFFFF splits back into a pair, so 0x1F600 gives D83D DE00 again.
      result.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      result.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      result.push_back(char16_t(c));
    }
  }
  return result;
}
