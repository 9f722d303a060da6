// FAT boot sectors: recognising one, and writing one for a lost volume.
#include <cstring>

#include "foundation/ByteOrder.h"
#include "storage/Drive.h"
#include "filesystems/fat/Definitions.h"
#include "filesystems/fat/FatHelpers.h"

// Returns 0 when the sector is not a FAT boot sector, 3 for FAT32, and 2 for FAT12 and FAT16
// alike. Each output is filled only when its pointer is given.
int IsFATBootSector(std::span<const uint8_t> sector, uint64_t* areasOut, uint8_t* mediaOut, uint64_t* clustersOut) {
  using namespace fat;
  if (sector.size() < kBootSectorBytes) return 0;
  const uint8_t* s = sector.data();
  if (s[kBootSignature] != 0x55 || s[kBootSignature + 1] != 0xAA) return 0;
  // A short jump needs the 0x90 at byte 2; a near jump (E9) is accepted alone.
  if (!((s[kBootJump] == 0xEB && s[kBootJump + 2] == 0x90) || s[kBootJump] == 0xE9)) return 0;
  const uint32_t bytesPerSector = Le16(s + kBootBytesPerSector);
  if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096) return 0;
  const uint32_t spc = s[kBootSectorsPerCluster];
  // Sectors per cluster must be a power of two, at most 128. At 128 sectors of 4096 bytes the
  // product equals kFatMaxClusterBytes and still passes.
  if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0 || spc * bytesPerSector > kFatMaxClusterBytes) return 0;
  const uint32_t reserved = Le16(s + kBootReservedSectors);
  if (reserved == 0) return 0;
  if (s[kBootFatCount] != 1 && s[kBootFatCount] != 2) return 0;
  const uint32_t rootEntries = Le16(s + kBootRootEntries);
  // The root folder must fill whole sectors: 512 entries x 32 = 16384 bytes, 32 sectors of 512
  // bytes. An entry count of 0 (FAT32) passes.
  if ((rootEntries * 32) % bytesPerSector != 0) return 0;
  const uint32_t total16 = Le16(s + kBootTotal16);
  const uint32_t total32 = Le32(s + kBootTotal32);
  // Exactly one of the two totals may be nonzero.
  if ((total16 != 0) == (total32 != 0)) return 0;
  uint32_t fatSize = Le16(s + kBootFatSize16);
  int type = 2;
  // A 16-bit FAT size of 0 marks FAT32, which then needs a 32-bit size and no fixed root entries.
  if (fatSize == 0) {
    // mkfs.fat puts a small FAT32 volume's total in the 16-bit field.
    fatSize = Le32(s + kBootFatSize32);
    if (rootEntries != 0 || fatSize == 0) return 0;
    type = 3;
  }
  const uint8_t media = s[kBootMedia];
  // Only F0 and F8 to FF are reported; any other media byte gives 0.
  if (mediaOut) *mediaOut = (media >= 0xF8 || media == 0xF0) ? media : 0;
  // Counts every sector of the volume, reserved and FAT sectors included, so this is an upper
  // bound.
  if (clustersOut) *clustersOut = (total16 ? total16 : total32) / spc;
  if (areasOut) {
    areasOut[0] = reserved;
    // Volume-relative sectors: the first FAT starts at [0]; [1] is the sector just past it.
    areasOut[1] = uint64_t(reserved) + fatSize;
  }
  return type;
}

// Fills sectorSize bytes of buffer, so the buffer must hold that many. fatType 3 writes the FAT32
// fields; any other value writes the FAT16 ones. Returns false when a value cannot fit its field.
bool BuildFATBootSector(uint8_t* buffer, int fatType, uint32_t sectorsPerCluster, uint32_t reserved,
                        uint32_t rootEntries, uint32_t fatSize, uint32_t totalSectors, uint32_t sectorSize) {
  if (sectorSize == 0) sectorSize = 512;
  if (sectorSize < 512 || sectorSize > 0xFFFF) return false;
  if (sectorsPerCluster == 0 || sectorsPerCluster > 0xFF || reserved > 0xFFFF || rootEntries > 0xFFFF) return false;
  // Only FAT32 stores a 32-bit FAT size.
  if (fatType != 3 && fatSize > 0xFFFF) return false;
  std::memset(buffer, 0, sectorSize);
  buffer[0] = 0xEB;
  buffer[2] = 0x90;
  buffer[510] = 0x55;
  buffer[511] = 0xAA;
  PutLittleEndian(buffer + 11, sectorSize, 2);
  buffer[13] = uint8_t(sectorsPerCluster);
  PutLittleEndian(buffer + 14, reserved, 2);
  // Two FATs are always declared.
  buffer[16] = 2;
  PutLittleEndian(buffer + 17, rootEntries, 2);
  if (fatType == 3) {
    PutLittleEndian(buffer + 36, fatSize, 4);
    PutLittleEndian(buffer + 32, totalSectors, 4);
    std::memcpy(buffer + 54, "FAT32   ", 8);
  } else {
    PutLittleEndian(buffer + 22, fatSize, 2);
    // A total below 65536 goes in the 16-bit field, a larger one in the 32-bit field;
    // IsFATBootSector needs exactly one of them set.
    if (totalSectors < 0x10000) PutLittleEndian(buffer + 19, totalSectors, 2);
    else PutLittleEndian(buffer + 32, totalSectors, 4);
    std::memcpy(buffer + 54, "FAT16   ", 8);
  }
  // The FAT32 root folder is placed at cluster 2.
  if (fatType == 3) PutLittleEndian(buffer + 44, 2, 4);
  return true;
}
