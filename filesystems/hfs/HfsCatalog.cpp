/*
 * Parses catalog leaf records and turns on-disk names into display text. ParseHfsCatalogKey checks
 * a key's lengths against the bytes available and leaves key->name pointing into those bytes, so
 * they must outlive the key. ParseHfsCatalogRecord reads the folder, file or thread record that
 * follows, with its size rule per type. HfsNameToWide decodes UTF-16BE, composes the name through
 * ComposeCanonical and then replaces characters that cannot appear in a displayed name.
 */
#include "filesystems/hfs/HfsCatalog.h"

#include "filesystems/hfs/Definitions.h"
#include "filesystems/hfs/HfsCompose.h"
#include "foundation/ByteOrder.h"

using namespace hfs;

bool ParseHfsCatalogKey(const uint8_t* rec, size_t left, HfsCatalogKey* key) {
  // Only the fixed part is required here; the check against the key's own length comes after the
  // lengths are known.
  if (left < kCatKeyName) return false;
  const uint16_t keyLength = Be16(rec + kCatKeyLength), nameLength = Be16(rec + kCatKeyNameLength);
  // For example, a 3-unit name must have key length 12.
  if (nameLength > kMaxNameLength || keyLength != 2u * nameLength + kCatKeyFixedBytes) return false;
  // Key length plus 4 covers the length word and the record type, so a record parse can at least
  // read its type.
  if (size_t(keyLength) + 4 > left) return false;
  key->keyLength = keyLength;
  key->parentId = Be32(rec + kCatKeyParent);
  key->nameLength = nameLength;
  // No copy is made: name points into the caller's node bytes.
  key->name = rec + kCatKeyName;
  return true;
}

bool ParseHfsCatalogRecord(const uint8_t* d, size_t left, HfsCatalogRecord* r) {
  if (left < 2) return false;
  r->type = Be16(d + kRecType);
  switch (r->type) {
    case kRecFolder:
    case kRecFile: {
      // A folder needs 88 bytes and a file 248, checked before any field is read.
      if (left < (r->type == kRecFile ? kFileRecordBytes : kFolderRecordBytes)) return false;
      r->flags = Be16(d + kRecFlags);
      r->valence = Be32(d + kRecValence);
      r->id = Be32(d + kRecId);
      r->createDate = Be32(d + kRecCreateDate);
      r->contentModDate = Be32(d + kRecContentModDate);
      r->attributeModDate = Be32(d + kRecAttributeModDate);
      r->accessDate = Be32(d + kRecAccessDate);
      r->backupDate = Be32(d + kRecBackupDate);
      r->mode = Be16(d + kRecFileMode);
      r->ownerFlags = d[kRecOwnerFlags];
      r->special = Be32(d + kRecSpecial);
      if (r->type == kRecFile) {
        r->fileType = Be32(d + kRecFileType);
        r->creator = Be32(d + kRecFileCreator);
        // The data fork at 88 and the resource fork at 168 take 80 bytes each, ending exactly at
        // 248, so both subspans stay inside the checked length.
        const std::span<const uint8_t> bytes(d, left);
        r->dataFork = ReadHfsFork(bytes.subspan(kRecDataFork, kForkBytes));
        r->resourceFork = ReadHfsFork(bytes.subspan(kRecResourceFork, kForkBytes));
      }
      return true;
    }
    case kRecFolderThread:
    case kRecFileThread: {
      // A thread holds its parent id and a name length at 8, with the name's units after it. For
      // example, 4 units need 10 + 8 = 18 bytes.
      if (left < kThreadFixedBytes) return false;
      const uint32_t units = Be16(d + kThreadName);
      if (units > kMaxNameLength || left < kThreadFixedBytes + 2 * size_t(units)) return false;
      // Only threadParent is set for a thread; the other fields of r keep whatever values they had
      // before the call.
      r->threadParent = Be32(d + kThreadParent);
      return true;
    }
    default: return false;
  }
}

WString HfsNameToWide(std::span<const uint8_t> name) {
  // An odd trailing byte is dropped, since only whole 16-bit units are decoded.
  const size_t units = name.size() / 2;
  WString raw;
  raw.reserve(units);
  for (size_t i = 0; i < units; ++i) raw.push_back(char16_t(Be16(name.data() + 2 * i)));
  // Stored decomposed; shown composed, as the system's own driver shows it.
  WString out = ComposeCanonical(raw);
  // Characters that cannot stand in a shown name, and control characters below 0x20, become
  // underscores.
  for (char16_t& c : out) {
    switch (c) {
      case u'"':
      case u'*':
      case u'/':
      case u':':
      case u'<':
      case u'>':
      case u'?':
      case u'\\':
      case u'|': c = u'_'; break;
      default:
        if (c < 0x20) c = u'_';
    }
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}
