/*
 * Builds sector maps of striped member sets. One RaidRange covers a whole repeating period, and
 * its extents, in logical order, each name the member items that hold that stripe or, when that
 * member is missing, the surviving members and the XOR or Q operation that rebuilds it. StartRange
 * sizes the range; BuildRaid0, BuildRaid5, BuildRaid6 and BuildMd fill the extents, BuildMd taking
 * each row's members from MdRow. RowRoles turns either source into per-row roles for a set with
 * nothing missing, and BuildRaidzColumns splits one block over its columns.
 */
#include "storage/RaidMap.h"

#include <algorithm>
#include <new>

#include "foundation/Trace.h"
#include "storage/RaidParity.h"

namespace {

// A built map may hold at most this many extents (a 64-member RAID 6 set
// with a parity delay of 16 needs 63,488).
constexpr uint64_t kMaxBuiltExtents = 1u << 20;

// Clears out and adds one range of a full period: one row when every member holds data, else
// group*n rows, e.g. 8 members, group 16 and 6 data per row give 128 rows and 768 extents. The
// caps keep sector counts within 32 bits; any failure, allocation included, leaves out empty.
bool StartRange(const RaidMapParams& p, uint32_t dataPerRow, std::vector<RaidRange>* out) {
  out->clear();
  const uint64_t n = p.members;
  if (n == 0 || p.stripe == 0 || p.group == 0 || p.missing.size() != n) return false;
  const uint64_t rows = dataPerRow == n ? 1 : uint64_t(p.group) * n;
  const uint64_t extents = rows * dataPerRow;
  if (extents > kMaxBuiltExtents || extents * p.stripe > UINT32_MAX || rows * p.stripe > UINT32_MAX) return false;
  try {
    out->emplace_back();
    RaidRange& r = out->back();
    r.startLsn = 0;
    r.sizeSectors = p.sectors;
    r.logicalGroupSectors = uint32_t(extents * p.stripe);
    r.Resize(n);
    for (size_t m = 0; m < n; ++m) {
      r.startingPsn[m] = 0;
      // A missing member contributes no sectors to the group.
      r.physicalGroupSectors[m] = p.missing[m] ? 0 : uint32_t(rows * p.stripe);
    }
    r.extents.resize(extents);
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
  return true;
}

// Extent index 5 with a 128-sector stripe starts at sector 640; XOR is the op every extent starts
// with.
void SetExtent(RaidExtent& e, uint32_t index, uint32_t stripe) {
  e.length = stripe;
  e.lso = index * stripe;
  e.op = kRaidOpXor;
}

}  // namespace

void RaidRange::Resize(size_t members) {
  startingPsn.assign(members, ~0ull);
  physicalGroupSectors.assign(members, 0);
  windowLo.assign(members, ~0ull);
  windowHi.assign(members, 0);
}

// Per member, the lowest and highest offsets any item touches, shifted left by shift; members with
// no items keep lo ~0 and hi 0, and out-of-range members are ignored.
void RaidRange::ComputeWindows(size_t members, uint32_t shift) {
  windowLo.assign(members, ~0ull);
  windowHi.assign(members, 0);
  for (const RaidExtent& e : extents)
    for (const RaidItem& it : e.items) {
      if (it.member < 0 || size_t(it.member) >= members) continue;
      const uint64_t lo = uint64_t(it.offset) << shift;
      const uint64_t hi = (uint64_t(it.offset) + e.length) << shift;
      windowLo[size_t(it.member)] = std::min(windowLo[size_t(it.member)], lo);
      windowHi[size_t(it.member)] = std::max(windowHi[size_t(it.member)], hi);
    }
}

// Tries the extent found last time first, so lookups in order avoid a search; otherwise searches
// by lso and caches the result. An empty range returns 0.
size_t RaidRange::FindExtent(uint32_t lso) {
  if (extents.empty()) return 0;
  size_t i = std::min(lastExtent, extents.size() - 1);
  const RaidExtent& hint = extents[i];
  if (lso >= hint.lso && lso - hint.lso < hint.length) return i;
  lastExtent = LastStartingAtOrBefore(extents, &RaidExtent::lso, lso);
  return lastExtent;
}

namespace RaidMap {

bool BuildRaid0(const RaidMapParams& p, std::vector<RaidRange>* out) {
  if (p.members < 2 || !StartRange(p, p.members, out)) return false;
  RaidRange& r = out->back();
  for (uint32_t j = 0; j < p.members; ++j) {
    r.physicalGroupSectors[j] = p.stripe;
    RaidExtent& e = r.extents[j];
    SetExtent(e, j, p.stripe);
    e.items.push_back({0, 0, int(j)});
  }
  return true;
}

// Parity moves one member every group rows, down from n-1 for the backward rotations, up from 0
// otherwise. Symmetric rows start data just after parity, asymmetric ones at the lowest other
// member. With 4 members, backward symmetric, group 1: row 0 has parity 3 and data 0, 1, 2; row 1
// parity 2 and data 3, 0, 1.
bool BuildRaid5(const RaidMapParams& p, std::vector<RaidRange>* out) {
  const int rot = p.rotation;
  if (p.members < 3 || rot < 0 || rot > 3 || !StartRange(p, p.members - 1, out)) {
    out->clear();
    return false;
  }
  RaidRange& r = out->back();
  const int n = int(p.members);
  int parity = (rot == kRotBackwardAsymmetric || rot == kRotBackwardSymmetric) ? n - 1 : 0;
  uint32_t k = 0;
  for (uint32_t row = 0; row < p.group * p.members; ++row) {
    int m;
    if (parity == 0) m = 1;
    else if (parity == n - 1) m = 0;
    else m = (rot == kRotForwardAsymmetric || rot == kRotBackwardAsymmetric) ? 0 : parity + 1;
    for (int d = 0; d < n - 1; ++d, ++k) {
      if (m == parity) m = (m + 1) % n;
      RaidExtent& e = r.extents[k];
      SetExtent(e, k, p.stripe);
      const uint32_t offset = p.stripe * row;
      if (!p.missing[size_t(m)]) {
        e.items.push_back({0, offset, m});
      } else {
        // A lost stripe is the XOR of the same stripe on every other member, parity included.
        for (int o = 0; o < n; ++o)
          if (o != m) e.items.push_back({0, offset, o});
      }
      m = (m + 1) % n;
    }
    if ((row + 1) % p.group == 0) {
      if (rot == kRotBackwardAsymmetric || rot == kRotBackwardSymmetric) parity = parity == 0 ? n - 1 : parity - 1;
      else parity = parity == n - 1 ? 0 : parity + 1;
    }
  }
  return true;
}

// P lies just before Q cyclically; Q starts on the last member and moves back by step, 1 for
// rotations 1 and 2, 2 for 4 and 5, every group rows.
bool BuildRaid6(const RaidMapParams& p, std::vector<RaidRange>* out) {
  const int rot = p.rotation;
  if (p.members < 4 || !(rot == 1 || rot == 2 || rot == 4 || rot == 5) || !StartRange(p, p.members - 2, out)) {
    out->clear();
    return false;
  }
  RaidRange& r = out->back();
  const int n = int(p.members);
  const int step = (rot == 1 || rot == 2) ? 1 : 2;
  int q = n - 1;
  GfRotation coefficients(p.coefficientMode, p.order, n);
  std::vector<int> missing;
  for (int m = 0; m < n; ++m)
    if (p.missing[size_t(m)]) missing.push_back(m);
  uint32_t k = 0;
  for (uint32_t row = 0; row < p.group * p.members; ++row) {
    const int pm = q == 0 ? n - 1 : q - 1;
    coefficients.SetQ(q);
    int m;
    // Rotations 1 and 4 start data at the lowest member that is neither P nor Q; 2 and 5 right
    // after Q.
    if (rot == 1 || rot == 4) m = pm == 0 ? 2 : q == 0 ? 1 : 0;
    else m = (q + 1) % n;
    const uint32_t offset = p.stripe * row;
    for (int d = 0; d < n - 2; ++d, ++k) {
      RaidExtent& e = r.extents[k];
      SetExtent(e, k, p.stripe);
      if (!p.missing[size_t(m)]) {
        e.items.push_back({0, offset, m});
      } else {
        int other = -1;
        for (int x : missing)
          if (x != m) other = x;
        // With m alone lost, or Q as the other loss, m is the XOR of every member but m and Q.
        if (other < 0 || other == q) {
          for (int o = 0; o < n; ++o)
            if (o != m && o != q) e.items.push_back({0, offset, o});
        } else {
          // Two lost with Q intact: Q1 when P is lost, else Q2; gx is m's coefficient, gy the
          // other member's (0 for P), and every surviving member joins with its coefficient.
          e.op = p.missing[size_t(pm)] ? kRaidOpQ1 : kRaidOpQ2;
          e.gx = coefficients.Coefficient(m);
          e.gy = other == pm ? 0 : coefficients.Coefficient(other);
          for (int o = 0; o < n; ++o)
            if (!p.missing[size_t(o)]) e.items.push_back({coefficients.Coefficient(o), offset, o});
        }
      }
      int next = (m + 1) % n;
      // After the member before Q the walk jumps past Q.
      if (next == pm) next = (q + 1) % n;
      m = next;
    }
    if ((row + 1) % p.group == 0) {
      q = ((q - step) % n + n) % n;
    }
  }
  return true;
}

// Gives one row's P and Q members (Q is -1 with one parity), its data members in order and, for
// two parities, each data member's Q coefficient; a picks the pattern, which repeats every n rows,
// or every n-1 where Q stays on the last member.
bool MdRow(int a, int parity, int n, uint64_t row, int* pd, int* qd, std::vector<int>* data,
           std::vector<int>* coefficient) {
  data->clear();
  coefficient->clear();
  const int dd = n - parity;
  if (dd < 2 - (parity == 1 ? 0 : 0) || n < parity + 2) return false;
  const int un = int(row % uint64_t(n));
  int p = -1, q = -1;
  bool ddf = false;
  // Data index i -> member, as md's raid5_compute_sector.
  auto fill = [&](auto member) {
    for (int i = 0; i < dd; ++i) data->push_back(member(i));
  };
  if (parity == 1) {
    switch (a) {
      // With 4 members case 0 puts P on 3, 2, 1, 0 for rows 0 to 3 and data on the rest in member
      // order; cases 2 and 3 start data after P and wrap, so case 2 row 1 has P 2 and data 3, 0,
      // 1.
      case 0: p = dd - un; fill([&](int i) { return i >= p ? i + 1 : i; }); break;
      case 1: p = un; fill([&](int i) { return i >= p ? i + 1 : i; }); break;
      case 2: p = dd - un; fill([&](int i) { return (p + 1 + i) % n; }); break;
      case 3: p = un; fill([&](int i) { return (p + 1 + i) % n; }); break;
      case 4: p = 0; fill([&](int i) { return i + 1; }); break;
      case 5: p = dd; fill([&](int i) { return i; }); break;
      default: return false;
    }
    *pd = p;
    *qd = -1;
    return true;
  }
  const int un1 = int(row % uint64_t(n - 1));
  // P and Q adjacent, Q after P or on member 0 when P is last; data fills the others in member
  // order.
  auto asym = [&](int pp) {
    p = pp;
    q = p + 1;
    if (p == n - 1) {
      q = 0;
      fill([&](int i) { return i + 1; });
    } else {
      fill([&](int i) { return i >= p ? i + 2 : i; });
    }
  };
  switch (a) {
    case 0: asym(n - 1 - un); break;
    case 1: asym(un); break;
    case 2:
    case 3:
      p = a == 2 ? n - 1 - un : un;
      q = (p + 1) % n;
      fill([&](int i) { return (p + 2 + i) % n; });
      break;
    case 4: p = 0, q = 1; fill([&](int i) { return i + 2; }); break;
    case 5: p = dd, q = dd + 1; fill([&](int i) { return i; }); break;
    case 8: asym(un); ddf = true; break;
    case 9: asym(n - 1 - int((row + 1) % uint64_t(n))); ddf = true; break;
    case 10:
      p = n - 1 - un;
      q = (p + n - 1) % n;
      fill([&](int i) { return (p + 1 + i) % n; });
      ddf = true;
      break;
    case 16:
    case 17:
      // Q stays on the last member and P rotates over the other n-1: with 5 members case 16 puts P
      // on 3, 2, 1, 0 for rows 0 to 3.
      p = a == 16 ? dd - un1 : un1;
      q = n - 1;
      fill([&](int i) { return i >= p ? i + 1 : i; });
      break;
    case 18:
    case 19:
      p = a == 18 ? dd - un1 : un1;
      q = n - 1;
      fill([&](int i) { return (p + 1 + i) % (n - 1); });
      break;
    case 20: p = 0, q = n - 1; fill([&](int i) { return i + 1; }); break;
    default: return false;
  }
  *pd = p;
  *qd = q;
  // Q's coefficients, as md's syndrome order: DDF layouts by member
  // number, the others counting data members from the one after Q.
  std::vector<int> slot(size_t(n), -1);
  if (ddf) {
    for (int m = 0; m < n; ++m) slot[size_t(m)] = m;
  } else {
    // With 5 members, P 1 and Q 2, counting from member 3 gives slot 0 to member 3, 1 to 4 and 2
    // to 0.
    const int d0 = q == n - 1 ? 0 : q + 1;
    int count = 0;
    for (int k = 0, m = d0; k < n; ++k, m = (m + 1) % n)
      if (m != p && m != q) slot[size_t(m)] = count++;
  }
  for (int m : *data) coefficient->push_back(theGfTables().Pow(uint64_t(slot[size_t(m)])));
  return true;
}

// One range of n(n-1) rows with group fixed at 1, each row from MdRow; lost data is rebuilt as in
// BuildRaid6, and with one parity any loss is the XOR of the others.
bool BuildMd(const RaidMapParams& p, int parity, std::vector<RaidRange>* out) {
  out->clear();
  const int a = p.rotation - kRotMd;
  const int n = int(p.members);
  if (p.rotation < kRotMd || p.rotation > kRotMdLast || p.group != 1 || n < parity + 2 || n > 64 ||
      p.missing.size() != size_t(n) || p.stripe == 0)
    return false;
  const int dd = n - parity;
  const uint64_t rows = uint64_t(n) * uint64_t(n - 1);  // a whole period of every layout
  const uint64_t extents = rows * uint64_t(dd);
  if (extents > kMaxBuiltExtents || extents * p.stripe > UINT32_MAX || rows * p.stripe > UINT32_MAX) return false;
  std::vector<int> missing;
  for (int m = 0; m < n; ++m)
    if (p.missing[size_t(m)]) missing.push_back(m);
  try {
    out->emplace_back();
    RaidRange& r = out->back();
    r.sizeSectors = p.sectors;
    r.logicalGroupSectors = uint32_t(extents * p.stripe);
    r.Resize(size_t(n));
    for (int m = 0; m < n; ++m) {
      r.startingPsn[size_t(m)] = 0;
      r.physicalGroupSectors[size_t(m)] = p.missing[size_t(m)] ? 0 : uint32_t(rows * p.stripe);
    }
    r.extents.resize(size_t(extents));
    std::vector<int> data, coefficient;
    uint32_t k = 0;
    for (uint64_t row = 0; row < rows; ++row) {
      int pd, qd;
      if (!MdRow(a, parity, n, row, &pd, &qd, &data, &coefficient)) {
        out->clear();
        return false;
      }
      // P weighs 0, Q -1, a data member its row coefficient and anything else 0.
      auto coef = [&](int m) {
        if (m == pd) return 0;
        if (m == qd) return -1;
        for (size_t i = 0; i < data.size(); ++i)
          if (data[i] == m) return coefficient[i];
        return 0;
      };
      const uint32_t offset = uint32_t(p.stripe * row);
      for (int d = 0; d < dd; ++d, ++k) {
        const int m = data[size_t(d)];
        RaidExtent& e = r.extents[k];
        SetExtent(e, k, p.stripe);
        if (!p.missing[size_t(m)]) {
          e.items.push_back({0, offset, m});
          continue;
        }
        int other = -1;
        for (int x : missing)
          if (x != m) other = x;
        // qd is -1 with one parity, so only m is left out.
        if (parity == 1 || other < 0 || other == qd) {
          for (int o = 0; o < n; ++o)
            if (o != m && o != qd) e.items.push_back({0, offset, o});
        } else {
          e.op = p.missing[size_t(pd)] ? kRaidOpQ1 : kRaidOpQ2;
          e.gx = coef(m);
          e.gy = other == pd ? 0 : coef(other);
          for (int o = 0; o < n; ++o)
            if (!p.missing[size_t(o)]) e.items.push_back({coef(o), offset, o});
        }
      }
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
  return true;
}

// md layouts come straight from MdRow, lso counting data chunks in row order times the stripe;
// others build the RAID 5 or 6 map with nothing missing and file each single-item extent into its
// row by offset. Members no data extent uses in a row are its parity.
bool RowRoles(const RaidMapParams& params, int parity, std::vector<RaidRowRoles>* rows) {
  rows->clear();
  if (parity != 1 && parity != 2) return false;
  if (params.rotation >= kRotMd) {
    const int n = int(params.members);
    const uint64_t count = uint64_t(n) * uint64_t(n - 1);
    if (n < parity + 2 || n > 64) return false;
    rows->resize(size_t(count));
    std::vector<int> data, coefficient;
    for (uint64_t row = 0; row < count; ++row) {
      RaidRowRoles& rr = (*rows)[size_t(row)];
      if (!MdRow(params.rotation - kRotMd, parity, n, row, &rr.p, &rr.q, &data, &coefficient)) return false;
      rr.data = data;
      if (parity == 2) rr.coefficient = coefficient;
      for (size_t d = 0; d < data.size(); ++d)
        rr.lso.push_back(uint32_t((row * data.size() + d) * params.stripe));
    }
    return true;
  }
  RaidMapParams p = params;
  p.missing.assign(p.members, false);
  std::vector<RaidRange> ranges;
  if (!(parity == 1 ? BuildRaid5(p, &ranges) : BuildRaid6(p, &ranges)) || ranges.size() != 1) return false;
  const RaidRange& r = ranges[0];
  const uint32_t n = p.members;
  // group*n rows: the first member's group sectors over the stripe.
  const uint32_t count = r.physicalGroupSectors[0] / p.stripe;
  rows->resize(count);
  for (const RaidExtent& e : r.extents) {
    if (e.items.size() != 1) return false;
    const uint32_t row = e.items[0].offset / p.stripe;
    if (row >= count) return false;
    (*rows)[row].data.push_back(e.items[0].member);
    (*rows)[row].lso.push_back(e.lso);
  }
  GfRotation coefficients(p.coefficientMode, p.order, int(n));
  for (RaidRowRoles& row : *rows) {
    std::vector<bool> holds(n, false);
    for (int m : row.data) holds[size_t(m)] = true;
    std::vector<int> free;
    for (uint32_t m = 0; m < n; ++m)
      if (!holds[m]) free.push_back(int(m));
    if (free.size() != size_t(parity)) return false;
    if (parity == 1) {
      row.p = free[0];
      continue;
    }
    // P lies just before Q, cyclically.
    row.q = (free[0] + 1) % int(n) == free[1] ? free[1] : free[0];
    // With 5 members and free 0 and 4, 1 is not 4, so Q is 0 and P 4; free 2 and 3 give P 2 and Q
    // 3.
    row.p = row.q == free[0] ? free[1] : free[0];
    coefficients.SetQ(row.q);
    for (int m : row.data) row.coefficient.push_back(coefficients.Coefficient(m));
  }
  return true;
}

// Prints each range's sizes, per-member group sizes and starts, then every extent as its op and
// member:offset items, with coefficients for Q1 and Q2; every value is cast to 32 bits.
void TraceRanges(const std::vector<RaidRange>& ranges, size_t members) {
  TracePrintfA("RAID settings with %ld ranges\n", int32_t(ranges.size()));
  for (size_t i = 0; i < ranges.size(); ++i) {
    const RaidRange& r = ranges[i];
    TracePrintfA("Range %ld\n", int32_t(i));
    TracePrintfA("nGroupLSizeS %ld\n", int32_t(r.logicalGroupSectors));
    for (size_t m = 0; m < members && m < r.startingPsn.size(); ++m) {
      TracePrintfA("pGroupPSizeS[%d] %ld\n", int(m), int32_t(r.physicalGroupSectors[m]));
      TracePrintfA("pStartingPSN[%d] %ld\n", int(m), int32_t(r.startingPsn[m]));
    }
    TracePrintfA("nSizeS %ld\n", int32_t(r.sizeSectors));
    TracePrintfA("nStartingLSN %ld\n", int32_t(r.startLsn));
    TracePrintfA("%ld extents\n", int32_t(r.extents.size()));
    for (const RaidExtent& e : r.extents) {
      const bool pq = e.op == kRaidOpQ1 || e.op == kRaidOpQ2;
      if (e.op == kRaidOpQ1)
        TracePrintfA("LSO %ld Leng %ld %s g_x=%ld(", int32_t(e.lso), int32_t(e.length), "Q1", int32_t(e.gx));
      else if (e.op == kRaidOpQ2)
        TracePrintfA("LSO %ld Leng %ld %s g_x=%ld g_y=%ld(", int32_t(e.lso), int32_t(e.length), "Q2", int32_t(e.gx),
                     int32_t(e.gy));
      else
        TracePrintfA("LSO %ld Leng %ld %s(", int32_t(e.lso), int32_t(e.length), e.op == kRaidOpZero ? "ZERO" : "XOR");
      for (size_t j = 0; j < e.items.size(); ++j) {
        const RaidItem& it = e.items[j];
        if (j) TracePrintfA(",");
        if (pq) TracePrintfA("%ld:%ld:%ld", int32_t(it.member), int32_t(it.offset), int32_t(it.coefficient));
        else TracePrintfA("%ld:%ld", int32_t(it.member), int32_t(it.offset));
      }
      TracePrintfA(")\n");
    }
  }
}

// Splits a block at unit offset b over n devices with p parity columns, a unit being 1 << shift
// and s the size in units. Column c is on device (b%n + c) mod n, at row b/n, or the next row once
// it wraps; the first bc columns get one more unit. table needs n entries; returns the column
// count, 0 on bad input or a zero size.
uint64_t BuildRaidzColumns(uint64_t b, uint64_t size, uint64_t n, uint64_t p, uint32_t shift, RaidzColumn* table) {
  if (n == 0 || p >= n || shift >= 32) return 0;
  const uint64_t s = size >> shift;
  const uint64_t f = b % n;
  const uint64_t o = b / n;
  const uint64_t q = s / (n - p);
  const uint64_t r = s - q * (n - p);
  // n 5, p 1, s 10: q 2 and r 2, so 3 columns of 3 units and 2 of 2, 13 in all; a is n when q is
  // nonzero, else bc.
  const uint64_t bc = r == 0 ? 0 : r + p;
  const uint64_t a = q == 0 ? bc : n;
  for (uint64_t c = 0; c < a; ++c) {
    RaidzColumn& col = table[c];
    col.devIdx = int(f + c < n ? f + c : f + c - n);
    col.offset = f + c < n ? o : o + 1;
    col.size = uint32_t((c < bc ? q + 1 : q) << shift);
  }
  // With one parity and bit 20 of b << shift set, the first two columns trade device and offset.
  if (p == 1 && a >= 2 && ((b << shift) & (uint64_t(1) << 20))) {
    std::swap(table[0].devIdx, table[1].devIdx);
    std::swap(table[0].offset, table[1].offset);
  }
  return a;
}

}  // namespace RaidMap
