// Small reads of a volume's clusters served from larger reads: files
// recovered one after another mostly lie one after another on disk (or, on
// a file system that spreads new files over several regions, one after
// another in each region), and a drive request for each costs far more than
// copying them out of a window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CExtents;
class CVol;

class ClusterWindow {
 public:
  // One window of 64 KiB to 1 MiB for files that follow one another; with
  // `places` above 1, that many windows of 32 to 256 KiB, each following the
  // files of one region of the volume.
  // `follow` false: where reads cost no seek every read loads only its own
  // sectors, even one that follows the last (the slack between small files
  // is not read; reads from the page cache cost little).
  explicit ClusterWindow(int places = 1, bool follow = true);
  ~ClusterWindow();
  ClusterWindow(const ClusterWindow&) = delete;
  ClusterWindow& operator=(const ClusterWindow&) = delete;

  // `bytes` from `within` bytes into cluster `lcn` into out, as
  // CVol::ReadClusterBytes. Reads of half a window or more go straight to
  // the drive; others through a window, loaded from lcn on (never at or
  // past cluster `clusterLimit`) when none holds them. Where reads cost
  // no seek (Drive::ReadsWithoutSeeking) a load takes only the read's own
  // sectors (from its first cluster's start) unless the read starts where
  // the window's last one ended (files that lie one after another): a
  // window over files scattered between others would read several times
  // their bytes, and a small file's last cluster read whole twice its. A window grows
  // while its loads serve several reads and shrinks while they serve one. After a
  // read error on the drive no window is used, so errors stay with the read
  // that met them. While a window's loads serve several reads each, the
  // clusters that follow its load are read ahead (CVol::StartReadAhead):
  // its next load is then mostly there when it is wanted.
  bool Read(CVol& v, uint64_t lcn, uint64_t within, uint32_t bytes, uint64_t clusterLimit, uint8_t* out);
  // The same without the read straight from the drive: true when a window
  // held the bytes or one clean load brought them (a load that met a read
  // error, an excluded range or the source's end is dropped, and the last
  // error is left as it was); false when the caller must read them itself,
  // which then sees only its own read's errors.
  bool TryRead(CVol& v, uint64_t lcn, uint64_t within, uint32_t bytes, uint64_t clusterLimit, uint8_t* out);
  // Forgets what the windows hold.
  void Drop();
  // Drive requests made for loads so far (the benchmark and tests count them).
  uint64_t Loads() const { return loads_; }

 private:
  struct Place {
    uint8_t* own = nullptr;       // maxBytes_, aligned for direct reads
    std::shared_ptr<const uint8_t> lent;  // a read-ahead's bytes, taken as they are
    const uint8_t* data = nullptr;        // what the place holds: own or lent
    const void* drive = nullptr;  // the drive the window was read from
    uint64_t first = 0;           // clusters held: first .. first + count - 1
    uint64_t count = 0;
    uint64_t span = 0;            // clusters followed from first (0: unused); a
                                  // load of a read's own sectors holds fewer
    uint32_t loadBytes = 0;   // the next load's size
    uint32_t hits = 0;        // reads the current load served
    uint64_t used = 0;        // when it last served a read
    uint64_t aheadFirst = 0;  // clusters read ahead for the next load
    uint64_t aheadCount = 0;  // (0: none)
    uint64_t lastEnd = UINT64_MAX;  // just past the last read's clusters
  };
  // Whether lcn lies in the place's read-ahead.
  static bool InAhead(const Place& p, uint64_t lcn) {
    return p.aheadCount && lcn >= p.aheadFirst && lcn - p.aheadFirst < p.aheadCount;
  }
  // The window a miss at lcn loads into.
  Place& PlaceFor(const void* drive, uint64_t lcn);
  // Starts reading the clusters that follow the place's load ahead;
  // forgets the place's read-ahead.
  void ReadAhead(CVol& v, Place& p, uint64_t clusterLimit, uint32_t room);
  void DropAhead(CVol& v, Place& p);

  std::vector<Place> places_;
  uint32_t minBytes_, startBytes_, maxBytes_;
  uint64_t clock_ = 0;
  uint64_t loads_ = 0;
  // Whether reads cost no seek on the drive (loads of a read's own
  // clusters pay), and the loads since that was asked.
  bool noSeek_ = false;
  bool follow_ = true;
  uint64_t seekChecks_ = 0;
};

// Bytes of a node through its prepared extents (holes read as zeros) into
// buffer, the clusters read through `window` (null: straight from the
// drive); stops at the end of the mapping. The bytes delivered, -1 when
// none could be read.
int64_t ReadExtentsThroughWindow(CVol& v, CExtents& map, ClusterWindow* window, uint64_t clusterLimit, uint64_t offset,
                                 uint8_t* buffer, size_t capacity);
