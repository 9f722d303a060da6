#include "ui/core/JpegEighth.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ui/core/Parallel.h"

namespace {

constexpr int kMaxComponents = 3;
constexpr int kMaxBlocksPerMcu = 10;
// 170 megapixels of 4:4:4: 16 MiB of DC values.
constexpr uint64_t kMaxEighthBlocks = 8u << 20;

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// One Huffman table: a 9-bit look-up for the short codes, the canonical
// limits for the long ones.
constexpr int kFastBits = 9, kSkipBits = 11;
struct Huffman {
  bool present = false;
  uint16_t fast[1 << kFastBits] = {};  // length << 8 | symbol; length 0: a longer code
  // As an AC table, what a code of up to kSkipBits bits does, its value
  // bits included: bits taken (low 5), how far the coefficient index moves
  // (bits 5-10; 0 ends the block); 0: a longer code.
  uint16_t skip[1 << kSkipBits] = {};
  int32_t maxCode[18] = {};
  int32_t offset[18] = {};  // of the first code of a length into symbols
  uint8_t symbols[256] = {};
  uint8_t largest = 0;  // the largest symbol
};

// The coefficient-index step of an AC symbol: r + 1 for a coefficient, 16
// for a run of zeros, 0 for the block's end (or a symbol of no size that
// is not a run, which ends it too).
int AcStep(int rs) { return rs & 15 ? (rs >> 4) + 1 : rs == 0xF0 ? 16 : 0; }

bool BuildHuffman(const uint8_t* counts, const uint8_t* symbols, int total, Huffman* h) {
  *h = Huffman{};
  std::memcpy(h->symbols, symbols, size_t(total));
  int32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    h->offset[len] = k - code;
    if (counts[len - 1]) {
      for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
        // A code of this length past its room: the table is not a code.
        if (code >= (1 << len)) return false;
        if (len <= kFastBits) {
          const int shift = kFastBits - len;
          for (int f = 0; f < (1 << shift); ++f) h->fast[(code << shift) | f] = uint16_t(len << 8 | symbols[k]);
        }
        if (len <= kSkipBits) {
          const int shift = kSkipBits - len;
          const uint16_t e = uint16_t(0x8000 | AcStep(symbols[k]) << 5 | (len + (symbols[k] & 15)));
          for (int f = 0; f < (1 << shift); ++f) h->skip[(code << shift) | f] = e;
        }
      }
      h->maxCode[len] = code - 1;
    } else {
      h->maxCode[len] = -1;
    }
    code <<= 1;
  }
  h->maxCode[17] = INT32_MAX;
  for (int i = 0; i < total; ++i) h->largest = std::max(h->largest, symbols[i]);
  h->present = true;
  return true;
}

// A code longer than the look-up's, from the top of `word`: its symbol and
// *len its length; one no table holds gives 0 after 17 bits. Apart, so
// that the reader's state stays in registers on the common road.
[[gnu::noinline]] int LongSymbol(uint64_t word, const Huffman& h, unsigned* len) {
  for (int l = kFastBits + 1; l <= 16; ++l) {
    const int32_t code = int32_t(word >> (64 - l));
    if (code <= h.maxCode[l]) {
      *len = unsigned(l);
      return h.symbols[(h.offset[l] + code) & 0xFF];
    }
  }
  *len = 17;
  return 0;
}

// Bits of the coded data with the stuffed zero bytes taken out, held in a
// word from its top; reads past the end give zeros, as a decoder fed zeros
// at a marker does.
class Bits {
 public:
  Bits(const uint8_t* data, size_t bytes, uint64_t at) : d_(data), n_(bytes), next_(at >> 3) {
    Fill();
    Take(unsigned(at & 7));
  }
  // The bit position of the next bit.
  uint64_t Position() const { return next_ * 8 - unsigned(held_); }
  // At least 56 bits held.
  void Fill() {
    uint64_t w = 0;
    if (next_ <= n_) {
      std::memcpy(&w, d_ + next_, 8);  // the buffer has 8 bytes of zeros past its end
      w = __builtin_bswap64(w);
    }
    word_ |= w >> held_;
    next_ += size_t(63 - held_) >> 3;
    held_ |= 56;
  }
  // At least 32 bits held: a code and its value bits.
  void FillSome() {
    if (held_ < 32) Fill();
  }
  uint64_t Top() const { return word_; }
  void Take(unsigned k) {
    word_ <<= k;
    held_ -= int(k);
  }
  // A symbol of a table (after Fill); a code it does not hold gives 0
  // after 17 bits.
  int Symbol(const Huffman& h) {
    const uint16_t f = h.fast[word_ >> (64 - kFastBits)];
    if (f >> 8) {
      Take(f >> 8);
      return f & 0xFF;
    }
    unsigned len = 0;
    const int symbol = LongSymbol(word_, h, &len);
    Take(len);
    return symbol;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t next_;  // the byte after those taken into the word
  uint64_t word_ = 0;
  int held_ = 0;
};

int32_t Extend(uint32_t v, int s) {
  return s && v < (1u << (s - 1)) ? int32_t(v) - int32_t((1u << s) - 1) : int32_t(v);
}

struct Layout {
  int width = 0, height = 0;
  int components = 0;
  struct Component {
    int id = 0, h = 1, v = 1, quant = 0, dc = 0, ac = 0;
  } comp[kMaxComponents];
  int hMax = 1, vMax = 1;
  int mcusX = 0, mcusY = 0;
  int blocksPerMcu = 0;
  uint8_t phaseComponent[kMaxBlocksPerMcu] = {};
  uint16_t dcStep[4] = {};  // of each quantisation table
  bool quantPresent[4] = {};
  Huffman dcTable[4], acTable[4];
  uint32_t restartInterval = 0;
  bool rgb = false;  // the components are R, G, B (no colour transform)
  size_t codedStart = 0;
};

// One block from the reader: its DC difference. The AC coefficients are
// only passed over.
inline int32_t DecodeBlock(Bits& reader, const Huffman& dc, const Huffman& ac) {
  Bits b = reader;  // kept in registers
  b.Fill();
  const int s = b.Symbol(dc);
  const uint32_t v = s ? uint32_t(b.Top() >> (64 - s)) : 0;
  b.Take(unsigned(s));
  const int32_t diff = Extend(v, s);
  for (int k = 1; k < 64;) {
    b.FillSome();
    const uint16_t e = ac.skip[b.Top() >> (64 - kSkipBits)];
    int step;
    if (e) {
      b.Take(e & 31);
      step = (e >> 5) & 63;
    } else {
      const int rs = b.Symbol(ac);
      b.Take(unsigned(rs & 15));
      step = AcStep(rs);
    }
    if (!step) break;
    k += step;
  }
  reader = b;
  return diff;
}

// The markers up to the first scan. False: not read here.
bool ReadLayout(const uint8_t* p, size_t n, Layout* L) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  bool frame = false, jfif = false, adobe = false;
  int adobeTransform = 1;
  size_t at = 2;
  for (;;) {
    // Fill bytes may stand before a marker.
    while (at < n && p[at] == 0xFF && at + 1 < n && p[at + 1] == 0xFF) ++at;
    if (at + 4 > n || p[at] != 0xFF) return false;
    const uint8_t m = p[at + 1];
    const size_t len = Be16(p + at + 2);
    if (len < 2 || at + 2 + len > n) return false;
    const uint8_t* s = p + at + 4;
    const size_t sl = len - 2;
    switch (m) {
      case 0xC0:
      case 0xC1: {  // baseline and extended sequential, Huffman
        if (frame || sl < 6 || s[0] != 8) return false;
        L->height = Be16(s + 1);
        L->width = Be16(s + 3);
        L->components = s[5];
        if (!L->height || !L->width || (L->components != 1 && L->components != 3) || sl < 6 + 3 * size_t(L->components))
          return false;
        for (int c = 0; c < L->components; ++c) {
          Layout::Component& k = L->comp[c];
          k.id = s[6 + 3 * c];
          k.h = s[7 + 3 * c] >> 4;
          k.v = s[7 + 3 * c] & 15;
          k.quant = s[8 + 3 * c];
          if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || k.quant > 3) return false;
        }
        frame = true;
        break;
      }
      case 0xC4: {  // Huffman tables
        size_t i = 0;
        while (i < sl) {
          if (sl - i < 17) return false;
          const int cls = s[i] >> 4, id = s[i] & 15;
          if (cls > 1 || id > 3) return false;
          int total = 0;
          for (int k = 0; k < 16; ++k) total += s[i + 1 + size_t(k)];
          if (total > 256 || sl - i - 17 < size_t(total)) return false;
          Huffman& h = cls ? L->acTable[id] : L->dcTable[id];
          if (!BuildHuffman(s + i + 1, s + i + 17, total, &h)) return false;
          i += 17 + size_t(total);
        }
        break;
      }
      case 0xDB: {  // quantisation tables
        size_t i = 0;
        while (i < sl) {
          const int precision = s[i] >> 4, id = s[i] & 15;
          const size_t bytes = precision ? 128 : 64;
          if (precision > 1 || id > 3 || sl - i - 1 < bytes) return false;
          L->dcStep[id] = precision ? Be16(s + i + 1) : s[i + 1];
          L->quantPresent[id] = true;
          i += 1 + bytes;
        }
        break;
      }
      case 0xDD:  // restart interval
        if (sl < 2) return false;
        L->restartInterval = Be16(s);
        break;
      case 0xE0:
        if (sl >= 5 && std::memcmp(s, "JFIF", 5) == 0) jfif = true;
        break;
      case 0xEE:
        if (sl >= 12 && std::memcmp(s, "Adobe", 5) == 0) {
          adobe = true;
          adobeTransform = s[11];
        }
        break;
      case 0xDA: {  // the first scan: every component, the whole spectrum
        if (!frame || sl < 1) return false;
        const int ns = s[0];
        if (ns != L->components || sl < 4 + 2 * size_t(ns)) return false;
        for (int i = 0; i < ns; ++i) {
          const int id = s[1 + 2 * i], tables = s[2 + 2 * i];
          int c = 0;
          while (c < L->components && L->comp[c].id != id) ++c;
          if (c != i) return false;  // the scan's order is the frame's
          L->comp[c].dc = tables >> 4;
          L->comp[c].ac = tables & 15;
          if (L->comp[c].dc > 3 || L->comp[c].ac > 3) return false;
          const Huffman& dc = L->dcTable[L->comp[c].dc];
          if (!dc.present || !L->acTable[L->comp[c].ac].present || dc.largest > 15) return false;
          if (!L->quantPresent[L->comp[c].quant]) return false;
        }
        const uint8_t* t = s + 1 + 2 * ns;
        if (t[0] != 0 || t[1] != 63 || t[2] != 0) return false;
        L->codedStart = at + 2 + len;
        // The colour space as libjpeg takes it.
        if (L->components == 3) {
          if (jfif) L->rgb = false;
          else if (adobe) L->rgb = adobeTransform == 0;
          else L->rgb = L->comp[0].id == 'R' && L->comp[1].id == 'G' && L->comp[2].id == 'B';
        }
        return true;
      }
      case 0xD8:
      case 0xD9: return false;
      default:
        // Other frames (progressive, lossless, arithmetic) are not read.
        if (m >= 0xC2 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return false;
        break;
    }
    at += 2 + len;
  }
}

bool FinishLayout(Layout* L) {
  if (L->components == 1) {
    // One component is one block an MCU, whatever its factors say.
    L->comp[0].h = L->comp[0].v = 1;
  }
  for (int c = 0; c < L->components; ++c) {
    L->hMax = std::max(L->hMax, L->comp[c].h);
    L->vMax = std::max(L->vMax, L->comp[c].v);
  }
  int phase = 0;
  for (int c = 0; c < L->components; ++c) {
    // Upsampling by whole factors only.
    if (L->hMax % L->comp[c].h || L->vMax % L->comp[c].v) return false;
    for (int k = 0; k < L->comp[c].h * L->comp[c].v; ++k) {
      if (phase >= kMaxBlocksPerMcu) return false;
      L->phaseComponent[phase++] = uint8_t(c);
    }
  }
  L->blocksPerMcu = phase;
  L->mcusX = (L->width + 8 * L->hMax - 1) / (8 * L->hMax);
  L->mcusY = (L->height + 8 * L->vMax - 1) / (8 * L->vMax);
  return true;
}

// The coded data of the scan without its stuffing and restart markers;
// *starts: where each restart interval begins in it. False at a restart
// marker out of its place.
bool Unstuff(const uint8_t* p, size_t n, size_t from, bool restarts, std::vector<uint8_t>* out,
             std::vector<size_t>* starts) {
  out->clear();
  out->reserve(n - from + 8);
  starts->assign(1, 0);
  size_t i = from;
  while (i < n) {
    const void* ff = std::memchr(p + i, 0xFF, n - i);
    const size_t stop = ff ? size_t(static_cast<const uint8_t*>(ff) - p) : n;
    out->insert(out->end(), p + i, p + stop);
    if (!ff) break;
    size_t j = stop + 1;
    while (j < n && p[j] == 0xFF) ++j;
    if (j >= n) break;
    const uint8_t m = p[j];
    if (m == 0x00) {
      out->push_back(0xFF);
      i = j + 1;
    } else if (m >= 0xD0 && m <= 0xD7) {
      if (!restarts || m != 0xD0 + (starts->size() - 1) % 8) return false;
      starts->push_back(out->size());
      i = j + 1;
    } else {
      break;  // the scan's end
    }
  }
  out->insert(out->end(), 8, 0);
  return true;
}

// What one part of the coded data gave: where its first blocks start (bit
// position << 4 | place in the MCU; the true decode meets a part within
// these or reads the whole part itself) and every block's DC value as the
// part's own running sums make it (16 bits, as libjpeg keeps coefficients:
// sums that wrap do so alike in every part).
constexpr size_t kMeetBlocks = 8192;
struct Part {
  std::vector<uint64_t> starts;
  std::vector<int16_t> dc;
  uint64_t end = 0;  // bit position after the last block
  uint16_t pred[kMaxComponents] = {};
};

void DecodePart(const Layout& L, const uint8_t* data, size_t bytes, uint64_t fromBit, uint64_t toBit, size_t most,
                Part* part) {
  Bits b(data, bytes, fromBit);
  const int bpm = L.blocksPerMcu;
  int phase = 0;
  const uint64_t last = uint64_t(bytes) * 8;
  while (b.Position() < toBit && b.Position() < last && part->dc.size() < most) {
    const int c = L.phaseComponent[phase];
    const Layout::Component& k = L.comp[c];
    if (part->starts.size() < kMeetBlocks) part->starts.push_back(b.Position() << 4 | uint64_t(phase));
    part->pred[c] = uint16_t(part->pred[c] + DecodeBlock(b, L.dcTable[k.dc], L.acTable[k.ac]));
    part->dc.push_back(int16_t(part->pred[c]));
    if (++phase == bpm) phase = 0;
  }
  part->end = b.Position();
}

// The DC values of every block in MCU order, decoded in parts.
void DecodeBlocks(const Layout& L, const std::vector<uint8_t>& data, const std::vector<size_t>& starts, unsigned parts,
                  size_t minPartBytes, std::vector<int16_t>* dc) {
  const int bpm = L.blocksPerMcu;
  const size_t mcus = size_t(L.mcusX) * size_t(L.mcusY);
  const size_t total = mcus * size_t(bpm);
  dc->assign(total, 0);
  const size_t bytes = data.size() - 8;
  auto blockOf = [&](size_t b) -> const Layout::Component& { return L.comp[L.phaseComponent[b % size_t(bpm)]]; };
  if (L.restartInterval) {
    // Each interval from its own start with fresh sums.
    // Parts of whole intervals, each of at least minPartBytes.
    const size_t intervals = starts.size();
    const size_t perPart = std::max<size_t>(minPartBytes / std::max<size_t>(1, bytes / intervals), 1);
    ParallelFor(intervals, std::max(perPart, (intervals + parts - 1) / parts), [&](size_t a, size_t e, unsigned) {
      for (size_t i = a; i < e; ++i) {
        Bits b(data.data(), bytes, uint64_t(starts[i]) * 8);
        uint16_t pred[kMaxComponents] = {};
        const size_t first = i * L.restartInterval * size_t(bpm);
        const size_t end = std::min(total, first + size_t(L.restartInterval) * size_t(bpm));
        for (size_t k = first; k < end; ++k) {
          const int c = L.phaseComponent[k % size_t(bpm)];
          pred[c] = uint16_t(pred[c] + DecodeBlock(b, L.dcTable[blockOf(k).dc], L.acTable[blockOf(k).ac]));
          (*dc)[k] = int16_t(pred[c]);
        }
      }
    });
    return;
  }
  const size_t minPart = std::max<size_t>({minPartBytes, bytes / std::max(1u, parts), 1});
  const unsigned n = ParallelParts(bytes, minPart);
  std::vector<Part> got(n);
  // ParallelFor's parts, by their byte ranges.
  ParallelFor(bytes, minPart, [&](size_t a, size_t e, unsigned p) {
    Part& part = got[p];
    // Its share of the blocks, with room; a part that holds far more (data
    // made to) stops, and the true decode reads the rest.
    const size_t share = size_t(double(total) * double(e - a) / double(std::max<size_t>(1, bytes)));
    const size_t most = std::min({total, 2 * share + 4096, (e - a) * 4 + 64});
    part.starts.reserve(std::min(most, kMeetBlocks));
    part.dc.reserve(std::min(most, share + share / 8 + 64));
    // The last part reads to the data's end; the others to their first block
    // boundary past their end.
    DecodePart(L, data.data(), bytes, uint64_t(a) * 8, e == bytes ? UINT64_MAX : uint64_t(e) * 8, most, &part);
  });
  // The first part began where the data begin: it is true throughout. Each
  // further one is taken from the first block where it meets the true
  // decode, which reads on block by block until then.
  Bits b(data.data(), bytes, 0);
  const uint64_t last = uint64_t(bytes) * 8;
  uint16_t pred[kMaxComponents] = {};
  size_t done = 0;
  for (unsigned p = 0; p < n && done < total; ++p) {
    const Part& part = got[p];
    size_t i = 0;
    for (;;) {
      if (done >= total) break;
      const uint64_t at = b.Position();
      while (i < part.starts.size() && (part.starts[i] >> 4) < at) ++i;
      if (i < part.starts.size() && (part.starts[i] >> 4) == at && (part.starts[i] & 15) == done % size_t(bpm)) {
        // In step from here: the part's sums differ from the true ones by
        // one amount per component.
        uint16_t local[kMaxComponents] = {};
        int seen = 0;
        for (size_t j = i; j-- > 0 && seen != (1 << L.components) - 1;) {
          const int c = L.phaseComponent[part.starts[j] & 15];
          if (!(seen & (1 << c))) {
            local[c] = uint16_t(part.dc[j]);
            seen |= 1 << c;
          }
        }
        uint16_t shift[kMaxComponents] = {};
        for (int c = 0; c < L.components; ++c) shift[c] = uint16_t(pred[c] - local[c]);
        for (size_t j = i, phase = part.starts[i] & 15; j < part.dc.size() && done < total; ++j) {
          const int c = L.phaseComponent[phase];
          (*dc)[done++] = int16_t(uint16_t(part.dc[j] + shift[c]));
          if (++phase == size_t(bpm)) phase = 0;
        }
        for (int c = 0; c < L.components; ++c) pred[c] = uint16_t(part.pred[c] + shift[c]);
        b = Bits(data.data(), bytes, part.end);
        break;
      }
      // Not met within the part's first blocks: the true decode reads the
      // part itself, then meets the next one.
      if (i >= part.starts.size() && at >= part.end) break;
      if (at >= last) break;
      const int c = L.phaseComponent[done % size_t(bpm)];
      pred[c] = uint16_t(pred[c] + DecodeBlock(b, L.dcTable[blockOf(done).dc], L.acTable[blockOf(done).ac]));
      (*dc)[done++] = int16_t(pred[c]);
    }
  }
  // Blocks that start past the data's end stay 0 (grey), as libjpeg leaves
  // them once its data ran out.
  for (; done < total && b.Position() < last; ++done) {
    const int c = L.phaseComponent[done % size_t(bpm)];
    pred[c] = uint16_t(pred[c] + DecodeBlock(b, L.dcTable[blockOf(done).dc], L.acTable[blockOf(done).ac]));
    (*dc)[done] = int16_t(pred[c]);
  }
}

uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// libjpeg's YCbCr to RGB in 16-bit fixed point.
constexpr int kScaleBits = 16;
constexpr int32_t Fix(double x) { return int32_t(x * (1 << kScaleBits) + 0.5); }
constexpr int32_t kHalf = 1 << (kScaleBits - 1);

}  // namespace

EighthResult DecodeJpegEighth(const uint8_t* bytes, size_t size, unsigned parts, EighthPicture* out,
                              size_t minPartBytes) {
  *out = EighthPicture{};
  if (!bytes) return EighthResult::kUnsupported;
  auto layout = std::make_unique<Layout>();
  Layout& L = *layout;
  if (!ReadLayout(bytes, size, &L) || !FinishLayout(&L)) return EighthResult::kUnsupported;
  // A picture too large for a preview's memory is left to the caller's
  // reader and its allocation limit.
  const uint64_t blocks = uint64_t(L.mcusX) * uint64_t(L.mcusY) * uint64_t(L.blocksPerMcu);
  if (blocks > kMaxEighthBlocks) return EighthResult::kUnsupported;
  std::vector<uint8_t> data;
  std::vector<size_t> starts;
  if (!Unstuff(bytes, size, L.codedStart, L.restartInterval != 0, &data, &starts)) return EighthResult::kUnsupported;
  const size_t mcus = size_t(L.mcusX) * size_t(L.mcusY);
  // Every block takes 2 bits at least: data too short for the picture
  // they claim are left to the caller's reader.
  if ((data.size() - 8) * 4 < blocks) return EighthResult::kUnsupported;
  // Every interval's marker must be there: a decoder that finds one
  // missing resynchronises its own way.
  if (L.restartInterval && starts.size() != (mcus + L.restartInterval - 1) / L.restartInterval)
    return EighthResult::kUnsupported;
  std::vector<int16_t> dc;
  DecodeBlocks(L, data, starts, std::max(1u, parts), minPartBytes, &dc);
  data = {};

  // Each component's plane of block means, then the pixels.
  const int bpm = L.blocksPerMcu;
  std::vector<uint8_t> plane[kMaxComponents];
  int planeWidth[kMaxComponents];
  for (int c = 0; c < L.components; ++c) {
    planeWidth[c] = L.mcusX * L.comp[c].h;
    plane[c].assign(size_t(planeWidth[c]) * size_t(L.mcusY * L.comp[c].v), 0);
  }
  int placeX[kMaxBlocksPerMcu], placeY[kMaxBlocksPerMcu];
  for (int ph = 0, c = -1, k = 0; ph < bpm; ++ph, ++k) {
    if (c != L.phaseComponent[ph]) {
      c = L.phaseComponent[ph];
      k = 0;
    }
    placeX[ph] = k % L.comp[c].h;
    placeY[ph] = k / L.comp[c].h;
  }
  for (size_t m = 0; m < mcus; ++m) {
    const int mx = int(m % size_t(L.mcusX)), my = int(m / size_t(L.mcusX));
    for (int ph = 0; ph < bpm; ++ph) {
      const int c = L.phaseComponent[ph];
      const Layout::Component& k = L.comp[c];
      // The 1 x 1 inverse transform: the dequantised DC over 8, rounded.
      const int v = ((int32_t(dc[m * size_t(bpm) + size_t(ph)]) * L.dcStep[k.quant] + 4) >> 3) + 128;
      plane[c][size_t(my * k.v + placeY[ph]) * size_t(planeWidth[c]) + size_t(mx * k.h + placeX[ph])] = Clamp(v);
    }
  }
  out->width = (L.width + 7) / 8;
  out->height = (L.height + 7) / 8;
  out->pixels.resize(size_t(out->width) * size_t(out->height));
  for (int y = 0; y < out->height; ++y) {
    uint32_t* row = out->pixels.data() + size_t(y) * size_t(out->width);
    const uint8_t* line[kMaxComponents];
    for (int c = 0; c < L.components; ++c)
      line[c] = plane[c].data() + size_t(y * L.comp[c].v / L.vMax) * size_t(planeWidth[c]);
    for (int x = 0; x < out->width; ++x) {
      int s[kMaxComponents];
      for (int c = 0; c < L.components; ++c) s[c] = line[c][x * L.comp[c].h / L.hMax];
      int r, g, b;
      if (L.components == 1) {
        r = g = b = s[0];
      } else if (L.rgb) {
        r = s[0], g = s[1], b = s[2];
      } else {
        const int cb = s[1] - 128, cr = s[2] - 128;
        r = Clamp(s[0] + ((Fix(1.40200) * cr + kHalf) >> kScaleBits));
        g = Clamp(s[0] + ((-Fix(0.34414) * cb + kHalf - Fix(0.71414) * cr) >> kScaleBits));
        b = Clamp(s[0] + ((Fix(1.77200) * cb + kHalf) >> kScaleBits));
      }
      row[x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    }
  }
  return EighthResult::kDecoded;
}
