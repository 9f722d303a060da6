#include "filesystems/common/UnixVolume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "filesystems/common/NameTrees.h"
#include "filesystems/common/UnixDefinitions.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "platform/Format.h"
#include "storage/Drive.h"

using namespace unixfs;

namespace {

// The sizes are powers of two.
uint32_t Log2(uint64_t v) { return v ? uint32_t(std::countr_zero(v)) : 0; }

bool PowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace

bool UnixModePlausible(uint16_t mode) {
  const uint8_t high = uint8_t(mode >> 8), low = uint8_t(mode);
  if (!(high & 0x01)) return false;  // owner read
  const bool typeOk =
      (high >= 0x40 && high <= 0x4F) || (high >= 0x80 && high <= 0x8F) || (high >= 0xA0 && high <= 0xAF);
  if (!typeOk || !(low & 0x80)) return false;       // owner write
  if ((low & 0x18) && !(low & 0x20)) return false;  // group write or execute need group read
  if ((low & 0x03) && !(low & 0x04)) return false;  // other write or execute need other read
  return true;
}

bool ReadUnixSettingRow(const CVol& volume, int row, int64_t* value) {
  const auto* v = dynamic_cast<const CUnixVol*>(&volume);
  // A volume no superblock filled keeps no such values.
  if (!v || !v->inodeCount) return false;
  switch (row) {
    case 0: *value = int64_t(v->blocksPerGroup); return v->blocksPerGroup != 0;
    case 1: *value = v->inodesPerGroup; return v->inodesPerGroup != 0;
    case 2: *value = v->inodeCount; return v->inodeCount != 0;
    case 3: *value = v->inodeSize; return v->inodeSize != 0;
    default: return false;
  }
}

// Sectors of 512 bytes until the volume is initialised on its drive
// (InitUnixVol) or read from a session.
CUnixVol::CUnixVol() { SetClusterSize(4096); }

CUnixVol::~CUnixVol() = default;

void CUnixVol::InitBlockMapLevels(uint32_t bytes) {
  pointerBytes = bytes == 8 ? 8 : 4;
  pointersPerBlock = clusterSize / pointerBytes;
  pointersShift = Log2(pointersPerBlock);
  const uint64_t p = pointersPerBlock;
  singleLimit = kDirectPointers + p;
  doubleLimit = kDirectPointers + p + p * p;
  sectorsPerBlock = clusterSize / (sectorSize ? sectorSize : 512);
}

bool CUnixVol::InitInodeGeometry() {
  if (!PowerOfTwo(inodeSize) || inodeSize < kInodeBaseBytes || inodeSize > clusterSize) return false;
  inodeShift = Log2(inodeSize);
  inodesPerBlock = clusterSize / inodeSize;
  inodesPerBlockShift = Log2(inodesPerBlock);
  descPerBlockShift = clusterShift - descShift;
  return true;
}

bool CUnixVol::AllocBuffers() {
  try {
    for (int i = 0; i < 3; ++i) {
      levelBuffer_[i].assign(clusterSize, 0);
      badMap_[i].assign((clusterSize / 512 + 7) / 8, 0);
      levelCached_[i] = -1;
    }
    descBuffer_.assign(clusterSize, 0);
    descCached_ = -1;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CUnixVol::ReadBlock(uint64_t block, uint8_t* out) {
  if (block >= totalBlocks) return false;
  uint32_t got = 0;
  return ReadClusters(out, int64_t(block), 1, 0, clusterSize, &got) && got == 1;
}

bool CUnixVol::ReadUnits(uint64_t at, uint32_t units, uint8_t* out, uint32_t bytes) {
  const uint64_t total = TotalUnits();
  if (!units || at >= total || units > total - at || at > uint64_t(INT64_MAX)) return false;
  // A fragment address is a block and the fragments into it.
  const uint64_t block = fragmentAddressed ? at >> fragsPerBlockShift : at;
  const uint64_t within = fragmentAddressed ? (at & (fragsPerBlock - 1)) * uint64_t(fragmentSize) : 0;
  const uint32_t all = units * UnitBytes();
  return ReadClusterBytes(out, int64_t(block), within, bytes && bytes < all ? bytes : all) != nullptr;
}

int64_t CUnixVol::FirstExtentBlock(const uint8_t*, size_t) { return -1; }

UnixNameTrees& CUnixVol::Trees() {
  if (!trees_) trees_ = std::make_unique<UnixNameTrees>(uint64_t(inodeCount) + inodeBase + 1);
  return *trees_;
}

const uint8_t* CUnixVol::Descriptor(uint64_t group) {
  if (descBuffer_.size() != clusterSize && !AllocBuffers()) return nullptr;
  const uint64_t descBlock = DescriptorBlock(group >> descPerBlockShift);
  if (int64_t(descBlock) != descCached_) {
    descCached_ = -1;
    if (!ReadBlock(descBlock, descBuffer_.data())) return nullptr;
    descCached_ = int64_t(descBlock);
  }
  const uint64_t mask = (uint64_t(1) << descPerBlockShift) - 1;
  return descBuffer_.data() + ((group & mask) << descShift);
}

uint32_t CUnixVol::ReadInodeBlocks(uint64_t block, uint64_t blocks, uint8_t* out) {
  if (block >= totalBlocks) return 0;
  blocks = std::min<uint64_t>(blocks, totalBlocks - block);
  uint32_t got = 0;
  const uint32_t errors = drive ? drive->TotalErrors() : 0;
  if (!blocks || !ReadClusters(out, int64_t(block), uint32_t(blocks), 0, size_t(blocks) * clusterSize, &got) || !got)
    return 0;
  // A request that met a read error is read again block by block, so each
  // block's inodes get what reading it alone gives (the drive's retry
  // pieces are larger than a block).
  if (blocks > 1 && drive && drive->TotalErrors() != errors)
    for (uint32_t k = 0; k < got; ++k)
      if (!ReadBlock(block + k, out + size_t(k) * clusterSize)) memset(out + size_t(k) * clusterSize, 0, clusterSize);
  // Each inode is judged alone: one damaged inode costs no neighbour.
  const size_t bytes = size_t(got) * clusterSize;
  for (size_t at = 0; at + inodeSize <= bytes; at += inodeSize)
    if (!InodesPlausible(out + at, inodeSize)) memset(out + at, 0, inodeSize);
  return got;
}

namespace {

// The chunk holding inode index i, or null.
UnixInodeCache::Chunk* FindChunk(UnixInodeCache& c, uint64_t i) {
  auto it = std::upper_bound(c.chunks.begin(), c.chunks.end(), i,
                             [](uint64_t x, const UnixInodeCache::Chunk& k) { return x < k.first; });
  if (it == c.chunks.begin()) return nullptr;
  --it;
  return i < it->first + it->count ? &*it : nullptr;
}

}  // namespace

const uint8_t* CUnixVol::GetInode(uint64_t n, int64_t* sectorOut, UnixInodeCache& cache) {
  if (n == 0 || n < inodeBase || n - inodeBase >= inodeCount || !inodesPerGroup || !inodesPerBlock) return nullptr;
  const uint64_t index = n - inodeBase;
  const uint64_t group = index / inodesPerGroup, within = index % inodesPerGroup;
  const uint8_t* inode = nullptr;
  if (index >= cache.first && index < cache.first + cache.count) {
    inode = cache.data.data() + ((index - cache.first) << inodeShift);
  } else if (UnixInodeCache::Chunk* c = cache.chunks.empty() ? nullptr : FindChunk(cache, index)) {
    c->used = ++cache.uses;
    inode = c->bytes.data() + ((index - c->first) << inodeShift);
  } else if (!cache.windows.empty()) {
    auto w = std::upper_bound(cache.windows.begin(), cache.windows.end(), index,
                              [](uint64_t i, const UnixInodeCache::Window& x) { return i < x.first; });
    if (w != cache.windows.begin() && index < (--w)->first + w->count)
      inode = cache.ahead.data() + w->at + ((index - w->first) << inodeShift);
  }
  int64_t table = -1;
  if (!inode || sectorOut) {
    table = InodeTableBlock(group);
    if (table < 0) return nullptr;
  }
  if (sectorOut) {
    const uint64_t block = uint64_t(table) + (within >> inodesPerBlockShift);
    const uint64_t byteInBlock = (within & (inodesPerBlock - 1)) * inodeSize;
    const uint32_t dss = drive && drive->SectorSize() ? drive->SectorSize() : sectorSize;
    *sectorOut = int64_t(startSector + (block * clusterSize + byteInBlock) / dss);
  }
  if (!inode) {
    // Spread files take chunks only: a window's blocks would be let go at
    // the next window and read again as chunks.
    const bool continues = index == cache.lastEnd && !cache.spread;
    const uint64_t tableBlocks = (uint64_t(inodesPerGroup) + inodesPerBlock - 1) / inodesPerBlock;
    const uint64_t groupFirst = group * inodesPerGroup;
    const uint64_t blockInTable = within >> inodesPerBlockShift;
    // Blocks [from, to) of the group's table: on from the inode when it
    // continues the last read, else the aligned chunk around it.
    uint64_t from = blockInTable, to;
    if (continues) {
      const uint32_t want = std::max(cache.capacity, std::min(cache.lastRead * 2, kMaxInodeReadAhead));
      to = std::min<uint64_t>(tableBlocks, from + std::max<uint32_t>(1, want / clusterSize));
    } else {
      const uint64_t per = ChunkBlocks(cache);
      from = blockInTable / per * per;
      to = std::min<uint64_t>(tableBlocks, from + per);
    }
    // What the window or a chunk holds is not read again.
    auto clip = [&](uint64_t heldFirst, uint64_t heldCount) {
      if (!heldCount || heldFirst < groupFirst || heldFirst >= groupFirst + inodesPerGroup) return;
      const uint64_t hb = (heldFirst - groupFirst) >> inodesPerBlockShift;
      const uint64_t he = hb + (heldCount + inodesPerBlock - 1) / inodesPerBlock;
      if (he <= blockInTable) from = std::max(from, he);
      else if (hb > blockInTable) to = std::min(to, hb);
    };
    clip(cache.first, cache.count);
    for (const UnixInodeCache::Chunk& c : cache.chunks) clip(c.first, c.count);
    if (from > blockInTable || to <= blockInTable) return nullptr;
    const uint64_t block = uint64_t(table) + from;
    if (block >= totalBlocks) return nullptr;
    const uint64_t blocks = std::min<uint64_t>(to - from, totalBlocks - block);
    const uint64_t first = groupFirst + (from << inodesPerBlockShift);
    UnixInodeBytes chunk;
    if (!continues) chunk = std::move(cache.spare);
    UnixInodeBytes& out = continues ? cache.data : chunk;
    if (continues) cache.count = 0;
    if (!out.Reserve(blocks * clusterSize)) return nullptr;
    const uint32_t got = ReadInodeBlocks(block, blocks, out.data());
    if (!got) return nullptr;
    const uint64_t count =
        std::min<uint64_t>(uint64_t(got) * inodesPerBlock, inodesPerGroup - (from << inodesPerBlockShift));
    cache.lastRead = uint32_t(blocks * clusterSize);
    cache.lastEnd = first + count;
    if (index < first || index >= first + count) return nullptr;
    if (continues) {
      cache.first = first;
      cache.count = count;
      inode = cache.data.data() + ((index - first) << inodeShift);
    } else {
      const uint64_t key = ChunkKey(index, cache);
      ++cache.chunkReads;
      if (key < cache.dropped.size() && cache.dropped[key]) ++cache.chunkRereads;
      // Most chunks read again: the folders share them, keep more.
      if (cache.chunkRereads >= 8 && cache.chunkRereads * 3 > cache.chunkReads * 2)
        cache.chunkBudget = kInodeChunkBudget;
      UnixInodeCache::Chunk c{first, count, ++cache.uses, key, std::move(chunk)};
      cache.chunkBytes += c.bytes.size;
      auto at = std::upper_bound(cache.chunks.begin(), cache.chunks.end(), first,
                                 [](uint64_t x, const UnixInodeCache::Chunk& k) { return x < k.first; });
      at = cache.chunks.insert(at, std::move(c));
      // The least recently used go, never the one just read.
      while (cache.chunkBytes > cache.chunkBudget && cache.chunks.size() > 1) {
        auto old = cache.chunks.end();
        for (auto i = cache.chunks.begin(); i != cache.chunks.end(); ++i)
          if (i->first != first && (old == cache.chunks.end() || i->used < old->used)) old = i;
        cache.chunkBytes -= old->bytes.size;
        if (cache.dropped.size() <= old->key) cache.dropped.resize(size_t(old->key) + 1);
        cache.dropped[old->key] = true;
        cache.spare = std::move(old->bytes);
        cache.chunks.erase(old);
      }
      UnixInodeCache::Chunk* held = FindChunk(cache, index);
      if (!held) return nullptr;
      inode = held->bytes.data() + ((index - held->first) << inodeShift);
    }
  }
  return Le16(inode + kInodeMode) ? inode : nullptr;
}

uint64_t CUnixVol::ChunkBlocks(const UnixInodeCache& cache) const {
  return std::max<uint64_t>(1, std::max(cache.capacity, kInodeChunkBytes) / clusterSize);
}

uint64_t CUnixVol::ChunkKey(uint64_t index, const UnixInodeCache& cache) const {
  const uint64_t per = ChunkBlocks(cache);
  const uint64_t tableBlocks = (uint64_t(inodesPerGroup) + inodesPerBlock - 1) / inodesPerBlock;
  return index / inodesPerGroup * ((tableBlocks + per - 1) / per) +
         ((index % inodesPerGroup) >> inodesPerBlockShift) / per;
}

void CUnixVol::KeepSpreadChunks(const std::vector<uint64_t>& ascending, UnixInodeCache& cache) {
  if (!inodesPerGroup || !inodesPerBlock || !clusterSize || cache.chunkBudget >= kInodeChunkBudget) return;
  uint64_t misses = 0, lastKey = UINT64_MAX;
  for (const uint64_t n : ascending) {
    if (n < inodeBase || n - inodeBase >= inodeCount) continue;
    const uint64_t index = n - inodeBase;
    if (index >= cache.first && index < cache.first + cache.count) continue;
    if (!cache.chunks.empty() && FindChunk(cache, index)) continue;
    const uint64_t key = ChunkKey(index, cache);
    if (key != lastKey) ++misses;
    lastKey = key;
  }
  // Under two files a chunk, and more than the budget takes. The folders
  // come in the order of their names' hashes, each to chunks all over the
  // tables: the budget takes the whole.
  if (misses * 2 <= ascending.size() || misses * ChunkBlocks(cache) * clusterSize <= cache.chunkBudget) return;
  cache.chunkBudget = kInodeChunkBudget;
  cache.spread = true;
}

void CUnixVol::PrefetchInodes(std::vector<uint64_t>& numbers, UnixInodeCache& cache) {
  // Inodes in ascending order are the window's: its read-ahead runs on
  // into the next folder's files, made after these.
  if (!inodesPerGroup || !inodesPerBlock || !clusterSize || std::is_sorted(numbers.begin(), numbers.end())) return;
  cache.windows.clear();
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // Spans of one group's table: blocks from `from` (within the table).
  struct Span {
    uint64_t group, from, blocks, block;
  };
  std::vector<Span> spans;
  const uint64_t gap = std::max<uint64_t>(1, kInodePrefetchGap / clusterSize);
  uint64_t most = std::max<uint64_t>(1, kMaxInodeReadAhead / clusterSize);
  if (drive && drive->TransferSize())
    most = std::min<uint64_t>(most, std::max<uint64_t>(1, drive->TransferSize() / clusterSize));
  uint64_t tableGroup = UINT64_MAX;
  int64_t table = -1;
  for (const uint64_t n : numbers) {
    if (n < inodeBase || n - inodeBase >= inodeCount) continue;
    const uint64_t index = n - inodeBase;
    const uint64_t group = index / inodesPerGroup;
    // Those the window or a chunk holds already cost nothing.
    if (index >= cache.first && index < cache.first + cache.count) continue;
    if (!cache.chunks.empty() && FindChunk(cache, index)) continue;
    if (group != tableGroup) {
      tableGroup = group;
      table = InodeTableBlock(group);
    }
    if (table < 0) continue;
    const uint64_t at = (index % inodesPerGroup) >> inodesPerBlockShift;
    if (uint64_t(table) + at >= totalBlocks) continue;
    Span* last = spans.empty() ? nullptr : &spans.back();
    if (last && last->group == group && at < last->from + last->blocks + gap && at + 1 - last->from <= most) {
      last->blocks = std::max(last->blocks, at + 1 - last->from);
      continue;
    }
    spans.push_back(Span{group, at, 1, uint64_t(table) + at});
  }
  if (spans.empty()) return;
  // In the order of their place, as much as the limit allows.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.block < b.block; });
  const uint64_t limit = std::max<uint64_t>(1, kMaxInodePrefetch / clusterSize);
  uint64_t total = 0;
  size_t keep = 0;
  while (keep < spans.size() && total + spans[keep].blocks <= limit) total += spans[keep++].blocks;
  spans.resize(keep);
  if (!cache.ahead.Reserve(total * clusterSize)) return;
  try {
    cache.windows.reserve(spans.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  size_t at = 0;
  for (const Span& s : spans) {
    const uint32_t got = ReadInodeBlocks(s.block, s.blocks, cache.ahead.data() + at);
    if (got) {
      const uint64_t first = s.group * inodesPerGroup + (s.from << inodesPerBlockShift);
      const uint64_t count =
          std::min<uint64_t>(uint64_t(got) * inodesPerBlock, inodesPerGroup - (s.from << inodesPerBlockShift));
      cache.windows.push_back(UnixInodeCache::Window{first, count, at});
    }
    at += size_t(s.blocks) * clusterSize;
  }
  std::sort(cache.windows.begin(), cache.windows.end(),
            [](const UnixInodeCache::Window& a, const UnixInodeCache::Window& b) { return a.first < b.first; });
}

bool CUnixVol::PointersFit(std::span<const uint8_t> block) {
  if (block.size() < clusterSize) return false;
  const uint64_t total = TotalUnits();
  for (uint32_t k = 0; k + pointerBytes <= clusterSize; k += pointerBytes)
    if ((pointerBytes == 8 ? Le64(block.data() + k) : Le32(block.data() + k)) >= total) return false;
  return true;
}

bool CUnixVol::CheckPointerSectors(uint8_t* block, int level) {
  std::vector<uint8_t>& bad = badMap_[level];
  std::fill(bad.begin(), bad.end(), 0);
  // An indirect block a file holds maps at least one block (the kernel
  // frees one that maps none): one of zeros was overwritten, and what it
  // mapped is missing too, not holes.
  if (PointersFit({block, clusterSize}) && !std::all_of(block, block + clusterSize, [](uint8_t b) { return b == 0; }))
    return true;
  // One pointer past the volume and the block is no list of this file's
  // blocks (a data block, or one overwritten): it maps nothing, and what it
  // should have mapped is missing, not holes. Taking its other words as
  // pointers wrote garbage chains many times the volume's size.
  std::fill(bad.begin(), bad.end(), uint8_t(0xFF));
  memset(block, 0, clusterSize);
  if (traceUnixFsA) TracePrintfA("Bad ptrs lvl %ld\n", int32_t(level));
  return false;
}

uint64_t CUnixVol::SubtreeEnd(uint64_t ptr, int levels, uint64_t span, uint8_t* scratch, uint32_t* budget) {
  const uint64_t p = pointersPerBlock;
  // An indirect block is a whole block, addressed in the list's own units
  // (fragments on UFS).
  if (ptr >= TotalUnits() || UnitsPerBlock() > TotalUnits() - ptr) return 0;
  // One block of the scratch for each level: a level's block stays while
  // the levels below it are read.
  uint8_t* block = scratch + size_t(levels - 1) * clusterSize;
  if (!*budget || !ReadUnits(ptr, UnitsPerBlock(), block)) return span * p;
  --*budget;
  if (!PointersFit({block, clusterSize})) return 0;
  bool any = false;
  for (uint64_t i = p; i-- > 0;) {
    const uint8_t* at = block + i * pointerBytes;
    const uint64_t child = pointerBytes == 8 ? Le64(at) : Le32(at);
    if (!child) continue;
    if (levels == 1) return i + 1;
    any = true;
    // A damaged last branch: the file's data ends in an earlier one.
    if (const uint64_t end = SubtreeEnd(child, levels - 1, span / p, scratch, budget)) return i * span + end;
    if (!*budget) return i * span;
  }
  // No pointer at all: the level may have been zeroed, so it counts whole.
  return any ? 0 : span * p;
}

uint64_t CUnixVol::MappedEnd(const uint8_t* list, uint32_t listLength) {
  auto listPointer = [&](uint32_t i) -> uint64_t {
    const uint32_t at = i * pointerBytes;
    if (!list || at + pointerBytes > listLength) return 0;
    return pointerBytes == 8 ? Le64(list + at) : Le32(list + at);
  };
  const uint64_t p = pointersPerBlock;
  if (p && !(p & (p - 1))) {
    // The levels from the top: where each starts and the blocks each of
    // its top block's pointers maps.
    const uint64_t starts[3] = {kDirectPointers, kDirectPointers + p, kDirectPointers + p + p * p};
    const uint64_t spans[3] = {1, p, p * p};
    // Damaged branches are walked back one by one; a bound on the blocks
    // read keeps a volume of garbage from costing a read per pointer.
    uint32_t budget = 4096;
    std::vector<uint8_t> scratch;
    try {
      scratch.resize(size_t(3) * clusterSize);
    } catch (const std::bad_alloc&) {
      return starts[2] + p * p * p;
    }
    for (int levels = 3; levels >= 1; --levels) {
      const uint64_t ptr = listPointer(kSingleIndirect + uint32_t(levels - 1));
      if (!ptr) continue;
      if (const uint64_t end = SubtreeEnd(ptr, levels, spans[levels - 1], scratch.data(), &budget))
        return starts[levels - 1] + end;
    }
  }
  for (uint32_t i = kDirectPointers; i-- > 0;)
    if (listPointer(i)) return i + 1;
  return 0;
}

int64_t CUnixVol::MapBlock(uint64_t logical, const uint8_t* list, uint32_t listLength, bool* corrupt) {
  auto listPointer = [&](uint32_t i) -> uint64_t {
    const uint32_t at = i * pointerBytes;
    if (!list || at + pointerBytes > listLength) return 0;
    return pointerBytes == 8 ? Le64(list + at) : Le32(list + at);
  };
  auto pastEnd = [&](uint64_t ptr) {
    VErrorMsg(u"Logical block %ld = %08x is past end of volume", int32_t(logical), uint32_t(ptr));
    return int64_t(-1);
  };
  // Range checks in the list's own units (fragments on UFS).
  const uint64_t total = TotalUnits();
  const uint32_t perBlock = UnitsPerBlock();
  if (logical < kDirectPointers) {
    const uint64_t ptr = listPointer(uint32_t(logical));
    return ptr >= total ? pastEnd(ptr) : int64_t(ptr);
  }
  const uint64_t p = pointersPerBlock;
  if (!p) return -1;
  uint64_t rest = logical - kDirectPointers;
  int levels;
  uint32_t top;
  if (rest < p) {
    levels = 1;
    top = kSingleIndirect;
  } else if ((rest -= p) < p * p) {
    levels = 2;
    top = kDoubleIndirect;
  } else {
    rest -= p * p;
    if (rest >= p * p * p) return -1;
    levels = 3;
    top = kTripleIndirect;
  }
  uint64_t ptr = listPointer(top);
  for (int level = 0; level < levels; ++level) {
    if (ptr == 0) return 0;
    // An indirect block is a whole block.
    if (ptr >= total || perBlock > total - ptr) return pastEnd(ptr);
    if (levelBuffer_[level].size() != clusterSize && !AllocBuffers()) return -1;
    uint8_t* buf = levelBuffer_[level].data();
    if (levelCached_[level] != int64_t(ptr)) {
      levelCached_[level] = -1;
      if (!ReadUnits(ptr, perBlock, buf)) return -1;
      CheckPointerSectors(buf, level);
      levelCached_[level] = int64_t(ptr);
    }
    const uint32_t shift = pointersShift * uint32_t(levels - 1 - level);
    const uint64_t index = (rest >> shift) & (p - 1);
    const size_t at = size_t(index) * pointerBytes;
    ptr = pointerBytes == 8 ? Le64(buf + at) : Le32(buf + at);
    const uint32_t sector = uint32_t(at / 512);
    if (ptr == 0 && corrupt && (badMap_[level][sector / 8] >> (sector % 8) & 1)) *corrupt = true;
  }
  return ptr >= total ? pastEnd(ptr) : int64_t(ptr);
}

uint64_t CUnixVol::HoleRun(const uint8_t* list, uint32_t listLength, uint64_t offset, uint64_t length, bool* hole) {
  *hole = false;
  if (!length || !clusterSize) return length;
  const uint64_t within = offset & clusterMask;
  const uint64_t blocks = std::min<uint64_t>((within + length + clusterSize - 1) >> clusterShift, 1u << 20);
  uint64_t first = 0;
  uint32_t corrupt = 0;
  const uint32_t n = CollectRun(list, listLength, offset >> clusterShift, uint32_t(blocks), &first, &corrupt);
  if (!n) return length;
  *hole = first == 0 && corrupt == 0;
  return std::min<uint64_t>(length, (uint64_t(n) << clusterShift) - within);
}

uint32_t CUnixVol::CollectRun(const uint8_t* list, uint32_t listLength, uint64_t logical, uint32_t limit,
                              uint64_t* first, uint32_t* corrupt) {
  bool bad = false;
  const int64_t start = MapBlock(logical, list, listLength, &bad);
  if (bad && corrupt) ++*corrupt;
  if (start < 0) return 0;
  *first = uint64_t(start);
  const uint64_t perBlock = UnitsPerBlock();
  uint32_t n = 1;
  while (n < limit) {
    bool badNext = false;
    const int64_t next = MapBlock(logical + n, list, listLength, &badNext);
    if (next < 0) break;
    if (start == 0 ? next != 0 : uint64_t(next) != uint64_t(start) + n * perBlock) break;
    if (badNext && corrupt) ++*corrupt;
    ++n;
  }
  return n;
}

int64_t CUnixVol::ReadFileData(uint64_t offset, uint64_t length, uint8_t* buffer, size_t capacity, const uint8_t* list,
                               uint32_t listLength, uint32_t* corrupt) {
  const uint64_t want = std::min<uint64_t>(length, capacity);
  if (want == 0) return 0;
  const uint32_t bs = clusterSize;
  uint64_t logical = offset >> clusterShift;
  const uint32_t skip = uint32_t(offset & clusterMask);
  const uint32_t blocksPer1M = std::max<uint32_t>(1, uint32_t(0x100000 >> clusterShift));
  std::vector<uint8_t> scratch;
  uint64_t done = 0;
  while (done < want) {
    // Whole blocks land in the buffer; a block cut by the offset or by the
    // buffer's end goes through a scratch block.
    const uint64_t left = want - done;
    const bool partial = (done == 0 && skip) || left < bs;
    const uint32_t limit = partial ? 1 : uint32_t(std::min<uint64_t>(blocksPer1M, left / bs));
    uint64_t first = 0;
    const uint32_t n = CollectRun(list, listLength, logical, limit, &first, corrupt);
    if (n == 0) return done ? int64_t(done) : -1;
    const uint32_t from = done == 0 ? skip : 0;
    uint8_t* out = buffer + done;
    if (partial) {
      // Only the units the piece needs (a UFS file's last block may be a
      // few fragments anywhere in a block), and of them only the sectors:
      // a bad sector past the file's end costs the file nothing.
      const uint64_t k = std::min<uint64_t>(bs - from, left);
      const uint32_t unit = UnitBytes();
      const uint32_t units = uint32_t(std::min<uint64_t>(UnitsPerBlock(), (from + k + unit - 1) / unit));
      if (scratch.empty()) scratch.resize(bs);
      if (first == 0) memset(scratch.data(), 0, bs);
      else if (!ReadUnits(first, units, scratch.data(), uint32_t(from + k))) return done ? int64_t(done) : -1;
      memcpy(out, scratch.data() + from, size_t(k));
      done += k;
    } else if (first == 0) {
      memset(out, 0, size_t(n) * bs);
      done += uint64_t(n) * bs;
    } else {
      if (!ReadUnits(first, n * UnitsPerBlock(), out)) return done ? int64_t(done) : -1;
      done += uint64_t(n) * bs;
    }
    logical += n;
  }
  return int64_t(done);
}

WString LostNamesNote(uint32_t names, uint32_t blocks, const char16_t* family, uint64_t startSector) {
  WString note;
  if (names)
    note = FormatW(
        u"%u name(s) in folders of the %s volume at sector %I64d point to an inode that holds no file (zeroed, "
        u"overwritten, damaged or unreadable): their files are not listed.",
        names, family, int64_t(startSector));
  if (blocks)
    note += FormatW(
        u"%s%u block(s) of folders of the %s volume at sector %I64d hold no folder records (zeroed, "
        u"overwritten or unreadable): the files they named are not listed.",
        note.empty() ? u"" : u" ", blocks, family, int64_t(startSector));
  return note;
}

WString UnixLostNamesNote(const CVol& volume, const char16_t* family) {
  const auto* v = dynamic_cast<const CUnixVol*>(&volume);
  return v ? LostNamesNote(v->lostNames, v->lostFolderBlocks, family, v->startSector) : WString();
}
