// The name-value lists of a vdev label: XDR-encoded pairs, big-endian
// 32-bit words, nested lists inline after the pair that names them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZfsNvPair {
  std::string_view name;
  uint32_t type = 0;
  uint32_t count = 0;
  int depth = 0;          // 0 for the top list
  uint64_t number = 0;    // integer types
  std::string_view text;  // strings
};

// Called for every pair parsed, nested ones after the pair that holds them.
using ZfsNvVisitor = void (*)(const ZfsNvPair& pair, void* context);

// The 4 bytes of a list's stream header: XDR, written by a machine of
// either byte order.
bool IsZfsNvHeader(const uint8_t* bytes);

// Walks the list whose stream header is at `bytes` (at most `length`
// bytes): the number of pairs parsed, 0 when it is no list. A pair that
// does not fit ends the walk where it stands (the pairs before it count).
int WalkZfsNvList(const uint8_t* bytes, size_t length, ZfsNvVisitor visit, void* context);

// What the reader needs of a label's list.
struct ZfsLabelList {
  int pairs = 0;
  uint64_t asize = 0;   // the top-level vdev's allocatable bytes; 0 when absent
  uint32_t ashift = 0;  // its sector shift; 0 when absent
  uint64_t txg = 0;
  uint64_t version = 0;
  // The top-level vdev this device belongs to ("vdev_tree" "id"; -1 when
  // absent) and the pool's count of them ("vdev_children"; 0 when absent,
  // as before pool version 5000... or any list that leaves it out).
  std::string name;  // the pool's ("name"); empty when absent
  int64_t vdevId = -1;
  uint64_t vdevChildren = 0;
  // "features_for_read": the features a reader must know (names as the
  // list holds them, at most kMaxLabelFeatures).
  std::vector<std::string> features;
};
inline constexpr size_t kMaxLabelFeatures = 64;
ZfsLabelList ReadZfsLabelList(const uint8_t* bytes, size_t length);

// The pool's configuration as the MOS keeps it (a packed list): the count
// of top-level vdevs ("vdev_tree" "children"), 0 when it does not say.
uint64_t ZfsConfigTopVdevs(const uint8_t* bytes, size_t length);
