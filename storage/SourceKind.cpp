/*
 * Tells what a source holds from magic bytes. Disk-image formats are recognised by magic at the
 * start of the file, a VHD footer copy at the head, or a footer or DMG trailer at the tail. File
 * systems and containers the storage layer does not read are recognised by their own magics at
 * their own offsets. ProbeImageFile reads a regular file's first 4096 bytes and last footer, and
 * VirtualDiskKindOf uses that to choose the drive class for a source name, falling back to the
 * extension. DescribeForeignContent checks foreign image formats before foreign file systems;
 * DescribeForeignContentAt feeds it kForeignProbeBytes read through a drive.
 */
#include "storage/SourceKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/ByteOrder.h"
#include "platform/Format.h"
#include "storage/Drive.h"
#include "storage/VhdFormat.h"

namespace {

// The bounds test is written as `n <= bytes - offset` after `offset <= bytes`, so it cannot
// overflow. Magic lying partly or wholly beyond the data simply does not match.
bool At(const uint8_t* data, size_t bytes, size_t offset, const char* magic, size_t n) {
  return offset <= bytes && n <= bytes - offset && memcmp(data + offset, magic, n) == 0;
}

// Returns 0 when the word lies beyond the data; 0 equals none of the values it is compared with.
uint32_t Le32At(const uint8_t* data, size_t bytes, size_t offset) {
  return offset + 4 <= bytes ? Le32(data + offset) : 0;
}

uint16_t Be16At(const uint8_t* data, size_t bytes, size_t offset) {
  return offset + 2 <= bytes ? uint16_t(data[offset] << 8 | data[offset + 1]) : 0;
}

// Formats whose magic is at the start of the file.
ImageContent HeadContent(const uint8_t* head, size_t n) {
  if (At(head, n, 0, "vhdxfile", 8)) return ImageContent::kVhdx;
  if (At(head, n, 0, "KDMV", 4) || At(head, n, 0, "COWD", 4) || At(head, n, 0, "# Disk DescriptorFile", 21))
    return ImageContent::kVmdk;
  if (At(head, n, 0, "QFI\xfb", 4)) return ImageContent::kQcow;
  if (At(head, n, 0, "QED\0", 4)) return ImageContent::kQed;
  // A little-endian word at offset 0x40, not magic at the start.
  if (Le32At(head, n, 0x40) == 0xBEDA107F) return ImageContent::kVdi;
  if (At(head, n, 0, "WithoutFreeSpace", 16) || At(head, n, 0, "WithouFreSpacExt", 16)) return ImageContent::kParallels;
  return ImageContent::kPlain;
}

// File systems and containers no family reads.
WString ForeignFileSystem(const uint8_t* d, size_t n) {
  // By their own magic numbers at their own places.
  // (HFS+ and HFSX are read; classic HFS is not.)
  if (Be16At(d, n, 1024) == 0x4244) return u"an HFS volume";
  if (At(d, n, 32, "NXSB", 4)) return u"an APFS container";
  // This is the farthest check. It needs 65608 bytes of data, which fits within the 72 KiB a
  // foreign-content probe reads but not within ProbeImageFile's 4096.
  if (At(d, n, 65536 + 64, "_BHRfS_M", 8)) return u"a Btrfs volume";
  if (At(d, n, 3, "ReFS\0\0\0\0", 8)) return u"a ReFS volume";
  if (At(d, n, 3, "-FVE-FS-", 8)) return u"a BitLocker encrypted volume";
  if (At(d, n, 0, "LUKS\xba\xbe", 6)) return u"a LUKS encrypted volume";
  if (Le32At(d, n, 1024) == 0xF2F52010) return u"an F2FS volume";
  if (At(d, n, 0, "hsqs", 4)) return u"a SquashFS file system";
  // Offset 32769 also needs more than a 4096-byte head and relies on the longer foreign-content
  // probe.
  if (At(d, n, 32769, "CD001", 5)) return u"an ISO 9660 file system (a CD or DVD image)";
  if (At(d, n, 512, "LABELONE", 8) || At(d, n, 0, "LABELONE", 8)) return u"an LVM physical volume";
  // The same magic is checked at two places, 4096 and 0.
  if (Le32At(d, n, 4096) == 0xA92B4EFC || Le32At(d, n, 0) == 0xA92B4EFC) return u"a Linux software RAID member";
  if (At(d, n, 4096 - 10, "SWAPSPACE2", 10)) return u"a Linux swap area";
  return {};
}

}  // namespace

ImageContent ProbeImageContent(const uint8_t* head, size_t headBytes, const uint8_t* tail, uint64_t size) {
  const ImageContent byHead = HeadContent(head, headBytes);
  // Magic at the start of the file outranks any footer: a file starting with "vhdxfile" is VHDX
  // whatever its last sector holds.
  if (byHead != ImageContent::kPlain) return byHead;
  // A dynamic or differencing VHD starts with a copy of its footer; a fixed
  // one ends with the footer alone (checked by its checksum: the last
  // sector of a raw disk may hold anything).
  if (headBytes >= vhd::kFooterBytes && IsVhdFooterCopy(ParseVhdFooter(head))) return ImageContent::kVhd;
  if (tail && size >= vhd::kFooterBytes) {
    uint64_t diskBytes = 0;
    // A fixed-disk footer must also pass its checksum and declare a disk no larger than the file
    // minus the footer.
    if (IsFixedVhdFooter(tail, size, &diskBytes)) return ImageContent::kVhd;
    const VhdFooter f = ParseVhdFooter(tail);
    // Any tail footer with the cookie and a correct checksum counts as VHD, whatever its disk
    // type.
    if (f.cookie && f.checksumOk) return ImageContent::kVhd;
    if (memcmp(tail, "koly", 4) == 0) return ImageContent::kDmg;
  }
  return ImageContent::kPlain;
}

ImageContent ProbeImageFile(WStringView path) {
  const std::string p = ToUtf8(path);
  // Never blocks on a FIFO: only a regular file is read.
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ImageContent::kPlain;
  struct stat st;
  ImageContent kind = ImageContent::kPlain;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t size = uint64_t(st.st_size);
    uint8_t head[4096] = {}, tail[vhd::kFooterBytes] = {};
    const ssize_t h = pread(fd, head, sizeof head, 0);
    bool haveTail = false;
    // The tail is used only when all of its bytes were read; a short read probes the head alone.
    if (size >= sizeof tail) haveTail = pread(fd, tail, sizeof tail, off_t(size - sizeof tail)) == ssize_t(sizeof tail);
    // A failed or empty head read leaves the result kPlain.
    if (h > 0) kind = ProbeImageContent(head, size_t(h), haveTail ? tail : nullptr, size);
  }
  close(fd);
  return kind;
}

// Order matters: a keyword ("VHD(", "VMDK(") decides first. Next, an absolute path with no '<'
// range is probed by content. The extension decides last. A file "/x/disk.img" whose head holds
// "vhdxfile" gives 1; a path with a range skips the content probe.
int VirtualDiskKindOf(WStringView name) {
  if (name.starts_with(u"VHD(")) return 1;
  if (name.starts_with(u"VMDK(")) return 2;
  if (name.find(u'<') == WStringView::npos && !name.empty() && name[0] == u'/') {
    switch (ProbeImageFile(name)) {
      case ImageContent::kVhd:
      case ImageContent::kVhdx: return 1;
      case ImageContent::kVmdk: return 2;
      default: break;
    }
  }
  if (Drive::IsVhdName(name)) return 1;
  if (Drive::IsVmdkName(name)) return 2;
  return 0;
}

WString ForeignImageName(ImageContent kind) {
  switch (kind) {
    case ImageContent::kQcow: return u"a QEMU qcow2 disk image";
    case ImageContent::kQed: return u"a QEMU QED disk image";
    case ImageContent::kVdi: return u"a VirtualBox VDI disk image";
    case ImageContent::kParallels: return u"a Parallels disk image";
    case ImageContent::kDmg: return u"an Apple disk image (DMG)";
    default: return {};
  }
}

WString ForeignImageRefusal(WStringView source, WStringView format) {
  return FormatW(u"%s is %s, which this version does not read: convert it to a raw image (such as with qemu-img "
                 u"convert -O raw) and scan that.",
                 source, format);
}

ForeignContent DescribeForeignContent(const uint8_t* d, size_t n) {
  // Another disk-image format read as a disk of raw sectors.
  if (WString name = ForeignImageName(HeadContent(d, n)); !name.empty()) return {std::move(name), true};
  return {ForeignFileSystem(d, n), false};
}

ForeignContent DescribeForeignContentAt(Drive& drive, uint64_t sector) {
  const uint32_t ss = drive.SectorSize();
  // A drive reporting sector size 0, or a sector past its end, gives an empty result without
  // reading.
  if (!ss || sector >= drive.SectorCount()) return {};
  // Enough sectors to cover the probe, up to the end of the drive: 512-byte sectors give 144, and
  // 16 sectors before the end give 16. The byte count is capped at the drive's transfer size, or
  // one sector when that is 0.
  const uint64_t sectors = std::min<uint64_t>((kForeignProbeBytes + ss - 1) / ss, drive.SectorCount() - sector);
  const uint32_t bytes = uint32_t(std::min<uint64_t>(sectors * ss, drive.TransferSize() ? drive.TransferSize() : ss));
  std::vector<uint8_t> buffer(bytes);
  // Zeros standing for unreadable sectors name nothing.
  if (!drive.ReadSectorsClean(int64_t(sector), bytes, buffer.data())) return {};
  return DescribeForeignContent(buffer.data(), buffer.size());
}
