#include "volumes/ClusterWindow.h"

#include <algorithm>
#include <cstring>

#include "foundation/Trace.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "volumes/Extents.h"
#include "volumes/Volume.h"

ClusterWindow::ClusterWindow(int places, bool follow) : places_(size_t(std::max(1, places))), follow_(follow) {
  if (places_.size() == 1) {
    minBytes_ = 64u << 10;
    startBytes_ = 256u << 10;
    maxBytes_ = 1u << 20;
  } else {
    minBytes_ = 32u << 10;
    startBytes_ = 64u << 10;
    maxBytes_ = 256u << 10;
  }
}

ClusterWindow::~ClusterWindow() {
  for (Place& p : places_) UnmapPages(p.own, maxBytes_);
}

void ClusterWindow::Drop() {
  for (Place& p : places_) {
    p.count = 0;
    p.span = 0;
    p.hits = 0;
    p.aheadCount = 0;
    p.lastEnd = UINT64_MAX;
    p.lent.reset();
    p.data = p.own;
  }
}

bool ClusterWindow::Read(CVol& v, uint64_t lcn, uint64_t within, uint32_t bytes, uint64_t clusterLimit, uint8_t* out) {
  return TryRead(v, lcn, within, bytes, clusterLimit, out) ||
         (bytes != 0 && v.ReadClusterBytes(out, int64_t(lcn), within, bytes) != nullptr);
}

ClusterWindow::Place& ClusterWindow::PlaceFor(const void* drive, uint64_t lcn) {
  if (places_.size() == 1) return places_[0];
  // The window whose files this read continues (it may skip what another
  // file of the region took); else an unused one; else the one that has
  // gone longest without serving a read, those whose load served none
  // first.
  Place* empty = nullptr;
  Place* oldest = nullptr;
  for (Place& p : places_) {
    if (p.span && p.drive == drive && ((lcn >= p.first && lcn - p.first <= 2 * p.span) || InAhead(p, lcn))) return p;
    if (!p.span) {
      if (!empty) empty = &p;
      continue;
    }
    if (!oldest || (p.hits == 0) > (oldest->hits == 0) ||
        ((p.hits == 0) == (oldest->hits == 0) && p.used < oldest->used))
      oldest = &p;
  }
  Place& chosen = empty ? *empty : *oldest;
  // Another region's files: its size is learnt afresh.
  chosen.count = 0;
  chosen.span = 0;
  chosen.loadBytes = 0;
  chosen.lastEnd = UINT64_MAX;
  return chosen;
}

bool ClusterWindow::TryRead(CVol& v, uint64_t lcn, uint64_t within, uint32_t bytes, uint64_t clusterLimit,
                            uint8_t* out) {
  const uint32_t unit = v.clusterSize;
  Drive* d = v.drive;  // the drive the volume reads from
  if (!unit || !d || bytes == 0 || within >= maxBytes_ || lcn > uint64_t(INT64_MAX) || d->TotalErrors() != 0)
    return false;
  const uint64_t end = within + bytes;
  if (end * 2 > maxBytes_) return false;
  const uint64_t clusters = (end + unit - 1) / unit;
  // Unsigned: a read before a place's first cluster wraps past its count.
  for (Place& p : places_) {
    const uint64_t at = lcn - p.first;
    if (at < p.count && at + clusters <= p.count && p.drive == d) {
      ++p.hits;
      p.used = ++clock_;
      p.lastEnd = lcn + clusters;
      std::memcpy(out, p.data + (lcn - p.first) * unit + within, bytes);
      return true;
    }
  }
  Place& p = PlaceFor(d, lcn);
  // Whether the place follows a region whose files its loads serve.
  const bool follows = p.count && p.hits;
  // The load's size: the read's own clusters (0) unless the read continues
  // the place's last one; then larger while loads serve several reads,
  // smaller while they serve one.
  // Where reads cost a seek (a disk that rotates, an image the page cache
  // does not hold) the window's larger reads of what lies between are
  // cheaper than a seek a file: every load is a window there. Asked again
  // every 1,024th load.
  if (seekChecks_++ % 1024 == 0) {
    const int64_t sector = v.ClusterDriveSector(int64_t(lcn), unit);
    const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
    noSeek_ = sector >= 0 && d->ReadsWithoutSeeking(sector, std::max<uint64_t>(1, unit / dss));
  }
  uint32_t size = 0;
  if ((p.lastEnd == lcn && follow_) || !noSeek_) {
    size = p.loadBytes ? p.loadBytes : startBytes_;
    if (p.count && p.loadBytes) size = p.hits ? std::min(size * 2, maxBytes_) : std::max(size / 2, minBytes_);
  }
  if ((size && end * 2 > size) || (!p.own && !(p.own = static_cast<uint8_t*>(MapPages(maxBytes_))))) {
    DropAhead(v, p);
    return false;
  }
  p.loadBytes = size;
  p.count = 0;
  p.span = 0;
  p.hits = 0;
  uint32_t room = maxBytes_;
  if (d->TransferSize() && d->TransferSize() < room) room = d->TransferSize();
  // The clusters read ahead for this place, when they hold the read.
  if (p.aheadCount && p.drive == d && lcn >= p.aheadFirst && lcn - p.aheadFirst + clusters <= p.aheadCount) {
    const uint64_t first = p.aheadFirst, count = p.aheadCount;
    p.aheadCount = 0;
    ++loads_;
    if (v.TakeReadAhead(int64_t(first), uint32_t(count * unit), &p.lent)) {
      p.data = p.lent.get();
      p.first = first;
      p.count = count;
      p.span = count;
      p.used = ++clock_;
      p.lastEnd = lcn + clusters;
      std::memcpy(out, p.data + (lcn - first) * unit + within, bytes);
      ReadAhead(v, p, clusterLimit, room);
      return true;
    }
    p.data = p.own;
  }
  DropAhead(v, p);
  uint64_t load = std::max<uint64_t>(clusters, std::min(size, room) / unit);
  if (clusters * unit > room) return false;
  if (clusterLimit <= lcn) return false;
  load = std::min(load, clusterLimit - lcn);
  if (load < clusters || load * unit > room) return false;
  // A load of the read's own clusters takes only the drive sectors it
  // needs; the place holds the whole clusters among them.
  const uint32_t dss = d->SectorSize() ? d->SectorSize() : 512;
  const uint64_t skip = within / dss * dss, sectorBytes = (end + dss - 1) / dss * dss - skip;
  const bool part = size == 0 && sectorBytes < clusters * unit && v.ClusterDriveSector(int64_t(lcn), skip + sectorBytes) >= 0;
  // Zeros the drive put in place of data, anywhere in the load, are no
  // file's: such a load is not kept.
  auto misses = [d] { return d->ZeroFills(); };
  const uint64_t before = misses(), filledBefore = d->FilledSectors();
  const WString error = LastErrorText();
  const int32_t code = theTrace().LastErrorCode();
  uint32_t got = 0;
  ++loads_;
  p.lent.reset();
  p.data = p.own;
  const bool read = part ? v.ReadClusterBytes(p.own, int64_t(lcn), skip, uint32_t(sectorBytes)) != nullptr
                        : v.ReadClusters(p.own, int64_t(lcn), uint32_t(load), unit, room, &got) && got == load;
  if (!read || misses() != before) {
    theTrace().SetLastError(error, code);
    // The caller reads its own sectors next and meets its own zeros there;
    // those of the rest of the load are no one's.
    if (misses() != before) d->Unclaim(uint32_t(misses() - before), d->FilledSectors() - filledBefore);
    return false;
  }
  p.first = lcn;
  p.count = part ? (skip ? 0 : sectorBytes / unit) : load;
  p.span = part ? clusters : load;
  p.drive = d;
  p.used = ++clock_;
  p.lastEnd = lcn + clusters;
  std::memcpy(out, p.data + (part ? within - skip : within), bytes);
  if (follows) ReadAhead(v, p, clusterLimit, room);
  return true;
}

void ClusterWindow::ReadAhead(CVol& v, Place& p, uint64_t clusterLimit, uint32_t room) {
  const uint32_t unit = v.clusterSize;
  const uint64_t first = p.first + p.count;
  if (first >= clusterLimit || first > uint64_t(INT64_MAX)) return;
  const uint64_t count = std::min<uint64_t>(std::min(p.loadBytes, room) / unit, clusterLimit - first);
  // With one place its next load is the next wanted; with several, the
  // others' come first.
  if (count && v.StartReadAhead(int64_t(first), uint32_t(count * unit), places_.size() == 1)) {
    p.aheadFirst = first;
    p.aheadCount = count;
  }
}

void ClusterWindow::DropAhead(CVol& v, Place& p) {
  if (p.aheadCount) v.DropReadAhead(int64_t(p.aheadFirst), uint32_t(p.aheadCount * v.clusterSize));
  p.aheadCount = 0;
}

int64_t ReadExtentsThroughWindow(CVol& v, CExtents& map, ClusterWindow* window, uint64_t clusterLimit, uint64_t offset,
                                 uint8_t* buffer, size_t capacity) {
  if (!buffer) return -1;
  const uint32_t shift = map.clusterShift;
  if (shift != v.clusterShift) return -1;
  const uint64_t mask = (uint64_t(1) << shift) - 1;
  // One request's byte count is 32-bit.
  capacity = std::min<size_t>(capacity, 0x40000000);
  size_t done = 0;
  while (done < capacity) {
    const uint64_t at = offset + done;
    if (at < offset) break;
    const uint64_t within = at & mask;
    uint64_t left = 0, next = 0;
    const uint64_t lcn = map.VcnToLcn(at >> shift, &left, &next);
    const uint64_t clusters = left ? left : next;
    if (clusters == 0) break;  // past the mapping
    const uint64_t span = clusters > (UINT64_MAX >> shift) ? UINT64_MAX : (clusters << shift) - within;
    const size_t n = size_t(std::min<uint64_t>(span, capacity - done));
    if (!left) std::memset(buffer + done, 0, n);
    else if (lcn > uint64_t(INT64_MAX) ||
             !(window ? window->Read(v, lcn, within, uint32_t(n), clusterLimit, buffer + done)
                      : v.ReadClusterBytes(buffer + done, int64_t(lcn), within, uint32_t(n)) != nullptr))
      return done ? int64_t(done) : -1;
    done += n;
  }
  return done ? int64_t(done) : -1;
}
