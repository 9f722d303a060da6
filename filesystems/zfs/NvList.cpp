/*
 * Walks XDR-encoded name-value lists and extracts the values a label reader and a pool
 * configuration reader need. WalkZfsNvList checks the stream header; Pairs then steps through each
 * pair, calls the visitor and recurses into embedded lists, tracking depth. ReadZfsLabelList and
 * ZfsConfigTopVdevs supply visitors that remember, for each depth, the name of the last pair seen,
 * which is how a nested pair finds the list it hangs from. Names and strings are views into the
 * caller's buffer and are valid only while that buffer lives.
 */
#include "filesystems/zfs/NvList.h"

#include <cstring>

#include "filesystems/zfs/Definitions.h"
#include "foundation/ByteOrder.h"

using namespace zfs;

namespace {

// Marks a walk that met a malformed pair or ran out of bytes.
constexpr size_t kFailed = SIZE_MAX;

struct Walk {
  const uint8_t* base;
  ZfsNvVisitor visit;
  void* context;
  // Counts every pair handed to the visitor, at all depths.
  int pairs = 0;
};

// Rounds up to a multiple of 4, the XDR word size: a 5-byte name takes 8 bytes.
size_t Pad4(size_t n) { return (n + 3) & ~size_t(3); }

// The pairs of one list from `at` to its end marker, inside [at, end):
// the offset after the marker, or kFailed (the pairs met still count).
size_t Pairs(Walk& w, size_t at, size_t end, int depth) {
  // Bounding the depth stops a damaged list that nests itself from recursing without end.
  if (depth > kNvMaxDepth) return kFailed;
  while (at + 8 <= end) {
    const uint8_t* p = w.base + at;
    const uint32_t encoded = Be32(p);
    if (encoded == 0) return at + 8;  // the end marker: two zero words
    // The encoded size must be word-aligned, hold at least a minimal pair and stay inside [at,
    // end), because it is the step to the next pair.
    if (encoded % 4 || encoded < kNvMinPairBytes || encoded > end - at) return kFailed;
    const size_t pairEnd = at + encoded;
    const uint32_t nameLength = Be32(p + 8);
    if (nameLength < 1 || nameLength > kNvMaxNameBytes) return kFailed;
    // The name length sits at offset 8 and the padded name at 12, and the type and element count
    // follow the name. The word at offset 4 is not read.
    const size_t typeAt = at + 12 + Pad4(nameLength);
    if (typeAt + 8 > pairEnd) return kFailed;
    ZfsNvPair pair;
    pair.name = std::string_view(reinterpret_cast<const char*>(p + 12), nameLength);
    pair.type = Be32(w.base + typeAt);
    pair.count = Be32(w.base + typeAt + 4);
    pair.depth = depth;
    const size_t value = typeAt + 8;
    switch (pair.type) {
      case kNvTypeInt64:
      case kNvTypeUint64:
        if (value + 8 > pairEnd) return kFailed;
        pair.number = Be64(w.base + value);
        break;
      case kNvTypeString: {
        if (value + 4 > pairEnd) return kFailed;
        const uint32_t n = Be32(w.base + value);
        if (n > kNvMaxStringBytes || value + 4 + n > pairEnd) return kFailed;
        pair.text = std::string_view(reinterpret_cast<const char*>(w.base + value + 4), n);
        break;
      }
      // Pairs of other types reach the visitor with only their name, type and count.
      default: break;
    }
    ++w.pairs;
    // The visitor runs before any nested list is walked, so a parent always reaches it before its
    // children.
    if (w.visit) w.visit(pair, w.context);
    if (pair.type == kNvTypeNvList || pair.type == kNvTypeNvListArray) {
      // The nested lists follow one after the other, each with its own
      // version and flags, inside the pair's encoded size.
      const uint32_t lists = pair.type == kNvTypeNvList ? 1 : pair.count;
      size_t nested = value;
      for (uint32_t i = 0; i < lists; ++i) {
        // Each nested list starts with kNvEmbeddedHeaderBytes of its own header, and all of them
        // must end inside the pair. An array of 3 lists walks three headers and three end markers
        // in a row.
        if (nested + kNvEmbeddedHeaderBytes > pairEnd) return kFailed;
        nested = Pairs(w, nested + kNvEmbeddedHeaderBytes, pairEnd, depth + 1);
        if (nested == kFailed) return kFailed;
      }
    }
    // The walk moves on by the encoded size, not by where the nested lists ended.
    at = pairEnd;
  }
  // Running out of bytes before an end marker is a failure.
  return kFailed;
}

}  // namespace

bool IsZfsNvHeader(const uint8_t* p) {
  // XDR whichever machine wrote it: its host byte says which that was.
  return p[0] == kNvHeader[0] && (p[kNvHostByte] == 0 || p[kNvHostByte] == 1) && p[2] == kNvHeader[2] &&
         p[3] == kNvHeader[3];
}

int WalkZfsNvList(const uint8_t* bytes, size_t length, ZfsNvVisitor visit, void* context) {
  if (!bytes || length < kNvFirstPairOffset + 8) return 0;
  // The header's bytes as they stand: the encoding and host bytes, not one
  // big-endian word.
  if (!IsZfsNvHeader(bytes)) return 0;
  Walk w{bytes, visit, context};
  // The result of Pairs is ignored, so a walk that fails partway still returns the pairs counted
  // before the failure.
  Pairs(w, kNvFirstPairOffset, length, 0);
  return w.pairs;
}

ZfsLabelList ReadZfsLabelList(const uint8_t* bytes, size_t length) {
  struct Context {
    ZfsLabelList out;
    // The name of the pair each depth's list hangs from.
    std::string_view parents[kNvMaxDepth + 2];
  } c;
  c.out.pairs = WalkZfsNvList(
      bytes, length,
      [](const ZfsNvPair& p, void* context) {
        auto* x = static_cast<Context*>(context);
        ZfsLabelList* o = &x->out;
        // This pair's name is stored at its depth so its nested pairs can find it as their parent.
        if (p.depth >= 0 && p.depth <= kNvMaxDepth) x->parents[p.depth] = p.name;
        const std::string_view parent = p.depth > 0 && p.depth <= kNvMaxDepth ? x->parents[p.depth - 1] : "";
        // Names from the features_for_read list are collected, capped at kMaxLabelFeatures, and
        // feed no other field.
        if (p.depth == 1 && parent == "features_for_read") {
          if (o->features.size() < kMaxLabelFeatures) o->features.emplace_back(p.name);
          return;
        }
        if (p.depth == 0 && p.name == "name" && p.type == kNvTypeString) o->name = std::string(p.text);
        const bool integer = p.type == kNvTypeUint64 || p.type == kNvTypeInt64;
        if (!integer) return;
        // asize and ashift keep the first non-zero value met at any depth. An ashift of 32 or more
        // is ignored.
        if (p.name == "asize" && !o->asize) o->asize = p.number;
        else if (p.name == "ashift" && !o->ashift && p.number < 32) o->ashift = uint32_t(p.number);
        else if (p.depth == 0 && p.name == "txg") o->txg = p.number;
        else if (p.depth == 0 && p.name == "version") o->version = p.number;
        else if (p.depth == 0 && p.name == "vdev_children") o->vdevChildren = p.number;
        else if (p.depth == 1 && parent == "vdev_tree" && p.name == "id" && p.number < (uint64_t(1) << 32))
          o->vdevId = int64_t(p.number);
      },
      &c);
  return c.out;
}

uint64_t ZfsConfigTopVdevs(const uint8_t* bytes, size_t length) {
  struct Context {
    uint64_t children = 0;
    std::string_view parents[kNvMaxDepth + 2];
  } c;
  WalkZfsNvList(
      bytes, length,
      [](const ZfsNvPair& p, void* context) {
        auto* x = static_cast<Context*>(context);
        // Depths outside the parents array are ignored.
        if (p.depth < 0 || p.depth > kNvMaxDepth) return;
        x->parents[p.depth] = p.name;
        // Only a children array directly under vdev_tree counts. Its element count is the number
        // of top-level vdevs.
        if (p.depth == 1 && x->parents[0] == "vdev_tree" && p.name == "children" && p.type == kNvTypeNvListArray)
          x->children = p.count;
      },
      &c);
  return c.children;
}
