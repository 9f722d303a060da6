// An XFS log of arbitrary content (the input, in 512-byte blocks): telling
// whether an unmount closed it reads only blocks inside the log, never
// loops and gives one of its three answers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filesystems/xfs/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t blocks = size / 512;
  uint64_t reads = 0;
  const xfs::XfsLogRead read = [&](uint64_t first, uint32_t count, uint8_t* out) {
    if (count == 0 || first >= blocks || count > blocks - first) std::abort();
    ++reads;
    std::memcpy(out, data + first * 512, size_t(count) * 512);
    return true;
  };
  const xfs::XfsLogState s = xfs::ReadXfsLogState(blocks, read);
  if (s != xfs::XfsLogState::kClean && s != xfs::XfsLogState::kDirty && s != xfs::XfsLogState::kUnknown) std::abort();
  if (reads > 200) std::abort();
  return 0;
}
