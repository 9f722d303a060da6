// V5 metadata checksums: crc32c over a structure with its own checksum
// field taken as zeros, stored little-endian in that field.
#pragma once
#include <cstddef>
#include <cstdint>

namespace xfs {

// Whether the `bytes` at `p` hold their checksum at `crcAt` (false when
// the field does not fit).
bool XfsChecksumOk(const uint8_t* p, size_t bytes, size_t crcAt);

}  // namespace xfs
