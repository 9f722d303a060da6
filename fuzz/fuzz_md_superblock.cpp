// Fuzz target: arbitrary bytes as an md superblock at each of its four
// places, and the layout it names as a chunk map.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/MdSuperblock.h"
#include "storage/RaidLayoutCheck.h"
#include "storage/RaidMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t places[md_sb::kPlaces];
  md_sb::Places(size * 4096, places);
  for (size_t k = 0; k < md_sb::kPlaces; ++k) {
    MdSuperblock sb;
    // The bytes exactly as given, so the parser's length bound is tested.
    std::vector<uint8_t> copy(data, data + size);
    if (!md_sb::Parse(copy.data(), copy.size(), k, size >= 152 ? uint64_t(data[144]) * 512 : 0, &sb)) continue;
    if (sb.level != 5 && sb.level != 6) continue;
    if (!md_sb::LayoutName(sb.level, sb.layout)) continue;
    RaidLayoutCandidate c;
    c.parity = sb.level == 5 ? 1 : 2;
    c.members = sb.raidDisks % 9;
    c.chunkBytes = sb.chunkBytes;
    c.rotation = kRotMd + int(sb.layout);
    for (uint32_t i = 0; i < c.members; ++i) c.place.push_back(int(c.members - 1 - i));
    RaidChunkMap m;
    if (m.Build(c)) (void)SameLayout(m, m);
  }
  return 0;
}
