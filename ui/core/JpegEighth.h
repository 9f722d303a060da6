// A baseline JPEG read at an eighth of its size from each block's DC
// coefficient (the block's mean): what the reduced preview of a large
// photo needs, with no inverse transform at all. The Huffman-coded data,
// which cost nearly all of a decode at that size, are decoded in parts on
// several threads: with restart markers each interval stands alone;
// without, each part after the first starts at a guessed place and is
// taken from the first block where it meets the decode coming from before
// it (Huffman codes fall back into step within a few blocks), so the
// result is the one a decode in one go gives, whatever the data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct EighthPicture {
  int width = 0, height = 0;     // the picture's, divided by 8 and rounded up
  std::vector<uint32_t> pixels;  // 0xFFRRGGBB, row after row
};

enum class EighthResult {
  kDecoded,
  // Not a form read here (progressive, arithmetic, 12-bit, CMYK, scans of
  // single components, a restart marker out of place): the caller decodes
  // it its own way.
  kUnsupported,
};

// Reads the picture into *out on up to `parts` threads (the calling one
// among them), parts of at least minPartBytes of coded data.
inline constexpr size_t kEighthMinPartBytes = 0x80000;
EighthResult DecodeJpegEighth(const uint8_t* bytes, size_t size, unsigned parts, EighthPicture* out,
                              size_t minPartBytes = kEighthMinPartBytes);
