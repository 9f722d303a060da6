/*
 * Reads a VMFS volume below version 6. Init finds the superblock, either behind the volume
 * manager's header or at the start, sets the block geometry, bootstraps the descriptor reader from
 * the first block of the descriptor file, and takes the root's descriptor. ParseEntries turns
 * directory entries into nodes and, in the root, loads the descriptor, pointer-block and sub-block
 * readers as their files are met. BuildMap turns a descriptor's addresses into cluster runs,
 * counting clusters it cannot place as bad, and ReadFileData reads through those runs, inline
 * bytes or sub-blocks.
 */
#include "filesystems/vmfs/VmfsVolume.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "filesystems/vmfs/VmfsAddress.h"
#include "filesystems/vmfs/VmfsDescriptor.h"
#include "filesystems/vmfs/VmfsDirEntry.h"
#include "filesystems/vmfs/VmfsHeader.h"
#include "filesystems/vmfs/VmfsNode.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "storage/IoTrace.h"
#include "volumes/ClusterWindow.h"
#include "volumes/FolderWalk.h"
#include "volumes/NodeTable.h"
#include "volumes/ScanSink.h"

using namespace vmfs;

namespace {

void LogLine(const CVol& v, WStringView text) {
  if (ViewSink* view = v.Options().view) view->LogLine(WString(text));
}

// Matches only a name of exactly the given length, so ".." is not taken for ".".
bool IsName(const VmfsDirEntry& e, const char* name) {
  const size_t n = strlen(name);
  return e.nameBytes == n && memcmp(e.name, name, n) == 0;
}

// Ceiling division without forming a + b - 1, which could wrap: DivUp(5000, 4096) is 2.
uint64_t DivUp(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }

}  // namespace

CVMFSVol::CVMFSVol() {
  type = kVolVmfs;
  SetClusterSize(kClusterBytes);
  auto* root = new VmfsNode();
  root->flags2 |= kNode2Directory;
  root->id = kRootAddress;
  root->type = kTypeDirectory;
  rootNode = root;
}

CVMFSVol::~CVMFSVol() { DeleteNode(&rootNode); }

// Only powers of two in the allowed range are taken, and the shifts are derived from the size.
// With 4 KiB clusters, a 1 MiB block gives blockShift 20, 256 clusters per block and a cluster
// shift of 8. dataAreaSector uses sectorShift, so the sector size must already be set.
bool CVMFSVol::SetBlockSize(uint32_t bytes) {
  if (bytes < kMinBlockSize || bytes > kMaxBlockSize || (bytes & (bytes - 1))) return false;
  blockSize = bytes;
  blockShift = 0;
  while ((uint32_t(1) << blockShift) < bytes) ++blockShift;
  blockMask = bytes - 1;
  clustersPerBlock = bytes / kClusterBytes;
  clustersPerBlockShift = blockShift - 12;
  dataAreaSector = kAreaAt >> sectorShift;
  return true;
}

void CVMFSVol::FillNode(VmfsNode& n, const VmfsDescriptor& d) {
  n.size = d.size;
  n.type = d.type;
  n.modifyTime = d.modifyTime;
  n.changeTime = d.changeTime;
  n.mode = d.mode;
  n.word584 = d.word584;
}

// ---------------------------------------------------------------- set-up

int CVMFSVol::Init(std::span<const uint8_t> header, int64_t start) {
  // Returns 1 once the root descriptor reads as a directory, else 0. The drive's sector size is
  // taken first because sizeSectors and dataAreaSector depend on it.
  if (header.size() < kSuperMinBytes || start < 0) return 0;
  startSector = uint64_t(start);
  if (drive && drive->SectorSize()) SetSectorSize(drive->SectorSize());
  std::vector<uint8_t> super(kSuperBlockBytes);
  const VmfsVolumeHeader lvm = ReadVmfsVolumeHeader(header);
  // Behind a volume-manager header, the superblock is read as one cluster at kSuperBlockInArea in
  // the data area. Without such a header, the header bytes themselves must carry the superblock
  // magic, and only kSuperMinBytes of them are used.
  if (lvm.valid) {
    if (lvm.version >= kVersionSix) {
      LogLine(*this, u"VMFS 6 is not read: the volume is left out.");
      return 0;
    }
    sizeSectors = lvm.SizeSectors(sectorSize);
    version = lvm.version;
    uint32_t got = 0;
    if (!drive) return 0;
    dataAreaSector = kAreaAt >> sectorShift;
    const int64_t cluster = int64_t(kSuperBlockInArea / kClusterBytes);
    if (!ReadClusters(super.data(), cluster, 1, kClusterBytes, super.size(), &got) || got != 1) return 0;
  } else if (Le32(header.data()) == kSuperMagic) {
    memcpy(super.data(), header.data(), kSuperMinBytes);
    sizeSectors = 0;
  } else {
    return 0;
  }
  const VmfsSuperBlock sb = ReadVmfsSuperBlock(super);
  if (!sb.valid) return 0;
  if (sb.IsVmfs6()) {
    LogLine(*this, u"VMFS 6 is not read: the volume is left out.");
    return 0;
  }
  if (!SetBlockSize(sb.blockSize)) return 0;
  SetNodeClusterCode(rootNode);
  label = sb.label;
  // Bootstrap must come before any ReadDescriptor. Until it runs there is no descriptor reader,
  // and every descriptor read fails.
  if (!Bootstrap()) return 0;
  uint8_t fd[kFdBytes];
  if (!ReadDescriptor(kRootAddress, fd)) return 0;
  const VmfsDescriptor root = ReadVmfsDescriptor(std::span<const uint8_t>(fd));
  if (root.type != kTypeDirectory) return 0;
  FillNode(*static_cast<VmfsNode*>(rootNode), root);
  rootNode->id = kRootAddress;
  rootNode->flags2 |= kNode2Directory;
  return 1;
}

bool CVMFSVol::Bootstrap() {
  // The descriptor cluster's first block: its header, then cluster 0 from
  // that block alone.
  const uint64_t block = 1 + (kFdcAfter - 1) / blockSize;
  std::vector<uint8_t> head(kClusterBytes);
  uint32_t got = 0;
  if (!ReadClusters(head.data(), int64_t(block << clustersPerBlockShift), 1, kClusterBytes, head.size(), &got) ||
      got != 1)
    return false;
  auto reader = std::make_unique<VmfsResourceReader>(kVmfsResourceDescriptors);
  if (!ReadVmfsResourceHeader(head, &reader->header)) return false;
  const VmfsResourceHeader& h = reader->header;
  const uint64_t before = uint64_t(h.clustersPerGroup) * kResClusterHeaderBytes + h.headerSize;
  // A header that leaves no room in the block holds no descriptor.
  if (before >= blockSize || h.resourceSize < kFdBytes) return false;
  const uint64_t n = std::min<uint64_t>(blockSize - before, h.ClusterBytes());
  if (n < kFdBytes) return false;
  std::vector<uint8_t> first;
  try {
    first.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Only the part of cluster 0 inside this block is read, and the reader is primed with the whole
  // descriptors in it. Descriptors beyond it stay out of reach until LoadReader gives the
  // descriptor reader its runs.
  if (!ReadClusterBytes(first.data(), int64_t(block << clustersPerBlockShift), before, uint32_t(n))) return false;
  if (!reader->Prime(first.data(), size_t(n / kFdBytes * kFdBytes))) return false;
  descriptors = std::move(reader);
  resourcesLoaded = true;
  return true;
}

// A descriptor is returned only if its address is of descriptor kind, the reader holds its item,
// no zero-filled unit touches it, and its magic matches. unread is set only in the zero-filled
// case.
bool CVMFSVol::ReadDescriptor(uint32_t address, uint8_t* out, bool* unread) {
  if (unread) *unread = false;
  if (AddressKind(address) != kAddrDescriptor || !descriptors) return false;
  const ResourcePlace p = DescriptorPlace(address);
  bool filled = false;
  const uint8_t* d = descriptors->Item(*this, p.cluster, p.item, &filled);
  // Zeros the drive put in may stand for part of the address list: the
  // descriptor is not taken (the drive says no more precisely than 4 KiB).
  if (filled && unread) *unread = true;
  if (!d || filled || Le32(d) != kFdMagic) return false;
  memcpy(out, d, kFdBytes);
  return true;
}

// A resource file named in the root: its runs from its descriptor, kept in
// the reader, and its header checked.
bool CVMFSVol::LoadReader(uint32_t kind, const uint8_t* descriptor) {
  VmfsNode node;
  FillNode(node, ReadVmfsDescriptor({descriptor, kFdBytes}));
  node.SetClusterBytes(kClusterBytes, sectorSize);
  uint32_t bad = 0;
  // Its own map: the volume's extents object may be the folder's being
  // read.
  auto reader = std::make_unique<VmfsResourceReader>(kind);
  reader->runs = std::make_unique<VmfsExtents>();
  // A file with any unplaced cluster is refused, as is one mapped as sub-blocks or inline data.
  if (!BuildMap(node, descriptor, *reader->runs, &bad) || bad) return false;
  if (reader->runs->subBlocks || reader->runs->inlineData) return false;
  reader->fileSize = node.size;
  std::vector<uint8_t> head(kClusterBytes);
  if (ReadMapped(*reader->runs, 0, head.data(), head.size()) < int64_t(kResHeaderBytes)) return false;
  if (!ReadVmfsResourceHeader(head, &reader->header)) return false;
  const VmfsResourceHeader& h = reader->header;
  // A cluster of resources is read whole: it lies in the file.
  if (h.ClusterBytes() > node.size || h.ClusterBytes() > kMaxResClusterBytes) return false;
  if (kind == kVmfsResourceDescriptors && h.resourceSize < kFdBytes) return false;
  if (kind == kVmfsResourcePointers && h.resourceSize < kPointerBlockAddresses * 4) return false;
  // A sub-block file with more items per cluster than kVmfs5SubBlocksPerCluster sets the volume's
  // version to 5.
  if (kind == kVmfsResourceSubBlocks && h.perCluster > kVmfs5SubBlocksPerCluster) version = 5;
  // The new reader replaces any earlier one of its kind. For descriptors this destroys the
  // bootstrap reader together with its cache.
  switch (kind) {
    case kVmfsResourceDescriptors: descriptors = std::move(reader); break;
    case kVmfsResourcePointers: pointers = std::move(reader); break;
    default: subBlocks = std::move(reader); break;
  }
  return true;
}

// A volume a session made: the readers come from the resource nodes of the
// run's node table.
bool CVMFSVol::ReloadReaders() {
  ScanSink* sink = engine;
  if (!sink) return false;
  CNdArray& nodes = sink->Nodes();
  const cnode* found[5] = {};
  for (uint32_t i = 0; i < nodes.Count(); ++i) {
    const cnode* c = nodes.GetAt(i);
    if (!c || c->Family() != kNodeVmfs || c->volumeIndex != volumeNumber) continue;
    const uint32_t r = static_cast<const VmfsNode*>(c)->resource;
    if (r >= kVmfsResourceDescriptors && r <= kVmfsResourceSubBlocks && !found[r]) found[r] = c;
  }
  const cnode* fdc = found[kVmfsResourceDescriptors];
  if (!fdc) return false;
  // The descriptor file's own descriptor lies in its first cluster, which
  // the bootstrap reads.
  if (!Bootstrap()) {
    LogLine(*this, FormatW(Msg(636), fdc->GetNameW()));
    return false;
  }
  resourcesLoaded = true;
  // Descriptors go first, so the other kinds' descriptors can then be read from anywhere in the
  // descriptor file. A failure there undoes the load; a pointer or sub-block failure is only
  // logged.
  for (uint32_t kind : {kVmfsResourceDescriptors, kVmfsResourcePointers, kVmfsResourceSubBlocks}) {
    const cnode* c = found[kind];
    if (!c) continue;
    uint8_t fd[kFdBytes];
    if (!ReadDescriptor(c->id, fd) || !LoadReader(kind, fd)) {
      LogLine(*this, FormatW(Msg(636), c->GetNameW()));
      if (kind == kVmfsResourceDescriptors) {
        resourcesLoaded = false;
        descriptors.reset();
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- mapping

uint64_t CVMFSVol::InFile(const VmfsExtents& map, uint64_t vcn, uint64_t count) const {
  const uint64_t total = map.TotalClusters();
  if (vcn >= total) return 0;
  return std::min(count, total - vcn);
}

// Counts the clusters of the block that lie on the drive, measuring the block from kAreaAt bytes
// past the volume's start, in 128 bits. E.g. a 256-cluster block with only 100 clusters left on
// the drive gives 100, and AddressRuns counts the other 156 as bad.
uint64_t CVMFSVol::ClustersOnDrive(uint64_t block) const {
  if (!drive) return 0;
  const uint32_t dss = drive->SectorSize() ? drive->SectorSize() : 512;
  const unsigned __int128 end = (unsigned __int128)drive->SectorCount() * dss;
  const unsigned __int128 at =
      (unsigned __int128)startSector * dss + kAreaAt + ((unsigned __int128)block << blockShift);
  if (at >= end) return 0;
  const unsigned __int128 left = (end - at) / kClusterBytes;
  return left >= clustersPerBlock ? clustersPerBlock : uint64_t(left);
}

// Each address covers clustersPerBlock clusters from vcn. Zero and to-be-zeroed addresses are
// holes and count nothing. Addresses of another kind count their clusters as bad, as does any part
// of a block past the drive's end.
void CVMFSVol::AddressRuns(VmfsExtents& map, const uint8_t* list, uint32_t count, uint64_t vcn, uint64_t* bad) {
  RunArray& runs = map.Table();
  for (uint32_t i = 0; i < count; ++i, vcn += clustersPerBlock) {
    const uint32_t a = Le32(list + size_t(i) * 4);
    if (a == 0) continue;
    if (!IsFileBlock(a)) {
      *bad += InFile(map, vcn, clustersPerBlock);
      continue;
    }
    if (ToBeZeroed(a)) continue;
    const uint64_t block = FileBlock(a);
    const uint64_t on = ClustersOnDrive(block);
    if (on < clustersPerBlock) *bad += InFile(map, vcn + on, clustersPerBlock - on);
    if (!on) continue;
    const uint64_t lcn = block << clustersPerBlockShift;
    // The last run is extended when the new block follows it both in the file and on the drive,
    // unless the run's lcn is kRunExtendLimit.
    if (!runs.empty()) {
      ExtentRun& last = runs.back();
      if (last.vcn + last.Length() == vcn && last.lcnEnd == lcn && last.lcn != kRunExtendLimit) {
        last.lcnEnd += on;
        continue;
      }
    }
    runs.push_back(ExtentRun{vcn, lcn, lcn + on, 0, 0});
  }
}

bool CVMFSVol::BuildNodeExtents(const cnode& node, const uint8_t* descriptor, uint32_t* badOut) {
  if (badOut) *badOut = 0;
  if (!blockSize) return false;
  if (!resourcesLoaded && !ReloadReaders()) return false;
  // Past the root only once the descriptor file itself is loaded.
  if (node.IsDirectory() && node.id != kRootAddress && descriptors && !descriptors->runs) return false;
  auto* map = new (std::nothrow) VmfsExtents();
  if (!map) return false;
  CreateExtents(map);
  return BuildMap(node, descriptor, *map, badOut);
}

// Resets the map and fills it from the descriptor, which is read by the node's id when none is
// passed. badOut gets the file's clusters that could not be placed, capped at UINT32_MAX. Returns
// false for an unreadable or invalid descriptor, an unknown mode, or a sub-block or pointer-block
// file whose reader is missing.
bool CVMFSVol::BuildMap(const cnode& node, const uint8_t* descriptor, VmfsExtents& mapping, uint32_t* badOut) {
  if (badOut) *badOut = 0;
  VmfsExtents* map = &mapping;
  map->Reset();
  map->SetSectorSize(sectorSize);
  map->SetClusterSize(kClusterBytes);
  uint8_t fd[kFdBytes];
  if (!descriptor) {
    if (!ReadDescriptor(node.id, fd)) return false;
    descriptor = fd;
  }
  const VmfsDescriptor d = ReadVmfsDescriptor({descriptor, kFdBytes});
  if (!d.valid) return false;
  const uint64_t size = node.size;
  map->fileSize = size;
  map->SetTotalClusters(DivUp(size, kClusterBytes));
  uint64_t bad = 0;
  const uint64_t blocks = DivUp(size, blockSize);
  if (d.type == kTypeRdm || size == 0) {
    // No data here.
  } else if (d.mode == kModeFileBlocks) {
    // A direct list: each address is one block, and blocks beyond the list's kFdAddressCount
    // entries are counted bad.
    const uint64_t n = std::min<uint64_t>(blocks, kFdAddressCount);
    AddressRuns(*map, d.data, uint32_t(n), 0, &bad);
    bad += InFile(*map, n << clustersPerBlockShift, (blocks - n) << clustersPerBlockShift);
  } else if (d.mode == kModeSubBlocks) {
    if (!subBlocks) return false;
    const uint64_t s = subBlocks->header.resourceSize;
    // The addresses are kept in map->buffer for ReadFileData. E.g. with 64 KiB sub-blocks, a 100
    // KiB file needs 2 sub-blocks and has 25 clusters; a wrong-kind second address counts clusters
    // from 16 onward, clamped to 9.
    const uint64_t count = DivUp(size, s);
    const uint32_t n = uint32_t(std::min<uint64_t>(count, kFdAddressCount));
    memcpy(map->buffer, d.data, size_t(n) * 4);
    map->subBlockCount = n;
    map->subBlocks = true;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = Le32(d.data + size_t(i) * 4);
      if (a && AddressKind(a) != kAddrSubBlock) bad += InFile(*map, i * s / kClusterBytes, DivUp(s, kClusterBytes));
    }
    if (count > n) bad += InFile(*map, n * s / kClusterBytes, DivUp((count - n) * s, kClusterBytes));
  } else if (d.mode == kModeInline) {
    map->inlineData = true;
    map->inlineBytes = uint32_t(std::min<uint64_t>(size, kFdInlineBytes));
    memcpy(map->buffer, d.data, map->inlineBytes);
    // Bytes past the inline area count as bad: the file's clusters less the clusters the inline
    // bytes fill.
    if (size > kFdInlineBytes) bad += DivUp(size, kClusterBytes) - DivUp(kFdInlineBytes, kClusterBytes);
  } else if (d.mode == kModePointerBlocks || d.mode == kModeDoublePointers) {
    if (!pointers) return false;
    const bool twice = d.mode == kModeDoublePointers;
    // Blocks one address of the descriptor covers.
    const uint64_t per = twice ? uint64_t(kPointerBlockAddresses) * kPointerBlockAddresses : kPointerBlockAddresses;
    const uint64_t count = DivUp(blocks, per);
    const uint64_t n = std::min<uint64_t>(count, kFdAddressCount);
    // A zero address is a hole and counts nothing. An address of another kind, or a pointer block
    // that was not read or came back with drive-filled zeros, counts the clusters it would cover
    // as bad. The returned bytes live in the pointer reader's cache.
    auto readPointers = [&](uint32_t a, uint64_t firstBlock, uint64_t span) -> const uint8_t* {
      const uint64_t covered = std::min(span, blocks - firstBlock) << clustersPerBlockShift;
      if (a == 0) return nullptr;
      const uint8_t* pb = nullptr;
      if (AddressKind(a) == kAddrPointerBlock) {
        const ResourcePlace p = PointerBlockPlace(a);
        bool filled = false;
        pb = pointers->Item(*this, p.cluster, p.item, &filled);
        // Zeros the drive put in are no addresses: the blocks are lost, not
        // holes.
        if (filled) pb = nullptr;
      }
      if (!pb) bad += InFile(*map, firstBlock << clustersPerBlockShift, covered);
      return pb;
    };
    std::vector<uint8_t> first(kPointerBlockAddresses * 4);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t b0 = i * per;
      const uint8_t* pb = readPointers(Le32(d.data + i * 4), b0, per);
      if (!pb) continue;
      const uint64_t left = blocks - b0;
      if (!twice) {
        AddressRuns(*map, pb, uint32_t(std::min<uint64_t>(left, kPointerBlockAddresses)), b0 << clustersPerBlockShift,
                    &bad);
        continue;
      }
      // The second level reads through the same cluster cache: the first
      // level is kept aside.
      memcpy(first.data(), pb, first.size());
      // Only as many second-level entries as the remaining blocks need are read: DivUp(left, P),
      // at most P.
      const uint64_t entries = std::min<uint64_t>(DivUp(left, kPointerBlockAddresses), kPointerBlockAddresses);
      for (uint64_t e = 0; e < entries; ++e) {
        const uint64_t b1 = b0 + e * kPointerBlockAddresses;
        const uint8_t* second = readPointers(Le32(first.data() + e * 4), b1, kPointerBlockAddresses);
        if (!second) continue;
        AddressRuns(*map, second, uint32_t(std::min<uint64_t>(blocks - b1, kPointerBlockAddresses)),
                    b1 << clustersPerBlockShift, &bad);
      }
    }
    if (count > n) bad += InFile(*map, (n * per) << clustersPerBlockShift, (blocks - n * per) << clustersPerBlockShift);
  } else {
    return false;
  }
  if (badOut) *badOut = uint32_t(std::min<uint64_t>(bad, UINT32_MAX));
  return true;
}

// ---------------------------------------------------------------- reading

int64_t CVMFSVol::ReadMapped(VmfsExtents& map, uint64_t offset, uint8_t* out, size_t count) {
  // A cluster-aligned offset and length go straight to the drive read. It returns -1 on failure,
  // otherwise the bytes read, at most count.
  const uint64_t skip = offset % kClusterBytes;
  uint64_t got = 0;
  if (!skip && count % kClusterBytes == 0) {
    if (!ReadInodeDataCm(offset, count, &got, &map, out, count)) return -1;
    return int64_t(std::min<uint64_t>(got, count));
  }
  // Part of a cluster at either end (a file's last piece, a sub-block, a
  // directory read in whole entries): only the sectors asked for, so that
  // a bad sector beside them costs this read nothing.
  return ReadExtentsThroughWindow(*this, map, nullptr, 0, offset, out, count);
}

// Reads from offset into buffer through map, or through the volume's current extents when none is
// given. It returns the bytes placed, 0 at or past the end, and -1 on failure.
int64_t CVMFSVol::ReadFileData(uint64_t offset, uint8_t* buffer, size_t capacity, VmfsExtents* map, bool directory) {
  if (!map) map = dynamic_cast<VmfsExtents*>(extents.get());
  if (!map || !buffer) return -1;
  // Up to the file's size rounded up to a cluster.
  const uint64_t end = DivUp(map->fileSize, kClusterBytes) * kClusterBytes;
  if (offset >= end) return 0;
  size_t n = size_t(std::min<uint64_t>(capacity, end - offset));
  if (directory) {
    // Whole entries: the next piece starts with an entry.
    const uint64_t left = map->fileSize > offset ? map->fileSize - offset : 0;
    n = size_t(std::min<uint64_t>(n, left));
    if (n >= kDirEntryBytes) n -= n % kDirEntryBytes;
  }
  if (map->inlineData) {
    memset(buffer, 0, n);
    if (offset < map->inlineBytes)
      memcpy(buffer, map->buffer + offset, size_t(std::min<uint64_t>(n, map->inlineBytes - offset)));
    return int64_t(n);
  }
  if (map->subBlocks) {
    if (!subBlocks) return -1;
    const uint64_t s = subBlocks->header.resourceSize;
    for (size_t done = 0; done < n;) {
      const uint64_t at = offset + done;
      // E.g. with 64 KiB sub-blocks and offset 70000, this step reads sub-block 1 from its byte
      // 4464, at most 61072 bytes.
      const uint64_t index = at / s, within = at % s;
      const size_t k = size_t(std::min<uint64_t>(n - done, s - within));
      // Addresses past the list or of another kind were counted missing
      // when the file was mapped: zeros.
      const uint32_t a = index < map->subBlockCount ? Le32(map->buffer + index * 4) : 0;
      if (a && AddressKind(a) == kAddrSubBlock) {
        // The item's own bytes from the drive, not the reader's cached
        // cluster: a bad sector there is this read's (the file is corrupt),
        // and one elsewhere in the cluster is not.
        const ResourcePlace p = SubBlockPlace(a, Vmfs5SubBlocks());
        uint64_t from = 0;
        const bool placed = subBlocks->runs && subBlocks->ItemOffset(p.cluster, p.item, &from);
        // A failure returns the bytes read so far, or -1 when nothing was read.
        if (!placed || ReadMapped(*subBlocks->runs, from + within, buffer + done, k) != int64_t(k))
          return done ? int64_t(done) : -1;
      } else {
        memset(buffer + done, 0, k);
      }
      done += k;
    }
    return int64_t(n);
  }
  if (!n) return 0;
  return ReadMapped(*map, offset, buffer, n);
}

// Gives the byte just past the last data the current map places. That is the inline size, the end
// of the last valid sub-block, or the furthest run end in bytes. It is UINT64_MAX when there is no
// VMFS map or the product would overflow, and 0 when the sub-block reader is missing.
uint64_t CVMFSVol::MappedDataEnd() {
  auto* map = dynamic_cast<VmfsExtents*>(extents.get());
  if (!map) return UINT64_MAX;
  if (map->inlineData) return map->inlineBytes;
  if (map->subBlocks) {
    if (!subBlocks) return 0;
    uint32_t last = 0;
    for (uint32_t i = 0; i < map->subBlockCount; ++i) {
      const uint32_t a = Le32(map->buffer + size_t(i) * 4);
      if (a && AddressKind(a) == kAddrSubBlock) last = i + 1;
    }
    return uint64_t(last) * subBlocks->header.resourceSize;
  }
  uint64_t end = 0;
  for (const ExtentRun& r : map->Table()) end = std::max(end, r.vcn + r.Length());
  return end > UINT64_MAX / kClusterBytes ? UINT64_MAX : end * kClusterBytes;
}

// ---------------------------------------------------------------- folders

int CVMFSVol::ParseEntries(const cnode& folder, const uint8_t* data, size_t bytes) {
  int made = 0;
  const bool root = folder.id == kRootAddress;
  for (size_t at = 0; at + kDirEntryBytes <= bytes; at += kDirEntryBytes) {
    const VmfsDirEntry e = ReadVmfsDirEntry({data + at, kDirEntryBytes});
    if (e.type < kDirFirstType || e.type > kDirLastType) break;
    if (e.type == kDirSkippedType || AddressKind(e.address) != kAddrDescriptor) continue;
    // A name that does not end inside its entry is damage.
    if (!e.nameEnds || e.nameBytes == 0) continue;
    if (IsName(e, ".") || IsName(e, "..")) continue;
    uint8_t fd[kFdBytes];
    bool unread = false;
    if (!ReadDescriptor(e.address, fd, &unread)) {
      // The entry's file is lost with its descriptor: said with the
      // folders' unread sectors.
      if (unread && !(folder.flags & kNodeDeleted)) unreadFolderSectors += kFdBytes / std::max(sectorSize, 1u);
      continue;
    }
    const VmfsDescriptor d = ReadVmfsDescriptor(std::span<const uint8_t>(fd));
    uint32_t resource = kVmfsResourceNone;
    // The three resource files are recognised by name in the root only and loaded at once, so
    // files met later can be mapped through them. A resource file that fails to load gets no node.
    if (root && IsName(e, ".fdc.sf")) resource = kVmfsResourceDescriptors;
    if (root && IsName(e, ".pbc.sf")) resource = kVmfsResourcePointers;
    if (root && IsName(e, ".sbc.sf")) resource = kVmfsResourceSubBlocks;
    if (resource && !LoadReader(resource, fd)) continue;
    // Without an engine no node is made, though resource readers are still loaded above.
    if (!engine) continue;
    auto* n = new (std::nothrow) VmfsNode();
    if (!n) continue;
    FillNode(*n, d);
    n->resource = resource;
    n->parentId = folder.id;
    n->id = e.address;
    if (e.type == kTypeDirectory) n->flags2 |= kNode2Directory;
    if (e.type == kTypeSymlink) n->flags |= kNodeSymlink;
    n->name = engine->Nodes().InternName(ConvertNameToWide(e.name, e.nameBytes));
    AddDirEntryNode(this, n);
    ++made;
  }
  return made;
}

// Logs each entry whose first word is a directory-entry type and returns the last logging result.
// It returns 0 when nothing is logged or the buffer is null.
int TraceVMFSRecords(const uint8_t* buffer, size_t bytes, int64_t sector) {
  int r = 0;
  for (size_t at = 0; buffer && at + kDirEntryBytes <= bytes; at += kDirEntryBytes) {
    const uint32_t t = Le32(buffer + at);
    if (t >= kDirFirstType && t <= kDirLastType) r = theIoTrace().LogVmfsRecord(sector, buffer + at);
  }
  return r;
}
