// ext2/3/4's registration with the volume model: its volume class, the
// superblock test and where the volume lies, its node records, the entry
// parser of the folder walk and the reading of a file's data through its
// extent tree or block map.
#include "filesystems/ext/ExtFamily.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "filesystems/common/DirBlocks.h"
#include "filesystems/common/UnixNode.h"
#include "filesystems/common/UnixSession.h"
#include "filesystems/ext/BlockBitmap.h"
#include "filesystems/ext/Definitions.h"
#include "filesystems/ext/DirEntries.h"
#include "filesystems/ext/ExtSession.h"
#include "filesystems/ext/ExtVolume.h"
#include "filesystems/ext/ExtentTree.h"
#include "filesystems/ext/Inode.h"
#include "filesystems/ext/LongScan.h"
#include "filesystems/ext/RawRecovery.h"
#include "filesystems/ext/SuperBlock.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "volumes/Node.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

using namespace ext;

namespace {

ExtentTreeTest g_extentTreeTest = nullptr;

const UnixNode* AsExtNode(const cnode* node) {
  return node && node->Family() == kNodeExt ? static_cast<const UnixNode*>(node) : nullptr;
}

// An ext node whose data its block map places (neither inline nor in an
// extent tree); null for any other.
const UnixNode* AsBlockMappedExtNode(const cnode* node) {
  const UnixNode* u = AsExtNode(node);
  return u && !u->inlineData && !u->extents ? u : nullptr;
}

// ---- volumes ----

CVol* CreateExtVolume(uint8_t) { return new (std::nothrow) CExt3Vol(); }

bool InitExtVolume(CVol& volume, const uint8_t* boot, int64_t sector, Drive* drive) {
  auto* v = dynamic_cast<CUnixVol*>(&volume);
  if (!v) return false;
  Drive* d = drive ? drive : volume.drive;
  const uint32_t ss = d && d->SectorSize() ? d->SectorSize() : 512;
  if (!InitUnixVol(v, BytesAt(boot, kSuperBlockHeadBytes), sector, ss)) return false;
  // A kept checksum seed lies past the 512 bytes handed over.
  auto* e = dynamic_cast<CExt3Vol*>(v);
  if (e && e->checksums && !e->inodeChecksums && d) {
    const std::vector<uint8_t> whole = ReadExtSuperBlockAt(*d, uint64_t(sector) * ss + kSuperBlockOffset);
    if (IsExt3SuperBlock(whole) == 0) e->TakeChecksumSeed(ParseExtSuperBlock(whole));
  }
  const bool root = InitRootNode(v);
  if (e) e->rootDamaged = !root;
  if (!root && traceUnixFsA) TracePrintfA("Ext root inode not valid\n");
  return true;
}

// A copy of a known volume's superblock inside it (the journal keeps
// copies of the superblock and the descriptors it changed): no volume of
// its own, though it would start in the middle and run past the drive.
bool CopyInsideKnownVolume(const CUnixVol& volume, Drive& drive) {
  for (uint32_t i = 0; i < VolumeCount(drive); ++i) {
    const auto* w = dynamic_cast<const CUnixVol*>(VolumeAt(drive, i));
    if (!w || w == &volume || w->type != kVolExt) continue;
    if (volume.startSector <= w->startSector || volume.startSector - w->startSector >= w->sizeSectors) continue;
    if (w->totalBlocks == volume.totalBlocks && w->inodeCount == volume.inodeCount &&
        w->clusterSize == volume.clusterSize && w->blocksPerGroup == volume.blocksPerGroup)
      return true;
  }
  return false;
}

// A superblock the search found stands when its backups agree.
bool ConfirmExtVolume(CVol& volume, const uint8_t* boot, Drive& drive) {
  if (const auto* v = dynamic_cast<const CUnixVol*>(&volume); v && CopyInsideKnownVolume(*v, drive)) return false;
  return FindExt3BackupSuperBlock(drive, int64_t(volume.startSector), BytesAt(boot, kSuperBlockHeadBytes));
}

bool IsExtRoot(const CVol&, uint32_t id) { return id == kRootInode; }

// A volume that runs past the end of a cut image is kept when its
// superblock and group descriptors are on the drive: what lies past the
// end reads as unreadable sectors.
bool KeepsExtPastDriveEnd(CVol& volume, Drive& drive) {
  const auto* v = dynamic_cast<const CUnixVol*>(&volume);
  if (!v || !v->clusterSize || !v->groupCount) return false;
  const uint32_t dss = drive.SectorSize() ? drive.SectorSize() : 512;
  const unsigned __int128 driveBytes = (unsigned __int128)drive.SectorCount() * dss;
  const unsigned __int128 base = (unsigned __int128)v->startSector * dss;
  if (base + kSuperBlockOffset + kSuperBlockBytes > driveBytes) return false;
  const uint64_t perBlock = uint64_t(v->clusterSize) >> v->descShift;
  if (!perBlock) return false;
  const uint64_t blocks = (v->groupCount + perBlock - 1) / perBlock;
  if (base + (unsigned __int128)(v->DescriptorBlock(blocks - 1) + 1) * v->clusterSize > driveBytes) return false;
  // The first group's descriptor names its inode table inside the volume.
  std::vector<uint8_t> desc(v->clusterSize);
  uint32_t got = 0;
  if (!volume.ReadClusters(desc.data(), int64_t(v->DescriptorBlock(0)), 1, v->clusterSize, desc.size(), &got) ||
      got != 1)
    return false;
  const uint64_t table = Le32(desc.data() + kGdInodeTable);
  return table != 0 && table < v->totalBlocks;
}

// ---- the volume search ----

// Only the superblock of block group 0 starts a volume.
int ProbeExt(const uint8_t* s) { return IsExt3SuperBlock(BytesAt(s, kSuperBlockHeadBytes)) == 0 ? kVolExt : 0; }

// The superblock lies 1024 bytes into the volume.
void LocateExt(BootLocate& w) {
  const uint32_t ss = w.sectorBytes;
  if (!ss || ss > kSuperBlockOffset) return;
  const ExtSuperBlock sb = ParseExtSuperBlock(BytesAt(w.sector, kSuperBlockHeadBytes));
  if (sb.logBlockSize > kMaxLogBlockSize) return;
  const uint64_t blockBytes = uint64_t(sb.BlockSize());
  if (blockBytes < ss || __builtin_mul_overflow(blockBytes / ss, sb.blockCount, &w.size)) return;
  const int64_t back = int64_t(kSuperBlockOffset / ss);
  if (w.position < back) return;
  w.start = w.position - back;
}

bool IsExtSuperKind(const uint8_t* s, const ClassifyContext*) {
  return IsExt3SuperBlock(BytesAt(s, kSuperBlockHeadBytes)) >= 0;
}

WString ExtFileSystemName(const CVol& volume) {
  const auto* v = dynamic_cast<const CExt3Vol*>(&volume);
  if (!v || !v->flavour) return WString();
  return FormatW(u"Ext%d", int(v->flavour));
}

// ext3 and ext4 clear a deleted file's block map (ext2 keeps it): the
// folder walk cannot give such a file its data.
WString ExtQuickScanDeletedNote(const CVol& volume) {
  const auto* v = dynamic_cast<const CExt3Vol*>(&volume);
  if (!v || v->flavour < 3) return WString();
  return u"Deleted files whose block map ext3 or ext4 cleared when it deleted them cannot be listed by a Quick "
         u"Scan. A Long Scan can find their data.";
}

// The journal's changes not yet written are not replayed: the files are
// listed as the volume held them before those changes.
WString ExtNotRead(const CVol& volume) {
  const auto* v = dynamic_cast<const CExt3Vol*>(&volume);
  if (!v) return WString();
  const int64_t at = int64_t(v->startSector);
  return JoinSentences(
      {v->rootDamaged ? FormatW(u"The root folder of the ext volume at sector %I64d is damaged (inode 2 holds no "
                                u"folder): nothing is reached from it; the Long Scan finds the volume's files and "
                                u"folders by their inodes and folder blocks.",
                                at)
                      : WString(),
       v->unreplayedJournal
           ? FormatW(u"The journal (inode %u) of the ext volume at sector %I64d holds changes not yet written to "
                     u"the volume; they are not replayed: its files are read as they were before those changes.",
                     v->unreplayedJournal, at)
           : WString()});
}

// ---- reading ----

// The mapping of an extent-tree node: `aux` is the inode's 60-byte block
// area, else the node's own copy of it. Block-mapped nodes need none.
// Blocks past the end of a cut image are the drive's to count: they read
// as zeros it tells.
bool MapExtNode(CVol& volume, const cnode& node, const void* aux, uint32_t* corruptOut) {
  // A file whose metadata fails its check has nothing vouched for: every
  // block of its size counts.
  const auto allBlocks = [&] {
    return uint32_t(std::clamp<uint64_t>((node.size + volume.clusterSize - 1) / volume.clusterSize, 1, UINT32_MAX));
  };
  if (corruptOut && (node.flags2 & kNode2RecordDamaged) && node.size && volume.clusterSize) {
    *corruptOut = allBlocks();
    volume.mapDamage = u"Its inode fails its checksum: its size and blocks may not be the ones written.";
  } else if (corruptOut && (node.flags2 & kNode2NameDamaged) && node.size && volume.clusterSize) {
    *corruptOut = allBlocks();
    volume.mapDamage =
        u"The folder block that names it fails its checksum: the name, and the inode it points to, may not be the "
        u"ones written.";
  }
  uint8_t area[kInodeBlockAreaBytes];
  const UnixNode* u = AsExtNode(&node);
  if (!aux && u) {
    if (u->inlineData || !u->extents) return true;
    u->BlockArea(area);
    aux = area;
  }
  if (!aux) return true;
  auto* reader = new (std::nothrow) ExtExtentReader(&volume);
  if (!reader) return false;
  volume.CreateExtents(reader);
  if (!reader->SetClusterSize(node.GetClusterBytes(volume.sectorSize))) return false;
  reader->Reset();
  // A live file's tree blocks are checked against the seed of its inode
  // (an old format's files were summed with another uuid); a tree held
  // whole by the inode has none, and its inode is not read again.
  auto* x = dynamic_cast<CExt3Vol*>(&volume);
  const auto* root = static_cast<const uint8_t*>(aux);
  if (corruptOut && x && x->inodeChecksums && !(node.flags & kNodeDeleted) && Le16(root + kEhDepth) > 0)
    if (const uint8_t* raw = x->GetInode(node.id, nullptr, x->entryCache)) {
      reader->checksums = true;
      reader->checksumSeed = x->InodeSeed(node.id, BytesAt(raw, x->inodeSize));
    }
  if (!ExtLoadExtents(reader, static_cast<const uint8_t*>(aux), kInodeBlockAreaBytes)) return false;
  if (corruptOut && reader->badChecksums && !(node.flags2 & kNode2RecordDamaged) && node.size) {
    *corruptOut = allBlocks();
    volume.mapDamage = FormatW(
        u"%ld block(s) of its extent tree fail their checksum: its blocks may not be the ones "
        u"written.",
        int32_t(std::min<uint32_t>(reader->badChecksums, INT32_MAX)));
  }
  const uint32_t bytes = reader->clusterSize;
  const uint64_t total = node.size / bytes + (node.size % bytes ? 1 : 0);
  // A lost last child of the tree: the rest of the file is lost with it.
  const uint64_t lostFrom = std::max(reader->lostFrom, reader->TotalClusters());
  if (reader->lostFrom != UINT64_MAX && total > lostFrom && reader->AppendRun(lostFrom, 0, total - lostFrom, true))
    reader->Table().back().flags |= ExtentRun::kMissing;
  reader->SetTotalClusters(total);
  return true;
}

// Bytes of an extent-mapped node through the prepared extents: whole
// clusters into the buffer, a cut last one through a scratch cluster.
int64_t ReadThroughExtents(CVol* v, uint64_t offset, uint8_t* buffer, size_t capacity) {
  const uint32_t cs = v->extents ? v->extents->clusterSize : 0;
  if (!cs || offset % cs) return -1;
  return v->ReadClustersThenPart(offset, buffer, capacity);
}

// A folder's blocks are written as it grows, between the data of the files
// made in it meanwhile: read one by one they cost a drive request each.
// Blocks that lie within one transfer of each other, with little between
// them, are read in one request and taken out of it: a request costs about
// as much as copying 64 KiB, so each piece joins a request only when it
// brings at most that much unwanted data along. A request that met a read
// error is read again piece by piece, so that each block gets the reading
// (and zeros) it gets alone.
constexpr uint64_t kGatherBytes = 0x100000;
constexpr uint64_t kGatherGapBytes = 0x10000;
constexpr int kGatherSlot = 6;

int64_t ReadFolderThroughExtents(CVol* v, uint64_t offset, uint8_t* buffer, size_t capacity) {
  CExtents* map = v->extents.get();
  const uint32_t cs = map ? map->clusterSize : 0;
  Drive* drive = v->drive;
  if (!cs || !drive || cs != v->clusterSize || offset % cs || capacity % cs || cs > kGatherBytes)
    return ReadThroughExtents(v, offset, buffer, capacity);
  struct Piece {
    uint64_t at, lcn, count;  // at: the first cluster's place in the buffer
  };
  thread_local std::vector<Piece> pieces;
  pieces.clear();
  const uint64_t first = offset / cs, clusters = capacity / cs;
  uint64_t done = 0;
  while (done < clusters) {
    uint64_t left = 0, next = 0;
    const uint64_t lcn = map->VcnToLcn(first + done, &left, &next);
    const uint64_t want = clusters - done;
    if (left > 0) {
      // What the plain read refuses, it refuses itself.
      if (lcn > uint64_t(INT64_MAX) / cs) return ReadThroughExtents(v, offset, buffer, capacity);
      const uint64_t n = std::min(left, want);
      pieces.push_back(Piece{done, lcn, n});
      done += n;
    } else {
      if (next == 0) {
        if (done == 0) return ReadThroughExtents(v, offset, buffer, capacity);
        break;  // past the mapping: what lies before it
      }
      const uint64_t n = std::min(next, want);
      memset(buffer + done * cs, 0, size_t(n * cs));
      done += n;
    }
  }
  auto readAlone = [&](const Piece& p) {
    uint32_t got = 0;
    return v->ReadClusters(buffer + p.at * cs, int64_t(p.lcn), uint32_t(p.count), cs, size_t(p.count * cs), &got) &&
           got == p.count;
  };
  const uint64_t spanLimit = kGatherBytes / cs, gapLimit = kGatherGapBytes / cs;
  for (size_t i = 0; i < pieces.size();) {
    // The pieces from i whose blocks lie within one transfer, with at most
    // gapLimit blocks not theirs per piece.
    uint64_t lo = pieces[i].lcn, hi = pieces[i].lcn + pieces[i].count, wanted = pieces[i].count;
    size_t end = i + 1;
    while (end < pieces.size()) {
      const uint64_t a = std::min(lo, pieces[end].lcn), b = std::max(hi, pieces[end].lcn + pieces[end].count);
      const uint64_t w = wanted + pieces[end].count;
      if (b - a > spanLimit || b - a > w + (end - i) * gapLimit) break;
      lo = a, hi = b, wanted = w;
      ++end;
    }
    bool gathered = false;
    if (end - i > 1) {
      uint8_t* scratch = ThreadScratchBuffer(kGatherSlot, kGatherBytes);
      const uint32_t errors = drive->TotalErrors();
      uint32_t got = 0;
      if (scratch && v->ReadClusters(scratch, int64_t(lo), uint32_t(hi - lo), cs, kGatherBytes, &got) &&
          got == hi - lo && drive->TotalErrors() == errors) {
        for (size_t k = i; k < end; ++k)
          memcpy(buffer + pieces[k].at * cs, scratch + (pieces[k].lcn - lo) * cs, size_t(pieces[k].count * cs));
        gathered = true;
      }
    }
    if (!gathered)
      for (size_t k = i; k < end; ++k)
        if (!readAlone(pieces[k])) return -1;
    i = end;
  }
  return int64_t(done * cs);
}

int64_t ReadExtData(CVol& volume, const cnode& node, uint64_t offset, uint8_t* buffer, size_t capacity) {
  const UnixNode* u = AsExtNode(&node);
  auto* v = dynamic_cast<CUnixVol*>(&volume);
  if (!u || !v) return -1;
  if (u->inlineData) {
    // The data kept from the inode; an inode whose data the node could not
    // keep whole is not read.
    if (u->size > u->listLength) {
      ErrorMsg(u"The file's data is inside its inode (inline data), which could not be read whole.");
      return -1;
    }
    if (offset >= u->size) return 0;
    const size_t n = size_t(std::min<uint64_t>(capacity, u->size - offset));
    memcpy(buffer, u->List() + offset, n);
    return int64_t(n);
  }
  if (u->extents)
    return u->IsDirectory() ? ReadFolderThroughExtents(v, offset, buffer, capacity)
                            : ReadThroughExtents(v, offset, buffer, capacity);
  return ReadUnixMappedData(volume, u, offset, buffer, capacity);
}

// Where a block-mapped file's data ends at most, and its holes; inline
// data and extent trees answer otherwise (their bytes, their map).
uint64_t ExtDataEnd(CVol& volume, const cnode& node) { return UnixMappedDataEnd(volume, AsBlockMappedExtNode(&node)); }

uint64_t ExtHoleRun(CVol& volume, const cnode& node, uint64_t offset, uint64_t length, bool* hole) {
  return UnixMappedHoleRun(volume, AsBlockMappedExtNode(&node), offset, length, hole);
}

bool ExtBlockMapped(const cnode* node) {
  if (g_extentTreeTest) return !g_extentTreeTest(node);
  return IsUnixBlockMapped(node);
}

const NodeOps kNodeOps = {.create = CreateExtNode,
                          .destroy = DestroyUnixNode,
                          .copyFields = CopyUnixNodeFields,
                          .fileTime = GetUnixNodeFileTime,
                          .firstSector = GetUnixNodeFirstSector,
                          .blockMapped = ExtBlockMapped,
                          .traits = kNodeTraitNoSymlinks | kNodeTraitSparseFiles};

// A superblock the Long Scan meets, the primary or a group's copy: the
// volume it belongs to joins the table when its backups confirm it (a
// volume whose primary superblock is gone is found from a copy).
int TakeExtSuper(SectorVisit& visit) {
  Drive* d = visit.drive;
  if (!d || visit.bytesLeft < kSuperBlockHeadBytes) return 0;
  const uint32_t ss = d->SectorSize() ? d->SectorSize() : 512;
  const int64_t start = Ext3SuperBlockStart(visit.position, {visit.sector, size_t(visit.bytesLeft)}, ss);
  if (start < 0) return 0;
  // Every copy of a known volume names it again: nothing to read then. A
  // copy whose volume does not join is still taken (not carved).
  JoinFoundVolume(visit, kVolExt, start, visit.sector);
  return 1;
}

const SectorKindEntry kSectorKinds[] = {
    {kSectExtSuper, IsExtSuperKind, TakeExtSuper, 60},
    // A directory block wins over whatever its first bytes looked like.
    {kSectUnixDir, IsUnixDirSector, ScanUnixDirSector, 200, kKindOverrides},
};

const FamilyType kTypes[] = {
    {.code = kVolExt,
     .name = u"Ext 3/4",
     .dialog = {.rowMessages = {585, 586, 587, 588},
                .rowsReadOnly = true,
                .blockLabelled = true,
                .checksInodeSize = true,
                .bootBlockOffset = 2}},
};

// Blocks asked of a question at most: past these the first ones have told.
constexpr uint64_t kMaxBlocksAsked = 1u << 20;

bool ExtHoldsDriveBytes(CVol& volume, uint64_t first, uint64_t end) {
  auto* v = dynamic_cast<CExt3Vol*>(&volume);
  uint64_t from = 0, to = 0;
  if (!v || !v->ClustersOfDriveBytes(first, end, &from, &to)) return false;
  to = std::min<uint64_t>({to, v->totalBlocks, from + kMaxBlocksAsked});
  if (from >= to) return false;
  if (!v->blockBitmap) v->blockBitmap = std::make_unique<ExtBlockBitmap>();
  for (uint64_t b = from; b < to; ++b)
    if (v->blockBitmap->InUse(*v, b) == 1 && !v->UnwrittenTableBlock(b)) return true;
  return false;
}

const FamilyVolumeOps kVolume = {
    .create = CreateExtVolume,
    .init = InitExtVolume,
    .confirm = ConfirmExtVolume,
    .isRootId = IsExtRoot,
    .fileSystemName = ExtFileSystemName,
    .notReadReason = ExtNotRead,
    .damageNote = [](const CVol& v) { return UnixLostNamesNote(v, u"ext"); },
    .quickScanDeletedNote = ExtQuickScanDeletedNote,
    .readSettingRow = ReadUnixSettingRow,
    .holdsDriveBytes = ExtHoldsDriveBytes,
};

const FamilySearchOps kSearch = {.probe = ProbeExt, .locate = LocateExt, .keepsPastDriveEnd = KeepsExtPastDriveEnd,
                                  .lostVolume = ExtLostVolume};

const FamilyDataOps kData = {.map = MapExtNode, .read = ReadExtData, .dataEnd = ExtDataEnd, .holeRun = ExtHoleRun};

const FamilyScanOps kScans = {
    .ownVolumePass = ExtOwnVolumePass,
    .walkFolders = kWalkInQuickScan | kWalkInLongScan,
    .parseEntries = ParseExtEntries,
    // A folder's size is whole blocks unless its data is inline: the entry
    // parser applies the rule.
    .folderSizeInClusters = false,
    .sectorKinds = kSectorKinds,
    .afterLongScanWalk = ExtAfterLongScanWalk,
    .endsBeforeSectorPass = ExtEndsBeforeSectorPass,
    .finishLongScan = ExtFinishLongScan,
    .takeCarvedHit = ExtTakeCarvedHit,
};

const FamilySessionOps kSessions = {UnixWriteVolumeTail, ExtReadVolumeTail, UnixWriteNodeTail, UnixReadNodeTail};

const VolumeFamily kFamily = {"ext", kTypes, kNodeExt, &kNodeOps, &kVolume, &kSearch, &kData, &kScans, &kSessions};

}  // namespace

void SetExtentTreeTest(ExtentTreeTest test) { g_extentTreeTest = test; }

void RegisterExtFamily() { RegisterVolumeFamily(kFamily); }
