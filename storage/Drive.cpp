/*
 * Opens a drive named as a numbered physical disk, a block-device path or an image file,
 * optionally limited to a "<first:last>" sector range, and feeds its sectors to an IOThread
 * reader. InitDrive runs the steps in a fixed order: reset, split the extent, identify the source,
 * refuse foreign image formats, open and measure, set the extent, start the reader, and for
 * volumes consult an optional probe of the first sectors. Sector size, shift_ and the extent are
 * kept in step, and every change to them either rebuilds the reader or updates its end offset and
 * clears the cache. Static name tests classify RAID, span and virtual-disk names for CreateDrive,
 * and GetVolumeSize finds a device's size by reading.
 */
#include "storage/Drive.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "foundation/Utilities.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "platform/Platform.h"
#include "storage/BlockSource.h"
#include "storage/DiskList.h"
#include "storage/ImageFiles.h"
#include "storage/IoTrace.h"
#include "storage/RDrive.h"
#include "storage/SDrive.h"
#include "storage/SourceKind.h"
#include "storage/VhdDrive.h"
#include "storage/VmdkDrive.h"
#include "storage/VolumeDefinition.h"

// The destructor clears this when the drive being deleted is the current one.
Drive* g_currentDrive = nullptr;

namespace {

// A hook installed through SetDriveOpenProbe; InitDrive calls it only for volumes. It is atomic so
// it can be installed while another thread opens a drive.
std::atomic<DriveOpenProbe> g_driveOpenProbe{nullptr};

constexpr WStringView kDevicePrefix = u"\\\\.\\";

bool EndsWithNoCase(WStringView text, WStringView tail) {
  return text.size() >= tail.size() && EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

// Splits "device<first:last>". hasExtent is false without a suffix; false
// is returned for a malformed one.
bool SplitExtent(WStringView name, WString* device, bool* hasExtent, uint64_t* first, uint64_t* last) {
  *hasExtent = false;
  *device = WString(name);
  // A name without a closing '>' has no suffix and is accepted whole.
  if (name.empty() || name.back() != u'>') return true;
  size_t lt = name.rfind(u'<');
  if (lt == WStringView::npos) return false;
  // Takes the text between the last '<' and the final '>': "/dev/sda<2048:4095>" yields
  // "2048:4095".
  WStringView inner = name.substr(lt + 1, name.size() - lt - 2);
  size_t colon = inner.find(u':');
  if (colon == WStringView::npos) return false;
  auto parse = [](WStringView digits, uint64_t* out) {
    int64_t v;
    if (!ParseSectorNumber(digits, &v)) return false;
    *out = uint64_t(v);
    return true;
  };
  // Both bounds must parse and first may not exceed last, so "<5:3>" is malformed; device and
  // hasExtent change only on success.
  if (!parse(inner.substr(0, colon), first) || !parse(inner.substr(colon + 1), last) || *first > *last) return false;
  *device = WString(name.substr(0, lt));
  *hasExtent = true;
  return true;
}

// Cuts from the last '<' when the name ends in '>', without checking what lies between.
WStringView WithoutExtent(WStringView name) {
  if (!name.empty() && name.back() == u'>') {
    size_t lt = name.rfind(u'<');
    if (lt != WStringView::npos) return name.substr(0, lt);
  }
  return name;
}

// The listed whole disk a block-device path is, or null (a partition, a
// dm or md device, an unlisted device, not a block device).
const CPhysDisk* WholeDiskOfPath(WStringView path) {
  // DiskOfDevice maps a partition to its disk, so the device numbers are compared too: /dev/sda1
  // resolves to sda's entry but its minor differs, and it yields null.
  if (!IsFullPath(path)) return nullptr;
  struct stat st;
  if (stat(ToUtf8(path).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return nullptr;
  const CPhysDisk* disk = theDiskList().DiskOfDevice(ToUtf8(path));
  if (disk && disk->devMajor == major(st.st_rdev) && disk->devMinor == minor(st.st_rdev)) return disk;
  return nullptr;
}

// An entry matches the name as given, or the listed disk's PhysicalDrive name or device path, so a
// user can list a disk under any of these forms.
bool IsListed(const std::vector<WString>& list, const CPhysDisk* disk, WStringView device) {
  for (const WString& entry : list) {
    if (CDrvAttr::SameDriveName(entry, device)) return true;
    if (disk && (CDrvAttr::SameDriveName(entry, FromUtf8(disk->deviceName)) ||
                 CDrvAttr::SameDriveName(entry, FromUtf8(disk->devicePath))))
      return true;
  }
  return false;
}

// Accepts the sector sizes IsSectorSize allows up to 65536.
bool IsPowerOfTwoSectorSize(uint64_t size) { return bool(IsSectorSize(int64_t(size), 65536)); }

}  // namespace

void SetDriveOpenProbe(DriveOpenProbe probe) { g_driveOpenProbe.store(probe); }

// ---- name tests ----

bool Drive::IsRaid(WStringView name) {
  // Accepts "RAID(", "RAID0", "RAID5", "RAID6", "RAIDZ1" and "RAIDZ2" as prefixes; anything
  // shorter than five characters is not a RAID name.
  if (name.size() < 5 || name.substr(0, 4) != u"RAID") return false;
  switch (name[4]) {
    case u'(':
    case u'0':
    case u'5':
    case u'6': return true;
    case u'Z': return name.size() > 5 && (name[5] == u'1' || name[5] == u'2');
    default: return false;
  }
}

// Counts non-empty members separated by top-level commas, ignoring commas inside nested
// parentheses and stopping at the closing one: "SPAN(a,b(c,d),e)" gives 3 and "SPAN(a,,b)" gives
// 2.
int Drive::SpanCount(WStringView name) {
  if (!name.starts_with(u"SPAN(")) return 0;
  int members = 0, depth = 0;
  bool inMember = false;
  for (size_t i = 5; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c == u'(') ++depth;
    else if (c == u')') {
      if (depth == 0) break;
      --depth;
    } else if (c == u',' && depth == 0) {
      if (inMember) ++members;
      inMember = false;
      continue;
    }
    inMember = true;
  }
  return members + (inMember ? 1 : 0);
}

// A "VHD(" name or a full path ending in .vhd or .vhdx, compared ignoring case.
bool Drive::IsVhdName(WStringView name) {
  if (name.size() <= 5) return false;
  if (name.starts_with(u"VHD(")) return true;
  return IsFullPath(name) && (EndsWithNoCase(name, u".VHD") || EndsWithNoCase(name, u".VHDX"));
}

bool Drive::IsVmdkName(WStringView name) {
  if (name.size() <= 4) return false;
  if (name.starts_with(u"VMDK(")) return true;
  return IsFullPath(name) && EndsWithNoCase(name, u".VMDK");
}

// True for a block device that is not a listed whole disk, such as a partition or a dm device.
bool Drive::IsDriveLetter(WStringView name) {
  WStringView device = WithoutExtent(name);
  if (!IsFullPath(device)) return false;
  struct stat st;
  if (stat(ToUtf8(device).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  return WholeDiskOfPath(device) == nullptr;
}

// A PhysicalDrive name gives its number directly; a path counts only when it is a listed whole
// disk, else -1.
int Drive::PhysicalDriveNumber(WStringView name) {
  WStringView device = WithoutExtent(name);
  int n = ::PhysicalDriveNumber(device);
  if (n >= 0) return n;
  const CPhysDisk* disk = WholeDiskOfPath(device);
  return disk ? disk->DiskNumber() : -1;
}

// A span of a single member is not compound.
bool Drive::IsCompound() const { return IsRaid(name_) || SpanCount(name_) > 1; }

// ---- factory ----

Drive* CreateDrive(WStringView name) {
  TRACE_FN("CreateDrive");
  if (name.starts_with(u"RAID")) return new RDrive();
  if (name.starts_with(u"SPAN")) return new SDrive();
  // A virtual disk is read as what its content is; its name breaks a tie.
  switch (VirtualDiskKindOf(name)) {
    case 1: return new VHDDrive();
    case 2: return new VMDKDrive();
    default: return new Drive();
  }
}

// Also nulls the caller's pointer so it cannot be deleted twice.
void DeleteDrive(Drive** drive) {
  if (!drive || !*drive) return;
  delete *drive;
  *drive = nullptr;
}

// ---- life ----

Drive::Drive() = default;

// The readers are closed before the source is released, and the trace stops protecting the device
// path.
Drive::~Drive() {
  CloseReaders();
  source_.reset();
  if (protectedSource_) theTrace().RemoveProtectedSource(devicePath_);
  if (g_currentDrive == this) g_currentDrive = nullptr;
}

WString Drive::DisplayName() const {
  // A whole disk is named by its device path, which a person can find.
  if (!isImage_ && !devicePath_.empty() && PhysicalDriveNumber(name_) >= 0) return FromUtf8(devicePath_);
  if (!isImage_ && name_.starts_with(kDevicePrefix)) return name_.substr(kDevicePrefix.size());
  return name_;
}

SourceIdentity Drive::Identity() const {
  if (devicePath_.empty()) return SourceIdentity{};
  if (isImage_) return SourceOfImage(devicePath_);
  // Devices report the extent in bytes: first 2048 and shift 9 give offset 1048576.
  return SourceOfDevice(devicePath_, extentFirst_ << shift_, sectorCount_ << shift_);
}

// A reader blocked in the kernel is detached with its own references to
// the buffer and the descriptor; nothing it uses is freed here.
void Drive::CloseReaders() {
  // Both readers are closed and destroyed, and the queued reads and the started-read marker are
  // forgotten with them.
  for (std::unique_ptr<IOThread>* reader : {&ahead_, &io_})
    if (*reader) {
      (*reader)->Close();
      reader->reset();
    }
  queued_.clear();
  started_ = nullptr;
}

// Undoes what InitDrive set up so far and throws, so it never returns to its caller.
void Drive::FailInit() {
  CloseReaders();
  source_.reset();
  if (protectedSource_) {
    theTrace().RemoveProtectedSource(devicePath_);
    protectedSource_ = false;
  }
  throw DvCodeError{0};
}

void Drive::UpdateEndOffset() {
  // The end covers the extent plus the extra readable sectors; a shift that would overflow
  // saturates to all ones. First 0, count 1000, extra 8 and shift 9 give 516096.
  uint64_t sectors = extentFirst_ + sectorCount_ + extraSectors_;
  uint64_t end = sectors >= (~0ull >> shift_) ? ~0ull : sectors << shift_;
  if (io_) io_->SetEndOffset(end);
  if (ahead_) ahead_->SetEndOffset(end);
}

void Drive::SetExtraReadableSectors(uint32_t sectors) {
  extraSectors_ = sectors;
  // The cache is dropped because its contents were bounded by the old end.
  cacheValid_ = false;
  UpdateEndOffset();
}

void Drive::OpenSource() {
  std::unique_ptr<BlockSource> opened = OpenBlockSource(devicePath_, allowDirect_);
  if (!opened) {
    // errno is saved before anything else runs, so the message reports the open's own error.
    int e = errno;
    // For a device, a missing node or missing hardware gets the device-gone message; images and
    // other errors get the generic one.
    if (!isImage_ && (e == ENOENT || e == ENXIO || e == ENODEV)) {
      // The device has gone (unplugged, renamed by the kernel).
      VErrorMsg(Msg(131).c_str(), DisplayName());
    } else {
      errno = e;
      ErrorMsg(nullptr, DisplayName().c_str());
    }
    throw DvCodeError{0};
  }
  source_ = std::shared_ptr<BlockSource>(std::move(opened));
}

void Drive::InitDrive(WStringView name) {
  TRACE_FN("Drive::InitDrive");
  // An empty or overlong name is refused before any state is reset.
  if (name.empty() || name.size() >= kMaxNameChars) {
    VErrorMsg(Msg(181).c_str(), name);
    throw DvCodeError{0};
  }
  ResetForInit();
  if (traceMft) TracePrintfA("Delvora version %s.%s - Revision %s - Init %s\n", "4", "3", "0", ToUtf8(name));

  WString device;
  bool hasExtent = false;
  uint64_t first = 0, last = 0;
  // A malformed suffix is refused with the same message as a bad name.
  if (!SplitExtent(name, &device, &hasExtent, &first, &last)) {
    VErrorMsg(Msg(181).c_str(), name);
    throw DvCodeError{0};
  }
  const CPhysDisk* disk = nullptr;
  bool isBlock = false;
  IdentifySource(name, device, &disk, &isBlock);
  // Another disk-image format read as raw sectors is no disk: its clusters
  // would be searched for volumes and half found. Refused, named.
  if (isImage_ && !hasExtent) {
    if (const WString format = ForeignImageName(ProbeImageFile(device)); !format.empty()) {
      ErrorMsg(ForeignImageRefusal(name, format));
      throw DvCodeError{0};
    }
  }
  // A forced sector size rescales the device's own sectors.
  uint64_t factor = 1, divisor = 1;
  // factor and divisor come back set when a forced sector size applies, and SetExtent uses them to
  // rescale the suffix.
  const uint64_t deviceSectors = OpenAndMeasure(device, disk, isBlock, &factor, &divisor);
  SetExtent(name, hasExtent, first, last, factor, divisor, deviceSectors);
  StartReader();
  // Only runs after the reader exists, since it reads through ReadSectors.
  if (isVolume_) ReadVolumeDeviceFacts(deviceSectors);
  retryPiece_ = kRetryPiece;
}

// Returns the drive to its state before any open, so InitDrive can be called again on the same
// object.
void Drive::ResetForInit() {
  CloseReaders();  // opened before: start afresh
  source_.reset();
  if (protectedSource_) theTrace().RemoveProtectedSource(devicePath_);
  protectedSource_ = false;
  zfsLabelSeen = 0;
  transferSize_ = kTransferSize;
  cacheValid_ = false;
  isImage_ = isVolume_ = sizeUnknown_ = forced512_ = forced4K_ = false;
  diskNumber_ = -1;
  extentFirst_ = 0;
  sectorCount_ = 0;
  consecutiveErrors_ = totalErrors_ = errorsAtCache_ = 0;
  firstErrorSector_ = -1;
}

void Drive::IdentifySource(WStringView name, const WString& device, const CPhysDisk** disk, bool* isBlock) {
  // A PhysicalDrive name must be in the disk list; name_ is rewritten in its prefixed canonical
  // form and the device path taken from the list.
  if (::PhysicalDriveNumber(device) >= 0) {
    *disk = theDiskList().FindDisk(WStringView(device));
    if (!*disk) {
      VErrorMsg(Msg(149).c_str(), device);
      throw DvCodeError{0};
    }
    name_ = WString(kDevicePrefix) + FromUtf8((*disk)->deviceName);
    devicePath_ = (*disk)->devicePath;
    diskNumber_ = (*disk)->DiskNumber();
    *isBlock = true;
  } else if (IsFullPath(device)) {
    std::string path = ToUtf8(device);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      ErrorMsg(nullptr, device.c_str());
      throw DvCodeError{0};
    }
    name_ = device;
    devicePath_ = path;
    if (S_ISBLK(st.st_mode)) {
      *isBlock = true;
      *disk = theDiskList().DiskOfDevice(path);
      // A block device counts as a whole disk only when its device numbers match the listed disk;
      // any other block device is opened as a volume.
      if (*disk && (*disk)->devMajor == major(st.st_rdev) && (*disk)->devMinor == minor(st.st_rdev)) {
        diskNumber_ = (*disk)->DiskNumber();
      } else {
        isVolume_ = true;
      }
    } else if (S_ISREG(st.st_mode)) {
      isImage_ = true;
    } else if (S_ISDIR(st.st_mode)) {
      VErrorMsg(u"%s is a folder, not a disk or an image file.", name);
      throw DvCodeError{0};
    } else {
      // A FIFO, a socket or a character device (/dev/null) has no sectors.
      VErrorMsg(u"%s is not a disk or an image file.", name);
      throw DvCodeError{0};
    }
  } else {
    VErrorMsg(Msg(181).c_str(), name);
    throw DvCodeError{0};
  }
}

uint64_t Drive::OpenAndMeasure(const WString& device, const CPhysDisk* disk, bool isBlock, uint64_t* factor,
                               uint64_t* divisor) {
  // Open first: the device itself says best what its sectors are.
  allowDirect_ = isBlock;
  // Starts from the listed disk's sector size, or 512 for images and unlisted devices; forced[0]
  // lists devices to read in 512-byte sectors and forced[1] those to read in 4096-byte ones.
  uint32_t native = isImage_ ? 512 : (disk && IsPowerOfTwoSectorSize(disk->sectorSize) ? disk->sectorSize : 512);
  const std::vector<WString>* forced = g_appState ? g_appState->forcedDevices : nullptr;
  // A device to be read in sectors smaller than its own is opened without direct reads.
  if (isBlock && forced && native != 512 && IsListed(forced[0], disk, device)) allowDirect_ = false;
  OpenSource();
  DeviceFacts facts;
  const bool haveFacts = source_->GetFacts(&facts);
  // The device's own logical sector size overrides the list when it is a valid power of two.
  if (isBlock && haveFacts && IsPowerOfTwoSectorSize(facts.logicalSectorSize)) native = facts.logicalSectorSize;

  uint32_t sectorSize = native;
  if (isBlock && forced) {
    // Native 4096 forced to 512 gives factor 8; native 512 forced to 4096 gives divisor 8. The
    // 4096 list is consulted only for devices with smaller sectors.
    if (native != 512 && IsListed(forced[0], disk, device)) {
      forced512_ = true;
      *factor = native / 512;
      sectorSize = 512;
    } else if (native != 4096 && native < 4096 && IsListed(forced[1], disk, device)) {
      forced4K_ = true;
      *divisor = 4096 / native;
      sectorSize = 4096;
    }
  }
  if (isBlock && !allowDirect_ && !forced512_) {
    // Listed for 512 but already 512: read directly after all.
    allowDirect_ = true;
    source_.reset();
    OpenSource();
  }
  sectorSize_ = sectorSize;
  // Keeps the shift and the count of sectors in 4 GiB in step with the size: 4096 gives shift 12
  // and 1048576.
  shift_ = uint32_t(Log2Exact(sectorSize_));
  sectorsPer4G_ = uint32_t(0x100000000ull / sectorSize_);
  if (traceIo && haveFacts)
    TracePrintfA("Cyl %I64d, Trk %ld, Sec %ld, sector %ld, Total %I64d\n", int64_t(facts.cylinders),
                 int32_t(facts.heads), int32_t(facts.sectorsPerTrack), int32_t(sectorSize_),
                 int64_t(facts.sizeBytes / sectorSize_));

  // Size of the whole device, in the drive's sectors.
  uint64_t deviceSectors = 0;
  if (isImage_) {
    // An image the registry does not know yet is registered now, so it
    // opens with its real size.
    CImgFile& images = theImageFiles();
    if (images.Find(name_) < 0 && images.AddW(name_) != 0) FailInit();
    // An image's size is rounded up to whole 512-byte sectors: 1000 bytes give 2.
    deviceSectors = (images.GetSize(name_) + 511) / 512;
  } else if (haveFacts) {
    deviceSectors = facts.sizeBytes / sectorSize_;
  } else if (disk && !isVolume_) {
    // Without facts, a listed disk's sector count is converted from its native size to the chosen
    // one.
    deviceSectors = disk->sectorCount * native / sectorSize_;
  } else {
    sizeUnknown_ = true;
  }
  if (disk && !isVolume_) defaultBootSector_ = disk->defaultBootSector;

  if (sizeUnknown_) {
    // Left for last because it reads through the open source; a size of 0 means not even sector 0
    // was readable.
    deviceSectors = GetVolumeSize(*source_, sectorSize_);
    if (deviceSectors == 0) {
      ErrorMsg(Msg(298));
      FailInit();
    }
    sizeUnknown_ = false;
  }
  return deviceSectors;
}

void Drive::SetExtent(WStringView name, bool hasExtent, uint64_t first, uint64_t last, uint64_t factor,
                      uint64_t divisor, uint64_t deviceSectors) {
  if (hasExtent) {
    // The suffix counts sectors of the device as it is; a forced size
    // rescales them, keeping whole device sectors.
    uint64_t f = first, l = last;
    // With native 4096 forced to 512, "<10:19>" becomes 80 to 159, the same bytes; the check keeps
    // the products below INT64_MAX.
    if (factor > 1) {
      if (f > uint64_t(INT64_MAX) / factor || l >= uint64_t(INT64_MAX) / factor) {
        VErrorMsg(Msg(181).c_str(), name);
        FailInit();
      }
      f *= factor;
      l = (l + 1) * factor - 1;
    } else if (divisor > 1) {
      // Rounds outward to whole larger sectors: with divisor 8, "<10:19>" becomes 1 to 2, covering
      // 512-byte sectors 8 to 23.
      f /= divisor;
      l = (l + divisor) / divisor - 1;
    }
    // A start past the device is an error, while an end past it is only cut back to the last
    // sector.
    if (f >= deviceSectors) {
      VErrorMsg(Msg(181).c_str(), name);
      FailInit();
    }
    if (l >= deviceSectors) {
      if (traceIo)
        TracePrintfA("Extent end %I64d cut to the device end %I64d\n", int64_t(l), int64_t(deviceSectors - 1));
      l = deviceSectors - 1;
    }
    extentFirst_ = f;
    sectorCount_ = l - f + 1;
  } else {
    extentFirst_ = 0;
    sectorCount_ = deviceSectors;
  }
}

void Drive::MakeReader() {
  try {
    // An IOThread that fails to construct by throwing DvCodeError is turned into FailInit, so the
    // partial open is undone.
    io_ = std::make_unique<IOThread>(source_, sectorSize_, transferSize_);
  } catch (const DvCodeError&) {
    FailInit();
  }
  // The end offset and display name are set on the new reader, because it starts with neither.
  UpdateEndOffset();
  io_->SetDisplayName(DisplayName());
}

void Drive::StartReader() {
  MakeReader();
  // protectedSource_ records the registration, so every cleanup path removes the path exactly
  // once.
  theTrace().AddProtectedSource(devicePath_);
  protectedSource_ = true;
}

void Drive::ReadVolumeDeviceFacts(uint64_t deviceSectors) {
  // Reads the first eight sectors; null or kReadStarted means no data came back, and the open
  // fails.
  uint8_t* data = ReadSectors(0, 8 * sectorSize_, kRetryPiece, nullptr, true);
  if (!data || data == kReadStarted) FailInit();
  DriveOpenFacts facts;
  const DriveOpenProbe probe = g_driveOpenProbe.load();
  if (probe && probe(*this, data, 8 * sectorSize_, &facts)) {
    if (facts.recentlyFormatted) recentlyFormatted = 1;
    // The device size is exact here: a larger total can only be a damaged
    // boot sector, so it never reaches past the device.
    const uint64_t room = deviceSectors - extentFirst_;
    // The probe may only enlarge the extent, and never beyond the device: device 1000 sectors,
    // first 0, count 900 and a probe total of 1200 give 1000.
    if (facts.totalSectors > sectorCount_) {
      sectorCount_ = std::min(facts.totalSectors, room);
      cacheValid_ = false;
      UpdateEndOffset();
    }
  }
}

void Drive::ReOpenDevice() {
  TRACE_FN("Drive::ReOpenDevice");
  // Both readers get the new source, so reads resume on the fresh descriptor.
  OpenSource();
  if (io_) io_->SetSource(source_);
  if (ahead_) ahead_->SetSource(source_);
}

uint32_t Drive::HostSectorSize() const {
  if (!isImage_) return sectorSize_;
  // An image reports the sector size of the storage holding its file, or 0 when that is unknown.
  const int size = plat::PathSectorSize(devicePath_);
  return size > 0 ? uint32_t(size) : 0;
}

bool Drive::ForceSectorSize(uint32_t bytes) {
  TRACE_FN("Drive::ForceSectorSize");
  // Only 512 and 4096 are accepted, and only once a reader exists.
  if ((bytes != 512 && bytes != 4096) || !io_) return false;
  if (bytes == sectorSize_) {
    forced512_ = bytes == 512;
    forced4K_ = bytes == 4096;
    return true;
  }
  const uint64_t oldBytes = sectorSize_;
  const uint64_t byteFirst = extentFirst_ * oldBytes;
  const uint64_t byteCount = sectorCount_ * oldBytes;
  // The extent is kept to whole new sectors inside the old bytes, rounding inward. Old 512-byte
  // sectors 8 to 23 become 4096-byte sectors 1 to 2, while sectors 3 to 12 hold no whole 4096-byte
  // sector and the call returns false.
  const uint64_t first = (byteFirst + bytes - 1) / bytes;
  const uint64_t end = (byteFirst + byteCount) / bytes;
  if (end <= first) return false;
  CloseReaders();
  source_.reset();
  sectorSize_ = bytes;
  shift_ = uint32_t(Log2Exact(bytes));
  sectorsPer4G_ = uint32_t(0x100000000ull / sectorSize_);
  extentFirst_ = first;
  sectorCount_ = end - first;
  forced512_ = bytes == 512;
  forced4K_ = bytes == 4096;
  // Reading 512-byte sectors from a device with larger ones is done without direct reads, matching
  // OpenAndMeasure.
  if (forced512_) allowDirect_ = false;
  cacheValid_ = false;
  OpenSource();
  MakeReader();
  // The new reader starts without exclusions, so the drive's set is handed to it again.
  if (exclusions_) io_->SetExclusions(exclusions_);
  if (traceIo) TracePrintfA("Sector size forced to %ld, %I64d sectors\n", int32_t(sectorSize_), int64_t(sectorCount_));
  return true;
}

void Drive::CloseDevice() {
  TRACE_FN("Drive::CloseDevice");
  // Queued reads go into their callers' buffers: never dropped while read.
  DropReads();
  if (io_ && io_->Pending() && pendingDirect_) {
    // Reading into a caller's buffer: never dropped, the thread would write
    // into memory the caller may free.
    io_->WaitForIO();
  }
  if (io_ && io_->Pending()) {
    // When a stop was requested, the read gets up to 500 ms to finish before being dropped.
    if (g_appState && g_appState->stopRequested.load()) io_->WaitForIOFor(500);
    // Still reading: the request is dropped. Its round keeps its own
    // reference to the source, so the descriptor closes when it returns.
    if (!io_->WaitForIOFor(0)) io_->Abandon();
  }
  if (traceIo) TracePrintfA("Drive Closing =%08x %s\n", source_ ? source_->Descriptor() : -1, ToUtf8(name_));
  // The readers drop their source too, so the descriptor can close once no round holds it;
  // ReOpenDevice can later give them a new one.
  if (io_) io_->SetSource(nullptr);
  if (ahead_) ahead_->SetSource(nullptr);
  source_.reset();
  cacheValid_ = false;
}

void Drive::HookExclusiveRanges(const CDrvAttr& attributes) {
  auto set = std::make_shared<CSectRanges>();
  // Attributes are keyed by name_ for images and by the display name for devices, the forms under
  // which they were recorded.
  if (attributes.CopyExclusions(isImage_ ? name_ : DisplayName(), set.get())) SetExclusionSet(std::move(set));
}

// One shared set is given to both readers, so they skip the same ranges; passing null removes
// exclusions everywhere.
void Drive::SetExclusionSet(std::shared_ptr<CSectRanges> set) {
  exclusions_ = std::move(set);
  if (io_) io_->SetExclusions(exclusions_);
  if (ahead_) ahead_->SetExclusions(exclusions_);
  cacheValid_ = false;
}

void Drive::SourceChanged() {
  // Everything read or counted before no longer describes the source: cache, read-aheads, error
  // counts and excluded fills are cleared together.
  cacheValid_ = false;
  aheadFailed_ = false;
  if (io_) io_->DropAheads();
  consecutiveErrors_ = totalErrors_ = errorsAtCache_ = 0;
  firstErrorSector_ = -1;
  excludedFills_ = 0;
}

void Drive::SetFilter(WStringView patterns, const WString* second) {
  filter_ = std::make_unique<PatternList>();
  filter_->Set(patterns);
  // An empty pattern list is dropped, so a null filter_ means no filtering.
  if (filter_->IsEmpty()) filter_.reset();
  secondFilter_.reset();
  secondText_.reset();
  if (second) {
    secondText_ = std::make_unique<WString>(*second);
    // The second text is kept as given, and a pattern list is built from it only when it holds '*'
    // or '?'.
    if (second->find_first_of(u"*?") != WString::npos) {
      secondFilter_ = std::make_unique<PatternList>();
      secondFilter_->Set(*second);
      if (secondFilter_->IsEmpty()) secondFilter_.reset();
    }
  }
}

void Drive::FixSize(uint32_t bytes) {
  // The transfer size is kept at one sector or more.
  if (bytes < sectorSize_) bytes = sectorSize_;
  transferSize_ = bytes;
  if (io_) io_->Resize(bytes);
  cacheValid_ = false;
}

uint32_t Drive::DefaultBootSector() const {
  // Only a whole disk has a default boot sector; volumes and images give 0.
  return (diskNumber_ >= 0 && !isVolume_ && !isImage_) ? defaultBootSector_ : 0;
}

void Drive::ReleaseBuffers() {
  secondText_.reset();
  SetExclusionSet(nullptr);
  covered_.reset();
  filter_.reset();
  secondFilter_.reset();
}

void Drive::AddNodeRanges(const NodeRun* runs, size_t count, int64_t volumeStartSector, uint32_t unit, bool flatten,
                          uint64_t firstByte, uint64_t limitByte) {
  // Runs are in units of unit bytes, and a run with a negative position is a hole that advances
  // the file offset without adding a range.
  if (!runs || unit == 0 || volumeStartSector < 0) return;
  if (!covered_) {
    covered_ = std::make_unique<CSectRanges>();
    // The covered set spans the drive's extent in bytes and is created on first use.
    covered_->SetDomain(0, sectorCount_ << shift_);
  }
  uint64_t base;
  if (__builtin_mul_overflow(uint64_t(volumeStartSector), uint64_t(sectorSize_), &base)) return;
  uint64_t fileOffset = 0;
  // Only bytes between firstByte and limitByte of the file are added, and the loop stops once runs
  // start past limitByte. Volume start 2048 with 512-byte sectors and unit 4096 puts a run at
  // position 10 at byte 1048576 plus 40960.
  for (size_t i = 0; i < count && fileOffset < limitByte; ++i) {
    uint64_t bytes;
    // An overflow in lengths or offsets stops the walk, since later offsets would be wrong; an
    // overflow in one run's position skips only that run.
    if (__builtin_mul_overflow(runs[i].length, uint64_t(unit), &bytes)) return;
    const uint64_t runStart = fileOffset;
    if (__builtin_add_overflow(fileOffset, bytes, &fileOffset)) return;
    if (runs[i].position < 0) continue;  // a hole
    const uint64_t a = std::max(runStart, firstByte);
    const uint64_t b = std::min(fileOffset, limitByte);
    if (a >= b) continue;
    uint64_t at, start;
    if (__builtin_mul_overflow(uint64_t(runs[i].position), uint64_t(unit), &at) ||
        __builtin_add_overflow(base, at, &start) || __builtin_add_overflow(start, a - runStart, &start) ||
        start + (b - a) < start)
      continue;
    covered_->AddRange(start, start + (b - a));
  }
  if (flatten) covered_->MakeArrayFromTree();
}

std::vector<const CPhysDisk*> Drive::ListMembers(std::vector<WString>* displayNames) const {
  std::vector<const CPhysDisk*> members;
  const CPhysDisk* disk = nullptr;
  // A whole disk is found by its number, a volume through the disk its first extent lies on, and
  // an image yields no member.
  if (diskNumber_ >= 0) disk = theDiskList().Disk(size_t(diskNumber_));
  else if (isVolume_) disk = theDiskList().DiskOfDevice(devicePath_);
  if (!disk) return members;
  members.push_back(disk);
  if (displayNames) displayNames->push_back(disk->GetDisplayName());
  if (traceMft) TracePrintfA("Disk %d - %s - %s\n", disk->DiskNumber(), ToUtf8(disk->model), ToUtf8(disk->serial));
  return members;
}

// ---- safety of destinations ----

bool Drive::IsSafeVolume(WStringView destinationPath) { return IsDestinationSafe(ToUtf8(destinationPath), Identity()); }

// The check is given the identity of the bytes this drive reads, so writing to the source it reads
// from can be detected.
bool Drive::IsSafeDrive(int diskNumber) { return IsDiskSafe(diskNumber, Identity()); }

// ---- helpers ----

uint64_t GetVolumeSize(BlockSource& source, uint32_t sectorSize) {
  TRACE_FN("GetVolumeSize");
  // A size IsSectorSize rejects gives 0, which callers treat as unknown.
  if (!IsPowerOfTwoSectorSize(sectorSize)) return 0;
  void* raw = AlignedAlloc(sectorSize);
  if (!raw) ShowErrorAndThrow();
  std::unique_ptr<void, void (*)(void*)> buffer(raw, AlignedFree);
  auto readable = [&](uint64_t sector) {
    // Sectors whose byte offset would pass INT64_MAX count as unreadable.
    if (sector > (uint64_t(INT64_MAX) / sectorSize)) return false;
    if (traceIo) TracePrintfA("Read %ld byte @ eff %I64d\n", int32_t(sectorSize), int64_t(sector * sectorSize));
    return source.ReadAt(raw, sectorSize, sector * sectorSize) == int64_t(sectorSize);
  };
  // Sectors [0, lo) are taken as readable; hi, once known, is the first
  // sector taken as unreadable. The search ends when they meet.
  const uint64_t maxSector = uint64_t(INT64_MAX) / sectorSize;
  // The positions double from 1 until a read fails, then bisection narrows the gap. A device of
  // 1000 readable sectors is read at 0, 1, 2, 4 up to 512, fails at 1024 and at the three steps
  // after it, and the search between 513 and 1024 ends at 1000.
  uint64_t lo = 0, hi = 0;
  bool haveHi = false;
  uint64_t pos = 0;
  // The number of rounds is capped at 4096, so a device whose reads keep changing still returns a
  // size.
  for (int rounds = 0; rounds < 4096; ++rounds) {
    if (haveHi && hi <= lo) break;
    bool ok = readable(pos);
    uint64_t hit = pos;
    // A lone bad sector must not end the search: the next 64-sector steps
    // are tried before the position is taken as the end.
    for (uint64_t t = 1; !ok && t <= 3; ++t) {
      const uint64_t next = pos + 64 * t;
      if ((haveHi && next >= hi) || next > maxSector) break;
      if (readable(next)) {
        ok = true;
        hit = next;
      }
    }
    if (ok) {
      // A hit found past a bad sector moves lo beyond it: a failed 500 with a readable 564 gives
      // lo 565.
      lo = std::max(lo, hit + 1);
    } else {
      haveHi = true;
      hi = pos;
    }
    if (haveHi) {
      if (hi <= lo) break;
      pos = lo + (hi - lo) / 2;
    } else {
      if (hit >= maxSector) break;
      // Until a failure is seen the position doubles, capped at maxSector, and the search ends
      // once that cap has been read.
      pos = hit == 0 ? 1 : std::min(hit * 2, maxSector);
    }
  }
  return lo;
}
