// Fuzz target: arbitrary bytes as the logical start of a RAID set, through
// the volume structures the layout check reads (an MBR or GPT, an NTFS,
// FAT32 or ext4 volume). Reads past the input fail, as a member's end does.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/RaidLayoutCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RaidLogicalReader read = [&](uint64_t offset, uint32_t bytes, uint8_t* out) {
    if (offset > size || bytes > size - offset) return false;
    std::memcpy(out, data + offset, bytes);
    return true;
  };
  const RaidContentEvidence e = ProbeRaidContents(read);
  const RaidContentEvidence f = ProbeRaidContents(read, 3);
  if (e.good < 0 || e.bad < 0 || f.good + f.bad > e.good + e.bad) __builtin_trap();
  return 0;
}
