#include "filesystems/xfs/Log.h"

#include <algorithm>
#include <vector>

#include "foundation/ByteOrder.h"

namespace xfs {

namespace {

constexpr uint32_t kBasicBlock = 512;
constexpr uint32_t kRecordMagic = 0xFEEDBABE;
constexpr size_t kRecVersion = 8;
constexpr size_t kRecLogOps = 40;
constexpr size_t kRecSize = 320;            // version 2: the record buffer's size
constexpr uint32_t kRecHeaderSpan = 32768;  // version 2 headers take a block per 32 KiB of record
constexpr size_t kOpFlags = 9;
constexpr uint8_t kOpUnmount = 0x20;
// A record is at most 256 KiB and its header 8 blocks: the last record's
// header lies within this many blocks before the head.
constexpr uint32_t kLookBack = 1024;
constexpr uint32_t kWindow = 64;

// A block's cycle: its first word, or a record header's second.
bool CycleAt(const XfsLogRead& read, uint64_t bb, uint32_t* cycle, bool* header) {
  uint8_t b[kBasicBlock];
  if (!read(bb, 1, b)) return false;
  *header = Be32(b) == kRecordMagic;
  *cycle = Be32(b + (*header ? 4 : 0));
  return true;
}

}  // namespace

XfsLogState ReadXfsLogState(uint64_t logBlocks, const XfsLogRead& read) {
  if (logBlocks < 2 || !read) return XfsLogState::kUnknown;
  bool header = false;
  uint32_t first = 0, last = 0;
  if (!CycleAt(read, 0, &first, &header) || !CycleAt(read, logBlocks - 1, &last, &header)) return XfsLogState::kUnknown;
  // The head: the first block of the cycle before the first block's (the
  // log's start when it was written round whole in one cycle).
  uint64_t head = 0;
  if (first != last) {
    uint64_t lo = 0, hi = logBlocks - 1;
    while (hi - lo > 1) {
      const uint64_t mid = lo + (hi - lo) / 2;
      uint32_t c = 0;
      if (!CycleAt(read, mid, &c, &header)) return XfsLogState::kUnknown;
      (c == first ? lo : hi) = mid;
    }
    head = hi;
  }
  // The last record header before the head, walking back (round the end).
  std::vector<uint8_t> window(size_t(kWindow) * kBasicBlock);
  const uint64_t look = std::min<uint64_t>(kLookBack, logBlocks);
  for (uint64_t back = 0; back < look;) {
    const uint64_t end = (head + logBlocks - back) % logBlocks;  // exclusive, 0 meaning the log's end
    const uint64_t stop = end ? end : logBlocks;
    const uint32_t n = uint32_t(std::min<uint64_t>({kWindow, stop, look - back}));
    const uint64_t from = stop - n;
    if (!read(from, n, window.data())) return XfsLogState::kUnknown;
    for (uint32_t k = n; k-- > 0;) {
      const uint8_t* b = window.data() + size_t(k) * kBasicBlock;
      if (Be32(b) != kRecordMagic) continue;
      // A header of neither cycle is no record of this log.
      const uint32_t cycle = Be32(b + 4);
      if (cycle != first && cycle != last) return XfsLogState::kUnknown;
      uint32_t headerBlocks = 1;
      const uint32_t size = Be32(b + kRecSize);
      if (Be32(b + kRecVersion) == 2 && size > kRecHeaderSpan)
        headerBlocks = (size + kRecHeaderSpan - 1) / kRecHeaderSpan;
      if (Be32(b + kRecLogOps) != 1) return XfsLogState::kDirty;
      uint8_t op[kBasicBlock];
      if (!read((from + k + headerBlocks) % logBlocks, 1, op)) return XfsLogState::kUnknown;
      return (op[kOpFlags] & kOpUnmount) ? XfsLogState::kClean : XfsLogState::kDirty;
    }
    back += n;
  }
  return XfsLogState::kUnknown;
}

}  // namespace xfs
