// Where a drive's I/O thread gets its bytes from. The real source reads a
// block device or an image file through one read-only descriptor; tests put
// a source of their own in its place to make reads fail or hang at chosen
// offsets and to count the calls that reach the device.
#pragma once
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What a block device or image file says about itself.
struct DeviceFacts {
  bool isBlockDevice = false;
  uint64_t sizeBytes = 0;           // BLKGETSIZE64, or the file size
  uint32_t logicalSectorSize = 0;   // BLKSSZGET; 0 for a file
  uint32_t physicalSectorSize = 0;  // BLKPBSZGET; 0 for a file
  // Geometry for traces and old partition tables: HDIO_GETGEO when the
  // driver has it, else 255 heads of 63 sectors.
  uint32_t heads = 255;
  uint32_t sectorsPerTrack = 63;
  uint64_t cylinders = 0;
};

class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Reads up to length bytes at the byte offset into buffer. Returns the
  // count read (less than asked at the end of the source, 0 past it), or -1
  // with errno set. Called only by the I/O thread that owns the source.
  virtual int64_t ReadAt(void* buffer, size_t length, uint64_t offset) = 0;
  // The same for bytes that go to several places: the pieces' lengths
  // read at the offset, one after the other. By default one ReadAt each: a
  // failing piece fails the call, a short one ends it.
  virtual int64_t ReadVAt(const struct iovec* pieces, int count, uint64_t offset);
  // As ReadVAt, but only from what the system already holds in memory
  // (a file read through the page cache), without ever waiting for the
  // medium, so any thread may ask while the owning I/O thread is idle:
  // the count of bytes it had, or -1 with errno EAGAIN where it would have
  // to wait. By default it never has them.
  virtual int64_t ReadCachedVAt(const struct iovec* pieces, int count, uint64_t offset);
  // The descriptor behind the source, for traces; -1 when there is none.
  virtual int Descriptor() const { return -1; }
  // The share (0 to 1) of [offset, offset + length) that memory holds, so
  // that ReadCachedVAt would serve it; -1 when the source cannot tell. By
  // default the page cache's pages of the descriptor, at most 64 of them,
  // at least a megabyte apart, looked at.
  virtual double Resident(uint64_t offset, uint64_t length) const;
  // Size, sector sizes and geometry; false when the source cannot tell.
  virtual bool GetFacts(DeviceFacts* facts) const;
};

// False with errno set when the descriptor cannot be examined.
bool QueryDeviceFacts(int fd, DeviceFacts* facts);

// The real source: a descriptor opened O_RDONLY | O_CLOEXEC, never for
// writing. A block device is read with O_DIRECT when direct reads are
// allowed, so every read reaches the medium and a bad sector fails on its
// own instead of taking the page-cache read-ahead with it; a request whose
// offset, length or memory is not aligned to the logical block size is read
// buffered for that one call, and a device that refuses O_DIRECT (EINVAL at
// open or on a read) is read buffered from then on. Reads retry on EINTR; a
// short count is returned as it is. Pieces in several places go in one
// preadv.
class FileBlockSource : public BlockSource {
 public:
  // Null with errno set when the path cannot be opened.
  static std::unique_ptr<FileBlockSource> Open(const std::string& path, bool allowDirect);
  ~FileBlockSource() override;
  FileBlockSource(const FileBlockSource&) = delete;
  FileBlockSource& operator=(const FileBlockSource&) = delete;

  int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override;
  int64_t ReadVAt(const struct iovec* pieces, int count, uint64_t offset) override;
  // From the page cache (RWF_NOWAIT); never while reading directly.
  int64_t ReadCachedVAt(const struct iovec* pieces, int count, uint64_t offset) override;
  int Descriptor() const override { return fd_; }
  bool GetFacts(DeviceFacts* facts) const override;
  bool IsDirect() const { return direct_.load(std::memory_order_relaxed); }

 protected:
  FileBlockSource(int fd, const DeviceFacts& facts);
  // Open with the class a test puts in (its `make` gets the descriptor and
  // the facts; it may change the facts, say, to read a file as a device).
  using Maker = std::function<FileBlockSource*(int fd, const DeviceFacts& facts)>;
  static std::unique_ptr<FileBlockSource> Open(const std::string& path, bool allowDirect, const Maker& make);
  // The two system calls, so that a test's source can refuse direct reads
  // the way some drivers do: preadv2 (flags: RWF_*; -1 with errno) and
  // fcntl's F_SETFL (0, or -1 with errno).
  virtual ssize_t SystemRead(const struct iovec* pieces, int count, off_t offset, int flags);
  virtual int SystemSetFlags(int flags);
  const DeviceFacts& Facts() const { return facts_; }

 private:
  int64_t ReadBuffered(const struct iovec* pieces, int count, uint64_t offset, int flags);
  bool SetDirect(bool on);

  int fd_;
  // Changed only by the owning I/O thread; read by a thread asking for
  // cached bytes while that one is idle.
  std::atomic<bool> direct_{false};
  std::atomic<bool> noWaitRefused_{false};
  uint32_t alignment_;
  DeviceFacts facts_;
};

// How drives open their sources. Tests install an opener of their own (null
// restores the real one); it is called with the UTF-8 path and whether
// direct reads are allowed, and returns null with errno set on failure.
using BlockSourceOpener = std::function<std::unique_ptr<BlockSource>(const std::string& path, bool allowDirect)>;
void SetBlockSourceOpener(BlockSourceOpener opener);
std::unique_ptr<BlockSource> OpenBlockSource(const std::string& path, bool allowDirect);
