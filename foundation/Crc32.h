// The common crc32 (reflected 0xEDB88320), the checksum of GPT headers and
// their entry arrays.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Initial ~0, final inversion.
uint32_t Crc32(std::span<const uint8_t> bytes);
