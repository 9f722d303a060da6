// md superblocks: 0.90 (4 KiB at the last 64 KiB-aligned 64 KiB of the
// device, in the byte order of the host that wrote it) and 1.x (1.0 at 8 KiB
// before the end, 4 KiB-aligned; 1.1 at 0; 1.2 at 4 KiB; little-endian).
#include "storage/MdSuperblock.h"

#include <cstring>

namespace {

constexpr uint32_t kMagic = 0xa92b4efc;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

bool Parse090(const uint8_t* p, size_t len, MdSuperblock* out) {
  if (len < 4096) return false;
  const bool big = Be32(p) == kMagic;
  if (!big && Le32(p) != kMagic) return false;
  auto w = [&](size_t i) { return big ? Be32(p + 4 * i) : Le32(p + 4 * i); };
  if (w(1) != 0 || w(2) != 90) return false;
  // The checksum: the words' sum, its field as zero, folded to 32 bits.
  uint64_t sum = 0;
  for (size_t i = 0; i < 1024; ++i)
    if (i != 38) sum += w(i);
  const uint32_t csum = uint32_t((sum & 0xffffffffu) + (sum >> 32));
  if (csum != w(38)) return false;
  MdSuperblock s;
  s.version = 90;
  s.level = int32_t(w(7));
  s.raidDisks = w(10);
  s.layout = w(64);
  s.chunkBytes = w(65);
  s.dataOffset = 0;
  s.dataSectors = uint64_t(w(8)) * 2;  // KiB used of each member
  // this_disk (word 992): number, major, minor, raid_disk, state; a member
  // that is neither active nor in sync has no place.
  const uint32_t raidDisk = w(992 + 3), state = w(992 + 4);
  const bool active = (state & (1u << 1)) && (state & (1u << 2)) && !(state & 1u);
  s.role = active && raidDisk < 4096 ? int(raidDisk) : -1;
  const uint32_t uuid[4] = {w(5), w(13), w(14), w(15)};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) s.uuid[4 * i + b] = uint8_t(uuid[i] >> (8 * (3 - b)));
  // events: hi at word 39 and lo at 40 on a little-endian host's layout
  // (the 64-bit field is stored whole in the host's order).
  s.events = big ? (uint64_t(w(39)) << 32 | w(40)) : (uint64_t(w(40)) << 32 | w(39));
  *out = s;
  return true;
}

bool Parse1(const uint8_t* p, size_t len, uint64_t offset, int minor, MdSuperblock* out) {
  if (len < 256 || Le32(p) != kMagic || Le32(p + 4) != 1) return false;
  const uint32_t maxDev = Le32(p + 220);
  if (maxDev > (len - 256) / 2) return false;
  const size_t size = 256 + size_t(maxDev) * 2;
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= size; i += 4)
    if (i != 216) sum += Le32(p + i);
  if (i + 2 == size) sum += Le16(p + i);
  const uint32_t csum = uint32_t((sum & 0xffffffffu) + (sum >> 32));
  if (csum != Le32(p + 216)) return false;
  // The superblock says where it lies: one found elsewhere is an old copy
  // or another version's.
  if (Le64(p + 144) != offset / 512) return false;
  MdSuperblock s;
  s.version = 10 + minor;
  s.level = int32_t(Le32(p + 72));
  s.layout = Le32(p + 76);
  const uint64_t chunk = uint64_t(Le32(p + 88)) * 512;
  if (chunk > 0xffffffffu) return false;
  s.chunkBytes = uint32_t(chunk);
  s.raidDisks = Le32(p + 92);
  s.dataOffset = Le64(p + 128);
  // Used of each member as the array's size asks; RAID 0 and linear
  // arrays say 0 there and use the data area.
  s.dataSectors = Le64(p + 80) ? Le64(p + 80) : Le64(p + 136);
  const uint32_t dev = Le32(p + 160);
  s.role = -1;
  if (dev < maxDev) {
    const uint16_t role = Le16(p + 256 + 2 * size_t(dev));
    if (role < 0xfff0) s.role = role;  // 0xffff spare, 0xfffe faulty, 0xfffd journal
  }
  std::memcpy(s.uuid, p + 16, 16);
  s.events = Le64(p + 200);
  *out = s;
  return true;
}

}  // namespace

namespace md_sb {

void Places(uint64_t deviceBytes, uint64_t out[kPlaces]) {
  for (size_t i = 0; i < kPlaces; ++i) out[i] = ~0ull;
  if (deviceBytes >= 2 * 65536) out[0] = (deviceBytes & ~uint64_t(65535)) - 65536;
  if (deviceBytes >= 3 * 8192) out[1] = (deviceBytes - 8192) & ~uint64_t(4095);
  if (deviceBytes >= 2 * 4096) out[2] = 0;
  if (deviceBytes >= 3 * 4096) out[3] = 4096;
}

bool Parse(const uint8_t* p, size_t len, size_t place, uint64_t offset, MdSuperblock* out) {
  if (!p || place >= kPlaces) return false;
  if (place == 0) return Parse090(p, len, out);
  return Parse1(p, len, offset, int(place) - 1, out);
}

const char* LayoutName(int level, uint32_t layout) {
  static const char* const kNames[21] = {"left-asymmetric", "right-asymmetric", "left-symmetric", "right-symmetric",
                                         "parity-first", "parity-last", nullptr, nullptr,
                                         "ddf-zero-restart", "ddf-N-restart", "ddf-N-continue", nullptr,
                                         nullptr, nullptr, nullptr, nullptr,
                                         "left-asymmetric-6", "right-asymmetric-6", "left-symmetric-6",
                                         "right-symmetric-6", "parity-first-6"};
  if (layout > 20 || (level == 5 && layout > 5) || (level != 5 && level != 6)) return nullptr;
  return kNames[layout];
}

}  // namespace md_sb
