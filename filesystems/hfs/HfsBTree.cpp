/*
 * Recognises and reads HFS+ B-tree nodes from raw bytes. ReadHfsNodeDescriptor turns the 14-byte
 * descriptor into values, and IsHFSBTreeHeaderNode builds on it to check and copy the header
 * record. IsHFSCatalogLeafNode judges a node by its descriptor and its first record.
 * FindHFSBTreeNodeSize guesses a node's size by testing the offset table at each power-of-two end.
 * The file-local parse tests are shared by the leaf and size checks.
 */
#include "filesystems/hfs/HfsBTree.h"

#include <bit>

#include "filesystems/hfs/Definitions.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"

using namespace hfs;

namespace {

// A catalog key and its record type inside [rec, rec + left).
bool CatalogRecordParses(const uint8_t* rec, size_t left) {
  // Ten bytes cover the fixed key fields; the full key length is checked against left further
  // down.
  if (left < kCatKeyName + 2) return false;
  const uint32_t keyLength = Be16(rec + kCatKeyLength), nameLength = Be16(rec + kCatKeyNameLength);
  // For example, a 5-unit name needs a key length of 2 x 5 + 6 = 16.
  if (nameLength > kMaxNameLength || keyLength != 2 * nameLength + kCatKeyFixedBytes) return false;
  // The 4 extra bytes are the key length word and the 2-byte record type read next.
  if (size_t(keyLength) + 4 > left) return false;
  const uint16_t type = Be16(rec + 2 + keyLength);
  return type >= kRecFolder && type <= kRecFileThread;
}

bool ExtentsRecordParses(const uint8_t* rec, size_t left) {
  // An extents record has a fixed 76 bytes and a key length of 10.
  return left >= kExtRecordBytes && Be16(rec + kExtKeyLength) == kExtKeyLengthValue;
}

// The offset table of a node of `size` bytes holds together; every leaf
// record it names parses.
bool OffsetsHold(const uint8_t* node, uint32_t size) {
  const uint32_t count = Be16(node + kNodeRecords);
  // A node with count records has count + 1 offsets at its end, one per record plus the end of the
  // last record. For example, a 512-byte node with 255 records would need all 512 bytes for its
  // table, so it is rejected.
  if (count == 0 || 2 * (uint64_t(count) + 1) >= size) return false;
  // The last word holds the first record's offset, which must sit just past the descriptor.
  if (Be16(node + size - 2) != kNodeDescriptorBytes) return false;
  const bool leaf = int8_t(node[kNodeKind]) == kKindLeaf;
  uint32_t previous = kNodeDescriptorBytes;
  for (uint32_t i = 1; i <= count; ++i) {
    // Entry i gives the end of record i - 1, which is also where record i starts. In a 512-byte
    // node, i = 1 reads the word at 508.
    const uint32_t place = size - 2 * (i + 1);
    const uint32_t at = Be16(node + place);
    // Offsets must rise strictly and may not reach into their own table word.
    if (at <= previous || at > place) return false;
    if (leaf) {
      const size_t left = at - previous;
      // In a leaf node, each span [previous, at) must parse as either a catalog or an extents
      // record.
      if (!CatalogRecordParses(node + previous, left) && !ExtentsRecordParses(node + previous, left)) return false;
    }
    previous = at;
  }
  return true;
}

}  // namespace

HfsNodeDescriptor ReadHfsNodeDescriptor(std::span<const uint8_t> node) {
  HfsNodeDescriptor d;
  if (node.size() < kNodeDescriptorBytes) return d;
  const uint8_t* n = node.data();
  d.forward = Be32(n + kNodeForward);
  d.backward = Be32(n + kNodeBackward);
  d.kind = int8_t(n[kNodeKind]);
  d.height = n[kNodeHeight];
  d.records = Be16(n + kNodeRecords);
  return d;
}

bool IsHFSBTreeHeaderNode(const uint8_t* node, size_t bytes, HfsBTreeHeader* out) {
  if (bytes < kNodeDescriptorBytes + kBtHeaderRecordBytes) return false;
  const HfsNodeDescriptor d = ReadHfsNodeDescriptor({node, bytes});
  // A header node has no backward link, kind 1, height 0 and exactly three records.
  if (d.backward != 0 || d.kind != kKindHeader || d.height != 0 || d.records != kHeaderNodeRecords) return false;
  const uint8_t* r = node + kNodeDescriptorBytes;
  HfsBTreeHeader h;
  h.depth = Be16(r + kBtDepth);
  h.root = Be32(r + kBtRoot);
  h.leafRecords = Be32(r + kBtLeafRecords);
  h.firstLeaf = Be32(r + kBtFirstLeaf);
  h.lastLeaf = Be32(r + kBtLastLeaf);
  h.nodeSize = Be16(r + kBtNodeSize);
  h.maxKeyLength = Be16(r + kBtMaxKeyLength);
  h.totalNodes = Be32(r + kBtTotalNodes);
  h.freeNodes = Be32(r + kBtFreeNodes);
  h.clumpSize = Be32(r + kBtClumpSize);
  h.compareType = r[kBtCompareType];
  if (h.nodeSize < kMinNodeSize || h.nodeSize > kMaxNodeSize || !std::has_single_bit(h.nodeSize)) {
    ErrorMsg(u"Invalid cluster size");
    return false;
  }
  // These are bounds checks on the node counts, so later node numbers stay inside the tree.
  if (h.freeNodes >= h.totalNodes || h.firstLeaf >= h.totalNodes || h.lastLeaf >= h.totalNodes) return false;
  if (out) *out = h;
  return true;
}

bool IsHFSCatalogLeafNode(const uint8_t* node, size_t bytes, uint32_t totalNodes) {
  if (bytes < kMinNodeSize) return false;
  if (int8_t(node[kNodeKind]) != kKindLeaf || node[kNodeHeight] != 1) return false;
  // Links are checked only when totalNodes is known, that is, when it is nonzero.
  if (totalNodes && (Be32(node + kNodeForward) >= totalNodes || Be32(node + kNodeBackward) >= totalNodes)) return false;
  // Only the first record is tested, bounded by the rest of the supplied bytes.
  return CatalogRecordParses(node + kNodeDescriptorBytes, bytes - kNodeDescriptorBytes);
}

uint32_t FindHFSBTreeNodeSize(const uint8_t* data, size_t bytes) {
  // The sizes 512, 1024 and so on up to 32,768 are tried, never past bytes. The smallest size that
  // holds wins.
  for (uint32_t size = kMinNodeSize; size <= kMaxNodeSize && size <= bytes; size <<= 1)
    if (OffsetsHold(data, size)) return size;
  return 0;
}

uint16_t HfsRecordOffset(std::span<const uint8_t> node, uint32_t i) {
  // Offset i sits 2 x (i + 1) bytes before the node's end. In a 512-byte node, record 0's offset
  // is at 510 and record 1's is at 508.
  const uint64_t place = uint64_t(node.size()) - 2 * (uint64_t(i) + 1);
  if (place + 2 > node.size()) return 0;
  return Be16(node.data() + place);
}
