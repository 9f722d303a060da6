// The layout of a RAID set held to what its members hold besides parity:
// the members' own md superblocks where they have them, else structures of
// the volume on the set that run on across stripe boundaries (NTFS MFT
// records and their numbers, ext4 inodes and their checksums, the FAT
// copies of FAT32). The structures are read byte by byte from fixed
// places: no file-system reader is involved. RDrive runs the check when it
// opens a set (RaidLayoutCheck.cpp); the pieces here are its parts that
// need no drive.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One way of laying a set's data over its members.
struct RaidLayoutCandidate {
  int parity = 1;            // 0 RAID 0, 1 RAID 5, 2 RAID 6
  uint32_t members = 0;
  uint32_t chunkBytes = 0;
  int rotation = 0;          // RaidSettings' rotation (kRotMd + md's algorithm)
  int group = 1, coefficientMode = 0, order = 0;
  std::vector<int> place;    // place[k]: the set's member at layout position k
};

// Logical chunks to member chunks, and the parity members of each row.
class RaidChunkMap {
 public:
  // False for a layout the maps do not define.
  bool Build(const RaidLayoutCandidate& c);
  // The set's member holding logical chunk `chunk`, and its chunk there.
  void Locate(uint64_t chunk, int* member, uint64_t* memberChunk) const;
  // The set's members holding P and Q in member chunk row `row` (-1: none).
  void Parity(uint64_t row, int* p, int* q) const;
  // Logical chunks in one period of the map, and member rows in it.
  uint64_t PeriodChunks() const { return uint64_t(rows_) * dataPerRow_; }
  uint32_t PeriodRows() const { return rows_; }
  uint32_t ChunkBytes() const { return chunkBytes_; }

 private:
  uint32_t rows_ = 1, dataPerRow_ = 1, chunkBytes_ = 0;
  std::vector<uint32_t> row_;     // by logical chunk of the period
  std::vector<int> member_;       // by logical chunk of the period
  std::vector<int> p_, q_;        // by row of the period
};

// True when both maps put every logical chunk, P and Q on the same member
// chunks.
bool SameLayout(const RaidChunkMap& a, const RaidChunkMap& b);

// Logical bytes of the set: false when they cannot be read so (a member
// missing, a read failed).
using RaidLogicalReader = std::function<bool(uint64_t offset, uint32_t bytes, uint8_t* out)>;

// What the volume at the set's start (or in its first MBR partition) shows
// of the layout: its structures that hold in place and those that do not.
struct RaidContentEvidence {
  int good = 0, bad = 0;
  std::string what;  // "NTFS MFT records", "ext4 inodes", "FAT32 table sectors"
  // Too few structures read to judge by.
  bool Known() const { return good + bad >= kLeast; }
  bool Fits() const { return Known() && bad * 32 <= good + bad; }
  bool Fails() const { return Known() && bad > 2 && bad * 16 > good + bad; }
  static constexpr int kLeast = 8;
};
// `give_up_after`: a candidate that has this many structures out of place
// and fewer in place is left at once (a search's wrong layouts end early).
RaidContentEvidence ProbeRaidContents(const RaidLogicalReader& read, int giveUpAfter = 0);

// Whether the first 2048 bytes `p` (of n) begin a volume the probe reads
// or a partition table: a member holding the set's first chunk.
bool LooksLikeVolumeStart(const uint8_t* p, size_t n);
