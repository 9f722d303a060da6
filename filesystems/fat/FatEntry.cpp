// Directory entries, DOS dates and the small directory-sector tests.
#include <algorithm>
#include <cstring>

#include "filesystems/fat/FatHelpers.h"
#include "filesystems/fat/FatNode.h"
#include "filesystems/fat/FatVolume.h"
#include "foundation/ByteOrder.h"
#include "volumes/Node.h"
#include "volumes/Volume.h"

namespace {

// A character DOS allows in a short name (bytes above 0x7F are code-page
// letters).
bool IsShortNameChar(uint8_t c) {
  // Bytes of 0x80 and up pass at once. The c != 0 test is needed because strchr would match a zero
  // byte against the list's terminator.
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

uint8_t LowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

void SetGrade(cnode* node, uint16_t grade) {
  // Only the grade field is replaced and the other flags are kept. The grade is shifted without a
  // mask, so it must fit the field.
  node->flags = uint16_t((node->flags & ~kNodeGradeMask) | (grade << kNodeGradeShift));
}

}  // namespace

uint32_t FATDirEntry::FirstCluster(std::span<const uint8_t> entry) {
  if (entry.size() < kFATDirEntryBytes) return 0;
  // The high word at offset 20 sits above the low word at 26: high 0x0001 and low 0x0002 give
  // cluster 0x00010002.
  return uint32_t(Le16(entry.data() + 20)) << 16 | Le16(entry.data() + 26);
}

int FATDotEntry(std::span<const uint8_t> entry, uint32_t* cluster) {
  // Returns 2 for "." and 3 for "..", and 0 for anything else. The rest of the 11-byte name must
  // be spaces.
  if (entry.size() < kFATDirEntryBytes || entry[0] != '.') return 0;
  int dots = entry[1] == '.' ? 2 : 1;
  for (int i = dots; i < 11; ++i) {
    if (entry[i] != ' ') return 0;
  }
  if (cluster) *cluster = FATDirEntry::FirstCluster(entry);
  return dots + 1;
}

bool FATDateTimeToSystemTime(FATSystemTime* out, uint16_t date, uint16_t time, uint8_t tenMs) {
  FATSystemTime t;
  // The date keeps years since 1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4.
  // The time keeps the hour in bits 11-15, the minute in bits 5-10 and two-second units in bits
  // 0-4. tenMs up to 199 adds one whole second and up to 990 ms.
  t.year = 1980 + (date >> 9);
  t.month = (date >> 5) & 15;
  t.day = date & 31;
  t.hour = time >> 11;
  t.minute = (time >> 5) & 63;
  t.second = 2 * (time & 31) + tenMs / 100;
  t.milliseconds = (tenMs % 100) * 10;
  // `out` is filled even when the check below fails.
  if (out) *out = t;
  if (t.month < 1 || t.month > 12 || t.day < 1) return false;
  // The day is only 5 bits, so 31 is its top. These lines refuse the 31st of the 30-day months and
  // the 30th and 31st of February.
  if (t.day == 31 && (t.month == 4 || t.month == 6 || t.month == 9 || t.month == 11)) return false;
  if (t.month == 2 && t.day >= 30) return false;
  // time < 0xC000 keeps the hour under 24. The seconds field 30 gives 60 and passes, while 31
  // gives 62 and is refused.
  return time < 0xC000 && t.minute < 60 && t.second <= 60;
}

uint32_t FATHighestCluster(const CVol& volume) {
  // dataAreaSector is the sector of cluster 0: data starts two clusters on.
  const int64_t firstData = int64_t(volume.dataAreaSector) + 2 * int64_t(volume.sectorsPerCluster);
  // 0 means the limit is unknown; ParseFATEntry then applies no upper bound.
  if (volume.clusterSize == 0 || volume.sectorSize == 0 || firstData < 0 ||
      volume.sizeSectors <= uint64_t(firstData))
    return 0;
  const uint64_t dataSectors = volume.sizeSectors - uint64_t(firstData);
  // Stops dataSectors * sectorSize from overflowing.
  if (dataSectors > UINT64_MAX / volume.sectorSize) return 0;
  const uint64_t clusters = dataSectors * volume.sectorSize / volume.clusterSize;
  // Clusters are numbered from 2, so N clusters end at N + 1. For example, 1000 data sectors of
  // 512 bytes with 4096-byte clusters give 125 clusters, so the highest is 126. The result
  // saturates where N + 1 would not fit.
  return clusters >= 0xFFFFFFFEull ? 0xFFFFFFFFu : uint32_t(clusters + 1);
}

uint8_t FATShortNameChecksum(std::span<const uint8_t> name11) {
  uint8_t sum = 0;
  if (name11.size() < 11) return sum;
  // Rotates the sum right one bit, then adds the next name byte. Only the first 11 bytes are read,
  // so a whole entry can be passed.
  for (size_t i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

// One piece: the numbered checks of one entry, in order, each able to refuse it, over fields read once at the top.
int ParseFATEntry(FATInode* node, std::span<const uint8_t> bytes, FATVol* volume, WString* nameOut) {
  if (bytes.size() < kFATDirEntryBytes) return kFATEntryRejected;
  const uint8_t* entry = bytes.data();
  // A zero first byte ends the folder and is checked before any field is trusted.
  if (entry[0] == 0) return kFATEntryEnd;
  const uint8_t attr = entry[11];
  const uint32_t firstCluster = FATDirEntry::FirstCluster(bytes);
  int confidence = 0;

  // 1. The volume label.
  if ((attr & 0x18) == kFATAttrLabel && firstCluster == 0) {
    for (int i = 0; i < 11; ++i) {
      if (entry[i] != ' ' && !IsShortNameChar(entry[i])) return kFATEntryRejected;
    }
    int length = 11;
    while (length > 0 && entry[length - 1] == ' ') {
      --length;
      // Each trailing pad space adds one to confidence.
      ++confidence;
    }
    if ((entry[0] == 'N' || entry[0] == '_') && std::memcmp(entry + 1, "EW VOLUME", 9) == 0) confidence += 10;
    // Confidence below 3 is stored as 0, both here and for files.
    node->confidence = uint8_t(confidence >= 3 ? confidence : 0);
    const WString text = ConvertNameToWide(entry, size_t(length));
    // The label only fills a volume label that is empty or "_".
    if (volume && (volume->label.empty() || volume->label == u"_")) volume->label = text;
    if (nameOut) *nameOut = text;
    return kFATEntryLabel;
  }

  // 2. Fields no real entry has.
  const uint8_t caseFlags = entry[12];
  const uint8_t tenMs = entry[13];
  const uint16_t cTime = Le16(entry + 14), cDate = Le16(entry + 16), aDate = Le16(entry + 18);
  const uint16_t wTime = Le16(entry + 22), wDate = Le16(entry + 24);
  // Bits 3-4 lower the name's parts; Windows sets 0x01 (and 0x02 for a
  // large header) on an encrypted file.
  if (caseFlags & ~0x1B) return kFATEntryRejected;
  // With no volume (as from FATEntriesLookLikeFolder), the cluster range checks are skipped.
  if (volume) {
    const uint32_t highest = FATHighestCluster(*volume);
    // Cluster 1 never holds data.
    if (firstCluster == 1 || (highest != 0 && firstCluster > highest)) return kFATEntryRejected;
    if (volume->type == kVolFat16 && (firstCluster >> 16) != 0) return kFATEntryRejected;
  }
  // tenMs of 200-254 is refused; valid values (0-199) add at most one second.
  if (tenMs >= 200 && tenMs <= 254) return kFATEntryRejected;
  // A date and time of all zero means none was stored.
  if ((cDate || cTime) && !FATDateTimeToSystemTime(nullptr, cDate, cTime, tenMs)) return kFATEntryRejected;
  // A write time of zero is none (fsck.fat's recovered chains have none).
  if ((wDate || wTime) && !FATDateTimeToSystemTime(nullptr, wDate, wTime, 0)) return kFATEntryRejected;
  if (aDate && !FATDateTimeToSystemTime(nullptr, aDate, 0, 0)) return kFATEntryRejected;
  if (attr > 63) return kFATEntryRejected;

  const uint32_t size = Le32(entry + 28);
  const bool directory = (attr & kFATAttrDirectory) != 0;
  int result;
  uint8_t name[12];
  size_t nameLength = 0;

  // Dot entries bypass the name checks; the result 2 or 3 matches FATDotEntry's codes.
  const int dots = FATDotEntry(bytes);
  if (dots) {
    // 3. "." and "..".
    confidence += 8;
    node->flags2 |= kNode2Directory;
    std::memcpy(name, "..", 2);
    // The buffer gets "..", and dots - 1 keeps one or both of those characters.
    nameLength = size_t(dots - 1);
    result = dots;
  } else {
    // A '.' first byte that is not a proper dot entry is refused.
    if (entry[0] == '.') return kFATEntryRejected;
    // 4. A file or folder.
    const bool deleted = entry[0] == 0xE5;
    // A start cluster of zero passes only for an empty file or a deleted entry.
    if (firstCluster != 0) {
      // A live file of size 0 has nothing to read, so nothing guessed.
      if (!directory && size == 0 && deleted) SetGrade(node, 4);
    } else if (!(!directory && size == 0) && !deleted) {
      return kFATEntryRejected;
    }
    if (entry[0] == ' ') return kFATEntryRejected;
    uint8_t base[8];
    std::memcpy(base, entry, 8);
    // 0x05 stands for a name whose real first byte is 0xE5.
    if (entry[0] == 0x05) base[0] = 0xE5;
    if (deleted) {
      node->flags |= kNodeDeleted;
      // The grade drops to 4 for a deleted entry whose cluster fits 16 bits on a FAT32 volume
      // already seen to use higher clusters.
      if (volume && volume->type == kVolFat32 && volume->highClusters && firstCluster <= 0xFFFF) SetGrade(node, 4);
      ++confidence;
      // '_' replaces the deletion mark so that the name shows and passes the character test.
      base[0] = '_';
    }
    int baseLength = 0;
    while (baseLength < 8 && base[baseLength] != ' ') {
      if (!IsShortNameChar(base[baseLength])) return kFATEntryRejected;
      ++baseLength;
    }
    // After the first space only spaces may follow, and each one adds confidence.
    for (int i = baseLength; i < 8; ++i) {
      if (base[i] != ' ') return kFATEntryRejected;
      ++confidence;
    }
    // Only the first '~' counts. A numeric tail adds 1 + its digits, so "LONGNA~1" gets +2.
    for (int i = 0; i + 1 < baseLength; ++i) {
      if (base[i] != '~') continue;
      int digits = 0;
      while (i + 1 + digits < baseLength && base[i + 1 + digits] >= '0' && base[i + 1 + digits] <= '9') ++digits;
      if (digits) confidence += 1 + digits;
      break;
    }
    int extLength = 0;
    while (extLength < 3 && entry[8 + extLength] != ' ') {
      if (!IsShortNameChar(entry[8 + extLength])) return kFATEntryRejected;
      ++extLength;
    }
    for (int i = 8 + extLength; i < 11; ++i) {
      if (entry[i] != ' ') return kFATEntryRejected;
    }
    if (directory) {
      node->flags2 |= kNode2Directory;
      if (extLength == 0) confidence += 3;
    }
    // A weak entry with one of these extensions gains 3.
    if (confidence < 3 && extLength == 3) {
      static const char* const kCommon[] = {"JPG", "EXE", "DLL", "INI", "OCX", "PDF",
                                            "DOC", "XLS", "TMP", "LOG", "TXT"};
      for (const char* e : kCommon) {
        if (std::memcmp(entry + 8, e, 3) == 0) {
          confidence += 3;
          break;
        }
      }
    }
    // Case bit 0x08 lowers the base and 0x10 lowers the extension. 12 bytes hold 8 + '.' + 3.
    for (int i = 0; i < baseLength; ++i) name[nameLength++] = (caseFlags & 0x08) ? LowerAscii(base[i]) : base[i];
    if (extLength) {
      name[nameLength++] = '.';
      for (int i = 0; i < extLength; ++i)
        name[nameLength++] = (caseFlags & 0x10) ? LowerAscii(entry[8 + i]) : entry[8 + i];
    }
    result = directory ? kFATEntryFolder : kFATEntryFile;
  }

  // 5. Volumes that hand out clusters above 0xFFFF.
  if (volume && volume->type == kVolFat32 && firstCluster > 0xFFFF) volume->highClusters = true;

  // 6. The node's fields.
  node->confidence = uint8_t(confidence >= 3 ? confidence : 0);
  node->id = firstCluster;
  node->creationTenMs = tenMs;
  node->creationTime = cTime;
  node->creationDate = cDate;
  node->accessDate = aDate;
  node->writeTime = wTime;
  node->writeDate = wDate;
  node->size = size;
  node->nameChecksum = FATShortNameChecksum(bytes);
  if (nameOut) *nameOut = ConvertNameToWide(name, nameLength);
  return result;
}

bool FATLongNamePieceLooksRight(std::span<const uint8_t> entry) {
  if (entry.size() < kFATDirEntryBytes) return false;
  const uint8_t* e = entry.data();
  // A long-name piece needs exactly the long-name attribute, type 0 and a zero cluster field.
  if (e[fat::kDirAttributes] != kFATAttrLongName || e[fat::kLfnType] != 0 || Le16(e + fat::kLfnZeroCluster) != 0)
    return false;
  // Both bytes of its first UTF-16 character being zero means the piece carries no text.
  if (e[1] == 0 && e[2] == 0) return false;
  const uint8_t order = e[fat::kLfnOrder];
  // A deleted piece passes without the order check.
  if (order == fat::kDirDeletedMark) return true;
  const int number = order & fat::kLfnNumberMask;
  // The sequence number must be 1 to the maximum, and only the last-piece bit may be set besides
  // it.
  return number >= 1 && number <= fat::kLfnMaxPieces && (order & ~(fat::kLfnNumberMask | fat::kLfnLastPiece)) == 0;
}

bool FATEntriesLookLikeFolder(const uint8_t* data, size_t bytes) {
  // A '.' first byte leaves the sector to IsFATDotDirSector.
  if (bytes < kFATDirEntryBytes || data[0] == 0 || data[0] == '.') return false;
  int named = 0;
  for (size_t at = 0; at + kFATDirEntryBytes <= bytes; at += kFATDirEntryBytes) {
    const std::span<const uint8_t> e(data + at, kFATDirEntryBytes);
    // Empty slots are skipped rather than ending the scan, so later entries are still judged.
    if (e[0] == 0) continue;
    if (e[fat::kDirAttributes] == kFATAttrLongName) {
      if (!FATLongNamePieceLooksRight(e)) return false;
      continue;
    }
    FATInode node;
    const int r = ParseFATEntry(&node, e, nullptr, nullptr);
    if (r == kFATEntryFile || r == kFATEntryFolder) ++named;
    else if (r != kFATEntryLabel) return false;
  }
  return named > 0;
}

int IsFATDotDirSector(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 * kFATDirEntryBytes) return 0;
  const std::span<const uint8_t> dot = FATEntryAt(bytes, 0), dotDot = FATEntryAt(bytes, 1);
  // FATDotEntry gives 2 for "." and 3 for "..", and both entries must carry the directory
  // attribute.
  if (FATDotEntry(dot) != 2 || !(dot[11] & kFATAttrDirectory)) return 0;
  if (FATDotEntry(dotDot) != 3) return 0;
  // The result is the attribute bit itself (nonzero), not 1.
  return dotDot[11] & kFATAttrDirectory;
}

bool FATDirHasFAT32Clusters(std::span<const uint8_t> entries) {
  // At most the first 16 entries are read, and the scan stops at the end marker.
  const size_t count = std::min<size_t>(16, entries.size() / kFATDirEntryBytes);
  for (size_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> e = FATEntryAt(entries, i);
    if (e[0] == 0) break;
    if (e[11] == kFATAttrLongName) continue;
    // Any short entry whose cluster is above 0xFFF5 marks the folder as FAT32.
    if (FATDirEntry::FirstCluster(e) > 0xFFF5) return true;
  }
  return false;
}
