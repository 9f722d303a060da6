// A RAID set's sectors copied from its members' page cache on any thread,
// so that a pass's test threads copy their own chunks of a set as they do
// of an image: one thread copying every member's bytes was the set's
// Long Scan's floor. Only data stripes read as they are (a copy of one
// member's sectors) are served; a stripe that needs a rebuild, or bytes
// memory does not hold, are read through the set.
#include <algorithm>

#include "foundation/AppState.h"
#include "foundation/Trace.h"
#include "storage/RDrive.h"

namespace {

class RaidCachedReader final : public CachedSectorReader {
 public:
  RaidCachedReader(std::vector<RaidRange> ranges, std::vector<std::shared_ptr<const CachedSectorReader>> members,
                   std::vector<int64_t> memberStart, uint64_t sectors, uint32_t shift)
      : ranges_(std::move(ranges)),
        members_(std::move(members)),
        memberStart_(std::move(memberStart)),
        sectors_(sectors),
        shift_(shift) {}

  bool Read(int64_t sector, uint32_t bytes, uint8_t* dest) const override {
    const uint64_t count = (uint64_t(bytes) + (uint64_t(1) << shift_) - 1) >> shift_;
    if (sector < 0 || bytes == 0 || uint64_t(sector) >= sectors_ || count > sectors_ - uint64_t(sector)) return false;
    uint64_t a = uint64_t(sector);
    uint32_t done = 0;
    while (done < bytes) {
      const RaidRange* r = RangeOf(a);
      if (!r || r->logicalGroupSectors == 0 || r->startingPsn.size() != members_.size()) return false;
      const uint64_t rel = a - r->startLsn;
      const uint64_t group = rel / r->logicalGroupSectors;
      const uint32_t lso = uint32_t(rel - group * r->logicalGroupSectors);
      const RaidExtent* e = ExtentOf(*r, lso);
      if (!e) return false;
      const uint64_t left = std::min<uint64_t>(uint64_t(e->lso) + e->length - lso, r->startLsn + r->sizeSectors - a);
      const uint32_t piece = uint32_t(std::min<uint64_t>(bytes - done, left << shift_));
      if (e->op == kRaidOpZero) {
        std::fill(dest + done, dest + done + piece, uint8_t(0));
      } else {
        if (e->op != kRaidOpXor || e->items.size() != 1) return false;  // a rebuild
        const RaidItem& it = e->items[0];
        const size_t i = size_t(it.member);
        if (it.member < 0 || i >= members_.size()) return false;
        const uint64_t psn = r->startingPsn[i] == ~0ull ? 0 : r->startingPsn[i];
        const uint64_t at = uint64_t(memberStart_[i]) + psn + group * r->physicalGroupSectors[i] + it.offset +
                            (lso - e->lso);
        if (at > uint64_t(INT64_MAX) || !members_[i]->Read(int64_t(at), piece, dest + done)) return false;
      }
      done += piece;
      a += uint64_t(piece) >> shift_;
    }
    return true;
  }

  // The least share any member holds of the groups the sectors lie in.
  double Resident(int64_t sector, uint64_t count) const override {
    if (sector < 0 || count == 0) return -1;
    const RaidRange* r = RangeOf(uint64_t(sector));
    if (!r || r->logicalGroupSectors == 0 || r->startingPsn.size() != members_.size()) return -1;
    const uint64_t rel = uint64_t(sector) - r->startLsn;
    const uint64_t g0 = rel / r->logicalGroupSectors;
    const uint64_t g1 = (std::min(rel + count, r->sizeSectors) - 1) / r->logicalGroupSectors;
    double least = 1;
    for (size_t i = 0; i < members_.size(); ++i) {
      const uint64_t psn = r->startingPsn[i] == ~0ull ? 0 : r->startingPsn[i];
      const uint64_t first = uint64_t(memberStart_[i]) + psn + g0 * r->physicalGroupSectors[i];
      const double share =
          members_[i]->Resident(int64_t(first), (g1 - g0 + 1) * uint64_t(r->physicalGroupSectors[i]));
      if (share < 0) return -1;
      least = std::min(least, share);
    }
    return least;
  }

 private:
  // LastStartingAtOrBefore gives the first for a place before them all,
  // so each is checked to hold the place.
  const RaidRange* RangeOf(uint64_t a) const {
    if (ranges_.empty()) return nullptr;
    const RaidRange& r = ranges_[LastStartingAtOrBefore(ranges_, &RaidRange::startLsn, a)];
    return a >= r.startLsn && a - r.startLsn < r.sizeSectors ? &r : nullptr;
  }
  static const RaidExtent* ExtentOf(const RaidRange& r, uint32_t lso) {
    if (r.extents.empty()) return nullptr;
    const RaidExtent& e = r.extents[LastStartingAtOrBefore(r.extents, &RaidExtent::lso, lso)];
    return lso >= e.lso && lso - e.lso < e.length ? &e : nullptr;
  }

  const std::vector<RaidRange> ranges_;
  const std::vector<std::shared_ptr<const CachedSectorReader>> members_;
  const std::vector<int64_t> memberStart_;
  const uint64_t sectors_;
  const uint32_t shift_;
};

}  // namespace

std::shared_ptr<const CachedSectorReader> RDrive::CachedReader() const {
  if (traceIo || traceRaid || IsRaidz() || !missing_.empty() || ranges_.empty() || Exclusions()) return nullptr;
  if (g_appState && (!g_appState->simulatedReadFolder.empty() || g_appState->swapByteOrder)) return nullptr;
  std::vector<std::shared_ptr<const CachedSectorReader>> members(members_.size());
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!members_[i] || nested_[i] || members_[i]->SectorSize() != sectorSize_) return nullptr;
    members[i] = members_[i]->CachedReader();
    if (!members[i]) return nullptr;
  }
  return std::make_shared<RaidCachedReader>(ranges_, std::move(members), memberStart_, sectorCount_, shift_);
}
