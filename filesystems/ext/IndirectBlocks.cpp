/*
 * Tells blocks of 32-bit block pointers apart from other data for ext2/ext3 files that have lost
 * their inodes. IsIndirectBlock judges one block on its own, from the pointer ranges and from how
 * often neighbours differ by the stride. CheckDoubleIndirect reads each child named by a candidate
 * double-indirect block through the volume and runs IsIndirectBlock on each one. IndirectBlockList
 * holds a sorted, duplicate-free set of known indirect-block numbers loaded from text, and
 * CheckIndirectBlock counts how many of a block's entries are in that set. An empty set therefore
 * makes CheckIndirectBlock fail every block.
 */
#include "filesystems/ext/IndirectBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "filesystems/common/UnixVolume.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/FileIo.h"

namespace {

// A list file larger than this is not a list of block numbers.
constexpr off_t kMaxListBytes = 256ll << 20;

}  // namespace

bool IsIndirectBlock(const uint8_t* data, size_t bytes, uint64_t limit, uint32_t stride, uint32_t* pointers) {
  const size_t n = bytes / 4;
  if (!n || Le32(data) == 0) return false;
  uint32_t pairs = 0, steps = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    const uint32_t entry = Le32(data + 4 * i);
    if (entry == 0) break;
    if (entry <= 1 || entry >= limit) return false;
    if (i + 1 < n) {
      const uint32_t next = Le32(data + 4 * (i + 1));
      if (next) {
        ++pairs;
        // Widened to 64 bits so that entry + stride cannot wrap past 32 bits.
        if (uint64_t(next) == uint64_t(entry) + stride) steps += 2;
      }
    }
    // This runs only from the ninth entry on. A step adds 2 while a pair adds 1, so at least half
    // the neighbour pairs must be stride steps: 8 pairs with 4 steps give steps 8 and pass, but 3
    // steps give 6 < 8 and fail.
    if (i + 1 > 8 && steps < pairs) return false;
  }
  if (i < n) {
    // A list ended by a zero needs at least one pair of set neighbours, so a lone pointer followed
    // by zeros is refused. A block with no zero entry skips this test.
    if (!pairs) return false;
    for (size_t k = i * 4; k < bytes; ++k)
      if (data[k]) return false;
  }
  *pointers = uint32_t(i);
  return true;
}

// 4096-byte blocks give a stride of 4096 / 4 + 1 = 1025.
IndirectBlockList::IndirectBlockList(uint32_t sectorSize, int64_t, uint64_t volumeSectors, uint32_t blockSize, uint32_t,
                                     uint32_t minimumTripleEntries)
    : stride(blockSize / 4 + 1), minimumTriple(minimumTripleEntries) {
  // 4096-byte blocks on 512-byte sectors give 8 sectors per block, so 8,000,000 sectors make
  // 1,000,000 blocks. A zero sector size, or a block smaller than a sector, leaves 0 blocks, and
  // CheckIndirectBlock then refuses any set pointer.
  const uint32_t perBlock = sectorSize && blockSize >= sectorSize ? blockSize / sectorSize : 0;
  totalBlocks = perBlock ? volumeSectors / perBlock : 0;
}

bool IndirectBlockList::LoadFromFile(WStringView path) {
  const std::string name = ToUtf8(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ErrorMsg(nullptr, WString(path).c_str());
    return false;
  }
  struct stat st;
  std::string text;
  // Only a regular file of at most 256 MiB is read whole. Anything else ends in the read-error
  // message.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxListBytes;
  if (ok) {
    text.resize(size_t(st.st_size));
    ok = ReadFully(fd, text.data(), text.size()) == text.size();
  }
  ::close(fd);
  if (!ok) {
    VErrorMsg(u"The indirect block list %s cannot be read.", WString(path));
    return false;
  }
  LoadFromText(text.data(), text.size());
  return true;
}

void IndirectBlockList::LoadFromText(const char* text, size_t length) {
  numbers_.clear();
  outOfOrder_ = 0;
  uint32_t previous = 0;
  bool any = false;
  for (size_t at = 0; at < length;) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    // The line's leading decimal number, when it is positive and fits.
    uint64_t value = 0;
    size_t k = at;
    while (k < end && (text[k] == ' ' || text[k] == '\t')) ++k;
    bool digits = false;
    // The loop stops once the value passes UINT32_MAX, so value * 10 + 9 stays within 64 bits. A
    // line such as 4294967296 then fails the test below and is dropped.
    while (k < end && text[k] >= '0' && text[k] <= '9' && value <= UINT32_MAX) {
      value = value * 10 + uint64_t(text[k] - '0');
      digits = true;
      ++k;
    }
    if (digits && value > 0 && value <= UINT32_MAX) {
      // Order is judged in file order, before the sort. So 10 followed by 7 counts one line out of
      // order, yet both numbers are kept.
      if (any && value <= previous) {
        ++outOfOrder_;
        ShowMessage(kMbOk | kMbIconError, u"Indirect block numbers out of sequence");
      }
      numbers_.push_back(uint32_t(value));
      previous = uint32_t(value);
      any = true;
    }
    at = end + 1;
  }
  // The lookups are binary searches: sorted, each number once.
  std::sort(numbers_.begin(), numbers_.end());
  numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
  // marks_ runs parallel to numbers_, one mark per number.
  marks_.assign(numbers_.size(), 0);
  generation_ = 0;
}

bool IndirectBlockList::CheckIndirectBlock(const uint8_t* block, size_t bytes) {
  // Each call takes a new generation, so marks left by earlier blocks need no clearing. Only when
  // the 8-bit counter wraps to 0 are all marks cleared and counting restarted at 1.
  if (++generation_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    generation_ = 1;
  }
  const size_t n = bytes / 4;
  uint32_t listed = 0, unlisted = 0, steps = 0, previous = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    const uint32_t p = Le32(block + 4 * i);
    if (p == 0) break;
    if (p == 1 || p >= totalBlocks) return false;
    auto it = std::lower_bound(numbers_.begin(), numbers_.end(), p);
    if (it != numbers_.end() && *it == p) {
      uint8_t& mark = marks_[size_t(it - numbers_.begin())];
      if (mark == generation_) return false;
      mark = generation_;
      ++listed;
    } else if (i && uint64_t(p) == uint64_t(previous) + stride) {
      ++steps;
    } else {
      ++unlisted;
    }
    previous = p;
    // After 16 entries, a block with more unlisted than listed pointers fails at once.
    if (listed + unlisted > 16 && listed < unlisted) return false;
  }
  if (i == 0) return false;
  for (size_t k = i * 4; k < bytes; ++k)
    if (block[k]) return false;
  if (minimumTriple > 0) return listed >= minimumTriple && steps <= 1;
  return listed >= 10 && steps >= 1;
}

bool CheckDoubleIndirect(CUnixVol& v, const uint8_t* block, uint32_t* entries, uint32_t* lastUsed,
                         uint32_t* lastBlock) {
  const uint32_t n = v.clusterSize / 4;
  std::vector<uint8_t> child(v.clusterSize);
  uint32_t count = 0, used = 0, last = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t entry = Le32(block + 4 * i);
    if (entry == 0) {
      for (uint32_t k = i * 4; k < v.clusterSize; ++k)
        if (block[k]) return false;
      break;
    }
    // Each entry must lie in 2 .. totalBlocks - 1. An entry that follows a part-filled indirect
    // block fails, so only the last child may hold fewer than n pointers.
    if (entry < 2 || entry >= v.totalBlocks) return false;
    // Every indirect block before this one is full.
    if (count && used != n) return false;
    if (!v.ReadBlock(entry, child.data())) return false;
    uint32_t pointers = 0;
    if (!IsIndirectBlock(child.data(), v.clusterSize, v.totalBlocks, std::max<uint32_t>(1, v.fragsPerBlock), &pointers))
      return false;
    used = pointers;
    // pointers is at least 1 here, because IsIndirectBlock refuses a zero first entry.
    last = Le32(child.data() + 4 * (pointers - 1));
    ++count;
  }
  if (!count) return false;
  *entries = count;
  *lastUsed = used;
  *lastBlock = last;
  return true;
}
