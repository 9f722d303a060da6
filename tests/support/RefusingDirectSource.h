// The real file source over a file that plays a block device whose driver
// refuses direct reads the way some do: with EINVAL when O_DIRECT is
// switched on, or only when a direct read comes. It counts the reads that
// reached the system, direct and buffered, so a test sees where the source
// turned to the page cache.
#pragma once
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "storage/BlockSource.h"

enum class DirectRefusal { kNone, kAtTheSwitch, kOnARead };

struct DirectReadCounts {
  std::atomic<int> direct{0};    // reads made with O_DIRECT set (refused ones too)
  std::atomic<int> buffered{0};  // reads through the page cache
  std::atomic<int> refused{0};   // EINVALs handed out
};

class RefusingDirectSource : public FileBlockSource {
 public:
  // A block device of 512-byte sectors over the file at `path`, opened with
  // direct reads asked for.
  static std::unique_ptr<FileBlockSource> Open(const std::string& path, DirectRefusal refusal,
                                               std::shared_ptr<DirectReadCounts> counts) {
    return FileBlockSource::Open(path, true, [&](int fd, const DeviceFacts& facts) -> FileBlockSource* {
      DeviceFacts device = facts;
      device.isBlockDevice = true;
      device.logicalSectorSize = device.physicalSectorSize = 512;
      return new RefusingDirectSource(fd, device, refusal, counts);
    });
  }

 protected:
  ssize_t SystemRead(const struct iovec* pieces, int count, off_t offset, int flags) override {
    const bool direct = (fcntl(Descriptor(), F_GETFL) & O_DIRECT) != 0;
    (direct ? counts_->direct : counts_->buffered)++;
    if (direct && refusal_ == DirectRefusal::kOnARead) {
      counts_->refused++;
      errno = EINVAL;
      return -1;
    }
    return FileBlockSource::SystemRead(pieces, count, offset, flags);
  }
  int SystemSetFlags(int flags) override {
    if ((flags & O_DIRECT) && refusal_ == DirectRefusal::kAtTheSwitch) {
      counts_->refused++;
      errno = EINVAL;
      return -1;
    }
    return FileBlockSource::SystemSetFlags(flags);
  }

 private:
  RefusingDirectSource(int fd, const DeviceFacts& facts, DirectRefusal refusal,
                       std::shared_ptr<DirectReadCounts> counts)
      : FileBlockSource(fd, facts), refusal_(refusal), counts_(std::move(counts)) {}
  DirectRefusal refusal_;
  std::shared_ptr<DirectReadCounts> counts_;
};
