// A RAID set's reads through its stripe map: each member's parts planned,
// read once per member and made into the output.
#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "storage/IoThread.h"
#include "storage/RDrive.h"
#include "storage/RaidRangeWork.h"

namespace {

constexpr uint32_t kMiB = 0x100000;
// A set's read of one member is joined into one window up to this size;
// larger windows (far-apart groups of a schema) are read group by group,
// and a single group needing more of one member is refused.
constexpr uint64_t kMaxJoinedWindow = 16 * kMiB;

}  // namespace

void RDrive::ArmMarker() {
  int32_t expected = g_zeroFillMarker.load();
  while (expected != 0 && !g_zeroFillMarker.compare_exchange_weak(expected, 2)) {
  }
}

// ---- member reads ----

bool RDrive::EnsureMemberTransfer(size_t member, uint64_t bytes) {
  return EnsureMemberTransfer(members_[member].get(), bytes);
}

bool RDrive::EnsureMemberTransfer(Drive* d, uint64_t bytes) {
  if (bytes <= d->TransferSize()) return true;
  if (bytes > kMaxJoinedWindow) return false;
  if (dynamic_cast<RDrive*>(d)) return false;  // a nested set's buffer is its own size
  d->FixSize(uint32_t((bytes + kMiB - 1) / kMiB * kMiB));
  return bytes <= d->TransferSize();
}

uint8_t* RDrive::StartMemberRead(size_t member, uint64_t sector, uint32_t bytes) {
  Drive* d = members_[member].get();
  const uint64_t at = sector + uint64_t(memberStart_[member]);
  if (at > uint64_t(INT64_MAX)) return nullptr;
  return d->ReadSectors(int64_t(at), bytes, kRetryPiece, nullptr, false);
}

uint8_t* RDrive::FinishMemberRead(size_t member, uint8_t* started) {
  if (started != kReadStarted) return started;
  return members_[member]->FinishRead();
}

// ---- reading ----

uint8_t* RDrive::ReadSectors(int64_t sector, uint32_t bytes, uint32_t retryPiece, void* buffer, bool wait) {
  (void)retryPiece;
  if (sector < 0) {
    VErrorMsg(Msg(362).c_str(), sector);
    return nullptr;
  }
  if (!buffer_) {
    VErrorMsg(Msg(181).c_str(), name_);
    return nullptr;
  }
  uint8_t* const dest = buffer ? static_cast<uint8_t*>(buffer) : buffer_.get();
  const uint64_t s = uint64_t(sector);
  if (s >= sectorCount_) {
    VErrorMsg(Msg(228).c_str(), sector);
    return nullptr;
  }
  if (bytes > transferSize_ || uint64_t(bytes) + sectorSize_ > bufferBytes_) {
    ErrorMsg(Msg(138));
    return nullptr;
  }
  if (bytes == 0) return dest;
  const uint64_t sectors = (uint64_t(bytes) + sectorSize_ - 1) >> shift_;
  const bool sequential = s == nextSequential_;
  nextSequential_ = s + sectors;
  runBytes_ = sequential ? std::min<uint64_t>(runBytes_ + bytes, transferSize_) : bytes;
  if (!wait && buffer && startedDirect_) {
    // A started read whose caller keeps its buffer (a pass's queued chunk)
    // is read by the set's thread: the caller works on the chunks before
    // meanwhile. One handed on before that the thread cannot take is let
    // go first: nothing writes into the buffer behind this read.
    if (uint8_t* started = StartInto(sector, bytes, static_cast<uint8_t*>(buffer))) return started;
    ForgetTarget(static_cast<uint8_t*>(buffer));
  }
  if (CacheHolds(s, bytes)) {
    return FromCache(s, bytes, buffer);
  }
  // A sequential reader of small requests gets as much read at once into
  // the drive's buffer as it has read in a row so far, up to the transfer
  // size (each member then reads about 1 MiB per call), and the following
  // requests come from there. The window doubles as the run goes on: a
  // short run (a folder's few index blocks) costs at most twice its bytes,
  // not a transfer size of rows on every member. Requests that give each
  // member a fair share go straight into the caller's buffer.
  const bool small = !buffer || bytes < uint64_t(std::max(dataMembers_, 1)) * kDirectShare;
  const uint64_t room = (sectorCount_ - s) << shift_;
  const uint32_t ahead = uint32_t(std::min<uint64_t>(std::min<uint64_t>(runBytes_, room), transferSize_) >> shift_
                                  << shift_);
  if (sequential && small && bytes <= transferSize_ / 2 && ahead > bytes) {
    const uint64_t run = runBytes_;
    const bool read = ReadSectors(sector, ahead, retryPiece, nullptr, true) && CacheHolds(s, bytes);
    nextSequential_ = s + sectors;
    runBytes_ = run;
    if (read) {
      return FromCache(s, bytes, buffer);
    }
  }
  cacheValid_ = false;
  // The part past the end of the set reads as zeros.
  const uint64_t inside = std::min<uint64_t>(sectors, sectorCount_ - s);
  const uint32_t insideBytes = uint32_t(std::min<uint64_t>(bytes, inside << shift_));
  // Whole sectors are evaluated; a caller's buffer that ends inside a
  // sector gets the bytes through ours.
  const bool partial = buffer && (insideBytes & (sectorSize_ - 1)) != 0;
  uint8_t* out = partial ? buffer_.get() : dest;
  const uint32_t errorsBefore = totalErrors_;
  if (traceRaid && g_currentDrive == this) TracePrintfA("SimIO @ sect %I64d %u bytes\n", sector, bytes);
  bool ok;
  if (!ranges_.empty()) ok = ReadThroughRanges(s, uint32_t(inside << shift_), out);
  else ok = ReadRows(s << shift_, uint32_t(inside << shift_), out);
  if (!ok) return nullptr;
  if (partial) memcpy(dest, buffer_.get(), insideBytes);
  if (insideBytes < bytes) memset(dest + insideBytes, 0, bytes - insideBytes);
  if (traceIo) {
    const int32_t mode = sectorTraceMode.load();
    if (mode == 9999) WriteTraceSectors(sector, bytes, sectorSize_, dest, "dsk", replayMember[0], replayMember[1]);
  }
  if (!buffer) {
    if (totalErrors_ == errorsBefore) {
      cacheValid_ = true;
      cacheFirst_ = s;
      cacheSectors_ = uint32_t(bytes >> shift_);
      errorsAtCache_ = totalErrors_;
    }
    return buffer_.get();
  }
  return static_cast<uint8_t*>(buffer);
}

bool RDrive::ReadThroughRanges(uint64_t a, uint32_t bytes, uint8_t* out) {
  if (currentRange_ >= ranges_.size()) currentRange_ = 0;
  {
    const RaidRange& c = ranges_[currentRange_];
    if (a < c.startLsn || a - c.startLsn >= c.sizeSectors)
      currentRange_ = LastStartingAtOrBefore(ranges_, &RaidRange::startLsn, a);
  }
  uint32_t done = 0;
  while (done < bytes) {
    if (currentRange_ >= ranges_.size()) {
      VErrorMsg(Msg(228).c_str(), int64_t(a));
      return false;
    }
    RaidRange& r = ranges_[currentRange_];
    if (a < r.startLsn || a - r.startLsn >= r.sizeSectors) {
      // A gap between ranges or past the last: nothing maps there.
      if (a >= r.startLsn + r.sizeSectors && currentRange_ + 1 < ranges_.size()) {
        ++currentRange_;
        continue;
      }
      VErrorMsg(Msg(228).c_str(), int64_t(a));
      return false;
    }
    const uint64_t left = (r.startLsn + r.sizeSectors - a) << shift_;
    const uint32_t piece = uint32_t(std::min<uint64_t>(bytes - done, left));
    if (!ReadRange(r, a, piece >> shift_, out + done)) return false;
    done += piece;
    a += piece >> shift_;
    if (done < bytes) ++currentRange_;
  }
  return true;
}

void RDrive::RangeWorkFree::operator()(RangeWork* p) const { delete p; }

bool RDrive::ReadRange(RaidRange& r, uint64_t a, uint32_t m, uint8_t* out) {
  if (!work_) work_.reset(new RangeWork);
  RangeWork& w = *work_;
  w.members = &members_;
  const int planned = PlanRange(w, r, a, m, out);
  if (planned < 0) {
    // Far-apart groups are read one at a time rather than as one huge window.
    const uint64_t L = r.logicalGroupSectors;
    const uint64_t firstPart = std::min<uint64_t>(m, L - (a - r.startLsn) % L);
    return ReadRange(r, a, uint32_t(firstPart), out) &&
           ReadRange(r, a + firstPart, uint32_t(m - firstPart), out + (firstPart << shift_));
  }
  if (!planned || !ReadMemberSegments(w)) return false;
  EvaluatePieces(w);
  return true;
}

// One piece: needs, each member's groups and the scratch layout are built in one pass, each indexing the last.
int RDrive::PlanRange(RangeWork& w, RaidRange& r, uint64_t a, uint32_t m, uint8_t* out) {
  const size_t n = members_.size();
  const uint64_t L = r.logicalGroupSectors;
  if (L == 0 || r.extents.empty() || r.startingPsn.size() != n) return 0;
  const uint64_t rel = a - r.startLsn;
  const uint64_t g0 = rel / L;
  const uint64_t o = rel - g0 * L;
  const uint64_t k = (rel + m - 1) / L - g0;
  using Need = RangeWork::Need;
  using Piece = RangeWork::Piece;

  // The part of group j the request covers: [from, to) logical sectors.
  auto span = [&](uint64_t j, uint64_t* from, uint64_t* to) {
    *from = j == 0 ? o : 0;
    *to = j == k ? o + m - k * L : L;
  };
  w.base.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t psn = r.startingPsn[i] == ~0ull ? 0 : r.startingPsn[i];
    w.base[i] = g0 * r.physicalGroupSectors[i] + psn;
  }

  // What each extent piece needs of which member. Parity is read only for
  // an extent that rebuilds (a set with every member reads its data alone).
  w.needs.clear();
  w.pieces.clear();
  w.lo.assign(n, ~0ull);
  w.hi.assign(n, 0);
  uint8_t* dst = out;
  for (uint64_t j = 0; j <= k; ++j) {
    uint64_t from, to;
    span(j, &from, &to);
    for (size_t x = r.FindExtent(uint32_t(from)); x < r.extents.size() && r.extents[x].lso < to; ++x) {
      const RaidExtent& e = r.extents[x];
      const uint64_t s0 = std::max<uint64_t>(from, e.lso), s1 = std::min<uint64_t>(to, uint64_t(e.lso) + e.length);
      if (s0 >= s1) continue;
      const uint32_t len = uint32_t((s1 - s0) << shift_);
      Piece pc{&e, dst, len, uint32_t(w.needs.size()), 0, false};
      if (e.op != kRaidOpZero) {
        const bool copy = e.op == kRaidOpXor && e.items.size() == 1;
        for (const RaidItem& it : e.items) {
          const size_t i = size_t(it.member);
          if (it.member < 0 || i >= n || !(*w.members)[i]) {
            // XOR needs them all; P/Q rebuilds what the others allow.
            if (e.op == kRaidOpXor) pc.unreadable = true;
            continue;
          }
          const uint64_t at = (j * r.physicalGroupSectors[i] + it.offset + (s0 - e.lso)) << shift_;
          w.needs.push_back(Need{at, len, uint32_t(i), copy ? dst : nullptr, nullptr});
        }
        if (pc.unreadable) w.needs.resize(pc.firstNeed);
        for (size_t q = pc.firstNeed; q < w.needs.size(); ++q) {
          const Need& nd = w.needs[q];
          w.lo[nd.member] = std::min(w.lo[nd.member], nd.at);
          w.hi[nd.member] = std::max(w.hi[nd.member], nd.at + nd.length);
        }
      }
      pc.needCount = uint32_t(w.needs.size() - pc.firstNeed);
      w.pieces.push_back(pc);
      dst += len;
    }
  }
  if (k > 0)
    for (size_t i = 0; i < n; ++i)
      if (w.lo[i] != ~0ull && w.hi[i] - w.lo[i] > kMaxJoinedWindow) return -1;

  // Each member's needs in its order; overlapping ones are read once.
  if (w.byMember.size() < n) {
    w.byMember.resize(n);
    w.groups.resize(n);
    w.segments.resize(n);
  }
  for (size_t i = 0; i < n; ++i) {
    w.byMember[i].clear();
    w.groups[i].clear();
    w.segments[i].clear();
  }
  for (uint32_t q = 0; q < w.needs.size(); ++q) w.byMember[w.needs[q].member].push_back(q);
  uint64_t scratch = 0;
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint32_t>& list = w.byMember[i];
    std::sort(list.begin(), list.end(), [&](uint32_t x, uint32_t y) {
      return w.needs[x].at != w.needs[y].at ? w.needs[x].at < w.needs[y].at : w.needs[x].length > w.needs[y].length;
    });
    for (size_t q = 0; q < list.size();) {
      RangeWork::Group g{w.needs[list[q]].at, w.needs[list[q]].at + w.needs[list[q]].length, nullptr, 0};
      size_t z = q + 1;
      while (z < list.size() && w.needs[list[z]].at < g.hi) {
        g.hi = std::max(g.hi, w.needs[list[z]].at + w.needs[list[z]].length);
        ++z;
      }
      for (size_t y = q; y < z && !g.dst; ++y) {
        const Need& nd = w.needs[list[y]];
        if (nd.dst && nd.at == g.lo && nd.at + nd.length == g.hi) g.dst = nd.dst;
      }
      if (!g.dst) {
        g.scratch = scratch;
        scratch += g.hi - g.lo;
      }
      w.groups[i].push_back(g);
      q = z;
    }
  }
  if (scratch > w.scratchBytes) {
    void* p = AlignedAlloc(size_t(scratch));
    if (!p) ShowErrorAndThrow();
    w.scratch.reset(static_cast<uint8_t*>(p));
    w.scratchBytes = scratch;
  }
  for (size_t i = 0; i < n; ++i) {
    size_t q = 0;
    for (RangeWork::Group& g : w.groups[i]) {
      if (!g.dst) g.dst = w.scratch.get() + g.scratch;
      w.segments[i].push_back(IoSegment{uint32_t(g.lo - w.lo[i]), uint32_t(g.hi - g.lo), g.dst});
      for (; q < w.byMember[i].size() && w.needs[w.byMember[i][q]].at < g.hi; ++q) {
        Need& nd = w.needs[w.byMember[i][q]];
        nd.from = g.dst + (nd.at - g.lo);
      }
    }
  }

  return 1;
}

void RDrive::EvaluatePieces(RangeWork& w) {
  const size_t n = members_.size();
  using Need = RangeWork::Need;
  using Piece = RangeWork::Piece;
  for (const Piece& pc : w.pieces) {
    const RaidExtent& e = *pc.extent;
    const Need* nd = w.needs.data() + pc.firstNeed;
    bool bad = (e.flags & kRaidFlagBad) != 0;
    if (e.op == kRaidOpZero) {
      memset(pc.dst, 0, pc.length);
      bad = true;
    } else if (pc.unreadable) {
      // A member the set does not have: the extent cannot be read.
      memset(pc.dst, 0, pc.length);
      bad = true;
      RaiseErrors();
    } else if (e.op == kRaidOpXor) {
      if (pc.needCount == 0) memset(pc.dst, 0, pc.length);
      else if (nd[0].from != pc.dst) memcpy(pc.dst, nd[0].from, pc.length);
      for (uint32_t q = 1; q < pc.needCount; ++q) XorInto(pc.dst, nd[q].from, pc.length);
    } else {
      const uint8_t* rebuilt = nullptr;
      if (gf_.Prepare(pc.length, n, &e)) {
        for (uint32_t q = 0; q < pc.needCount; ++q) gf_.SetMember(nd[q].member, nd[q].from);
        rebuilt = gf_.Rebuild();
      }
      if (rebuilt) {
        memcpy(pc.dst, rebuilt, pc.length);
      } else {
        memset(pc.dst, 0, pc.length);
        bad = true;
        RaiseErrors();
      }
    }
    if (bad) ArmMarker();
  }
}

bool RDrive::ReadMemberSegments(RangeWork& w, bool ahead) {
  const size_t n = members_.size();
  w.started.assign(n, nullptr);
  w.errorsBefore.assign(n, 0);
  w.done.assign(n, 0);
  uint64_t total = 0;
  int last = -1;
  for (size_t i = 0; i < n; ++i) {
    if (!ahead) lastWindowSector_[i] = -1;
    if (w.segments[i].empty()) continue;
    if (w.hi[i] - w.lo[i] > kMaxJoinedWindow) {
      // One group needing more of a member than it reads at once.
      ErrorMsg(Msg(138));
      return false;
    }
    if (!ahead) lastWindowSector_[i] = int64_t(w.base[i] + (w.lo[i] >> shift_) + uint64_t(memberStart_[i]));
    w.errorsBefore[i] = (*w.members)[i]->TotalErrors();
    total += w.hi[i] - w.lo[i];
    last = int(i);
  }
  // Bytes the system holds in memory are copied on this thread: a small
  // read (one member, most often) needs no other thread at all, and of a
  // large one this thread takes a member's share while the others read
  // theirs, instead of waiting idle. A read-ahead's thread copies all it
  // can: no one waits for it.
  auto cached = [&](size_t i) {
    if (nested_[i]) return false;
    const uint64_t at = w.base[i] + (w.lo[i] >> shift_) + uint64_t(memberStart_[i]);
    w.done[i] =
        at <= uint64_t(INT64_MAX) && (*w.members)[i]->ReadScatteredCached(int64_t(at), uint32_t(w.hi[i] - w.lo[i]),
                                                                          w.segments[i].data(), w.segments[i].size());
    return bool(w.done[i]);
  };
  if (total <= kCallerThreadBytes || ahead)
    for (size_t i = 0; i < n; ++i)
      if (!w.segments[i].empty()) cached(i);
  bool failed = false;
  std::exception_ptr thrown;
  try {
    for (size_t i = 0; i < n && !failed; ++i) {
      if (w.segments[i].empty() || w.done[i] || (total > kCallerThreadBytes && int(i) == last)) continue;
      if (!StartMemberSegments(w, i)) failed = true;
    }
    if (!failed && total > kCallerThreadBytes && last >= 0 && !w.done[size_t(last)] && !cached(size_t(last)) &&
        !StartMemberSegments(w, size_t(last)))
      failed = true;
  } catch (...) {
    thrown = std::current_exception();
  }
  // Every started read ends before anything returns: they write into the
  // output and the scratch buffer.
  for (size_t i = 0; i < n; ++i) {
    if (!w.started[i]) continue;
    try {
      if (w.started[i] == kReadStarted ? !(*w.members)[i]->FinishRead() : !w.started[i]) failed = true;
    } catch (...) {
      if (!thrown) thrown = std::current_exception();
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  if (failed) return false;
  for (size_t i = 0; i < n; ++i)
    if (!w.segments[i].empty() && (*w.members)[i]->TotalErrors() != w.errorsBefore[i]) {
      if (ahead) return false;
      RaiseErrors();  // zeros must not pass as data
    }
  return true;
}

bool RDrive::StartMemberSegments(RangeWork& w, size_t i) {
  const uint64_t len = w.hi[i] - w.lo[i];
  const uint64_t at = w.base[i] + (w.lo[i] >> shift_) + uint64_t(memberStart_[i]);
  Drive* d = (*w.members)[i].get();
  if (at > uint64_t(INT64_MAX)) return false;
  if (nested_[i] && !dynamic_cast<RDrive*>(d)) {
    // A virtual disk: each part read into its place, in pieces its
    // transfer size allows.
    const uint32_t most = std::max<uint32_t>(d->TransferSize() >> shift_ << shift_, 1u << shift_);
    for (const IoSegment& g : w.segments[i])
      for (uint32_t done = 0; done < g.length;) {
        const uint32_t piece = std::min(most, g.length - done);
        if (!d->ReadSectors(int64_t(at + ((uint64_t(g.offset) + done) >> shift_)), piece, kRetryPiece,
                            g.dest + done, true))
          return false;
        done += piece;
      }
    return true;
  }
  if (!EnsureMemberTransfer(d, len)) {
    ErrorMsg(Msg(138));
    return false;
  }
  if (at > uint64_t(INT64_MAX)) return false;
  if (!nested_[i]) {
    w.started[i] = d->ReadScattered(int64_t(at), uint32_t(len), w.segments[i].data(), w.segments[i].size(), false);
    return w.started[i] != nullptr;
  }
  // A nested set reads its window whole and waits; the parts are copied.
  const uint8_t* data = d->ReadSectors(int64_t(at), uint32_t(len), kRetryPiece, nullptr, true);
  if (!data) return false;
  for (const IoSegment& g : w.segments[i]) memcpy(g.dest, data + g.offset, g.length);
  return true;
}
