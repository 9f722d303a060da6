/*
 * Builds a numbered list of whole disks from the sysfs block folder and answers which disk and
 * byte ranges any block device occupies. Refresh filters kernel names into candidate disks and
 * sorts them so loop devices come last. It names them PhysicalDrive0, 1 and so on in that order,
 * reads each disk's partitions and the dm and md devices stacked on them, attaches mount points,
 * and swaps the result in under the list's recursive mutex. Readers lock the same mutex and build
 * the list on first use through EnsureBuilt. CDrvList answers volume questions through the shared
 * disk list, and CDrvAttr keeps per-drive records keyed by names that SameDriveName treats as one
 * disk.
 */
#include "storage/DiskList.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "foundation/Messages.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "foundation/Utilities.h"
#include "platform/Platform.h"
#include "storage/DeviceId.h"
#include "storage/SysBlock.h"

namespace {

constexpr size_t kPhysicalDrivePrefixLength = 13;  // "PhysicalDrive"
constexpr size_t kMaxBlockEntries = 4096;           // beyond this the listing is refused as too long
// Bounds how far ExtentsOfName follows parents and slaves through stacked devices, so a loop in
// the sysfs links ends instead of recursing without limit.
constexpr int kMaxStackDepth = 8;

// Accepts only lowercase ASCII letters; an empty tail is rejected, so a bare "sd" is not a disk.
bool AllLetters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The kind of a whole disk by kernel name, empty for names that are not one
// (partitions, ram, zram, mmc boot areas, hidden NVMe paths, dm, md).
std::string DiskKind(std::string_view name) {
  // Each test needs the whole tail to match: "sda" is a disk, but "sda1" fails AllLetters and is
  // left out as a partition.
  auto tail = [&](std::string_view prefix) { return name.substr(prefix.size()); };
  if (name.rfind("sd", 0) == 0 && AllLetters(tail("sd"))) return "sd";
  if (name.rfind("vd", 0) == 0 && AllLetters(tail("vd"))) return "vd";
  if (name.rfind("xvd", 0) == 0 && AllLetters(tail("xvd"))) return "xvd";
  if (name.rfind("mmcblk", 0) == 0 && AllDigits(tail("mmcblk"))) return "mmcblk";
  if (name.rfind("loop", 0) == 0 && AllDigits(tail("loop"))) return "loop";
  // For "nvme0n1" the tail "0n1" splits at the first 'n' into "0" and "1", both digits, so it is a
  // disk; "nvme0n1p2" fails on "1p2", and "nvme0c0n1" fails on "0c0".
  if (name.rfind("nvme", 0) == 0) {
    std::string_view t = tail("nvme");
    size_t n = t.find('n');
    if (n != std::string_view::npos && AllDigits(t.substr(0, n)) && AllDigits(t.substr(n + 1))) return "nvme";
  }
  return {};
}

// Matches "dm-0" or "md127"; a bare "md" or "dm-" fails because AllDigits rejects an empty string.
bool IsStackedName(std::string_view name) {
  return (name.rfind("dm-", 0) == 0 && AllDigits(name.substr(3))) || (name.rfind("md", 0) == 0 && AllDigits(name.substr(2)));
}

// Any value outside 512 to 65536 or not a power of two falls back to 512: 4096 is kept, 3000 and 0
// become 512.
uint32_t SaneBlockSize(uint64_t v) {
  if (v < 512 || v > 65536 || (v & (v - 1)) != 0) return 512;
  return uint32_t(v);
}

// Removes a leading "\\.\" or "\\?\" so both forms of a device name compare the same.
std::string StripDevicePrefix(std::string_view name) {
  if (name.size() >= 4 && name[0] == '\\' && name[1] == '\\' && (name[2] == '.' || name[2] == '?') && name[3] == '\\')
    name.remove_prefix(4);
  return std::string(name);
}

// Needs at least one digit after the prefix, which is compared ignoring case: "physicaldrive3"
// passes, "PhysicalDrive" and "PhysicalDriveX" do not.
bool IsPhysicalDriveName(std::string_view name) {
  return name.size() > kPhysicalDrivePrefixLength &&
         EqualsNoCase(name.substr(0, kPhysicalDrivePrefixLength), std::string_view("PhysicalDrive")) &&
         AllDigits(name.substr(kPhysicalDrivePrefixLength));
}

// One sysfs entry that passed the disk filters; size512 counts 512-byte units as sysfs reports
// them, and backing is filled only for loop devices.
struct Candidate {
  std::string name, kind, folder;
  uint64_t size512 = 0;
  std::string backing;
};

bool CandidateLess(const Candidate& a, const Candidate& b) {
  // Loop devices come after the real disks, so binding one never renumbers a disk.
  bool la = a.kind == "loop", lb = b.kind == "loop";
  if (la != lb) return lb;
  if (a.kind != b.kind) return a.kind < b.kind;
  return sysblock::KernelNameLess(a.name, b.name);
}

// A partition folder read into a volume, checked against its disk's size.
bool ReadPartition(const std::string& folder, const std::string& name, int diskNumber, uint64_t diskBytes,
                   VolumeInfo* v) {
  // The sysfs start and size files count 512-byte units whatever the disk's logical sector size,
  // hence the shifts by 9: start 2048 gives byte 1048576.
  uint64_t start = 0, size = 0, number = 0;
  if (!sysblock::ReadU64(folder + "/start", &start) || !sysblock::ReadU64(folder + "/size", &size)) return false;
  // Rejects values whose shift by 9 would overflow 64 bits.
  if (start > (UINT64_MAX >> 9) || size > (UINT64_MAX >> 9)) return false;
  uint64_t startByte = start << 9, lengthBytes = size << 9;
  // A partition starting at or past the disk's end is dropped, and one running past it is cut to
  // end at the disk's last byte.
  if (startByte >= diskBytes) return false;
  lengthBytes = std::min(lengthBytes, diskBytes - startByte);
  // The result is not checked, so a missing partition file leaves number at 0.
  sysblock::ReadU64(folder + "/partition", &number);
  v->kind = VolumeInfo::kPartition;
  v->kernelName = name;
  v->devicePath = "/dev/" + name;
  // Caps the number at 2^30 so the conversion to int stays positive.
  v->partitionNumber = int(std::min<uint64_t>(number, 1u << 30));
  sysblock::ParseDevNumber(sysblock::ReadAttr(folder + "/dev"), &v->devMajor, &v->devMinor);
  v->sizeBytes = lengthBytes;
  v->extents = {DiskExtent{diskNumber, startByte, lengthBytes}};
  return true;
}

}  // namespace

// Takes the larger of the cylinder product and the byte count: a disk of 1000204886016 bytes with
// 512-byte sectors and 255/63 gives 121601 cylinders, a product of 1953520065, and the byte count
// 1953525168 wins.
uint64_t SectorCountFromGeometry(const DiskGeometry& g, uint64_t diskBytes) {
  uint64_t product = g.cylinders * uint64_t(g.tracksPerCylinder) * uint64_t(g.sectorsPerTrack);
  uint64_t fromBytes = g.bytesPerSector ? diskBytes / g.bytesPerSector : 0;
  return std::max(product, fromBytes);
}

// ---- CPhysDisk ----

CPhysDisk::~CPhysDisk() = default;

// Reads the number out of deviceName, returning -1 for any other form; more than nine digits are
// refused so std::stoi cannot go out of range.
int CPhysDisk::DiskNumber() const {
  if (!IsPhysicalDriveName(deviceName)) return -1;
  std::string_view digits = std::string_view(deviceName).substr(kPhysicalDrivePrefixLength);
  if (digits.size() > 9) return -1;
  return std::stoi(std::string(digits));
}

// Builds the text shown for the disk: the Msg(351) prefix, the drive number, its size, then the
// model and serial when present. The size is capped at INT64_MAX for FormatSize.
WString CPhysDisk::GetDisplayName() const {
  WString number = deviceName.size() > kPhysicalDrivePrefixLength
                       ? FromUtf8(std::string_view(deviceName).substr(kPhysicalDrivePrefixLength))
                       : WString();
  WString size = FormatSize(int64_t(std::min<uint64_t>(SizeBytes(), uint64_t(INT64_MAX))));
  if (model.empty()) return FormatW(u"%s%s - %s", Msg(351), number, size);
  if (serial.empty()) return FormatW(u"%s%s (%s) - %s", Msg(351), number, size, model);
  return FormatW(u"%s%s (%s) - %s - %s", Msg(351), number, size, model, serial);
}

// ---- CDiskList ----

namespace {

// The disks and already-built stacked volumes that ExtentsOfName searches by kernel name; stacked
// stays null while Refresh is still building the list.
struct BuildContext {
  std::vector<const CPhysDisk*> disks;
  const std::vector<VolumeInfo>* stacked = nullptr;
};

// The extents of a kernel device on the listed disks: a disk whole, a
// partition as listed (or as sysfs says when it appeared later), anything
// else through the devices below it, whole.
void ExtentsOfName(const BuildContext& ctx, const std::string& name, int depth, std::vector<DiskExtent>* out) {
  // Names are tried in order: a listed disk, a listed partition, a stacked volume already built,
  // and only then sysfs.
  if (depth > kMaxStackDepth || name.empty()) return;
  for (const CPhysDisk* d : ctx.disks) {
    if (d->kernelName == name) {
      out->push_back(DiskExtent{d->DiskNumber(), 0, d->diskBytes});
      return;
    }
    for (const VolumeInfo& p : d->partitions)
      if (p.kernelName == name) {
        out->insert(out->end(), p.extents.begin(), p.extents.end());
        return;
      }
  }
  if (ctx.stacked)
    for (const VolumeInfo& v : *ctx.stacked)
      if (v.kernelName == name) {
        out->insert(out->end(), v.extents.begin(), v.extents.end());
        return;
      }
  std::string parent;
  // A non-empty parent is treated as the device this name is a partition of; an empty one sends
  // the walk down through the slaves folder.
  if (!sysblock::ResolveName(name, &parent)) return;
  std::string folder = sysblock::DeviceFolder(name);
  if (!parent.empty()) {
    for (const CPhysDisk* d : ctx.disks)
      if (d->kernelName == parent) {
        VolumeInfo v;
        if (ReadPartition(folder, name, d->DiskNumber(), d->diskBytes, &v))
          out->insert(out->end(), v.extents.begin(), v.extents.end());
        return;
      }
    // A partition of a stacked device lies somewhere on all of it.
    ExtentsOfName(ctx, parent, depth + 1, out);
    return;
  }
  // A dm or md device with several slaves collects the extents of each, so a striped set yields
  // one extent per member.
  for (const std::string& slave : sysblock::ListDir(folder + "/slaves")) ExtentsOfName(ctx, slave, depth + 1, out);
}

}  // namespace

void CDiskList::Refresh() {
  DiskListOptions options;
  // Devices are opened and probed only when the sysfs root is the live /sys; under any other root
  // only the files are read.
  options.probeDevices = plat::SysfsRoot() == "/sys";
  Refresh(options);
}

// One piece: devices, the sets stacked on them and their mounts make one snapshot, swapped in whole at the end.
void CDiskList::Refresh(const DiskListOptions& options) {
  // The whole snapshot is built in locals without holding the mutex, so callers keep reading the
  // old list until the swap at the end.
  const std::string root = plat::SysfsRoot();
  std::vector<std::string> names = sysblock::ListDir(root + "/block");
  // Past 4096 entries the user is told once and only the first 4096 names are looked at.
  if (names.size() > kMaxBlockEntries) {
    ShowMessage(kMbOk | kMbIconError, Msg(150));
    names.resize(kMaxBlockEntries);
  }
  std::vector<Candidate> candidates;
  std::vector<std::string> stackedNames;
  for (const std::string& name : names) {
    // dm and md devices are set aside until the disks they sit on are numbered, because their
    // extents are given by disk number.
    if (IsStackedName(name)) {
      stackedNames.push_back(name);
      continue;
    }
    Candidate c;
    c.kind = DiskKind(name);
    // Partitions, ram devices and other names with no kind are skipped here; partitions are read
    // later from their disk's folder.
    if (c.kind.empty()) continue;
    c.name = name;
    c.folder = root + "/block/" + name;
    // A loop device without a backing file is unbound and skipped; other disks need a device link,
    // which virtual block devices lack.
    if (c.kind == "loop") {
      c.backing = sysblock::ReadAttr(c.folder + "/loop/backing_file");
      if (c.backing.empty()) continue;
    } else if (!sysblock::Exists(c.folder + "/device")) {
      continue;
    }
    if (!sysblock::ReadU64(c.folder + "/size", &c.size512)) {
      // errno is read right after the failure; if it is 0 the message reports EIO instead.
      int err = errno ? errno : EIO;
      ShowMessage(kMbOk | kMbIconError, Msg(154), err, name.substr(0, 128), FromUtf8(strerror(err)));
      continue;
    }
    if (c.size512 == 0 || c.size512 > (UINT64_MAX >> 9)) continue;  // no medium: the old "device not ready"
    candidates.push_back(std::move(c));
  }
  // The sort fixes the numbering: a disk's PhysicalDrive number is its position after sorting.
  std::sort(candidates.begin(), candidates.end(), CandidateLess);

  std::vector<std::unique_ptr<CPhysDisk>> disks;
  for (const Candidate& c : candidates) {
    auto d = std::make_unique<CPhysDisk>();
    // disks.size() is the position this disk will take, which is the same index Disk and
    // DiskOfDevice use.
    d->deviceName = "PhysicalDrive" + std::to_string(disks.size());
    d->devicePath = "/dev/" + c.name;
    d->kernelName = c.name;
    d->backingFile = c.backing;
    sysblock::ParseDevNumber(sysblock::ReadAttr(c.folder + "/dev"), &d->devMajor, &d->devMinor);
    uint64_t v = 0;
    // The physical sector size falls back to the logical one, and any odd value to 512 through
    // SaneBlockSize.
    d->sectorSize = sysblock::ReadU64(c.folder + "/queue/logical_block_size", &v) ? SaneBlockSize(v) : 512;
    d->physicalSectorSize =
        sysblock::ReadU64(c.folder + "/queue/physical_block_size", &v) ? SaneBlockSize(v) : d->sectorSize;
    d->removable = sysblock::ReadU64(c.folder + "/removable", &v) && v != 0;
    d->readOnly = sysblock::ReadU64(c.folder + "/ro", &v) && v != 0;
    d->diskBytes = c.size512 << 9;

    DeviceIdentity id = IdentifyFromSysfs(c.folder);
    uint64_t segments = 0;
    sysblock::ReadU64(c.folder + "/queue/max_segments", &segments);
    // The pass-through query is tried only for "sd" disks when probing is on and sysfs left the
    // model or serial empty; the segment count is capped to fit 32 bits.
    if (options.probeDevices && (id.model.empty() || id.serial.empty()) && c.kind == "sd")
      IdentifyByPassThrough(d->devicePath, options.ataPassThrough, id.maxTransferBytes,
                            uint32_t(std::min<uint64_t>(segments, UINT32_MAX)), &id);
    d->model = id.model;
    d->serial = id.serial;
    d->vendor = id.vendor;
    d->maxTransferBytes = id.maxTransferBytes;

    // Geometry: HDIO_GETGEO when the device answers, else 255/63.
    DiskGeometry g;
    g.bytesPerSector = d->sectorSize;
    if (options.probeDevices) {
      // O_NONBLOCK lets the open return for a drive with no medium, and a failed open leaves the
      // default geometry.
      int fd = open(d->devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        if (traceMft) TracePrintfA("Open %s\n", d->devicePath);
        hd_geometry geo{};
        if (ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
          g.tracksPerCylinder = geo.heads;
          g.sectorsPerTrack = geo.sectors;
        }
        close(fd);
      }
    }
    uint64_t perCylinder = uint64_t(g.tracksPerCylinder) * g.sectorsPerTrack;
    // With 512-byte sectors and 255/63, a 1000204886016-byte disk gives 1953525168 sectors divided
    // by 16065, which is 121601 cylinders.
    g.cylinders = d->diskBytes / d->sectorSize / perCylinder;
    d->geometry = g;
    d->geometryEx = g;
    d->sectorCount = SectorCountFromGeometry(g, d->diskBytes);
    if (traceIo)
      TracePrintfA("EX Cyl %I64d, Trk %ld, Sec %ld, size %ld, Tot %I64d\n", int64_t(g.cylinders),
                   int32_t(g.tracksPerCylinder), int32_t(g.sectorsPerTrack), int32_t(g.bytesPerSector),
                   int64_t(d->sectorCount));

    // Each partition's extent is tagged with this disk's number, which equals its index in disks.
    int number = int(disks.size());
    for (const std::string& entry : sysblock::ListDir(c.folder)) {
      std::string folder = c.folder + "/" + entry;
      // Only sub-folders holding a partition file are partitions; queue, holders and the other
      // entries are passed over.
      if (!sysblock::Exists(folder + "/partition")) continue;
      VolumeInfo p;
      if (ReadPartition(folder, entry, number, d->diskBytes, &p)) d->partitions.push_back(std::move(p));
    }
    std::sort(d->partitions.begin(), d->partitions.end(),
              [](const VolumeInfo& a, const VolumeInfo& b) { return a.partitionNumber < b.partitionNumber; });
    // The lowest partition start, in the disk's logical sectors, becomes the default boot sector:
    // a first partition at byte 1048576 on a 512-byte disk gives 2048. Without partitions, or when
    // the value does not fit 32 bits, the default is left as it is.
    uint64_t firstStart = UINT64_MAX;
    for (const VolumeInfo& p : d->partitions) firstStart = std::min(firstStart, p.extents[0].startByte);
    if (firstStart != UINT64_MAX && firstStart / d->sectorSize <= UINT32_MAX)
      d->defaultBootSector = uint32_t(firstStart / d->sectorSize);
    disks.push_back(std::move(d));
  }

  std::vector<VolumeInfo> stacked;
  BuildContext ctx;
  for (const auto& d : disks) ctx.disks.push_back(d.get());
  for (const std::string& name : stackedNames) {
    std::string folder = root + "/block/" + name;
    VolumeInfo v;
    // Names here start either with "dm-" or "md", so the first letter decides the kind.
    v.kind = name[0] == 'd' ? VolumeInfo::kDeviceMapper : VolumeInfo::kMd;
    v.kernelName = name;
    v.devicePath = "/dev/" + name;
    sysblock::ParseDevNumber(sysblock::ReadAttr(folder + "/dev"), &v.devMajor, &v.devMinor);
    uint64_t size = 0;
    if (sysblock::ReadU64(folder + "/size", &size) && size <= (UINT64_MAX >> 9)) v.sizeBytes = size << 9;
    if (v.kind == VolumeInfo::kDeviceMapper) v.mapperName = sysblock::ReadAttr(folder + "/dm/name");
    // ctx has no stacked list yet, so a dm device on top of another dm device is resolved through
    // sysfs slaves instead of through its built entry.
    for (const std::string& slave : sysblock::ListDir(folder + "/slaves")) ExtentsOfName(ctx, slave, 1, &v.extents);
    stacked.push_back(std::move(v));
  }

  // Mount points and file-system types; labels from our own probe.
  std::vector<sysblock::MountEntry> mounts = sysblock::ReadMountInfo();
  // Holds, for each mount, the kernel name of a /dev source; it runs in step with mounts so fill
  // can compare by index.
  std::vector<std::string> sourceNames;
  for (const sysblock::MountEntry& m : mounts)
    sourceNames.push_back(m.source.rfind("/dev/", 0) == 0 ? sysblock::KernelNameOfPath(m.source) : std::string());
  auto fill = [&](VolumeInfo& v) {
    // The mount of the whole file system when there is one, else the first
    // (btrfs subvolumes and bind mounts show only a part).
    const sysblock::MountEntry* best = nullptr;
    for (size_t i = 0; i < mounts.size(); ++i) {
      const sysblock::MountEntry& m = mounts[i];
      // A mount matches by device numbers when the volume has any, or by kernel name when the
      // source path resolves to it.
      bool same = (m.major == v.devMajor && m.minor == v.devMinor && (v.devMajor | v.devMinor) != 0) ||
                  sourceNames[i] == v.kernelName;
      if (!same) continue;
      // The first match is kept unless a later one mounts the file system's root: a subvolume at
      // /home with root "/@home" gives way to a later mount with root "/".
      if (!best || (best->root != "/" && m.root == "/")) best = &m;
    }
    if (best) {
      v.mountPoint = best->mountPoint;
      v.fsType = best->fsType;
    }
    // The probed label is taken in every case, but its file-system type only fills a gap left by
    // the mounts.
    if (options.probeDevices) {
      sysblock::FsLabel l = sysblock::ProbeLabelOfPath(v.devicePath);
      v.label = l.label;
      if (v.fsType.empty()) v.fsType = l.fsType;
    }
  };
  for (auto& d : disks)
    for (VolumeInfo& p : d->partitions) fill(p);
  for (VolumeInfo& v : stacked) fill(v);

  // Only the swap holds the mutex; the old disks go to retired_ instead of being destroyed here.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& d : disks_) retired_.push_back(std::move(d));
  disks_ = std::move(disks);
  stacked_ = std::move(stacked);
  built_ = true;
}

void CDiskList::EnsureBuilt() const {
  // Callers hold the recursive mutex already, so the nested lock in Refresh does not deadlock;
  // const_cast is needed because the first build happens inside const readers.
  if (!built_) const_cast<CDiskList*>(this)->Refresh();
}

size_t CDiskList::Count() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureBuilt();
  return disks_.size();
}

const CPhysDisk* CDiskList::Disk(size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureBuilt();
  // An index past the end returns null.
  return index < disks_.size() ? disks_[index].get() : nullptr;
}

const CPhysDisk* CDiskList::FindDisk(std::string_view name) const {
  // Only PhysicalDrive names are looked up here, with or without the device prefix; a kernel name
  // goes through FindByKernelName instead.
  std::string n = StripDevicePrefix(name);
  if (!IsPhysicalDriveName(n)) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureBuilt();
  for (const auto& d : disks_)
    if (EqualsNoCase(std::string_view(d->deviceName), std::string_view(n))) return d.get();
  return nullptr;
}

const CPhysDisk* CDiskList::FindDisk(WStringView name) const { return FindDisk(ToUtf8(name)); }

const CPhysDisk* CDiskList::FindByKernelNameLocked(std::string_view name) const {
  // The caller must hold mutex_; a leading "/dev/" is dropped so "/dev/sda" and "sda" both match.
  if (name.rfind("/dev/", 0) == 0) name.remove_prefix(5);
  for (const auto& d : disks_)
    if (d->kernelName == name) return d.get();
  return nullptr;
}

const CPhysDisk* CDiskList::FindByKernelName(std::string_view name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureBuilt();
  return FindByKernelNameLocked(name);
}

std::vector<DiskExtent> CDiskList::DeviceExtents(const std::string& devicePath) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureBuilt();
  BuildContext ctx;
  for (const auto& d : disks_) ctx.disks.push_back(d.get());
  ctx.stacked = &stacked_;
  std::vector<DiskExtent> out;
  // Starts at depth 0 with the stacked volumes available, so a dm device is answered from the
  // extents built during Refresh.
  ExtentsOfName(ctx, sysblock::KernelNameOfPath(devicePath), 0, &out);
  return out;
}

const CPhysDisk* CDiskList::DiskOfDevice(const std::string& devicePath, std::vector<DiskExtent>* extents) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<DiskExtent> ext = DeviceExtents(devicePath);
  if (extents) *extents = ext;
  // The first extent's disk number is used as an index, which works because each disk's number is
  // its position in disks_. A device on no listed disk, or an empty result, gives null.
  if (ext.empty() || ext[0].diskNumber < 0 || size_t(ext[0].diskNumber) >= disks_.size()) return nullptr;
  return disks_[size_t(ext[0].diskNumber)].get();
}

const CPhysDisk* CDiskList::DiskOfDriveName(WStringView wname) const {
  std::string name = StripDevicePrefix(ToUtf8(wname));
  // Everything from the first '<' on, such as an extent suffix, is cut off before the name is
  // looked up.
  size_t lt = name.find('<');
  if (lt != std::string::npos) name.resize(lt);
  if (IsPhysicalDriveName(name)) return FindDisk(std::string_view(name));
  if (name.empty() || name[0] != '/') return nullptr;
  struct stat st;
  // Only an absolute path to a block device is resolved; regular files and missing paths give
  // null.
  if (stat(name.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return nullptr;
  return DiskOfDevice(name);
}

std::vector<VolumeInfo> CDiskList::Volumes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureBuilt();
  std::vector<VolumeInfo> out;
  // Returns copies: every partition in disk order, followed by the dm and md volumes.
  for (const auto& d : disks_) out.insert(out.end(), d->partitions.begin(), d->partitions.end());
  out.insert(out.end(), stacked_.begin(), stacked_.end());
  return out;
}

void CDiskList::PopulateCombo(std::vector<WString>& entries) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureBuilt();
  for (const auto& d : disks_) entries.push_back(d->GetDisplayName());
}

CDiskList& theDiskList() {
  // Constructed on first call; every caller shares this one list.
  static CDiskList list;
  return list;
}

// ---- CDrvList ----

std::vector<DiskExtent> CDrvList::GetVolumeExtents(const std::string& devicePath) const {
  return theDiskList().DeviceExtents(devicePath);
}

std::string CDrvList::GetDriveLetter(int diskNumber, uint64_t startByte, uint64_t* totalLength) const {
  for (const VolumeInfo& v : theDiskList().Volumes()) {
    // The volume is matched by where its first extent starts, and the device path is returned as
    // the drive's name.
    if (v.extents.empty() || v.extents[0].diskNumber != diskNumber || v.extents[0].startByte != startByte) continue;
    if (totalLength) {
      uint64_t total = 0;
      // A volume spanning several extents reports the sum of their lengths.
      for (const DiskExtent& e : v.extents) total += e.lengthBytes;
      *totalLength = total;
    }
    return v.devicePath;
  }
  // When nothing matches, the length is set to 0 and the returned name is empty.
  if (totalLength) *totalLength = 0;
  return {};
}

CDrvList& theDrvList() {
  static CDrvList list;
  return list;
}

// ---- DrvInfo and CDrvAttr ----

DrvInfo::DrvInfo(WString driveName) : name(std::move(driveName)) {}
DrvInfo::~DrvInfo() = default;

namespace {

// The disk a name spells, as "PhysicalDriveN", or empty.
std::string CanonicalDiskName(WStringView name) {
  // A PhysicalDrive name is normalised without consulting the list; any other name must be the
  // kernel name of a listed disk.
  std::string n = StripDevicePrefix(ToUtf8(name));
  if (IsPhysicalDriveName(n)) {
    // "PhysicalDrive007" and "physicaldrive7" are disk 7.
    std::string digits = n.substr(kPhysicalDrivePrefixLength);
    // All zeros keep a single "0", so "PhysicalDrive000" becomes "PhysicalDrive0".
    size_t nz = digits.find_first_not_of('0');
    return "PhysicalDrive" + (nz == std::string::npos ? std::string("0") : digits.substr(nz));
  }
  const CPhysDisk* d = theDiskList().FindByKernelName(n);
  return d ? d->deviceName : std::string();
}

}  // namespace

bool CDrvAttr::SameDriveName(WStringView a, WStringView b) {
  // Two paths must match exactly, since Linux paths are case-sensitive; two non-paths compare
  // ignoring case; a path and a non-path match only through the disk they name.
  bool pathA = !a.empty() && a[0] == u'/', pathB = !b.empty() && b[0] == u'/';
  if (pathA && pathB && a == b) return true;
  if (!pathA && !pathB && EqualsNoCase(a, b)) return true;
  std::string ca = CanonicalDiskName(a);
  // The canonical step makes "/dev/sda" and "\\.\PhysicalDrive0" one drive when sda is disk 0; two
  // unresolvable names are never equal here.
  return !ca.empty() && ca == CanonicalDiskName(b);
}

// The caller must hold mutex_.
DrvInfo* CDrvAttr::FindLocked(WStringView name) const {
  for (const auto& item : items_)
    if (SameDriveName(item->name, name)) return item.get();
  return nullptr;
}

DrvInfo* CDrvAttr::AddDrvInfo(std::unique_ptr<DrvInfo> info) {
  // A null record is refused with null. Otherwise the returned pointer is the record now stored,
  // whether it replaced an entry or was appended.
  if (!info) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  DrvInfo* raw = info.get();
  for (auto& item : items_)
    if (SameDriveName(item->name, info->name)) {
      item = std::move(info);  // the old entry is deleted here
      return raw;
    }
  items_.push_back(std::move(info));
  return raw;
}

bool CDrvAttr::DeleteDrvInfo(WStringView name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (SameDriveName((*it)->name, name)) {
      items_.erase(it);
      return true;
    }
  return false;
}

// Compares addresses only, so a caller can check that a pointer it kept still belongs to a stored
// record.
bool CDrvAttr::FindDrvInfoPtr(const DrvInfo* info) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& item : items_)
    if (item.get() == info) return true;
  return false;
}

DrvInfo* CDrvAttr::FindDrvInfo(WStringView name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(name);
}

bool CDrvAttr::CopyExclusions(WStringView name, CSectRanges* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  DrvInfo* info = FindLocked(name);
  // Returns false when the drive is unknown, has no exclusion set or no output was given; out is
  // left untouched in those cases.
  if (!info || !info->exclusions || !out) return false;
  out->CopyFrom(*info->exclusions);
  return true;
}

size_t CDrvAttr::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

std::vector<WString> CDrvAttr::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<WString> out;
  for (const auto& item : items_) out.push_back(item->name);
  return out;
}

void CDrvAttr::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.clear();
}

CDrvAttr& theDrvAttr() {
  static CDrvAttr attr;
  return attr;
}
