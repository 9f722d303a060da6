/*
 * Builds and queries a file's cluster map: ascending runs that send virtual clusters to volume
 * clusters or mark holes, appended from NTFS run lists (raw or as hex text), single runs or whole
 * arrays, with total_ kept as the mapping's end. Lookups go through LookupVcnInRuns, which first
 * tries the run the cursor remembers and only then searches. SpanAt, MapHoleRun and DataEndVcn
 * build on it to class a range as data, hole, outside the volume or past the end. Sector and
 * cluster sizes must be powers of two.
 */
#include "volumes/Extents.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "foundation/ByteOrder.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"

namespace {

uint64_t EndVcn(const ExtentRun& r) { return r.vcn + r.Length(); }

// A size with its shift and mask; false, all unchanged, unless it is a power
// of two.
bool SetUnit(uint32_t bytes, uint32_t* size, uint32_t* shift, uint32_t* mask) {
  // Zero is refused as well; 4096 gives shift 12 and mask 0xFFF.
  if (!std::has_single_bit(bytes)) return false;
  *size = bytes;
  *shift = uint32_t(std::countr_zero(bytes));
  *mask = bytes - 1;
  return true;
}

}  // namespace

// ---- CExtents ----

CExtents::CExtents() = default;

CExtents::~CExtents() = default;

// Swapping with empty containers frees their memory, where Reset keeps the capacity for the next
// file.
void CExtents::FreeAll() {
  RunArray().swap(runs_);
  std::vector<uint8_t>().swap(rawRuns_);
  total_ = 0;
  cursor_ = 0;
}

void CExtents::Reset() {
  runs_.clear();
  total_ = 0;
  cursor_ = 0;
}

void CExtents::UpdateSectorsPerCluster() {
  // Skipped while a cluster is smaller than a sector, where the shift difference would wrap; 4096
  // and 512 give shift 3 and mask 7.
  if (clusterSize < sectorSize) return;
  sectorsPerClusterShift = clusterShift - sectorShift;
  sectorsPerClusterMask = (1u << sectorsPerClusterShift) - 1;
}

bool CExtents::SetSectorSize(uint32_t bytes) {
  if (!SetUnit(bytes, &sectorSize, &sectorShift, &sectorMask)) return false;
  UpdateSectorsPerCluster();
  return true;
}

bool CExtents::SetClusterSize(uint32_t bytes) {
  if (!SetUnit(bytes, &clusterSize, &clusterShift, &clusterMask)) return false;
  UpdateSectorsPerCluster();
  return true;
}

bool CExtents::SetRawRuns(const uint8_t* bytes, size_t length) {
  try {
    // A null source is taken as an empty list rather than read.
    if (!bytes) length = 0;
    rawRuns_.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CExtents::AppendRun(uint64_t vcn, uint64_t lcn, uint64_t length, bool hole) {
  // A run may start past total_; the clusters between are then a gap that lookups report as
  // unmapped.
  if (length == 0 || vcn < total_) return false;
  uint64_t vcnEnd, lcnEnd;
  if (__builtin_add_overflow(vcn, length, &vcnEnd) || __builtin_add_overflow(lcn, length, &lcnEnd)) return false;
  try {
    runs_.push_back(ExtentRun{vcn, lcn, lcnEnd, hole ? ExtentRun::kHole : 0u, 0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  total_ = vcnEnd;
  return true;
}

uint64_t CExtents::MissingClusters(uint64_t vcn, uint64_t count) const {
  uint64_t n = 0;
  // The end saturates, so a count running past UINT64_MAX still covers every run from vcn on.
  const uint64_t end = vcn + count < vcn ? UINT64_MAX : vcn + count;
  // The runs ascend: from the one holding vcn on (asked once a hole or a
  // compression unit, it must not walk the whole table each time).
  auto it = std::upper_bound(runs_.begin(), runs_.end(), vcn,
                             [](uint64_t v, const ExtentRun& r) { return v < r.vcn; });
  // Steps back to the run starting at or before vcn, which may cover its start.
  if (it != runs_.begin()) --it;
  for (; it != runs_.end() && it->vcn < end; ++it) {
    if (!it->IsMissing()) continue;
    const uint64_t a = std::max(vcn, it->vcn), b = std::min(end, it->vcn + it->Length());
    if (a < b) n += b - a;
  }
  return n;
}

bool CExtents::AppendRunArray(RunArray& runs) {
  uint64_t end = total_;
  for (const ExtentRun& r : runs) {
    // The whole array is checked before any of it is appended.
    if (r.vcn < end || r.lcnEnd < r.lcn) return false;
    uint64_t e;
    if (__builtin_add_overflow(r.vcn, r.Length(), &e)) return false;
    end = e;
  }
  if (!AppendRuns(runs_, runs)) return false;
  if (end > total_) total_ = end;
  return true;
}

int64_t CExtents::BuildVCNMappingTable(const uint8_t* runList) {
  TRACE_FN("CExtents::BuildVCNMappingTable");
  RunArray added;
  uint64_t vcn = total_;
  // Every list counts its start clusters from 0 (each NTFS attribute piece
  // has its own); joining lists is MergeMappingPairs' business.
  int64_t lcn = 0;
  uint32_t pos = 0;
  int64_t delta;
  uint32_t length;
  while (ReadNextRun(&delta, &length, runList, &pos) == 1) {
    // Zero-length entries add nothing and are skipped.
    if (length == 0) continue;
    uint64_t vcnEnd;
    // On overflow reading stops, keeping the runs read so far.
    if (__builtin_add_overflow(vcn, uint64_t(length), &vcnEnd)) break;
    ExtentRun run;
    run.vcn = vcn;
    if (delta == 0) {
      // A hole keeps the LCN of the entry before it (for a leading hole, the
      // table's last one) so that every reader can also tell it that way.
      run.lcn = !added.empty() ? added.back().lcn : (!runs_.empty() ? runs_.back().lcn : 0);
      run.flags = ExtentRun::kHole;
    } else {
      // A negative start cluster appends nothing of this list and returns -1.
      if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) {
        const WString& text = Msg(240);
        VErrorMsg(text.empty() ? u"Starting cluster number is negative: %I64d" : text.c_str(), lcn);
        return -1;
      }
      run.lcn = uint64_t(lcn);
    }
    run.lcnEnd = run.lcn + length;
    try {
      added.push_back(run);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    vcn = vcnEnd;
  }
  // The clusters this list added, holes included.
  const int64_t clusters = int64_t(vcn - total_);
  if (!AppendRuns(runs_, added)) return -1;
  total_ = vcn;
  return clusters;
}

int64_t CExtents::LoadHexRunList(std::string_view text) {
  if (text.size() % 2) return -1;
  std::vector<uint8_t> pairs;
  try {
    pairs.resize(text.size() / 2);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!HexToBytesChecked(text.data(), text.size(), pairs.data(), pairs.size())) return -1;
  // The list is freed on every return path.
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> list(NewRunList(pairs.data(), pairs.size()),
                                                     [](uint8_t* p) { FreeRunList(p); });
  if (!list) return -1;
  return BuildVCNMappingTable(list.get());
}

int64_t CExtents::LoadHexRunList(WStringView text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t c : text) {
    // Hex text is ASCII; any wider unit is refused.
    if (c > 0x7F) return -1;
    narrow.push_back(char(c));
  }
  return LoadHexRunList(std::string_view(narrow));
}

uint64_t CExtents::VcnToLcn(uint64_t vcn, uint64_t* leftOut, uint64_t* nextOut) {
  return LookupVcnInRuns(vcn, runs_.data(), runs_.size(), &cursor_, leftOut, nextOut, total_);
}

uint64_t LookupVcnInRuns(uint64_t vcn, const ExtentRun* runs, size_t count, size_t* cursor, uint64_t* leftOut,
                         uint64_t* nextOut, uint64_t total) {
  if (leftOut) *leftOut = 0;
  if (nextOut) *nextOut = 0;
  if (!runs || count == 0) return 0;
  // A total of 0 means the mapping ends with its last run.
  if (total == 0) total = EndVcn(runs[count - 1]);
  if (vcn >= total) return 0;

  size_t c = cursor ? *cursor : 0;
  size_t i;
  // Reads in order mostly stay in the run found last, so this check spares the binary search.
  if (c < count && runs[c].vcn <= vcn && (c + 1 == count || runs[c + 1].vcn > vcn)) {
    i = c;
  } else {
    const ExtentRun* after =
        std::upper_bound(runs, runs + count, vcn, [](uint64_t v, const ExtentRun& r) { return v < r.vcn; });
    // Before the first run: next tells how far it lies.
    if (after == runs) {
      if (nextOut) *nextOut = runs[0].vcn - vcn;
      return 0;
    }
    i = size_t(after - runs) - 1;
  }
  if (cursor) *cursor = i;
  const ExtentRun& run = runs[i];
  const uint64_t end = EndVcn(run);
  // Capped at total so next never reaches past the mapping.
  const uint64_t nextStart = std::min(i + 1 < count ? runs[i + 1].vcn : total, total);
  if (vcn >= end) {
    // In the gap after the run.
    if (nextOut) *nextOut = nextStart > vcn ? nextStart - vcn : 0;
    return 0;
  }
  if (run.IsHole()) {
    if (nextOut) *nextOut = std::min(end, total) - vcn;
    return 0;
  }
  // Run vcn 10, lcn 500, length 8 asked for vcn 13 gives 503, left 5.
  if (leftOut) *leftOut = end - vcn;
  if (nextOut) *nextOut = nextStart > vcn ? nextStart - vcn : 0;
  return run.lcn + (vcn - run.vcn);
}

MapSpan SpanAt(CExtents& map, uint64_t vcn, uint64_t clusterLimit) {
  MapSpan s;
  const uint64_t total = map.TotalClusters();
  if (vcn >= total) return s;
  uint64_t left = 0, next = 0;
  const uint64_t lcn = map.VcnToLcn(vcn, &left, &next);
  // Left 0 covers both holes and gaps; next 0 there means the rest of the mapping is hole.
  if (left == 0) {
    // An empty table answers nothing: all of its total is a hole.
    s.kind = MapSpan::kHole;
    s.clusters = next ? next : total - vcn;
    return s;
  }
  // A run starting at or past the limit lies outside the volume; data is clipped to it, so lcn 90
  // with left 20 and limit 100 gives 10 clusters.
  if (lcn >= clusterLimit) {
    s.kind = MapSpan::kOutside;
    s.clusters = left;
  } else {
    s.kind = MapSpan::kData;
    s.clusters = std::min(left, clusterLimit - lcn);
  }
  return s;
}

uint64_t MapHoleRun(CExtents& map, uint64_t offset, uint64_t length, bool* hole) {
  *hole = false;
  if (!map.clusterSize || !length) return length;
  const uint64_t cs = map.clusterSize, within = offset % cs;
  const MapSpan s = SpanAt(map, offset / cs, UINT64_MAX);
  if (s.kind == MapSpan::kEnd) return length;
  *hole = s.kind == MapSpan::kHole;
  // Saturates on overflow; cluster 4096, offset 5000, two clusters gives 8192 − 904 = 7288 bytes.
  const uint64_t bytes = s.clusters > (UINT64_MAX - within) / cs ? UINT64_MAX : s.clusters * cs - within;
  return std::min(length, bytes);
}

uint64_t DataEndVcn(const CExtents& map, uint64_t clusterLimit) {
  const ExtentRun* runs = map.Runs();
  // From the last run back, the first non-hole run starting below the limit ends the data.
  for (size_t i = map.RunCount(); i-- > 0;) {
    const ExtentRun& r = runs[i];
    if (r.IsHole() || r.Length() == 0 || r.lcn >= clusterLimit) continue;
    const uint64_t end = r.vcn + std::min(r.Length(), clusterLimit - r.lcn);
    const uint64_t total = map.TotalClusters();
    if (r.vcn >= total) continue;
    return std::min(end, total);
  }
  return 0;
}
