/*
 * Verifies a V5 checksum by running crc32c over the bytes before the field, four zeros in its
 * place and the rest, then comparing the inverted sum.
 */
#include "filesystems/xfs/Checksum.h"

#include "foundation/ByteOrder.h"
#include "foundation/Crc32c.h"

namespace xfs {

bool XfsChecksumOk(const uint8_t* p, size_t bytes, size_t crcAt) {
  if (!p || crcAt > bytes || bytes - crcAt < 4) return false;
  static constexpr uint8_t kZeros[4] = {};
  uint32_t crc = Crc32cUpdate(~0u, p, crcAt);
  crc = Crc32cUpdate(crc, kZeros, 4);
  crc = Crc32cUpdate(crc, p + crcAt + 4, bytes - crcAt - 4);
  return ~crc == Le32(p + crcAt);
}

}  // namespace xfs
