#include "platform/Platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Memory.h"

// A file just written is held by the page cache; what cannot be told is -1.
// Pages looked at a step apart tell the same of a file held whole, and of
// one whose second half the cache let go (where the system drops it).
TEST(Platform, ResidentShareAndRotation) {
  char path[] = "/tmp/dvresidentXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::vector<char> bytes(1 << 20, 'x');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  EXPECT_GT(plat::ResidentShare(fd, 4096, bytes.size() - 8192), 0.9);
  EXPECT_GT(plat::ResidentShare(fd, 4096, bytes.size() - 8192, 64 << 10), 0.9);
  EXPECT_EQ(plat::ResidentShare(-1, 0, 4096), -1);
  EXPECT_EQ(plat::ResidentShare(fd, 0, 0), -1);
  EXPECT_EQ(plat::ResidentShare(fd, 0, 0, 64 << 10), -1);
  ASSERT_EQ(fdatasync(fd), 0);
  ASSERT_EQ(posix_fadvise(fd, bytes.size() / 2, 0, POSIX_FADV_DONTNEED), 0);
  if (plat::ResidentShare(fd, 0, bytes.size()) < 0.6) {
    const double sampled = plat::ResidentShare(fd, 0, bytes.size(), 64 << 10);
    EXPECT_GT(sampled, 0.4);
    EXPECT_LT(sampled, 0.6);
  }
  const int rotates = plat::PathRotational(path);
  EXPECT_TRUE(rotates == 0 || rotates == 1 || rotates == -1);
  EXPECT_EQ(plat::PathRotational("/no/such/path"), -1);
  close(fd);
  unlink(path);
}

// Pages of their own come zero-filled and writable.
TEST(Platform, PageAlloc) {
  const size_t n = (1 << 20) + 100;
  uint8_t* p = static_cast<uint8_t*>(PageAlloc(n));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < n; i += 4093) ASSERT_EQ(p[i], 0) << i;
  p[n - 1] = 7;
  PageFree(p, n);
  PageFree(nullptr, 0);
}

// A thread's scratch buffers are kept from call to call, each slot its own,
// until the thread lets one go; the next call then gives a fresh one. Out
// of range slots give none.
TEST(Platform, ThreadScratchKeptUntilReleased) {
  std::thread([] {
    uint8_t* a = ThreadScratchBuffer(8, 4096);
    ASSERT_NE(a, nullptr);
    a[0] = 5;
    EXPECT_EQ(ThreadScratchBuffer(8, 100), a);
    EXPECT_EQ(a[0], 5);
    uint8_t* other = ThreadScratchBuffer(7, 4096);
    ASSERT_NE(other, nullptr);
    ReleaseThreadScratch(8);
    EXPECT_EQ(ThreadScratchBuffer(7, 4096), other);
    uint8_t* b = ThreadScratchBuffer(8, 1 << 20);
    ASSERT_NE(b, nullptr);
    b[(1 << 20) - 1] = 1;
    ReleaseThreadScratch(8);
    ReleaseThreadScratch(8);
    ReleaseThreadScratch(kScratchSlots);
    EXPECT_EQ(ThreadScratchBuffer(-1, 1), nullptr);
    EXPECT_EQ(ThreadScratchBuffer(kScratchSlots, 1), nullptr);
  }).join();
}
