/*
 * Converts between UTF-16 and UTF-8 and provides ASCII-only case folding. AppendUtf8 copies a
 * leading ASCII run one byte per unit, eight units at a time with SSE2. It then encodes the rest
 * through AppendCodePoint, joining surrogate pairs. FromUtf8 decodes by lead byte and turns each
 * malformed byte into U+FFFD. The comparison helpers fold with AsciiLower.
 */
#include "platform/Text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
void AppendCodePoint(std::string& out, uint32_t cp) {
  // Picks 1 to 4 bytes by range: U+00E9 takes the two-byte branch and becomes C3 A9.
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string ToUtf8(WStringView text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

void AppendUtf8(std::string& out, WStringView text) {
  // Paths and messages are mostly ASCII: that part is copied straight.
  const size_t base = out.size();
  // The output is first sized at one byte per unit, which is exact while the text stays ASCII.
  out.resize(base + text.size());
  char* p = out.data() + base;
  size_t ascii = 0;
#if defined(__SSE2__)
  // Eight characters at a time while they are ASCII (a recovery logs two
  // lines for each of many small files).
  const __m128i high = _mm_set1_epi16(int16_t(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; ascii + 8 <= text.size(); ascii += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + ascii));
    // A unit is ASCII when its bits above the low seven are zero. A single non-ASCII unit among
    // the eight ends the fast loop, and the scalar loop goes on from that block.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF) break;
    // Packing narrows each unit to a byte, and only the low eight bytes, one per unit, are stored.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + ascii), _mm_packus_epi16(v, v));
  }
#endif
  for (; ascii < text.size() && text[ascii] < 0x80; ++ascii) p[ascii] = char(text[ascii]);
  if (ascii == text.size()) return;
  // Trims back to the ASCII prefix before the encoded tail is appended.
  out.resize(base + ascii);
  out.reserve(base + text.size() + 8);
  for (size_t i = ascii; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is
      // consumed.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendCodePoint(out, c);
  }
}

WString FromUtf8(std::string_view text) {
  WString out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    uint8_t b = uint8_t(text[i]);
    if (b < 0x80) {
      out.push_back(char16_t(b));
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
      min = 0x10000;
    }
    // A byte that is not a lead byte, such as a stray continuation byte, leaves len at 0 and fails
    // here.
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      uint8_t c = uint8_t(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    // cp below min catches overlong forms. C0 80 decodes to 0, under the minimum 0x80, so C0 gives
    // U+FFFD and the lone 80 gives another.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;  // resynchronise on the next byte
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

int WideToUtf8(const char16_t* text, int count, char** out) {
  if (count < 0) count = 0;
  std::string s = ToUtf8(WStringView(text ? text : u"", text ? size_t(count) : 0));
  // Three bytes per unit always suffice: a single unit gives at most three bytes, and a surrogate
  // pair's two units give four.
  char* block = new char[size_t(count) * 3 + 1];
  std::memcpy(block, s.data(), s.size());
  block[s.size()] = 0;
  *out = block;
  return int(s.size());
}

void WriteUtf8(FILE* stream, WStringView text) {
  if (!stream) return;
  std::string s = ToUtf8(text);
  fwrite(s.data(), 1, s.size(), stream);
}

bool EqualsNoCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

int CompareNoCase(WStringView a, WStringView b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = AsciiLower(a[i]), y = AsciiLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

WString ToLowerAscii(WStringView text) {
  WString out(text);
  for (auto& c : out) c = AsciiLower(c);
  return out;
}

WString JoinSentences(std::initializer_list<WStringView> texts) {
  WString out;
  for (const WStringView t : texts) {
    if (t.empty()) continue;
    // Empty texts are skipped, so there is never a leading or doubled space.
    if (!out.empty()) out += u' ';
    out += t;
  }
  return out;
}

size_t WLen(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}
