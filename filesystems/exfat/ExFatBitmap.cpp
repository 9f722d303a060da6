/*
 * Tells whether an exFAT cluster is in use, from the allocation bitmap read in 64 KiB pages
 * through a run map built from the bitmap's own chain. InUse opens the bitmap on its first call,
 * and again whenever the root's bitmap entry differs from the one opened. It then tests clusters
 * the volume must hold. If any of them reads free, or the bitmap is unusable, GatherLive walks the
 * live folder tree and merges the runs of every file, folder, bitmap and up-case table into sorted
 * runs that never touch. A cluster the bitmap does not mark set is then reported in use when one
 * of those runs covers it.
 */
#include "filesystems/exfat/ExFatBitmap.h"

#include <algorithm>
#include <unordered_set>

#include "filesystems/common/FatCache.h"
#include "filesystems/exfat/Definitions.h"
#include "filesystems/exfat/ExFatData.h"
#include "filesystems/exfat/ExFatEntry.h"
#include "filesystems/exfat/ExFatVolume.h"
#include "volumes/RunList.h"

// The held pages are dropped first, so no page of a bitmap opened earlier is served. `needed` is
// one bit per cluster, rounded up to bytes; for example, 10 clusters need 2 bytes. A first cluster
// outside the heap, or a length of 0 or over 4 GiB, leaves the bitmap unusable.
bool ExFatBitmap::Open(CExFATVol& v) {
  const CExFATVol::Area& area = v.bitmaps[0];
  opened_ = area;
  usable_ = false;
  for (Held& h : held_) h.page = -1;
  const uint64_t needed = (uint64_t(v.clusterCount) + 7) / 8;
  if (!v.fat || !v.clusterSize || area.firstCluster < exfat::kFirstCluster ||
      uint64_t(area.firstCluster) >= uint64_t(v.clusterCount) + exfat::kFirstCluster || area.length == 0 ||
      area.length > (uint64_t(1) << 32))
    return false;
  // Bits past the cluster count are never read, even when the entry's length is larger.
  bytes_ = std::min<uint64_t>(area.length, needed);
  // Its chain in the table; a bitmap whose chain is gone is taken as the
  // one run it is written as.
  cnode node(kNodeExFat);
  node.id = area.firstCluster;
  node.size = area.length;
  const int status = v.fat->SetNodeRuns(&node, v.clusterSize, false);
  // A chain that is broken, or whose cluster count differs from the length rounded up, is replaced
  // by one contiguous run from the first cluster. For example, length 4097 with 4096-byte clusters
  // gives 2 clusters.
  const uint64_t clusters = (area.length + v.clusterSize - 1) / v.clusterSize;
  if ((status != kChainComplete && status != kChainFragmented) ||
      GetClusterCount(node.RunBuffer()) != int64_t(clusters)) {
    FreeRunList(&node.runs);
    node.runs = MakeRuns(int64_t(area.firstCluster), clusters);
  }
  usable_ = node.runs && MapExFatRuns(v, node.RunBuffer(), area.length, map_);
  return usable_;
}

const uint8_t* ExFatBitmap::Page(CExFATVol& v, uint64_t page) {
  for (const Held& h : held_)
    if (h.page == int64_t(page)) return h.data.data();
  Held& h = held_[next_];
  next_ = (next_ + 1) % kPages;
  const uint64_t at = page * kPageBytes;
  // The last page may be short: with bytes_ 70000, page 1 starts at 65536 and holds 4464 bytes.
  // Callers keep `at` below bytes_.
  const size_t n = size_t(std::min<uint64_t>(kPageBytes, bytes_ - at));
  h.data.assign(n, 0);
  // The slot is unclaimed before the read, so a failed read leaves no slot naming this page.
  h.page = -1;
  if (ReadExFatBytes(v, map_, at, h.data.data(), n) != int64_t(n)) return nullptr;
  h.page = int64_t(page);
  return h.data.data();
}

int ExFatBitmap::BitmapBit(CExFATVol& v, uint64_t cluster) {
  if (!usable_ || cluster < exfat::kFirstCluster) return -1;
  // Cluster 2 is bit 0. For example, cluster 10 is bit 8, which is byte 1 of page 0, bit 0.
  const uint64_t bit = cluster - exfat::kFirstCluster;
  if (bit / 8 >= bytes_) return -1;
  const uint8_t* p = Page(v, bit / 8 / kPageBytes);
  if (!p) return -1;
  return (p[(bit / 8) % kPageBytes] >> (bit % 8)) & 1;
}

int ExFatBitmap::InUse(CExFATVol& v, uint64_t cluster) {
  // The bitmap's entry comes first in the root, but is looked for again
  // when it came later.
  if (v.bitmaps[0].firstCluster != opened_.firstCluster || v.bitmaps[0].length != opened_.length || !asked_) {
    asked_ = true;
    Open(v);
    // Clusters the volume cannot be without: a bitmap that has one free
    // says nothing of the others.
    doubted_ = !usable_ || BitmapBit(v, v.bitmaps[0].firstCluster) != 1 || BitmapBit(v, v.rootCluster) != 1 ||
               (v.upcase.firstCluster >= exfat::kFirstCluster && BitmapBit(v, v.upcase.firstCluster) != 1);
    live_.clear();
    if (doubted_) GatherLive(v);
  }
  const int bit = BitmapBit(v, cluster);
  // A set bit is taken as it stands. An undoubted bitmap's 0 or -1 is returned unchanged, while a
  // doubted one's may still become 1 from the live runs.
  if (bit == 1 || !doubted_) return bit;
  return Live(cluster) ? 1 : bit;
}

bool ExFatBitmap::Live(uint64_t cluster) const {
  // The run before the first one starting past the cluster is the only one that can hold it. With
  // runs {(10,5)}, cluster 14 gives 4 < 5, which is live, and cluster 15 is not.
  auto it = std::upper_bound(live_.begin(), live_.end(), cluster,
                             [](uint64_t c, const std::pair<uint64_t, uint64_t>& r) { return c < r.first; });
  if (it == live_.begin()) return false;
  --it;
  return cluster - it->first < it->second;
}

void ExFatBitmap::GatherLive(CExFATVol& v) {
  if (!v.fat || !v.clusterSize) return;
  const uint64_t heapEnd = uint64_t(v.clusterCount) + exfat::kFirstCluster;
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  auto addRuns = [&](const uint8_t* list) {
    uint32_t at = 0, length = 0;
    int64_t start = 0, delta = 0;
    // Run lists store each start as a delta from the one before, so `start` accumulates them. Runs
    // starting below cluster 2 are not added.
    while (list && ReadNextRun(&delta, &length, list, &at) == 1) {
      start += delta;
      if (start >= int64_t(exfat::kFirstCluster) && length) runs.emplace_back(uint64_t(start), length);
    }
  };
  // A node of the live tree: its chain (or its run), into the list.
  auto addNode = [&](ExFatNode& n) {
    if (!SetExFatNodeRuns(&v, &n)) return false;
    addRuns(n.RunBuffer());
    return true;
  };
  auto addArea = [&](const ExFatVolumeEntry& e) {
    if (e.firstCluster < exfat::kFirstCluster || e.firstCluster >= heapEnd || !e.length) return;
    ExFatNode n;
    n.id = e.firstCluster;
    n.size = e.length;
    addNode(n);
  };
  struct Folder {
    uint32_t first;
    uint64_t size;
    uint8_t flags;
  };
  std::vector<Folder> todo{{v.rootCluster, 0, 0}};
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> piece(kPageBytes);
  CExtents map;
  while (!todo.empty() && !v.StopRequested()) {
    const Folder f = todo.back();
    todo.pop_back();
    // The first clusters already walked are skipped, so a folder reached twice, or a loop in the
    // tree, is read once.
    if (f.first < exfat::kFirstCluster || f.first >= heapEnd || !seen.insert(f.first).second) continue;
    ExFatNode folder;
    folder.flags2 |= kNode2Directory;
    folder.id = f.first;
    folder.size = f.size;
    folder.generalFlags = f.flags;
    if (!addNode(folder) || !MapExFatRuns(v, folder.RunBuffer(), folder.size, map)) continue;
    // The entry sets in use: a file entry, then its stream entry.
    bool open = false, isFolder = false;
    for (uint64_t at = 0; at < folder.size; at += piece.size()) {
      const size_t n = size_t(std::min<uint64_t>(piece.size(), folder.size - at));
      if (ReadExFatBytes(v, map, at, piece.data(), n) != int64_t(n)) break;
      for (size_t e = 0; e + exfat::kEntryBytes <= n; e += exfat::kEntryBytes) {
        const std::span<const uint8_t> entry(piece.data() + e, exfat::kEntryBytes);
        const uint8_t type = entry[0];
        if (type == exfat::kTypeFile) {
          open = true;
          isFolder = (ReadFileEntry(entry).attributes & exfat::kAttrDirectory) != 0;
          continue;
        }
        if (type == exfat::kTypeStream && open) {
          open = false;
          const ExFatStreamEntry s = ReadStreamEntry(entry);
          if (s.firstCluster < exfat::kFirstCluster || s.firstCluster >= heapEnd) continue;
          if (isFolder) {
            // A folder holds at most 256 MiB of entries.
            todo.push_back({s.firstCluster, std::min<uint64_t>(s.dataLength, uint64_t(256) << 20), s.flags});
          } else if (s.dataLength) {
            ExFatNode file;
            file.id = s.firstCluster;
            file.size = s.dataLength;
            file.generalFlags = s.flags;
            addNode(file);
          }
          continue;
        }
        open = false;
        if (type == exfat::kTypeBitmap) addArea(ReadBitmapEntry(entry));
        else if (type == exfat::kTypeUpcase) addArea(ReadUpcaseEntry(entry));
      }
    }
  }
  std::sort(runs.begin(), runs.end());
  // Overlapping or adjacent runs merge: (10,5) then (15,3) gives (10,8), and a later (12,2) leaves
  // it at 8 through the max. This keeps the runs disjoint for Live's binary search.
  for (const auto& r : runs) {
    if (!live_.empty() && r.first <= live_.back().first + live_.back().second)
      live_.back().second = std::max(live_.back().second, r.first + r.second - live_.back().first);
    else live_.push_back(r);
  }
}
