// The parts of the layout check that need no drive: the chunk map of a
// candidate layout and the volume structures that tell a right layout
// from a wrong one.
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "foundation/Crc32c.h"
#include "storage/RaidLayoutCheck.h"
#include "storage/RaidMap.h"

namespace {

// Little-endian: bytes 0x34 0x12 read as 0x1234.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }
bool Pow2(uint64_t v) { return v && !(v & (v - 1)); }
bool Zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Counts structures in and out of place; false once a candidate is
// clearly wrong.
struct Tally {
  RaidContentEvidence* e;
  int giveUpAfter;
  // Returns false, telling the probe to stop, once giveUpAfter is positive, at least that many are
  // bad and bad outnumber good: with 8, 8 bad against 3 good stops, against 9 good goes on. A
  // giveUpAfter of zero or less never stops.
  bool Add(bool ok) {
    ok ? ++e->good : ++e->bad;
    return !(giveUpAfter > 0 && e->bad >= giveUpAfter && e->good < e->bad);
  }
};

// At most this many structures are read of one volume.
constexpr uint64_t kSamples = 1024;

// The first run of a record's unnamed $DATA.
struct Run {
  uint64_t clusters = 0, initialized = 0;
  int64_t lcn = 0;
};
// Reads the record of rec bytes at byte offset at and decodes only the first run of its first
// nonresident, unnamed $DATA starting at VCN 0. False on no FILE signature, a malformed or end
// attribute first, or a sparse run; clusters is ORed in, so out must start zeroed, as a default
// Run does.
bool ReadDataRun(const RaidLogicalReader& read, uint64_t at, uint32_t rec, Run* out) {
  std::vector<uint8_t> r(rec);
  if (!read(at, rec, r.data()) || std::memcmp(r.data(), "FILE", 4) != 0) return false;
  // The update sequence's words back in place, where the record says so.
  const uint32_t usa = U16(r.data() + 4), usaCount = U16(r.data() + 6);
  // Each later 512-byte sector k gets its last two bytes back from word k of the array, e.g. bytes
  // 510-511 and 1022-1023 with usaCount 3.
  if (usaCount >= 2 && usa + 2ull * usaCount <= rec && (usaCount - 1) * 512ull <= rec)
    for (uint32_t k = 1; k < usaCount; ++k) std::memcpy(r.data() + k * 512 - 2, r.data() + usa + 2 * k, 2);
  for (uint64_t off = U16(r.data() + 0x14); off + 16 <= rec;) {
    const uint8_t* a = r.data() + off;
    const uint32_t type = U32(a), len = U32(a + 4);
    // A length under 16 would stall off, so it is rejected.
    if (type == 0xFFFFFFFFu || len < 16 || off + len > rec) return false;
    if (type == 0x80 && a[8] == 1 && a[9] == 0 && len >= 0x40 && U64(a + 0x10) == 0) {
      const uint32_t runs = U16(a + 0x20);
      if (runs >= len) return false;
      const uint8_t h = a[runs];
      // Low nibble counts length bytes, high nibble offset bytes, so 0x31 means one and three.
      const uint32_t lb = h & 15, ob = h >> 4;
      if (lb < 1 || lb > 8 || ob > 8 || runs + 1 + lb + ob > len) return false;
      for (uint32_t k = 0; k < lb; ++k) out->clusters |= uint64_t(a[runs + 1 + k]) << (8 * k);
      uint64_t lcn = 0;
      for (uint32_t k = 0; k < ob; ++k) lcn |= uint64_t(a[runs + 1 + lb + k]) << (8 * k);
      // Offset bytes 0x00 0x80 give 0x8000; bit 15 is set, so the upper bytes fill with ones.
      if (ob && ob < 8 && (lcn >> (8 * ob - 1)) & 1) lcn |= ~0ull << (8 * ob);  // sign-extended
      out->lcn = int64_t(lcn);
      out->initialized = U64(a + 0x38);
      return ob != 0;
    }
    off += len;
  }
  return false;
}

// Samples MFT records, then $LogFile pages, feeding each verdict to t; what is set after each
// stage only if t never gave up.
void ProbeNtfs(const RaidLogicalReader& read, uint64_t v, const uint8_t* b, Tally& t) {
  const uint32_t bps = U16(b + 0x0B);
  if (bps < 256 || bps > 4096 || !Pow2(bps)) return;
  const uint8_t rawSpc = b[0x0D];
  // Bytes above 0x80 encode 2^(256 - byte) sectors, so 0xF4 gives 4096; too large an exponent
  // becomes 0 and fails below.
  uint64_t spc = rawSpc <= 0x80 ? rawSpc : (256 - rawSpc <= 20 ? 1ull << (256 - rawSpc) : 0);
  const uint64_t cluster = spc * bps;
  if (cluster == 0 || cluster > (2u << 20)) return;
  const uint64_t mftLcn = U64(b + 0x30);
  const int8_t cpr = int8_t(b[0x40]);
  // A negative value -x means 2^x bytes: 0xF6 gives 1024.
  const uint64_t rec = cpr > 0 ? uint64_t(cpr) * cluster : (cpr < 0 && cpr >= -16 ? 1ull << -cpr : 0);
  if (rec < 256 || rec > 65536 || rec % 256 || mftLcn > (1ull << 40)) return;
  const uint64_t mft = v + mftLcn * cluster;
  // $MFT's own unnamed $DATA: the first run and the initialised size bound
  // the records read.
  Run mftData;
  if (!ReadDataRun(read, mft, uint32_t(rec), &mftData)) return;
  // Bounding clusters first keeps clusters * cluster from overflowing; e.g. 256 clusters of 4096
  // bytes, 1 MiB initialised and 1024-byte records give 1024 records.
  uint64_t records = mftData.clusters < (1ull << 40) ? std::min(mftData.clusters * cluster, mftData.initialized) / rec : 0;
  if (records < 2) return;
  records = std::min<uint64_t>(records, 1 << 20);
  // With 100000 records the stride is 97, about 1031 reads.
  const uint64_t stride = std::max<uint64_t>(1, records / kSamples);
  uint8_t h[48];
  for (uint64_t i = 0; i < records; i += stride) {
    if (!read(mft + i * rec, sizeof h, h)) continue;
    if (Zero(h, 4) || std::memcmp(h, "BAAD", 4) == 0) continue;
    // A record of NTFS 3.1 holds its own number; one of 3.0 (update
    // sequence at 0x2A) only its signature.
    const uint32_t at = U16(h + 4);
    // mkntfs leaves its reserved records (16-23) unnumbered and not in use.
    if (at >= 0x30 && U32(h + 0x2C) == 0 && i != 0 && !(U16(h + 0x16) & 1)) continue;
    // In the right layout record i sits at mft + i*rec, so a FILE header numbered i, or a 3.0 one,
    // is good; a chunk from the wrong place shows another number or no signature.
    const bool ok = std::memcmp(h, "FILE", 4) == 0 && (at == 0x2A || (at >= 0x30 && U32(h + 0x2C) == uint32_t(i)));
    if (!t.Add(ok)) return;
  }
  t.e->what = "NTFS MFT records";
  // $LogFile (record 2) runs over megabytes: each 4 KiB page a restart or
  // record page, or never written (all 0xFF).
  Run log;
  if (!ReadDataRun(read, mft + 2 * rec, uint32_t(rec), &log) || log.lcn <= 0 || uint64_t(log.lcn) >= (1ull << 40) ||
      log.clusters >= (1ull << 40))
    return;
  const uint64_t pages = std::min(log.clusters * cluster, log.initialized) / 4096;
  const uint64_t step = std::max<uint64_t>(1, pages / 256);
  uint8_t page[64];
  for (uint64_t k = 0; k < pages; k += step) {
    // Only each page's first 64 bytes are read; all-zero ones count neither way.
    if (!read(v + uint64_t(log.lcn) * cluster + k * 4096, sizeof page, page) || Zero(page, sizeof page)) continue;
    const bool ok = std::memcmp(page, "RSTR", 4) == 0 || std::memcmp(page, "RCRD", 4) == 0 ||
                    std::memcmp(page, "CHKD", 4) == 0 || std::memcmp(page, "BAAD", 4) == 0 ||
                    std::all_of(page, page + sizeof page, [](uint8_t b) { return b == 0xFF; });
    if (!t.Add(ok)) return;
  }
  t.e->what = "NTFS MFT records and log pages";
}

// Good inodes carry the crc32c of their number, generation and body, which only matches when the
// inode was read where the layout put it; at most 64 groups are sampled.
void ProbeExt(const RaidLogicalReader& read, uint64_t v, const uint8_t* sb, Tally& t) {
  const uint32_t logBlock = U32(sb + 0x18);
  if (logBlock > 6) return;
  const uint64_t block = 1024ull << logBlock;
  const uint32_t ipg = U32(sb + 0x28), inodes = U32(sb + 0x00), firstData = U32(sb + 0x14);
  const uint32_t inodeSize = U32(sb + 0x4C) ? U16(sb + 0x58) : 128;
  if (ipg == 0 || inodeSize < 128 || inodeSize > block || !Pow2(inodeSize) || firstData > 1) return;
  const uint32_t incompat = U32(sb + 0x60), roCompat = U32(sb + 0x64);
  // Without metadata checksums an inode does not say which it is.
  if (!(roCompat & 0x400)) return;
  // Descriptors of the 64-bit feature (incompat 0x80) carry the high halves read below.
  const uint32_t descSize = (incompat & 0x80) ? U16(sb + 0xFE) : 32;
  if (descSize < 32 || descSize > 1024 || !Pow2(descSize)) return;
  // Seed stored at 0x270 under incompat 0x2000, else the crc32c of the UUID at 0x68.
  const uint32_t seed = (incompat & 0x2000) ? U32(sb + 0x270) : Crc32cUpdate(~0u, sb + 0x68, 16);
  const uint64_t groups = std::min<uint64_t>((uint64_t(inodes) + ipg - 1) / ipg, 64);
  std::vector<uint8_t> gdt(groups * descSize);
  if (gdt.empty() || !read(v + (firstData + 1) * block, uint32_t(gdt.size()), gdt.data())) return;
  std::vector<uint64_t> table(groups), used(groups);
  uint64_t total = 0;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint8_t* d = gdt.data() + g * descSize;
    table[g] = U32(d + 8) | (descSize >= 64 ? uint64_t(U32(d + 0x28)) << 32 : 0);
    const uint32_t unused = U16(d + 0x1C) | (descSize >= 64 ? uint32_t(U16(d + 0x32)) << 16 : 0);
    // Bit 0 of the flags marks an uninitialised table, so none are used; otherwise ipg less the
    // unused count, never below 0.
    used[g] = (U16(d + 0x12) & 1) ? 0 : ipg - std::min(unused, ipg);  // INODE_UNINIT
    if (table[g] > (1ull << 40)) used[g] = 0;
    total += used[g];
  }
  const uint64_t stride = std::max<uint64_t>(1, total / kSamples);
  std::vector<uint8_t> ino(inodeSize);
  for (uint64_t g = 0; g < groups; ++g)
    for (uint64_t j = 0; j < used[g]; j += stride) {
      if (!read(v + table[g] * block + j * inodeSize, inodeSize, ino.data()) || Zero(ino.data(), inodeSize)) continue;
      // Numbers start at 1: with 8192 per group, group 1 index 0 is inode 8193.
      const uint32_t number = uint32_t(g * ipg + j + 1);
      uint8_t le[8];
      // ext4 chains the number and the generation little-endian.
      for (int k = 0; k < 4; ++k) le[k] = uint8_t(number >> (8 * k));
      std::memcpy(le + 4, ino.data() + 0x64, 4);
      uint32_t crc = Crc32cUpdate(seed, le, 8);
      // 0x82 holds the high half only when the extra size at 0x80, counted from byte 128, reaches
      // 0x84.
      const bool hiFits = inodeSize > 128 && 128u + U16(ino.data() + 0x80) >= 0x84;
      const uint32_t stored = U16(ino.data() + 0x7C) | (hiFits ? uint32_t(U16(ino.data() + 0x82)) << 16 : 0);
      // The stored checksum is zeroed before the whole inode is hashed.
      ino[0x7C] = ino[0x7D] = 0;
      if (hiFits) ino[0x82] = ino[0x83] = 0;
      crc = Crc32cUpdate(crc, ino.data(), inodeSize);
      if (!hiFits) crc &= 0xFFFF;
      if (!t.Add(crc == stored)) return;
    }
  t.e->what = "ext4 inodes";
}

// A sampled sector counts bad when the two copies differ or its entries mostly leap instead of
// chaining to the next cluster.
void ProbeFat32(const RaidLogicalReader& read, uint64_t v, const uint8_t* b, Tally& t) {
  const uint32_t bps = U16(b + 0x0B), spc = b[0x0D], reserved = U16(b + 0x0E), fats = b[0x10];
  const uint32_t fatSectors = U32(b + 0x24), total = U32(b + 0x20);
  if (bps < 512 || bps > 4096 || !Pow2(bps) || !Pow2(spc) || reserved == 0 || fats == 0 || fats > 2 ||
      fatSectors == 0 || fatSectors > (1u << 24))
    return;
  const uint64_t fat1 = v + uint64_t(reserved) * bps, fat2 = fat1 + uint64_t(fatSectors) * bps;
  const uint64_t clusters = total > reserved + uint64_t(fats) * fatSectors
                                ? (total - reserved - uint64_t(fats) * fatSectors) / spc
                                : 0;
  // Only sectors holding the clusters+2 entries are sampled: 1000000 clusters in 512-byte sectors
  // need 7813.
  const uint64_t sectors = std::min<uint64_t>(fatSectors, ((clusters + 2) * 4 + bps - 1) / bps);
  const uint64_t stride = std::max<uint64_t>(1, sectors / kSamples);
  std::vector<uint8_t> a(bps), c(bps);
  for (uint64_t k = 0; k < sectors; k += stride) {
    if (!read(fat1 + k * bps, bps, a.data())) continue;
    const bool second = fats == 2 && read(fat2 + k * bps, bps, c.data());
    if (Zero(a.data(), bps) && (!second || Zero(c.data(), bps))) continue;
    bool ok = !second || a == c;
    // A table written file after file chains mostly to the next cluster:
    // entries that all leap elsewhere are another sector's.
    uint32_t next = 0, leap = 0;
    for (uint32_t e = 0; e < bps / 4; ++e) {
      const uint32_t value = U32(a.data() + 4 * e) & 0x0FFFFFFF;
      const uint64_t index = k * (bps / 4) + e;
      // Free, reserved, bad or end-of-chain values and ones past the last cluster are not counted.
      if (value < 2 || value >= 0x0FFFFFF7 || value >= clusters + 2) continue;
      value == index + 1 ? ++next : ++leap;
    }
    // In a 128-entry sector, 100 leaps against 20 next give 400 > 360, so it is bad.
    if (leap > 32 && leap * 4 > 3 * uint64_t(next + leap)) ok = false;
    if (!t.Add(ok)) return;
  }
  t.e->what = "FAT32 table sectors";
}

}  // namespace

// n must reach 2048 for the ext magic at 1024 + 0x38; the 0x55AA test alone also accepts a
// partition table.
bool LooksLikeVolumeStart(const uint8_t* p, size_t n) {
  if (n < 2048) return false;
  return std::memcmp(p + 3, "NTFS    ", 8) == 0 || std::memcmp(p + 0x52, "FAT32   ", 8) == 0 ||
         (p[510] == 0x55 && p[511] == 0xAA) || U16(p + 1024 + 0x38) == 0xEF53;
}

// Finds the volume, the first partition if sector 0 is a partition table, then runs the probe its
// boot sector or superblock calls for; a failed first read or an unknown file system returns e
// unchanged.
RaidContentEvidence ProbeRaidContents(const RaidLogicalReader& read, int giveUpAfter) {
  RaidContentEvidence e;
  Tally t{&e, giveUpAfter};
  std::vector<uint8_t> b(4096);
  if (!read(0, 512, b.data())) return e;
  uint64_t v = 0;
  auto isBoot = [](const uint8_t* s) {
    return std::memcmp(s + 3, "NTFS    ", 8) == 0 || std::memcmp(s + 0x52, "FAT32   ", 8) == 0;
  };
  // A partitioned set: its first partition (MBR, or the first GPT entry).
  if (b[510] == 0x55 && b[511] == 0xAA && !isBoot(b.data())) {
    // The first entry with a type and start is taken even if the GPT reads then fail, leaving v at
    // 0.
    for (int k = 0; k < 4; ++k) {
      const uint8_t* pe = b.data() + 446 + 16 * k;
      if (pe[4] == 0 || U32(pe + 8) == 0) continue;
      if (pe[4] == 0xEE) {
        uint8_t g[512];
        // Word 72 of the GPT header is the entry array's sector; the first entry's first sector is
        // at 32, both in 512-byte sectors.
        if (read(512, 512, g) && std::memcmp(g, "EFI PART", 8) == 0 && U64(g + 72) < (1ull << 32)) {
          uint8_t entry[128];
          if (read(U64(g + 72) * 512, 128, entry) && U64(entry + 32) < (1ull << 40)) v = U64(entry + 32) * 512;
        }
      } else {
        v = uint64_t(U32(pe + 8)) * 512;
      }
      break;
    }
    if (v && !read(v, 512, b.data())) return e;
  }
  if (std::memcmp(b.data() + 3, "NTFS    ", 8) == 0) {
    ProbeNtfs(read, v, b.data(), t);
  } else if (std::memcmp(b.data() + 0x52, "FAT32   ", 8) == 0) {
    ProbeFat32(read, v, b.data(), t);
  } else if (read(v + 1024, 1024, b.data()) && U16(b.data() + 0x38) == 0xEF53) {
    ProbeExt(read, v, b.data(), t);
  }
  return e;
}

// c.place turns layout member indices into drive indices. Without parity one row holds n chunks;
// with parity RowRoles gives a period's roles, and each data chunk's lso divided by the stripe is
// its slot. False if any slot stays unmapped.
bool RaidChunkMap::Build(const RaidLayoutCandidate& c) {
  const uint32_t n = c.members;
  if (n < 2 || n > 64 || c.place.size() != n || c.chunkBytes < 512 || c.chunkBytes % 512) return false;
  chunkBytes_ = c.chunkBytes;
  if (c.parity == 0) {
    rows_ = 1;
    dataPerRow_ = n;
    row_.assign(n, 0);
    member_.assign(c.place.begin(), c.place.end());
    p_.assign(1, -1);
    q_.assign(1, -1);
    return true;
  }
  if (c.parity != 1 && c.parity != 2) return false;
  RaidMapParams p;
  p.members = n;
  p.stripe = c.chunkBytes / 512;
  p.group = uint32_t(std::max(1, c.group));
  p.rotation = c.rotation;
  p.coefficientMode = c.coefficientMode;
  p.order = c.order;
  p.missing.assign(n, false);
  std::vector<RaidRowRoles> rows;
  if (!RaidMap::RowRoles(p, c.parity, &rows) || rows.empty()) return false;
  rows_ = uint32_t(rows.size());
  dataPerRow_ = n - uint32_t(c.parity);
  const uint64_t period = uint64_t(rows_) * dataPerRow_;
  row_.assign(period, 0);
  member_.assign(period, -1);
  p_.assign(rows_, -1);
  q_.assign(rows_, -1);
  for (uint32_t r = 0; r < rows_; ++r) {
    const RaidRowRoles& rr = rows[r];
    if (rr.data.size() != dataPerRow_ || rr.lso.size() != dataPerRow_) return false;
    for (size_t d = 0; d < rr.data.size(); ++d) {
      const uint64_t k = rr.lso[d] / p.stripe;
      if (k >= period || rr.data[d] < 0 || uint32_t(rr.data[d]) >= n) return false;
      row_[k] = r;
      member_[k] = c.place[size_t(rr.data[d])];
    }
    if (rr.p >= 0 && uint32_t(rr.p) < n) p_[r] = c.place[size_t(rr.p)];
    if (rr.q >= 0 && uint32_t(rr.q) < n) q_[r] = c.place[size_t(rr.q)];
  }
  return std::find(member_.begin(), member_.end(), -1) == member_.end();
}

// Period 36 (12 rows of 3): chunk 100 is slot 28 of period 2, at member chunk 2*12 + row_[28].
void RaidChunkMap::Locate(uint64_t chunk, int* member, uint64_t* memberChunk) const {
  const uint64_t period = uint64_t(rows_) * dataPerRow_;
  const uint64_t k = chunk % period;
  *member = member_[k];
  *memberChunk = chunk / period * rows_ + row_[k];
}

void RaidChunkMap::Parity(uint64_t row, int* p, int* q) const {
  *p = p_[row % rows_];
  *q = q_[row % rows_];
}

// Compared over the lcm of the periods so both repeat whole (36 and 24 give 72), capped at 2^20
// chunks and rows.
bool SameLayout(const RaidChunkMap& a, const RaidChunkMap& b) {
  if (a.ChunkBytes() != b.ChunkBytes()) return false;
  const uint64_t chunks = std::min<uint64_t>(std::lcm(a.PeriodChunks(), b.PeriodChunks()), 1 << 20);
  for (uint64_t c = 0; c < chunks; ++c) {
    int ma, mb;
    uint64_t ra, rb;
    a.Locate(c, &ma, &ra);
    b.Locate(c, &mb, &rb);
    if (ma != mb || ra != rb) return false;
  }
  const uint64_t rows = std::min<uint64_t>(std::lcm(uint64_t(a.PeriodRows()), uint64_t(b.PeriodRows())), 1 << 20);
  for (uint64_t r = 0; r < rows; ++r) {
    int pa, qa, pb, qb;
    a.Parity(r, &pa, &qa);
    b.Parity(r, &pb, &qb);
    if (pa != pb || qa != qb) return false;
  }
  return true;
}
