#include "filesystems/common/UnixSession.h"

#include <bit>
#include <vector>

#include "filesystems/common/UnixNode.h"
#include "filesystems/common/UnixVolume.h"
#include "foundation/Trace.h"
#include "volumes/VolumeFamily.h"

namespace {

// Node flags of the tail's first number. With kTailNumber the inode's
// number follows the time (files of earlier builds keep none: their files'
// own metadata blocks, whose checksums are seeded by it, go unchecked).
constexpr int64_t kTailExtents = 1, kTailInline = 2, kTailSizeRebuilt = 4, kTailNumber = 8;
// The longest block list a node keeps (UFS2: 15 pointers of 8 bytes), and
// the most inline data it keeps (its list's 8-bit length).
constexpr size_t kMaxListBytes = 120;
constexpr size_t kMaxInlineBytes = 255;

}  // namespace

// Inodes per group, fragment size, blocks per group, inode size.
void UnixWriteVolumeTail(const CVol& volume, SessionTail& tail) {
  const auto* v = dynamic_cast<const CUnixVol*>(&volume);
  if (!v) return;  // written as zeros, refused on load
  tail.numbers = {v->inodesPerGroup, v->fragmentSize ? v->fragmentSize : v->clusterSize, int64_t(v->blocksPerGroup),
                  v->inodeSize};
}

bool UnixTailGeometryFits(const CUnixVol& v, const SessionTail& tail) {
  if (tail.numbers.size() != 4) return false;
  for (int64_t n : tail.numbers)
    if (n <= 0 || n > int64_t(UINT32_MAX)) return false;
  const uint64_t fragment = uint64_t(tail.numbers[1]);
  return fragment <= v.clusterSize && v.clusterSize % fragment == 0 && std::has_single_bit(fragment);
}

void TakeUnixTailGeometry(CUnixVol& v, const SessionTail& tail) {
  v.inodesPerGroup = uint32_t(tail.numbers[0]);
  v.fragmentSize = uint32_t(tail.numbers[1]);
  v.fragsPerBlock = v.clusterSize / v.fragmentSize;
  v.fragsPerBlockShift = uint32_t(std::countr_zero(v.fragsPerBlock));
  v.blocksPerGroup = uint64_t(tail.numbers[2]);
  v.inodeSize = uint32_t(tail.numbers[3]);
}

void UnixWriteNodeTail(const cnode& node, SessionTailWriter& out) {
  const auto& n = static_cast<const UnixNode&>(node);
  const bool numbered = node.id != kNoNodeId;
  out.Number((n.extents ? kTailExtents : 0) | (n.inlineData ? kTailInline : 0) |
             (n.sizeRebuilt ? kTailSizeRebuilt : 0) | (numbered ? kTailNumber : 0));
  out.Number(n.modifyTime);
  if (numbered) out.Number(node.id);
  out.EndLine();
  out.Runs(n.List(), n.listLength);
}

void UnixReadNodeTail(cnode& node, SessionTailReader& in) {
  auto& n = static_cast<UnixNode&>(node);
  const int64_t flags = in.Number();
  const int64_t time = in.Number();
  if (flags < 0 || flags > 15 || time < 0 || time > int64_t(UINT32_MAX)) in.Fail();
  if (flags & kTailNumber) {
    const int64_t number = in.Number();
    if (number < 0 || number >= int64_t(kNoNodeId)) in.Fail();
    node.id = uint32_t(number);
  }
  in.SkipLine();
  n.extents = (flags & kTailExtents) != 0;
  n.inlineData = (flags & kTailInline) != 0;
  n.sizeRebuilt = (flags & kTailSizeRebuilt) != 0;
  n.modifyTime = uint32_t(time);
  const std::vector<uint8_t>& list = in.Runs();
  if (list.size() > (n.inlineData ? kMaxInlineBytes : kMaxListBytes)) in.Fail();
  // Lists are whole pointers or extent entries: anything else is no list.
  // Inline data is the file's bytes as they are, of any length.
  if (list.empty() || (!n.inlineData && list.size() % 4)) return;
  if (!n.SetList(list.data(), uint8_t(list.size()))) ShowErrorAndThrow();
}
