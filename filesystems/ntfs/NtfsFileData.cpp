#include "filesystems/ntfs/NtfsFileData.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "filesystems/ntfs/Definitions.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/Lznt1.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "storage/IoThread.h"
#include "volumes/ClusterWindow.h"
#include "volumes/RunList.h"
#include "volumes/Streams.h"

namespace {

// The thread's buffer of record reads (platform/Memory.h).
constexpr int kRecordSlot = 5;

Drive* DriveOf(const CVol* v) { return v->drive; }

// Windows of the recovery reads: NTFS spreads new files over regions of
// the volume (ntfs-3g over some fifty of a gigabyte), and a folder's files
// lie one after another in each.
constexpr int kWindowPlaces = 64;

// The volume's recovery window, when reads of `clusterBytes` clusters may
// go through it: the drive reads whole clusters at a time.
ClusterWindow* WindowOf(NTFSVol* v, uint32_t clusterBytes) {
  const Drive* d = DriveOf(v);
  if (!d || !clusterBytes || clusterBytes != v->clusterSize || (d->TransferSize() && d->TransferSize() < clusterBytes))
    return nullptr;
  if (!v->recoveryWindow) v->recoveryWindow = std::make_unique<ClusterWindow>(kWindowPlaces, false);
  return v->recoveryWindow.get();
}

}  // namespace

bool NTFS::ReadVolumeClustersWindowed(NTFSVol* v, uint8_t* out, uint64_t lcn, uint32_t count, uint32_t cs,
                                      uint32_t* corrupt, uint64_t bytes) {
  ClusterWindow* w = WindowOf(v, cs);
  const uint64_t want = bytes && bytes < uint64_t(count) * cs ? bytes : uint64_t(count) * cs;
  if (w && want <= UINT32_MAX && w->TryRead(*v, lcn, 0, uint32_t(want), v->ClusterLimit(cs), out)) return true;
  return ReadVolumeClusters(v, out, lcn, count, cs, corrupt, bytes);
}

namespace {
bool ReadClustersCounted(NTFSVol* v, uint8_t* out, uint64_t lcn, uint32_t count, uint32_t cs, uint32_t* corrupt,
                         uint64_t bytes);
// The bytes a read of `count` clusters takes for the first `bytes` of them
// (0: all): whole drive sectors, never past the clusters.
uint64_t SectorBytes(const Drive* d, uint32_t count, uint32_t cs, uint64_t bytes) {
  const uint64_t whole = uint64_t(count) * cs;
  const uint64_t dss = d && d->SectorSize() ? d->SectorSize() : 512;
  if (!bytes || bytes >= whole) return whole;
  return std::min(whole, (bytes + dss - 1) / dss * dss);
}
}  // namespace

// Clusters past the end of a drive shorter than its volume (a partial
// image) come back as zeros and count as unreadable.
bool NTFS::ReadVolumeClusters(NTFSVol* v, uint8_t* out, uint64_t lcn, uint32_t count, uint32_t cs, uint32_t* corrupt,
                              uint64_t bytes) {
  Drive* d = DriveOf(v);
  // A read error and an excluded range both leave zeros the file never held.
  auto misses = [d] { return d ? d->TotalErrors() + d->ExcludedFills() : 0u; };
  const uint32_t before = misses();
  const uint32_t were = corrupt ? *corrupt : 0;
  if (!ReadClustersCounted(v, out, lcn, count, cs, corrupt, bytes)) return false;
  if (d && corrupt && *corrupt == were && misses() == before && cs) {
    const uint64_t dss = d->SectorSize() ? d->SectorSize() : 512;
    const unsigned __int128 driveEnd = (unsigned __int128)d->SectorCount() * dss;
    const unsigned __int128 first = (unsigned __int128)v->startSector * dss + (unsigned __int128)lcn * cs;
    const unsigned __int128 end = first + SectorBytes(d, count, cs, bytes);
    if (end > driveEnd) {
      const unsigned __int128 from = first > driveEnd ? first : driveEnd;
      *corrupt += uint32_t((end - from + cs - 1) / cs);
    }
  }
  return true;
}

namespace {
bool ReadClustersCounted(NTFSVol* v, uint8_t* out, uint64_t lcn, uint32_t count, uint32_t cs, uint32_t* corrupt,
                         uint64_t bytes) {
  Drive* d = DriveOf(v);
  const uint64_t total = SectorBytes(d, count, cs, bytes);
  // A read error and an excluded range both leave zeros the file never held.
  auto misses = [d] { return d ? d->TotalErrors() + d->ExcludedFills() : 0u; };
  const uint32_t before = misses();
  uint32_t got = 0;
  const uint32_t transfer = d ? d->TransferSize() : 0;
  if (d && transfer && transfer < cs) {
    // The drive reads less than a cluster at a time: the clusters go in
    // pieces of its transfer size (in whole drive sectors).
    const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
    const uint32_t piece = std::max(dss, transfer / dss * dss);
    const uint64_t first = v->startSector * uint64_t(dss) + lcn * uint64_t(cs);
    if (first % dss) {
      ErrorMsg(Msg(630));
      return false;
    }
    for (uint64_t off = 0; off < total; off += piece) {
      const uint32_t n = uint32_t(std::min<uint64_t>(piece, total - off));
      if (!d->ReadSectors(int64_t((first + off) / dss), n, 0, out + off, true)) {
        if (LastErrorText().empty()) ErrorMsg(Msg(630));
        return false;
      }
    }
    if (misses() != before && corrupt) *corrupt += count;
    return true;
  }
  // Part of the clusters only when it falls on whole drive sectors (no
  // bounce buffer).
  const bool part = total < uint64_t(count) * cs && v->ClusterDriveSector(int64_t(lcn), total) >= 0;
  const bool read = part ? v->ReadClusterBytes(out, int64_t(lcn), 0, uint32_t(total)) != nullptr
                         : v->ReadClusters(out, int64_t(lcn), count, cs, size_t(count) * cs, &got) && got == count;
  if (!read) {
    if (LastErrorText().empty()) ErrorMsg(Msg(630));
    return false;
  }
  if (d && misses() != before) {
    // Count the clusters that hold a sector the drive zero-filled; when the
    // read took more than one request only the whole count is known.
    uint32_t bad = 0;
    IOThread* io = d->IoThread();
    const uint32_t ss = d->SectorSize();
    const uint64_t readBytes = part ? total : uint64_t(count) * cs;
    const bool oneRequest = readBytes <= d->TransferSize() && v->sectorSize == ss && io && misses() - before == 1;
    if (oneRequest) {
      const uint32_t perCluster = cs / ss;
      const uint64_t sectors = readBytes / ss;
      for (uint32_t c = 0; c < count; c++) {
        for (uint32_t s = 0; s < perCluster && uint64_t(c) * perCluster + s < sectors; s++) {
          if (io->BitSet(kBitmapZero, c * perCluster + s) || io->BitSet(kBitmapExc, c * perCluster + s)) {
            bad++;
            break;
          }
        }
      }
    }
    if (bad == 0) bad = count;
    if (corrupt) *corrupt += bad;
  }
  return true;
}
}  // namespace

int NTFS::ReadResidentRecord(NTFSVol* v, const snode* node, const NTFSStream* stream, inode* r, bool windowed) {
  Drive* d = DriveOf(v);
  if (!d) return -1;
  const uint32_t recSize = v->recordSize ? v->recordSize : 1024;
  const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  if (node->position < v->startSector) {
    ErrorMsg(u"Could not read MFT entry");
    return -1;
  }
  const uint64_t volByte = (node->position - v->startSector) * uint64_t(v->sectorSize);
  const uint64_t driveByte = v->startSector * uint64_t(dss) + volByte;
  const uint64_t first = driveByte / dss;
  const uint32_t skip = uint32_t(driveByte % dss);
  const uint32_t bytes = (skip + recSize + dss - 1) / dss * dss;
  uint8_t* const buf = ThreadScratchBuffer(kRecordSlot, bytes);
  if (!buf) ShowErrorAndThrow();
  // Through the window when the sectors read lie in one cluster.
  ClusterWindow* w = windowed && skip == 0 ? WindowOf(v, v->clusterSize) : nullptr;
  const uint32_t cs = v->clusterSize;
  const bool served =
      w && volByte % cs + bytes <= cs && w->TryRead(*v, volByte / cs, volByte % cs, bytes, v->ClusterLimit(cs), buf);
  if (!served && !d->ReadSectors(int64_t(first), bytes, 0, buf, true)) {
    TracePrintfA("Could not read MFT entry\n");
    ErrorMsg(u"Could not read MFT entry");
    return -1;
  }
  r->Init(buf + skip, v);
  const WString wanted = stream && stream->name ? WString(stream->name) : WString();
  const int parsed = r->parseEntry(wanted.empty() ? nullptr : wanted.c_str());
  // The record's bytes are the thread's buffer: only what was parsed stays.
  r->record = nullptr;
  if (parsed != 0) {
    if (LastErrorText().empty()) ErrorMsg(u"Could not read MFT entry");
    return -1;
  }
  if (r->runs || r->HasPieces()) {
    TracePrintfA("File has been modified since it was scanned.\n");
    ErrorMsg(u"File has been modified since it was scanned.");
    return -1;
  }
  return 0;
}

bool NTFS::MakeDataReader(NTFSVol* v, const snode* node, const NTFSStream* stream, inode* w) {
  w->Init(nullptr, v);
  if (!w->CopyNode(node)) return false;
  w->volume = v;
  if (stream) {
    if (w->HasPieces()) {
      DeleteXEntryChain(w->Pieces());
    } else {
      FreeRunList(w->runs);
    }
    w->runs = nullptr;
    w->flags &= uint16_t(~kNodeStreams);
    if (stream->pieces) {
      w->runs = reinterpret_cast<uint8_t*>(CopyXEntryChain(stream->pieces));
      if (!w->runs) return false;
      w->flags |= kNodeStreams;
    } else if (stream->runs) {
      w->runs = CopyRunList(stream->runs);
      if (!w->runs) return false;
    }
    w->size = stream->realSize;
    w->SetValidSize(stream->initializedSize);
    w->SetAllocatedSize(0);
  }
  return true;
}

bool NTFS::IsBootFile(const snode* node) {
  if (node->FirstNameChar() != u'$') return false;
  thread_local WString n;  // kept from node to node
  node->GetNameW(&n);
  return n == u"$Boot";
}

uint64_t NTFS::WrittenClusterBytes(const snode* n) {
  if ((!n->runs && !n->HasPieces()) || (n->flags2 & kNode2Compressed)) return 0;
  const int64_t clusters = GetClusterCountAll(n);
  const uint64_t allocated = n->AllocatedSize();
  if (clusters <= 0 || !allocated || allocated % uint64_t(clusters)) return 0;
  const uint64_t c = allocated / uint64_t(clusters);
  return c >= 512 && c <= (2u << 20) && !(c & (c - 1)) ? c : 0;
}

int NTFS::ReadCompressionUnit(NTFSVol* v, CExtents& map, uint64_t u, uint8_t* in, uint8_t* out, bool lastUnit,
                              uint32_t* corrupt, const uint8_t** unit) {
  *unit = nullptr;
  const uint32_t cs = v->clusterSize ? v->clusterSize : 4096;
  const size_t unitBytes = size_t(cs) * ntfs::kUnitClusters;
  uint32_t data = 0;
  bool holeSeen = false;
  uint64_t vcn = u;
  const uint64_t end = u + ntfs::kUnitClusters;
  while (vcn < end) {
    uint64_t left = 0, next = 0;
    const uint64_t lcn = map.VcnToLcn(vcn, &left, &next);
    if (left == 0) {
      // A hole (or the end of the table) covers the rest of the unit.
      holeSeen = true;
      const uint64_t k = next ? std::min<uint64_t>(next, end - vcn) : end - vcn;
      vcn += k;
      continue;
    }
    if (holeSeen) {
      ErrorMsg(u"Group does not add up to 16 clusters");
      TracePrintfA("Group does not add up to 16 clusters\n");
      return -1;
    }
    const uint32_t k = uint32_t(std::min<uint64_t>(left, end - vcn));
    if (traceMft) TracePrintfA("Reading %ld clusters from %I64d\n", int32_t(k), int64_t(lcn));
    if (!ReadVolumeClusters(v, in + size_t(data) * cs, lcn, k, cs, corrupt)) return -1;
    data += k;
    vcn += k;
  }
  if (data == 0) return 0;
  if (data == ntfs::kUnitClusters) {
    *unit = in;
    return 0;
  }
  int consumed = 0;
  const int64_t got = Lznt1Decompress(in, int(data), int(cs), &consumed, out);
  if (got < 0) {
    VErrorMsg(Msg(147).c_str(), int32_t(u), int32_t(data));
    return kUnitUndecoded;
  }
  if (size_t(got) < unitBytes) {
    if (!lastUnit) {
      ErrorMsg(u"Decompressed data length < 16 clusters");
      return kUnitUndecoded;
    }
    std::memset(out + got, 0, unitBytes - size_t(got));
  }
  *unit = out;
  return 0;
}
