// A RAID-Z set's reads: row by row, and whole blocks rebuilt from parity.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "storage/RDrive.h"

namespace {

constexpr uint32_t kMiB = 0x100000;
// RAID-Z members keep their labels and boot block in front of the data.
constexpr uint64_t kRaidzDataStart = 4 * kMiB;

}  // namespace

// ---- row by row (RAID-Z sets) ----

bool RDrive::ReadRows(uint64_t u, uint32_t bytes, uint8_t* out) {
  // A zero row size would divide by zero in the row loop, so such a set cannot be read by rows.
  if (rowBytes_ == 0) return false;
  const uint64_t end = u + bytes;
  const int healedBefore = -1;
  // Holds the member healed in this request, or -1 while there is none. Only one row per request
  // gets the rebuild-and-reread attempt.
  int marked = healedBefore;
  // Walks each row that the byte range [u, end) touches. Example: rowBytes_ 0x10000, u 0x18000 and
  // bytes 0x10000 give row 1 (from 0x8000, to 0x10000, into out), then row 2 (from 0, to 0x8000,
  // into out + 0x8000).
  for (uint64_t row = u / rowBytes_; row * rowBytes_ < end; ++row) {
    const uint64_t rowStart = row * rowBytes_;
    const uint32_t from = uint32_t(std::max(u, rowStart) - rowStart);
    const uint32_t to = uint32_t(std::min(end, rowStart + rowBytes_) - rowStart);
    uint8_t* dst = out + (rowStart + from - u);
    // These are the error counts before the read. A member whose count grows during ReadRow is
    // taken as the one that failed in this row.
    std::vector<uint32_t> before(members_.size());
    for (size_t i = 0; i < members_.size(); ++i) before[i] = members_[i] ? members_[i]->TotalErrors() : 0;
    // A false return, meaning a member read could not be started or finished, ends the whole
    // request.
    if (!ReadRow(row, from, to, dst, -1)) return false;
    int failing = -1, failures = 0;
    for (size_t i = 0; i < members_.size(); ++i)
      if (members_[i] && members_[i]->TotalErrors() != before[i]) {
        failing = int(i);
        ++failures;
      }
    if (failures == 0) continue;
    // Heal once per request: read the row again with the failing member
    // rebuilt from the others.
    if (failures == 1 && missing_.empty() && marked < 0) {
      marked = failing;
      for (size_t i = 0; i < members_.size(); ++i) before[i] = members_[i] ? members_[i]->TotalErrors() : 0;
      // Rereads with the failing member treated as missing, so its chunk comes from the other
      // members and replaces the bytes already in dst.
      if (!ReadRow(row, from, to, dst, failing)) return false;
      // The reread counts as clean when no member other than the failing one gained errors. In
      // that case the row raises nothing.
      bool clean = true;
      for (size_t i = 0; i < members_.size(); ++i)
        if (int(i) != failing && members_[i] && members_[i]->TotalErrors() != before[i]) clean = false;
      if (clean) continue;
    }
    // Reached on several failures, a missing member, a second failing row or an unclean reread.
    // The bytes read stay in out and the call still returns true.
    RaiseErrors();
  }
  return true;
}

// The request's part [from, to) of one row into out.
bool RDrive::ReadRow(uint64_t row, uint32_t from, uint32_t to, uint8_t* out, int treatAsMissing) {
  const int n = int(members_.size());
  const int parity = ParityCount();
  const uint32_t chunk = uint32_t(settings_.stripeBytes);
  // pp moves to the next member every parityGroup rows. q is mirrored to n-1-pp for rotations 1
  // and 2, and with two parities p sits just before q. Example: n 4, parityGroup 1, row 5,
  // rotation 0 give pp 1, q 1, p 0, holders 2 and 3.
  const int pp = int((row / uint64_t(settings_.parityGroup)) % uint64_t(n));
  const int rot = settings_.rotation;
  const int q = (rot == 1 || rot == 2) ? n - 1 - pp : pp;
  const int p = parity == 2 ? (q + n - 1) % n : -1;
  // The members holding the row's chunks, in order.
  std::vector<int> holder;
  // Rotation 2 lists the data chunks starting just after q and wrapping around. Other rotations
  // list members in ascending order, skipping p and q. Example: n 4, rotation 2, row 5 give q 2, p
  // 1, holders 3 then 0.
  if (rot == 2) {
    for (int c = 0; c < n - parity; ++c) holder.push_back((q + 1 + c) % n);
  } else {
    for (int m = 0; m < n; ++m)
      if (m != q && m != p) holder.push_back(m);
  }
  // With two parities, a lost data chunk that overlaps the request goes to the P/Q path when at
  // most two of data, P and Q are gone. Every other case takes the single-parity path below.
  if (parity == 2) {
    // Data members gone from a row: P, or P and Q, rebuild them.
    auto gone = [&](int m) { return m >= 0 && (!members_[size_t(m)] || m == treatAsMissing); };
    std::vector<int> lostData;
    bool wanted = false;
    for (size_t c = 0; c < holder.size(); ++c) {
      if (!gone(holder[c])) continue;
      lostData.push_back(int(c));
      // Chunk c covers bytes [c*chunk, (c+1)*chunk) of the row.
      wanted = wanted || (uint64_t(c) * chunk < to && uint64_t(c + 1) * chunk > from);
    }
    const size_t lostAll = lostData.size() + (gone(p) ? 1 : 0) + (gone(q) ? 1 : 0);
    if (wanted && lostAll <= 2)
      return ReadRowPQ(row, from, to, out, holder, p, q, lostData);
  }
  // The member to rebuild is the one the caller treats as missing, else the set's first missing
  // member.
  int lost = treatAsMissing;
  if (lost < 0 && !missing_.empty()) lost = missing_[0];
  int lostChunk = -1;
  // lostChunk stays -1 when the lost member holds parity or a chunk outside the request, so the
  // plain path is taken.
  for (size_t c = 0; c < holder.size(); ++c)
    if (holder[c] == lost && uint64_t(c) * chunk < to && uint64_t(c + 1) * chunk > from) lostChunk = int(c);
  // Each member holds one chunk per row, so the row starts at byte row*chunk of every member.
  // Example: chunk 0x10000, shift_ 9, row 3 give sector 0x180.
  const uint64_t memberSector = (row * chunk) >> shift_;

  // member is -1 for an absent member. data first holds StartMemberRead's result, then
  // FinishMemberRead's bytes.
  struct Part {
    int member;
    uint32_t offset, length;  // inside the chunk
    uint8_t* data = nullptr;
  };
  std::vector<Part> parts;
  if (lostChunk < 0) {
    for (size_t c = 0; c < holder.size(); ++c) {
      const uint64_t c0 = uint64_t(c) * chunk, c1 = c0 + chunk;
      if (c1 <= from || c0 >= to) continue;
      // This is the request trimmed to the chunk. Example: chunk 0x10000, from 0x8000, to 0x18000
      // give chunk 0 at offset 0x8000 length 0x8000 and chunk 1 at offset 0 length 0x8000.
      const uint32_t a = uint32_t(std::max<uint64_t>(from, c0) - c0), b = uint32_t(std::min<uint64_t>(to, c1) - c0);
      // A second member gone (RAID-Z2): its chunk cannot be had.
      parts.push_back({members_[size_t(holder[c])] ? holder[c] : -1, a, b - a});
    }
  } else {
    // Every other member of the row reads its whole chunk: the lost one is
    // their XOR (RAID-Z2 rows rebuild with P, leaving Q out).
    for (int m = 0; m < n; ++m) {
      // With one parity, q is the parity member and stays in the XOR. With two, P is used and Q is
      // skipped.
      if (m == lost || m == (parity == 2 ? q : -1)) continue;
      if (!members_[size_t(m)]) {
        // A second member gone in this row: its chunk cannot be had.
        memset(out, 0, to - from);
        RaiseErrors();
        ArmMarker();
        return true;
      }
      parts.push_back({m, 0, chunk});
    }
  }
  // Every read is started before any is finished, so the members work at the same time. sector
  // adds the chunk offset to the row's start.
  for (Part& pt : parts) {
    if (pt.member < 0) continue;
    const uint64_t sector = memberSector + (pt.offset >> shift_);
    if (!EnsureMemberTransfer(size_t(pt.member), pt.length) ||
        !(pt.data = StartMemberRead(size_t(pt.member), sector, pt.length)))
      return false;
  }
  bool failed = false;
  // Each started read is finished even after one has failed, before false is returned.
  for (Part& pt : parts) {
    if (pt.member < 0) continue;
    pt.data = FinishMemberRead(size_t(pt.member), pt.data);
    if (!pt.data) failed = true;
  }
  if (failed) return false;
  if (lostChunk < 0) {
    // parts were pushed in the same chunk order, so i walks them in step with the overlapping
    // chunks.
    size_t i = 0;
    for (size_t c = 0; c < holder.size(); ++c) {
      const uint64_t c0 = uint64_t(c) * chunk, c1 = c0 + chunk;
      if (c1 <= from || c0 >= to) continue;
      const Part& pt = parts[i++];
      uint8_t* to0 = out + (std::max<uint64_t>(from, c0) - from);
      if (pt.member >= 0) {
        memcpy(to0, pt.data, pt.length);
      } else {
        // An absent member's part comes out as zeros, with errors raised.
        memset(to0, 0, pt.length);
        RaiseErrors();
        ArmMarker();
      }
    }
    return true;
  }
  // The XOR of every whole chunk read, data and parity, gives the lost chunk in scratch_. scratch_
  // grows on demand and is kept between calls.
  if (scratch_.size() < chunk) scratch_.resize(chunk);
  memcpy(scratch_.data(), parts[0].data, chunk);
  for (size_t i = 1; i < parts.size(); ++i) XorInto(scratch_.data(), parts[i].data, chunk);
  for (size_t c = 0; c < holder.size(); ++c) {
    const uint64_t c0 = uint64_t(c) * chunk, c1 = c0 + chunk;
    if (c1 <= from || c0 >= to) continue;
    const uint64_t a = std::max<uint64_t>(from, c0), b = std::min<uint64_t>(to, c1);
    const uint8_t* src = nullptr;
    // The lost chunk is copied from scratch_ and the others from their member's whole chunk, at
    // the same in-chunk offset.
    if (int(c) == lostChunk) {
      src = scratch_.data();
    } else {
      for (const Part& pt : parts)
        if (pt.member == holder[c]) src = pt.data;
    }
    memcpy(out + (a - from), src + (a - c0), size_t(b - a));
  }
  return true;
}

// A RAID-Z2 row missing two of its members, or a data member and P: the
// present members' whole chunks, then the lost data chunks from P and Q
// as a RAID-Z2 block's columns (Q's coefficient of data chunk k of d is
// 2^(d - 1 - k)).
bool RDrive::ReadRowPQ(uint64_t row, uint32_t from, uint32_t to, uint8_t* out, const std::vector<int>& holder, int p,
                       int q, const std::vector<int>& lostData) {
  const uint32_t chunk = uint32_t(settings_.stripeBytes);
  const uint64_t memberSector = (row * chunk) >> shift_;
  // Columns: 0 P, 1 Q, then the data chunks in order.
  std::vector<int> column{p, q};
  // Data chunk k becomes column k + 2, which the final copy relies on.
  column.insert(column.end(), holder.begin(), holder.end());
  const size_t count = column.size();
  std::vector<uint8_t*> data(count, nullptr);
  std::vector<bool> present(count, false);
  for (size_t c = 0; c < count; ++c) {
    // A data chunk counted as lost is left unread even when its member is open, as when the caller
    // treats that member as missing.
    const bool lostHere = c >= 2 && std::find(lostData.begin(), lostData.end(), int(c - 2)) != lostData.end();
    present[c] = !lostHere && members_[size_t(column[c])] != nullptr;
  }
  for (size_t c = 0; c < count; ++c) {
    if (!present[c]) continue;
    const size_t m = size_t(column[c]);
    // Present columns are read whole from the row's start. All reads are started first and
    // finished afterwards.
    if (!EnsureMemberTransfer(m, chunk) || !(data[c] = StartMemberRead(m, memberSector, chunk))) return false;
  }
  bool failed = false;
  std::vector<std::vector<uint8_t>> held(count);
  for (size_t c = 0; c < count; ++c) {
    if (!present[c]) continue;
    const uint8_t* got = FinishMemberRead(size_t(column[c]), data[c]);
    if (!got) {
      failed = true;
      continue;
    }
    // Each finished chunk is copied into held, so the rebuild has its own bytes for every column.
    held[c].assign(got, got + chunk);
  }
  if (failed) return false;
  std::vector<uint8_t> first(chunk, 0), second;
  // first starts as zeros, so XORing P and the present data chunks into it leaves the lost chunk.
  if (lostData.size() == 1 && present[0]) {
    // One data chunk and P at hand: their XOR (Q left out).
    for (size_t c = 0; c < count; ++c)
      if (present[c] && c != 1) XorInto(first.data(), held[c].data(), chunk);
  } else if (!RebuildRowPQ(held, present, lostData, chunk, &first, &second)) {
    return false;
  }
  for (size_t k = 0; k < holder.size(); ++k) {
    const uint64_t c0 = uint64_t(k) * chunk, c1 = c0 + chunk;
    if (c1 <= from || c0 >= to) continue;
    const uint64_t a = std::max<uint64_t>(from, c0), b = std::min<uint64_t>(to, c1);
    // Each chunk's source is first for lostData[0], second for lostData[1], and otherwise the held
    // copy of column k + 2.
    const uint8_t* src = int(k) == lostData[0]                          ? first.data()
                         : lostData.size() == 2 && int(k) == lostData[1] ? second.data()
                                                                         : held[k + 2].data();
    memcpy(out + (a - from), src + (a - c0), size_t(b - a));
  }
  return true;
}

bool RDrive::RebuildRowPQ(const std::vector<std::vector<uint8_t>>& held, const std::vector<bool>& present,
                          const std::vector<int>& lostData, uint32_t chunk, std::vector<uint8_t>* first,
                          std::vector<uint8_t>* second) {
  const size_t count = held.size();
  RaidExtent e;
  // The operation is chosen by how many data columns are lost.
  e.op = lostData.size() == 2 ? kRaidOpQ2 : kRaidOpQ1;
  for (size_t c = 0; c < count; ++c) {
    // Coefficient 0 marks P and -1 marks Q; data column c gets Pow(count - 1 - c). Example: count
    // 6 (four data chunks) gives Pow(3) for column 2 down to Pow(0) for column 5.
    const int coefficient = c == 0 ? 0 : c == 1 ? -1 : theGfTables().Pow(int(count - 1 - c));
    e.items.push_back({coefficient, 0, int(c)});
  }
  // gx and gy are the lost columns' own coefficients, computed with the same formula from column
  // index lostData + 2. gy is 0 when only one column is lost.
  e.gx = theGfTables().Pow(int(count - 1 - (size_t(lostData[0]) + 2)));
  e.gy = lostData.size() == 2 ? theGfTables().Pow(int(count - 1 - (size_t(lostData[1]) + 2))) : 0;
  if (!gf_.Prepare(chunk, count, &e)) return false;
  // Only present columns are handed in. The results of Rebuild and Out2 are copied into first and
  // second.
  for (size_t c = 0; c < count; ++c)
    if (present[c]) gf_.SetMember(c, held[c].data());
  const uint8_t* x = gf_.Rebuild();
  if (!x) return false;
  first->assign(x, x + chunk);
  if (lostData.size() == 2) second->assign(gf_.Out2(), gf_.Out2() + chunk);
  return true;
}

// ---- RAID-Z blocks ----

int RDrive::RAIDZRead(void* buffer, uint64_t offset, uint64_t size, uint32_t unitShift) {
  const int parity = ParityCount();
  // Returns 0 (not read) for a set that is not RAID-Z, has no parity or no members, or for a unit
  // shift of 32 or more.
  if (!IsRaidz() || parity < 1 || members_.empty() || unitShift >= 32) return 0;
  // The unit is never smaller than a sector.
  const uint32_t unit = std::max(unitShift, shift_);
  // size is rounded up to whole units. Example: unit 12, size 5000 give 8192.
  const uint64_t rounded = (size + (uint64_t(1) << unit) - 1) >> unit << unit;
  // Nothing over 64 MiB is read, and without a caller's buffer nothing larger than buffer_.
  if (rounded == 0 || rounded > 64 * kMiB || (!buffer && rounded > bufferBytes_)) {
    ErrorMsg(Msg(138));
    return 0;
  }
  uint8_t* dest = buffer ? static_cast<uint8_t*>(buffer) : buffer_.get();
  // Reading into buffer_ overwrites what it held, so cacheValid_ is cleared first.
  if (!buffer) cacheValid_ = false;
  const size_t n = members_.size();
  std::vector<RaidzColumn> cols(n);
  // offset is in sectors: << shift_ turns it into bytes, and >> unit turns that into units for the
  // column map.
  const uint64_t count =
      RaidMap::BuildRaidzColumns((offset << shift_) >> unit, rounded, n, uint64_t(parity), unit, cols.data());
  // The columns' places in units, as member sectors.
  for (uint64_t c = 0; c < count; ++c) cols[c].offset <<= unit - shift_;
  if (traceRaid) {
    TracePrintfA("RAIDZRead offset 0x%08x%08x psize %u sects\n", uint32_t(offset >> 32), uint32_t(offset),
                 uint32_t(rounded >> shift_));
    for (uint64_t c = 0; c < count; ++c)
      TracePrintfA("***devIdx, offset, size: %d, %I64d, %d\n", cols[c].devIdx, int64_t(cols[c].offset),
                   int(cols[c].size));
  }
  if (count == 0) return 0;
  // Which columns have no member; parity is read only when one of them
  // holds data.
  std::vector<size_t> lost;
  // Columns below parity are the parity columns, so dataLost means some data column has no member.
  for (uint64_t c = 0; c < count; ++c)
    if (!members_[size_t(cols[c].devIdx)]) lost.push_back(size_t(c));
  bool dataLost = false;
  for (size_t c : lost)
    if (c >= size_t(parity)) dataLost = true;
  // More lost columns than parities cannot be rebuilt.
  if (lost.size() > size_t(parity)) return 0;
  std::vector<std::vector<uint8_t>> parityBuffers(static_cast<size_t>(parity));
  std::vector<uint8_t*> started(count, nullptr);
  std::vector<uint32_t> before(n, 0);
  for (size_t i = 0; i < n; ++i) before[i] = members_[i] ? members_[i]->TotalErrors() : 0;
  uint64_t at = 0;
  // Parity columns get zeroed buffers of their own. Data columns are laid end to end in dest in
  // column order and must fill rounded exactly.
  for (uint64_t c = 0; c < count; ++c) {
    RaidzColumn& col = cols[c];
    if (c < uint64_t(parity)) {
      parityBuffers[c].assign(col.size, 0);
      col.buffer = parityBuffers[c].data();
    } else {
      col.buffer = dest + at;
      at += col.size;
    }
  }
  if (at != rounded) return 0;
  // Each member's data starts kRaidzDataStart bytes in, which is 8192 sectors when shift_ is 9.
  const uint64_t skip = kRaidzDataStart >> shift_;
  bool failed = false;
  for (uint64_t c = 0; c < count && !failed; ++c) {
    RaidzColumn& col = cols[c];
    const size_t m = size_t(col.devIdx);
    // Absent members are skipped. Parity columns are skipped too unless a data column must be
    // rebuilt.
    if (!members_[m] || (c < uint64_t(parity) && !dataLost)) continue;
    if (!EnsureMemberTransfer(m, col.size) || !(started[c] = StartMemberRead(m, col.offset + skip, col.size)))
      failed = true;
  }
  // Every started read is finished and copied into its column buffer, even after a failure.
  for (uint64_t c = 0; c < count; ++c) {
    if (!started[c]) continue;
    uint8_t* d = FinishMemberRead(size_t(cols[c].devIdx), started[c]);
    if (!d) failed = true;
    else memcpy(cols[c].buffer, d, cols[c].size);
    cols[c].readResult = d;
  }
  if (failed) return 0;
  // Errors are raised for each member whose count grew during this read, while the data read is
  // kept.
  for (size_t i = 0; i < n; ++i)
    if (members_[i] && members_[i]->TotalErrors() != before[i]) RaiseErrors();
  if (!dataLost) {
    if (traceRaid) TracePrintfA("Exiting RAIDZRead.\n");
    return 1;
  }

  // Columns of unequal size count as zero-padded.
  const size_t width = cols[0].size;
  std::vector<std::vector<uint8_t>> padded(count);
  auto columnData = [&](uint64_t c) -> const uint8_t* {
    if (cols[c].size == width) return cols[c].buffer;
    padded[c].assign(width, 0);
    memcpy(padded[c].data(), cols[c].buffer, cols[c].size);
    return padded[c].data();
  };
  std::vector<size_t> lostData;
  for (size_t c : lost)
    if (c >= size_t(parity)) lostData.push_back(c);
  // lost lists columns in ascending order, so P (column 0) is lost exactly when it comes first.
  const bool pLost = !lost.empty() && lost[0] == 0;
  if (lostData.size() == 1 && !pLost) {
    // XOR of P and the other data columns (Q left out).
    std::vector<uint8_t> x(width, 0);
    for (uint64_t c = 0; c < count; ++c)
      if (c != lostData[0] && (c == 0 || c >= uint64_t(parity))) XorInto(x.data(), columnData(c), width);
    memcpy(cols[lostData[0]].buffer, x.data(), cols[lostData[0]].size);
  } else {
    // P and Q: column k of the data holds coefficient 2^(columns - 1 - k).
    RaidExtent e;
    // These are the same coefficients as for rows: 0 marks P, -1 marks Q, and column c gets
    // Pow(count - 1 - c).
    e.op = lostData.size() == 2 ? kRaidOpQ2 : kRaidOpQ1;
    for (uint64_t c = 0; c < count; ++c) {
      const int coefficient = c == 0 ? 0 : c == 1 ? -1 : theGfTables().Pow(count - 1 - c);
      e.items.push_back({coefficient, 0, int(c)});
    }
    e.gx = theGfTables().Pow(count - 1 - lostData[0]);
    e.gy = lostData.size() == 2 ? theGfTables().Pow(count - 1 - lostData[1]) : 0;
    if (!gf_.Prepare(width, count, &e)) return 0;
    for (uint64_t c = 0; c < count; ++c)
      if (std::find(lost.begin(), lost.end(), size_t(c)) == lost.end()) gf_.SetMember(size_t(c), columnData(c));
    const uint8_t* x = gf_.Rebuild();
    if (!x) return 0;
    memcpy(cols[lostData[0]].buffer, x, cols[lostData[0]].size);
    if (lostData.size() == 2) memcpy(cols[lostData[1]].buffer, gf_.Out2(), cols[lostData[1]].size);
  }
  if (traceRaid) TracePrintfA("Exiting RAIDZRead.\n");
  return 1;
}
