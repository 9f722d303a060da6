/*
 * Keeps a UnixNode's copy of its inode's block list, inline when it is short and on the heap past
 * kInlineListBytes, and derives the node's time and first sector from it. Free functions give
 * callers holding cnode pointers these values by casting to UnixNode. Reads, data-end and hole
 * queries are forwarded to the volume when it is a CUnixVol; otherwise they answer -1, UINT64_MAX
 * or the whole length.
 */
#include "filesystems/common/UnixNode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filesystems/common/UnixDefinitions.h"
#include "filesystems/common/UnixVolume.h"
#include "foundation/ByteOrder.h"

using namespace unixfs;

UnixNode::~UnixNode() {
  // The heap buffer is owned only while the list is longer than the inline space.
  if (listLength > kInlineListBytes) delete[] heap_;
}

bool UnixNode::SetList(const uint8_t* bytes, uint8_t length) {
  // The old buffer is freed before any new one is made. If the allocation fails, listLength stays
  // 0, so the destructor frees nothing.
  if (listLength > kInlineListBytes) delete[] heap_;
  heap_ = nullptr;
  listLength = 0;
  if (!length) return true;
  if (length <= kInlineListBytes) {
    memcpy(inline_, bytes, length);
  } else {
    heap_ = new (std::nothrow) uint8_t[length];
    if (!heap_) return false;
    memcpy(heap_, bytes, length);
  }
  listLength = length;
  return true;
}

void UnixNode::BlockArea(uint8_t out[60]) const {
  // Zero-filling first leaves the tail of a list shorter than 60 bytes as zeros; at most 60 bytes
  // are copied.
  memset(out, 0, kInodeBlockAreaBytes);
  if (const uint8_t* list = List())
    memcpy(out, list, listLength < kInodeBlockAreaBytes ? listLength : kInodeBlockAreaBytes);
}

// Seconds since 1970 become 100 ns ticks since 1601, so a modifyTime of 0 gives 11644473600 ×
// 10^7.
uint64_t UnixNode::GetTime() const { return (uint64_t(modifyTime) + kUnixEpochSeconds) * 10000000ull; }

WString UnixNode::GetTimeText() const { return FormatDateTime(GetTime()); }

int64_t UnixNode::GetFirstSector(const CUnixVol& v, uint32_t sectorSize) const {
  const uint8_t* list = List();
  // -1 means unknown: there is no list, the sector size is 0, or the data lives inside the inode.
  if (!list || !sectorSize || inlineData) return -1;
  uint64_t block = 0;
  if (extents) {
    uint8_t area[kInodeBlockAreaBytes];
    BlockArea(area);
    const int64_t first = const_cast<CUnixVol&>(v).FirstExtentBlock(area, kInodeBlockAreaBytes);
    if (first < 0) return -1;
    block = uint64_t(first);
  } else {
    // The first pointer, in the list's units (a UFS fragment address lies
    // anywhere in a block).
    if (listLength < v.pointerBytes) return -1;
    const uint64_t address = v.pointerBytes == 8 ? Le64(list) : Le32(list);
    // The 128-bit product cannot overflow and is clamped to INT64_MAX. For example, address 10
    // with 1024-byte units and 512-byte sectors gives sector 20.
    const unsigned __int128 byte = (unsigned __int128)address * v.UnitBytes();
    return int64_t(std::min<unsigned __int128>(byte / sectorSize, INT64_MAX));
  }
  // Dividing first keeps the product small: 4096-byte clusters on 512-byte sectors give block × 8.
  if (v.clusterSize >= sectorSize) return int64_t(block * (v.clusterSize / sectorSize));
  return int64_t(block * v.clusterSize / sectorSize);
}

bool Unix::CopyNode(UnixNode* to, const UnixNode* from) {
  to->modifyTime = from->modifyTime;
  to->extents = from->extents;
  to->inlineData = from->inlineData;
  to->sizeRebuilt = from->sizeRebuilt;
  return to->SetList(from->List(), from->listLength);
}

void DestroyUnixNode(cnode* node) { delete static_cast<UnixNode*>(node); }

bool CopyUnixNodeFields(cnode* to, const cnode* from) {
  // Nodes of different families are refused before either cast.
  if (!to || !from || to->Family() != from->Family()) return false;
  return Unix::CopyNode(static_cast<UnixNode*>(to), static_cast<const UnixNode*>(from));
}

bool GetUnixNodeFileTime(const cnode* node, uint64_t* out, int which) {
  // Only time 0, the modification time, is kept.
  if (!node || which != 0) return false;
  *out = static_cast<const UnixNode*>(node)->GetTime();
  return true;
}

bool IsUnixBlockMapped(const cnode* node) { return node && !static_cast<const UnixNode*>(node)->extents; }

int64_t GetUnixNodeFirstSector(const cnode* node, uint32_t sectorSize) {
  // A Unix node's blocks count from its volume, which the node alone does
  // not name: unknown here (UnixNode::GetFirstSector, given the volume).
  (void)node;
  (void)sectorSize;
  return -1;
}

uint64_t UnixMappedDataEnd(CVol& volume, const UnixNode* node) {
  auto* v = dynamic_cast<CUnixVol*>(&volume);
  if (!node || !v) return UINT64_MAX;
  const uint64_t blocks = v->MappedEnd(node->List(), node->listLength);
  // Block counts are shifted to bytes, and the result saturates at UINT64_MAX when the shift would
  // overflow.
  return blocks > (UINT64_MAX >> v->clusterShift) ? UINT64_MAX : blocks << v->clusterShift;
}

int64_t ReadUnixMappedData(CVol& volume, const UnixNode* node, uint64_t offset, uint8_t* buffer, size_t capacity) {
  auto* v = dynamic_cast<CUnixVol*>(&volume);
  if (!node || !v) return -1;
  uint32_t corrupt = 0;
  const int64_t got = v->ReadFileData(offset, capacity, buffer, capacity, node->List(), node->listLength, &corrupt);
  // Blocks the read found corrupt accumulate in the volume's lostMapped.
  v->lostMapped += corrupt;
  return got;
}

uint64_t UnixMappedHoleRun(CVol& volume, const UnixNode* node, uint64_t offset, uint64_t length, bool* hole) {
  *hole = false;
  auto* v = dynamic_cast<CUnixVol*>(&volume);
  if (!node || !v) return length;
  return v->HoleRun(node->List(), node->listLength, offset, length, hole);
}
