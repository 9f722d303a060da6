/*
 * Caches a volume's cluster bitmap one cluster-sized page at a time and counts the set bits over
 * cluster ranges. InitBM must run first: it derives the page geometry from the cluster size and
 * bounds the page count by the volume's size. ReadBMClusters then fills pages on demand from a
 * pool, and CheckFree counts bits across them. DetermineFileStatus grades a node by testing its
 * runs against the bitmap. AnyRunHeld and HoldsDriveBytes turn a volume's runs into drive byte
 * ranges, and then into this volume's clusters.
 */
#include "filesystems/ntfs/DevBitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "filesystems/ntfs/NtfsVolume.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"

namespace {
// Pages a bitmap may have when the volume's size is not known.
constexpr uint64_t kMaxPagesUnknownSize = uint64_t(1) << 20;
}  // namespace

CDevBitmap::CDevBitmap(NTFSVol* vol) : inode(nullptr, vol) {}

CDevBitmap::~CDevBitmap() {
  // Pages point into memory handed out by the pool, so the table is emptied before the pool is
  // released.
  pages.clear();
  pool.reset();
}

bool CDevBitmap::InitBM() {
  pages.clear();
  pool.reset();
  count = 0;
  const uint32_t cs = ClusterBytes();
  if (cs == 0) return false;
  bitsPerPage = cs * 8;
  bitMask = bitsPerPage - 1;
  // pageShift and bitMask split a cluster number into page and bit. For example, 4096-byte
  // clusters give 32768 bits a page, shift 15 and mask 32767.
  pageShift = uint32_t(std::countr_zero(bitsPerPage));
  const uint64_t pagesOnDisk = AllocatedSize() / cs;
  // The page table follows the volume's size, never a size read from disk
  // alone: one bit a cluster, plus a page of slack.
  uint64_t bound = kMaxPagesUnknownSize;
  if (volume && volume->totalSectors && volume->sectorsPerCluster) {
    const uint64_t clusters = volume->totalSectors / volume->sectorsPerCluster + 1;
    // Take 8,000,000 sectors with 8 per cluster: that is 1,000,001 clusters. At 32768 bits a page
    // this gives 31 pages plus one, so a bitmap claiming more than 32 pages is refused.
    bound = (clusters + uint64_t(bitsPerPage) - 1) / bitsPerPage + 1;
  }
  if (pagesOnDisk == 0 || pagesOnDisk > bound || pagesOnDisk > UINT32_MAX) return false;
  count = uint32_t(pagesOnDisk);
  pool = std::make_unique<CMyAlloc>(cs);
  return true;
}

uint32_t CDevBitmap::ReadBMClusters(uint32_t i, uint32_t n) {
  if (uint64_t(i) + n > count) {
    ErrorMsg(u"Try to read past end of file $Bitmap");
    throw DvCodeError{0};
  }
  // The page table is sized once, on the first read; entries stay null until their cluster is
  // read.
  if (pages.empty()) pages.assign(count, nullptr);
  const uint32_t cs = ClusterBytes();
  for (uint32_t p = i; p < i + n; p++) {
    if (pages[p]) continue;
    auto* page = static_cast<uint8_t*>(pool->MyAlloc());
    if (!page) ShowErrorAndThrow();
    uint32_t got = 0;
    // A cluster that fails to read is kept as zeros. Its bits then count as clear, and the read is
    // never retried.
    const uint8_t* data = ReadClusters(p, 1, &got);
    if (data && got == 1) {
      std::memcpy(page, data, cs);
    } else {
      std::memset(page, 0, cs);
    }
    pages[p] = page;
  }
  return n;
}

int CDevBitmap::CheckFree(int64_t first, uint64_t n, uint64_t* limit) {
  // Returns 0 as soon as the count reaches *limit, and then *limit holds that limit. Returns 1
  // when the range ends first. Returns -1 for a bad start, a range running past the last page, or
  // a failed page read. *limit gets the count reached. Without limit, want is UINT64_MAX, so only
  // 1 or -1 can come back.
  const uint64_t want = limit ? *limit : UINT64_MAX;
  uint64_t set = 0;
  if (limit) *limit = 0;
  if (first < 0 || count == 0) return -1;
  uint64_t page = uint64_t(first) >> pageShift;
  if (page >= count) return -1;
  // Example: cluster 40005 with 32768 bits a page lies on page 1 at bit 7237, which is word 226,
  // shift 5.
  uint64_t bit = uint64_t(first) & bitMask;
  uint64_t left = n;
  const uint32_t wordsPerPage = bitsPerPage / 32;
  try {
    while (left > 0) {
      if (page >= count) {
        if (limit) *limit = set;
        return -1;
      }
      if (pages.empty() || !pages[page]) ReadBMClusters(uint32_t(page), 1);
      const uint8_t* p = pages[page];
      uint32_t word = uint32_t(bit >> 5);
      uint32_t shift = uint32_t(bit & 31);
      while (left > 0 && word < wordsPerPage) {
        uint32_t w = Le32(p + size_t(word) * 4) >> shift;
        uint32_t bits = 32 - shift;
        if (bits > left) bits = uint32_t(left);
        // Bits are taken low to high from little-endian words. The shift drops bits below the
        // start, and the mask keeps only bits still in range; 5 bits left gives a mask of 0x1F.
        if (bits < 32) w &= (uint32_t(1) << bits) - 1;
        set += uint64_t(std::popcount(w));
        if (set >= want) {
          if (limit) *limit = want;
          return 0;
        }
        left -= bits;
        shift = 0;
        word++;
      }
      page++;
      bit = 0;
    }
  } catch (...) {
    // ReadBMClusters throws on a range past the file's end or when no page can be had; either way
    // the result is -1 with the partial count.
    if (limit) *limit = set;
    return -1;
  }
  if (limit) *limit = set;
  return 1;
}

namespace {

// The node's runs (its pieces' in turn) in a table of `clusterBytes`
// clusters; false when they do not decode.
bool NodeRuns(const cnode* node, uint32_t clusterBytes, CExtents& table) {
  table.SetClusterSize(clusterBytes);
  bool built = true;
  if (const XEntry* chain = node->Pieces()) {
    for (const XEntry* p = chain; p && built; p = p->next) {
      if (!p->runs) continue;
      // A gap before a piece gets a filler run up to its first VCN. A table of 10 clusters and a
      // piece at VCN 16 get 6 clusters at VCN 10. A piece starting inside the table is not added.
      if (p->firstVcn > table.TotalClusters()) {
        const uint64_t lcn = table.RunCount() ? table.Runs()[table.RunCount() - 1].lcnEnd : 0;
        built = table.AppendRun(table.TotalClusters(), lcn, p->firstVcn - table.TotalClusters(), true);
      }
      if (built && p->firstVcn == table.TotalClusters()) built = table.BuildVCNMappingTable(p->runs) >= 0;
    }
  } else if (node->runs) {
    built = table.BuildVCNMappingTable(node->runs) >= 0;
  }
  return built;
}

}  // namespace

void CDevBitmap::DetermineFileStatus(cnode* node, int mode) {
  // Empty nodes are not graded at all.
  if (!node || node->size == 0) return;
  auto setGrade = [node](uint16_t g) {
    // The grade lives in the node flags' grade field; the other flag bits are kept.
    node->flags = uint16_t((node->flags & ~kNodeGradeMask) | (g << kNodeGradeShift));
  };
  CExtents table;
  if (!NodeRuns(node, ClusterBytes(), table)) {
    setGrade(4);
    return;
  }
  if (table.RunCount() == 0) {
    if (mode == 1) setGrade(3);
    return;
  }
  for (size_t i = 0; i < table.RunCount(); i++) {
    const ExtentRun& e = table.Runs()[i];
    if (e.IsHole() || e.Length() == 0) continue;
    // With mode 1 the limit of 1 stops CheckFree at the first set bit. A result of 1 then means no
    // cluster of the run is set. In other modes the limit equals the run's length, so a result of
    // 0 means every cluster is set.
    uint64_t limit = mode == 1 ? 1 : e.Length();
    const int r = CheckFree(int64_t(e.lcn), e.Length(), &limit);
    if (r != mode) {
      // A result of -1 in a mode other than -1 leaves the grade as it was. Any other mismatch
      // marks the node with grade 4.
      if (r == -1 && mode != -1) return;
      setGrade(4);
      return;
    }
  }
  // A live file is read through its own runs: nothing of it is guessed,
  // so it earns no grade of Good.
  if (mode == 1) setGrade(3);
}

bool CDevBitmap::HoldsAnyOf(const cnode* node, const NTFSVol& from) {
  const NTFSVol* own = volume;
  // Both volumes must use the same sector size for their byte offsets to be compared.
  if (!own || !own->clusterSize || from.sectorSize != own->sectorSize) return false;
  return AnyRunHeld(node, from, [this](uint64_t first, uint64_t end) { return HoldsDriveBytes(first, end); });
}

bool CDevBitmap::AnyRunHeld(const cnode* node, const NTFSVol& from,
                            const std::function<bool(uint64_t, uint64_t)>& held) {
  if (!node || !from.clusterSize || !from.sectorSize) return false;
  CExtents table;
  if (!NodeRuns(node, from.clusterSize, table)) return false;
  const uint64_t fromStart = from.startSector * uint64_t(from.sectorSize);
  for (size_t i = 0; i < table.RunCount(); i++) {
    const ExtentRun& e = table.Runs()[i];
    if (e.IsHole() || e.Length() == 0) continue;
    // Runs whose byte end would pass UINT64_MAX are skipped, not wrapped.
    if (e.lcnEnd > (UINT64_MAX - fromStart) / from.clusterSize) continue;
    if (held(fromStart + e.lcn * from.clusterSize, fromStart + e.lcnEnd * from.clusterSize)) return true;
  }
  return false;
}

bool CDevBitmap::RunsHold(const cnode* node, const NTFSVol& from, uint64_t at) {
  return AnyRunHeld(node, from, [at](uint64_t first, uint64_t end) { return first <= at && at < end; });
}

bool CDevBitmap::HoldsDriveBytes(uint64_t first, uint64_t end) {
  const NTFSVol* own = volume;
  if (!own || !own->clusterSize || !own->sectorSize) return false;
  const uint64_t ownStart = own->startSector * uint64_t(own->sectorSize);
  if (end <= ownStart || end <= first) return false;
  // The bytes as this volume's clusters.
  const uint64_t a = (std::max(first, ownStart) - ownStart) / own->clusterSize;
  const uint64_t b = (end - ownStart + own->clusterSize - 1) / own->clusterSize;
  uint64_t limit = 1;
  // A limit of 1 makes the answer true once any cluster in the range is set.
  return b > a && CheckFree(int64_t(a), b - a, &limit) == 0;
}

int CDevBitmap::RateFreeRun(int64_t a, int64_t b, int64_t c, int64_t d, uint8_t* status) {
  int grade;
  // a == d is handled first, so the later divisions by a - d never divide by zero.
  if (a == d) {
    grade = 0;
  } else if (a - d == c) {
    grade = 1;
  } else if (b == 0) {
    grade = 0;
  } else if (uint64_t(c * 256 / b - 80) > 36) {
    grade = 0;
  } else if (b * 256 / (a - d) < 240) {
    grade = 4;
  } else {
    grade = 2;
  }
  // The grade replaces the low four bits of status[1]; the high four are kept.
  if (status) status[1] = uint8_t((status[1] & 0xF0) | grade);
  return grade;
}

bool CDevBitmap::IsRecoverableStatus(std::span<const uint8_t> status) {
  if (status.size() < 2) return false;
  // The high bit of status[1] selects which status[0] value qualifies: 6 when it is set, 1
  // otherwise.
  return (status[1] & 0x80) ? status[0] == 6 : status[0] == 1;
}
