#include "filesystems/exfat/ExFatData.h"

#include <algorithm>
#include <cstring>

#include "filesystems/common/FatCache.h"
#include "filesystems/exfat/Definitions.h"
#include "filesystems/exfat/ExFatBitmap.h"
#include "filesystems/exfat/ExFatDeleted.h"
#include "filesystems/exfat/ExFatNode.h"
#include "filesystems/exfat/ExFatVolume.h"
#include "platform/Format.h"
#include "volumes/ClusterWindow.h"
#include "volumes/Extents.h"

namespace {

bool MapRuns(CVol& v, const uint8_t* runs, uint64_t size) {
  CExtents* e = v.CreateExtents();
  return e && MapExFatRuns(v, runs, size, *e);
}

// Clusters of a live file's size that are not its own: past the end of
// its chain (the table pads a short one with the clusters that follow), or,
// without a chain, free in the bitmap at the end of a run whose first
// cluster is in use (a size past what was allocated). A bitmap that calls
// the first cluster free says nothing.
uint64_t LiveShortfall(CExFATVol& v, const ExFatNode& node) {
  if (node.IsDirectory() || !v.clusterSize || node.id < exfat::kFirstCluster || !v.fat) return 0;
  const uint64_t needed = (node.size + v.clusterSize - 1) >> v.clusterShift;
  if (needed == 0) return 0;
  if (!node.NoFatChain()) {
    // A broken chain is not padded: the map's shortfall counts it.
    const uint64_t padded = v.fat->PaddedClusters(node.id, needed);
    if (padded) v.mapDamage = PaddedChainText(padded, needed);
    return padded;
  }
  const uint64_t heapEnd = uint64_t(v.clusterCount) + exfat::kFirstCluster;
  const uint64_t last = std::min<uint64_t>(uint64_t(node.id) + needed, heapEnd);
  if (!v.allocation) v.allocation = std::make_unique<ExFatBitmap>();
  ExFatBitmap& bitmap = *v.allocation;
  if (bitmap.InUse(v, node.id) != 1) return 0;
  uint64_t free = 0;
  for (uint64_t c = last; c > node.id && bitmap.InUse(v, c - 1) == 0; --c) ++free;
  if (free)
    v.mapDamage = FormatW(
        u"The last %I64u of its %I64u clusters are free in the allocation bitmap: they were read as "
        u"they lie, and another file may have had them since.",
        uint64_t(free), uint64_t(needed));
  return free;
}

// The stream's valid data length, when it ends before the size: what
// lies past it reads as zeros (a file extended and not yet written, or a
// copy cut short), whatever its clusters still hold. UINT64_MAX otherwise.
uint64_t ValidLength(const cnode& node) {
  if (node.Family() != kNodeExFat || node.IsDirectory()) return UINT64_MAX;
  const uint64_t valid = static_cast<const ExFatNode&>(node).validLength;
  return valid < node.size ? valid : UINT64_MAX;
}

// The whole clusters past the valid length become the map's holes (its
// total stays, so the file keeps its size).
void HoleFromValidLength(CExtents& map, uint64_t valid) {
  if (valid == UINT64_MAX || !map.clusterSize) return;
  const uint64_t keep = valid / map.clusterSize + (valid % map.clusterSize != 0);
  const uint64_t total = map.TotalClusters();
  RunArray& runs = map.Table();
  while (!runs.empty() && runs.back().vcn >= keep) runs.pop_back();
  if (!runs.empty() && runs.back().vcn + runs.back().Length() > keep)
    runs.back().lcnEnd = runs.back().lcn + (keep - runs.back().vcn);
  map.SetTotalClusters(total);
}

}  // namespace

bool MapExFatRuns(const CVol& v, const uint8_t* runs, uint64_t size, CExtents& map) {
  CExtents* e = &map;
  e->SetSectorSize(v.sectorSize);
  if (!e->SetClusterSize(v.clusterSize)) return false;
  e->Reset();
  // exFAT files have no holes: the map holds what the runs hold, never a
  // size past them.
  (void)size;
  return !runs || e->BuildVCNMappingTable(runs) >= 0;
}

// Clusters of its size the node's runs cannot give, or 1 for runs its
// grade says are wrong: the recovery counts the file corrupt.
uint32_t WrongClusters(const CVol& v, const cnode& node) {
  if (node.IsDirectory() || !v.clusterSize) return 0;
  const uint64_t needed = (node.size + v.clusterSize - 1) >> v.clusterShift;
  const int64_t held = node.RunBuffer() ? GetClusterCount(node.RunBuffer()) : 0;
  if (held >= 0 && uint64_t(held) < needed) return uint32_t(std::min<uint64_t>(needed - uint64_t(held), UINT32_MAX));
  // Clusters past a cut image's end are the drive's to count.
  return needed && (node.flags & kNodeGradeMask) == GradeBits(kGradeCorrupt) ? 1 : 0;
}

namespace {

// A live file whose entry set failed its checksum: every cluster of its
// size counts, and the reason is said.
uint32_t RecordDamage(CExFATVol& v, const cnode& node, uint32_t wrong) {
  if (!(node.flags2 & kNode2RecordDamaged) || !node.size || !v.clusterSize) return wrong;
  v.mapDamage = u"Its directory entries fail their checksum: its size and first cluster may not be the ones written.";
  const uint64_t all = (node.size + v.clusterSize - 1) >> v.clusterShift;
  return uint32_t(std::clamp<uint64_t>(std::max<uint64_t>(all, wrong), 1, UINT32_MAX));
}

}  // namespace

bool MapExFatNode(CVol& volume, const cnode& node, const void*, uint32_t* corruptOut) {
  if (volume.type != kVolExFat) return false;
  auto* v = static_cast<CExFATVol*>(&volume);
  if (node.RunBuffer() || node.Family() != kNodeExFat) {
    if (corruptOut) *corruptOut = RecordDamage(*v, node, WrongClusters(*v, node));
    if (!MapRuns(*v, node.RunBuffer(), node.size)) return false;
    HoleFromValidLength(*v->extents, ValidLength(node));
    return true;
  }
  // The chain of a node listed without runs, on a copy (the node is the
  // engine's); a deleted file's by the bitmap.
  ExFatNode copy;
  if (!copy.CopyNode(&node)) return false;
  uint64_t notOwn = 0;
  if (node.flags & kNodeDeleted) {
    GiveExFatDeletedRuns(v, &copy);
  } else {
    if (!SetExFatNodeRuns(v, &copy)) return false;
    notOwn = LiveShortfall(*v, copy);
  }
  if (corruptOut)
    *corruptOut =
        RecordDamage(*v, node, uint32_t(std::min<uint64_t>(uint64_t(WrongClusters(*v, copy)) + notOwn, UINT32_MAX)));
  if (!MapRuns(*v, copy.RunBuffer(), copy.size)) return false;
  HoleFromValidLength(*v->extents, ValidLength(node));
  return true;
}

int64_t ReadExFatNodeData(CVol& v, const cnode& node, uint64_t offset, uint8_t* buffer, size_t capacity) {
  if (!v.extents || v.type != kVolExFat) return -1;
  auto* x = static_cast<CExFATVol*>(&v);
  if (!x->window) x->window = std::make_unique<ClusterWindow>();
  const int64_t got = ReadExtentsThroughWindow(*x, *x->extents, x->window.get(), uint64_t(x->clusterCount) + 2, offset,
                                               buffer, capacity);
  // The rest of the cluster that holds the valid length's end.
  const uint64_t valid = ValidLength(node);
  if (got > 0 && offset + uint64_t(got) > valid) {
    const uint64_t from = valid > offset ? valid - offset : 0;
    std::memset(buffer + from, 0, size_t(uint64_t(got) - from));
  }
  return got;
}

int64_t ReadExFatBytes(CVol& volume, CExtents& map, uint64_t offset, uint8_t* buffer, size_t capacity) {
  return ReadExtentsThroughWindow(volume, map, nullptr, 0, offset, buffer, capacity);
}
