// Whether an XFS log was closed by an unmount: the last record before the
// log's head (where the cycle number changes) is then a single unmount
// operation. A log left otherwise holds changes the volume's metadata may
// not have in its places yet; they are not replayed.
#pragma once
#include <cstdint>
#include <functional>

namespace xfs {

enum class XfsLogState { kClean, kDirty, kUnknown };

// Reads `count` basic blocks (512 bytes each) of the log from `first` into
// `out`; false when they cannot be read.
using XfsLogRead = std::function<bool(uint64_t first, uint32_t count, uint8_t* out)>;

// The state of a log of `logBlocks` basic blocks.
XfsLogState ReadXfsLogState(uint64_t logBlocks, const XfsLogRead& read);

}  // namespace xfs
