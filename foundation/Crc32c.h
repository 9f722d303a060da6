// crc32c (Castagnoli), the checksum of XFS V5 and ext4 metadata.
#pragma once
#include <cstddef>
#include <cstdint>

// Carries `crc` over `bytes` at `p`, with no initial or final inversion
// (callers chain pieces and seeds as their formats say). Uses the
// processor's crc32 instruction where there is one: on metadata-heavy
// volumes the checksum is most of the listing's time.
uint32_t Crc32cUpdate(uint32_t crc, const uint8_t* p, size_t bytes);
// The same without the instruction (what machines lacking it run).
uint32_t Crc32cUpdatePortable(uint32_t crc, const uint8_t* p, size_t bytes);

// The usual whole crc32c: initial ~0, final inversion.
inline uint32_t Crc32c(const uint8_t* p, size_t bytes) { return ~Crc32cUpdate(~0u, p, bytes); }
