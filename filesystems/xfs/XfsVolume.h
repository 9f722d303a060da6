// The XFS volume (type 8): the geometry of its allocation groups and
// inodes from the superblock, inode and block numbers turned into volume
// blocks, inodes read through a small cache, and a node's data fork turned
// into the volume's extents (or its fork bytes, for a shortform folder).
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesystems/xfs/BlockMap.h"
#include "filesystems/xfs/Inode.h"
#include "filesystems/xfs/SuperBlock.h"
#include "platform/Text.h"
#include "volumes/Volume.h"

class Drive;
struct XfsNode;

class CXFSVol : public CVol, private xfs::XfsBlockReader {
 public:
  CXFSVol();
  ~CXFSVol() override;

  // From a superblock (kSbBytes at least) of the volume that starts at
  // drive sector `start` of `drive` (null: the volume's own): 1 on success,
  // 0 when a test fails (the reason is the last error).
  int Init(const uint8_t* superblock, int64_t start, Drive* drive);
  // Shifts and masks from agBlocks, agCount, inodeSize, the cluster size
  // and the volume's size (agCount 0 is recomputed); false when they make
  // no geometry.
  bool SetGeometry();

  // ---- numbers ----
  bool IsValidInode(uint64_t inode) const;
  // The volume block holding the inode and its byte in the block.
  bool InodePlace(uint64_t inode, uint64_t* block, uint32_t* byteInBlock) const;
  // The inode number of the first inode at volume sector s (the volume's
  // sectors); 0 past the volume.
  uint64_t SectorToInode(uint64_t sector);
  // A file-system block number's volume block; 0 when out of bounds (the
  // reason is the last error).
  uint64_t FsBlockToVolume(uint64_t fsblock);

  // ---- reading ----
  // The inode's bytes (inodeSize of them), valid until the next read; null
  // when it cannot be read. `alone`: on a miss with the windows' budget
  // spent only the inode is read, and the windows are kept (a folder mapped
  // when its turn comes, long after its entry was read, would take a window
  // from the walk's files).
  // `spread` (a folder's files, may be null): the files taken and the
  // windows they missed, counted here. When most of them missed, at least
  // four times, and the windows are full, they are files written into many
  // folders at once, whose windows the next folders read too: the budget
  // grows rather than a window being let go, so that none is read twice.
  struct FolderSpread {
    uint64_t files = 0, misses = 0;
  };
  const uint8_t* ReadInode(uint64_t inode, bool alone = false, FolderSpread* spread = nullptr);
  // The runs of an inode read before.
  xfs::XfsForkResult InodeRuns(const uint8_t* inode, const xfs::XfsInodeCore& core);
  // Makes the node's mapping ready: its runs into the extents object, or
  // its fork's bytes for a shortform folder. False when it cannot be mapped.
  // `corrupt` (may be null): blocks of the file its metadata cannot vouch
  // for (a V5 checksum that fails, a grade the scan gave), at least 1.
  bool MapNode(const XfsNode& node, uint32_t* corrupt = nullptr);
  // Bytes of the node mapped last (see FamilyDataOps::read).
  int64_t ReadMapped(uint64_t offset, uint8_t* buffer, size_t capacity);
  // Of the node mapped last, from `offset`: whether the bytes begin with a
  // stretch no extent maps (a hole, or blocks preallocated and unwritten:
  // zeros by XFS's own definition) and how long it, or the data, lasts (1
  // to `length`). Past the mapped size, data: the read there fails.
  uint64_t MappedHoleRun(uint64_t offset, uint64_t length, bool* hole);
  // Whether the node mapped last has no extent at `offset` (a folder's
  // data section keeps holes where emptied blocks were freed).
  bool MappedHoleAt(uint64_t offset);
  // Where the last ReadMapped began: the place of a folder's piece.
  uint64_t LastReadOffset() const { return lastReadOffset_; }
  bool MappedLocal() const { return mappedLocal_; }
  const std::vector<uint8_t>& MappedFork() const { return mappedFork_; }
  // A node for the inode from its core (type, size, time); null when the
  // inode is none. One whose checksum fails, or named by a folder block
  // whose checksum fails (`namedByBadBlock`), is graded: a file Corrupt, a
  // folder Poor (still walked).
  XfsNode* NodeFromInode(uint64_t inode, const uint8_t* raw, bool namedByBadBlock = false);

  // The log was not closed by an unmount: changes it holds may not be in
  // the metadata's places, and they are not replayed.
  bool dirtyLog = false;
  // The root inode holds no folder: nothing is reached from it.
  bool rootDamaged = false;

  // The features this reader does not read, named (empty when none): such
  // a volume is recognised but not walked.
  WString refusal;
  // The refusal was told once.
  bool refusalTold = false;

  // ---- geometry ----
  xfs::XfsSuperBlock sb;
  uint32_t agBlocks = 0, agCount = 0, logAgBlocks = 0;
  uint64_t agBlockMask = 0;
  uint32_t inodeSize = 256, inodeLog = 8, inodeMask = 255;
  uint32_t inodesPerBlock = 16, inopbLog = 4, inopbMask = 15;
  uint64_t inodesPerGroup = 0;
  uint32_t aginoWidth = 0;
  uint64_t aginoMask = 0;
  uint64_t sectorsPerGroup = 0;
  uint64_t totalBlocks = 0, blocksInLastGroup = 0, inodesInLastGroup = 0;
  uint64_t usedInodes = 0;
  uint64_t rootInode = 128;
  bool v5 = false, ftype = false;
  // Live folder records whose inode holds no file (zeroed, overwritten,
  // unreadable): their files are not listed.
  uint32_t lostNames = 0;
  // Mapped blocks of live folders' data sections that hold no folder
  // block (zeroed, overwritten, unreadable): the names they held are lost.
  uint32_t lostFolderBlocks = 0;
  uint32_t dirBlockBytes = 4096;
  // The Long Scan's block-map blocks met by a walk (volume blocks).
  std::vector<uint64_t>* usedMapBlocks = nullptr;

 private:
  // Whether the internal log the superblock `s` names was left open.
  bool LogLeftOpen(std::span<const uint8_t> superblock);

  // XfsBlockReader
  uint32_t BlockBytes() const override { return clusterSize; }
  bool ReadFsBlock(uint64_t fsblock, uint8_t* out) override;
  uint64_t VolumeBlock(uint64_t fsblock) override { return FsBlockToVolume(fsblock); }
  uint64_t TotalBlocks() const override { return totalBlocks; }
  void UsedMapBlock(uint64_t block) override {
    if (usedMapBlocks) usedMapBlocks->push_back(block);
  }

  // The inode windows: aligned pieces of the volume read whole, kept by
  // their index (first byte / span) up to a budget, the least recently
  // used let go first. Files written into many folders at once lie far
  // apart among the inode chunks, each chunk holding the files of several
  // folders: kept, a window is read once rather than once a folder. The
  // blocks of folders and block maps a window holds are taken from it.
  struct Window {
    uint64_t first = UINT64_MAX;  // volume byte
    uint32_t bytes = 0;
    uint64_t used = 0;
    std::unique_ptr<uint8_t[]> data;
  };
  std::vector<Window> windows_;
  std::unordered_map<uint64_t, size_t> windowAt_;
  uint64_t clock_ = 0;
  // The budget, the windows read and those of them let go before (the
  // last kDroppedKept let go, by index, oldest first).
  size_t windowBudget_ = 0;
  uint64_t windowReads_ = 0, windowRereads_ = 0;
  std::unordered_set<uint64_t> dropped_;
  std::deque<uint64_t> droppedOrder_;
  void CountWindowRead(uint64_t key);
  void NoteDropped(uint64_t key);
  uint32_t WindowSpan() const;
  size_t MaxWindows() const;
  // The window holding volume bytes [at, at + bytes), or null.
  const uint8_t* Held(uint64_t at, uint32_t bytes);
  // Whole blocks of the node mapped last from the windows: false (nothing
  // copied) unless every one of them is held.
  bool MappedFromWindows(uint64_t offset, size_t bytes, uint8_t* buffer);
  void DropWindows();
  uint64_t lastSector_ = UINT64_MAX, lastSectorInode_ = 0;
  std::vector<uint8_t> mappedFork_, alone_;
  std::vector<const uint8_t*> heldBlocks_;
  bool mappedLocal_ = false;
  bool mappedFolder_ = false;
  // The node mapped last has no written block (all preallocated): it reads
  // as zeros for this many bytes.
  bool mappedHoles_ = false;
  uint64_t lastReadOffset_ = 0;
  uint64_t mappedHoleBytes_ = 0;
};

// The start of the volume whose superblock lies at drive sector `sector`
// (its bytes at `buffer`, `sectors` sectors of the drive readable there):
// at 63 or 2048 the superblock's own place; otherwise placed by the group
// index of the allocation group header that follows it within one block.
// -1 when none is found.
int64_t XFSVolumeStart(int64_t sector, const uint8_t* buffer, uint32_t sectors, Drive* drive);
