/*
 * Opens one dnode and reads its data by logical block number, walking its tree of indirect blocks
 * down from the pointers held in the dnode. Load copies and checks the dnode and clears the
 * caches. PointerAt keeps one indirect block per level until a different one is needed. PointerFor
 * guards a block number and copies its pointer, and ReadBlock, ReadBlocks and Read fetch data
 * through the volume. ReadDnode treats the node's data as an array of dnodes and caches one data
 * block in own_, the same buffer Read uses for partial blocks. Load must succeed before any other
 * call.
 */
#include "filesystems/zfs/OpenNode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "filesystems/zfs/BlockPointer.h"
#include "filesystems/zfs/ZfsVolume.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"

using namespace zfs;

bool ZfsOpenNode::Load(std::span<const uint8_t> dnode, bool allowHole) {
  if (dnode.size() < kDnodeBytes || !ZFSIsValidDnode(dnode.first(kDnodeBytes), allowHole)) return false;
  std::memcpy(raw_, dnode.data(), kDnodeBytes);
  d_ = ParseZfsDnode(raw_);
  // shift_ is the base-2 log of the pointers one indirect block holds, and mask_ selects an entry
  // within such a block. A shift_ of 7 gives a mask_ of 127.
  shift_ = d_.indBlkShift - kBlkPtrShift;
  mask_ = (uint64_t(1) << shift_) - 1;
  // The cached indirect blocks and the own_ block belong to the previous dnode, so they are marked
  // empty.
  for (Level& l : levels_) l = Level{};
  ownId_ = UINT64_MAX;
  return true;
}

uint64_t ZfsOpenNode::SpanBytes() const {
  const uint64_t blocks = d_.maxBlkId + 1;
  // A maxBlkId of UINT64_MAX wraps blocks to 0, and a product that would overflow is refused; both
  // cases return 0.
  if (blocks == 0 || blocks > UINT64_MAX / d_.dataBlockBytes) return 0;
  return blocks * d_.dataBlockBytes;
}

uint64_t ZfsOpenNode::ObjectCount() const {
  // This is the number of dnodes the reachable data blocks hold. A data block smaller than a dnode
  // gives 0.
  const uint64_t perBlock = d_.dataBlockBytes >> kDnodeShift;
  const uint64_t blocks = std::min(d_.maxBlkId + 1, d_.ReachableBlocks());
  return blocks && perBlock && blocks <= UINT64_MAX / perBlock ? blocks * perBlock : 0;
}

// Returns where pointer id of the given level lies. It recurses upward to load the indirect block
// that holds it; id counts pointers within that level.
const uint8_t* ZfsOpenNode::PointerAt(int level, uint64_t id, bool* unverified) {
  const int top = d_.levels - 1;
  if (level == top) {
    // The dnode's own pointers: only as many as it has.
    if (id >= d_.blkPtrCount) return nullptr;
    return raw_ + kDnBlkPtrs + id * kBlkPtrBytes;
  }
  Level& above = levels_[level + 1];
  // Example: with shift_ 7, pointer 300 at level 0 is entry 300 & 127 = 44 of indirect block 2 at
  // level 1.
  const uint64_t parent = id >> shift_;
  if (above.id != parent) {
    // The cache is marked empty first, so a failed load leaves no stale block claiming to be the
    // parent.
    above.id = UINT64_MAX;
    bool up = false;
    const uint8_t* p = PointerAt(level + 1, parent, &up);
    if (!p) return nullptr;
    const size_t bytes = size_t(1) << d_.indBlkShift;
    try {
      above.block.resize(bytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    const std::span<const uint8_t> pointer = BytesAt(p, kBlkPtrBytes);
    const int check = ZFSBlkPtrCheck(pointer, volume_->sizeSectors, volume_->sectorSize);
    if (check == kBpInvalid) {
      if (traceZfs) TracePrintfA("******** DnodeBlkPtrLvlGet: ZFSBlkPtrCheck error\n");
      return nullptr;
    }
    int r = kZfsReadHole;
    if (check == kBpValid) {
      // An indirect block is exactly the size the dnode gives its level.
      if (ParseZfsBlockPointer(pointer).lsize != bytes) return nullptr;
      // A read that was not confirmed still fills the cache, flagged as unverified, and that flag
      // passes to every pointer taken from the block.
      r = volume_->BlkPtrDvaRead(p, above.block.data(), bytes);
      if (r == kZfsReadFailed) return nullptr;
    } else {
      // A hole is not read. Its block is zero-filled, so every pointer below it reads as a hole
      // too.
      std::memset(above.block.data(), 0, bytes);
    }
    above.unverified = up || r == kZfsReadUnverified;
    above.id = parent;
  }
  // PointerAt only ever sets *unverified, so the flag gathers along the whole path from the top.
  if (above.unverified && unverified) *unverified = true;
  return above.block.data() + (id & mask_) * kBlkPtrBytes;
}

bool ZfsOpenNode::PointerFor(uint64_t id, uint8_t* copy, bool* unverified) {
  if (id > d_.maxBlkId) return false;
  // The top level's index must name one of the dnode's pointers.
  const unsigned bits = unsigned(shift_) * unsigned(d_.levels - 1);
  // Ids beyond the top pointers' reach are refused. With bits 14 and blkPtrCount 1, id 16384
  // shifts to 1 and fails. Shifting by 64 or more is undefined in C++, so the test is skipped
  // then.
  if (bits < 64 && (id >> bits) >= d_.blkPtrCount) return false;
  const uint8_t* p = PointerAt(0, id, unverified);
  if (!p) {
    if (traceZfs) TracePrintfA(" *** ZFSVBNRead: DnodeDVAGet error.  vbn: %I64d\n", int64_t(id));
    return false;
  }
  std::memcpy(copy, p, kBlkPtrBytes);
  return true;
}

// A data block's result from its pointer's: the room past a shorter block
// zeroed, and what was read through an unconfirmed indirect block counted
// as unconfirmed.
int ZfsOpenNode::Finish(std::span<const uint8_t> pointer, int r, bool unverified, uint8_t* out) {
  const uint32_t bytes = d_.dataBlockBytes;
  if (r == kZfsReadFailed) {
    if (traceZfs) TracePrintfA("*** ZFSVBNRead: BlkPtrDvaRead error.  TBD\n");
    return kZfsReadFailed;
  }
  // A hole reads as zeros, and a block shorter than dataBlockBytes has its tail past lsize zeroed,
  // so out always holds a full block.
  if (r == kZfsReadHole) {
    std::memset(out, 0, bytes);
  } else {
    const uint32_t lsize = ParseZfsBlockPointer(pointer).lsize;
    if (lsize < bytes) std::memset(out + lsize, 0, bytes - lsize);
  }
  return unverified ? kZfsReadUnverified : r;
}

int ZfsOpenNode::ReadBlock(uint64_t id, uint8_t* out) {
  uint8_t p[kBlkPtrBytes];
  bool unverified = false;
  if (!out || !PointerFor(id, p, &unverified)) return kZfsReadFailed;
  // Data pointers are checked against the volume's size before reading; indirect pointers were
  // already checked in PointerAt.
  if (ZFSBlkPtrCheck(p, volume_->sizeSectors, volume_->sectorSize) == kBpInvalid) {
    if (traceZfs) TracePrintfA("*** ZFSVBNRead: ZFSBlkPtrCheck error, vbn: %I64d\n", int64_t(id));
    return kZfsReadFailed;
  }
  return Finish(p, volume_->BlkPtrDvaRead(p, out, d_.dataBlockBytes), unverified, out);
}

int ZfsOpenNode::ReadBlocks(uint64_t id, size_t count, uint8_t* out, int* results) {
  // At most eight blocks are read per call, which matches the results array Read passes.
  constexpr size_t kMax = 8;
  uint8_t pointers[kMax][kBlkPtrBytes];
  const uint8_t* p[kMax];
  uint8_t* outs[kMax];
  bool unverified[kMax] = {};
  size_t n = 0;
  for (; n < count && n < kMax; ++n) {
    // The loop stops at the first block whose pointer cannot be found; the blocks before it are
    // still read.
    if (!PointerFor(id + n, pointers[n], &unverified[n])) break;
    p[n] = pointers[n];
    outs[n] = out + n * d_.dataBlockBytes;
  }
  if (n == 0) return 0;
  // The volume reads all n blocks in one call, and each result is then finished the same way as in
  // ReadBlock.
  volume_->ReadBlocks(p, outs, n, d_.dataBlockBytes, results);
  for (size_t k = 0; k < n; ++k) results[k] = Finish(pointers[k], results[k], unverified[k], outs[k]);
  return int(n);
}

bool ZfsOpenNode::ReadDnode(uint64_t object, uint8_t* out) {
  const uint64_t perBlock = d_.dataBlockBytes >> kDnodeShift;
  if (!perBlock || object >= ObjectCount()) return false;
  const uint64_t block = object / perBlock;
  // The block holding the dnode stays in own_, so objects in the same block read it only once.
  // With 32 dnodes per block, object 70 is entry 6 of block 2.
  if (ownId_ != block) {
    ownId_ = UINT64_MAX;
    try {
      own_.resize(d_.dataBlockBytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ownResult_ = ReadBlock(block, own_.data());
    if (ownResult_ == kZfsReadFailed) return false;
    ownId_ = block;
  }
  std::memcpy(out, own_.data() + (object % perBlock) * kDnodeBytes, kDnodeBytes);
  return true;
}

int64_t ZfsOpenNode::Read(uint64_t offset, size_t count, uint64_t end, uint8_t* buffer, ZfsReadMode mode,
                          uint32_t* bad) {
  if (offset >= end) {
    if (traceZfs) TracePrintfA("\n*** Read beyond file size: %I64d <= %I64d\n", int64_t(end), int64_t(offset));
    return 0;
  }
  // Reads stop at end, the size the caller gives, which may be below the blocks' span.
  const size_t n = size_t(std::min<uint64_t>(count, end - offset));
  const uint32_t bs = d_.dataBlockBytes;
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    const uint64_t id = at / bs;
    const size_t within = size_t(at % bs);
    const size_t take = std::min<size_t>(bs - within, n - done);
    uint8_t* into = buffer + done;
    int r = kZfsReadHole;
    if (id > d_.maxBlkId) {
      std::memset(into, 0, take);  // past the highest block: a sparse tail
    } else if (within == 0 && take == bs) {
      // Whole blocks, several at a time (their copies often lie end to end).
      int results[8];
      // The batch is limited to whole blocks inside the request and at or below maxBlkId;
      // ReadBlocks caps it further at eight.
      const size_t whole = std::min<uint64_t>((n - done) / bs, d_.maxBlkId - id + 1);
      const int got = ReadBlocks(id, whole, into, results);
      if (got <= 0) {
        r = kZfsReadFailed;
      } else {
        // All but the last block are settled here. The last one falls through to the shared
        // handling below with take still one block: with got 3, blocks 0 and 1 are handled here
        // and block 2 below.
        for (int k = 0; k + 1 < got; ++k) {
          const int rk = results[k];
          if (rk == kZfsReadFailed || rk == kZfsReadUnverified) {
            if (mode == ZfsReadMode::kStrict && rk == kZfsReadFailed) return int64_t(done);
            // In lenient mode a failed block reads as zeros and is counted as bad. Unverified
            // blocks keep their data but are counted too.
            if (rk == kZfsReadFailed) std::memset(into + size_t(k) * bs, 0, bs);
            if (bad) ++*bad;
          }
          done += bs;
        }
        into = buffer + done;
        r = results[got - 1];
      }
    } else {
      if (ownId_ != id) {
        ownId_ = UINT64_MAX;
        try {
          own_.resize(bs);
        } catch (const std::bad_alloc&) {
          // An allocation failure returns the bytes already done, or -1 when there are none.
          return done ? int64_t(done) : -1;
        }
        ownResult_ = ReadBlock(id, own_.data());
        // A failed read leaves ownId_ empty, so the next access to that block retries it.
        if (ownResult_ != kZfsReadFailed) ownId_ = id;
      }
      r = ownId_ == id ? ownResult_ : kZfsReadFailed;
      if (r != kZfsReadFailed) std::memcpy(into, own_.data() + within, take);
    }
    if (r == kZfsReadFailed || r == kZfsReadUnverified) {
      // Strict mode stops at the first failed block and returns the bytes already read, or -1 if
      // there are none. Unverified data is accepted in either mode.
      if (mode == ZfsReadMode::kStrict && r == kZfsReadFailed) return done ? int64_t(done) : -1;
      if (r == kZfsReadFailed) {
        if (traceZfs) TracePrintfA("*** ZFSVBNRead: If corrupted DVA, return buf of zeros.  vbn: %I64d\n", int64_t(id));
        std::memset(into, 0, take);
      }
      if (bad) ++*bad;
    }
    done += take;
  }
  return int64_t(done);
}
