/*
 * Holds the file list's records and the recovered nodes they point to. FoundNodeStore keeps each
 * node's facts in columns ordered by insertion, found through per-block slot tables keyed by node
 * index, with the names packed into large byte chunks. ListStore keeps compact records that carry
 * a node index plus interned folder-path and type-text ids from two TextPools, the check states
 * and the running checked totals. Bulk check changes run in parallel slices that can pause for a
 * between callback. Node sizes are then summed through SizeMarks bitmaps in node order. Sorting is
 * done in two steps: BuildReordered builds a copy without changing the store, then SwapRecords
 * installs it.
 */
#include "ui/core/ListStore.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>
#include <unordered_set>

#include "foundation/Messages.h"
#include "ui/core/Parallel.h"

// ---- TextPool ----

size_t TextPool::Hash::operator()(WStringView s) const noexcept {
  // FNV-1a over the UTF-16 units.
  uint64_t h = 1469598103934665603ull;
  for (char16_t c : s) {
    h ^= uint16_t(c);
    h *= 1099511628211ull;
  }
  // On a 32-bit size_t only the low half of the 64-bit state is kept.
  return size_t(h);
}

// Clear also seeds the pool, so the empty text is always id 0.
TextPool::TextPool() { Clear(); }

void TextPool::Clear() {
  // Swapping with a fresh index frees its buckets, which clear() would keep.
  for (Index& shard : index_) Index().swap(shard);
  texts_.clear();
  texts_.emplace_back();
  // The empty text is entered as id 0, so Intern of an empty view returns 0 without adding a text.
  ShardOf(WStringView()).emplace(WStringView(texts_.back()), 0u);
}

// Returns the existing id for a duplicate text; otherwise the text is appended and its id is its
// position in texts_, so ids run 0, 1, 2… in first-seen order.
uint32_t TextPool::Intern(WStringView text) {
  Index& shard = ShardOf(text);
  auto it = shard.find(text);
  if (it != shard.end()) return it->second;
  const uint32_t id = uint32_t(texts_.size());
  texts_.emplace_back(text);
  shard.emplace(WStringView(texts_.back()), id);
  return id;
}

// Unlike Intern, this never adds a text: an unknown text yields kNotInterned.
uint32_t TextPool::Find(WStringView text) const {
  const Index& shard = ShardOf(text);
  auto it = shard.find(text);
  return it == shard.end() ? kNotInterned : it->second;
}

// An out-of-range id yields the empty text at id 0 rather than failing.
const WString& TextPool::Get(uint32_t id) const { return id < texts_.size() ? texts_[id] : texts_[0]; }

size_t TextPool::MemoryBytes() const {
  // An estimate: each text is counted as its string object plus four pointers of index-node
  // overhead.
  size_t bytes = texts_.size() * (sizeof(WString) + sizeof(void*) * 4);
  for (const Index& shard : index_) bytes += shard.bucket_count() * sizeof(void*);
  for (const WString& t : texts_)
    if (t.capacity() > 7) bytes += (t.capacity() + 1) * sizeof(char16_t);
  return bytes;
}

// Default walk, one node per call; facts is ignored because GetNode fills every fact, and missing
// nodes are skipped.
void ListNodeSource::VisitNodes(size_t begin, size_t end, unsigned facts, const NodeVisitor& fn) const {
  (void)facts;
  ListNodeInfo info;
  // Indexes past INT32_MAX cannot be expressed as node indexes, so the walk stops there.
  for (size_t i = begin; i < end && i <= size_t(INT32_MAX); ++i) {
    if (!GetNode(int32_t(i), info)) continue;
    const int32_t index = int32_t(i);
    fn(&index, &info, 1);
  }
}

// ---- FoundNodeStore ----

FoundNodeStore::FoundNodeStore() = default;
FoundNodeStore::~FoundNodeStore() = default;

// Each clear() is followed by shrink_to_fit so that the memory is actually released.
void FoundNodeStore::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  runs_.clear();
  runs_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
  count_ = 0;
  chunks_.clear();
  chunks_.shrink_to_fit();
  chunkUsed_ = 0;
}

// Narrow form: a length byte below kWideName, then one byte per unit. Wide form: the kWideName
// byte, a pad that makes the 16-bit length start at an even address, the length, then UTF-16
// units. The result packs the chunk number above kChunkShift and the byte offset below it.
uint32_t FoundNodeStore::StoreName(WStringView name) {
  const bool narrow = name.size() < kWideName && std::all_of(name.begin(), name.end(), [](char16_t c) { return c <= 0xFF; });
  // Header, at most one pad byte, the 16-bit length, the units.
  const size_t need = narrow ? 1 + name.size() : 4 + 2 * name.size();
  // The budget counts the longest wide name plus kNamePad bytes at each end of a chunk.
  static_assert(4 + 2 * 0xFFFF + 2 * kNamePad <= kChunkBytes, "any name fits in a chunk");
  // need is an upper bound, for example "abc" narrow needs 4 bytes and a 3-unit wide name needs
  // 10. A new chunk is started unless kNamePad bytes stay free after the name.
  if (chunks_.empty() || chunkUsed_ + need + kNamePad > kChunkBytes) {
    // Offsets are 32 bits: 4 GiB of names (some 200 million) at most.
    if (chunks_.size() >= (uint64_t(1) << 32) / kChunkBytes) throw std::bad_alloc();
    // Chunks are zero-filled, and each one begins with kNamePad unused bytes, so the first name in
    // a chunk has offset kNamePad.
    chunks_.emplace_back(new uint8_t[kChunkBytes]());
    chunkUsed_ = kNamePad;
  }
  uint8_t* const chunk = chunks_.back().get();
  uint8_t* const at = chunk + chunkUsed_;
  // Example: chunk 2, byte 40 gives (2 << kChunkShift) | 40.
  const uint32_t offset = uint32_t(((chunks_.size() - 1) << kChunkShift) | chunkUsed_);
  if (narrow) {
    at[0] = uint8_t(name.size());
    for (size_t i = 0; i < name.size(); ++i) at[1 + i] = uint8_t(name[i]);
    chunkUsed_ += 1 + name.size();
    return offset;
  }
  at[0] = kWideName;
  uint8_t* length = at + 1 + (reinterpret_cast<uintptr_t>(at + 1) & 1);
  const uint16_t size = uint16_t(name.size());
  std::memcpy(length, &size, sizeof size);
  std::memcpy(length + 2, name.data(), name.size() * sizeof(char16_t));
  // chunkUsed_ is taken from the real end, because the pad may or may not have been used.
  chunkUsed_ = size_t(length + 2 + name.size() * sizeof(char16_t) - chunk);
  return offset;
}

// Returns position + 1, or 0 for a negative index, a block never allocated or a node never added.
uint32_t FoundNodeStore::Slot(int32_t nodeIndex) const {
  if (nodeIndex < 0) return 0;
  const size_t index = size_t(nodeIndex), block = index >> kBlockShift;
  if (block >= slots_.size() || !slots_[block]) return 0;
  return slots_[block][index & (kBlockSize - 1)];
}

// Nodes with a negative index are dropped. Adding a node a second time overwrites its existing
// position; the earlier name bytes stay in their chunk.
void FoundNodeStore::Add(const FoundItem& item) {
  if (item.nodeIndex < 0) return;
  const size_t index = size_t(item.nodeIndex), block = index >> kBlockShift;
  WStringView name = item.name;
  if (name.size() > 0xFFFF) name = name.substr(0, 0xFFFF);
  // First, so that a store out of memory leaves no node without a name.
  const uint32_t nameOffset = StoreName(name);
  // Bits 8–10 hold the grade; a grade given in the flags wins over the condition.
  uint16_t flags = item.flags;
  if ((flags & 0x0700) == 0) {
    // The hand-over names the grade by its message: 328 good (3), 329 poor
    // (4), 674 unknown (7).
    if (item.condition == 328) flags |= 3 << 8;
    if (item.condition == 329) flags |= 4 << 8;
    if (item.condition == 674) flags |= 7 << 8;
  }
  size_t position;
  if (const uint32_t slot = Slot(item.nodeIndex)) {
    position = slot - 1;
  } else {
    // runs_ is grown together with slots_, so both have an entry for every block.
    if (block >= slots_.size()) {
      slots_.resize(block + 1);
      runs_.resize(block + 1);
    }
    if (!slots_[block]) slots_[block].reset(new uint32_t[kBlockSize]());
    position = count_;
    // A new column block is needed when count_ crosses a block boundary. Its arrays are left
    // uninitialised because every field at this position is written below.
    if ((position >> kBlockShift) >= blocks_.size()) {
      Block b;
      b.name.reset(new uint32_t[kBlockSize]);
      b.size.reset(new uint64_t[kBlockSize]);
      b.time.reset(new uint64_t[kBlockSize]);
      b.flags.reset(new Flags[kBlockSize]);
      blocks_.push_back(std::move(b));
    }
    const size_t within = index & (kBlockSize - 1);
    Run& run = runs_[block];
    // A run stays whole only while a block's nodes arrive as within 0, 1, 2… and take consecutive
    // positions starting at run.first; any other order marks it broken for good.
    if (run.broken || within != run.length || (within > 0 && position != run.first + within)) {
      run.broken = true;
    } else {
      if (within == 0) run.first = uint32_t(position);
      ++run.length;
    }
    // The slot table holds position + 1, so 0 still means absent.
    slots_[block][within] = uint32_t(++count_);
  }
  const Block& b = blocks_[position >> kBlockShift];
  const size_t at = position & (kBlockSize - 1);
  b.name[at] = nameOffset;
  b.size[at] = item.size;
  b.time[at] = item.time;
  // found keeps the grade as it was at Add, which ResetRecoveryResults later restores.
  b.flags[at] = Flags{flags, item.volumeIndex, (item.flags2 & 0x0002) != 0, uint8_t((flags & 0x0700) >> 8)};
}

// Only the facts whose bits are set are written; the other fields of out keep whatever they held.
inline void FoundNodeStore::Fill(size_t position, unsigned facts, ListNodeInfo& out) const {
  const Block& b = blocks_[position >> kBlockShift];
  const size_t at = position & (kBlockSize - 1);
  if (facts & kNodeName) {
    const StoredName name = DecodeName(NameAt(chunks_.data(), b.name[at]));
    if (name.wide) {
      // Wide names point straight into chunk memory, valid until the store is cleared.
      out.name = WStringView(name.Wide(), name.size);
    } else {
      // Narrow names are widened into out.nameUnits, and out.name then points into out itself.
      for (size_t i = 0; i < name.size; ++i) out.nameUnits[i] = char16_t(name.Narrow()[i]);
      out.name = WStringView(out.nameUnits, name.size);
    }
  }
  if (facts & kNodeSize) out.size = b.size[at];
  if (facts & kNodeTime) out.time = b.time[at];
  if (facts & kNodeFlags) {
    const Flags& f = b.flags[at];
    out.flags = f.flags;
    out.volumeIndex = f.volumeIndex;
    // firstByte is the low byte of the stored flags.
    out.firstByte = uint8_t(f.flags & 0xFF);
    out.folder = f.folder;
  }
}

bool FoundNodeStore::GetNode(int32_t nodeIndex, ListNodeInfo& out) const {
  return GetNodeFacts(nodeIndex, kNodeAllFacts, out);
}

bool FoundNodeStore::GetNodeFacts(int32_t nodeIndex, unsigned facts, ListNodeInfo& out) const {
  const uint32_t slot = Slot(nodeIndex);
  if (slot == 0) return false;
  Fill(slot - 1, facts, out);
  return true;
}

// Gives the name in its stored encoding, with no widening copy.
bool FoundNodeStore::GetStoredName(int32_t nodeIndex, StoredName& out) const {
  const uint32_t slot = Slot(nodeIndex);
  if (slot == 0) return false;
  out = DecodeName(NameAt(chunks_.data(), blocks_[(slot - 1) >> kBlockShift].name[(slot - 1) & (kBlockSize - 1)]));
  return true;
}

// Walks node indexes in ascending order one slot block at a time and skips blocks with no slot
// table. fn gets batches of present nodes only.
void FoundNodeStore::VisitNodes(size_t begin, size_t end, unsigned facts, const NodeVisitor& fn) const {
  // Runs of up to kRun nodes gathered into a small array (in the first
  // level cache), one call per run.
  constexpr size_t kRun = 64, kAhead = 64;
  int32_t indexes[kRun];
  ListNodeInfo infos[kRun];
  // Indexes at or past NodeIndexBound() are never visited.
  end = std::min(end, NodeIndexBound());
  while (begin < end) {
    const size_t block = begin >> kBlockShift;
    const size_t stop = std::min(end, (block + 1) << kBlockShift);
    if (const uint32_t* slots = slots_[block].get()) {
      size_t k = 0;
      for (size_t i = begin; i < stop; ++i) {
        // The names lie apart from the index column: asked for early, they
        // come from memory while the nodes before them are filled in.
        if ((facts & kNodeName) && i + kAhead < stop)
          if (const uint32_t ahead = slots[(i + kAhead) & (kBlockSize - 1)])
            __builtin_prefetch(NameAt(chunks_.data(), blocks_[(ahead - 1) >> kBlockShift].name[(ahead - 1) & (kBlockSize - 1)]));
        // The prefetch looks only within the current block; nodes near a block's end get none.
        const uint32_t slot = slots[i & (kBlockSize - 1)];
        if (slot == 0) continue;
        indexes[k] = int32_t(i);
        Fill(slot - 1, facts, infos[k]);
        if (++k == kRun) {
          // indexes and infos are reused for the next batch, and narrow names point into infos, so
          // fn must copy what it keeps.
          fn(indexes, infos, k);
          k = 0;
        }
      }
      if (k) fn(indexes, infos, k);
    }
    begin = stop;
  }
}

// Only the grade bits 8–10 are replaced; the other flag bits and found stay as they are.
void FoundNodeStore::SetStatusBits(int32_t nodeIndex, uint16_t statusBits) {
  if (const uint32_t slot = Slot(nodeIndex)) {
    Flags& f = blocks_[(slot - 1) >> kBlockShift].flags[(slot - 1) & (kBlockSize - 1)];
    f.flags = uint16_t((f.flags & ~0x0700) | (statusBits & 0x0700));
  }
}

// Puts every position's grade back to the one saved at Add, undoing SetStatusBits.
void FoundNodeStore::ResetRecoveryResults() {
  for (size_t position = 0; position < count_; position++) {
    Flags& f = blocks_[position >> kBlockShift].flags[position & (kBlockSize - 1)];
    f.flags = uint16_t((f.flags & ~0x0700) | (f.found << 8));
  }
}

// Counts slot blocks that exist, full column blocks, vector capacities and every name chunk at its
// full size.
size_t FoundNodeStore::MemoryBytes() const {
  size_t slotBlocks = 0;
  for (const auto& b : slots_) slotBlocks += b ? 1 : 0;
  constexpr size_t kPerPosition = sizeof(uint32_t) + 2 * sizeof(uint64_t) + sizeof(Flags);
  return slotBlocks * kBlockSize * sizeof(uint32_t) + blocks_.size() * kBlockSize * kPerPosition +
         slots_.capacity() * (sizeof(void*) + sizeof(Run)) + blocks_.capacity() * sizeof(Block) +
         chunks_.size() * kChunkBytes + chunks_.capacity() * sizeof(void*);
}

// ---- type texts and paths ----

WString LowerExtension(WStringView name) {
  // Uses the last dot, so "a.TAR.GZ" gives "gz", and a name ending in a dot gives an empty
  // extension.
  const size_t dot = name.rfind(u'.');
  if (dot == WStringView::npos) return {};
  WString ext(name.substr(dot + 1));
  // Only ASCII A–Z are lowered.
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return ext;
}

WString FoundItemTypeText(WStringView name, uint8_t language, const TypeLookup& lookup) {
  const size_t dot = name.rfind(u'.');
  // With no dot at all the text is just message 164.
  if (dot == WStringView::npos) return Msg(164);
  const WString lower = LowerExtension(name);
  // A lookup answer that is not empty wins.
  if (lookup) {
    WString hit = lookup(lower);
    if (!hit.empty()) return hit;
  }
  // Otherwise the extension is upper-cased (ASCII only) and joined to message 164. For example
  // "photo.Jpg" becomes "JPG" + ' ' + message 164, with '-' instead of the space when language is
  // 1.
  WString text = lower;
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  text += language == 1 ? u'-' : u' ';
  text += Msg(164);
  return text;
}

WString TrimFolderPath(WStringView path) {
  // One trailing backslash is dropped, so "C:\dir\" becomes "C:\dir", while a lone "\" is kept.
  if (path.size() > 1 && path.back() == u'\\') path.remove_suffix(1);
  return WString(path);
}

// ---- ListStore ----

ListStore::ListStore() { Clear(); }
ListStore::~ListStore() = default;

// Also empties both text pools, which leaves each with only the empty text at id 0.
void ListStore::Clear() {
  blocks_.clear();
  count_ = 0;
  paths_.Clear();
  types_.Clear();
  // Assigning a fresh vector releases the old capacity; reserve then restores a small starting
  // buffer.
  displayed_ = std::vector<uint32_t>();
  displayed_.reserve(1024);
  pending_ = std::vector<uint32_t>();
  pending_.reserve(1024);
  visibleRowCache_ = kNoRow;
  checkedFiles_ = 0;
  checkedBytes_ = 0;
  ClearPassBits();
  // Bumping orderGeneration_ lets holders of row positions see that the order they knew is gone.
  ++orderGeneration_;
}

// Records live in fixed blocks of 1 << kBlockShift, so appending never moves an existing record.
// The return value is the new record's index.
size_t ListStore::AppendRecord(const ListRecord& record) {
  if ((count_ >> kBlockShift) >= blocks_.size())
    blocks_.emplace_back(new ListRecord[size_t(1) << kBlockShift]);
  At(count_) = record;
  if (filterActive_) {
    // A record appended under a filter has not been tested: it passes
    // until the next pass.
    if ((count_ >> 3) >= passBits_.size()) passBits_.resize((count_ >> 3) + 1, 0xFF);
  }
  return count_++;
}

// Stores 32-bit ids instead of the folder and type strings; repeated texts are stored once in
// their pools.
size_t ListStore::Append(int32_t nodeIndex, WStringView folderPath, WStringView typeText) {
  ListRecord r;
  r.flags = kNewFileRecordFlags;
  r.nodeIndex = nodeIndex;
  r.pathId = paths_.Intern(folderPath);
  r.typeId = types_.Intern(typeText);
  return AppendRecord(r);
}

// Counts whole record blocks, pool estimates, the capacities of displayed_ and pending_ at 4 bytes
// per entry, and the pass bitmap.
size_t ListStore::MemoryBytes() const {
  return blocks_.size() * (sizeof(ListRecord) << kBlockShift) + blocks_.capacity() * sizeof(void*) +
         paths_.MemoryBytes() + types_.MemoryBytes() + (displayed_.capacity() + pending_.capacity()) * 4 +
         passBits_.capacity();
}

// Gives 0 when there is no node source or the node is absent, so totals never fail on a missing
// node.
static uint64_t NodeSize(const ListNodeSource* nodes, int32_t nodeIndex) {
  ListNodeInfo info;
  if (nodes && nodes->GetNodeFacts(nodeIndex, ListNodeSource::kNodeSize, info)) return info.size;
  return 0;
}

// checkedBytes_ is 128-bit so that parallel sums cannot overflow; the result is clamped to the
// int64 range.
int64_t ListStore::CheckedBytes() const { return SaturateToInt64(checkedBytes_); }

void ListStore::AdjustTotals(int64_t files, __int128 bytes) {
  checkedFiles_ += files;
  checkedBytes_ += bytes;
}

void ListStore::SetTotals(int64_t files, __int128 bytes) {
  checkedFiles_ = files;
  checkedBytes_ = bytes;
}

bool ListStore::SetCheck(size_t i, uint8_t state, const ListNodeSource* nodes) {
  // Only on and off can be set; any other state is refused.
  if (i >= count_ || (state != kCheckOn && state != kCheckOff)) return false;
  ListRecord& r = At(i);
  const uint8_t old = r.flags & kRowCheckMask;
  // Setting a record to the state it already has changes nothing, so the totals are not counted
  // twice.
  if (old == state) return false;
  r.flags = uint8_t((r.flags & ~kRowCheckMask) | state);
  // Turning on from any state adds the record, but turning off subtracts only when it was on
  // before.
  if (state == kCheckOn) {
    ++checkedFiles_;
    checkedBytes_ += NodeSize(nodes, r.nodeIndex);
  } else if (old == kCheckOn) {
    --checkedFiles_;
    checkedBytes_ -= NodeSize(nodes, r.nodeIndex);
  }
  return true;
}

// Any state other than on, including a third state, becomes on.
bool ListStore::Toggle(size_t i, const ListNodeSource* nodes) {
  if (i >= count_) return false;
  return SetCheck(i, CheckState(i) == kCheckOn ? kCheckOff : kCheckOn, nodes);
}

// Returns how many records changed.
size_t ListStore::SetCheckBelow(const std::vector<WString>& folders, uint8_t state, const ListNodeSource* nodes) {
  if (folders.empty() || count_ == 0) return 0;
  // The set holds views into folders, which stay valid for the call.
  std::unordered_set<WStringView> wanted(folders.begin(), folders.end());
  // Each interned path is judged once, by its own prefixes (one look-up per
  // level), so the work grows with paths and records, not with folders.
  std::vector<uint8_t> below(paths_.Count(), 0);
  // Id 0 is the empty path and is never below anything.
  for (uint32_t id = 1; id < paths_.Count(); ++id) {
    const WStringView p = paths_.Get(id);
    bool hit = wanted.count(p) != 0;
    // Prefixes end just before each backslash: "C:\a\b" tests "C:\a\b", then "C:" and "C:\a". A
    // folder given with a trailing backslash matches only an identical path.
    for (size_t at = p.find(u'\\'); !hit && at != WStringView::npos; at = p.find(u'\\', at + 1))
      hit = wanted.count(p.substr(0, at)) != 0;
    below[id] = hit;
  }
  size_t changed = 0;
  for (size_t i = 0; i < count_; ++i) {
    const ListRecord& r = At(i);
    // Only file records that pass the filter are changed.
    if (r.pathId < below.size() && below[r.pathId] && (r.flags & kRowFileRecord) && Passes(i) &&
        SetCheck(i, state, nodes))
      ++changed;
  }
  return changed;
}

namespace {

// first is the starting slice when a between callback is given, min and max bound the adaptive
// slice, and grain is the smallest parallel part.
struct SliceSizes {
  size_t first, min, max, grain;
};
// Record slices start at 262,144 records and are kept between 65,536 and 4,194,304.
constexpr SliceSizes kRecordSlices{size_t(1) << 18, size_t(1) << 16, size_t(1) << 22, size_t(1) << 14};
// Bitmap words (64 nodes each).
constexpr SliceSizes kMarkSlices{size_t(1) << 12, size_t(1) << 10, size_t(1) << 16, size_t(1) << 8};

// Runs fn over [0, count) in slices, each split into parallel parts that
// return the change of the totals they made; the changes are added up.
// With a window to keep answering (between), each slice is sized from the
// last one's time to take about 40 ms, whatever the machine's load.
template <class Fn>
void ForSlices(size_t count, const SliceSizes& sizes, int64_t& files, __int128& bytes,
               const std::function<void()>& between, Fn fn) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kSliceTime = std::chrono::milliseconds(40);
  // Without a between callback every slice is the largest size.
  size_t slice = between ? sizes.first : sizes.max;
  for (size_t first = 0; first < count;) {
    // between runs before every slice except the first, and it sees the totals already counted.
    if (first > 0 && between) between();
    const size_t n = std::min(slice, count - first);
    const Clock::time_point start = Clock::now();
    const unsigned parts = ParallelParts(n, sizes.grain);
    // One accumulator per part, so that no two threads add to the same counter.
    std::vector<int64_t> f(parts, 0);
    std::vector<__int128> b(parts, 0);
    ParallelFor(n, sizes.grain,
                [&](size_t begin, size_t end, unsigned part) { fn(first + begin, first + end, f[part], b[part]); });
    for (unsigned p = 0; p < parts; ++p) {
      files += f[p];
      bytes += b[p];
    }
    first += n;
    // Only a full slice is timed. Example: 262,144 records in 20 ms gives 524,288 next; in 80 ms
    // it gives 131,072.
    if (between && n == slice) {
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      const double want = std::chrono::duration<double>(kSliceTime).count();
      // At most doubling per slice, so one quick slice cannot make the next
      // one long.
      const double next = took > 0 ? double(n) * want / took : double(2 * n);
      slice = std::clamp(size_t(std::min(next, double(2 * n))), sizes.min, sizes.max);
    }
  }
}

// The sizes of the records a pass checks or unchecks. Looking each one up
// as the records go is a few cache misses per record once the list is
// sorted; instead the pass marks the node in a bitmap (small enough to stay
// in cache) and the marked nodes' sizes are summed afterwards in node
// order, where they lie together.
class SizeMarks {
 public:
  // The bitmaps cover [0, NodeIndexBound()), rounded up to whole 64-bit words; with no node source
  // both are empty.
  explicit SizeMarks(const ListNodeSource* nodes)
      : nodes_(nodes), bound_(nodes ? nodes->NodeIndexBound() : 0), added_((bound_ + 63) / 64),
        removed_((bound_ + 63) / 64) {}

  // What to add to the bytes at once: 0 when the node was marked, its size
  // when it cannot be (no bitmap for it, or a second record of one node).
  uint64_t Add(int32_t nodeIndex) { return Mark(added_, nodeIndex); }
  uint64_t Remove(int32_t nodeIndex) { return Mark(removed_, nodeIndex); }

  // Adds the marked nodes' sizes to the bytes (added minus removed).
  void Sum(int64_t& files, __int128& bytes, const std::function<void()>& between) const {
    ForSlices(added_.size(), kMarkSlices, files, bytes, between,
              [&](size_t begin, size_t end, int64_t&, __int128& sum) {
                constexpr unsigned kSize = ListNodeSource::kNodeSize;
                ListNodeInfo info;
                for (size_t w = begin; w < end; ++w) {
                  for (uint64_t x = added_[w].load(std::memory_order_relaxed); x; x &= x - 1)
                    if (nodes_->GetNodeFacts(int32_t(w * 64 + size_t(std::countr_zero(x))), kSize, info))
                      sum += info.size;
                  for (uint64_t x = removed_[w].load(std::memory_order_relaxed); x; x &= x - 1)
                    if (nodes_->GetNodeFacts(int32_t(w * 64 + size_t(std::countr_zero(x))), kSize, info))
                      sum -= info.size;
                }
              });
  }

 private:
  uint64_t Mark(std::vector<std::atomic<uint64_t>>& bits, int32_t nodeIndex) {
    if (nodeIndex >= 0 && size_t(nodeIndex) < bound_ && size_t(nodeIndex) <= size_t(INT32_MAX)) {
      const uint64_t bit = uint64_t(1) << (size_t(nodeIndex) & 63);
      // fetch_or makes marking from parallel parts race-free. Only the first record of a node sets
      // the bit and returns 0; a second one gets its size at once, so every record is counted.
      if ((bits[size_t(nodeIndex) >> 6].fetch_or(bit, std::memory_order_relaxed) & bit) == 0) return 0;
    }
    // Nodes outside the bitmap are sized straight away.
    return NodeSize(nodes_, nodeIndex);
  }

  const ListNodeSource* nodes_;
  size_t bound_;
  std::vector<std::atomic<uint64_t>> added_, removed_;
};

}  // namespace

// Only records that pass the filter and differ from the target state change. A record leaving a
// third state for off does not touch the totals.
void ListStore::SetAll(bool check, const ListNodeSource* nodes, const std::function<void()>& between) {
  const uint8_t state = check ? kCheckOn : kCheckOff;
  SizeMarks marks(nodes);
  // The record pass adds the file counts at once, but most sizes only as marks.
  ForSlices(count_, kRecordSlices, checkedFiles_, checkedBytes_, between,
            [&](size_t begin, size_t end, int64_t& files, __int128& bytes) {
              for (size_t i = begin; i < end; ++i) {
                ListRecord& r = At(i);
                const uint8_t old = r.flags & kRowCheckMask;
                if (old == state || !Passes(i)) continue;
                r.flags = uint8_t((r.flags & ~kRowCheckMask) | state);
                if (state == kCheckOn) {
                  ++files;
                  bytes += marks.Add(r.nodeIndex);
                } else if (old == kCheckOn) {
                  --files;
                  bytes -= marks.Remove(r.nodeIndex);
                }
              }
            });
  // Until Sum returns, checkedBytes_ lacks the sizes of marked nodes.
  if (between) between();
  marks.Sum(checkedFiles_, checkedBytes_, between);
}

// Checked records become unchecked and every other passing record, including a third state,
// becomes checked.
void ListStore::InvertAll(const ListNodeSource* nodes, const std::function<void()>& between) {
  SizeMarks marks(nodes);
  ForSlices(count_, kRecordSlices, checkedFiles_, checkedBytes_, between,
            [&](size_t begin, size_t end, int64_t& files, __int128& bytes) {
              for (size_t i = begin; i < end; ++i) {
                if (!Passes(i)) continue;
                ListRecord& r = At(i);
                // Two records of one node can land in both bitmaps; their sizes then cancel in
                // Sum.
                const bool on = (r.flags & kRowCheckMask) == kCheckOn;
                r.flags = uint8_t((r.flags & ~kRowCheckMask) | (on ? kCheckOff : kCheckOn));
                if (on) {
                  --files;
                  bytes -= marks.Remove(r.nodeIndex);
                } else {
                  ++files;
                  bytes += marks.Add(r.nodeIndex);
                }
              }
            });
  if (between) between();
  marks.Sum(checkedFiles_, checkedBytes_, between);
}

// Rebuilds the totals from scratch, counting only checked records that pass the filter.
void ListStore::RecountTotals(const ListNodeSource* nodes, const std::function<void()>& between) {
  checkedFiles_ = 0;
  checkedBytes_ = 0;
  SizeMarks marks(nodes);
  ForSlices(count_, kRecordSlices, checkedFiles_, checkedBytes_, between,
            [&](size_t begin, size_t end, int64_t& files, __int128& bytes) {
              for (size_t i = begin; i < end; ++i)
                if (CheckState(i) == kCheckOn && Passes(i)) {
                  ++files;
                  bytes += marks.Add(At(i).nodeIndex);
                }
            });
  if (between) between();
  marks.Sum(checkedFiles_, checkedBytes_, between);
}

// Pairs are swapped from both ends in parallel; for an odd count the middle record stays in place.
void ListStore::ReverseRecords() {
  if (count_ < 2) return;
  ++orderGeneration_;
  const size_t half = count_ / 2;
  ParallelFor(half, 1 << 18, [&](size_t begin, size_t end, unsigned) {
    for (size_t a = begin; a < end; ++a) std::swap(At(a), At(count_ - 1 - a));
  });
  // Passes still reads the old bitmap here, so new row i takes the bit of old row count_-1-i; bits
  // run from the high bit of each byte.
  if (filterActive_ && !passBits_.empty()) {
    std::vector<uint8_t> bits((count_ + 7) / 8, 0);
    for (size_t i = 0; i < count_; ++i)
      if (Passes(count_ - 1 - i)) bits[i >> 3] |= uint8_t(0x80u >> (i & 7));
    passBits_ = std::move(bits);
  }
}

// Reads only, so it can run while the store is in use. order[i] is the current index of the record
// that will sit at row i.
ListStore::Reordered ListStore::BuildReordered(const std::vector<uint32_t>& order) const {
  Reordered out;
  out.count = order.size();
  // Rounds up to whole blocks, for example 70,000 records with blocks of 65,536 need 2.
  const size_t blocks = (out.count + (size_t(1) << kBlockShift) - 1) >> kBlockShift;
  out.blocks.resize(blocks);
  for (auto& b : out.blocks) b.reset(new ListRecord[size_t(1) << kBlockShift]);
  ParallelFor(out.count, 1 << 16, [&](size_t begin, size_t end, unsigned) {
    for (size_t i = begin; i < end; ++i) out.blocks[i >> kBlockShift][i & kBlockMask] = At(order[i]);
  });
  if (filterActive_) {
    out.passBits.assign((out.count + 7) / 8, 0);
    // Whole bytes per part, so that no two parts write one byte.
    ParallelFor(out.passBits.size(), 1 << 15, [&](size_t begin, size_t end, unsigned) {
      for (size_t i = begin * 8; i < std::min(end * 8, out.count); ++i)
        if (Passes(order[i])) out.passBits[i >> 3] |= uint8_t(0x80u >> (i & 7));
    });
  }
  return out;
}

// A copy built for a different record count is ignored, so a list that grew or shrank since it was
// built is left as it is.
void ListStore::SwapRecords(Reordered& reordered) {
  if (reordered.count != count_) return;
  blocks_.swap(reordered.blocks);
  if (filterActive_) passBits_.swap(reordered.passBits);
  ++orderGeneration_;
}

void ListStore::CommitPending() {
  const size_t need = displayed_.size() + pending_.size();
  // Capacity grows in steps of 1024, for example need 2500 reserves 3072.
  if (need > displayed_.capacity()) displayed_.reserve((need + 1023) / 1024 * 1024);
  displayed_.insert(displayed_.end(), pending_.begin(), pending_.end());
  // pending_ is replaced to free its memory and then given a fresh 1024-entry buffer.
  pending_ = std::vector<uint32_t>();
  pending_.reserve(1024);
}

void ListStore::ReverseDisplayed() { std::reverse(displayed_.begin(), displayed_.end()); }

// Searches displayed_[first..last] for entry and returns its row or -1; last is clamped to the
// list's end.
int64_t ListStore::FindVisibleRow(uint32_t entry, size_t first, size_t last) {
  if (displayed_.empty() || first > last || first >= displayed_.size()) return -1;
  last = std::min(last, displayed_.size() - 1);
  // The search starts at the last hit when it lies in range and wraps around. For example, with a
  // cache of 50 in 0..99 it scans 50..99, then 0..49.
  const size_t start = visibleRowCache_ >= first && visibleRowCache_ <= last ? visibleRowCache_ : first;
  for (size_t i = start; i <= last; ++i)
    if (displayed_[i] == entry) return int64_t(visibleRowCache_ = i);
  for (size_t i = first; i < start; ++i)
    if (displayed_[i] == entry) return int64_t(visibleRowCache_ = i);
  return -1;
}
