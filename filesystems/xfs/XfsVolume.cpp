/*
 * Reads an XFS volume: Init checks a superblock's geometry, sets the sector and cluster sizes,
 * derives shifts and masks in SetGeometry, tests whether the internal log was left open and builds
 * the root node. An inode number is split by aginoWidth into group and in-group index; InodePlace
 * turns these into a volume block and byte, and ReadInode reads the inode through a
 * least-recently-used cache of aligned windows whose budget grows from 1 MiB to 16 MiB once
 * windows let go are read again. MapNode sets the last-mapped state (shortform fork bytes, an
 * all-hole size, or extents) that ReadMapped, MappedHoleRun and MappedHoleAt then read, so it must
 * be called first. XFSVolumeStart places a volume by the allocation group header after a
 * superblock.
 */
#include "filesystems/xfs/XfsVolume.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filesystems/common/UnixDefinitions.h"
#include "filesystems/xfs/Definitions.h"
#include "filesystems/xfs/Log.h"
#include "filesystems/xfs/XfsNode.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Format.h"
#include "storage/Drive.h"
#include "volumes/ClusterWindow.h"
#include "volumes/Extents.h"
#include "volumes/VolumeSearch.h"

using namespace xfs;

namespace {

// Inodes are read in windows of this many bytes: a folder's files lie in
// few inode chunks. The windows kept take kWindowStart, and kWindowBudget
// once most windows read are ones let go before (folders written at once
// interleave their files; a listing of folders made one after another uses
// each window briefly and keeps little).
constexpr uint32_t kWindowBytes = 0x10000;
// Budgets are in bytes: with 64 KiB windows this starts at 16 windows and grows to 256.
constexpr uint32_t kWindowStart = 1 << 20;
// Once the budget reaches this, CountWindowRead and NoteDropped stop counting.
constexpr uint32_t kWindowBudget = 16 << 20;
// The windows let go that a read again is recognised by.
constexpr size_t kDroppedKept = 4096;

// Zero is rejected; v & (v - 1) clears the lowest set bit, so only a single set bit leaves zero.
bool PowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

// log2 rounded up.
uint32_t Log2Up(uint64_t v) {
  // Smallest n with 2^n >= v: 4096 gives 12, 4097 gives 13, 0 and 1 give 0; capped at 64.
  uint32_t n = 0;
  while (n < 64 && (uint64_t(1) << n) < v) n++;
  return n;
}

WString IncompatNames(uint32_t bits) {
  WString out;
  // The shift overflows to 0 after bit 31, ending the loop; bits come out low to high,
  // comma-separated.
  for (uint32_t bit = 1; bit; bit <<= 1) {
    if (!(bits & bit)) continue;
    if (!out.empty()) out += u", ";
    out += bit == kIncompatNrext64 ? FormatW(u"nrext64 (0x%x)", bit) : FormatW(u"0x%x", bit);
  }
  return out;
}

}  // namespace

CXFSVol::CXFSVol() {
  type = kVolXfs;
  sectorSize = 512;
}

CXFSVol::~CXFSVol() {
  if (rootNode) DeleteNode(&rootNode);
}

int CXFSVol::Init(const uint8_t* s, int64_t start, Drive* d) {
  if (!s || start < 0) return 0;
  // A null drive falls back to the one the volume already holds.
  if (!d) d = drive;
  const auto head = BytesAt(s, kSbBytes);
  if (!IsXFSSuperBlock(head)) return 0;
  sb = ParseXfsSuperBlock(head);
  // 1. The superblock's sector size.
  if (!PowerOfTwo(sb.sectorSize) || sb.sectorSize < 512 || sb.sectorSize > 4096) {
    VErrorMsg(u"XFS sector size %d is not read.", int32_t(sb.sectorSize));
    return 0;
  }
  // 2. The volume's sectors are the drive's.
  const uint32_t ss = d && d->SectorSize() ? d->SectorSize() : 512;
  if (!SetSectorSize(ss)) return 0;
  // 3. The groups.
  if (sb.agCount == 0 || sb.agCount > 65536 || sb.agBlocks == 0) return 0;
  // The stored log must match the rounded-up log2: agBlocks 1000 needs logAgBlocks 10.
  if (Log2Up(sb.agBlocks) != sb.logAgBlocks) return 0;
  agCount = sb.agCount;
  agBlocks = sb.agBlocks;
  // 4. Inodes.
  if (!PowerOfTwo(sb.inodeSize) || sb.inodeSize < 256 || sb.blockSize % sb.inodeSize) return 0;
  inodeSize = sb.inodeSize;
  // 5. Blocks are clusters.
  if (sb.blockSize < ss || !SetClusterSize(sb.blockSize)) return 0;
  // 6. log2 inodes per block.
  if (Log2Up(sb.blockSize / sb.inodeSize) != sb.logInodesPerBlock) return 0;
  // 7. Size, root, used inodes, label.
  if (sb.dataBlocks == 0 || sb.dataBlocks > UINT64_MAX / sectorsPerCluster) return 0;
  sizeSectors = sb.dataBlocks * sectorsPerCluster;
  rootInode = sb.rootInode == kNullInode ? kDefaultRootInode : sb.rootInode;
  // A free count above the total gives 0 rather than a wrapped value.
  usedInodes = sb.freeInodes > sb.inodeCount ? 0 : sb.inodeCount - sb.freeInodes;
  label = AnsiPrintableToWide(sb.name, kSbNameBytes);
  v5 = sb.IsV5();
  ftype = sb.HasFtype();
  // A folder block is blockSize << dirBlockLog when that is at most 64 KiB (4096 << 2 = 16384),
  // else one block.
  dirBlockBytes = sb.dirBlockLog < 16 && (uint64_t(sb.blockSize) << sb.dirBlockLog) <= 65536
                      ? sb.blockSize << sb.dirBlockLog
                      : sb.blockSize;
  // Unknown incompatible features do not fail Init: the volume is still recognised, but MapNode
  // refuses every node while refusal is set.
  refusal.clear();
  if (const uint32_t unknown = sb.UnknownIncompat())
    refusal = FormatW(
        u"The XFS volume at sector %I64d uses features this program does not read (%s): its files "
        u"are not listed.",
        start, IncompatNames(unknown));
  startSector = uint64_t(start);
  drive = d;
  // 8. The rest of the geometry.
  if (!SetGeometry()) return 0;
  // Runs after SetGeometry because it uses logAgBlocks, agBlockMask and totalBlocks; a refused
  // volume is not checked.
  dirtyLog = refusal.empty() && LogLeftOpen(head);
  if (rootNode) DeleteNode(&rootNode);
  auto* root = new (std::nothrow) XfsNode();
  if (!root) return 0;
  root->SetInode(rootInode);
  root->flags2 |= kNode2Directory;
  // The root's size (a shortform folder's is its fork's) when it can be read.
  rootDamaged = false;
  // The root's inode is read only on a walked volume; otherwise the root keeps size 0 and
  // rootDamaged stays false.
  if (refusal.empty() && IsValidInode(rootInode)) {
    const uint8_t* raw = ReadInode(rootInode);
    const XfsInodeCore c = raw ? ParseXfsInode(raw, inodeSize) : XfsInodeCore{};
    rootDamaged = !c.Valid() || !c.IsDirectory();
    if (!rootDamaged) {
      root->size = c.size;
      root->time = c.modifySeconds;
      // A shortform (local) folder's size is its fork's byte count, as NodeFromInode also does.
      if (c.format == kFormatLocal && XfsForkBytes(c, inodeSize) > 0) root->size = uint64_t(XfsForkBytes(c, inodeSize));
    }
  }
  rootNode = root;
  return 1;
}

// E.g. 4096-byte blocks, 512-byte inodes, agBlocks 1000: logAgBlocks 10, agBlockMask 0x3FF, 8
// inodes a block (inopbLog 3), 8000 inodes a group, aginoWidth 13.
bool CXFSVol::SetGeometry() {
  if (!agBlocks || !inodeSize || !PowerOfTwo(inodeSize) || !clusterSize || clusterSize % inodeSize) return false;
  if (agBlocks > UINT32_MAX / 2) return false;
  logAgBlocks = Log2Up(agBlocks);
  agBlockMask = (uint64_t(1) << logAgBlocks) - 1;
  inodeLog = Log2Up(inodeSize);
  inodeMask = inodeSize - 1;
  inodesPerBlock = clusterSize / inodeSize;
  inopbLog = Log2Up(inodesPerBlock);
  inopbMask = inodesPerBlock - 1;
  inodesPerGroup = uint64_t(inodesPerBlock) * agBlocks;
  aginoWidth = Log2Up(inodesPerGroup);
  // The in-group inode index must fit 32 bits.
  if (aginoWidth > 32) return false;
  aginoMask = aginoWidth == 32 ? 0xFFFFFFFFull : (uint64_t(1) << aginoWidth) - 1;
  sectorsPerGroup = uint64_t(sectorsPerCluster) * agBlocks;
  if (!sectorsPerCluster) return false;
  totalBlocks = sizeSectors / sectorsPerCluster;
  // 0 when the last group is full; then inodesInLastGroup is 0 and IsValidInode applies no
  // last-group limit.
  blocksInLastGroup = totalBlocks % agBlocks;
  // Recomputed only when 0, rounding up and capped at 65536: 2500 blocks of 1000-block groups give
  // 3.
  if (agCount == 0) agCount = uint32_t(std::min<uint64_t>(65536, totalBlocks / agBlocks + (blocksInLastGroup ? 1 : 0)));
  if (agCount == 0) return false;
  inodesInLastGroup = uint64_t(inodesPerBlock) * blocksInLastGroup;
  // New geometry voids SectorToInode's one-entry cache and every window read before.
  lastSector_ = UINT64_MAX;
  DropWindows();
  return true;
}

// The log start is a file-system block (group above logAgBlocks bits, block within below), turned
// into a volume block before reading.
bool CXFSVol::LogLeftOpen(std::span<const uint8_t> s) {
  const uint64_t start = LoadBE64(s, kSbLogStart);
  const uint64_t blocks = LoadBE32(s, kSbLogBlocks);
  // An external log (start 0) is not on this volume.
  if (!start || !blocks || logAgBlocks >= 64) return false;
  const uint64_t group = start >> logAgBlocks, rel = start & agBlockMask;
  if (group >= agCount || rel >= agBlocks) return false;
  const uint64_t first = group * agBlocks + rel;
  // Whole 512-byte basic blocks per cluster are needed by the reader below.
  if (first >= totalBlocks || blocks > totalBlocks - first || clusterSize % 512) return false;
  std::vector<uint8_t> span;
  const XfsLogRead read = [&](uint64_t bb, uint32_t count, uint8_t* out) {
    // bb counts 512-byte blocks from the log's start; the clusters covering them are read and the
    // bytes copied out. E.g. bb 9, count 2, 4096-byte clusters: bytes 4608 to 5632, cluster 1 of
    // the log read, copied from offset 512.
    const uint64_t byte = bb * 512, end = byte + uint64_t(count) * 512;
    // Reads past the log's end fail rather than reach other data.
    if (end > blocks * clusterSize) return false;
    const uint64_t c0 = byte / clusterSize, c1 = (end + clusterSize - 1) / clusterSize;
    span.resize(size_t(c1 - c0) * clusterSize);
    uint32_t got = 0;
    if (!ReadClusters(span.data(), int64_t(first + c0), uint32_t(c1 - c0), clusterSize, span.size(), &got) ||
        got != c1 - c0)
      return false;
    std::memcpy(out, span.data() + (byte - c0 * clusterSize), size_t(count) * 512);
    return true;
  };
  // The log's length in basic blocks: blocks * (clusterSize / 512).
  return ReadXfsLogState(blocks * (clusterSize / 512), read) == XfsLogState::kDirty;
}

// With aginoWidth 13, inode 8200 is group 1, index 8; 0 and any group at or past agCount are
// invalid.
bool CXFSVol::IsValidInode(uint64_t n) const {
  if (!n || !aginoWidth || aginoWidth >= 64) return false;
  const uint64_t group = n >> aginoWidth, agino = n & aginoMask;
  if (group >= agCount || agino >= inodesPerGroup) return false;
  // In a partial last group only the inodes of its existing blocks count.
  if (group == agCount - 1 && inodesInLastGroup && agino >= inodesInLastGroup) return false;
  return true;
}

// Index 11 with 8 inodes a block and 512-byte inodes: block group * agBlocks + 1, byte 3 << 9 =
// 1536.
bool CXFSVol::InodePlace(uint64_t n, uint64_t* block, uint32_t* byte) const {
  if (!IsValidInode(n)) return false;
  const uint64_t group = n >> aginoWidth, agino = n & aginoMask;
  *block = group * agBlocks + (agino >> inopbLog);
  *byte = uint32_t((agino & inopbMask) << inodeLog);
  return true;
}

// One-entry cache: a repeat of the last sector returns the last answer without recomputing.
uint64_t CXFSVol::SectorToInode(uint64_t s) {
  if (s == lastSector_) return lastSectorInode_;
  uint64_t n = 0;
  if (s < sizeSectors && sectorsPerGroup) {
    const uint64_t group = s / sectorsPerGroup, within = s % sectorsPerGroup;
    // The byte offset within the group shifted by inodeLog gives the index of the first inode
    // there.
    n = (group << aginoWidth) + ((within * sectorSize) >> inodeLog);
  }
  lastSector_ = s;
  lastSectorInode_ = n;
  return n;
}

// File-system block numbers put the group above logAgBlocks bits; volume blocks pack groups at
// agBlocks each. With agBlocks 1000, fsblock (2 << 10) | 5 = 2053 becomes 2005.
uint64_t CXFSVol::FsBlockToVolume(uint64_t f) {
  const uint64_t group = logAgBlocks < 64 ? f >> logAgBlocks : 0, rel = f & agBlockMask;
  if (group >= agCount) {
    VErrorMsg(u"XFS AG number out of bound: %ld", int32_t(group));
    return 0;
  }
  if (rel >= agBlocks) {
    VErrorMsg(u"XFS AG relative number out of bound: %ld", int32_t(rel));
    return 0;
  }
  return group * agBlocks + rel;
}

bool CXFSVol::ReadFsBlock(uint64_t fsblock, uint8_t* out) {
  const uint64_t v = FsBlockToVolume(fsblock);
  // A result of 0 counts as failure here, so volume block 0 is never read through this path.
  if (!v || v >= totalBlocks) return false;
  // A block inside a held window is copied from it, not read again.
  if (const uint8_t* held = Held(v * clusterSize, clusterSize)) {
    std::memcpy(out, held, clusterSize);
    return true;
  }
  uint32_t got = 0;
  return ReadClusters(out, int64_t(v), 1, clusterSize, clusterSize, &got) && got == 1;
}

// A window spans at least one cluster.
uint32_t CXFSVol::WindowSpan() const { return std::max(kWindowBytes, clusterSize); }

// At least one window, whatever the budget: 1 MiB of 64 KiB windows gives 16.
size_t CXFSVol::MaxWindows() const { return std::max<size_t>(1, windowBudget_ / WindowSpan()); }

// Also resets the budget to kWindowStart and forgets the counts of reads and drops.
void CXFSVol::DropWindows() {
  windows_.clear();
  windowAt_.clear();
  dropped_.clear();
  droppedOrder_.clear();
  windowReads_ = windowRereads_ = 0;
  windowBudget_ = kWindowStart;
}

void CXFSVol::CountWindowRead(uint64_t key) {
  if (windowBudget_ >= kWindowBudget) return;
  ++windowReads_;
  if (dropped_.count(key)) ++windowRereads_;
  // The budget grows after at least 8 rereads that are over two thirds of the reads: 12 reads with
  // 9 rereads gives 27 > 24.
  if (windowRereads_ >= 8 && windowRereads_ * 3 > windowReads_ * 2) {
    windowBudget_ = kWindowBudget;
    dropped_.clear();
    droppedOrder_.clear();
  }
}

void CXFSVol::NoteDropped(uint64_t key) {
  // A key already remembered is not queued twice; the oldest is forgotten past kDroppedKept.
  if (windowBudget_ >= kWindowBudget || !dropped_.insert(key).second) return;
  droppedOrder_.push_back(key);
  if (droppedOrder_.size() > kDroppedKept) {
    dropped_.erase(droppedOrder_.front());
    droppedOrder_.pop_front();
  }
}

const uint8_t* CXFSVol::Held(uint64_t at, uint32_t bytes) {
  // Windows are found by index, first byte / span; the range check below still applies since the
  // last window may be cut short.
  const auto it = windowAt_.find(at / WindowSpan());
  if (it == windowAt_.end()) return nullptr;
  Window& w = windows_[it->second];
  // A range crossing the window's end is not held, even if the next window holds the rest.
  if (at < w.first || at + bytes > w.first + w.bytes) return nullptr;
  // Each hit refreshes the window's place in the least-recently-used order.
  w.used = ++clock_;
  return w.data.get() + (at - w.first);
}

const uint8_t* CXFSVol::ReadInode(uint64_t n, bool alone, FolderSpread* spread) {
  uint64_t block = 0;
  uint32_t byte = 0;
  // Every call counts as a file taken, even one for an invalid inode.
  if (spread) ++spread->files;
  if (!InodePlace(n, &block, &byte) || block >= totalBlocks) return nullptr;
  const uint64_t at = block * clusterSize + byte;
  if (const uint8_t* held = Held(at, inodeSize)) return held;
  // E.g. 10 files with 6 misses: 12 > 10, so with the windows full the budget grows and none is
  // let go.
  if (spread && ++spread->misses >= 4 && spread->misses * 2 > spread->files && windowBudget_ < kWindowBudget &&
      windows_.size() >= MaxWindows()) {
    windowBudget_ = kWindowBudget;
    dropped_.clear();
    droppedOrder_.clear();
  }
  // The alone buffer is shared: its bytes last only until the next lone read.
  const auto readAlone = [&]() -> const uint8_t* {
    alone_.resize(inodeSize);
    return ReadClusterBytes(alone_.data(), int64_t(block), byte, inodeSize) ? alone_.data() : nullptr;
  };
  // While the budget has room a window takes no other's place: a folder's
  // own files mostly lie in the window around it.
  if (alone && windows_.size() >= MaxWindows()) return readAlone();
  const uint32_t span = WindowSpan();
  // Aligned down: byte 0x12345 with 64 KiB windows lies in the window at 0x10000.
  const uint64_t first = at / span * span;
  // The last window is cut at the volume's end.
  const uint32_t bytes = uint32_t(std::min<uint64_t>(span, totalBlocks * clusterSize - first));
  const uint32_t blocks = bytes / clusterSize;
  if (!blocks || at + inodeSize > first + bytes) return nullptr;
  size_t slot = windows_.size();
  // Below the limit a new window is added; otherwise the least recently used is reused.
  if (slot < MaxWindows()) {
    Window w;
    w.data.reset(new (std::nothrow) uint8_t[span]);
    if (!w.data) return readAlone();
    windows_.push_back(std::move(w));
  } else {
    slot = 0;
    for (size_t i = 1; i < windows_.size(); ++i)
      if (windows_[i].used < windows_[slot].used) slot = i;
    // A slot whose read failed holds UINT64_MAX and is in no index, so there is nothing to erase.
    if (windows_[slot].first != UINT64_MAX) {
      windowAt_.erase(windows_[slot].first / span);
      NoteDropped(windows_[slot].first / span);
    }
  }
  CountWindowRead(first / span);
  Window& w = windows_[slot];
  // Marked empty before reading, so a failed read leaves the slot unindexed and reusable.
  w.first = UINT64_MAX;
  w.used = 0;
  uint32_t got = 0;
  // A window that cannot be read whole leaves the inode to be read alone:
  // a bad sector beside it is not its.
  if (!ReadClusters(w.data.get(), int64_t(first / clusterSize), blocks, clusterSize, span, &got) || got != blocks)
    return readAlone();
  w.first = first;
  w.bytes = bytes;
  w.used = ++clock_;
  // Indexed only after a whole read, so Held never returns a partly read window.
  windowAt_[first / span] = slot;
  return w.data.get() + (at - first);
}

XfsForkResult CXFSVol::InodeRuns(const uint8_t* inode, const XfsInodeCore& core) {
  // The options' xfsIgnoreMissingBmap flag is passed on to the block-map reader.
  return XfsInodeGetRuns(BytesAt(inode, inodeSize), core, *this, Options().xfsIgnoreMissingBmap != 0);
}

XfsNode* CXFSVol::NodeFromInode(uint64_t n, const uint8_t* raw, bool namedByBadBlock) {
  if (!raw) return nullptr;
  const XfsInodeCore c = ParseXfsInode(raw, inodeSize);
  // Invalid, typeless and special-mode inodes (as IsUnixSpecialMode judges) make no node.
  if (!c.Valid() || !c.Type() || unixfs::IsUnixSpecialMode(c.mode)) return nullptr;
  auto* node = new (std::nothrow) XfsNode();
  if (!node) return nullptr;
  node->SetInode(n);
  if (c.IsDirectory()) node->flags2 |= kNode2Directory;
  if (c.IsSymlink()) node->flags |= kNodeSymlink;
  node->time = c.modifySeconds;
  node->size = c.size;
  if (c.IsDirectory() && c.format == kFormatLocal) {
    const int64_t fork = XfsForkBytes(c, inodeSize);
    node->size = fork > 0 ? uint64_t(fork) : 0;
  }
  // A failing checksum or bad naming block grades a file Corrupt but a folder only Poor, so it is
  // still walked.
  if (namedByBadBlock || !XfsInodeChecksumOk({raw, inodeSize}))
    node->flags = uint16_t((node->flags & ~kNodeGradeMask) | GradeBits(c.IsDirectory() ? kGradePoor : kGradeCorrupt));
  node->volumeIndex = volumeNumber;
  SetNodeClusterCode(node);
  return node;
}

bool CXFSVol::MapNode(const XfsNode& node, uint32_t* corrupt) {
  // The last-mapped state is reset first so that a failed map leaves nothing from the node before.
  if (corrupt) *corrupt = 0;
  mappedLocal_ = false;
  mappedFolder_ = (node.flags2 & kNode2Directory) != 0;
  mappedHoles_ = false;
  mappedFork_.clear();
  CExtents* map = CreateExtents();
  if (!refusal.empty()) {
    // The refusal goes to the view once per volume; the error is set on each call.
    if (!refusalTold && Options().view) Options().view->LogLine(refusal);
    refusalTold = true;
    ErrorMsg(refusal);
    return false;
  }
  const uint64_t n = node.Inode();
  // A folder is mapped when the walk takes it, long after its entry: once
  // the windows are full its inode alone is read, they stay the walk's.
  const uint8_t* raw = ReadInode(n, (node.flags2 & kNode2Directory) != 0);
  if (!raw) {
    ErrorMsg(u"Invalid XFS inode number");
    return false;
  }
  const XfsInodeCore core = ParseXfsInode(raw, inodeSize);
  if (!core.Valid()) return false;
  // A realtime file's extents address the realtime device, a volume of its
  // own: read from this one they would be other files' blocks.
  if ((core.flags & kDiFlagRealtime) && core.IsRegular() && core.size) {
    mapDamage = u"Its data lies on the volume's realtime device, which this source does not hold.";
    return false;
  }
  XfsForkResult r = InodeRuns(raw, core);
  if (!r.ok) {
    if (r.failedBlock)
      mapDamage =
          u"A block of its block map could not be read or is no block-map block, so where its data lies is not "
          u"known. With \"Ignore Missing BMAP\" set in the options file's XFS Options, the rest of it is saved, "
          u"counted Corrupt.";
    return false;
  }
  // Metadata that fails its checksum may hold a size or runs never
  // written: the copy cannot be vouched for. A file the scan graded
  // Corrupt (a folder block that failed) stays so.
  if (corrupt && node.size && !core.IsDirectory()) {
    // Blocks covering the size, rounded up: 10000 bytes in 4096-byte clusters gives 3.
    const uint64_t blocks = node.size / clusterSize + (node.size % clusterSize ? 1 : 0);
    const bool inode = !XfsInodeChecksumOk({raw, inodeSize});
    const bool graded = (node.flags & kNodeGradeMask) == GradeBits(kGradeCorrupt);
    if (inode || r.badChecksums || r.badBlocks || r.lostBlocks || graded) {
      *corrupt = uint32_t(std::clamp<uint64_t>(blocks, 1, UINT32_MAX));
      // One reason is kept, in this order: inode checksum, overfull block-map blocks, lost ones,
      // failed block-map checksums, then the scan's grade.
      mapDamage =
          inode         ? WString(u"Its inode fails its checksum: its size and blocks may not be the ones written.")
          : r.badBlocks ? FormatW(
                              u"%ld block-map block(s) of it hold more records than a block can: what they mapped "
                              u"is not known and was written as zeros.",
                              int32_t(std::min<uint32_t>(r.badBlocks, INT32_MAX)))
          : r.lostBlocks ? FormatW(
                               u"%ld block-map block(s) of it could not be read or are no block-map blocks: what "
                               u"they mapped is not known and was written as zeros.",
                               int32_t(std::min<uint32_t>(r.lostBlocks, INT32_MAX)))
          : r.badChecksums ? FormatW(
                                 u"%ld block-map block(s) of it fail their checksum: its blocks may not be the ones "
                                 u"written.",
                                 int32_t(std::min<uint32_t>(r.badChecksums, INT32_MAX)))
                           : WString(
                                 u"The folder block that names it fails its checksum: the name may not be the one "
                                 u"written.");
    }
  }
  if (r.local) {
    mappedLocal_ = true;
    // A shortform fork is copied, since the inode's bytes last only until the next read.
    mappedFork_.assign(raw + r.forkStart, raw + r.forkStart + r.forkBytes);
    return true;
  }
  // Runs are appended in file order, so they are sorted by vcn first.
  std::sort(r.runs.begin(), r.runs.end(), [](const ExtentRun& a, const ExtentRun& b) { return a.vcn < b.vcn; });
  for (const ExtentRun& run : r.runs)
    if (!map->AppendRun(run.vcn, run.lcn, run.Length())) return false;
  // Past its last block a file reads as a hole, but only as far as the
  // volume could hold it: a larger size is damage, and reading ends with
  // the blocks mapped (a failed, never a zero-filled, copy).
  const uint64_t cs = clusterSize;
  // A size the volume could not hold leaves the map at its mapped blocks.
  if (node.size <= totalBlocks * cs)
    map->SetTotalClusters(std::max<uint64_t>(map->TotalClusters(), node.size / cs + (node.size % cs ? 1 : 0)));
  // An extents object without runs maps nothing: the reader gives the
  // zeros itself.
  mappedHoles_ = r.runs.empty();
  mappedHoleBytes_ = map->TotalClusters() * cs;
  return true;
}

bool CXFSVol::MappedHoleAt(uint64_t offset) {
  bool hole = false;
  // A shortform fork has no holes; with no extents object nothing is a hole.
  if (!mappedLocal_ && extents) MapHoleRun(*extents, offset, 1, &hole);
  return hole;
}

int64_t CXFSVol::ReadMapped(uint64_t offset, uint8_t* buffer, size_t capacity) {
  lastReadOffset_ = offset;
  if (mappedLocal_) {
    if (offset >= mappedFork_.size()) return 0;
    const size_t n = std::min<size_t>(capacity, mappedFork_.size() - size_t(offset));
    std::memcpy(buffer, mappedFork_.data() + offset, n);
    return int64_t(n);
  }
  if (mappedHoles_) {
    if (offset >= mappedHoleBytes_) return 0;
    const size_t n = size_t(std::min<uint64_t>(capacity, mappedHoleBytes_ - offset));
    std::memset(buffer, 0, n);
    return int64_t(n);
  }
  const uint32_t cs = extents ? extents->clusterSize : 0;
  // Only cluster-aligned reads are served here; -1 otherwise.
  if (!cs || offset % cs) return -1;
  // Capacity rounded down to whole clusters: 10000 with 4096-byte clusters gives 8192.
  const size_t whole = capacity / cs * cs;
  // A folder's blocks from the windows read for it, a cut last one (none
  // for a folder's whole blocks) from the drive.
  if (whole && mappedFolder_ && MappedFromWindows(offset, whole, buffer)) {
    if (whole == capacity) return int64_t(whole);
    const int64_t more =
        ReadExtentsThroughWindow(*this, *extents, nullptr, 0, offset + whole, buffer + whole, capacity - whole);
    // A failed tail read adds nothing; the whole blocks already copied still count.
    return int64_t(whole + uint64_t(std::max<int64_t>(more, 0)));
  }
  return ReadClustersThenPart(offset, buffer, capacity);
}

uint64_t CXFSVol::MappedHoleRun(uint64_t offset, uint64_t length, bool* hole) {
  *hole = false;
  CExtents* map = extents.get();
  // Shortform forks and folders report the whole length as data.
  if (mappedLocal_ || mappedFolder_ || !map) return length;
  return MapHoleRun(*map, offset, length, hole);
}

bool CXFSVol::MappedFromWindows(uint64_t offset, size_t bytes, uint8_t* buffer) {
  CExtents* map = extents.get();
  const uint32_t cs = clusterSize;
  if (!map || windowAt_.empty() || map->clusterSize != cs || offset % cs || bytes % cs) return false;
  std::vector<const uint8_t*>& from = heldBlocks_;
  // Pointers are gathered before any copy so that nothing is copied unless all are held; Held
  // never lets a window go, so they stay valid.
  from.clear();
  for (uint64_t vcn = offset / cs, end = (offset + bytes) / cs; vcn < end; ++vcn) {
    uint64_t left = 0;
    const uint64_t lcn = map->VcnToLcn(vcn, &left);
    // A vcn with no extent (left 0) or past the volume makes the whole read fall back.
    const uint8_t* held = left && lcn < totalBlocks ? Held(lcn * cs, cs) : nullptr;
    if (!held) return false;
    from.push_back(held);
  }
  for (size_t k = 0; k < from.size(); ++k) std::memcpy(buffer + k * cs, from[k], cs);
  return true;
}

int64_t XFSVolumeStart(int64_t sector, const uint8_t* buffer, uint32_t sectors, Drive* drive) {
  if (!buffer || sector < 0) return -1;
  // These two sectors are taken as the volume's own start.
  if (sector == 63 || sector == 2048) return sector;
  const XfsSuperBlock sb = ParseXfsSuperBlock(BytesAt(buffer, kSbBytes));
  const uint32_t ss = drive && drive->SectorSize() ? drive->SectorSize() : 512;
  const uint32_t look = sb.blockSize / ss;
  if (!look || !sb.agBlocks) return -1;
  std::vector<uint8_t> more;
  for (uint32_t k = 1; k <= look; ++k) {
    std::span<const uint8_t> s;
    // Sectors already in the buffer are used; later ones are read from the drive.
    if (k < sectors) {
      s = BytesAt(buffer + size_t(k) * ss, ss);
    } else {
      if (!drive) return -1;
      more.resize(ss);
      if (!ReadSectorsWaited(*drive, sector + k, ss, more.data())) return -1;
      s = more;
    }
    if (!IsXFSAGF(s)) continue;
    // 128-bit product: sequence * agBlocks * sectors a block cannot overflow. E.g. sequence 2,
    // agBlocks 1000, 8 sectors a block: 16000 back, so a superblock at 116000 places the volume at
    // 100000.
    const unsigned __int128 back = (unsigned __int128)XfsAgfSequence(s) * sb.agBlocks * (sb.blockSize / ss);
    // A start before the drive's first sector is none.
    if (back > uint64_t(sector)) return -1;
    return sector - int64_t(back);
  }
  return -1;
}
