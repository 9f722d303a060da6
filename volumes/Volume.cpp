/*
 * CVol's machinery shared by every file-system family: options, stop and pause go through the
 * search's engine when the volume has one, else through the program settings. Geometry setters
 * keep sizes, shifts, masks and sectors per cluster consistent; DriveByteOf turns a volume cluster
 * into a drive byte, and the readers then read whole drive sectors directly or through a bounce
 * buffer. A node's data is read through a cluster map (CExtents), built by BuildNodeExtents or
 * passed in, with holes zero-filled; a family's own read and map operations, found by the volume's
 * type, take precedence. Cluster buffers come per slot from a small process-wide pool and go back
 * to it in FreeBuf.
 */
#include "volumes/Volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/HTree.h"
#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "volumes/ClusterWindow.h"
#include "volumes/Extents.h"
#include "volumes/FileTypes.h"
#include "volumes/Node.h"
#include "volumes/ScanSink.h"
#include "volumes/VolumeFamily.h"

namespace {

// The smallest s with 2^s >= v: 4096 gives 12, 1 gives 0; only used after IsPowerOfTwo, so the
// result is exact.
int Log2(uint32_t v) {
  int s = 0;
  while ((uint32_t(1) << s) < v) ++s;
  return s;
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// A volume outside any search answers from the program settings.
const AppState& CVol::Options() const { return engine ? engine->Options() : ProgramOptions(); }

bool CVol::StopRequested() const {
  return engine ? engine->StopRequested() : ProgramOptions().stopRequested.load() != 0;
}

// True means go on. With an engine this blocks in WaitWhilePaused; without one it polls the two
// settings flags, waiting on the pause event between checks when one exists, otherwise sleeping
// 200 ms.
bool CVol::ContinueAfterPause() const {
  if (engine) {
    engine->WaitWhilePaused();
    return !engine->StopRequested();
  }
  const AppState& o = ProgramOptions();
  while (o.pauseRequested.load() && !o.stopRequested.load()) {
    if (g_eventPause) {
      g_eventPause->Wait(200);
    } else {
      usleep(200 * 1000);
    }
  }
  return !o.stopRequested.load();
}

// Outside a search nothing is reported.
void CVol::ReportBadExtent() const {
  if (engine) engine->ReportBadExtent();
}

namespace {

// Cluster buffers a volume gives back serve the next volume: a scan makes
// and drops volumes (the volume search's candidates, a session's), and a
// fresh megabyte from the system is paid for in page faults each time.
// They are handed out zero-filled, as AlignedAlloc's are.
constexpr size_t kPooledBuffers = 4;
// Reserving the limit up front means push_back under the lock does not allocate.
struct BufferPool {
  BufferPool() { free.reserve(kPooledBuffers); }
  std::mutex mutex;
  std::vector<uint8_t*> free;
};
// Never destroyed: volumes may go after the statics do.
BufferPool& ThePool() {
  static BufferPool* pool = new BufferPool;
  return *pool;
}

uint8_t* TakeClusterBuffer() {
  uint8_t* b = nullptr;
  {
    BufferPool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.free.empty()) {
      // Handed out last-in, first-out.
      b = pool.free.back();
      pool.free.pop_back();
    }
  }
  if (b) {
    // The buffer is zeroed after the lock is released, so other threads are not held up by the
    // memset.
    std::memset(b, 0, kClusterBufferBytes);
    return b;
  }
  // An empty pool falls back to a fresh allocation, which may be null; GetClusterBuffer turns that
  // into an error.
  return static_cast<uint8_t*>(AlignedAlloc(kClusterBufferBytes));
}

void GiveClusterBuffer(uint8_t* b) {
  if (!b) return;
  {
    BufferPool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    // At most kPooledBuffers are kept; a buffer beyond that is freed outside the lock.
    if (pool.free.size() < kPooledBuffers) {
      pool.free.push_back(b);
      return;
    }
  }
  AlignedFree(b);
}

}  // namespace

// The node index is made with the volume: three columns, int, text and int, the first two the key.
CVol::CVol() : nodeIndex(std::make_unique<HTree>(4096, 4096, 3, 2, HtTypes(kHtInt, kHtText, kHtInt))) {}

// Buffers go back to the pool first, then the index trees, the root node and the cluster map.
CVol::~CVol() {
  FreeBuf();
  nodeIndex.reset();
  folderPaths.reset();
  DeleteNode(&rootNode);
  FreeExtents();
}

// Clears the parent-path cache (-1 marks none) and gives its memory back; the volume stays usable,
// since GetClusterBuffer takes new buffers on demand.
void CVol::FreeBuf() {
  cachedParentKey = -1;
  cachedPath.clear();
  cachedPath.shrink_to_fit();
  cachedFound = cachedNamed = false;
  cachedTableParent = -1;
  dirIndex.reset();
  for (uint8_t*& b : clusterBuffers_) {
    GiveClusterBuffer(b);
    b = nullptr;
  }
}

// ---------------------------------------------------------------- geometry

namespace {

// The size, shift and mask of one of the two units; the sectors-per-cluster
// triple follows from both while a cluster holds at least a sector.
bool SetUnit(CVol& v, uint32_t bytes, uint32_t& size, uint32_t& shift, uint32_t& mask) {
  // A size that is not a power of two is refused and leaves every field as it was.
  if (!IsPowerOfTwo(bytes)) return false;
  size = bytes;
  shift = uint32_t(Log2(bytes));
  mask = bytes - 1;
  // Recomputed whichever unit was just set: sector 512 and cluster 4096 give 8, shift 3, mask 7;
  // while the cluster is smaller than a sector (0 before it is set) the triple keeps its old
  // values.
  if (v.clusterSize >= v.sectorSize) {
    v.sectorsPerCluster = v.clusterSize / v.sectorSize;
    v.sectorsPerClusterShift = v.clusterShift - v.sectorShift;
    v.sectorsPerClusterMask = v.sectorsPerCluster - 1;
  }
  return true;
}

}  // namespace

bool CVol::SetSectorSize(uint32_t bytes) { return SetUnit(*this, bytes, sectorSize, sectorShift, sectorMask); }

bool CVol::SetClusterSize(uint32_t bytes) { return SetUnit(*this, bytes, clusterSize, clusterShift, clusterMask); }

// The sizes go through the setters so shifts and masks follow; a size of `other` that is not a
// power of two is left unset here.
void CVol::CopyGeometry(const CVol& other) {
  startSector = other.startSector;
  sizeSectors = other.sizeSectors;
  SetSectorSize(other.sectorSize);
  SetClusterSize(other.clusterSize);
}

void CVol::SetNodeClusterCode(cnode* node) const {
  if (node) node->SetClusterBytes(clusterSize, sectorSize);
}

// ---------------------------------------------------------------- names

void CVol::SetDriveLetter(WStringView path) {
  // Only a path starting with an ASCII letter and a colon gives a letter: "d:\\x" becomes "D:",
  // anything else leaves a 0 before the colon.
  driveLetter[0] = 0;
  if (path.size() >= 2 && path[1] == u':') {
    char16_t c = AsciiUpper(path[0]);
    if (c >= u'A' && c <= u'Z') driveLetter[0] = c;
  }
  driveLetter[1] = u':';
  driveLetter[2] = 0;
}

// Codes A to Z are shown as a letter, codes from kNoLetterBase to 255 as their number counted from
// kNoLetterBase; any other code adds nothing to the message text.
WString CVol::GetDisplayName() const {
  WString text = Msg(90);
  char16_t code = driveLetter[0];
  if (code >= u'A' && code <= u'Z') {
    text += FormatW(u" %c:", code);
  } else if (code >= kNoLetterBase && code <= 255) {
    text += FormatW(u" %d", int(code - kNoLetterBase));
  }
  return text;
}

const WString& CVol::GetVolumeLabel() {
  // A family that reads its label from its folders (FAT's root) does it on
  // first use; the others set it when they start.
  if (label.empty())
    if (const FamilyVolumeOps* ops = FindVolumeOps(type); ops && ops->readLabel) ops->readLabel(*this);
  // A label still empty after reading makes the family read it again on the next call.
  return label;
}

bool CVol::IsRootInode(uint32_t id) const {
  // Without an isRootId operation, a known family accepts no id at all.
  if (const FamilyVolumeOps* ops = FindVolumeOps(type); ops && ops->isRootId) return ops->isRootId(*this, id);
  // A volume whose file system is not known yet takes any id.
  return type == kVolUnknown && id != 0;
}

const char16_t* CVol::NodeKindName(uint32_t mode) {
  // The POSIX file-type bits of a mode: 0x8000 is a regular file, 0x4000 a directory.
  switch (mode & 0xF000) {
    case 0x8000: return u"file";
    case 0x4000: return u"dir";
    default: return u"";
  }
}

// ---------------------------------------------------------------- reading

uint8_t* CVol::GetClusterBuffer() {
  // One buffer per slot, taken on first use and kept until FreeBuf; a failed allocation throws
  // rather than returning null.
  uint8_t*& b = clusterBuffers_[bufferSlot_];
  if (!b) {
    b = TakeClusterBuffer();
    if (!b) ShowErrorAndThrow();
  }
  return b;
}

Drive* CVol::SourceDrive() const { return drive; }

// Rounds the byte range out to whole drive sectors: with 512-byte sectors, byte 1000 for 100 bytes
// reads sectors 1 and 2 (span 1024) and skips 488 bytes.
uint8_t* CVol::ReadBounced(uint8_t* out, uint64_t volumeByte, uint32_t bytes, Drive* d) {
  uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  uint64_t first = volumeByte / dss;
  uint64_t end = (volumeByte + bytes + dss - 1) / dss;
  uint64_t span = (end - first) * dss;
  size_t skip = size_t(volumeByte - first * dss);
  // ReadSectors takes a 32-bit byte count and a signed first sector.
  if (span > 0xFFFFFFFFu || first > uint64_t(INT64_MAX)) {
    errno = ERANGE;
    ErrorMsg(nullptr);
    return nullptr;
  }
  if (!out) {
    // Without a caller's buffer the data stays in the drive's own buffer.
    if (span > d->TransferSize()) {
      errno = EINVAL;
      ErrorMsg(nullptr);
      return nullptr;
    }
    uint8_t* data = d->ReadSectors(int64_t(first), uint32_t(span), d->RetryPiece(), nullptr, true);
    return data ? data + skip : nullptr;
  }
  // The bounce buffer is freed on success, failure and exception alike; only the requested bytes
  // reach `out`.
  uint8_t* bounce = static_cast<uint8_t*>(AlignedAlloc(size_t(span)));
  if (!bounce) ShowErrorAndThrow();
  uint8_t* data = nullptr;
  try {
    data = d->ReadSectors(int64_t(first), uint32_t(span), d->RetryPiece(), bounce, true);
  } catch (...) {
    AlignedFree(bounce);
    throw;
  }
  if (data) std::memcpy(out, data + skip, bytes);
  AlignedFree(bounce);
  return data ? out : nullptr;
}

// Cluster to drive byte: cluster 10 with cluster shift 12 and sector shift 9 is volume sector 80;
// the data area's sector is added, the sum times the volume sector size, plus startSector times
// the drive sector size, plus `within`.
bool CVol::DriveByteOf(int64_t cluster, uint64_t within, uint32_t bytes, const Drive* d, uint64_t* at, bool say) const {
  // Volume sector of the cluster, then drive bytes: 128 bits, so no value a
  // corrupt run gives can wrap.
  __int128 sector = cluster;
  if (clusterShift >= sectorShift) {
    sector <<= (clusterShift - sectorShift);
  } else {
    sector >>= (sectorShift - clusterShift);
  }
  // FAT, exFAT and VMFS count clusters from their data area; 0 elsewhere.
  // FAT's cluster 0 may lie before the volume's first sector (signed).
  sector += __int128(int64_t(dataAreaSector));
  uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  __int128 byte = (sector << sectorShift) + __int128(startSector) * dss + within;
  if (byte < 0) {
    // Rounded toward minus infinity for the message: byte -1 with 512-byte sectors is sector -1.
    __int128 driveSector = (byte - (dss - 1)) / dss;
    if (say) VErrorMsg(Msg(362).c_str(), int64_t(driveSector < INT64_MIN ? INT64_MIN : driveSector));
    return false;
  }
  // The end of the range, not just its start, must fit a signed 64-bit offset.
  if (byte + bytes > __int128(INT64_MAX)) {
    errno = ERANGE;
    if (say) ErrorMsg(nullptr);
    return false;
  }
  *at = uint64_t(byte);
  return true;
}

uint8_t* CVol::ReadAt(void* buffer, int64_t cluster, uint64_t within, uint32_t bytes, Drive* d) {
  uint64_t at;
  if (!DriveByteOf(cluster, within, bytes, d, &at)) return nullptr;
  const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  uint8_t* data;
  // A start and length on drive-sector boundaries are read straight into the buffer (or the
  // drive's own when it is null); anything else is bounced.
  if (at % dss == 0 && bytes % dss == 0) {
    data = d->ReadSectors(int64_t(at / dss), bytes, d->RetryPiece(), buffer, true);
  } else {
    data = ReadBounced(static_cast<uint8_t*>(buffer), at, bytes, d);
  }
  return data;
}

uint8_t* CVol::ReadClusterBytes(void* buffer, int64_t cluster, uint64_t within, uint32_t bytes) {
  Drive* d = SourceDrive();
  // No drive is ENODEV, zero bytes EINVAL.
  if (!d || bytes == 0) {
    errno = d ? EINVAL : ENODEV;
    ErrorMsg(nullptr);
    return nullptr;
  }
  return ReadAt(buffer, cluster, within, bytes, d);
}

// -1, with no message, when there is no drive, the length passes 32 bits, the position is out of
// range, or start or length is not whole drive sectors.
int64_t CVol::ClusterDriveSector(int64_t cluster, uint64_t bytes) const {
  const Drive* d = SourceDrive();
  if (!d || bytes > 0xFFFFFFFFu) return -1;
  const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  uint64_t at;
  if (!DriveByteOf(cluster, 0, uint32_t(bytes), d, &at, false) || at % dss || bytes % dss) return -1;
  return int64_t(at / dss);
}

// Rounds a drive byte range out to clusters [from, to), clipping what lies before cluster 0: with
// cluster 0 at byte B and 4096-byte clusters, B+5000 to B+9000 gives clusters 1 to 3.
bool CVol::ClustersOfDriveBytes(uint64_t first, uint64_t end, uint64_t* from, uint64_t* to) const {
  const Drive* d = SourceDrive();
  if (!d || !clusterSize || end <= first) return false;
  const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  // Where cluster 0 lies on the drive (FAT's may lie before the volume).
  const __int128 base = __int128(startSector) * dss + __int128(int64_t(dataAreaSector)) * (__int128(1) << sectorShift);
  if (__int128(end) <= base) return false;
  const __int128 a = std::max<__int128>(__int128(first), base) - base, b = __int128(end) - base;
  *from = uint64_t(a / clusterSize);
  *to = uint64_t((b + clusterSize - 1) / clusterSize);
  return *to > *from;
}

// Both ends go through DriveByteOf so the data area and the volume's start apply; the guard above
// keeps cluster + count from overflowing.
bool CVol::DriveBytesOfClusters(uint64_t cluster, uint64_t count, uint64_t* first, uint64_t* end) const {
  const Drive* d = SourceDrive();
  if (!d || !clusterSize || count == 0 || cluster > uint64_t(INT64_MAX) || count > uint64_t(INT64_MAX) - cluster)
    return false;
  uint64_t a = 0, b = 0;
  if (!DriveByteOf(int64_t(cluster), 0, 0, d, &a, false) || !DriveByteOf(int64_t(cluster + count), 0, 0, d, &b, false))
    return false;
  *first = a;
  *end = b;
  return b > a;
}

// The drive and drive sector of a read-ahead at the cluster; fails for a negative cluster, zero
// bytes or a range not on drive-sector boundaries.
bool CVol::AheadSector(int64_t cluster, uint32_t bytes, Drive** d, int64_t* sector) {
  *d = SourceDrive();
  if (!*d || bytes == 0 || cluster < 0) return false;
  *sector = ClusterDriveSector(cluster, bytes);
  return *sector >= 0;
}

// How many clusters from `cluster` the caller may treat as one stretch, and whether the drive
// marks them unallocated; without a way to ask it returns all of `count`, not flagged.
uint64_t CVol::UnallocatedClusters(int64_t cluster, uint64_t count, uint32_t clusterBytes, bool* unallocated) {
  *unallocated = false;
  Drive* d = SourceDrive();
  if (!d || !d->MayBeUnallocated() || !count || !clusterBytes || cluster < 0 || clusterBytes != clusterSize)
    return count;
  const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  // Saturates instead of wrapping.
  const uint64_t bytes = count > (UINT64_MAX / clusterBytes) ? UINT64_MAX : count * clusterBytes;
  uint64_t at;
  if (!DriveByteOf(cluster, 0, 0, d, &at, false) || at % dss) return count;
  uint64_t run = 0;
  const bool none = d->Unallocated(int64_t(at / dss), bytes, &run);
  if (none && run >= clusterBytes) {
    *unallocated = true;
    // With 4096-byte clusters an unallocated run of 10000 bytes covers 2 whole clusters.
    return std::min<uint64_t>(count, run / clusterBytes);
  }
  // Held, or a stretch shorter than a cluster: the cluster is read.
  return none ? 1 : std::min<uint64_t>(count, std::max<uint64_t>(1, (run + clusterBytes - 1) / clusterBytes));
}

bool CVol::StartReadAhead(int64_t cluster, uint32_t bytes, bool soon) {
  Drive* d;
  int64_t sector;
  return AheadSector(cluster, bytes, &d, &sector) && d->StartReadAhead(sector, bytes, soon);
}

bool CVol::TakeReadAhead(int64_t cluster, uint32_t bytes, std::shared_ptr<const uint8_t>* data) {
  Drive* d;
  int64_t sector;
  return AheadSector(cluster, bytes, &d, &sector) && d->TakeReadAhead(sector, bytes, data);
}

void CVol::DropReadAhead(int64_t cluster, uint32_t bytes) {
  Drive* d;
  int64_t sector;
  if (AheadSector(cluster, bytes, &d, &sector)) d->DropReadAhead(sector, bytes);
}

// The count is cut to what the buffer holds: a caller's bufferBytes, or the drive's transfer size
// (kClusterBufferBytes when it gives 0) for the drive's own buffer; 1 MiB at 4096 bytes per
// cluster allows 256. clustersRead tells the caller how many to continue from.
uint8_t* CVol::ReadClusters(void* buffer, int64_t cluster, uint32_t count, uint32_t bytesPerCluster, size_t bufferBytes,
                            uint32_t* clustersRead) {
  if (clustersRead) *clustersRead = 0;
  if (bytesPerCluster == 0) bytesPerCluster = clusterSize;
  Drive* d = SourceDrive();
  if (!d) {
    errno = ENODEV;
    ErrorMsg(nullptr);
    return nullptr;
  }
  size_t room = buffer ? bufferBytes : (d->TransferSize() ? d->TransferSize() : kClusterBufferBytes);
  if (room > 0x80000000u) room = 0x80000000u;  // one request's byte count is 32-bit
  uint64_t fits = room / bytesPerCluster;
  if (fits < count) count = uint32_t(fits);
  if (count == 0) {
    errno = EINVAL;
    ErrorMsg(nullptr);
    return nullptr;
  }

  // The product is at most the 2 GiB room cap, so it fits 32 bits.
  uint8_t* data = ReadAt(buffer, cluster, 0, count * bytesPerCluster, d);
  if (data && clustersRead) *clustersRead = count;
  return data;
}

// Snapshots the drive's zero-fill counters; later readings compare against them.
ZeroFillWatch::ZeroFillWatch(const CVol& volume)
    : volume_(volume),
      requests_(volume.drive ? volume.drive->ZeroFills() : 0),
      filled_(volume.drive ? volume.drive->FilledSectors() : 0) {}

bool ZeroFillWatch::Zeroed() const { return volume_.drive && volume_.drive->ZeroFills() != requests_; }

// Estimates the volume sectors of `bytes` left unread: the drive sectors filled per zero-filled
// request since the snapshot, in volume sectors, at most the sectors of `bytes`. For 4096 bytes at
// 512, with 2 requests filling 6 drive sectors of 512, that is 3; no filling gives all 8.
uint64_t ZeroFillWatch::UnreadSectors(uint64_t bytes) const {
  const Drive* d = volume_.drive;
  const uint64_t vss = volume_.sectorSize ? volume_.sectorSize : 512;
  const uint64_t sectors = (bytes + vss - 1) / vss;
  const uint32_t requests = d ? d->ZeroFills() - requests_ : 0;
  const uint64_t filled = requests ? (d->FilledSectors() - filled_) / requests : 0;
  if (!filled) return sectors;
  const uint64_t dss = d->SectorSize() ? d->SectorSize() : 512;
  return std::min(sectors, (filled * dss + vss - 1) / vss);
}

// Reads whole clusters through the map, starting at the cluster that holds `offset`: shift 12,
// offset 5000 and length 100 read bytes 4096 to 8191 and report 4096. At most a buffer's worth is
// read; the caller continues from outBytes.
uint8_t* CVol::ReadInodeDataCm(uint64_t offset, uint64_t length, uint64_t* outBytes, CExtents* ext, uint8_t* buffer,
                               size_t bufferBytes) {
  if (outBytes) *outBytes = 0;
  if (!ext) ext = extents.get();
  if (!buffer) {
    buffer = GetClusterBuffer();
    bufferBytes = kClusterBufferBytes;
  }
  // A zero length succeeds at once, even without a map.
  if (length == 0) return buffer;
  if (!ext) {
    ErrorMsg(Msg(630));
    return nullptr;
  }
  uint32_t shift = ext->clusterShift;
  uint64_t unit = uint64_t(1) << shift;
  uint64_t last = offset + (length - 1);
  if (last < offset) last = UINT64_MAX;  // a length past the end of 64 bits
  uint64_t first = offset >> shift;
  uint64_t clusters = (last >> shift) - first + 1;
  uint64_t fits = bufferBytes / unit;
  if (clusters > fits) clusters = fits;
  if (clusters == 0) {
    errno = EINVAL;
    ErrorMsg(nullptr);
    return nullptr;
  }

  uint64_t done = 0;
  while (done < clusters) {
    uint64_t left = 0, next = 0;
    // left is the mapped clusters from here, next the unmapped ones before the next mapping; both
    // 0 means past the mapping's end.
    uint64_t lcn = ext->VcnToLcn(first + done, &left, &next);
    uint64_t want = clusters - done;
    uint8_t* at = buffer + done * unit;
    if (left > 0) {
      uint64_t n = left < want ? left : want;
      if (lcn > uint64_t(INT64_MAX)) {
        errno = ERANGE;
        ErrorMsg(nullptr);
        return nullptr;
      }
      uint32_t got = 0;
      // A short read fails the whole call; nothing partial is reported.
      if (!ReadClusters(at, int64_t(lcn), uint32_t(n), uint32_t(unit), size_t(n * unit), &got) || got != n)
        return nullptr;
      done += n;
    } else {
      if (next == 0) {
        // Past the mapping: what was read so far is delivered; nothing at
        // all is the caller's error.
        if (done > 0) break;
        ErrorMsg(Msg(630));
        return nullptr;
      }
      uint64_t n = next < want ? next : want;
      // A hole reads as zeros.
      std::memset(at, 0, size_t(n * unit));
      done += n;
    }
  }
  if (outBytes) *outBytes = done << shift;
  return buffer;
}

// Reads from byte cluster * cluster size, at most one cluster buffer, into the volume's buffer;
// null on failure or when nothing was read.
uint8_t* CVol::ReadNodeClusters(const cnode* node, int64_t cluster, uint32_t count, uint64_t* outBytes) {
  if (outBytes) *outBytes = 0;
  if (!node || cluster < 0) return nullptr;
  const uint32_t cs = extents ? extents->clusterSize : clusterSize;
  // Keeps the byte offset from overflowing.
  if (!cs || uint64_t(cluster) > UINT64_MAX / cs) return nullptr;
  uint8_t* buffer = GetClusterBuffer();
  const uint64_t want = std::min<uint64_t>(uint64_t(count) * cs, kClusterBufferBytes);
  const int64_t got = ReadNodeData(*node, uint64_t(cluster) * cs, want, buffer, kClusterBufferBytes);
  if (got <= 0) return nullptr;
  if (outBytes) *outBytes = uint64_t(got);
  return buffer;
}

// The family's read goes first. Otherwise a cluster-aligned start with a length ending inside a
// cluster, when the map's cluster shift is the volume's, reads only the last cluster's needed
// part; anything else reads whole clusters. Bytes read, or -1.
int64_t CVol::ReadNodeData(const cnode& node, uint64_t offset, uint64_t length, uint8_t* buffer, size_t capacity) {
  if (const FamilyDataOps* ops = FindDataOps(type); ops && ops->read)
    return ops->read(*this, node, offset, buffer, size_t(std::min<uint64_t>(capacity, length)));
  // A cut last cluster: only its sectors asked for.
  const uint32_t cs = extents ? extents->clusterSize : 0;
  const uint64_t want = std::min<uint64_t>(length, capacity);
  if (cs && offset % cs == 0 && want % cs && extents->clusterShift == clusterShift)
    return ReadClustersThenPart(offset, buffer, size_t(want));
  uint64_t got = 0;
  if (!ReadInodeDataCm(offset, length, &got, nullptr, buffer, capacity)) return -1;
  return int64_t(got);
}

// With 4096-byte clusters, 10000 bytes are 8192 read as clusters and a 1808-byte tail read through
// the cluster window.
int64_t CVol::ReadClustersThenPart(uint64_t offset, uint8_t* buffer, size_t bytes) {
  const uint32_t cs = extents ? extents->clusterSize : clusterSize;
  if (!cs) return -1;
  const size_t whole = bytes / cs * cs;
  uint64_t got = 0;
  if (whole && !ReadInodeDataCm(offset, whole, &got, nullptr, buffer, whole)) return -1;
  // A short cluster read, or no tail, returns what was read, never more than the whole clusters.
  if (got < whole || whole == bytes) return int64_t(std::min<uint64_t>(got, whole));
  const int64_t more =
      extents ? ReadExtentsThroughWindow(*this, *extents, nullptr, 0, offset + whole, buffer + whole, bytes - whole)
              : -1;
  // A failed tail still delivers the whole clusters read; -1 only when there were none.
  if (more <= 0) return whole ? int64_t(whole) : -1;
  return int64_t(whole + uint64_t(more));
}

// ---------------------------------------------------------------- extents

uint64_t CVol::ClusterLimit(uint32_t clusterBytes) const {
  // An unknown size (or cluster size) sets no limit.
  if (!clusterBytes) clusterBytes = clusterSize;
  if (!sizeSectors || !clusterBytes) return UINT64_MAX;
  // The volume's bytes from cluster 0 of the numbering on (FAT's cluster 0
  // may lie before the volume's first sector).
  const __int128 bytes = (__int128(sizeSectors) - __int128(int64_t(dataAreaSector))) * sectorSize;
  if (bytes <= 0) return 0;
  const __int128 clusters = bytes / clusterBytes;
  return clusters > __int128(UINT64_MAX) ? UINT64_MAX : uint64_t(clusters);
}

CExtents* CVol::CreateExtents(CExtents* made) {
  // The old map goes first; the volume then owns `made` (or a new one) with its own sector and
  // cluster sizes.
  FreeExtents();
  extents.reset(made ? made : new CExtents());
  extents->SetSectorSize(sectorSize);
  extents->SetClusterSize(clusterSize);
  return extents.get();
}

void CVol::FreeExtents() { extents.reset(); }

bool CVol::BuildNodeExtents(const cnode* node, const void* aux, uint32_t* corruptOut) {
  if (corruptOut) *corruptOut = 0;
  if (!node) return false;
  // No other node's map may pass for this one's.
  FreeExtents();
  mapDamage.clear();
  // The family's map operation decides; without one the node's extents are prepared and false
  // returned.
  if (const FamilyDataOps* ops = FindDataOps(type); ops && ops->map) return ops->map(*this, *node, aux, corruptOut);
  // No reader of the family's mappings yet.
  PrepareNodeExtents(*this, *node);
  return false;
}

int CVol::LoadNodeRuns(const cnode* node) {
  (void)node;
  // Seam: the work inode (the NTFS file record) takes the node's runs here.
  return 0;
}

// ---------------------------------------------------------------- others

namespace {
// The sniffer is process-wide and may be set from any thread.
std::atomic<NodeTypeSniffer> g_nodeTypeSniffer{nullptr};
}

void SetNodeTypeSniffer(NodeTypeSniffer sniffer) { g_nodeTypeSniffer.store(sniffer); }

// Reads the node's first cluster and returns the extension of the type the sniffer finds; empty
// when there is no sniffer, no node or no data.
WString CVol::SniffNodeType(const cnode* node) {
  const NodeTypeSniffer sniff = g_nodeTypeSniffer.load();
  if (!sniff || !node) return WString();
  const uint32_t bytes = node->GetClusterBytes(sectorSize);
  uint64_t got = 0;
  const uint8_t* data = nullptr;
  if (const uint8_t* runs = node->RunBuffer()) {
    // A node with a run list (NTFS, FAT, exFAT, carved) maps its first
    // cluster through it, whatever the volume's family.
    CExtents map;
    map.SetSectorSize(sectorSize);
    if (!map.SetClusterSize(bytes) || map.BuildVCNMappingTable(runs) < 0) return WString();
    data = ReadInodeDataCm(0, bytes, &got, &map);
  } else if (BuildNodeExtents(node)) {
    data = ReadNodeClusters(node, 0, 1, &got);
  }
  if (!data || got == 0) return WString();
  // The sniffer sees at most one cluster.
  const uint8_t type = sniff(this, node, data, size_t(std::min<uint64_t>(got, bytes)));
  return WString(FileTypeExtension(type));
}

int CVol::Remap(cnode* node, WString* path) {
  (void)node;
  (void)path;
  return 0;  // seam: the recycler
}

int CVol::ScanInfo2(cnode* node) {
  (void)node;
  return 0;  // seam: the recycler
}

// Writes `clusters` clusters mapped by the run list into a new or truncated file, a cluster buffer
// at a time; -1 on a map, open, read or write failure, with the file left as far as it got.
int CVol::CopyClusterRange(const uint8_t* runList, uint64_t clusters, WStringView fileName) {
  CExtents map;
  map.SetSectorSize(sectorSize);
  map.SetClusterSize(clusterSize);
  if (map.BuildVCNMappingTable(runList) < 0) return -1;
  int fd = CreateFileLongPath(fileName, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    ErrorMsg(nullptr, WString(fileName).c_str());
    return -1;
  }
  uint8_t* buffer = GetClusterBuffer();
  const uint64_t perPiece = kClusterBufferBytes / clusterSize;
  uint64_t done = 0;
  int result = 0;
  // A stop ends the loop with the result still 0.
  while (done < clusters && ContinueAfterPause()) {
    uint64_t n = clusters - done < perPiece ? clusters - done : perPiece;
    uint64_t got = 0;
    if (!ReadInodeDataCm(done * clusterSize, n * clusterSize, &got, &map, buffer, kClusterBufferBytes) ||
        got < n * clusterSize) {
      ShowError(u"Error reading cluster %I64d. Only %d out of %d clusters read", int64_t(done), int(got / clusterSize),
                int(n));
      result = -1;
      break;
    }
    size_t want = size_t(n * clusterSize), written = 0;
    while (written < want) {
      // Interrupted writes are retried and partial ones continued; 0 bytes written counts as
      // failure.
      ssize_t w = write(fd, buffer + written, want - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      written += size_t(w);
    }
    if (written != want) {
      ErrorMsg(nullptr);
      ShowError(u"Error writing cluster %I64d. Only %d out of %d bytes written", int64_t(done), int(written),
                int(want));
      result = -1;
      break;
    }
    done += n;
  }
  // Closed on every path after a successful open.
  close(fd);
  return result;
}

// ---------------------------------------------------------------- helpers

bool MatchesUnitCount(uint64_t size, uint64_t count, uint64_t lo, uint64_t hi) {
  // True when some unit u among lo, 2lo, 4lo, ... up to hi makes `count` units hold `size` with
  // only the last partly used: size 10000 and count 3 match u = 4096 (8192 < 10000 <= 12288).
  // 128-bit products cannot overflow, and lo 0 matches nothing.
  if (count == 0) return size == 0;
  for (unsigned __int128 u = lo; u != 0 && u <= hi; u <<= 1) {
    unsigned __int128 top = u * count;
    if (top - u < size && size <= top) return true;
  }
  return false;
}

// Stops at the first byte below 0x20 or DEL: "AB\x01C" gives "AB". Bytes from 0x80 up pass and are
// decoded as UTF-8.
WString AnsiPrintableToWide(const uint8_t* bytes, size_t length) {
  if (!bytes) return WString();
  size_t n = 0;
  while (n < length && bytes[n] >= 0x20 && bytes[n] != 0x7F) ++n;
  return FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes), n));
}
