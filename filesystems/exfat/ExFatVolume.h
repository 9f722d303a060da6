// The exFAT volume: geometry from the boot sector, the allocation-table
// cache for cluster chains, the entry set being gathered while folders are
// parsed, and what the volume's own entries tell (bitmaps, up-case table,
// label).
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "filesystems/exfat/Definitions.h"
#include "filesystems/exfat/ExFatNode.h"
#include "volumes/Volume.h"

class ClusterWindow;
class ExFatBitmap;
class FATCache;
struct ExFatBoot;

// An entry set being gathered: its node, and the name as its entries give it.
struct ExFatEntrySet {
  ExFatNode node;
  uint8_t secondaryCount = 0;
  uint8_t nameLength = 0;  // as the stream entry gives it
  char16_t name[exfat::kMaxNameLength + 1] = {};
  uint32_t nameChars = 0;    // gathered
  uint32_t secondaries = 0;  // gathered
  bool streamRead = false;
  // The grade a damaged set gives its file (kGradePoor: times that are no
  // dates, fewer secondaries than it counts; kGradeCorrupt: a first
  // cluster past the heap); 0 for a sound one.
  uint16_t damage = 0;
  // The set's checksum as its file entry keeps it, and as its entries
  // give it (each type byte taken in use: a delete clears the bit).
  uint16_t storedChecksum = 0;
  uint16_t checksum = 0;
};

class CExFATVol : public CVol {
 public:
  CExFATVol();
  ~CExFATVol() override;

  // 1 when the boot sector (at least 512 bytes) holds together, -1 with
  // "Unreadable or invalid boot sector." as the last error when not.
  int BootParse(std::span<const uint8_t> boot);
  // A checked boot sector's geometry (read from the disk or from a session)
  // into the volume, its root and a new table cache; false when the cache
  // cannot take the table.
  bool TakeGeometry(const ExFatBoot& b);

  uint8_t fatCount = 0;
  uint32_t rootCluster = 0;
  uint64_t volumeLength = 0;  // sectors
  uint32_t clusterCount = 0;
  uint32_t fatOffset = 0;  // sectors
  uint32_t fatLength = 0;  // sectors
  std::unique_ptr<FATCache> fat;
  std::unique_ptr<ExFatEntrySet> openSet;  // at most one
  std::unique_ptr<ClusterWindow> window;   // recovery reads
  std::unique_ptr<ExFatBitmap> allocation;  // made when a deleted file asks
  struct Area {
    uint32_t firstCluster = 0;
    uint64_t length = 0;
  };
  Area bitmaps[2];
  Area upcase;
  uint32_t upcaseChecksum = 0;
  bool labelFound = false;
  // Zeroed stretches of live folders with entries after them
  // (ZeroedEntryStretches): the entries that lay there are lost.
  uint32_t zeroedStretches = 0;
  // The walk read the root's first piece (then its bitmap record, which
  // every root holds, was there to be seen).
  bool rootRead = false;
};

// Fills the volume from its boot sector at drive sector `start` and makes
// its root folder; BootParse's result.
int InitExFATVol(CExFATVol* volume, std::span<const uint8_t> boot, int64_t start);

// Gives an exFAT node its run list from its chain (one run without a chain)
// when it has none; false when none can be made.
bool SetExFatNodeRuns(CExFATVol* volume, cnode* node, int* chainStatus = nullptr);
