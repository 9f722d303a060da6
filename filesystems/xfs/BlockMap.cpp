/*
 * Turns an XFS inode's data fork into runs of volume blocks. XfsInodeGetRuns checks the core and
 * the fork size, then does one of three things: marks the fork as local data, hands the inline
 * extent list to a Walk, or reads the B+tree root held in the inode and has the Walk descend from
 * it. The Walk reads each child block through the XfsBlockReader and checks its header, level and
 * siblings. It then converts leaf records into runs or recurses into the block's children, and
 * records any damage in the shared XfsForkResult. The finished runs are checked against the
 * volume's size last.
 */
#include "filesystems/xfs/BlockMap.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "filesystems/xfs/Checksum.h"
#include "filesystems/xfs/Definitions.h"
#include "filesystems/xfs/Inode.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"

namespace xfs {

XfsExtent DecodeXfsExtent(std::span<const uint8_t> record) {
  XfsExtent e;
  // A record shorter than 16 bytes yields a zero-count extent, which AddExtents skips.
  if (record.size() < kExtentBytes) return e;
  const uint64_t w0 = Be64(record.data()), w1 = Be64(record.data() + 8);
  e.unwritten = (w0 & kExtentUnwritten) != 0;
  e.logical = (w0 >> kExtentOffsetShift) & kExtentOffsetMask;
  // For example w0 = 0x201 gives logical block 1, and its low bit supplies start-block bit 43 on
  // top of w1 >> 21.
  e.block = ((w0 & kExtentBlockHighMask) << kExtentBlockHighShift) | (w1 >> kExtentBlockLowShift);
  e.count = w1 & kExtentCountMask;
  return e;
}

size_t XfsBmapHeader::MaxRecords(size_t blockBytes) const {
  // Keys and pointers each take 8 of every 16 bytes after the header. A 4096-byte block with the
  // 24-byte BMAP header holds (4096 - 24) / 16 = 254 records; with the 72-byte BMA3 header it
  // holds 251.
  return blockBytes > headerBytes ? (blockBytes - headerBytes) / (kBmapKeyBytes + kBmapPointerBytes) : 0;
}

XfsBmapHeader ParseXfsBmapHeader(std::span<const uint8_t> block) {
  XfsBmapHeader h;
  h.magic = LoadBE32(block, 0);
  if (h.magic == kBmapMagic) h.headerBytes = kBmapHeaderBytes;
  else if (h.magic == kBmap3Magic) h.headerBytes = kBmap3HeaderBytes;
  // An unknown magic, or a block shorter than its header, returns only the magic with headerBytes
  // 0, which callers treat as not a BMAP block.
  if (block.size() < h.headerBytes || !h.headerBytes) return XfsBmapHeader{.magic = h.magic};
  const uint8_t* b = block.data();
  h.level = Be16(b + kBmapLevel);
  h.count = Be16(b + kBmapCount);
  h.left = Be64(b + kBmapLeftSibling);
  h.right = Be64(b + kBmapRightSibling);
  return h;
}

namespace {

class Walk {
 public:
  Walk(XfsBlockReader& io, bool ignore, XfsForkResult& out) : io_(io), ignore_(ignore), runs_(out.runs), out_(out) {}

  // Extent records into runs; false when one does not convert.
  bool AddExtents(std::span<const uint8_t> records) {
    for (size_t at = 0; at + kExtentBytes <= records.size(); at += kExtentBytes) {
      const XfsExtent e = DecodeXfsExtent(records.subspan(at, kExtentBytes));
      if (!e.count) continue;
      // The address is checked before the unwritten test, so even a preallocated extent outside
      // the volume fails the whole list.
      const uint64_t start = io_.VolumeBlock(e.block);
      if (!start) return false;
      // Preallocated blocks read as zeros until written: a hole, never
      // the stale bytes they hold.
      if (e.unwritten) continue;
      ExtentRun r;
      r.vcn = e.logical;
      r.lcn = start;
      r.lcnEnd = start + e.count;
      runs_.push_back(r);
    }
    return true;
  }

  // The children of an interior node: `count` keys at the start of `keys`,
  // as many pointers at the start of `pointers`, each child one level below
  // `level`.
  bool Children(std::span<const uint8_t> keys, std::span<const uint8_t> pointers, size_t count, uint16_t level) {
    // Key order is checked before any child is read, so a node with decreasing keys fails without
    // reading anything below it.
    if (count > keys.size() / kBmapKeyBytes || count > pointers.size() / kBmapPointerBytes) return false;
    uint64_t lastKey = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t key = Be64(keys.data() + i * kBmapKeyBytes);
      if (i && key < lastKey) {
        ErrorMsg(u"Invalid XFS B-tree");
        return false;
      }
      lastKey = key;
    }
    for (size_t i = 0; i < count; ++i) {
      const uint64_t child = Be64(pointers.data() + i * kBmapPointerBytes);
      if (Child(child, uint16_t(level - 1))) continue;
      if (!ignore_) {
        out_.failedBlock = true;
        return false;
      }
      // Gone on past ("Ignore Missing BMAP"): what the child mapped is
      // lost, not holes.
      out_.lostBlocks++;
    }
    return true;
  }

 private:
  bool Child(uint64_t fsblock, uint16_t level) {
    // A block met twice is a cycle (or a tree that shares blocks): once.
    if (!seen_.insert(fsblock).second) {
      ErrorMsg(u"Invalid XFS B-tree");
      return false;
    }
    const uint32_t bs = io_.BlockBytes();
    std::unique_ptr<uint8_t[]> block(new uint8_t[bs]());
    if (!io_.ReadFsBlock(fsblock, block.get())) {
      TracePrintfA("ReadClusters error\n");
      if (!ignore_) return false;
      // The zeroed block then fails the magic check below, so under the option the parent counts
      // it as lost.
      std::fill(block.get(), block.get() + bs, uint8_t(0));
    }
    const std::span<const uint8_t> bytes(block.get(), bs);
    const XfsBmapHeader h = ParseXfsBmapHeader(bytes);
    if (!h.headerBytes) {
      ErrorMsg(u"Invalid XFS BMAP");
      return false;
    }
    // A zero sibling pointer, or a level other than the parent's minus one, rejects the block.
    if (h.left == 0 || h.right == 0 || h.level != level) {
      ErrorMsg(u"Invalid XFS BMAP");
      return false;
    }
    if (h.count == 0) return true;
    const size_t max = h.MaxRecords(bs);
    // A count the block cannot hold gives nothing, and is counted: what
    // the block mapped is lost, not holes.
    if (h.count > max) {
      out_.badBlocks++;
      return true;
    }
    // The block is reported as used only after its header has passed. A failed checksum is counted
    // but does not stop the walk.
    if (const uint64_t at = io_.VolumeBlock(fsblock)) io_.UsedMapBlock(at);
    if (h.magic == kBmap3Magic && !XfsChecksumOk(block.get(), bs, kBmap3Crc)) out_.badChecksums++;
    const auto records = bytes.subspan(h.headerBytes);
    if (h.level == 0) return AddExtents(records.first(h.count * kExtentBytes));
    // Keys and pointers are both sized for max records, so the pointer array starts max keys in,
    // however many records are in use.
    return Children(records, records.subspan(max * kBmapKeyBytes), h.count, h.level);
  }

  XfsBlockReader& io_;
  bool ignore_;
  RunArray& runs_;
  XfsForkResult& out_;
  std::unordered_set<uint64_t> seen_;
};

}  // namespace

XfsForkResult XfsInodeGetRuns(std::span<const uint8_t> inode, const XfsInodeCore& core, XfsBlockReader& io,
                              bool ignoreMissingBmap) {
  XfsForkResult out;
  // An empty inode, one too large for a 32-bit size, or an invalid core returns ok false with no
  // runs.
  if (inode.empty() || inode.size() > UINT32_MAX || !core.Valid()) return out;
  const uint32_t inodeSize = uint32_t(inode.size());
  out.forkStart = core.ForkStart();
  const int64_t fork = XfsForkBytes(core, inodeSize);
  // A zero-size file is ok with no runs whatever its format, before the fork is examined.
  if (core.size == 0) {
    out.ok = true;
    return out;
  }
  switch (core.format) {
    case kFormatLocal:
      if (fork < 0) return out;
      out.forkBytes = size_t(fork);
      // A folder's shortform entries, or a link short enough for the fork.
      if (!core.IsDirectory() && !(core.IsSymlink() && core.size <= uint64_t(fork))) return out;
      out.local = true;
      out.ok = true;
      return out;
    case kFormatExtents: {
      if (fork < 0) return out;
      out.forkBytes = size_t(fork);
      // The extent count must be non-zero and must fit in the fork's bytes, which keeps the
      // subspan below inside the inode.
      if (core.extentCount == 0 || core.extentCount > uint64_t(fork) / kExtentBytes) return out;
      Walk walk(io, ignoreMissingBmap, out);
      if (!walk.AddExtents(inode.subspan(out.forkStart, core.extentCount * kExtentBytes))) return out;
      break;
    }
    case kFormatBtree: {
      if (fork < int64_t(kBmapRootHeaderBytes)) return out;
      out.forkBytes = size_t(fork);
      const auto root = inode.subspan(out.forkStart, out.forkBytes);
      const uint16_t level = LoadBE16(root, kBmapRootLevel);
      const uint16_t count = LoadBE16(root, kBmapRootCount);
      // After its 4-byte header the root holds m keys, then m pointers. A 256-byte version 2 inode
      // with forkOffset 0 has a 156-byte fork, so m = (156 - 4) / 16 = 9.
      const size_t m = (size_t(fork) - kBmapRootHeaderBytes) / (kBmapKeyBytes + kBmapPointerBytes);
      if (count == 0 || count > m || level == 0 || level > kBmapMaxLevel) {
        ErrorMsg(u"Invalid XFS B-tree");
        return out;
      }
      Walk walk(io, ignoreMissingBmap, out);
      const auto keys = root.subspan(kBmapRootHeaderBytes);
      if (!walk.Children(keys, keys.subspan(m * kBmapKeyBytes), count, level)) return out;
      break;
    }
    default: ErrorMsg(u"Invalid XFS di_format"); return out;
  }
  // Without the option, any invalid run clears the list and the result fails. With it, runs past
  // the volume are pruned, and the result fails only when PruneRuns returns 0.
  if (!out.runs.empty() && !ValidateRuns(out.runs.data(), out.runs.size(), io.TotalBlocks())) {
    if (!ignoreMissingBmap) {
      out.runs.clear();
      return out;
    }
    if (PruneRuns(out.runs, io.TotalBlocks()) == 0) return out;
  }
  out.ok = true;
  return out;
}

}  // namespace xfs
