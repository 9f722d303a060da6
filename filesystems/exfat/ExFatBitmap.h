// The allocation bitmap of an exFAT volume: one bit a cluster (bit c - 2
// for cluster c), the only record of which clusters are in use (files
// written without a chain have free table entries). Read through a map of
// its own, a few pages at a time, as the deleted-file reader asks. A
// bitmap that cannot be read, or that has free a cluster the volume's own
// structures hold (its own first cluster, the up-case table's, the
// root's: a zeroed bitmap), is not believed alone: the clusters of every
// live file and folder, their chains or runs gathered by a walk of the
// live tree, count as in use as well.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "filesystems/exfat/ExFatVolume.h"
#include "volumes/Extents.h"

class ExFatBitmap {
 public:
  // 1 when the cluster is in use, 0 when free, -1 when the bitmap cannot
  // tell (none found, unreadable, or too short for the cluster).
  int InUse(CExFATVol& volume, uint64_t cluster);
  // Whether the live tree's clusters are asked as well (after InUse).
  bool Doubted() const { return doubted_; }

 private:
  bool Open(CExFATVol& volume);
  int BitmapBit(CExFATVol& volume, uint64_t cluster);
  void GatherLive(CExFATVol& volume);
  bool Live(uint64_t cluster) const;
  const uint8_t* Page(CExFATVol& volume, uint64_t page);

  static constexpr size_t kPageBytes = 1u << 16;  // 524,288 clusters
  static constexpr int kPages = 4;
  CExFATVol::Area opened_;
  bool asked_ = false, usable_ = false, doubted_ = false;
  // The live tree's clusters, sorted runs (first, count) that never touch.
  std::vector<std::pair<uint64_t, uint64_t>> live_;
  uint64_t bytes_ = 0;
  CExtents map_;
  struct Held {
    int64_t page = -1;
    std::vector<uint8_t> data;
  };
  Held held_[kPages];
  int next_ = 0;
};
