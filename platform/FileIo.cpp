#include "platform/FileIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Repeats a transfer, through interruptions, until it has all `bytes` or
// ends short; `step(done)` moves what is left after `done` bytes.
template <class Step>
size_t Fully(size_t bytes, Step step) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

}  // namespace

size_t WriteFully(int fd, const void* data, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return Fully(bytes, [&](size_t done) { return write(fd, p + done, bytes - done); });
}

size_t ReadFully(int fd, void* data, size_t bytes) {
  uint8_t* p = static_cast<uint8_t*>(data);
  return Fully(bytes, [&](size_t done) { return read(fd, p + done, bytes - done); });
}

size_t PreadFully(int fd, void* data, size_t bytes, off_t offset) {
  uint8_t* p = static_cast<uint8_t*>(data);
  return Fully(bytes, [&](size_t done) { return pread(fd, p + done, bytes - done, offset + off_t(done)); });
}
