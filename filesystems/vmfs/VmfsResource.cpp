/*
 * Parses and checks the header of a VMFS resource file, and reads the file's fixed-size items
 * through a cache that holds one cluster. A reader is either primed with the bootstrap's bytes as
 * cluster 0, or given the file's runs and size. After that, Item loads whichever cluster is asked
 * for, reading it in aligned 4 KiB units and noting which units the drive zero-filled. Pointers
 * returned by Item point into the cache and hold only until the next load overwrites it or
 * reallocates it.
 */
#include "filesystems/vmfs/VmfsResource.h"

#include <algorithm>
#include <cstring>

#include "filesystems/vmfs/Definitions.h"
#include "foundation/ByteOrder.h"
#include "platform/Memory.h"
#include "volumes/Volume.h"

using namespace vmfs;

// Resources are laid out group after group: cluster k lies in group k / C, at slot k % C, after
// the group's C cluster headers and the file header. E.g. with C = 16 and k = 17 the offset is G +
// one cluster's bytes + 16 cluster headers + H. The sum is done in 128 bits.
bool VmfsResourceHeader::ClusterOffset(uint32_t k, uint64_t* at) const {
  if (!clustersPerGroup || uint64_t(k) >= uint64_t(groups) * clustersPerGroup) return false;
  const unsigned __int128 o = (unsigned __int128)(k / clustersPerGroup) * groupSize +
                              (unsigned __int128)(k % clustersPerGroup) * ClusterBytes() +
                              uint64_t(clustersPerGroup) * kResClusterHeaderBytes + headerSize;
  // Offsets beyond half the 64-bit range are refused, which keeps the result within a signed
  // 64-bit position.
  if (o > UINT64_MAX / 2) return false;
  *at = uint64_t(o);
  return true;
}

// Fields are read into a local and copied to out only once every check passes, so a refused header
// leaves out untouched. A null out just runs the tests.
bool ReadVmfsResourceHeader(std::span<const uint8_t> bytes, VmfsResourceHeader* out) {
  VmfsResourceHeader h;
  if (bytes.size() < kResHeaderBytes) return false;
  const uint8_t* s = bytes.data();
  h.perCluster = Le32(s + kResPerCluster);
  h.clustersPerGroup = Le32(s + kResClustersPerGroup);
  h.headerSize = Le32(s + kResHeaderSize);
  h.resourceSize = Le32(s + kResSize);
  h.groupSize = Le32(s + kResGroupSize);
  h.total = Le32(s + kResTotal);
  h.groups = Le32(s + kResGroups);
  if (!h.perCluster || !h.clustersPerGroup || !h.resourceSize || h.resourceSize % kResSizeUnit) return false;
  if (!h.total || !h.groups) return false;
  const unsigned __int128 g = (unsigned __int128)h.perCluster * h.clustersPerGroup * h.resourceSize +
                              uint64_t(h.clustersPerGroup) * kResClusterHeaderBytes;
  if (g != h.groupSize) return false;
  if ((unsigned __int128)h.groups * h.clustersPerGroup * h.perCluster < h.total) return false;
  if (out) *out = h;
  return true;
}

bool IsVMFSFileDescriptor(std::span<const uint8_t> header) { return ReadVmfsResourceHeader(header, nullptr); }

VmfsResourceReader::~VmfsResourceReader() { AlignedFree(cache_); }

// The buffer only grows. A larger request frees the old buffer first, so its contents are lost,
// and a failed allocation leaves no buffer and a size of 0.
bool VmfsResourceReader::Hold(size_t bytes) {
  if (bytes <= cacheBytes_) return true;
  AlignedFree(cache_);
  cacheBytes_ = 0;
  cache_ = static_cast<uint8_t*>(AlignedAlloc(bytes));
  if (!cache_) return false;
  cacheBytes_ = bytes;
  return true;
}

bool VmfsResourceReader::Prime(const uint8_t* bytes, size_t count) {
  cached_ = -1;
  if (!count || !Hold((count + 4095) / 4096 * 4096)) return false;
  memcpy(cache_, bytes, count);
  filled_.assign((count + kClusterBytes - 1) / kClusterBytes, false);
  first_ = 0;
  held_ = count;
  cached_ = 0;
  return true;
}

bool VmfsResourceReader::Load(CVol& v, uint32_t cluster) {
  // While only the bootstrap's cluster is held, that one stays.
  if (!runs) return false;
  cached_ = -1;
  uint64_t at = 0;
  if (!header.ClusterOffset(cluster, &at) || at >= fileSize) return false;
  const uint64_t want = std::min<uint64_t>(header.ClusterBytes(), fileSize - at);
  if (want > kMaxResClusterBytes) return false;
  // Whole 4 KiB clusters from the one holding the cluster's first byte.
  const uint64_t aligned = at & ~uint64_t(kClusterBytes - 1);
  // This is one unit more than the cluster needs, because its first byte may sit mid-unit. E.g. at
  // = 6144 and want = 8192 give aligned 4096, 10240 bytes to read, and room for 12288.
  const size_t room = size_t(((want + kClusterBytes - 1) / kClusterBytes + 1) * kClusterBytes);
  if (!Hold(room)) return false;
  // In pieces a drive request can take.
  const uint64_t total = (at - aligned) + want;
  filled_.assign(room / kClusterBytes, false);
  uint64_t done = 0;
  while (done < total) {
    const uint64_t piece = std::min<uint64_t>(total - done, kClusterBufferBytes);
    uint64_t got = 0;
    const size_t room =
        size_t(std::min<uint64_t>(cacheBytes_ - done, (piece + kClusterBytes - 1) / kClusterBytes * kClusterBytes));
    const ZeroFillWatch watch(v);
    if (!v.ReadInodeDataCm(aligned + done, piece, &got, runs.get(), cache_ + done, room)) return false;
    if (!got) break;
    if (watch.Zeroed()) MarkFilled(v, aligned, size_t(done), size_t(std::min(got, piece)));
    done += std::min(got, piece);
    if (got < piece) break;
  }
  first_ = size_t(at - aligned);
  held_ = done > first_ ? size_t(std::min<uint64_t>(done - first_, want)) : 0;
  cached_ = cluster;
  return true;
}

// A piece the drive put zeros in, read again a 4 KiB unit at a time: the
// units it fills are marked, so that only the items there are said to be
// unread, not the piece's others.
void VmfsResourceReader::MarkFilled(CVol& v, uint64_t aligned, size_t from, size_t bytes) {
  for (size_t at = from; at < from + bytes && at / kClusterBytes < filled_.size(); at += kClusterBytes) {
    const ZeroFillWatch watch(v);
    uint64_t got = 0;
    if (!v.ReadInodeDataCm(aligned + at, kClusterBytes, &got, runs.get(), cache_ + at, kClusterBytes) || watch.Zeroed())
      filled_[at / kClusterBytes] = true;
  }
}

const uint8_t* VmfsResourceReader::Item(CVol& v, uint32_t cluster, uint32_t item, bool* filled) {
  if (filled) *filled = false;
  if (item >= header.perCluster) return nullptr;
  if (cached_ != int64_t(cluster) && !Load(v, cluster)) return nullptr;
  const uint64_t end = (uint64_t(item) + 1) * header.resourceSize;
  if (end > held_) return nullptr;
  const size_t from = first_ + size_t(item) * header.resourceSize;
  // The item counts as filled if any 4 KiB unit overlapping its bytes was zero-filled. One marked
  // unit can spoil several small items.
  if (filled)
    for (size_t u = from / kClusterBytes; u < filled_.size() && u * kClusterBytes < from + header.resourceSize; ++u)
      *filled = *filled || filled_[u];
  return cache_ + from;
}

bool VmfsResourceReader::ItemOffset(uint32_t cluster, uint32_t item, uint64_t* at) const {
  uint64_t start = 0;
  if (item >= header.perCluster || !header.ClusterOffset(cluster, &start)) return false;
  *at = start + uint64_t(item) * header.resourceSize;
  return *at < fileSize;
}
