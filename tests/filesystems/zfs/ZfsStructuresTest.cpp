// The ZFS structures in memory: name-value lists, uberblock choice, block
// pointers, the codecs, dnodes and ZAP blocks, edge cases as tables.
#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "filesystems/zfs/BlockPointer.h"
#include "filesystems/zfs/ByteSwap.h"
#include "filesystems/zfs/Checksum.h"
#include "filesystems/zfs/Compression.h"
#include "filesystems/zfs/Definitions.h"
#include "filesystems/zfs/Dnode.h"
#include "filesystems/zfs/Label.h"
#include "filesystems/zfs/NvList.h"
#include "filesystems/zfs/Zap.h"
#include "filesystems/zfs/ZfsVolume.h"
#include "foundation/ByteOrder.h"
#include "tests/support/ByteWriter.h"

using namespace zfs;
using testbytes::Put16;
using testbytes::Put32;
using testbytes::Put64;
using testbytes::PutBe32;
using testbytes::PutBe64;

namespace {

// ---- name-value lists ----

// An XDR list as the label holds it, built pair by pair.
class NvWriter {
 public:
  // Starts with the 12-byte header the reader checks: byte 1 is the host-order byte that one test
  // overwrites with 0, and another test expects no pairs at all once bytes 0 to 3 are rewritten as
  // one big-endian word.
  NvWriter() { bytes_ = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}; }
  // The value goes out as two big-endian 32-bit words, high half first, and then Close stores the
  // pair's whole length; for example, "txg" takes 8 + 4 + 4 (name padded from 3) + 8 + 8 = 32
  // bytes.
  void Uint64(const std::string& name, uint64_t v) {
    const size_t at = Head(name, kNvTypeUint64, 1);
    Word(uint32_t(v >> 32));
    Word(uint32_t(v));
    Close(at);
  }
  // A nested list: pairs added until EndList go inside it.
  void BeginList(const std::string& name) {
    // The pair's offset is pushed so EndList can size it later; the two words after the head are
    // the nested list's own header words, 0 then 1.
    open_.push_back(Head(name, kNvTypeNvList, 1));
    Word(0);
    Word(1);
  }
  // Two zero words end the nested pairs, and the size written into the opening pair then spans
  // every pair added inside; open_ is a stack, so lists close innermost first.
  void EndList() {
    Word(0);
    Word(0);
    Close(open_.back());
    open_.pop_back();
  }
  // Returns a copy with the top list's two zero end words appended; bytes_ itself is left open.
  std::vector<uint8_t> Done() {
    std::vector<uint8_t> b = bytes_;
    b.resize(b.size() + 8, 0);
    return b;
  }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  // Writes a pair's head and returns where it starts: a size word (patched by Close), a zero word,
  // the name length, the name zero-padded to 4 bytes, then type and element count. The padding is
  // right only because bytes_ always holds whole words when Head begins.
  size_t Head(const std::string& name, uint32_t type, uint32_t count) {
    const size_t at = bytes_.size();
    Word(0);  // encoded size, set by Close
    Word(0);
    Word(uint32_t(name.size()));
    for (char c : name) bytes_.push_back(uint8_t(c));
    while (bytes_.size() % 4) bytes_.push_back(0);
    Word(type);
    Word(count);
    return at;
  }
  void Word(uint32_t v) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    PutBe32(bytes_, at, v);
  }
  // Stores the count of bytes written since `at`, so it must run after the pair's value is
  // complete.
  void Close(size_t at) { PutBe32(bytes_, at, uint32_t(bytes_.size() - at)); }
  std::vector<uint8_t> bytes_;
  std::vector<size_t> open_;
};

// Nested pairs count as well: version, txg, the vdev_tree pair itself and its two members give the
// 5 pairs expected.
TEST(ZfsNvList, FindsTheVdevSizeAndShiftInsideTheTree) {
  NvWriter w;
  w.Uint64("version", 23);
  w.Uint64("txg", 99);
  w.BeginList("vdev_tree");
  w.Uint64("ashift", 12);
  w.Uint64("asize", 0x0FB80000);
  w.EndList();
  const std::vector<uint8_t> list = w.Done();
  const ZfsLabelList l = ReadZfsLabelList(list.data(), list.size());
  EXPECT_EQ(l.pairs, 5);
  EXPECT_EQ(l.version, 23u);
  EXPECT_EQ(l.txg, 99u);
  EXPECT_EQ(l.ashift, 12u);
  EXPECT_EQ(l.asize, 0x0FB80000u);
}

// The top-level vdev this is, the pool's count of them and the features a
// reader needs; a list a big-endian machine wrote (host byte 0) reads the
// same.
TEST(ZfsNvList, TheVdevItsCountAndTheFeaturesForRead) {
  // The words are big-endian whatever the host byte says, so both values of the host byte must
  // yield identical results.
  for (uint8_t host : {1, 0}) {
    NvWriter w;
    w.Uint64("vdev_children", 3);
    w.BeginList("vdev_tree");
    w.Uint64("id", 2);
    w.BeginList("children");  // a member's id is not the top-level one's
    w.Uint64("id", 7);
    w.EndList();
    w.EndList();
    w.BeginList("features_for_read");
    w.Uint64("com.datto:encryption", 1);
    w.Uint64("org.illumos:lz4_compress", 1);
    w.EndList();
    std::vector<uint8_t> list = w.Done();
    list[1] = host;
    const ZfsLabelList l = ReadZfsLabelList(list.data(), list.size());
    EXPECT_EQ(l.vdevChildren, 3u) << int(host);
    // The id inside children is nested one level deeper, so only the top-level id of 2 may be
    // taken.
    EXPECT_EQ(l.vdevId, 2) << int(host);
    EXPECT_EQ(l.features, (std::vector<std::string>{"com.datto:encryption", "org.illumos:lz4_compress"}));
    // ZfsFeaturesNotRead is expected to keep only the features the reader does not handle: the lz4
    // one is dropped and the other one stays.
    EXPECT_EQ(ZfsFeaturesNotRead(l.features), std::vector<std::string>{"com.datto:encryption"});
  }
  NvWriter none;
  none.Uint64("version", 3);
  const std::vector<uint8_t> list = none.Done();
  const ZfsLabelList l = ReadZfsLabelList(list.data(), list.size());
  // Without a vdev_tree the id stays -1, which cannot be confused with a real id of 0; without
  // features_for_read the list is empty.
  EXPECT_EQ(l.vdevId, -1);
  EXPECT_EQ(l.vdevChildren, 0u);
  EXPECT_TRUE(l.features.empty());
}

TEST(ZfsNvList, RefusesWhatIsNoListOrRunsPastItsRoom) {
  NvWriter deep;
  // asize sits below 20 levels of nesting, beyond the depth the reader goes to, so it is never
  // reached and stays 0.
  for (int i = 0; i < 20; ++i) deep.BeginList("n");
  deep.Uint64("asize", 7);
  for (int i = 0; i < 20; ++i) deep.EndList();
  NvWriter good;
  good.Uint64("asize", 5);
  good.Uint64("ashift", 9);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int pairs;
    uint64_t asize;
  } cases[] = {
      {"the header as one big-endian word",
       [] {
         std::vector<uint8_t> b = NvWriter().Done();
         b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 1;
         return b;
       }(),
       0, 0},
      // Nested 16 deep at most: the pairs above still count.
      {"lists nested 20 deep", deep.Done(), 17, 0},
      {"a pair's size past the region",
       [&] {
         // The first pair, asize, takes 8 + 4 + 8 (padded name) + 8 + 8 = 36 bytes after the
         // 12-byte header, so the second pair starts at 48; with its size far past the buffer,
         // only asize = 5 is read.
         std::vector<uint8_t> b = good.Done();
         PutBe32(b, 12 + 36, 0x7FFFFFF0);  // the second pair's
         return b;
       }(),
       1, 5},
      {"a pair's size not a multiple of 4",
       [&] {
         std::vector<uint8_t> b = good.Done();
         // Offset 12 is the first pair's size word; once it is refused, no pair at all is read,
         // unlike the case of a bad second pair.
         PutBe32(b, 12, 0x21);
         return b;
       }(),
       0, 0},
      {"a name of 2000 bytes",
       [&] {
         std::vector<uint8_t> b = good.Done();
         // 12 + 8 skips the header and the first pair's two leading words, landing on its
         // name-length word.
         PutBe32(b, 12 + 8, 2000);
         return b;
       }(),
       0, 0},
      {"cut inside its first pair",
       [&] {
         std::vector<uint8_t> b = good.Done();
         // 20 bytes hold only the header and the first pair's two leading words.
         b.resize(20);
         return b;
       }(),
       0, 0},
  };
  for (const Case& c : cases) {
    const ZfsLabelList l = ReadZfsLabelList(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(l.pairs, c.pairs) << c.what;
    EXPECT_EQ(l.asize, c.asize) << c.what;
  }
}

// ---- uberblocks ----

TEST(ZfsUberblock, TheHighestTxgOrTheOneBackVersionNames) {
  // `back` asks for the uberblock that many txgs before the newest. For txgs {5, 9, 7}, back 0
  // gives slot 1 (txg 9), back 4 asks for txg 5 and gets slot 0, and back 1 asks for txg 8, which
  // no slot holds, so the newest slot 1 is returned.
  struct Case {
    std::vector<int64_t> txgs;  // per slot, -1: no magic
    int back;
    int slot;
  } cases[] = {
      {{5, 9, 7}, 0, 1}, {{5, 9, 9}, 0, 1},   // equal groups: the lower slot
      {{5, 9, 8}, 1, 2}, {{5, 9, 7}, 1, 1},   // no slot at 9 - 1: the highest
      {{5, 9, 7}, 4, 0}, {{5, 9, 7}, 50, 1},  // back further than txg 0
      {{-1, -1}, 0, -1}, {{-1, 3, -1, 4}, 0, 3},
  };
  for (const Case& c : cases) {
    // Slots without a magic number stay all zero and must be skipped; a slot counts only when the
    // magic is written, with its txg at kUbTxg.
    std::vector<uint8_t> slots(c.txgs.size() * kUberblockSlotBytes, 0);
    for (size_t i = 0; i < c.txgs.size(); ++i) {
      if (c.txgs[i] < 0) continue;
      Put64(slots.data() + i * kUberblockSlotBytes + kUbMagic, kUberblockMagic);
      Put64(slots.data() + i * kUberblockSlotBytes + kUbTxg, uint64_t(c.txgs[i]));
    }
    EXPECT_EQ(ChooseZfsUberblock(slots, c.back), c.slot)
        << "back " << c.back << " slot " << c.slot;
  }
}

// ---- block pointers ----

// A pointer of one copy: `asize` 512-byte units at `offset`.
std::vector<uint8_t> Pointer(uint32_t asize, uint64_t offset, uint32_t psize, uint32_t lsize,
                             uint8_t comp = kCompressOff, uint8_t cksum = kCksumFletcher4) {
  // The first DVA's words go at 0 and 8; the sizes are stored as 512-byte units minus one (4096
  // becomes 7); the level byte carries the little-endian flag; and the first checksum word is 1,
  // so the pointer is not all zeros.
  std::vector<uint8_t> p(kBlkPtrBytes, 0);
  Put64(p.data(), asize);
  Put64(p.data() + 8, offset);
  Put16(p.data() + kBpLsize, uint16_t(lsize / 512 - 1));
  Put16(p.data() + kBpPsize, uint16_t(psize / 512 - 1));
  p[kBpCompression] = comp;
  p[kBpChecksum] = cksum;
  p[kBpType] = kOtPlainFile;
  p[kBpLevel] = kBpLittleEndian;
  Put64(p.data() + kBpCksum, 1);
  return p;
}

// The valid pointer above with a second copy: `asize` units (none: left
// empty) at `offset`.
std::vector<uint8_t> WithSecondCopy(uint32_t asize, uint64_t offset) {
  // The second DVA's words sit at 16 and 24. With asize 0 only the offset is written, which leaves
  // an empty DVA that still points somewhere.
  auto p = Pointer(8, 100, 4096, 4096);
  if (asize) Put64(p.data() + 16, asize);
  Put64(p.data() + 24, offset);
  return p;
}

TEST(ZfsBlockPointer, CheckedAsThePartSays) {
  struct Case {
    const char* what;
    std::vector<uint8_t> p;
    int result;
  } cases[] = {
      {"128 zero bytes: a hole", std::vector<uint8_t>(kBlkPtrBytes, 0), kBpHole},
      {"a valid pointer", Pointer(8, 100, 4096, 4096), kBpValid},
      {"size 0 with a checksum", Pointer(0, 0, 512, 512), kBpInvalid},
      {"a second copy of another size", WithSecondCopy(16, 300), kBpInvalid},
      {"a second copy of the same size", WithSecondCopy(8, 300), kBpValid},
      {"an empty second copy with an offset", WithSecondCopy(0, 300), kBpInvalid},
      {"checksum type 0", Pointer(8, 100, 4096, 4096, kCompressOff, 0), kBpInvalid},
      {"checksum type 9", Pointer(8, 100, 4096, 4096, kCompressOff, 9), kBpInvalid},
      {"compression 0", Pointer(8, 100, 4096, 4096, 0), kBpInvalid},
      {"compression 16", Pointer(8, 100, 4096, 4096, 16), kBpInvalid},
      {"level 7",
       [] {
         auto p = Pointer(8, 100, 4096, 4096);
         p[kBpLevel] |= 7;
         return p;
       }(),
       kBpInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(ZFSBlkPtrCheck(c.p), c.result) << c.what;
  // Held to the volume's size when that fits 32 bits.
  EXPECT_EQ(ZFSBlkPtrCheck(Pointer(8, 100, 4096, 4096), 7, 512), kBpInvalid);
  EXPECT_EQ(ZFSBlkPtrCheck(Pointer(8, 100, 4096, 4096), 8, 512), kBpValid);
  // A sector of holes is no pointer array.
  std::vector<uint8_t> array(4 * kBlkPtrBytes, 0);
  // Holes alone give 0.
  EXPECT_EQ(ZFSCheckBlkPtrs(array), 0);
  const auto one = Pointer(8, 100, 4096, 4096);
  std::memcpy(array.data() + kBlkPtrBytes, one.data(), kBlkPtrBytes);
  // With one valid pointer among holes the result becomes 1.
  EXPECT_EQ(ZFSCheckBlkPtrs(array), 1);
  // A piece of a pointer after them is no array.
  array.push_back(0);
  EXPECT_EQ(ZFSCheckBlkPtrs(array), 0);
}

TEST(ZfsBlockPointer, FieldsAndTheDvaConversions) {
  // psize 0x4000 and lsize 0x20000 are stored as 31 and 255; the parse must add one and multiply
  // by 512 to give them back.
  auto p = Pointer(0x20, 0x123456, 0x4000, 0x20000, kCompressLzjb);
  // The second DVA holds vdev 1 in the high 32 bits of its first word, with asize 0x20 below it.
  Put64(p.data() + 16, (uint64_t(1) << 32) | 0x20);
  // The gang flag rides in the offset word; the parsed offset keeps only the 0x777 below it.
  Put64(p.data() + 24, kDvaGangBit | 0x777);
  const ZfsBlockPointer bp = ParseZfsBlockPointer(p);
  EXPECT_EQ(bp.lsize, 0x20000u);
  EXPECT_EQ(bp.psize, 0x4000u);
  EXPECT_EQ(bp.compression, kCompressLzjb);
  // An asize of 0x20 units of 512 bytes is 16 KiB: 0x20 sectors of 512 or 4 of 4096. The offset,
  // also in 512-byte units, is divided by 8 for 4096-byte sectors.
  EXPECT_EQ(bp.dva[0].SizeSectors(512), 0x20u);
  EXPECT_EQ(bp.dva[0].SizeSectors(4096), 4u);
  EXPECT_EQ(bp.dva[0].OffsetSectors(4096), 0x123456u / 8);
  EXPECT_EQ(bp.dva[1].vdev, 1u);
  EXPECT_TRUE(bp.dva[1].gang);
  EXPECT_EQ(bp.dva[1].offset, 0x777u);
  EXPECT_FALSE(bp.dva[0].gang);
}

// ---- codecs ----

// LZJB as ZFS compresses (for round trips through the decoder).
size_t LzjbCompress(const uint8_t* src, size_t n, uint8_t* dst, size_t room) {
  // The longest match one copy item can encode: the range of the length field plus the minimum
  // match.
  constexpr int kMatchMax = (1 << kLzjbMatchBits) + (kLzjbMatchMin - 1);
  // Holds the last position seen for each of 1024 hash values; positions are cut to 16 bits, and
  // the offset mask below keeps distances within what an item can hold.
  uint16_t lempel[1024] = {};
  size_t s = 0, d = 0, copymap = 0;
  // Starts at bit 7 so that the first shift reaches bit 8 and reserves a control byte before any
  // item is written.
  int copymask = 1 << 7;
  while (s < n) {
    // Every 8 items a new control byte is reserved, with a set bit marking each copy item. Fewer
    // than 17 bytes of room (one control byte plus 8 two-byte items) returns n, meaning the data
    // did not shrink.
    if ((copymask <<= 1) == (1 << 8)) {
      if (d + 1 + 2 * 8 >= room) return n;
      copymask = 1;
      copymap = d;
      dst[d++] = 0;
    }
    // Near the end, bytes go out as literals, so the match scan never reads past src.
    if (s + kMatchMax > n) {
      dst[d++] = src[s++];
      continue;
    }
    // Hashes the next three bytes; a collision is caught by the memcmp below.
    int hash = (src[s] << 16) + (src[s + 1] << 8) + src[s + 2];
    hash += hash >> 9;
    hash += hash >> 5;
    uint16_t& hp = lempel[hash & 1023];
    // The distance back to the last position with this hash; 0, or a distance reaching before the
    // start, means there is no usable match.
    const size_t offset = (s - hp) & kLzjbOffsetMask;
    hp = uint16_t(s);
    if (offset && offset <= s && std::memcmp(src + s, src + s - offset, 3) == 0) {
      dst[copymap] |= uint8_t(copymask);
      int mlen = kLzjbMatchMin;
      while (mlen < kMatchMax && src[s + mlen] == src[s - offset + mlen]) ++mlen;
      // The first byte holds the match length minus the minimum shifted up by 2, with the offset's
      // top bits in its low two bits; the second byte holds the offset's low byte.
      dst[d++] = uint8_t(((mlen - kLzjbMatchMin) << 2) | (offset >> 8));
      dst[d++] = uint8_t(offset);
      s += size_t(mlen);
    } else {
      dst[d++] = src[s++];
    }
  }
  return d;
}

// Kind 0 gives random bytes seeded from n and kind; kind 1 gives a repeating 10-byte text; kind 2
// gives zeros with counting bytes from n/3 to n/2. The same arguments always give the same bytes.
std::vector<uint8_t> Sample(size_t n, int kind) {
  std::vector<uint8_t> b(n);
  std::mt19937 r(uint32_t(n * 7 + kind));
  for (size_t i = 0; i < n; ++i) b[i] = kind == 0 ? uint8_t(r()) : kind == 1 ? uint8_t("zfs block "[i % 10]) : 0;
  if (kind == 2)
    for (size_t i = n / 3; i < n / 2; ++i) b[i] = uint8_t(i);
  return b;
}

TEST(ZfsCodecs, LzjbRoundTripsAndItsEdges) {
  // Sizes 1 and 3 are too short to shrink and are skipped by the check below.
  for (size_t n : {1u, 3u, 512u, 4096u, 131072u})
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<uint8_t> in = Sample(n, kind);
      std::vector<uint8_t> packed(n + 64), out(n, 0xEE);
      const size_t c = LzjbCompress(in.data(), n, packed.data(), packed.size());
      if (c >= n) continue;  // not compressible: stored as it is
      // out starts filled with 0xEE, so any byte the decoder leaves unwritten shows up in the
      // comparison.
      ASSERT_EQ(LZJBDecompress(packed.data(), out.data(), c, n), 0) << n << " " << kind;
      EXPECT_EQ(out, in) << n << " " << kind;
    }
  // Control bits mark items, lowest bit first: 0x04 makes the third item a copy, 0x02 the second.
  // In "a copy running past the output's end", 0x7C asks for 3 + 31 = 34 bytes, but decoding stops
  // at 5 bytes and still succeeds.
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    size_t outBytes;
    int result;
    std::string out;
  } cases[] = {
      {"literals", {0x00, 'a', 'b', 'c'}, 3, 0, "abc"},
      // A copy of 3 + (0x04 >> 2) = 4 bytes from 2 back.
      {"a copy", {0x04, 'x', 'y', 0x04, 0x02}, 6, 0, "xyxyxy"},
      {"a copy running past the output's end", {0x04, 'x', 'y', 0x7C, 0x02}, 5, 0, "xyxyx"},
      {"a copy 0 bytes back", {0x04, 'x', 'y', 0x00, 0x00}, 5, -1, ""},
      {"a copy before the output", {0x02, 'x', 0x00, 0x05}, 4, -1, ""},
      {"input ending before the output is full", {0x00, 'a'}, 3, -1, ""},
      {"a copy item cut", {0x02, 'a', 0x00}, 4, -1, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.outBytes, 0);
    EXPECT_EQ(LZJBDecompress(c.stream.data(), out.data(), c.stream.size(), c.outBytes), c.result) << c.what;
    // Output is compared only on success; failed cases may leave it partly written.
    if (c.result == 0) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.what;
    }
  }
}

TEST(ZfsCodecs, ZleGzipAndLz4) {
  // ZLE: a run of 3 literals, 70 zeros (a length byte of 70 + 64 - 1), 1 literal.
  const std::vector<uint8_t> zle = {2, 'a', 'b', 'c', 70 + 64 - 1, 0, 'z'};
  std::vector<uint8_t> out(74, 0xEE);
  // A length byte below the level stands for that many plus one literals; from the level up, it
  // stands for length - level + 1 zeros. So 2 gives 3 literals, 133 gives 70 zeros and 0 gives the
  // single 'z', 74 bytes in all.
  ASSERT_EQ(ZleDecompress(zle.data(), out.data(), zle.size(), out.size(), kZleLevel), 0);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[72], 0);
  EXPECT_EQ(out[73], 'z');
  EXPECT_EQ(ZleDecompress(zle.data(), out.data(), zle.size(), 75, kZleLevel), -1) << "short of the output";
  const std::vector<uint8_t> zleOver = {9, 'a', 'b'};
  // 9 promises 10 literals, but only 2 follow.
  EXPECT_EQ(ZleDecompress(zleOver.data(), out.data(), zleOver.size(), out.size(), kZleLevel), -1) << "past the input";

  const std::vector<uint8_t> text = Sample(70000, 1);
  std::vector<uint8_t> gz(compressBound(text.size()));
  uLongf gzBytes = gz.size();
  ASSERT_EQ(compress2(gz.data(), &gzBytes, text.data(), text.size(), 6), Z_OK);
  std::vector<uint8_t> back(text.size());
  // compress2 writes a zlib stream at level 6, read here through kCompressGzip1 + 5. An input
  // length 100 bytes past the stream's end still succeeds.
  EXPECT_EQ(ZfsDecompress(kCompressGzip1 + 5, gz.data(), back.data(), gzBytes + 100, back.size()), 0);
  EXPECT_EQ(back, text);
  EXPECT_EQ(GzipDecompress(gz.data(), back.data(), gzBytes / 2, back.size()), -1) << "a cut stream";

  // The ZFS LZ4 block is a 4-byte big-endian length of the compressed data followed by the raw LZ4
  // block, so the test compresses 4 bytes in and writes n in front.
  for (int kind = 0; kind < 3; ++kind) {
    const std::vector<uint8_t> in = Sample(131072, kind);
    std::vector<uint8_t> block(4 + size_t(LZ4_compressBound(int(in.size()))));
    const int n =
        LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(block.data() + 4),
                             int(in.size()), int(block.size() - 4));
    ASSERT_GT(n, 0);
    std::vector<uint8_t> v(4);
    PutBe32(v, 0, uint32_t(n));
    std::memcpy(block.data(), v.data(), 4);
    std::vector<uint8_t> dec(in.size(), 0xEE);
    EXPECT_EQ(ZfsDecompress(kCompressLz4, block.data(), dec.data(), size_t(n) + 4, dec.size()), 0) << kind;
    EXPECT_EQ(dec, in) << kind;
    // A psize of n + 3 makes the stored length exceed psize - 4, so it is refused before any
    // decoding.
    EXPECT_EQ(Lz4Decompress(block.data(), dec.data(), size_t(n) + 3, dec.size()), -1) << "length past psize - 4";
    PutBe32(v, 0, 0xFFFFFFFFu);
    std::memcpy(block.data(), v.data(), 4);
    EXPECT_EQ(Lz4Decompress(block.data(), dec.data(), size_t(n) + 4, dec.size()), -1) << "a huge length";
  }
  // States a length of 4 followed by four bytes that the LZ4 decoder rejects.
  std::vector<uint8_t> junk = {0, 0, 0, 4, 0xF0, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Lz4Decompress(junk.data(), out.data(), junk.size(), out.size()), -1) << "a block the decoder refuses";
  // -2, unlike the -1 of a failed decode, marks a codec number with no decoder.
  EXPECT_EQ(ZfsDecompress(4, junk.data(), out.data(), junk.size(), out.size()), -2) << "'empty' is no codec";
  // Off copies psize bytes and zero-fills the rest up to lsize: byte 99 is copied and byte 100 is
  // zero.
  EXPECT_EQ(ZfsDecompress(kCompressOff, text.data(), back.data(), 100, 512), 0);
  EXPECT_EQ(back[99], text[99]);
  EXPECT_EQ(back[100], 0);
}

TEST(ZfsChecksums, FletcherByTheirDefinitions) {
  // 68 bytes: the four-lane sum's tail of one word too.
  std::vector<uint8_t> b(68);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 37 + 1);
  // Reference Fletcher-2: two lanes of 64-bit words, even and odd, each with its running sum of
  // sums. The loop covers 64 of the 68 bytes, so the match shows the 4-byte tail is left out.
  uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  for (size_t i = 0; i + 16 <= b.size(); i += 16) {
    a0 += testbytes::Get64(b, i);
    a1 += testbytes::Get64(b, i + 8);
    b0 += a0;
    b1 += a1;
  }
  EXPECT_EQ(Fletcher2(b.data(), b.size()), (ZfsChecksum{{a0, a1, b0, b1}}));
  // Fletcher-4 runs in four lanes: every length of words, big values too.
  std::vector<uint8_t> big(4096);
  // High byte values make the 32-bit words large, so the running sums carry well past 32 bits.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(0xF0 + i * 131);
  // n steps by 4 below 64 and by 452 from there (64, 516, 968, ...), covering short lengths and a
  // spread of long ones.
  for (size_t n = 0; n <= big.size(); n += n < 64 ? 4 : 452) {
    // A plain one-lane Fletcher-4 over 32-bit words, which the four-lane version must equal for
    // each n, including 0.
    uint64_t w[4] = {};
    for (size_t i = 0; i < n; i += 4) {
      w[0] += testbytes::Get32(big, i);
      w[1] += w[0];
      w[2] += w[1];
      w[3] += w[2];
    }
    EXPECT_EQ(Fletcher4(big.data(), n), (ZfsChecksum{{w[0], w[1], w[2], w[3]}})) << n;
  }
  // Passing true as the third argument must change the result for these same bytes.
  EXPECT_NE(Fletcher4(big.data(), 64, true), Fletcher4(big.data(), 64));
}

// ---- dnodes ----

std::vector<uint8_t> Dnode(uint8_t type, uint8_t pointers, uint16_t bonusLength = 0) {
  // A small valid dnode: indirect shift 14, one level, one 512-byte data sector, a znode bonus,
  // and a first DVA asize word of 1, so the first pointer is not empty.
  std::vector<uint8_t> d(kDnodeBytes, 0);
  d[kDnType] = type;
  d[kDnIndBlkShift] = 14;
  d[kDnLevels] = 1;
  d[kDnBlkPtrCount] = pointers;
  d[kDnBonusType] = kOtZnode;
  Put16(d.data() + kDnDataBlkSectors, 1);
  Put16(d.data() + kDnBonusLength, bonusLength);
  Put64(d.data() + kDnBlkPtrs, 1);  // a first copy of one unit
  return d;
}

// The dnode's and the block pointer's readers and checks are handed their
// length: the same bytes one short are none (nothing read, nothing known,
// nothing valid).
TEST(ZfsStructures, ShortBytesAreRefused) {
  const auto pointer = Pointer(8, 100, 4096, 4096);
  const auto dnode = Dnode(kOtPlainFile, 1, 264);
  const std::vector<uint8_t> hole(kBlkPtrBytes, 0);
  std::vector<uint8_t> slot(kUberblockSlotBytes, 0);
  Put64(slot.data() + kUbMagic, kUberblockMagic);
  // A default-constructed volume, needed only so that ZfsOpenNode can be built.
  CZFSVol volume;
  struct Case {
    const char* what;
    std::span<const uint8_t> whole;
    std::function<bool(std::span<const uint8_t>)> read;
  };
  const Case cases[] = {
      {"block pointer", pointer, [](std::span<const uint8_t> b) { return ParseZfsBlockPointer(b).lsize == 4096; }},
      {"dnode", dnode, [](std::span<const uint8_t> b) { return ParseZfsDnode(b).type == kOtPlainFile; }},
      {"dnode's bonus", dnode, [](std::span<const uint8_t> b) { return ParseZfsDnode(b).bonusLength == 264; }},
      {"block pointer check", pointer, [](std::span<const uint8_t> b) { return ZFSBlkPtrCheck(b) == kBpValid; }},
      {"hole check", hole, [](std::span<const uint8_t> b) { return ZFSBlkPtrCheck(b) == kBpHole; }},
      {"dnode check", dnode, [](std::span<const uint8_t> b) { return ZFSIsValidDnode(b); }},
      {"uberblock slot", slot, [](std::span<const uint8_t> b) { return ChooseZfsUberblock(b, 0) == 0; }},
      {"uberblocks by txg", slot, [](std::span<const uint8_t> b) { return ZfsUberblocksByTxg(b).size() == 1; }},
      {"opened dnode", dnode, [&](std::span<const uint8_t> b) { return ZfsOpenNode(volume).Load(b); }},
  };
  // Each reader must accept the whole bytes and reject the same bytes minus the last one, so every
  // reader checks length before reading.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.read(c.whole));
    EXPECT_FALSE(c.read(c.whole.first(c.whole.size() - 1)));
  }
}

TEST(ZfsDnode, ShapeAndBonusPlace) {
  // With one pointer the bonus starts at 192 and may reach the 512-byte end, 320 bytes, so 321 is
  // refused. Three pointers move it to 448, leaving 64 bytes, so 100 is refused. 512 sectors of
  // data are 256 KiB, also refused.
  struct Case {
    const char* what;
    std::vector<uint8_t> d;
    bool valid;
  } cases[] = {
      {"a file", Dnode(kOtPlainFile, 1, 264), true},
      {"type 54", Dnode(54, 1), false},
      {"no pointers", Dnode(kOtPlainFile, 0), false},
      {"four pointers", Dnode(kOtPlainFile, 4), false},
      {"a bonus of 321 bytes", Dnode(kOtPlainFile, 1, 321), false},
      {"a bonus past the dnode's end with three pointers", Dnode(kOtPlainFile, 3, 100), false},
      {"indirect shift 18",
       [] {
         auto d = Dnode(kOtPlainFile, 1);
         d[kDnIndBlkShift] = 18;
         return d;
       }(),
       false},
      {"8 levels",
       [] {
         auto d = Dnode(kOtPlainFile, 1);
         d[kDnLevels] = 8;
         return d;
       }(),
       false},
      {"data blocks of 256 KiB",
       [] {
         auto d = Dnode(kOtPlainFile, 1);
         Put16(d.data() + kDnDataBlkSectors, 512);
         return d;
       }(),
       false},
      {"a first pointer without size",
       [] {
         auto d = Dnode(kOtPlainFile, 1);
         Put64(d.data() + kDnBlkPtrs, 0);
         return d;
       }(),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZFSIsValidDnode(c.d), c.valid) << c.what;
  // A zero first pointer passes only when true is passed as the second argument.
  auto empty = Dnode(kOtPlainFile, 1, 264);
  Put64(empty.data() + kDnBlkPtrs, 0);
  EXPECT_TRUE(ZFSIsValidDnode(empty, true)) << "an empty file's hole";
  // BonusOffset is 64 + 128 per pointer for 1 to 3 pointers (192, 320, 448); counts of 0 and 5
  // give 192.
  for (auto [pointers, at] : {std::pair{1, 192}, {2, 320}, {3, 448}, {0, 192}, {5, 192}})
    EXPECT_EQ(ParseZfsDnode(Dnode(kOtPlainFile, uint8_t(pointers))).BonusOffset(), uint32_t(at)) << pointers;
}

TEST(ZfsDnode, AttributesOfAZnodeAndOfSystemAttributes) {
  auto z = Dnode(kOtPlainFile, 1, 264);
  // With one pointer the znode bonus starts at 192, and each field sits at its kZn offset from
  // there.
  Put64(z.data() + 192 + kZnSize, 5000);
  Put64(z.data() + 192 + kZnParent, 34);
  Put64(z.data() + 192 + kZnMtime, 1500000000);
  Put64(z.data() + 192 + kZnCtime, 1600000000);
  Put64(z.data() + 192 + kZnMode, 0100644);
  ZfsFileAttributes a = ReadZfsFileAttributes(z, false);
  // One byte short leaves known false.
  EXPECT_FALSE(ReadZfsFileAttributes(std::span(z).first(kDnodeBytes - 1), false).known);
  EXPECT_EQ(a.size, 5000u);
  EXPECT_EQ(a.parent, 34u);
  EXPECT_EQ(a.mtime, 1500000000u);
  EXPECT_EQ(a.ctime, 1600000000u);
  EXPECT_EQ(a.mode, 0100644u);
  // System attributes at the Part's offsets: 208, 240, 272, 288.
  auto s = Dnode(kOtPlainFile, 1, 112);
  // The SA bonus type, with true as the second argument, has the fields read at fixed dnode
  // offsets instead of the znode layout.
  s[kDnBonusType] = kOtSa;
  Put64(s.data() + 208, 777);
  Put64(s.data() + 240, 4);
  Put64(s.data() + 272, 1400000000);
  Put64(s.data() + 288, 1400000001);
  a = ReadZfsFileAttributes(s, true);
  EXPECT_EQ(a.size, 777u);
  EXPECT_EQ(a.parent, 4u);
  EXPECT_EQ(a.mtime, 1400000000u);
  EXPECT_EQ(a.ctime, 1400000001u);
  // With three pointers the bonus (64 bytes at 448) holds only the first
  // fields: the rest stay 0.
  auto three = Dnode(kOtPlainFile, 3, 64);
  Put64(three.data() + 448 + kZnMtime, 123);
  a = ReadZfsFileAttributes(three, false);
  EXPECT_EQ(a.mtime, 123u);
  EXPECT_EQ(a.size, 0u);
}

// ---- ZAP ----

std::vector<uint8_t> MicroZap(const std::vector<std::pair<std::string, uint64_t>>& entries, size_t bytes = 512) {
  // A block type word at 0, then entries of kMzEntryBytes from kMzHeaderBytes on, each with its
  // value first and its name at kMzName cut to kMzNameBytes; unused entries stay zero.
  std::vector<uint8_t> b(bytes, 0);
  Put64(b.data(), kZbtMicro);
  size_t at = kMzHeaderBytes;
  for (const auto& [name, value] : entries) {
    Put64(b.data() + at, value);
    std::memcpy(b.data() + at + kMzName, name.data(), std::min(name.size(), kMzNameBytes));
    at += kMzEntryBytes;
  }
  return b;
}

TEST(ZfsZap, MicroEntriesAndLookups) {
  auto b = MicroZap({{"ROOT", 34}, {"", 0}, {"VERSION", 4}, {"x", 9}});
  b[kMzHeaderBytes + 3 * kMzEntryBytes + kMzName + 5] = 'q';  // a byte after the NUL: damaged
  int damaged = 0;
  std::vector<std::string> names;
  ForEachMicroZapEntry(
      b.data(), b.size(), kMzHeaderBytes,
      [](const ZapEntry& e, void* c) {
        static_cast<std::vector<std::string>*>(c)->emplace_back(reinterpret_cast<const char*>(e.name), e.nameBytes);
        return true;
      },
      &names, &damaged);
  // The entry with an empty name is skipped without counting; the damaged one is skipped and
  // counted; ROOT and VERSION remain, in block order.
  EXPECT_EQ(names, (std::vector<std::string>{"ROOT", "VERSION"}));
  EXPECT_EQ(damaged, 1);
  uint64_t v = 0;
  EXPECT_TRUE(LookupMicroZap(b.data(), b.size(), "VERSION", &v)) << "past an emptied entry";
  EXPECT_EQ(v, 4u);
  // "ROO" is only a prefix of ROOT, so names must match whole.
  EXPECT_FALSE(LookupMicroZap(b.data(), b.size(), "ROO", &v));
  // The object directory: looked up in a micro ZAP, object 2 in a fat one.
  EXPECT_EQ(ZfsRootDatasetDir(MicroZap({{"config", 5}, {"root_dataset", 2}}).data(), 512), 2u);
  EXPECT_EQ(ZfsRootDatasetDir(MicroZap({{"config", 5}}).data(), 512), 0u);
  std::vector<uint8_t> fat(512, 0);
  Put64(fat.data(), kZbtHeader);
  // A fat header block yields the fixed object number without reading any entries; a leaf block is
  // neither kind and gives 0.
  EXPECT_EQ(ZfsRootDatasetDir(fat.data(), fat.size()), kFatObjectDirRootDataset);
  Put64(fat.data(), kZbtLeaf);
  EXPECT_EQ(ZfsRootDatasetDir(fat.data(), fat.size()), 0u);
}

// A fat-ZAP leaf of 16 KiB with entries placed by the test.
class Leaf {
 public:
  // 512 hash slots of 2 bytes take 1024 bytes after the header; the 24-byte chunks follow, with
  // kChunks = 15360 / 24 - 2 = 638.
  static constexpr size_t kBytes = 16384, kHash = kBytes >> 5, kChunks = (kBytes - 2 * kHash) / 24 - 2;
  Leaf() : b_(kBytes, 0) {
    Put64(b_.data(), kZbtLeaf);
    // Each slot starts at kChainEnd, an empty chain.
    for (size_t i = 0; i < kHash; ++i) Put16(b_.data() + kLeafHeaderBytes + 2 * i, kChainEnd);
  }
  uint8_t* Chunk(size_t i) { return b_.data() + kLeafHeaderBytes + 2 * kHash + 24 * i; }
  // An entry in chunk `at` (name chunks and value chunk after it), chained
  // in front of slot `slot`'s chain.
  size_t Add(size_t slot, const std::string& name, uint64_t value) {
    const size_t at = next_;
    // The name with its NUL is split into 21-byte pieces; a 60-byte name plus NUL is 61 bytes,
    // which needs 3 chunks.
    const size_t nameChunks = (name.size() + 1 + 20) / 21;
    uint8_t* e = Chunk(at);
    e[0] = kChunkEntry;
    e[kLeValueIntLen] = 8;
    // The new entry links to the slot's old head, so the last entry added to a slot is read first.
    Put16(e + kLeNext, testbytes::Get16(b_, kLeafHeaderBytes + 2 * slot));
    Put16(e + kLeNameChunk, uint16_t(at + 1));
    // The stored length counts the NUL.
    Put16(e + kLeNameLength, uint16_t(name.size() + 1));
    Put16(e + kLeValueChunk, uint16_t(at + 1 + nameChunks));
    const std::string z = name + '\0';
    for (size_t k = 0; k < nameChunks; ++k) {
      uint8_t* a = Chunk(at + 1 + k);
      a[0] = kChunkArray;
      std::memcpy(a + kLaData, z.data() + 21 * k, std::min<size_t>(21, z.size() - 21 * k));
      // Each name chunk links to the next, and the last one ends the chain.
      Put16(a + kLaNext, k + 1 < nameChunks ? uint16_t(at + 2 + k) : kChainEnd);
    }
    uint8_t* val = Chunk(at + 1 + nameChunks);
    val[0] = kChunkArray;
    std::vector<uint8_t> be(8);
    // The value is stored big-endian, so a value with its top bits set, such as
    // 0x4000000000000010, must read back whole.
    PutBe64(be, 0, value);
    std::memcpy(val + kLaData, be.data(), 8);
    Put16(val + kLaNext, kChainEnd);
    // The slot head moves to the new entry only after all its chunks are written.
    Put16(b_.data() + kLeafHeaderBytes + 2 * slot, uint16_t(at));
    // Skips the entry chunk, its name chunks and its value chunk.
    next_ = at + 2 + nameChunks;
    return at;
  }
  std::vector<uint8_t>& Bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
  size_t next_ = 0;
};

std::vector<std::pair<std::string, uint64_t>> LeafEntries(const std::vector<uint8_t>& b) {
  std::vector<std::pair<std::string, uint64_t>> out;
  ForEachFatZapLeafEntry(
      b.data(), b.size(),
      [](const ZapEntry& e, void* c) {
        static_cast<std::vector<std::pair<std::string, uint64_t>>*>(c)->emplace_back(
            std::string(reinterpret_cast<const char*>(e.name), e.nameBytes), e.value);
        return true;
      },
      &out);
  return out;
}

TEST(ZfsZap, FatLeafChainsAndDamage) {
  Leaf l;
  l.Add(3, "first", 0x4000000000000010ull);
  l.Add(3, "behind the first", 17);  // chained in front: read first
  l.Add(9, std::string(60, 'n'), 18);
  using Entries = std::vector<std::pair<std::string, uint64_t>>;
  // Slot 3's chain gives the later entry before "first", and then slot 9's entry follows.
  EXPECT_EQ(LeafEntries(l.Bytes()),
            (Entries{{"behind the first", 17}, {"first", 0x4000000000000010ull}, {std::string(60, 'n'), 18}}));
  struct Case {
    const char* what;
    std::function<void(Leaf&)> harm;
    size_t entries;
  } cases[] = {
      {"a chain's next past the chunks", [](Leaf& x) { Put16(x.Chunk(0) + kLeNext, uint16_t(Leaf::kChunks)); }, 3},
      {"a chain looping on itself", [](Leaf& x) { Put16(x.Chunk(0) + kLeNext, 0); }, 3},
      {"a slot naming an array chunk", [](Leaf& x) { Put16(x.Bytes().data() + kLeafHeaderBytes + 2 * 9, 1); }, 2},
      {"a name of 300 bytes", [](Leaf& x) { Put16(x.Chunk(0) + kLeNameLength, 301); }, 2},
      {"a name chunk past the chunks", [](Leaf& x) { Put16(x.Chunk(0) + kLeNameChunk, 0xFFF0); }, 2},
      {"a value of 4-byte integers", [](Leaf& x) { x.Chunk(0)[kLeValueIntLen] = 4; }, 2},
  };
  // Each case gets a fresh leaf: "first" uses chunks 0 to 2, "second" chunks 3 to 5 with its next
  // set to 0, and "third" chunks 6 to 8 in slot 9. "first" ends its chain, so harm to its next
  // link loses nothing and all 3 remain; harm to its name or value drops only it, and slot 9
  // naming an array chunk drops "third".
  for (const Case& c : cases) {
    Leaf x;
    x.Add(3, "first", 1);
    x.Add(3, "second", 2);
    x.Add(9, "third", 3);
    // Chunk 0 is "first"'s entry, behind "second".
    c.harm(x);
    EXPECT_EQ(LeafEntries(x.Bytes()).size(), c.entries) << c.what;
  }
  std::vector<uint8_t> notLeaf = l.Bytes();
  Put64(notLeaf.data(), kZbtHeader);
  // A block not marked as a leaf yields no entries.
  EXPECT_TRUE(LeafEntries(notLeaf).empty());
}

}  // namespace

namespace {

// ---- byte order ----

// Blocks a big-endian machine wrote read as this order's once turned: an
// uberblock, a micro ZAP, a dnode with a znode bonus, an indirect block;
// file contents stay as they are.
TEST(ZfsByteOrder, BlocksOfTheOtherOrderAreTurnedByWhatTheyHold) {
  uint8_t slot[kUberblockSlotBytes] = {};
  // The magic is written big-endian, high byte first, as is the txg's low byte at offset 7.
  for (int i = 0; i < 8; ++i) slot[i] = uint8_t(kUberblockMagic >> (8 * (7 - i)));
  slot[kUbTxg + 7] = 42;
  // A slot with the magic in the other order is turned and gives true; a zero slot has no magic in
  // either order and gives false.
  EXPECT_TRUE(SwapZfsUberblock(slot));
  EXPECT_EQ(Le64(slot), kUberblockMagic);
  EXPECT_EQ(Le64(slot + kUbTxg), 42u);
  std::memset(slot, 0, sizeof slot);
  EXPECT_FALSE(SwapZfsUberblock(slot));

  std::vector<uint8_t> zap(512, 0);
  PutBe64(zap, 0, kZbtMicro);
  // The value, with its top bit set, goes into the first entry; only the numeric words are turned,
  // and the name bytes stay readable for the lookup.
  PutBe64(zap, 64, 0x8000000000000004ull);
  std::memcpy(zap.data() + 64 + kMzName, "info.txt", 8);
  SwapZfsBlock(zap.data(), zap.size(), 20, 0);  // a folder
  uint64_t value = 0;
  EXPECT_TRUE(LookupMicroZap(zap.data(), zap.size(), "info.txt", &value));
  EXPECT_EQ(value, 0x8000000000000004ull);

  std::vector<uint8_t> dn(kDnodeBytes, 0);
  dn[kDnType] = kOtPlainFile;
  dn[kDnIndBlkShift] = 14;
  dn[kDnLevels] = 1;
  dn[kDnBlkPtrCount] = 1;
  dn[kDnBonusType] = kOtZnode;
  dn[kDnDataBlkSectors + 1] = 1;  // 1 sector, big-endian
  dn[kDnBonusLength + 1] = 0x08;  // 264
  dn[kDnBonusLength] = 0x01;
  PutBe64(dn, kDnMaxBlkId, 5);
  // After turning, the first DVA's first word parses to asize 1.
  PutBe64(dn, kDnBlkPtrs, 0x0000000100000001ull);
  // The swap must also turn the znode in the bonus, as the size of 44 read back shows.
  PutBe64(dn, 192 + kZnSize, 44);
  SwapZfsBlock(dn.data(), dn.size(), kOtDnode, 0);
  const ZfsDnode d = ParseZfsDnode(dn);
  EXPECT_EQ(d.dataBlockBytes, 512u);
  EXPECT_EQ(d.bonusLength, 264u);
  EXPECT_EQ(d.maxBlkId, 5u);
  EXPECT_EQ(ParseZfsBlockPointer(std::span(dn).subspan(kDnBlkPtrs, kBlkPtrBytes)).dva[0].asize, 1u);
  EXPECT_EQ(ReadZfsFileAttributes(dn, false).size, 44u);

  std::vector<uint8_t> indirect(1024, 0), file(1024, 0);
  PutBe64(indirect, 8, 7);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i);
  const std::vector<uint8_t> before = file;
  // Level 1 is an indirect block of pointers, whose words are turned; level 0 of a plain file is
  // contents and is left as it is.
  SwapZfsBlock(indirect.data(), indirect.size(), kOtPlainFile, 1);
  SwapZfsBlock(file.data(), file.size(), kOtPlainFile, 0);
  EXPECT_EQ(Le64(indirect.data() + 8), 7u);
  EXPECT_EQ(file, before);
  // A feature-flag pool's type of 64-bit words, by its low bits.
  std::vector<uint8_t> words(16, 0);
  PutBe64(words, 0, 9);
  SwapZfsBlock(words.data(), words.size(), uint8_t(kOtNewType | kOrder64), 0);
  EXPECT_EQ(Le64(words.data()), 9u);
}

}  // namespace
