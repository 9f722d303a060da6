// Blocks of arbitrary bytes turned from the other byte order as each type
// and level of block pointer names them (the input's first byte gives the
// type, the second the level and the size, 2^(9 + byte % 9)): nothing
// outside the block is touched (ASan), and an uberblock slot is turned
// only when its magic is of either order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filesystems/zfs/ByteSwap.h"
#include "filesystems/zfs/Definitions.h"
#include "foundation/ByteOrder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t type = data[0];
  const uint8_t level = data[1] & 1 ? data[1] >> 5 : 0;
  const size_t bytes = size_t(1) << (9 + data[1] % 9);
  std::vector<uint8_t> block(bytes, 0);
  std::memcpy(block.data(), data + 2, std::min(bytes, size - 2));
  SwapZfsBlock(block.data(), bytes, type, level);
  SwapZfsZapBlock(block.data(), bytes);
  SwapZfsDnode(block.data());
  uint8_t slot[zfs::kUberblockSlotBytes] = {};
  std::memcpy(slot, data + 2, std::min(sizeof slot, size - 2));
  const uint64_t magic = Le64(slot);
  const bool turned = SwapZfsUberblock(slot);
  if (turned != (magic == zfs::kUberblockMagic || magic == zfs::kUberblockMagicSwapped)) std::abort();
  if (turned && Le64(slot) != zfs::kUberblockMagic) std::abort();
  return 0;
}
