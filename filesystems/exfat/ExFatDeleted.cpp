/*
 * Gives a deleted exFAT file a run list and a grade for how far its clusters can be believed.
 * GiveExFatDeletedRuns first drops the node's old runs, then takes one of three paths. A stream
 * marked as having no FAT chain gets the single run its entry names. Otherwise it gets the table's
 * chain when that chain is whole and free, or else a guess built from the free clusters found from
 * its first cluster onward. The allocation bitmap lives on the volume (v->allocation): it is made
 * on first use and shared with the volume's other readers.
 */
#include "filesystems/exfat/ExFatDeleted.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "filesystems/common/FatCache.h"
#include "filesystems/exfat/Definitions.h"
#include "filesystems/exfat/ExFatBitmap.h"
#include "filesystems/exfat/ExFatNode.h"
#include "filesystems/exfat/ExFatVolume.h"
#include "volumes/Node.h"
#include "volumes/RunList.h"

namespace {

// Clusters in use stepped over looking for free ones: past this the guess
// says nothing.
constexpr uint64_t kMaxSteppedOver = 1u << 20;

// Cuts each (first, count) pair into runs of at most UINT32_MAX clusters, since AddRun takes a
// 32-bit length. For example, a count of 5,000,000,000 becomes runs of 4,294,967,295 and
// 705,032,705 clusters. A failing AddRun ends the list with the runs added so far.
RunList Encode(const std::vector<std::pair<uint64_t, uint64_t>>& runs) {
  RunListEncoder enc;
  for (auto [first, count] : runs) {
    for (uint64_t left = count; left;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(left, std::numeric_limits<uint32_t>::max()));
      if (enc.AddRun(int64_t(first), n) < 0) return enc.Export();
      first += n;
      left -= n;
    }
  }
  return enc.Export();
}

// Only the grade bits of flags change; the other flag bits stay as they were.
void SetGrade(cnode* n, uint16_t grade) { n->flags = uint16_t((n->flags & ~kNodeGradeMask) | GradeBits(grade)); }

// Every cluster of the list free in the bitmap (-1: it cannot tell).
int AllFree(CExFATVol* v, ExFatBitmap& bitmap, const uint8_t* list) {
  uint32_t at = 0, length = 0;
  int64_t start = 0, delta = 0;
  // ReadNextRun gives each run's start as a delta from the last one, so start keeps the running
  // sum. The result is 0 at the first cluster in use, -1 at the first one the bitmap cannot tell,
  // and 1 otherwise, which includes an empty list.
  while (ReadNextRun(&delta, &length, list, &at) == 1) {
    start += delta;
    for (uint64_t c = uint64_t(start); c < uint64_t(start) + length; ++c) {
      const int use = bitmap.InUse(*v, c);
      if (use != 0) return use < 0 ? -1 : 0;
    }
  }
  return 1;
}

}  // namespace

uint16_t GiveExFatDeletedRuns(CExFATVol* v, cnode* n) {
  FreeRunList(&n->runs);
  uint16_t grade = kGradeGood;
  const uint64_t heapEnd = uint64_t(v->clusterCount) + exfat::kFirstCluster;
  // The size is rounded up to whole clusters, so 5000 bytes in 4096-byte clusters wants 2. A zero
  // size or a zero cluster size leaves the node with no runs, graded good.
  const uint64_t wanted = v->clusterSize ? (n->size + v->clusterSize - 1) / v->clusterSize : 0;
  if (wanted == 0) {
    SetGrade(n, grade);
    return grade;
  }
  // Without a table, or with a first cluster outside the heap (below kFirstCluster, or at or past
  // clusterCount + kFirstCluster), the node is graded corrupt and left with no runs.
  if (!v->fat || n->id < exfat::kFirstCluster || n->id >= heapEnd) {
    SetGrade(n, kGradeCorrupt);
    return kGradeCorrupt;
  }
  if (!v->allocation) v->allocation = std::make_unique<ExFatBitmap>();
  ExFatBitmap& bitmap = *v->allocation;
  const bool noChain = n->Family() == kNodeExFat && static_cast<const ExFatNode*>(n)->NoFatChain();
  if (noChain) {
    // The run the entry names, as far as the heap goes.
    const uint64_t held = std::min<uint64_t>(wanted, heapEnd - n->id);
    n->runs = MakeRuns(int64_t(n->id), held);
    const int free = n->runs ? AllFree(v, bitmap, n->runs) : 0;
    // A run cut short by the heap's end is corrupt. A run that is all free is good. Any cluster in
    // use or unknown makes it poor.
    grade = held < wanted ? kGradeCorrupt : free == 1 ? kGradeGood : kGradePoor;
    SetGrade(n, grade);
    return grade;
  }
  // The chain, when the table still holds all of it and nothing owns it.
  int status = 0;
  // The chain is asked for at most `wanted` clusters. It is kept only when exactly that many come
  // back, the status is complete or fragmented, and every cluster is free.
  const uint32_t got = v->fat->GetRuns(n->id, &n->runs, &status, uint32_t(std::min<uint64_t>(wanted, UINT32_MAX)));
  if (got == wanted && (status == kChainComplete || status == kChainFragmented) && AllFree(v, bitmap, n->runs) == 1) {
    SetGrade(n, kGradeGood);
    return kGradeGood;
  }
  FreeRunList(&n->runs);
  // Gone: the free clusters from the first one on.
  if (bitmap.InUse(*v, n->id) == 1) {
    SetGrade(n, kGradeCorrupt);
    return kGradeCorrupt;
  }
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  uint64_t taken = 0, stepped = 0;
  // Clusters in use are stepped over; past kMaxSteppedOver of them the walk stops. Free and
  // unknown clusters are both taken. For example, with first cluster 10, 4 wanted and only cluster
  // 12 in use, the runs are (10,2) and (13,2).
  for (uint64_t c = n->id; c < heapEnd && taken < wanted;) {
    if (bitmap.InUse(*v, c) == 1) {
      if (++stepped > kMaxSteppedOver) break;
      ++c;
      continue;
    }
    uint64_t end = c + 1;
    while (end < heapEnd && taken + (end - c) < wanted && bitmap.InUse(*v, end) != 1) ++end;
    if (!runs.empty() && runs.back().first + runs.back().second == c) runs.back().second += end - c;
    else runs.emplace_back(c, end - c);
    taken += end - c;
    c = end;
  }
  n->runs = Encode(runs);
  // A guess is never graded good: poor when it reaches the size, corrupt when it runs short.
  grade = taken < wanted ? kGradeCorrupt : kGradePoor;
  SetGrade(n, grade);
  return grade;
}
