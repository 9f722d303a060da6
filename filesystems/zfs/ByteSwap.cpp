#include "filesystems/zfs/ByteSwap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "filesystems/zfs/Definitions.h"
#include "foundation/ByteOrder.h"

using namespace zfs;

namespace {

void Swap16At(uint8_t* p) { std::swap(p[0], p[1]); }

void Swap32At(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

// How each object type's blocks are ordered (the standard type table).
enum class Form { kBytes, kWords, kZap, kDnodes, kObjset, kZnode };

Form FormOf(uint8_t type) {
  if (type & kOtNewType) {
    switch (type & kOtNewTypeOrderMask) {
      case kOrder64: return Form::kWords;
      case kOrderZap: return Form::kZap;
      case kOrderDnode: return Form::kDnodes;
      case kOrderObjset: return Form::kObjset;
      case kOrderZnode: return Form::kZnode;
      default: return Form::kBytes;  // 16- and 32-bit arrays and ACLs: nothing this reader reads
    }
  }
  switch (type) {
    case 1: case 13: case 14: case 15: case 20: case 21: case 22: case 24: case 27: case 28: case 31: case 32:
    case 37: case 38: case 39: case 40: case 41: case 42: case 43: case 45: case 46: case 47: case 48: case 50:
    case 52:
      return Form::kZap;
    case 2: case 4: case 5: case 6: case 7: case 8: case 9: case 12: case 16: case 26: case 30: case 36: case 51:
    case 53:
      return Form::kWords;
    case kOtDnode: return Form::kDnodes;
    case kOtObjset: return Form::kObjset;
    case kOtZnode: return Form::kZnode;
    default: return Form::kBytes;  // file contents, packed lists, histories, ACLs, system attributes
  }
}

}  // namespace

void SwapZfsWords(uint8_t* data, size_t bytes) {
  for (size_t at = 0; at + 8 <= bytes; at += 8) std::reverse(data + at, data + at + 8);
}

void SwapZfsDnode(uint8_t* d) {
  // A free slot stays as it is (the format swaps only used dnodes).
  if (d[kDnType] == 0) return;
  Swap16At(d + kDnDataBlkSectors);
  Swap16At(d + kDnBonusLength);
  SwapZfsWords(d + kDnMaxBlkId, kDnBlkPtrs - kDnMaxBlkId);
  const uint8_t count = d[kDnBlkPtrCount];
  const size_t pointers = count >= 1 && count <= kDnMaxBlkPtrs ? count : 1;
  SwapZfsWords(d + kDnBlkPtrs, pointers * kBlkPtrBytes);
  const size_t bonus = kDnBlkPtrs + pointers * kBlkPtrBytes;
  const size_t length = std::min<size_t>(Le16(d + kDnBonusLength), kDnodeBytes - bonus);
  const Form form = FormOf(d[kDnBonusType]);
  if (form == Form::kWords || form == Form::kZnode) {
    SwapZfsWords(d + bonus, length);
  } else if (d[kDnBonusType] == kOtSa && length >= kSaHeaderBytes) {
    // System attributes: the header's magic and layout word, then the
    // standard layout's 64-bit attributes (the ones this reader takes).
    Swap32At(d + bonus);
    Swap16At(d + bonus + 4);
    SwapZfsWords(d + bonus + kSaHeaderBytes, length - kSaHeaderBytes);
  }
}

void SwapZfsZapBlock(uint8_t* block, size_t bytes) {
  if (bytes < 8) return;
  const uint64_t type = Swap64(Le64(block));
  if (type == kZbtMicro) {
    SwapZfsWords(block, std::min(bytes, kMzHeaderBytes));
    for (size_t at = kMzHeaderBytes; at + kMzEntryBytes <= bytes; at += kMzEntryBytes) {
      SwapZfsWords(block + at + kMzValue, 8);
      Swap32At(block + at + kMzCd);
      Swap16At(block + at + kMzCd + 4);
    }
    return;
  }
  if (type != kZbtLeaf) {
    SwapZfsWords(block, bytes);
    return;
  }
  // A leaf: header words and fields, the hash table, then each chunk by its
  // type; array chunks hold bytes (their integers are stored big-endian in
  // either order).
  if (bytes < kLeafHeaderBytes) return;
  SwapZfsWords(block, 24);
  Swap32At(block + 24);
  for (size_t at = 28; at < 36; at += 2) Swap16At(block + at);
  const size_t hashEntries = size_t(1) << (std::bit_width(bytes) - 1 - kLeafHashShiftLess);
  const size_t chunksAt = kLeafHeaderBytes + 2 * hashEntries;
  if (chunksAt > bytes) return;
  for (size_t i = 0; i < hashEntries; ++i) Swap16At(block + kLeafHeaderBytes + 2 * i);
  for (size_t at = chunksAt; at + kLeafChunkBytes <= bytes; at += kLeafChunkBytes) {
    uint8_t* c = block + at;
    switch (c[0]) {
      case kChunkEntry:
        for (size_t f = kLeNext; f < 12; f += 2) Swap16At(c + f);
        Swap32At(c + 12);
        SwapZfsWords(c + 16, 8);
        break;
      case kChunkArray: Swap16At(c + kLaNext); break;
      case kChunkFree: Swap16At(c + kLaNext); break;
      default: break;
    }
  }
}

void SwapZfsBlock(uint8_t* block, size_t bytes, uint8_t type, uint8_t level) {
  if (!block) return;
  if (level > 0) {
    SwapZfsWords(block, bytes);
    return;
  }
  switch (FormOf(type)) {
    case Form::kBytes: return;
    case Form::kWords:
    case Form::kZnode: SwapZfsWords(block, bytes); return;
    case Form::kZap: SwapZfsZapBlock(block, bytes); return;
    case Form::kDnodes:
      for (size_t at = 0; at + kDnodeBytes <= bytes; at += kDnodeBytes) SwapZfsDnode(block + at);
      return;
    case Form::kObjset:
      // The meta-dnode, the intent log's header and the set's type and
      // flags, then the accounting dnodes of the longer form.
      if (bytes < kDnodeBytes) return;
      SwapZfsDnode(block);
      SwapZfsWords(block + kDnodeBytes, std::min(bytes, kObjsetHeaderBytes) - kDnodeBytes);
      for (size_t at = kObjsetHeaderBytes; at + kDnodeBytes <= bytes; at += kDnodeBytes) SwapZfsDnode(block + at);
      return;
  }
}

bool SwapZfsUberblock(uint8_t* slot) {
  if (Le64(slot + kUbMagic) == kUberblockMagic) return true;
  if (Le64(slot + kUbMagic) != kUberblockMagicSwapped) return false;
  SwapZfsWords(slot, kUbRootBp + kBlkPtrBytes);
  return true;
}
