/*
 * Reads ext4 extent trees into an ExtExtentReader's run table. ExtParseExtentNode checks a node's
 * header and copies its entries out of the block. LoadNode walks the tree depth-first from the
 * inode's root, reading each index child through a child reader that shares the read function.
 * Leaf runs must arrive in rising logical order, and unreadable or rejected subtrees become
 * missing holes. FirstDataBlock and ExtLastLogicalBlock follow only the first or last entry at
 * each level. ExtCheckIndexChain rewrites a root header from its readable children. ReadBlock
 * reuses one buffer, so a returned pointer holds only until that reader's next read.
 */
#include "filesystems/ext/ExtentTree.h"

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>

#include "filesystems/ext/Definitions.h"
#include "foundation/ByteOrder.h"
#include "foundation/Crc32c.h"
#include "platform/Memory.h"
#include "volumes/Volume.h"

using namespace ext;

namespace {

// Entries the root, the inode's block area, holds.
constexpr uint32_t kRootEntries = (kInodeBlockAreaBytes - kExtentHeaderBytes) / kExtentEntryBytes;

int ExtDepth(const uint8_t* node) { return Le16(node + kEhDepth); }
uint32_t ExtEntries(const uint8_t* node) { return Le16(node + kEhEntries); }

// A raw length above kExtentUninitialised marks an unwritten extent whose real length is the
// excess. A value equal to it is an ordinary written extent.
uint32_t LeafLength(uint16_t raw) { return raw > kExtentUninitialised ? raw - kExtentUninitialised : raw; }

// The child block of an index entry.
uint64_t ChildBlock(const uint8_t* e) { return uint64_t(Le16(e + kEiChildHigh)) << 32 | Le32(e + kEiChildLow); }

}  // namespace

// Checks the magic, that the entry count is within the header's maximum, and that length holds
// every entry. Depth is not checked here.
bool ExtExtentHeaderValid(const uint8_t* node, size_t length) {
  if (!node || length < kExtentHeaderBytes) return false;
  if (Le16(node + kEhMagic) != kExtentMagic) return false;
  const uint32_t entries = ExtEntries(node);
  if (entries > Le16(node + kEhMaxEntries)) return false;
  return length >= kExtentHeaderBytes + kExtentEntryBytes * size_t(entries);
}

// Returns the header plus its entries in bytes, or 0 when there are more entries than an inode's
// root area holds or more bytes than the span has. The magic is not checked.
uint32_t ExtExtentHeaderSize(std::span<const uint8_t> node) {
  if (node.size() < kExtentHeaderBytes) return 0;
  const uint32_t entries = ExtEntries(node.data());
  const uint32_t bytes = uint32_t(kExtentHeaderBytes + kExtentEntryBytes * entries);
  return entries <= kRootEntries && bytes <= node.size() ? bytes : 0;
}

// Rejects empty or too-deep nodes. Strictly rising first logical blocks are checked only among the
// first ten entries. Lengths and unwritten flags are filled only for leaves, where the physical
// start joins 16 high and 32 low bits. Allocation failure returns false.
bool ExtParseExtentNode(const uint8_t* node, size_t length, ExtExtentNode* out) {
  if (!out || !ExtExtentHeaderValid(node, length)) return false;
  const uint32_t entries = ExtEntries(node);
  const int depth = ExtDepth(node);
  if (entries == 0 || depth > kExtentMaxDepth) return false;
  const uint8_t* e = node + kExtentHeaderBytes;
  for (uint32_t i = 1; i < entries && i < 10; ++i) {
    if (Le32(e + kExtentEntryBytes * i + kEeFirstBlock) <= Le32(e + kExtentEntryBytes * (i - 1) + kEeFirstBlock))
      return false;
  }
  try {
    out->depth = depth;
    out->entries = entries;
    out->firstBlock = Le32(e + kEeFirstBlock);
    out->firstBlocks.resize(entries);
    out->blocks.resize(entries);
    out->lengths.assign(depth == 0 ? entries : 0, 0);
    out->unwritten.assign(depth == 0 ? entries : 0, 0);
    out->totalLength = 0;
    for (uint32_t i = 0; i < entries; ++i, e += kExtentEntryBytes) {
      out->firstBlocks[i] = Le32(e + kEeFirstBlock);
      if (depth == 0) {
        out->lengths[i] = LeafLength(Le16(e + kEeLength));
        out->unwritten[i] = Le16(e + kEeLength) > kExtentUninitialised;
        out->blocks[i] = uint64_t(Le16(e + kEeStartHigh)) << 32 | Le32(e + kEeStartLow);
        out->totalLength += out->lengths[i];
      } else {
        out->blocks[i] = ChildBlock(e);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

ExtExtentReader::ExtExtentReader(uint32_t blockSize, BlockReadFn read) : blockSize_(blockSize), read_(std::move(read)) {
  SetClusterSize(blockSize);
}

// A null volume gives a block size of 0, so every ReadBlock on this reader returns null. A read
// succeeds only when exactly one cluster came back.
ExtExtentReader::ExtExtentReader(CVol* vol)
    : ExtExtentReader(vol ? vol->clusterSize : 0, [vol](uint64_t block, uint8_t* buffer) {
        if (!vol || block > uint64_t(INT64_MAX)) return false;
        uint32_t got = 0;
        return vol->ReadClusters(buffer, int64_t(block), 1, 0, vol->clusterSize, &got) != nullptr && got == 1;
      }) {
  volume = vol;
}

ExtExtentReader::~ExtExtentReader() { AlignedFree(blockBuffer_); }

// Each call overwrites the previous block's bytes in the same buffer.
const uint8_t* ExtExtentReader::ReadBlock(uint64_t block) {
  if (!blockSize_ || !read_) return nullptr;
  // Made at the first tree block: most files' trees lie whole in their
  // inode, and a buffer a file cost a listing a page a folder.
  if (!blockBuffer_) blockBuffer_ = static_cast<uint8_t*>(AlignedAllocUnfilled(blockSize_));
  if (!blockBuffer_) return nullptr;
  return read_(block, blockBuffer_) ? blockBuffer_ : nullptr;
}

// Follows entry 0 down, requiring each child's depth to be its parent's minus one. Returns the
// physical start of the first leaf extent, or -1. The level bound stops a looping tree.
int64_t ExtExtentReader::FirstDataBlock(const uint8_t* node, size_t length) {
  ExtExtentNode parsed;
  for (int level = 0; level <= kExtentMaxDepth; ++level) {
    if (!ExtParseExtentNode(node, length, &parsed)) return -1;
    if (parsed.depth == 0) return int64_t(parsed.blocks[0]);
    const int childDepth = parsed.depth - 1;
    node = ReadBlock(parsed.blocks[0]);
    length = blockSize_;
    if (!node || !ExtExtentHeaderValid(node, length) || ExtDepth(node) != childDepth) return -1;
  }
  return -1;
}

namespace {

// visited spans the whole tree, so a child block is loaded at most once per ExtLoadExtents call.
struct ExtLoadState {
  std::unordered_set<uint64_t> visited;
  uint32_t badChecksums = 0;
};

// Loads one node (whose depth must be `expectedDepth` unless negative) into
// the reader's table.
bool LoadNode(ExtExtentReader* reader, const uint8_t* node, size_t length, int expectedDepth, ExtLoadState& state) {
  if (!ExtExtentHeaderValid(node, length)) return false;
  const int depth = ExtDepth(node);
  if (expectedDepth >= 0 && depth != expectedDepth) return false;
  if (ExtEntries(node) == 0) return true;  // a file without blocks
  ExtExtentNode parsed;
  if (!ExtParseExtentNode(node, length, &parsed)) return false;

  if (depth == 0) {
    for (uint32_t i = 0; i < parsed.entries; ++i) {
      if (parsed.lengths[i] == 0) continue;
      // Runs must continue the table. If earlier runs reach logical block 100 and this extent
      // starts at 50, the node fails.
      if (parsed.firstBlocks[i] < reader->TotalClusters()) return false;
      // An unwritten extent reads as zeros, as the file system defines it:
      // a hole (that keeps its blocks), never the old content of its blocks.
      if (!reader->AppendRun(parsed.firstBlocks[i], parsed.blocks[i], parsed.lengths[i], parsed.unwritten[i] != 0))
        return false;
    }
    return true;
  }

  // Index node: `node` may be the reader's own buffer, but everything needed
  // was copied by the parse. Each child goes through a reader of its own and
  // is kept only when it fits after the runs so far; a block already seen
  // (a loop, or a shared child) is never read again.
  // The file's blocks [from, end) are lost: a hole marked missing, so the
  // recovery counts them rather than take them for sparse.
  auto lose = [reader](uint64_t from, uint64_t end) {
    // The start is clamped to the runs already present, so the hole never overlaps them.
    from = std::max(from, reader->TotalClusters());
    if (end > from && reader->AppendRun(from, 0, end - from, true)) reader->Table().back().flags |= ExtentRun::kMissing;
  };
  for (uint32_t i = 0; i < parsed.entries; ++i) {
    const uint64_t block = parsed.blocks[i];
    const bool last = i + 1 == parsed.entries;
    const uint64_t next = last ? 0 : parsed.firstBlocks[i + 1];
    try {
      if (!state.visited.insert(block).second) continue;
    } catch (const std::bad_alloc&) {
      return false;
    }
    ExtExtentReader child(reader->BlockSize(), reader->ReadFn());
    child.volume = reader->volume;
    child.checksums = reader->checksums;
    child.checksumSeed = reader->checksumSeed;
    child.SetTotalClusters(reader->TotalClusters());
    // A bad checksum is only counted: the block is still loaded.
    const uint8_t* data = child.ReadBlock(block);
    if (data && reader->checksums && !ExtExtentBlockChecksumOk({data, child.BlockSize()}, reader->checksumSeed))
      ++state.badChecksums;
    const bool loaded =
        data && LoadNode(&child, data, child.BlockSize(), depth - 1, state) && reader->AppendRunArray(child.Table());
    // A fully loaded child goes straight on to the next entry. Otherwise the loss starts at the
    // child's own lostFrom, or at this entry's first logical block when the child failed. It ends
    // at the next entry's start. On the last entry the end is unknown, so lostFrom is passed up to
    // the caller. For entries at 0 and 1000 with child 0 unreadable, the missing hole is [0,
    // 1000).
    if (loaded && child.lostFrom == UINT64_MAX) continue;
    const uint64_t from = loaded ? child.lostFrom : parsed.firstBlocks[i];
    if (last) reader->lostFrom = from;
    else lose(from, next);
  }
  return true;
}

}  // namespace

// The root may have any depth.
bool ExtLoadExtents(ExtExtentReader* reader, const uint8_t* node, size_t length) {
  if (!reader) return false;
  ExtLoadState state;
  const bool ok = LoadNode(reader, node, length, -1, state);
  reader->badChecksums = state.badChecksums;
  return ok;
}

// The checksum follows all max-entries slots, not just the used ones. It is the CRC32C of
// everything before it, compared with the 4 bytes stored there.
bool ExtExtentBlockChecksumOk(std::span<const uint8_t> block, uint32_t seed) {
  if (block.size() < kExtentHeaderBytes) return false;
  const size_t tail = kExtentHeaderBytes + size_t(kExtentEntryBytes) * Le16(block.data() + kEhMaxEntries);
  if (tail + 4 > block.size()) return false;
  return Crc32cUpdate(seed, block.data(), tail) == Le32(block.data() + tail);
}

// Returns the exclusive end of the last extent: a last leaf at 200 of length 8 gives 208. Returns
// 0 when any level fails or its depth differs from the one expected.
uint64_t ExtLastLogicalBlock(ExtExtentReader* reader, const uint8_t* node, size_t length, int depth) {
  ExtExtentNode parsed;
  for (int level = 0; level <= kExtentMaxDepth; ++level) {
    if (!ExtParseExtentNode(node, length, &parsed) || parsed.depth != depth) return 0;
    const uint32_t last = parsed.entries - 1;
    if (depth == 0) return uint64_t(parsed.firstBlocks[last]) + parsed.lengths[last];
    if (!reader) return 0;
    node = reader->ReadBlock(parsed.blocks[last]);
    length = reader->BlockSize();
    if (!node) return 0;
    --depth;
  }
  return 0;
}

// Counts root slots up to the first zero child, unreadable or invalid block, too-deep child, or
// change of depth. Depth and entries are then rewritten in place, so the node must be writable.
// *out is the last counted child's end shifted by the reader's clusterShift (with a shift of 12,
// 208 becomes 851968), or 0 on overflow. Returns the header and entry bytes only when *out is
// nonzero.
uint32_t ExtCheckIndexChain(uint8_t* node, ExtExtentReader* reader, uint64_t* out) {
  if (out) *out = 0;
  if (!node || !reader || !out) return 0;
  int childDepth = -1;
  uint32_t count = 0;
  uint64_t lastEnd = 0;
  for (uint32_t i = 0; i < kRootEntries; ++i) {
    const uint8_t* e = node + kExtentHeaderBytes + kExtentEntryBytes * i;
    const uint64_t block = ChildBlock(e);
    if (block == 0) break;
    const uint8_t* child = reader->ReadBlock(block);
    if (!child || !ExtExtentHeaderValid(child, reader->BlockSize())) break;
    const int d = ExtDepth(child);
    if (d >= kExtentMaxDepth || (childDepth >= 0 && d != childDepth)) break;
    childDepth = d;
    ++count;
    lastEnd = ExtLastLogicalBlock(reader, child, reader->BlockSize(), d);
  }
  if (count == 0) return 0;
  PutLittleEndian(node + kEhDepth, uint32_t(childDepth + 1), 2);
  PutLittleEndian(node + kEhEntries, count, 2);
  const uint32_t shift = reader->clusterShift;
  *out = lastEnd > (std::numeric_limits<uint64_t>::max() >> shift) ? 0 : lastEnd << shift;
  return *out ? uint32_t(kExtentHeaderBytes + kExtentEntryBytes * count) : 0;
}
