// The volume base of the block-and-inode file systems (ext2/3/4 and UFS
// derive from it): geometry, inodes by number, the block map of direct and
// indirect pointers, and file data read through it. Where the inode table
// lies and what a plausible inode is are each family's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/Memory.h"
#include "volumes/Volume.h"

class HTree;
class UnixNameTrees;
struct UnixNode;

// Where a directory entry keeps its name length and file type, and the
// type codes of a file, a folder and a symbolic link (ext's, or UFS's).
struct UnixEntryLayout {
  uint8_t nameLengthAt = 6, typeAt = 7;
  uint8_t regular = 1, directory = 2, symlink = 7;
  // ext without the filetype feature (and revision 0): the type byte is
  // the name length's high byte, 0; the inode alone tells the kind.
  bool typed = true;
};
// Whether a record of type `type` names a file with data of its own (a
// file, a folder, a link): an untyped record may. Device nodes, FIFOs and
// sockets are not listed, whatever their inodes hold.
inline bool UnixEntryNamesData(const UnixEntryLayout& l, uint8_t type) {
  return !l.typed || type == l.regular || type == l.directory || type == l.symlink;
}

// A caller's cache of inode-table blocks (the volume's own caches are for
// pointers and descriptors). A miss that continues the last read (the
// inodes of a folder's files, made one after another) reads twice as much
// as that one into the window, from `capacity` up to kMaxInodeReadAhead.
// A miss elsewhere reads the aligned piece of kInodeChunkBytes of the table
// around the inode and keeps it among the chunks (the least recently used
// go beyond the budget). Files written into many folders at once lie far
// apart in the table, and each table block serves the next folders too:
// kept, it is read once rather than once a folder. The budget starts at
// kInodeChunkStart and grows to kInodeChunkBudget once most chunks read are
// ones read before, or at once when a folder's files each lie in a chunk
// of their own (KeepSpreadChunks; a listing of folders made one after
// another uses each chunk briefly and keeps little). Neither read takes again a block the
// window or a chunk holds. Beside those, the windows PrefetchInodes read
// for a piece of a folder stay until its next call.
inline constexpr uint32_t kMaxInodeReadAhead = 0x40000;
inline constexpr uint32_t kInodeChunkBytes = 0x10000;
inline constexpr uint32_t kInodeChunkStart = 512 << 10;
inline constexpr uint32_t kInodeChunkBudget = 16 << 20;
// Inode-table bytes read straight into (page-aligned, so the drive needs
// no buffer of its own and no copy; never filled before the read writes
// them: a fill cost as much as the read from the page cache). What it held
// is not kept when it grows.
struct UnixInodeBytes {
  AlignedBytes bytes;
  size_t size = 0;
  UnixInodeBytes() = default;
  UnixInodeBytes(UnixInodeBytes&& o) noexcept : bytes(std::move(o.bytes)), size(std::exchange(o.size, 0)) {}
  UnixInodeBytes& operator=(UnixInodeBytes&& o) noexcept {
    bytes = std::move(o.bytes);
    size = std::exchange(o.size, 0);
    return *this;
  }
  bool Reserve(size_t n) {
    if (n <= size) return true;
    bytes.reset(static_cast<uint8_t*>(AlignedAllocUnfilled(n)));
    size = bytes ? n : 0;
    if (size) PrefaultPages(bytes.get(), size);
    return size != 0;
  }
  uint8_t* data() const { return bytes.get(); }
};
struct UnixInodeCache {
  explicit UnixInodeCache(uint32_t bytes = 0x10000) : capacity(bytes) {}
  uint32_t capacity;
  UnixInodeBytes data;
  uint64_t first = 0;        // first inode index (0-based) cached
  uint64_t count = 0;        // inodes cached
  uint32_t lastRead = 0;     // bytes of the last read
  uint64_t lastEnd = ~0ull;  // inode index just past the last read
  // The chunks by first inode index; `used` orders them by their last use;
  // `key` numbers the chunk's place in the tables.
  struct Chunk {
    uint64_t first = 0, count = 0, used = 0, key = 0;
    UnixInodeBytes bytes;
  };
  std::vector<Chunk> chunks;
  // The bytes of the chunk let go last, for the next one read: aligned
  // blocks freed and made again one after the other split the heap (2 MB
  // more at the peak of a 100,000-file listing).
  UnixInodeBytes spare;
  size_t chunkBytes = 0;
  size_t chunkBudget = kInodeChunkStart;
  uint64_t uses = 0;
  // Chunks let go (by key), chunk reads, and those of chunks let go before.
  std::vector<bool> dropped;
  uint64_t chunkReads = 0, chunkRereads = 0;
  // Set by KeepSpreadChunks: every miss reads a chunk.
  bool spread = false;
  // The prefetched windows by first inode index, their bytes in `ahead`.
  struct Window {
    uint64_t first = 0, count = 0;
    size_t at = 0;
  };
  std::vector<Window> windows;
  UnixInodeBytes ahead;
};
// What PrefetchInodes reads at most for one call, and the table it reads
// through between two wanted inodes rather than asking twice (a request
// costs about what copying 64 KiB does).
inline constexpr uint32_t kMaxInodePrefetch = 16 << 20;
inline constexpr uint32_t kInodePrefetchGap = 0x10000;

// A mode with the permissions a real file has: owner read and write; a
// folder, regular file or symbolic link; group and other write or execute
// only with their read (ext and UFS alike).
bool UnixModePlausible(uint16_t mode);

// The volume properties' rows of a Unix volume: blocks per group, inodes
// per group, total inodes, inode size (false for a value it does not keep).
bool ReadUnixSettingRow(const CVol& volume, int row, int64_t* value);
// The scan's note of `names` live folder records whose inode holds no file
// (`lostNames`) and of `blocks` folder blocks that hold no records
// (`lostFolderBlocks`), naming the volume as a `family` volume; empty for
// none.
WString LostNamesNote(uint32_t names, uint32_t blocks, const char16_t* family, uint64_t startSector);
WString UnixLostNamesNote(const CVol& volume, const char16_t* family);

class CUnixVol : public CVol {
 public:
  CUnixVol();
  ~CUnixVol() override;

  // Derived sizes of the block map from the block size (pointer bytes 4,
  // or 8 on UFS2).
  void InitBlockMapLevels(uint32_t pointerBytes = 4);
  // Inode size, inodes per block and per sector with their shifts.
  bool InitInodeGeometry();
  // The work buffers, made once.
  bool AllocBuffers();

  // The inode `n` (1-based), in the cache; null when absent (0, past the
  // count, unreadable, implausible or unused). *sectorOut: its drive sector.
  const uint8_t* GetInode(uint64_t n, int64_t* sectorOut, UnixInodeCache& cache);
  // Reads the table where the inodes `numbers` (1-based, any order; sorted
  // here) lie into the cache's windows, in few large requests in the order
  // of their place on the volume: a folder's entries (a hashed folder's in
  // the order of their hashes) name inodes all over a stretch of the table,
  // which one window would read again and again. At most kMaxInodePrefetch
  // bytes; inodes past that are read on demand. Numbers in ascending order
  // are left to the window.
  void PrefetchInodes(std::vector<uint64_t>& numbers, UnixInodeCache& cache);
  // A folder's files (inodes `ascending`) each in a chunk of its own, more
  // chunks than the budget keeps: files written into many folders at once,
  // whose chunks the next folders read too. The budget grows to
  // kInodeChunkBudget, so that none is read twice.
  void KeepSpreadChunks(const std::vector<uint64_t>& ascending, UnixInodeCache& cache);

  // The physical block of logical block L of a block-mapped list: 0 for a
  // hole, -1 on error (last error set). A zero pointer in a damaged sector
  // of an indirect block sets *corrupt.
  int64_t MapBlock(uint64_t logical, const uint8_t* list, uint32_t listLength, bool* corrupt);
  // Consecutive logical blocks from `logical` that are one physical run (or
  // one hole, *first 0), at most `limit`: their count, 0 on error.
  uint32_t CollectRun(const uint8_t* list, uint32_t listLength, uint64_t logical, uint32_t limit, uint64_t* first,
                      uint32_t* corrupt);
  // From `offset`, the bytes (at most length) that are one hole of a block
  // map (*hole set: pointers that are 0) or one run of data; a zero read
  // from a damaged indirect block is no hole but data, counted there. What
  // cannot be mapped is data: the reader says why.
  uint64_t HoleRun(const uint8_t* list, uint32_t listLength, uint64_t offset, uint64_t length, bool* hole);
  // The logical block just past the last one a block-mapped list can map:
  // the last pointer that is set, followed down each indirect level (a
  // level that cannot be read, or holds no pointer, counts whole; one with
  // a pointer past the volume maps nothing, and the branch before it is
  // taken). An upper bound of where the file's data ends; 0 for a list of
  // no pointers.
  uint64_t MappedEnd(const uint8_t* list, uint32_t listLength);
  // Bytes offset .. offset + length of a block-mapped file into `buffer`
  // (capacity bytes): the bytes delivered (at most length and capacity),
  // -1 on failure. Holes read as zeros.
  int64_t ReadFileData(uint64_t offset, uint64_t length, uint8_t* buffer, size_t capacity, const uint8_t* list,
                       uint32_t listLength, uint32_t* corrupt);

  // The block holding descriptor block `index` of the table.
  virtual uint64_t DescriptorBlock(uint64_t index) const { return descTableBlock + index; }
  // Whether every inode of the bytes (one inode, as the table is read) is
  // plausible, a damaged one included: one that is not yields nothing.
  virtual bool InodesPlausible(const uint8_t* data, size_t bytes) const = 0;
  // The kind the directory-block test gives this volume's folders (4 ext,
  // 5 UFS).
  virtual uint8_t DirBlockKind() const { return 4; }

  // Addresses in block lists count units of this many bytes (a block, or
  // on UFS a fragment), a block is unitsPerBlock of them, the volume
  // totalUnits.
  uint32_t UnitBytes() const { return fragmentAddressed ? fragmentSize : clusterSize; }
  uint32_t UnitsPerBlock() const { return fragmentAddressed ? fragsPerBlock : 1; }
  uint64_t TotalUnits() const { return fragmentAddressed ? totalFragments : totalBlocks; }
  // `units` units from address `at` into out (only their first `bytes`
  // when given: the drive is asked for no sector past them); false on
  // failure.
  bool ReadUnits(uint64_t at, uint32_t units, uint8_t* out, uint32_t bytes = 0);

  // One block into `out` (clusterSize bytes); false on failure.
  bool ReadBlock(uint64_t block, uint8_t* out);
  // The first data block of an extent tree whose root is the node's list
  // (`bytes` of it); -1 when the volume keeps no extents or it cannot tell.
  virtual int64_t FirstExtentBlock(const uint8_t* root, size_t bytes);

  // The names a Long Scan gathers (made on first use).
  UnixNameTrees& Trees();
  bool HasTrees() const { return trees_ != nullptr; }

  // ---- geometry ----
  uint32_t fragmentSize = 0, fragsPerBlock = 1, fragsPerBlockShift = 0;
  // Block lists count fragments, not blocks (UFS).
  bool fragmentAddressed = false;
  uint64_t totalFragments = 0;
  uint32_t sectorsPerBlock = 0;
  // Inodes count from 1 (ext) or 0 (UFS).
  uint32_t inodeBase = 1;
  uint32_t inodeCount = 0, freeInodes = 0, inodesPerGroup = 0;
  uint64_t blocksPerGroup = 0, groupCount = 0, totalBlocks = 0, freeBlocks = 0;
  uint32_t inodeSize = 128, inodeShift = 7;
  uint32_t inodesPerBlock = 0, inodesPerBlockShift = 0;
  uint32_t descShift = 5, descPerBlockShift = 0;
  uint64_t descTableBlock = 1;
  bool checksums = false;
  // Block map: pointers per block and where each level starts.
  uint32_t pointerBytes = 4, pointersShift = 0;
  uint64_t pointersPerBlock = 0, singleLimit = 0, doubleLimit = 0;
  // A synthetic parent for entries whose folder is unknown.
  uint32_t syntheticParents = 0;
  // Live folder records whose inode holds no file (zeroed, overwritten,
  // unreadable), and blocks of live folders that hold no records at all:
  // their files are not listed.
  uint32_t lostNames = 0, lostFolderBlocks = 0;
  bool sawExtents = false;
  // The inodes of the folder entries being parsed.
  UnixInodeCache entryCache;
  UnixEntryLayout entryLayout;

 protected:
  // The inode table's first block of group g; -1 when unreadable.
  virtual int64_t InodeTableBlock(uint64_t group) = 0;
  // `blocks` blocks of an inode table from `block` into out (room for them):
  // the blocks read, 0 on failure. An implausible inode reads as zeros (it
  // yields nothing); its neighbours stand on their own.
  uint32_t ReadInodeBlocks(uint64_t block, uint64_t blocks, uint8_t* out);

  // The descriptor of group g in the descriptor buffer; null when it
  // cannot be read.
  const uint8_t* Descriptor(uint64_t group);

  std::vector<uint8_t> descBuffer_;
  int64_t descCached_ = -1;
  std::unique_ptr<UnixNameTrees> trees_;

 private:
  // Table blocks a chunk of the cache holds, and the chunk's number among
  // all tables' (its aligned place) for inode index `index`.
  uint64_t ChunkBlocks(const UnixInodeCache& cache) const;
  uint64_t ChunkKey(uint64_t index, const UnixInodeCache& cache) const;
  bool PointersFit(std::span<const uint8_t> block);
  uint64_t SubtreeEnd(uint64_t ptr, int levels, uint64_t span, uint8_t* scratch, uint32_t* budget);
  bool CheckPointerSectors(uint8_t* block, int level);
  std::vector<uint8_t> levelBuffer_[3];
  std::vector<uint8_t> badMap_[3];
  int64_t levelCached_[3] = {-1, -1, -1};
};
