// A trace record assembled in memory, then appended whole (IoRecorder).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Text.h"

namespace io_record {

// A record is assembled here, then appended whole.
class Bytes {
 public:
  void U8(uint64_t v) { Le(v, 1); }
  void U16(uint64_t v) { Le(v, 2); }
  void U32(uint64_t v) { Le(v, 4); }
  void Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b_[n_++] = uint8_t(v >> (8 * i));
  }
  void Raw(const void* p, size_t n) {
    std::memcpy(b_ + n_, p, n);
    n_ += n;
  }
  const uint8_t* data() const { return b_; }
  size_t size() const { return n_; }

 private:
  uint8_t b_[1024];
  size_t n_ = 0;
};

// A name of at most `limit` characters: 1 byte each, or UTF-16 when any
// character is above 255. Longer names are cut to the field.
inline void PutName(Bytes& b, WStringView name, size_t limit, bool* wide) {
  name = name.substr(0, std::min(name.size(), limit));
  *wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 255; });
  b.U8(name.size());
  for (char16_t c : name) b.Le(c, *wide ? 2 : 1);
}

}  // namespace io_record
