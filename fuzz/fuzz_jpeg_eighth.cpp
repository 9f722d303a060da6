// A JPEG read at an eighth from its blocks' means, of any bytes: the first
// input byte picks how many parts of how many bytes the coded data are
// decoded in; whatever the data, the parts give exactly what the decode in
// one go gives, and nothing is read or written out of place.
#include <cstdint>
#include <cstdlib>

#include "ui/core/JpegEighth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const unsigned parts = 2 + (data[0] & 7);
  const size_t minPart = size_t(16) << ((data[0] >> 3) & 7);
  EighthPicture one, split;
  const EighthResult a = DecodeJpegEighth(data + 1, size - 1, 1, &one);
  const EighthResult b = DecodeJpegEighth(data + 1, size - 1, parts, &split, minPart);
  if (a != b || one.width != split.width || one.height != split.height || one.pixels != split.pixels) std::abort();
  if (a == EighthResult::kDecoded && one.pixels.size() != size_t(one.width) * size_t(one.height)) std::abort();
  return 0;
}
