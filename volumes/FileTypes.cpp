/*
 * Maps file type indices to extensions and short names, finds a file name's type by its extension,
 * and decides which types may stand for which. `kTypes` is indexed by type. At compile time,
 * `kExtensionKeys` packs the extensions from avi on into 32-bit keys and sorts them. `TypeOfName`
 * packs a name's extension the same way and binary-searches those keys. `CarvedTypeAccepts` and
 * `HeaderTypeAccepts` hold the acceptance rules, and `HdrTypeMatches` applies the carved rule to a
 * file name's type.
 */
#include "volumes/FileTypes.h"

namespace {

struct TypeEntry {
  WStringView extension;
  const char* name;
};

// Sorted by extension (the three internal kinds have none and sort first).
constexpr TypeEntry kTypes[kFileTypeCount] = {
    {u"", "INFO2"},  {u"", "IDX"},    {u"", "BMAP"},     {u"avi", "avi"},   {u"bkf", "bkf"},   {u"bmp", "bmp"},
    {u"cr2", "cr2"}, {u"doc", "doc"}, {u"docx", "docx"}, {u"dwg", "dwg"},   {u"gif", "gif"},   {u"jpg", "jpg"},
    {u"mov", "mov"}, {u"mp3", "mp3"}, {u"mrw", "mrw"},   {u"mts", "mts"},   {u"mxf", "mxf"},   {u"nef", "nef"},
    {u"pdf", "pdf"}, {u"png", "png"}, {u"ppt", "ppt"},   {u"pptx", "pptx"}, {u"rtf", "rtf"},   {u"tif", "tif"},
    {u"wav", "wav"}, {u"wma", "wma"}, {u"wmf", "wmf"},   {u"xls", "xls"},   {u"xlsx", "xlsx"}, {u"xml", "xml"},
    {u"zip", "zip"},
};

}  // namespace

WStringView FileTypeExtension(int type) {
  if (type < 0 || type >= kFileTypeCount) return {};
  return kTypes[type].extension;
}

const char* FileTypeName(int type) {
  if (type < 0 || type >= kFileTypeCount) return "?";
  return kTypes[type].name;
}

namespace {

// An extension of 3 or 4 ASCII characters, folded to lower case, as a
// key of one character a byte (the first lowest); 0 for any other, which
// no entry of the table can equal.
template <typename Char>
constexpr uint32_t ExtensionKey(const Char* ext, size_t n) {
  // "JPG" folds to 'j', 'p', 'g' and packs as 0x6A | 0x70 << 8 | 0x67 << 16 = 0x67706A, the same
  // key as "jpg".
  if (n < 3 || n > 4) return 0;
  uint32_t key = 0;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = uint32_t(ext[i]);
    // A NUL or non-ASCII character makes the whole extension unknown rather than a partial key.
    if (c == 0 || c >= 0x80) return 0;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    key |= c << (8 * i);
  }
  return key;
}

// The table's extensions as keys in ascending order, each with its type
// (the internal kinds have none and are left out).
struct ExtensionKeys {
  // Keys put the first character in the lowest byte, so their numeric order is not the table's
  // text order: "bkf" (0x666B62) is below "avi" (0x697661). This constructor therefore
  // insertion-sorts keys and types together at compile time.
  static constexpr int kCount = kFileTypeCount - kTypeAvi;
  uint32_t key[kCount];
  uint8_t type[kCount];
  constexpr ExtensionKeys() : key(), type() {
    for (int t = kTypeAvi; t < kFileTypeCount; t++) {
      const uint32_t k = ExtensionKey(kTypes[t].extension.data(), kTypes[t].extension.size());
      int at = t - kTypeAvi;
      for (; at > 0 && key[at - 1] > k; at--) {
        key[at] = key[at - 1];
        type[at] = type[at - 1];
      }
      key[at] = k;
      type[at] = uint8_t(t);
    }
  }
};
constexpr ExtensionKeys kExtensionKeys;

template <typename Char>
uint8_t TypeOfName(std::basic_string_view<Char> name) {
  const size_t dot = name.rfind(Char('.'));
  // Only the text after the last dot counts: "a.tar.zip" is a zip, while "a." and "a" have no
  // type.
  if (dot == name.npos || dot + 1 == name.size()) return kNoFileType;
  const uint32_t key = ExtensionKey(name.data() + dot + 1, name.size() - dot - 1);
  if (!key) return kNoFileType;
  int lo = 0, hi = ExtensionKeys::kCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    // Binary search over the sorted keys; any type found is at least `kTypeAvi`.
    if (kExtensionKeys.key[mid] == key) return kExtensionKeys.type[mid];
    if (kExtensionKeys.key[mid] < key) lo = mid + 1;
    else hi = mid - 1;
  }
  return kNoFileType;
}

}  // namespace

uint8_t ExtensionToType(WStringView name) { return TypeOfName(name); }

uint8_t ExtensionToType(std::string_view latin1) { return TypeOfName(latin1); }

bool CarvedTypeAccepts(int expected, int found) {
  // Pending (31) and `kNoFileType` (255) fall outside 0..30, so they accept and are accepted by
  // nothing.
  if (expected < 0 || expected >= kFileTypeCount || found < 0 || found >= kFileTypeCount) return false;
  if (found == expected) return true;
  if (expected == kTypeDoc) return found == kTypeXls || found == kTypePpt;
  if (expected == kTypeZip) return found == kTypeDocx || found == kTypePptx || found == kTypeXlsx;
  if (expected == kTypeNef) return found == kTypeTif;
  return false;
}

// The reverse container cases: an xls or ppt name may open with a doc header, and a docx, pptx or
// xlsx name may open with a zip header.
bool HeaderTypeAccepts(int expected, int headerType) {
  if (CarvedTypeAccepts(expected, headerType)) return true;
  if (headerType == kTypeDoc) return expected == kTypeXls || expected == kTypePpt;
  if (headerType == kTypeZip) return expected == kTypeDocx || expected == kTypePptx || expected == kTypeXlsx;
  return false;
}

// A name with no known extension gives 255, which `CarvedTypeAccepts` refuses.
bool HdrTypeMatches(int type, WStringView fileName) { return CarvedTypeAccepts(ExtensionToType(fileName), type); }
