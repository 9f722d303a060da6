/*
 * Reads a drive's partitions from sector 0, through either a file descriptor or a Drive, into an
 * array of entries kept sorted by start. The MBR's four entries must all pass CheckAndCopyParTable
 * before any is used. Extended entries are then followed down their EBR chain, and a protective
 * MBR's 0xEE entry leads to the GPT, with the backup GPT tried when the primary fails its
 * checksums. mbr_ holds sector 0 in its first sector and the GPT header in its second.
 */
#include "storage/PartitionTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/Crc32.h"
#include "foundation/Trace.h"
#include "storage/Drive.h"

namespace {

constexpr size_t kMbrEntriesOffset = 446;
constexpr size_t kMbrEntryBytes = 16;
constexpr uint8_t kTypeExtended = 5;
constexpr uint8_t kTypeExtendedLba = 15;
constexpr uint8_t kTypeGptProtective = 0xEE;
// When the entry array is full it grows by this many slots.
constexpr uint32_t kGrowBy = 4;
// GPT entries are read this many sectors at a time.
constexpr uint32_t kGptChunkSectors = 4;

// {AA31E02A-400F-11DB-9590-000C2911D1B8} as it lies on disk.
constexpr uint8_t kVmfsTypeGuid[16] = {0x2A, 0xE0, 0x31, 0xAA, 0x0F, 0x40, 0xDB, 0x11,
                                       0x95, 0x90, 0x00, 0x0C, 0x29, 0x11, 0xD1, 0xB8};
constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// Types 5 and 15 mark an extended partition, whose first sector starts a chain of EBRs.
bool IsExtendedType(uint8_t type) { return type == kTypeExtended || type == kTypeExtendedLba; }

bool HasSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// Each 16-byte entry has its type at byte 4, and its first sector and sector count as
// little-endian 32-bit words at bytes 8 and 12.
MbrEntry ReadMbrEntry(const uint8_t* sector, int index) {
  const uint8_t* e = sector + kMbrEntriesOffset + size_t(index) * kMbrEntryBytes;
  MbrEntry out;
  out.type = e[4];
  out.first = GetLittleEndian(e + 8, 4);
  out.count = GetLittleEndian(e + 12, 4);
  return out;
}

uint32_t ValidSectorSize(uint32_t bytes) {
  // Anything that is not a power of two from 512 to 4096 falls back to 512: 520 gives 512, and
  // 2048 stays.
  if (bytes < 512 || bytes > 4096 || (bytes & (bytes - 1)) != 0) return 512;
  return bytes;
}

// first + count <= limit without overflow (count > 0).
bool FitsBelow(uint64_t first, uint64_t count, uint64_t limit) {
  // Comparing with limit - first avoids the overflow of first + count. For first 100 and limit
  // 150, a count of 50 fits and 51 does not.
  return count != 0 && first < limit && count <= limit - first;
}

}  // namespace

// ---------------------------------------------------------------- readers

bool DriveSectorReader::ReadSectors(uint64_t sector, uint32_t count, uint8_t* out) {
  // The request is refused when it is empty, when the sector does not fit int64_t, or when it
  // exceeds the drive's transfer size. Success means the drive returned a non-null pointer.
  if (sector > uint64_t(INT64_MAX) || count == 0) return false;
  const uint64_t bytes = uint64_t(count) * sectorSize_;
  if (bytes > Drive::kTransferSize) return false;
  return drive_.ReadSectors(int64_t(sector), uint32_t(bytes), 512, out, true) != nullptr;
}

bool HandleSectorReader::ReadSectors(uint64_t sector, uint32_t count, uint8_t* out) {
  // The sector is bounded before it is multiplied, so sector * sectorSize_ cannot wrap.
  if (fd_ < 0 || count == 0 || sector > uint64_t(INT64_MAX) / sectorSize_) return false;
  size_t want = size_t(count) * sectorSize_;
  uint64_t offset = sector * sectorSize_;
  while (want > 0) {
    // pread may return fewer bytes than asked for, so the loop goes on from where it stopped, and
    // a read interrupted by a signal is retried.
    ssize_t n = pread(fd_, out, want, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file sets errno to EIO, so the message reports an error rather than no error.
      if (n == 0) errno = EIO;
      ErrorMsg(nullptr, u"Reading the partition table");
      return false;
    }
    out += n;
    offset += uint64_t(n);
    want -= size_t(n);
  }
  return true;
}

// ---------------------------------------------------------------- table

PartitionTable::PartitionTable(Drive* drive, uint32_t sectorSize)
    : sectorSize_(ValidSectorSize(sectorSize)), drive_(drive) {
  // Four zeroed sectors: sector 0 goes in the first, and ReadGPT puts its header in the second.
  mbr_.reset(new uint8_t[size_t(4) * sectorSize_]());
}

int PartitionTable::AddPartition(uint64_t start, uint64_t length, uint16_t type) {
  // Keeps entries sorted by start. A duplicate with the same start and length returns the existing
  // index. The result is -1 for an empty or oversized range, or when growing fails.
  if (length == 0 || start > kPartitionMaxSector || length > kPartitionMaxSector) return -1;
  uint32_t at = 0;
  while (at < count_ && entries_[at].Start() < start) ++at;
  for (; at < count_ && entries_[at].Start() == start; ++at) {
    if (entries_[at].Length() == length) return int(at);
  }
  if (count_ == capacity_) {
    const uint32_t grown = capacity_ + kGrowBy;
    std::unique_ptr<PartitionEntry[]> bigger(new (std::nothrow) PartitionEntry[grown]());
    if (!bigger) return -1;
    if (count_) std::memcpy(bigger.get(), entries_.get(), size_t(count_) * sizeof(PartitionEntry));
    entries_ = std::move(bigger);
    capacity_ = grown;
  }
  // Opens slot `at` by moving the tail up one place: with count_ 3 and at 1, entries 1 and 2 move
  // to 2 and 3.
  std::memmove(&entries_[at + 1], &entries_[at], size_t(count_ - at) * sizeof(PartitionEntry));
  PartitionEntry& e = entries_[at];
  e = PartitionEntry{};
  // Start and length are each split into a low 32-bit word and a high 16-bit word.
  e.startLow = uint32_t(start);
  e.startHigh = uint16_t(start >> 32);
  e.lengthLow = uint32_t(length);
  e.lengthHigh = uint16_t(length >> 32);
  e.type = type;
  ++count_;
  return int(at);
}

// All or nothing: `out` is cleared first and filled only when every entry passes. An entry running
// past the device (0xEE aside) or overlapping an earlier one rejects the whole table. For example,
// [2048, count 1000] and [2500, count 100] overlap, because 2048 <= 2599 and 2500 <= 3047.
bool PartitionTable::CheckAndCopyParTable(const uint8_t* sector, uint64_t deviceSectors, MbrEntry out[4]) {
  TRACE_FN("CheckAndCopyParTable");
  if (traceIo) TracePrintfA("In CheckAndCopyParTable\n");
  for (int i = 0; i < 4; ++i) out[i] = MbrEntry{};
  if (!HasSignature(sector)) {
    if (traceIo) TracePrintfA("Out CheckAndCopyParTable\n");
    return false;
  }
  MbrEntry accepted[4];
  bool ok = true;
  for (int i = 0; i < 4 && ok; ++i) {
    const MbrEntry e = ReadMbrEntry(sector, i);
    if (e.count == 0) continue;
    // Computed in 64 bits, so first + count cannot wrap at 32 bits.
    const uint64_t last = uint64_t(e.first) + e.count - 1;
    if (e.type != kTypeGptProtective && last >= deviceSectors) {
      ok = false;
      break;
    }
    for (int j = 0; j < i; ++j) {
      const MbrEntry& a = accepted[j];
      if (a.count == 0) continue;
      const uint64_t aLast = uint64_t(a.first) + a.count - 1;
      if (e.first <= aLast && a.first <= last) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    accepted[i] = e;
    if (traceIo) TracePrintfA("Adding %d\n", i);
  }
  if (ok) {
    for (int i = 0; i < 4; ++i) out[i] = accepted[i];
  }
  if (traceIo) TracePrintfA("Out CheckAndCopyParTable\n");
  return ok;
}

// True only when entry 0 has type 0xEE and the other three entries have type zero.
bool PartitionTable::IsProtectiveMbr(const uint8_t* sector) {
  if (!HasSignature(sector)) return false;
  if (ReadMbrEntry(sector, 0).type != kTypeGptProtective) return false;
  for (int i = 1; i < 4; ++i) {
    if (ReadMbrEntry(sector, i).type != 0) return false;
  }
  return true;
}

bool PartitionTable::ReadPartitionTable(int handle, uint64_t deviceSectors) {
  if (handle >= 0) {
    HandleSectorReader reader(handle, sectorSize_);
    return ReadPartitionTable(reader, deviceSectors);
  }
  if (!drive_) {
    ErrorMsg(u"No drive to read the partition table from.");
    return false;
  }
  DriveSectorReader reader(*drive_, sectorSize_);
  return ReadPartitionTable(reader, deviceSectors);
}

// Null only when the file cannot be opened. A table that fails to parse comes back cleared, not
// null. The sector size is fixed at 512.
std::shared_ptr<PartitionTable> PartitionTable::ReadFromFile(const std::string& path, uint64_t deviceSectors) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto table = std::make_shared<PartitionTable>(nullptr, 512);
  if (!table->ReadPartitionTable(fd, deviceSectors)) table->Clear();
  close(fd);
  return table;
}

bool PartitionTable::ReadPartitionTable(SectorReader& reader, uint64_t deviceSectors) {
  TRACE_FN("ReadPartitionTable");
  if (traceIo) TracePrintfA("In ReadPartitionTable\n");
  bool valid = false;
  MbrEntry entries[4];
  // Valid once sector 0 is read and its table passes the check, even when no entry yields a
  // partition.
  if (deviceSectors > 0 && reader.ReadSectors(0, 1, mbr_.get()) &&
      CheckAndCopyParTable(mbr_.get(), deviceSectors, entries)) {
    valid = true;
    const bool protective = IsProtectiveMbr(mbr_.get());
    for (const MbrEntry& e : entries) {
      if (e.count == 0) continue;
      if (IsExtendedType(e.type)) {
        ReadExtendedChain(reader, e.first, e.count, deviceSectors);
      } else if (e.type == kTypeGptProtective && protective) {
        ReadGPT(reader, e.first, deviceSectors);
      } else if (FitsBelow(e.first, e.count, deviceSectors)) {
        // A 0xEE entry of a table that is not protective passed the table
        // check unmeasured: it is taken only when it lies on the drive.
        AddPartition(e.first, e.count, e.type);
      }
    }
  }
  if (traceIo) TracePrintfA("Out ReadPartitionTable\n");
  return valid;
}

// p is the current EBR's offset from base. The logical entry is relative to that EBR, while the
// link is relative to base. For example, with base 1000 and p 0, a logical entry at 63 adds a
// partition at 1063, and a link at 2100 reads the next EBR at 3100. Returns how many partitions
// were added.
int PartitionTable::ReadExtendedChain(SectorReader& reader, uint64_t base, uint64_t size, uint64_t deviceSectors) {
  TRACE_FN("ReadExtendedChain");
  if (!FitsBelow(base, size, deviceSectors)) return 0;
  std::unique_ptr<uint8_t[]> ebr(new (std::nothrow) uint8_t[sectorSize_]);
  if (!ebr) return 0;
  int added = 0;
  uint64_t p = 0;
  // Each link must lead forward inside the extended partition, so a chain
  // that loops or turns back ends; the step cap bounds a long forward one.
  for (uint32_t step = 0; step < kMaxLogicalPartitions; ++step) {
    if (p >= size) break;
    MbrEntry e[4];
    if (!reader.ReadSectors(base + p, 1, ebr.get())) break;
    // The EBR's entries are measured against the extended partition's size, not the drive's.
    if (!CheckAndCopyParTable(ebr.get(), size, e)) break;
    const MbrEntry& logical = e[0];
    // A logical entry of kMinLogicalSectors or fewer sectors, or one reaching past the extended
    // partition or the drive, is skipped, and the chain continues.
    if (logical.count > kMinLogicalSectors && p + logical.first + logical.count <= size &&
        base + p + logical.first + logical.count <= deviceSectors) {
      if (AddPartition(base + p + logical.first, logical.count, logical.type) >= 0) ++added;
    }
    const MbrEntry& link = e[1];
    if (!IsExtendedType(link.type) || link.count <= kMinLogicalSectors ||
        uint64_t(link.first) + link.count > size)
      break;
    if (link.first <= p) {
      if (traceIo) TracePrintfA("Extended chain turns back at %I64d\n", int64_t(base + link.first));
      break;
    }
    p = link.first;
  }
  return added;
}

namespace {

uint64_t GptLe64(const uint8_t* p) { return GetLittleEndian(p, 4) | uint64_t(GetLittleEndian(p + 4, 4)) << 32; }

// A header's own checksum: crc32 of its first `size` bytes (at +12, at
// least the 92 defined) with the checksum's field taken as zero.
bool GptHeaderSumHolds(const uint8_t* header, uint32_t sectorSize) {
  // The header size at +12 must lie between 92 and one sector. The CRC is taken over a copy with
  // the checksum's field at +16 zeroed.
  const uint32_t size = GetLittleEndian(header + 12, 4);
  if (size < 92 || size > sectorSize) return false;
  std::vector<uint8_t> copy(header, header + size);
  std::memset(copy.data() + 16, 0, 4);
  return Crc32(copy) == GetLittleEndian(header + 16, 4);
}

}  // namespace

// The header's entry array from `first`, read in chunks and never past its
// last entry or `endSector`; a chunk that cannot be read ends it (the
// array's checksum then fails).
std::vector<uint8_t> PartitionTable::ReadGptArray(SectorReader& reader, const uint8_t* header, uint64_t first,
                                                  uint64_t endSector) {
  const uint32_t ss = sectorSize_;
  const uint32_t entryCount = GetLittleEndian(header + 80, 4);
  const uint32_t entrySize = GetLittleEndian(header + 84, 4);
  // Only entry sizes of 128, 256 or 512 bytes are accepted, with at most kGptMaxEntries entries,
  // each no larger than a sector.
  if ((entrySize != 128 && entrySize != 256 && entrySize != 512) || entryCount > kGptMaxEntries || entrySize > ss ||
      first >= endSector)
    return {};
  const uint64_t arrayBytes = uint64_t(entryCount) * entrySize;
  // Rounded up to whole sectors and clipped at endSector: 128 entries of 128 bytes are 32 sectors
  // of 512 bytes, read in 8 chunks of 4.
  const uint64_t sectors = std::min((arrayBytes + ss - 1) / ss, endSector - first);
  std::vector<uint8_t> array(size_t(sectors) * ss);
  uint64_t got = 0;
  while (got < sectors) {
    const uint32_t n = uint32_t(std::min<uint64_t>(kGptChunkSectors, sectors - got));
    if (!reader.ReadSectors(first + got, n, array.data() + size_t(got) * ss)) break;
    got += n;
  }
  // Trims the last sector's padding, and shortens the array after a failed chunk. For example, 10
  // entries of 128 bytes read 3 sectors (1536 bytes) and keep 1280.
  array.resize(size_t(std::min<uint64_t>(got * ss, arrayBytes)));
  return array;
}

bool PartitionTable::ReadGPT(SectorReader& reader, uint64_t headerSector, uint64_t deviceSectors) {
  TRACE_FN("ReadGPT");
  const uint32_t ss = sectorSize_;
  // The header goes in mbr_'s second sector, so sector 0 stays intact.
  uint8_t* header = mbr_.get() + ss;
  fromBackupGpt_ = false;
  if (headerSector == 0 || headerSector >= deviceSectors) return false;
  // Entries must end before the backup array; the drive's end bounds them.
  uint64_t endSector = deviceSectors;
  // The header's CRC, an array exactly count times size long (so a truncated read fails), and the
  // array's CRC at +88 must all hold.
  const auto sound = [&](const std::vector<uint8_t>& array) {
    return GptHeaderSumHolds(header, ss) &&
           array.size() == uint64_t(GetLittleEndian(header + 80, 4)) * GetLittleEndian(header + 84, 4) &&
           Crc32(array) == GetLittleEndian(header + 88, 4);
  };
  // The primary header with its array right after it; when either fails
  // its checksum (or the header is gone) the backup at the drive's last
  // sector, naming itself there, with its array where it says. A primary
  // whose backup does not hold either is read as it stands.
  const bool primary = reader.ReadSectors(headerSector, 1, header) && std::memcmp(header, kGptSignature, 8) == 0;
  std::vector<uint8_t> array =
      primary ? ReadGptArray(reader, header, headerSector + 1, endSector) : std::vector<uint8_t>{};
  if (!primary || !sound(array)) {
    // The primary is kept so it can be restored if the backup is not taken.
    std::vector<uint8_t> kept(header, header + ss);
    const uint64_t last = deviceSectors - 1;
    // The backup must sit at the last sector, record that sector at +24, and place its array (at
    // +72) after the primary header and before itself.
    bool backup = last > headerSector && reader.ReadSectors(last, 1, header) &&
                  std::memcmp(header, kGptSignature, 8) == 0 && GptLe64(header + 24) == last &&
                  GptLe64(header + 72) > headerSector && GptLe64(header + 72) < last;
    std::vector<uint8_t> backupArray;
    if (backup) {
      backupArray = ReadGptArray(reader, header, GptLe64(header + 72), last);
      // A primary that is there gives way only to a backup that holds.
      backup = !primary || sound(backupArray);
    }
    if (backup) {
      fromBackupGpt_ = true;
      array = std::move(backupArray);
      // The backup's entries must end before the backup's own array start sector.
      endSector = last;
    } else if (primary) {
      std::memcpy(header, kept.data(), ss);
    } else {
      return false;
    }
  }
  // Unused entries (a type of zeros) may stand anywhere in the array: a
  // deleted partition's slot is left empty while later ones stay.
  const uint32_t entrySize = GetLittleEndian(header + 84, 4);
  static const uint8_t kZero[16] = {};
  // A zero entry size would never advance the loop, and only whole entries are read.
  for (size_t at = 0; entrySize && at + entrySize <= array.size(); at += entrySize) {
    const uint8_t* e = array.data() + at;
    const uint64_t first = GptLe64(e + 32), last = GptLe64(e + 40);
    if (traceIo)
      TracePrintfA("GPT entry %ld: type %08x first %I64d last %I64d of %I64d\n", int32_t(at / entrySize),
                   GetLittleEndian(e, 4), int64_t(first), int64_t(last), int64_t(endSector));
    // Empty entries, reversed ranges and entries reaching endSector are skipped, while later
    // entries are still read.
    if (std::memcmp(e, kZero, 16) == 0 || first > last || last >= endSector) continue;
    // A VMFS type GUID maps to kPartitionVmfs; every other type is stored as 0.
    const uint16_t type = std::memcmp(e, kVmfsTypeGuid, 16) == 0 ? kPartitionVmfs : 0;
    AddPartition(first, last - first + 1, type);
  }
  return true;
}
