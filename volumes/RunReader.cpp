/*
 * Reads a found file's clusters through a VCN-to-LCN table that is built on first use from the
 * node's run list, or from every piece of its extension-record chain. Holes and lost pieces read
 * as zeros. ReadClusters fills one aligned work buffer, capped at 64 MiB. It reads either straight
 * through ReadMapped or, for a compressed stream that has an expand callback, one compression unit
 * at a time through ReadCompressionGroup. SequentialRead moves a byte cursor over the stream and
 * serves bytes from that buffer when they are already held. Bind sets the source; Reset drops
 * buffers and table so the next read starts over.
 */
#include "volumes/RunReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Memory.h"
#include "volumes/Node.h"
#include "volumes/Streams.h"
#include "volumes/Volume.h"

namespace {
// The work buffer never grows past this, whatever a caller asks for.
constexpr uint64_t kMaxWorkBytes = uint64_t(64) << 20;
}  // namespace

RunReader::~RunReader() { FreeWorkBuffer(); }

void RunReader::Bind(const Source& source) { src_ = source; }

// The buffers and the table both go, so the next read rebuilds the table from whatever source is
// bound then.
void RunReader::Reset() {
  FreeWorkBuffer();
  ForgetMap();
}

void RunReader::ForgetMap() {
  map.FreeAll();
  map.Reset();
  mapBuilt = false;
}

// Returns the run count, 0 when the node has no runs, or -1 on failure or no node. mapBuilt is set
// before the node check, so a failed build is not retried by Offset2LSN.
int64_t RunReader::BuildMappingTablesAll() {
  map.FreeAll();
  map.Reset();
  const uint32_t cs = src_.clusterBytes;
  map.SetSectorSize(src_.sectorBytes);
  map.SetClusterSize(cs);
  mapBuilt = true;
  const cnode* node = src_.node;
  if (!node) return -1;
  if (node->HasPieces()) {
    // Stream end in clusters, used only for a last piece without runs. For example, with no
    // allocated size, size 5000 and cs 4096 give 2.
    const uint64_t streamEnd = src_.allocatedSize ? src_.allocatedSize / cs : (node->size + cs - 1) / cs;
    for (const XEntry* p = node->Pieces(); p; p = p->next) {
      // Pieces are taken in chain order, so a piece starting below the clusters already mapped
      // loses to the earlier one.
      if (p->firstVcn < map.TotalClusters()) continue;  // overlapping piece: the first one wins
      if (p->runs) {
        // For example, with 16 clusters mapped and a piece at VCN 32, a 16-cluster hole marked
        // kMissing fills VCNs 16..31.
        if (p->firstVcn > map.TotalClusters()) {
          // No piece maps these: a piece was lost.
          const uint64_t gap = p->firstVcn - map.TotalClusters();
          // A hole keeps the previous entry's end LCN, as ExtentRun requires, so the next list's
          // offsets still chain.
          const uint64_t lcn = map.RunCount() ? map.Runs()[map.RunCount() - 1].lcnEnd : 0;
          if (!map.AppendRun(map.TotalClusters(), lcn, gap, true)) return -1;
          map.Table().back().flags |= ExtentRun::kMissing;
        }
        if (map.BuildVCNMappingTable(p->runs) < 0) return -1;
      } else {
        // A piece with no list is taken to reach the next piece's first VCN, or the stream end for
        // the last piece.
        const uint64_t end = p->next ? p->next->firstVcn : streamEnd;
        if (end <= p->firstVcn) continue;
        const uint64_t length = end - p->firstVcn;
        if (length < 1 || length > 0xFFFFFFFFull) continue;
        const uint64_t lcn = map.RunCount() ? map.Runs()[map.RunCount() - 1].lcnEnd : 0;
        if (p->firstVcn > map.TotalClusters()) {
          if (!map.AppendRun(map.TotalClusters(), lcn, p->firstVcn - map.TotalClusters(), true)) return -1;
          map.Table().back().flags |= ExtentRun::kMissing;
        }
        // A piece whose runs could not be read: its clusters are lost.
        if (!map.AppendRun(p->firstVcn, lcn, length, true)) return -1;
        map.Table().back().flags |= ExtentRun::kMissing;
      }
    }
  } else if (node->runs) {
    if (map.BuildVCNMappingTable(node->runs) < 0) return -1;
  }
  return int64_t(map.RunCount());
}

// Byte offset to sector number. Gives 0 for a negative offset, an empty table, or an offset in a
// hole or past the table. For example, cs 4096, ss 512, offset 9000 gives cluster 2 and sector 1
// within it. At LCN 100 the result is 100*8+1 = 801.
int64_t RunReader::Offset2LSN(int64_t offset) {
  if (offset < 0) return 0;
  if (!mapBuilt && BuildMappingTablesAll() <= 0) return 0;
  const uint32_t cs = src_.clusterBytes, ss = src_.sectorBytes;
  const uint64_t cluster = uint64_t(offset) / cs;
  const uint64_t sectorInCluster = (uint64_t(offset) % cs) / ss;
  uint64_t left = 0;
  const uint64_t lcn = map.VcnToLcn(cluster, &left);
  if (left == 0) return 0;
  return int64_t(lcn * (cs / ss) + sectorInCluster);
}

// A big-enough buffer is kept. Otherwise the old one is freed and its contents forgotten
// (workFirst -1), so SequentialRead cannot point into it.
bool RunReader::GrowWork(uint32_t clusters) {
  const uint32_t cs = src_.clusterBytes;
  if (clusters <= workClusters && work) return true;
  // Clamped to 64 MiB, for example 16384 clusters of 4096 bytes. The clamped size is checked
  // against the current buffer again.
  if (uint64_t(clusters) * cs > kMaxWorkBytes) clusters = uint32_t(kMaxWorkBytes / cs);
  if (clusters <= workClusters && work) return true;
  AlignedFree(work);
  workClusters = 0;
  workFirst = -1;
  workHeld = 0;
  work = static_cast<uint8_t*>(AlignedAlloc(size_t(clusters) * cs));
  if (!work) return false;
  workClusters = clusters;
  return true;
}

void RunReader::FreeWorkBuffer() {
  AlignedFree(work);
  AlignedFree(copy);
  AlignedFree(unitIn);
  AlignedFree(unitOut);
  work = copy = unitIn = unitOut = nullptr;
  workClusters = copySize = 0;
  workFirst = -1;
  workHeld = 0;
  seqPos = 0;
  nextUnitCluster = -1;
}

// Fills n clusters from vcn0 and sets *read to the clusters done. It returns null when none were
// done, and stops at the first short or failed volume read.
uint8_t* RunReader::ReadMapped(int64_t vcn0, uint32_t n, uint8_t* out, uint32_t* read) {
  const uint32_t cs = src_.clusterBytes;
  uint32_t done = 0;
  while (done < n) {
    const uint64_t vcn = uint64_t(vcn0) + done;
    uint64_t left = 0, next = 0;
    uint64_t lcn = map.VcnToLcn(vcn, &left, &next);
    uint64_t k;
    // No data left but hole clusters ahead: zero up to the hole's end or up to n.
    if (left == 0 && next > 0) {
      k = std::min<uint64_t>(next, n - done);
      std::memset(out + size_t(done) * cs, 0, size_t(k) * cs);
      done += uint32_t(k);
      continue;
    }
    if (left == 0) {
      // Past the table: the clusters after the last entry on disk, unless
      // the table says nothing about the disk there.
      const size_t count = map.RunCount();
      if (count == 0) break;
      const ExtentRun& last = map.Runs()[count - 1];
      if (vcn < map.TotalClusters() || (count == 1 && last.lcn == 0) || last.IsHole()) {
        std::memset(out + size_t(done) * cs, 0, size_t(n - done) * cs);
        done = n;
        break;
      }
      // The read continues straight on from the last run's end. For example, lcnEnd 500, 100
      // mapped clusters and VCN 103 give LCN 503.
      lcn = last.lcnEnd + (vcn - map.TotalClusters());
      k = n - done;
    } else {
      k = std::min<uint64_t>(left, n - done);
    }
    if (!src_.volume) break;
    uint32_t got = 0;
    if (!src_.volume->ReadClusters(out + size_t(done) * cs, int64_t(lcn), uint32_t(k), cs, size_t(k) * cs, &got) ||
        got == 0)
      break;
    done += got;
    if (got < k) break;
  }
  *read = done;
  return done ? out : nullptr;
}

// The result points into the work buffer and is overwritten by the next read. count is cut to the
// buffer's size, so *read may be less than asked.
uint8_t* RunReader::ReadClusters(int64_t vcn, uint32_t count, uint32_t* read) {
  uint32_t dummy = 0;
  if (!read) read = &dummy;
  *read = 0;
  if (vcn < 0 || count == 0) return nullptr;
  // An empty table is also rebuilt, in case the node gained runs since the last build.
  if (!mapBuilt || map.RunCount() == 0) {
    if (BuildMappingTablesAll() <= 0) return nullptr;
  }
  if (!GrowWork(count)) ShowErrorAndThrow();
  if (count > workClusters) count = workClusters;
  uint8_t* r;
  if (src_.compressed && src_.expand) {
    r = ReadCompressedClusters(vcn, count, read, work);
  } else {
    r = ReadMapped(vcn, count, work, read);
  }
  // workFirst and workHeld are what SequentialRead uses to reuse this buffer.
  workFirst = r ? vcn : -1;
  workHeld = r ? *read : 0;
  return r;
}

uint8_t* RunReader::ReadCompressedClusters(int64_t vcn, uint32_t count, uint32_t* read, uint8_t* buffer) {
  *read = 0;
  const uint32_t cs = src_.clusterBytes;
  const int64_t unitClusters = src_.unitClusters;
  const int64_t end = vcn + count;
  for (int64_t u = vcn & ~(unitClusters - 1); u < end; u += unitClusters) {
    const uint8_t* unit = ReadCompressionGroup(u);
    if (!unit) return nullptr;
    const int64_t from = std::max(vcn, u), to = std::min(end, u + unitClusters);
    std::memcpy(buffer + size_t(from - vcn) * cs, unit + size_t(from - u) * cs, size_t(to - from) * cs);
  }
  *read = count;
  return buffer;
}

// Gathers the unit's data clusters back to back in unitIn, skipping holes. It then returns the
// raw, zeroed or expanded unit, whose buffer lives until the next call.
uint8_t* RunReader::ReadCompressionGroup(int64_t u) {
  const uint32_t unitClusters = src_.unitClusters;
  if (u < 0 || unitClusters == 0 || (u % unitClusters) != 0) {
    VErrorMsg(Msg(147).c_str(), 2, 1);
    return nullptr;
  }
  const uint32_t cs = src_.clusterBytes;
  const size_t unitBytes = size_t(cs) * unitClusters;
  // Both unit buffers are sized on first use from the unit size at that time.
  if (!unitIn) unitIn = static_cast<uint8_t*>(AlignedAlloc(unitBytes));
  if (!unitOut) unitOut = static_cast<uint8_t*>(AlignedAlloc(unitBytes));
  if (!unitIn || !unitOut) ShowErrorAndThrow();
  if (!mapBuilt && BuildMappingTablesAll() <= 0) return nullptr;
  const bool trace = traceMft.load(std::memory_order_relaxed) != 0;

  uint32_t data = 0, holes = 0;
  bool tableEnded = false;
  uint64_t vcn = uint64_t(u);
  const uint64_t unitEnd = uint64_t(u) + unitClusters;
  while (vcn < unitEnd) {
    uint64_t left = 0, next = 0;
    uint64_t lcn = map.VcnToLcn(vcn, &left, &next);
    uint64_t k;
    if (left == 0 && next > 0) {
      k = std::min<uint64_t>(next, unitEnd - vcn);
      holes += uint32_t(k);
      vcn += k;
      if (trace) TracePrintfW(u"EmptyClusters %ld\n", int32_t(k));
      continue;
    }
    if (left == 0) {
      tableEnded = true;
      // Past the table, data read earlier in this unit continues from the disk cluster after it.
      // nextUnitCluster carries that position between calls until FreeWorkBuffer.
      if (data == 0 || nextUnitCluster < 0) {
        holes += uint32_t(unitEnd - vcn);
        break;
      }
      lcn = uint64_t(nextUnitCluster);
      k = unitEnd - vcn;
    } else {
      k = std::min<uint64_t>(left, unitEnd - vcn);
    }
    if (trace) TracePrintfW(u"Run # %ld\n", int32_t(k));
    uint32_t got = 0;
    uint8_t* at = unitIn + size_t(data) * cs;
    if (!src_.volume || !src_.volume->ReadClusters(at, int64_t(lcn), uint32_t(k), cs, size_t(k) * cs, &got)) got = 0;
    // Short reads are zero-padded so the callback always gets whole clusters.
    if (got < k) std::memset(at + size_t(got) * cs, 0, size_t(k - got) * cs);
    data += uint32_t(k);
    nextUnitCluster = int64_t(lcn + k);
    vcn += k;
  }

  if (data == 0) {
    std::memset(unitOut, 0, unitBytes);
    return unitOut;
  }
  // A unit whose clusters all hold data is stored as it is.
  if (data == unitClusters && !tableEnded) return unitIn;
  const bool lastUnit = tableEnded || unitEnd >= map.TotalClusters();
  int consumed = 0;
  const int64_t produced = src_.expand ? src_.expand(unitIn, int(data), int(cs), &consumed, unitOut) : -1;
  if (trace) TracePrintfW(u"dLeng %ld\n", int32_t(produced));
  if (produced < 0) {
    // An expand failure fails the read, except on the last unit, which reads as zeros.
    if (!lastUnit) return nullptr;
    std::memset(unitOut, 0, unitBytes);
    return unitOut;
  }
  if (size_t(produced) < unitBytes) std::memset(unitOut + produced, 0, unitBytes - size_t(produced));
  return unitOut;
}

// Returns bytes from seqPos and moves seqPos by bytes, even when zeros stand in for a failed read.
uint8_t* RunReader::SequentialRead(uint32_t bytes) {
  if (bytes == 0) return nullptr;
  const uint32_t cs = src_.clusterBytes;
  const uint64_t first = seqPos / cs, off = seqPos % cs;
  // For example, cs 4096, seqPos 5000 and 4000 bytes give cluster 1, offset 904 and 2 clusters
  // needed.
  const uint64_t need = (off + bytes + cs - 1) / cs;
  if (workFirst >= 0 && first >= uint64_t(workFirst) && first + need <= uint64_t(workFirst) + workHeld) {
    uint8_t* p = work + size_t(first - uint64_t(workFirst)) * cs + off;
    seqPos += bytes;
    return p;
  }
  if (copySize < bytes) {
    AlignedFree(copy);
    copy = static_cast<uint8_t*>(AlignedAlloc(bytes));
    copySize = copy ? bytes : 0;
    if (!copy) ShowErrorAndThrow();
  }
  uint32_t filled = 0;
  while (filled < bytes) {
    const uint64_t at = seqPos + filled;
    const uint64_t cl = at / cs, o = at % cs;
    if (workFirst >= 0 && cl >= uint64_t(workFirst) && cl < uint64_t(workFirst) + workHeld) {
      const uint64_t avail = (uint64_t(workFirst) + workHeld - cl) * cs - o;
      const uint32_t take = uint32_t(std::min<uint64_t>(avail, bytes - filled));
      std::memcpy(copy + filled, work + size_t(cl - uint64_t(workFirst)) * cs + o, take);
      filled += take;
      continue;
    }
    const uint64_t clusters = (o + (bytes - filled) + cs - 1) / cs;
    uint32_t got = 0;
    // ReadClusters replaces the work buffer and workFirst, so the next pass copies from it.
    if (!ReadClusters(int64_t(cl), uint32_t(std::min<uint64_t>(clusters, 0xFFFFFFFFu)), &got) || got == 0) {
      std::memset(copy + filled, 0, bytes - filled);
      filled = bytes;
    }
  }
  seqPos += bytes;
  return copy;
}
