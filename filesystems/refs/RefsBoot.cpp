/*
 * Parses the ReFS boot sector into a RefsBoot and judges whether its geometry can be used.
 */
#include "filesystems/refs/RefsBoot.h"

#include <cstring>

#include "filesystems/refs/Definitions.h"
#include "foundation/ByteOrder.h"

using namespace refs;

bool RefsBoot::GeometryUsable() const {
  if (sectorBytes != 512 && sectorBytes != 4096) return false;
  // The product must fit 64 bits before the page check.
  if (totalSectors == 0 || totalSectors > UINT64_MAX / sectorBytes) return false;
  // For example, 100 sectors of 4096 bytes are 409600 bytes, which is 25 whole pages.
  return totalSectors * sectorBytes % kPageBytes == 0;
}

RefsBoot ReadRefsBoot(std::span<const uint8_t> sector) {
  RefsBoot b;
  if (sector.size() < kBootBytes) return b;
  const uint8_t* s = sector.data();
  b.signature =
      memcmp(s + kBootName, "ReFS\0\0\0\0", kBootNameBytes) == 0 && memcmp(s + kBootSignature, "FSRS", 4) == 0;
  b.totalSectors = Le64(s + kBootTotalSectors);
  b.sectorBytes = Le32(s + kBootSectorBytes);
  b.sectorsPerCluster = Le32(s + kBootSectorsPerCluster);
  b.major = s[kBootMajor];
  b.minor = s[kBootMinor];
  return b;
}
