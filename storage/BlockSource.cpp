#include "storage/BlockSource.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/Platform.h"

bool BlockSource::GetFacts(DeviceFacts*) const { return false; }

bool QueryDeviceFacts(int fd, DeviceFacts* facts) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  DeviceFacts f;
  if (S_ISBLK(st.st_mode)) {
    f.isBlockDevice = true;
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
    f.sizeBytes = bytes;
    int logical = 0;
    unsigned int physical = 0;
    if (ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0) f.logicalSectorSize = uint32_t(logical);
    if (ioctl(fd, BLKPBSZGET, &physical) == 0) f.physicalSectorSize = physical;
    struct hd_geometry geo {};
    if (ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
      f.heads = geo.heads;
      f.sectorsPerTrack = geo.sectors;
    }
  } else if (S_ISREG(st.st_mode)) {
    f.sizeBytes = st.st_size > 0 ? uint64_t(st.st_size) : 0;
  } else {
    errno = EINVAL;
    return false;
  }
  const uint32_t unit = f.logicalSectorSize ? f.logicalSectorSize : 512;
  f.cylinders = f.sizeBytes / unit / (uint64_t(f.heads) * f.sectorsPerTrack);
  *facts = f;
  return true;
}

int64_t BlockSource::ReadVAt(const struct iovec* pieces, int count, uint64_t offset) {
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t n = ReadAt(pieces[i].iov_base, pieces[i].iov_len, offset + uint64_t(done));
    if (n < 0) return -1;
    done += n;
    if (uint64_t(n) < pieces[i].iov_len) break;
  }
  return done;
}

int64_t BlockSource::ReadCachedVAt(const struct iovec*, int, uint64_t) {
  errno = EAGAIN;
  return -1;
}

double BlockSource::Resident(uint64_t offset, uint64_t length) const {
  // At most 64 pages, at least a megabyte apart, tell enough: a file is
  // read into memory in runs far longer than that, and asking costs a call
  // a page.
  return plat::ResidentShare(Descriptor(), offset, length, std::max<uint64_t>(length / 64, uint64_t(1) << 20));
}

FileBlockSource::FileBlockSource(int fd, const DeviceFacts& facts)
    : fd_(fd), alignment_(facts.logicalSectorSize ? facts.logicalSectorSize : 512), facts_(facts) {}

FileBlockSource::~FileBlockSource() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<FileBlockSource> FileBlockSource::Open(const std::string& path, bool allowDirect) {
  return Open(path, allowDirect, [](int fd, const DeviceFacts& facts) { return new FileBlockSource(fd, facts); });
}

std::unique_ptr<FileBlockSource> FileBlockSource::Open(const std::string& path, bool allowDirect, const Maker& make) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DeviceFacts facts;
  if (!QueryDeviceFacts(fd, &facts)) {
    int e = errno;
    close(fd);
    errno = e;
    return nullptr;
  }
  std::unique_ptr<FileBlockSource> source(make(fd, facts));
  // Image files stay buffered: they are read like any file, and the page
  // cache is what makes a second pass over an image fast. A device that
  // refuses the switch (EINVAL) is read buffered.
  if (allowDirect && source->facts_.isBlockDevice) source->SetDirect(true);
  return source;
}

bool FileBlockSource::GetFacts(DeviceFacts* facts) const {
  *facts = facts_;
  return true;
}

ssize_t FileBlockSource::SystemRead(const struct iovec* pieces, int count, off_t offset, int flags) {
  return preadv2(fd_, pieces, count, offset, flags);
}

int FileBlockSource::SystemSetFlags(int flags) { return fcntl(fd_, F_SETFL, flags); }

bool FileBlockSource::SetDirect(bool on) {
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0) return false;
  int wanted = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
  if (wanted != flags && SystemSetFlags(wanted) != 0) return false;
  direct_.store(on, std::memory_order_relaxed);
  return true;
}

int64_t FileBlockSource::ReadBuffered(const struct iovec* pieces, int count, uint64_t offset, int flags) {
  int64_t done = 0;
  while (count > 0) {
    // At most IOV_MAX pieces a call.
    const int now = std::min(count, int(IOV_MAX));
    uint64_t wanted = 0;
    for (int i = 0; i < now; ++i) wanted += pieces[i].iov_len;
    ssize_t n;
    do n = SystemRead(pieces, now, off_t(offset + uint64_t(done)), flags);
    while (n < 0 && errno == EINTR);
    if (n < 0) return done > 0 && errno == EAGAIN ? done : -1;
    done += n;
    if (uint64_t(n) < wanted) break;
    pieces += now;
    count -= now;
  }
  return done;
}

int64_t FileBlockSource::ReadAt(void* buffer, size_t length, uint64_t offset) {
  const struct iovec piece = {buffer, length};
  return ReadVAt(&piece, 1, offset);
}

int64_t FileBlockSource::ReadVAt(const struct iovec* pieces, int count, uint64_t offset) {
  uint64_t length = 0;
  uintptr_t placement = 0;
  for (int i = 0; i < count; ++i) {
    length += pieces[i].iov_len;
    placement |= reinterpret_cast<uintptr_t>(pieces[i].iov_base) | pieces[i].iov_len;
  }
  if (offset > uint64_t(INT64_MAX) || length > uint64_t(INT64_MAX) - offset) {
    errno = EINVAL;
    return -1;
  }
  if (!IsDirect()) return ReadBuffered(pieces, count, offset, 0);
  const uint64_t mask = alignment_ - 1;
  if (((offset | placement) & mask) != 0) {
    // An unaligned piece (an exclusion boundary inside a sector, a forced
    // sector size, a caller's memory) is read through the page cache for
    // this one call.
    if (!SetDirect(false)) return ReadBuffered(pieces, count, offset, 0);
    int64_t n = ReadBuffered(pieces, count, offset, 0);
    int e = errno;
    SetDirect(true);
    errno = e;
    return n;
  }
  int64_t n = ReadBuffered(pieces, count, offset, 0);
  if (n < 0 && errno == EINVAL) {
    // The driver refuses direct reads after all: read buffered from now on.
    if (SetDirect(false)) return ReadBuffered(pieces, count, offset, 0);
    errno = EINVAL;
  }
  return n;
}

int64_t FileBlockSource::ReadCachedVAt(const struct iovec* pieces, int count, uint64_t offset) {
  // A direct read always goes to the medium.
  if (IsDirect() || noWaitRefused_.load(std::memory_order_relaxed)) {
    errno = EAGAIN;
    return -1;
  }
  int64_t n = ReadBuffered(pieces, count, offset, RWF_NOWAIT);
  if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL)) {
    // A file system that cannot tell is read by the I/O thread from now on.
    noWaitRefused_.store(true, std::memory_order_relaxed);
    errno = EAGAIN;
  }
  return n;
}

namespace {
std::mutex g_openerMutex;
BlockSourceOpener g_opener;
}  // namespace

void SetBlockSourceOpener(BlockSourceOpener opener) {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  g_opener = std::move(opener);
}

std::unique_ptr<BlockSource> OpenBlockSource(const std::string& path, bool allowDirect) {
  BlockSourceOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    opener = g_opener;
  }
  if (opener) return opener(path, allowDirect);
  return FileBlockSource::Open(path, allowDirect);
}
