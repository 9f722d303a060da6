// A read-only source of sectors: a whole disk ("\\.\PhysicalDriveN"), a
// volume's block device ("/dev/sda1", "/dev/dm-0", "/dev/md0"; the part the
// drive letter played) or a disk-image file (an absolute path), optionally
// cut to sectors first..last by the suffix "<first:last>". Every read goes
// through the drive's own I/O thread (IoThread.h).
//
// Names are UTF-8 at the system calls and WString here. A whole disk may
// also be named by its device path ("/dev/sdb", "/dev/loop0"); it is then
// the same disk as its "\\.\PhysicalDriveN" name.
#pragma once
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Wildcard.h"
#include "platform/Text.h"
#include "storage/DestinationSafety.h"
#include "storage/IoThread.h"

class BlockSource;
class CDrvAttr;
class PartitionTable;
class CPhysDisk;
class CSectRanges;

// A run of a found file, for the covered set: `length` units at unit
// `position` of the volume (a position below 0 is a hole and covers nothing).
struct NodeRun {
  int64_t position = 0;
  uint64_t length = 0;
};

// A read queued ahead by a sequential pass (Drive::QueueRead): `bytes` at
// the drive-relative `sector` into `buffer` (aligned; the caller keeps it
// until the read is taken or dropped). `onRead` (IoQueuedRead) runs once
// the bytes are in, on the drive's reader or, where the drive cannot read
// ahead on its own, on the caller's thread in QueueRead, PumpReads or
// TakeRead.
struct QueuedRead : IoQueuedRead {
  int64_t sector = 0;
  uint32_t bytes = 0;
  uint8_t* buffer = nullptr;
};

// Copies of a plain drive's sectors that the system already holds in
// memory (an image file's page cache; a RAID set's from its members'), made on any thread without the
// drive's reader and never waiting for the medium (Drive::CachedReader): a
// pass's test threads fetch their own chunks so, and the copying is spread
// over them. It keeps the source open while it lives.
class CachedSectorReader {
 public:
  virtual ~CachedSectorReader() = default;
  // True when all of `bytes` at the drive-relative `sector` were in memory
  // and are now in `dest`; false (dest partly written) where the medium
  // would have to be read or the bytes lie past the drive's end: read them
  // through the drive then.
  virtual bool Read(int64_t sector, uint32_t bytes, uint8_t* dest) const;
  // The share (0 to 1) of the pages of `count` sectors from `sector` that
  // memory holds; -1 when the source cannot tell.
  virtual double Resident(int64_t sector, uint64_t count) const;

 private:
  friend class Drive;
  std::shared_ptr<BlockSource> source_;
  uint64_t extentFirst_ = 0;
  uint64_t endSector_ = 0;  // drive-relative, exclusive
  uint32_t shift_ = 9;
};

class Drive {
 public:
  // What ReadSectors returns for a request that was only started.
  static inline uint8_t* const kReadStarted = reinterpret_cast<uint8_t*>(~uintptr_t(0));
  static constexpr uint32_t kTransferSize = 0x100000;
  static constexpr uint32_t kRetryPiece = 0x10000;
  // The most one path holds (PATH_MAX); a chain's name holds several.
  static constexpr size_t kMaxNameChars = 4096;

  Drive();
  virtual ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // ---- the six operations the compound drives override ----
  // Whether recovered files may go to this destination path (a folder or a
  // file to be created): not onto the source's own sectors.
  virtual bool IsSafeVolume(WStringView destinationPath);
  // Whether a whole disk is clear of this source.
  virtual bool IsSafeDrive(int diskNumber);
  // Opens the drive. Throws DvCodeError{0} with the last error set.
  virtual void InitDrive(WStringView name);
  // Closes the device; the next read opens it again.
  virtual void CloseDevice();
  // Reads bytes at the drive-relative sector. With a buffer the data is
  // copied there and the buffer returned; without one the data stays in the
  // drive's buffer until the next read. Null for a refused request (the last
  // error says why); kReadStarted when wait is false (FinishRead ends it).
  // Throws DvCodeError{0} when the device cannot be reopened or the reader
  // has ended.
  virtual uint8_t* ReadSectors(int64_t sector, uint32_t bytes, uint32_t retryPiece, void* buffer, bool wait);
  // A waited read into buffer that counts only when whole: false when it
  // was refused, threw or met a read error. The last error stays as it was
  // either way (a look at the source's bytes, not a read the user asked for).
  bool ReadSectorsClean(int64_t sector, uint32_t bytes, void* buffer);
  // Takes a copy of the drive's exclusion set from its attribute entry.
  virtual void HookExclusiveRanges(const CDrvAttr& attributes);

  // Waits for a request started without the wait flag; the same result as
  // a waited ReadSectors.
  virtual uint8_t* FinishRead();
  // A read of the drive's own sectors whose bytes go to several places
  // (segments of whole sectors, ascending and apart, IoThread.h); the
  // parts of [sector, sector + bytes) no segment covers are not read. The
  // caller keeps the memory until the read has ended (FinishRead, or at
  // once when waiting), whatever happens meanwhile. The drive's cache is
  // not used. Null for a refused request, kReadStarted when wait is false,
  // else the first segment's memory. Throws as ReadSectors.
  uint8_t* ReadScattered(int64_t sector, uint32_t bytes, const IoSegment* segments, size_t count, bool wait);
  // The same read done on the calling thread at once, from what the
  // system holds in memory (a file's page cache), never waiting for the
  // medium: true when all of it was there and nothing needed the reader
  // thread's care (excluded sectors, the drive's end, a read pending).
  // False otherwise, the destinations partly written: read it with
  // ReadScattered then.
  bool ReadScatteredCached(int64_t sector, uint32_t bytes, const IoSegment* segments, size_t count);

  // ---- reads queued ahead (a sequential pass) ----
  // Queues a read after the ones queued before. A plain source reads the
  // queued ones one after another without waiting for the caller, on a
  // reader of their own beside the one of the caller's other reads; a
  // compound drive, and any drive while the I/O trace, a replay or the
  // byte swap is on (they work on the caller's side of a read), has one
  // started at a time, the next started by PumpReads (which never waits)
  // or TakeRead. False, with the last error set, for a refused request.
  bool QueueRead(QueuedRead* read);
  // Waits for the oldest queued read, which must be `read`, and counts it
  // as a waited ReadSectors would. Throws DvCodeError{0} when the wait
  // fails.
  void TakeRead(QueuedRead* read);
  void PumpReads();
  // Forgets the queued reads that have not started and waits for the
  // others: their buffers are free afterwards. Never throws.
  void DropReads();
  // The reader of queued reads: a thread of its own beside the drive's
  // reader, so that the caller's waited reads never wait behind a chunk
  // read ahead. Made on first use; null for a drive that cannot read ahead
  // on its own (a compound drive, or one not open).
  IOThread* AheadReader();
  // The request of a read queued on AheadReader directly (by a thread of
  // the caller's while another uses the drive: IOThread::Queue, Unqueue and
  // an onRead of its own; the caller's WaitQueued only once the drive is
  // its again): its absolute offset, length and retry piece. False before
  // AheadReader has been made.
  bool PrepareQueued(QueuedRead* read) const;
  // Bytes such reads delivered, for the drive's count (BytesRead).
  void CountQueuedBytes(uint64_t bytes) { bytesRead_.fetch_add(bytes, std::memory_order_relaxed); }
  // The reader of sectors in memory, made on the drive's thread: null where
  // every read must go through the drive's reader (a compound drive other
  // than a RAID set that copies its plain members' bytes, one not open,
  // excluded sectors, the I/O trace, a replay or the byte swap, which work
  // on each read).
  virtual std::shared_ptr<const CachedSectorReader> CachedReader() const;
  // Counts bytes a CachedSectorReader copied, on the drive's thread, as a
  // clean waited read of the drive's.
  void CountCachedRead(uint32_t bytes);
  // Whether reads at two places at once cost no seek on this source: an
  // image file whose bytes at sectors [first, first + count) the page
  // cache holds (nine tenths of them), or a device that does not rotate.
  bool ReadsWithoutSeeking(int64_t first, uint64_t count) const;
  // Read-ahead, for a reader that will likely want these sectors soon (the
  // recovery's read window): the drive's thread reads them while no other
  // request waits. What a read-ahead meets (an error, an excluded range,
  // the drive's end) counts nowhere: it is only not used, and the caller
  // reads the sectors as any read then, counted. Only a drive with a
  // reader thread of its own reads ahead (a RAID set: RDrive's own), and
  // none while traced, replayed or byte-swapped, nor after a read-ahead
  // met an error. `soon`: likely
  // wanted before other read-aheads (IOThread::SubmitAhead). False when
  // not started.
  virtual bool StartReadAhead(int64_t sector, uint32_t bytes, bool soon);
  // The read-ahead of exactly these sectors: true with its bytes in *data
  // (lent, IOThread::TakeAhead) when it read them cleanly; false (the
  // caller reads them) otherwise. It is gone afterwards.
  virtual bool TakeReadAhead(int64_t sector, uint32_t bytes, std::shared_ptr<const uint8_t>* data);
  virtual void DropReadAhead(int64_t sector, uint32_t bytes);
  // Opens the device again and hands it to the I/O thread. Throws.
  void ReOpenDevice();
  // The logical sector size of the disk an image file lives on (the
  // drive's own sector size for any other source); 0 when unknown.
  uint32_t HostSectorSize() const;
  // Reads the opened drive in sectors of `bytes` (512 or 4096) from now on:
  // its size and extent are rescaled (whole new sectors), the matching
  // forced flag is set and the device is opened again (buffered when forced
  // to 512, since smaller pieces cannot be read directly). False, with
  // nothing changed, for another size or a drive that is not open. Throws
  // as ReOpenDevice.
  bool ForceSectorSize(uint32_t bytes);
  void SetFilter(WStringView patterns, const WString* second);
  // Transfer size and I/O buffer size; empties the cache.
  void FixSize(uint32_t bytes);
  // Where a default volume starts: the disk's value for a whole disk, else 0.
  uint32_t DefaultBootSector() const;
  // Adds the runs of a found file between file bytes firstByte and
  // limitByte to the covered set, as absolute drive bytes.
  void AddNodeRanges(const NodeRun* runs, size_t count, int64_t volumeStartSector, uint32_t unit, bool flatten,
                     uint64_t firstByte, uint64_t limitByte);
  // Frees the filter copy, the range sets and the pattern lists.
  void ReleaseBuffers();
  // Disk-list entries of the drive's disk (none for an image), with their
  // display names when asked.
  std::vector<const CPhysDisk*> ListMembers(std::vector<WString>* displayNames = nullptr) const;
  // A RAID or spanned set of more than one member, or a chained image.
  virtual bool IsCompound() const;
  // Whether the `bytes` bytes from drive sector `sector` on begin with a
  // stretch that no file of the source holds (a virtual disk's blocks that
  // were never written: zeros by the format's definition, not sectors that
  // could not be read), and how many bytes (1 to bytes) that stretch, or
  // the one the source holds, lasts. A recovery writes such a stretch of a
  // file as a hole. A plain drive holds every sector.
  virtual bool Unallocated(int64_t sector, uint64_t bytes, uint64_t* run);
  // Whether Unallocated may ever say so (false: it need not be asked).
  virtual bool MayBeUnallocated() const { return false; }

  // ---- name tests ----
  // A volume's block device (a partition, dm or md device, or another block
  // device that is not a listed whole disk).
  static bool IsDriveLetter(WStringView name);
  // The disk number of "\\.\PhysicalDriveN" or of a listed whole disk's
  // device path; -1 otherwise.
  static int PhysicalDriveNumber(WStringView name);
  static bool IsRaid(WStringView name);
  // Members of a "SPAN(" definition, 0 for anything else.
  static int SpanCount(WStringView name);
  static bool IsVhdName(WStringView name);
  static bool IsVmdkName(WStringView name);

  // ---- state ----
  const WString& Name() const { return name_; }
  const std::string& DevicePath() const { return devicePath_; }
  // The name in status texts: without "\\.\" unless an image.
  WString DisplayName() const;
  bool IsImage() const { return isImage_; }
  bool IsVolumeDevice() const { return isVolume_; }
  int DiskNumber() const { return diskNumber_; }
  uint32_t SectorSize() const { return sectorSize_; }
  uint32_t Shift() const { return shift_; }
  uint64_t SectorCount() const { return sectorCount_; }
  uint64_t ExtentFirstSector() const { return extentFirst_; }
  uint32_t ExtraReadableSectors() const { return extraSectors_; }
  void SetExtraReadableSectors(uint32_t sectors);
  uint32_t SectorsPer4G() const { return sectorsPer4G_; }
  uint32_t TransferSize() const { return transferSize_; }
  uint32_t RetryPiece() const { return retryPiece_; }
  bool Forced512() const { return forced512_; }
  bool Forced4K() const { return forced4K_; }
  bool SizeUnknown() const { return sizeUnknown_; }
  bool IsOpen() const { return source_ != nullptr; }
  uint32_t ConsecutiveErrors() const { return consecutiveErrors_; }
  uint32_t TotalErrors() const { return totalErrors_; }
  // The first sector of the first request that failed since the drive was
  // opened; -1 while none has.
  int64_t FirstErrorSector() const { return firstErrorSector_; }
  // Bytes delivered by completed requests since the drive was made (a
  // scan's rate is read from it).
  uint64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
  // Requests that had sectors zero-filled because the user excluded them:
  // what those sectors held is unknown, as after a read error.
  uint32_t ExcludedFills() const { return excludedFills_; }
  // Requests that ran past the drive's end (a source shorter than a volume
  // on it): the sectors there came back as zeros.
  uint32_t PastEndFills() const { return pastEndFills_; }
  // Requests that gave zeros in place of some of the source's sectors (a
  // read error, an exclusion, the drive's end): a reader compares it
  // before and after a read to know whether all it got was the source's.
  uint32_t ZeroFills() const { return totalErrors_ + excludedFills_ + pastEndFills_ - unclaimedFills_; }
  // Sectors the completed requests' readers got as zeros in place of the
  // source's (read errors, exclusions, the drive's end), where the request
  // tells them; a reader that wants to know how much of what it read was
  // zero-filled compares it before and after.
  uint64_t FilledSectors() const { return filledSectors_ - unclaimedSectors_; }
  // Takes back from those two counts the fills of a read whose bytes no
  // reader took (a larger load dropped for them, each reader then reading
  // its own sectors): they are not the zeros of the read that caused it.
  void Unclaim(uint32_t requests, uint64_t sectors) {
    unclaimedFills_ += requests;
    unclaimedSectors_ += sectors;
  }
  // What opening the source found that its scans should say: a virtual
  // disk cut short (its sectors past the file's end read as unreadable).
  std::vector<WString> notes;
  // Set when the volume was formatted less than 14 days ago; the view reads
  // and clears it.
  uint32_t recentlyFormatted = 0;
  // Set until the user answered the usage tip before a Long Scan of this
  // volume device.
  uint32_t usageTip = 1;
  uint8_t zfsLabelSeen = 0;
  uint8_t replayMember[2] = {0, 255};
  // The reader of this drive (bitmaps and result of the last request).
  IOThread* IoThread() { return io_.get(); }
  const CSectRanges* Exclusions() const { return exclusions_.get(); }
  void SetExclusionSet(std::shared_ptr<CSectRanges> set);
  // The source's bytes were replaced under the open drive (an in-memory
  // source of a fuzz target): nothing read before is kept, and the error
  // counts start afresh.
  void SourceChanged();
  const CSectRanges* Covered() const { return covered_.get(); }
  const PatternList* Filter() const { return filter_.get(); }
  const PatternList* SecondFilter() const { return secondFilter_.get(); }
  const WString* SecondText() const { return secondText_.get(); }
  // The source described for the destination checks.
  SourceIdentity Identity() const;

  // ---- partitions and volumes ----
  // Made on first use. The volume table is made and read by volumes/
  // (VolumeSearch.h); the drive only owns it: the volumes are deleted with
  // the drive.
  std::shared_ptr<PartitionTable> partitionTable;
  // The volume table: made, read and changed only by volumes/
  // (VolumeSearch.h); the volumes go with the last holder.
  std::shared_ptr<void> volumeList;

 protected:
  // The steps of InitDrive: forget the last source; what the name is (a
  // listed disk, a volume device or an image); open it and measure it (the
  // sector size, forced sizes, the device's sectors); cut it to the name's
  // extent; start the reader; and what a volume device's first sectors
  // tell (DriveOpenProbe).
  void ResetForInit();
  void IdentifySource(WStringView name, const WString& device, const CPhysDisk** disk, bool* isBlock);
  uint64_t OpenAndMeasure(const WString& device, const CPhysDisk* disk, bool isBlock, uint64_t* factor,
                          uint64_t* divisor);
  void SetExtent(WStringView name, bool hasExtent, uint64_t first, uint64_t last, uint64_t factor, uint64_t divisor,
                 uint64_t deviceSectors);
  // The reader thread over the source as it now stands (FailInit if none).
  void MakeReader();
  void StartReader();
  void ReadVolumeDeviceFacts(uint64_t deviceSectors);
  void UpdateEndOffset();
  // Whether bytes at sector s lie in the one-request cache, which holds
  // only while no read error has come since it was filled.
  bool CacheHolds(uint64_t s, uint32_t bytes) const {
    return cacheValid_ && errorsAtCache_ == totalErrors_ && s >= cacheFirst_ && s - cacheFirst_ < cacheSectors_ &&
           ((s - cacheFirst_) << shift_) + bytes <= uint64_t(cacheSectors_) << shift_;
  }
  [[noreturn]] void FailInit();
  void OpenSource();
  // The steps of every request: the checks (false, last error set, for a
  // refused one; a pending request is finished), the transfer size (the
  // device opened again when closed), the absolute sector (the retry
  // piece dropped in a bad area); the end of a finished one (traces,
  // replay, byte swap) on each contiguous part.
  bool BeginRequest(int64_t sector);
  bool FitsTransfer(int64_t sector, uint32_t bytes);
  uint64_t AbsoluteSector(uint64_t sector, uint32_t bytes, uint32_t* retryPiece);
  void FinishBytes(uint64_t first, uint8_t* data, uint32_t bytes);
  uint8_t* Complete();
  void CloseReaders();
  // The counts of a finished request.
  void CountRequest(bool readError, bool excluded, uint32_t result, uint64_t first, uint32_t bytes);
  // Whether this kind of drive can have its reader read queued reads on its
  // own (a compound drive reads through its members).
  virtual bool ReadsQueuedOnReader() const { return true; }
  void StartQueued(QueuedRead* read);
  bool FinishStarted(bool wait);
  // A compound drive whose started reads a thread of its own reads (the
  // caller going on meanwhile): whether the started one has ended
  // (FinishRead would not wait; asked as the queued reads are pumped,
  // when it may hand those queued on to that thread too), and the end of
  // all it was handed when they are dropped (their buffers are the
  // callers' again afterwards).
  virtual bool StartedReadDone() { return true; }
  virtual void DropQueuedAhead() {}

  WString name_;
  std::string devicePath_;
  bool isImage_ = false;
  bool isVolume_ = false;
  int diskNumber_ = -1;
  uint32_t defaultBootSector_ = 63;
  uint64_t extentFirst_ = 0;
  uint32_t sectorSize_ = 512;
  uint64_t sectorCount_ = 0;
  uint32_t extraSectors_ = 0;
  uint32_t sectorsPer4G_ = 0x800000;
  uint32_t transferSize_ = 0;
  uint32_t retryPiece_ = 0;
  uint32_t shift_ = 9;
  bool sizeUnknown_ = false;
  bool forced512_ = false;
  bool forced4K_ = false;
  uint32_t consecutiveErrors_ = 0;
  uint32_t totalErrors_ = 0;
  uint32_t excludedFills_ = 0;
  uint32_t pastEndFills_ = 0;
  uint64_t filledSectors_ = 0;
  uint32_t unclaimedFills_ = 0;
  uint64_t unclaimedSectors_ = 0;
  uint32_t errorsAtCache_ = 0;
  int64_t firstErrorSector_ = -1;
  std::atomic<uint64_t> bytesRead_{0};
  uint64_t nextExpectedSector_ = 0;
  uint64_t cacheFirst_ = 0;
  uint32_t cacheSectors_ = 0;
  bool cacheValid_ = false;
  // The request in flight.
  void* pendingBuffer_ = nullptr;
  uint64_t pendingFirst_ = 0;
  uint32_t pendingBytes_ = 0;
  bool pendingDirect_ = false;              // read straight into pendingBuffer_
  std::vector<IoSegment> pendingSegments_;  // a scattered request's
  std::vector<struct iovec> cachedPieces_;
  // A started read goes straight into the caller's buffer (a queued read's,
  // kept until it is taken) instead of through the thread's.
  bool startedDirect_ = false;
  // Reads queued and not yet taken, oldest first; whether the reader reads
  // them on its own (decided when the first is queued); the one started
  // where it does not.
  std::deque<QueuedRead*> queued_;
  bool queuedOnReader_ = false;
  QueuedRead* started_ = nullptr;
  bool aheadFailed_ = false;  // a read-ahead met an error: no more
  // The absolute byte offset of a read of these sectors inside the drive,
  // false when it is not wholly inside.
  bool AheadOffset(int64_t sector, uint32_t bytes, uint64_t* offset) const;
  std::shared_ptr<BlockSource> source_;
  std::unique_ptr<IOThread> io_;
  std::unique_ptr<IOThread> ahead_;  // AheadReader
  std::shared_ptr<CSectRanges> exclusions_;
  std::unique_ptr<CSectRanges> covered_;
  std::unique_ptr<PatternList> filter_;
  std::unique_ptr<PatternList> secondFilter_;
  std::unique_ptr<WString> secondText_;
  bool protectedSource_ = false;
  bool allowDirect_ = false;
};

// The class for a name, not yet opened: an RDrive for "RAID...", an SDrive
// for "SPAN...", a VHD or VMDK name gives its virtual-disk drive, anything
// else is a plain Drive.
Drive* CreateDrive(WStringView name);
// Deletes the drive and clears the pointer; null is fine.
void DeleteDrive(Drive** drive);

// The window's current source (its document state, kept null here when
// the drive goes). The core never reads it: a run is given its drive in its
// request, a volume has its own (CVol::drive).
extern Drive* g_currentDrive;

// What the first sectors of an opened volume device tell about its volume.
struct DriveOpenFacts {
  bool recentlyFormatted = false;  // formatted less than 14 days ago
  uint64_t totalSectors = 0;       // the volume's own sector count; 0 when unknown
};
// Called by InitDrive for a volume device with its first 8 sectors; true
// when it knew them. A sector count above the device's measured one
// stretches the drive up to the device's end (a volume device of unknown
// size); never past it. The start-up root installs the file-system
// families' probe; null reads nothing.
using DriveOpenProbe = bool (*)(Drive& drive, const uint8_t* firstSectors, uint32_t bytes, DriveOpenFacts* facts);
void SetDriveOpenProbe(DriveOpenProbe probe);

// Measures a source's readable size by probing single sectors: the sector
// count, 0 when nothing is readable.
uint64_t GetVolumeSize(BlockSource& source, uint32_t sectorSize);
