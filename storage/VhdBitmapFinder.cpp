/*
 * Looks for runs of sectors that look like VHD block bitmaps in a stream of sectors fed in order.
 * A sector is a candidate when its bytes are only 0x00 and 0xFF, with both present. A candidate is
 * confirmed when each of its 0x00 bytes is followed, after `padding` sectors, by eight sectors
 * that are all zeros. Classes live in a ring of slots_ entries, and bytes are kept only for
 * candidates. A sector is inspected once enough later sectors have arrived. Each confirmed
 * candidate extends the current run, only a failed candidate ends it, and runs of at least
 * `threshold` candidates are traced. Init must succeed before AddRange; a gap in the input, Flush
 * or destruction closes the stream.
 */
#include "storage/VhdBitmapFinder.h"

#include <algorithm>
#include <cstring>

#include "foundation/AppState.h"
#include "foundation/Trace.h"

namespace {
constexpr uint32_t kMaxWindow = 1u << 20;
constexpr int64_t kMaxPadding = 1 << 20;
}  // namespace

VhdBitmapFinder::~VhdBitmapFinder() {
  if (started_) Flush();
}

bool VhdBitmapFinder::Init(uint32_t window, uint32_t lookAhead, uint32_t sectorSize, int64_t threshold,
                           int64_t padding) {
  // Window and look-ahead must each be 1 to 1 MiB sectors, and padding at most 1 MiB sectors;
  // these bounds cap the ring's size.
  if (window == 0 || window > kMaxWindow || lookAhead == 0 || lookAhead > kMaxWindow) return false;
  if (sectorSize < 512 || sectorSize > 65536 || (sectorSize & (sectorSize - 1))) return false;
  if (padding < 0 || padding > kMaxPadding) return false;
  window_ = window;
  sectorSize_ = sectorSize;
  // One more sector for each bitmap sector the look-ahead spans.
  lookAhead_ = lookAhead + lookAhead / (8 * sectorSize);
  // A threshold of 0 or less becomes 1, so every nonempty run is traced.
  threshold_ = std::max<int64_t>(threshold, 1);
  padding_ = padding;
  // The ring has to hold everything from the oldest sector not yet inspected to the newest one, so
  // it is sized as look-ahead plus padding plus window-sized margins.
  slots_ = size_t(lookAhead_) + 3 * size_t(window_) + size_t(padding_);
  classes_.assign(slots_, kZero);
  bytes_.assign(slots_ * sectorSize_, 0);
  started_ = false;
  runCount_ = 0;
  runFirst_ = -1;
  reported_ = 0;
  return true;
}

// Stops at the first byte that is neither 0x00 nor 0xFF. Both values present gives a candidate,
// only 0xFF gives full, and only 0x00 (or no bytes at all) gives zero.
uint8_t VhdBitmapFinder::Classify(const uint8_t* s, uint32_t bytes) {
  bool zero = false, full = false;
  for (uint32_t i = 0; i < bytes; ++i) {
    if (s[i] == 0x00) zero = true;
    else if (s[i] == 0xFF) full = true;
    else return kData;
  }
  if (zero && full) return kCandidate;
  return full ? kFull : kZero;
}

void VhdBitmapFinder::AddRange(int64_t firstSector, const uint8_t* data, uint64_t bytes) {
  if (slots_ == 0 || firstSector < 0) return;
  // Input that does not continue exactly at end_ closes the current stream first; the new range
  // then starts a fresh one with its own origin.
  if (started_ && firstSector != end_) Flush();
  if (!started_) {
    origin_ = end_ = next_ = firstSector;
    started_ = true;
  }
  const uint64_t sectors = bytes / sectorSize_;
  for (uint64_t done = 0; done < sectors;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(window_, sectors - done));
    Append(data ? data + done * sectorSize_ : nullptr, n);
    done += n;
  }
  // For example, 1000 bytes on 512-byte sectors gives one whole sector plus a 488-byte tail, which
  // becomes a second sector padded with zeros.
  if (const uint32_t tail = uint32_t(bytes % sectorSize_)) {
    // A last partial sector counts as if zeros completed it.
    std::vector<uint8_t> last(sectorSize_, 0);
    if (data) memcpy(last.data(), data + sectors * sectorSize_, tail);
    Append(last.data(), 1);
  }
}

void VhdBitmapFinder::Append(const uint8_t* data, uint32_t sectors) {
  for (uint32_t i = 0; i < sectors; ++i) {
    const size_t slot = Slot(end_);
    const uint8_t* s = data ? data + size_t(i) * sectorSize_ : nullptr;
    // A null data pointer classifies every sector as zero, which is how Flush pushes pending
    // sectors through.
    const uint8_t c = s ? Classify(s, sectorSize_) : uint8_t(kZero);
    classes_[slot] = c;
    if (c == kCandidate) memcpy(bytes_.data() + slot * sectorSize_, s, sectorSize_);
    ++end_;
  }
  // A sector is inspected once the sectors it describes are in.
  const int64_t need = padding_ + int64_t(lookAhead_);
  while (next_ + need <= end_) Inspect(next_++);
}

bool VhdBitmapFinder::Confirmed(int64_t sector) const {
  const uint8_t* bits = bytes_.data() + Slot(sector) * sectorSize_;
  // Defaults give min(4096, 4096) = 4096 bits, so all 512 bytes of the candidate are checked.
  const uint32_t span = std::min<uint32_t>(8 * sectorSize_, lookAhead_ - 1);
  for (uint32_t k = 0; k < span / 8; ++k) {
    if (bits[k] != 0x00) continue;  // sectors in the file: anything goes
    // Byte k covers the eight sectors starting 1 + padding + 8k after the candidate: with padding
    // 0, candidate 100 and k = 0, that is sectors 101 to 108, all of which must be zero sectors.
    const int64_t first = sector + 1 + padding_ + int64_t(k) * 8;
    for (int64_t q = first; q < first + 8; ++q)
      if (classes_[Slot(q)] != kZero) return false;
  }
  return true;
}

void VhdBitmapFinder::Inspect(int64_t sector) {
  // A sector that is not a candidate leaves the run unchanged.
  if (classes_[Slot(sector)] != kCandidate) return;
  if (!Confirmed(sector)) {
    EndRun();
    return;
  }
  if (runCount_ == 0) runFirst_ = sector;
  ++runCount_;
}

void VhdBitmapFinder::EndRun() {
  if (runCount_ >= threshold_) {
    TracePrintfA("VHD bm @ %I64d %ld\n", runFirst_, int32_t(std::min<int64_t>(runCount_, INT32_MAX)));
    ++reported_;
  }
  runCount_ = 0;
  runFirst_ = -1;
}

void VhdBitmapFinder::Flush() {
  if (!started_) return;
  const int64_t last = end_;
  // Zero windows are appended until every real sector has been inspected, and always at least
  // four. With the defaults, the four windows (8192 sectors) already exceed the 4097-sector lag.
  // The zero sectors are never candidates, so they do not extend the run.
  for (int chunk = 0; chunk < 4 || next_ < last; ++chunk) Append(nullptr, window_);
  EndRun();
  started_ = false;
}

std::unique_ptr<VhdBitmapFinder> MakeVhdBitmapFinder(const AppState& state) {
  if (!state.vhdBitmapFinder) return nullptr;
  auto finder = std::make_unique<VhdBitmapFinder>();
  // Fixed geometry of a 2048-sector window, 4096-sector look-ahead and 512-byte sectors; only the
  // threshold and padding come from the settings.
  if (!finder->Init(2048, 4096, 512, state.vhdBitmapFinder->minimumChainLength, state.vhdBitmapFinder->padding))
    return nullptr;
  return finder;
}
