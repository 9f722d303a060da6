// Linux md superblocks, as mdadm and the md driver write them on each
// member of an array: what the member says of its array and of its own
// place in it. The layout check of a RAID set holds the set's settings to
// these.
#pragma once
#include <cstddef>
#include <cstdint>

struct MdSuperblock {
  int version = 0;          // 90 for 0.90; 10, 11, 12 for 1.0, 1.1, 1.2
  int level = 0;            // md's level: -1 linear, 0, 1, 4, 5, 6, 10
  uint32_t layout = 0;      // md's algorithm number
  uint32_t chunkBytes = 0;  // 0 where the level has none
  uint32_t raidDisks = 0;
  int role = -1;            // this member's place; -1 a spare, faulty or none
  uint64_t dataOffset = 0;  // 512-byte sectors from the device's start
  uint64_t dataSectors = 0; // 512-byte sectors of each member the array uses
  uint8_t uuid[16] = {};
  uint64_t events = 0;
};

namespace md_sb {
// Where each metadata version lies on a device of `deviceBytes` bytes:
// byte offsets of 0.90, 1.0, 1.1, 1.2 (all ones where the device is too
// small). A superblock is read as 4096 bytes from there.
constexpr size_t kPlaces = 4;
constexpr uint32_t kReadBytes = 4096;
void Places(uint64_t deviceBytes, uint64_t out[kPlaces]);
// Parses the 4096 bytes `p` (of `len`, which may be less) read at place
// `place` (0 0.90, 1 1.0, 2 1.1, 3 1.2) at byte `offset` of the device.
// False when they hold no sound superblock of that version: its magic, its
// version, its checksum (1.x), its own recorded offset (1.x), counts and
// sizes the format allows.
bool Parse(const uint8_t* p, size_t len, size_t place, uint64_t offset, MdSuperblock* out);
// mdadm's name of a RAID 5 or 6 layout ("left-symmetric"), or null.
const char* LayoutName(int level, uint32_t layout);
}  // namespace md_sb
