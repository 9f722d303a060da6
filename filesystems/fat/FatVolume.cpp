/*
 * Turns a FAT boot sector into a FATVol and answers cluster and root-folder questions about it.
 * BootParse checks the boot sector's fields, derives the geometry and creates the table cache;
 * InitFATVol then initialises that cache and sets up the root node, searching for a FAT32 root
 * cluster when the boot sector's is unusable. The cluster and sector conversions all rest on
 * dataAreaSector, the volume sector where cluster 0 would lie. ReadVolumeLabel, FindRootCluster
 * and RootLost read root-folder sectors through ReadSectors and classify entries with
 * ParseFATEntry. ClusterStretches keeps disjoint, merged cluster ranges in a map keyed by first
 * cluster.
 */
#include "filesystems/fat/FatVolume.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "filesystems/common/FatCache.h"
#include "filesystems/fat/Definitions.h"
#include "filesystems/fat/FatHelpers.h"
#include "filesystems/fat/FatNode.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "storage/Drive.h"
#include "volumes/ClusterWindow.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

using namespace fat;

namespace {

// The 16-bit total wins when non-zero; otherwise the 32-bit total is used.
uint64_t TotalSectors(const uint8_t* s) {
  return Le16(s + kBootTotal16) ? Le16(s + kBootTotal16) : Le32(s + kBootTotal32);
}

// The start of the volume a FAT boot sector found at `pos` belongs to.
int64_t FatStart(Drive& d, int64_t pos, const uint8_t* s, int kind) {
  // Only FAT32 is checked for a backup boot sector, so every other kind stays at `pos`.
  if (kind != kVolFat32) return pos;
  const uint32_t reserved = Le16(s + kBootReservedSectors);
  const uint32_t fatSize = Le32(s + kBootFatSize32);
  const uint8_t media = s[kBootMedia];
  // `pos` is tried first as the primary boot sector, then as the backup lying
  // kFat32BackupBootSector sectors after the start. The first base whose first or second FAT reads
  // as a FAT32 table start wins.
  for (int64_t base : {pos, pos - kFat32BackupBootSector}) {
    if (base < 0) continue;
    // The first FAT, then the second one.
    if (IsFat32TableStart(d, base + reserved, media)) return base;
    if (s[kBootFatCount] >= 2 && IsFat32TableStart(d, base + int64_t(reserved) + int64_t(fatSize), media))
      return base;
  }
  // No table start matched. On a volume device, a boot sector at the backup offset means a start
  // of 0. Elsewhere, fixed backup positions map to the starts 0, 63 and 2048.
  if (d.IsVolumeDevice()) return pos == kFat32BackupBootSector ? 0 : pos;
  if (pos == 6) return 0;
  if (pos == 69) return 63;
  if (pos == 2054) return 2048;
  return pos;
}

}  // namespace

// The root node is always a directory and is held through rootNode; InitFATVol sets its id and
// size.
FATVol::FATVol(uint8_t typeCode) {
  type = typeCode;
  auto* root = new FATInode();
  root->flags2 |= kNode2Directory;
  rootNode = root;
}

FATVol::~FATVol() = default;

// Returns -1 when any check fails. Otherwise it returns kVolFat32 or kVolFat16, and every
// non-FAT32 volume gets kVolFat16 here.
int FATVol::BootParse(std::span<const uint8_t> sector) {
  if (sector.size() < kBootSectorBytes) return -1;
  const uint8_t* s = sector.data();
  // 1-2. Sector and cluster sizes.
  const uint32_t ss = Le16(s + kBootBytesPerSector);
  if (ss != 512 && ss != 1024 && ss != 2048 && ss != 4096) return -1;
  const uint32_t spc = s[kBootSectorsPerCluster];
  const uint64_t clusterBytes = uint64_t(ss) * spc;
  // Sectors per cluster must be a power of two, and the cluster must hold 512 to
  // kFatMaxClusterBytes bytes; for example, 512 × 8 = 4096.
  if (spc == 0 || (spc & (spc - 1)) != 0 || clusterBytes < 512 || clusterBytes > kFatMaxClusterBytes) return -1;
  if (!SetSectorSize(ss) || !SetClusterSize(uint32_t(clusterBytes))) return -1;
  reserved = Le16(s + kBootReservedSectors);
  // 3. One or two tables.
  fatCount = s[kBootFatCount];
  if (fatCount != 1 && fatCount != 2) return -1;
  // 4-5.
  rootEntries = Le16(s + kBootRootEntries);
  // Rounds up: 512 entries of 32 bytes in 512-byte sectors take 32 sectors.
  rootSectors = uint32_t((uint64_t(rootEntries) * kDirEntryBytes + ss - 1) / ss);
  const uint8_t m = s[kBootMedia];
  // Only valid media bytes (0xF0 and 0xF8 to 0xFF) are kept; any other value becomes 0.
  media = (m == 0xF0 || m >= 0xF8) ? m : 0;
  // 6. FAT32 when the 16-bit table size is 0.
  int result = kVolFat16;
  fatSize = Le16(s + kBootFatSize16);
  if (fatSize == 0) {
    result = kVolFat32;
    fatSize = Le32(s + kBootFatSize32);
    // FAT32 has no fixed root area, because its root is a cluster chain.
    rootSectors = 0;
  }
  rootStart = uint64_t(fatSize) * fatCount + reserved;
  // 7-8. What the areas before the data leave must hold a cluster.
  const uint64_t total = TotalSectors(s);
  // FAT32 without a table size: a lost volume rebuilt from its folders.
  noTable = result == kVolFat32 && fatSize == 0 && total != 0;
  if ((fatSize == 0 && !noTable) || fatSize >= total) return -1;
  const uint64_t areas = uint64_t(fatSize) * fatCount + rootSectors + reserved;
  // At least one whole cluster must fit after the reserved sectors, tables and root.
  if (areas + spc > total) return -1;
  dataSectors = total - areas;
  // For example, 1000 data sectors at 4 sectors per cluster give 250 clusters, so clusterCount is
  // 251.
  clusterCount = dataSectors / spc + 1;
  sizeSectors = total;
  // Cluster numbering starts at 2, so for example areas of 100 and 4 sectors per cluster give 92.
  // When areas is below 2 × spc the value wraps as unsigned, and the conversions read it back
  // through int64_t.
  dataAreaSector = uint64_t(int64_t(areas) - 2 * int64_t(spc));
  // 9. The table cache.
  cache = std::make_unique<FATCache>(this);
  cache->SetCopies(fatCount);
  cache->SetMedia(media);
  cache->SetSectorCheck(CheckFATSector);
  return result;
}

bool FATVol::ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer) {
  return ReadVolumeSectors(*this, sectorSize, sector, count, buffer);
}

// Works in bytes with 128-bit arithmetic, so drive and volume sector sizes may differ; the
// volume's own size stands in when the drive's is unknown. Example: start 2048, both sizes 512,
// dataAreaSector 92, 2048-byte clusters, cluster 3 gives 2048 + 92 + 12 = 2152.
int64_t FATVol::ClusterToSector(uint32_t cluster) const {
  const Drive* d = drive;
  const uint32_t dss = d && d->SectorSize() ? d->SectorSize() : sectorSize;
  const __int128 byte = __int128(startSector) * dss + __int128(int64_t(dataAreaSector)) * sectorSize +
                        __int128(cluster) * clusterSize;
  return int64_t(byte / dss);
}

// The inverse of ClusterToSector. Sectors falling in clusters 0 or 1, which are the areas before
// the data, give -1, as do clusters at or past MaxCluster.
int64_t FATVol::ClusterOfSector(int64_t sector) const {
  const Drive* d = drive;
  const uint32_t dss = d && d->SectorSize() ? d->SectorSize() : sectorSize;
  if (sector < 0 || !clusterSize) return -1;
  const __int128 byte =
      __int128(sector) * dss - __int128(startSector) * dss - __int128(int64_t(dataAreaSector)) * sectorSize;
  if (byte < 2 * __int128(clusterSize)) return -1;
  const __int128 cluster = byte / clusterSize;
  return cluster < MaxCluster() ? int64_t(cluster) : -1;
}

// Uses volume sectors only, with no drive start; the int64_t cast carries a wrapped dataAreaSector
// correctly.
uint64_t FATVol::ClusterToVolumeSector(uint32_t cluster) const {
  return uint64_t(int64_t(dataAreaSector) + int64_t(cluster) * sectorsPerCluster);
}

// A zero `t` or `clusterBytes` matches any value.
bool FATVol::IsClusterAt(uint32_t cluster, int64_t sector, uint32_t clusterBytes, int t) const {
  if (t != 0 && t != type) return false;
  if (clusterBytes != 0 && clusterBytes != clusterSize) return false;
  if (cluster < 2 || cluster >= MaxCluster()) return false;
  return ClusterToSector(cluster) == sector;
}

// Merges with any stretch that overlaps or touches on either side, and `last` is capped at
// 0xFFFFFFFF. For example, holding {10→19}, Add(20, 5) leaves {10→24}.
void ClusterStretches::Add(uint32_t first, uint32_t count) {
  if (!count) return;
  uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(first) + count - 1, 0xFFFFFFFFu));
  // upper_bound finds the first stretch starting after `first`. Its predecessor is the only
  // earlier stretch that can reach `first`.
  auto it = stretches_.upper_bound(first);
  if (it != stretches_.begin()) {
    auto before = std::prev(it);
    if (uint64_t(before->second) + 1 >= first) {
      first = before->first;
      last = std::max(last, before->second);
      it = stretches_.erase(before);
    }
  }
  // Absorbs every later stretch that starts at or before last + 1.
  while (it != stretches_.end() && uint64_t(it->first) <= uint64_t(last) + 1) {
    last = std::max(last, it->second);
    it = stretches_.erase(it);
  }
  stretches_.emplace(first, last);
}

bool ClusterStretches::HoldsAny(uint32_t first, uint64_t count) const {
  if (!count) return false;
  const uint64_t last = uint64_t(first) + count - 1;
  // The stretch that starts at or before `first`, then the first after it.
  auto it = stretches_.upper_bound(first);
  if (it != stretches_.begin() && first <= std::prev(it)->second) return true;
  return it != stretches_.end() && it->first <= last;
}

// Uses the cache's bound when it has one; otherwise clusterCount + 1, capped to 32 bits.
uint32_t FATVol::MaxCluster() const {
  if (cache && cache->MaxCluster()) return cache->MaxCluster();
  return clusterCount + 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(clusterCount + 1);
}

void FATVol::ReadVolumeLabel() {
  // Set before any read, so it stays true even when the read fails or no label is found.
  labelRead = true;
  // Only the root's first 4096 bytes are searched, or one cluster when that is smaller.
  const uint32_t bytes = clusterSize < 4096 ? clusterSize : 4096;
  const uint32_t sectors = (bytes + sectorSize - 1) / sectorSize;
  std::vector<uint8_t> buf(size_t(sectors) * sectorSize);
  const uint64_t at = type == kVolFat32 ? ClusterToVolumeSector(rootCluster) : rootStart;
  if (type == kVolFat32 && (rootCluster < 2 || rootCluster >= MaxCluster())) return;
  if (!ReadSectors(at, sectors, buf.data())) return;
  for (size_t off = 0; off + kDirEntryBytes <= bytes; off += kDirEntryBytes) {
    const std::span<const uint8_t> e(buf.data() + off, kDirEntryBytes);
    if (e[0] == 0) return;
    // Skips long-name entries and entries whose directory and label bits (0x18) are not exactly
    // kAttrLabel.
    if (e[kDirAttributes] == kAttrLongName || (e[kDirAttributes] & 0x18) != kAttrLabel) continue;
    FATInode node;
    WString text;
    const int r = ParseFATEntry(&node, e, nullptr, &text);
    if (r == kFATEntryLabel) {
      label = text;
      return;
    }
    if (r == kFATEntryEnd) return;
  }
}

// A candidate cluster counts as the root when a label entry comes before the end of its entries,
// or when it holds a "System Volume Information" long name or a "$RECYCLEBIN" short name. A dot or
// dot-dot entry, which only subfolders hold, rules the cluster out.
uint32_t FATVol::FindRootCluster() {
  std::vector<uint8_t> buf(clusterSize);
  const uint32_t sectors = clusterSize / sectorSize;
  for (uint32_t c = 2; c <= 9 && c < MaxCluster(); ++c) {
    if (!ReadSectors(ClusterToVolumeSector(c), sectors, buf.data())) continue;
    LongNameBuffer names;
    bool label = false, root = false, ruledOut = false;
    for (size_t off = 0; off + kDirEntryBytes <= buf.size() && !root && !ruledOut; off += kDirEntryBytes) {
      const std::span<const uint8_t> e(buf.data() + off, kDirEntryBytes);
      if (e[0] == 0) {
        root = label;
        break;
      }
      if (e[kDirAttributes] == kAttrLongName) {
        // The long name is compared at its part numbered 1, the last part read before its short
        // entry.
        if (names.CheckLFN(e) && (e[0] & kLfnNumberMask) == 1 && names.Text() == u"System Volume Information")
          root = true;
        continue;
      }
      FATInode node;
      const int r = ParseFATEntry(&node, e, nullptr, nullptr);
      // Cleared after each short entry, so one entry's long name never carries over to the next.
      names.Reset();
      if (r == kFATEntryRejected || r == kFATEntryEnd) {
        root = label;
        break;
      }
      if (r == kFATEntryDot || r == kFATEntryDotDot) ruledOut = true;
      else if (r == kFATEntryLabel) label = true;
      else if (std::memcmp(e.data(), "$RECYCLEBIN", 11) == 0) root = true;
    }
    if (root && !ruledOut) return c;
  }
  return 0;
}

bool FATVol::RootLost() {
  // Every outcome is cached, including the early false returns, because rootLost_ is set to 0
  // first.
  if (rootLost_ >= 0) return rootLost_ != 0;
  rootLost_ = 0;
  if (!cache || noTable || cache->Tableless() || !rootNode || !clusterSize || !sectorSize) return false;
  // The root's first cluster, or as much of the fixed root.
  const uint32_t sectors =
      type == kVolFat32 ? clusterSize / sectorSize : std::min<uint32_t>(rootSectors, clusterSize / sectorSize);
  if (sectors == 0) return false;
  std::vector<uint8_t> data(size_t(sectors) * sectorSize);
  const uint64_t at = type == kVolFat32 ? ClusterToVolumeSector(rootCluster) : rootStart;
  if (!ReadSectors(at, sectors, data.data())) return false;
  for (size_t off = 0; off + kDirEntryBytes <= data.size(); off += kDirEntryBytes) {
    const std::span<const uint8_t> e(data.data() + off, kDirEntryBytes);
    // Unlike the label search, a zero first byte is skipped rather than ending the scan, so the
    // whole read span is checked.
    if (e[0] == 0 || e[kDirAttributes] == kAttrLongName) continue;
    FATInode node;
    const int r = ParseFATEntry(&node, e, nullptr, nullptr);
    if (r == kFATEntryFile || r == kFATEntryFolder) return false;
  }
  // An empty volume's root holds nothing either: a lost one leaves the
  // clusters of what it held in use.
  std::unordered_set<uint32_t> rootChain;
  // Follows the FAT32 root chain and stops at an entry outside 2..MaxCluster or at a cluster
  // already seen, so a looped chain still ends.
  if (type == kVolFat32)
    for (uint32_t c = rootCluster; c >= 2 && c < MaxCluster() && rootChain.insert(c).second;) c = cache->GetEntry(c);
  const uint32_t bad = cache->Width() == 12 ? kFat12Marks : cache->Width() == 16 ? kFat16Marks : kFat32Marks;
  // Any used, non-bad cluster outside the root chain marks the root lost. For FAT12/16 the chain
  // set is empty, so any such cluster counts.
  for (uint32_t c = 2; c < MaxCluster(); ++c) {
    const uint32_t e = cache->GetEntry(c);
    if (e != 0 && e != bad && !rootChain.count(c)) {
      rootLost_ = 1;
      break;
    }
  }
  return rootLost_ != 0;
}

int InitFATVol(CVol* v, std::span<const uint8_t> boot, int64_t sector) {
  // Returns 0 on any failure. A volume that is not a FATVol is parsed through the local scratch
  // FATVol and receives only the geometry.
  if (!v || boot.size() < kBootSectorBytes || sector < 0) return 0;
  if (IsFATBootSector(boot, nullptr, nullptr, nullptr) == 0 && !IsTablelessFat32Boot(boot)) return 0;
  const uint8_t* s = boot.data();
  FATVol scratch(kVolFat16);
  FATVol* fv = dynamic_cast<FATVol*>(v);
  FATVol* target = fv ? fv : &scratch;
  target->startSector = uint64_t(sector);
  const int type = target->BootParse(boot);
  if (type < 0) return 0;
  target->type = uint8_t(type);
  if (!fv) {
    // A plain volume: the geometry only.
    v->SetSectorSize(target->sectorSize);
    v->SetClusterSize(target->clusterSize);
    v->type = uint8_t(type);
    v->startSector = uint64_t(sector);
    v->sizeSectors = target->sizeSectors;
    v->dataAreaSector = target->dataAreaSector;
    return type;
  }
  // The table cache needs the geometry above.
  if (!fv->cache->Init(type, uint64_t(fv->fatSize) * fv->sectorSize, fv->reserved)) return 0;
  cnode* root = fv->rootNode;
  fv->SetNodeClusterCode(root);
  if (type == kVolFat32) {
    uint32_t rc = Le32(s + kBootRootCluster);
    // A root cluster of 0 or one out of range triggers the search; if the search finds nothing,
    // cluster 2 is used.
    if (rc == 0 || rc >= fv->MaxCluster()) rc = fv->FindRootCluster();
    if (rc == 0) rc = 2;
    fv->rootCluster = rc;
    root->id = rc;
    root->size = 0;
    fv->cache->SetNodeRuns(root, fv->clusterSize);
  } else {
    // The fixed root takes id 1, and its size covers the whole fixed root area in bytes.
    root->id = 1;
    root->size = uint64_t(fv->sectorSize) * fv->rootSectors;
  }
  // The int32_t casts affect only the logged values.
  if (traceContent.load(std::memory_order_relaxed))
    TracePrintfW(u"FAT vol @ %I64d - Reserved %ld, FAT size %ld, root inode %ld, vol size %ld, clus size %ld\n",
                 int64_t(sector), int32_t(fv->reserved), int32_t(fv->fatSize), int32_t(root->id),
                 int32_t(fv->sizeSectors), int32_t(fv->clusterSize));
  return type;
}

// Needs the boot signature and a jump byte, every table size and the 16-bit total zero, and a
// non-zero 32-bit total. This is the case BootParse accepts as noTable.
bool IsTablelessFat32Boot(std::span<const uint8_t> sector) {
  if (sector.size() < kBootSectorBytes) return false;
  const uint8_t* s = sector.data();
  if (s[kBootSignature] != 0x55 || s[kBootSignature + 1] != 0xAA || !(s[0] == 0xEB || s[0] == 0xE9)) return false;
  const uint32_t ss = Le16(s + kBootBytesPerSector), spc = s[kBootSectorsPerCluster];
  if (ss != 512 && ss != 1024 && ss != 2048 && ss != 4096) return false;
  if (spc == 0 || (spc & (spc - 1)) != 0 || uint64_t(spc) * ss > kFatMaxClusterBytes) return false;
  return Le16(s + kBootReservedSectors) != 0 && (s[kBootFatCount] == 1 || s[kBootFatCount] == 2) &&
         Le16(s + kBootRootEntries) == 0 && Le16(s + kBootTotal16) == 0 && Le16(s + kBootFatSize16) == 0 &&
         Le32(s + kBootFatSize32) == 0 && Le32(s + kBootTotal32) != 0;
}

bool IsFatBootSectorWithTotal(std::span<const uint8_t> s, uint64_t* totalSectors) {
  if (!IsFATBootSector(s, nullptr, nullptr, nullptr)) return false;
  if (totalSectors) *totalSectors = TotalSectors(s.data());
  return true;
}

// Reads one drive sector. Entry 0 must be the media byte followed by all-ones bytes with the top
// nibble ignored, and entry 1 must be all ones under kFat32EntryMask.
bool IsFat32TableStart(Drive& drive, int64_t at, uint8_t media) {
  const uint32_t ss = drive.SectorSize();
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[ss]);
  if (!buf || !ReadSectorsWaited(drive, at, ss, buf.get())) return false;
  const uint8_t* s = buf.get();
  return s[0] == media && s[1] == 0xFF && s[2] == 0xFF && (s[3] & 0x0F) == 0x0F &&
         (Le32(s + 4) & kFat32EntryMask) == kFat32EntryMask;
}

void LocateFatVolume(BootLocate& w) {
  w.start = FatStart(*w.drive, w.position, w.sector, w.type);
  // The start becomes -1 when the total cannot be expressed in drive sectors.
  if (!ToDriveSectors(TotalSectors(w.sector), Le16(w.sector + kBootBytesPerSector), w.sectorBytes, &w.size))
    w.start = -1;
}
