/*
 * Turns a raw dnode into plain values, decides whether a span of bytes has a dnode's shape, reads
 * size, parent and times from the bonus buffer, and names DMU types for trace dumps. ParseZfsDnode
 * is the one decoder the others build on: ZFSIsValidDnode and ReadZfsFileAttributes parse first
 * and then check or read. BonusOffset tells both of them where the bonus buffer begins. Each entry
 * point refuses spans shorter than kDnodeBytes, so no read runs past the dnode, and multi-byte
 * fields are read little-endian through Le16 and Le64.
 */
#include "filesystems/zfs/Dnode.h"

#include "filesystems/zfs/BlockPointer.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"

using namespace zfs;

// A blkPtrCount of 2 or 3 puts the bonus after that many pointers. Every other count, including 0
// and out-of-range counts from damaged bytes, is taken as 1, so the offset stays inside the dnode.
// With blkPtrCount 3 the bonus starts at kDnBlkPtrs + 3 * kBlkPtrBytes.
uint32_t ZfsDnode::BonusOffset() const {
  return uint32_t(kDnBlkPtrs + (blkPtrCount == 2 || blkPtrCount == 3 ? blkPtrCount : 1) * kBlkPtrBytes);
}

uint64_t ZfsDnode::ReachableBlocks() const {
  // Shifts and levels outside their limits are rejected first, which keeps the shift count
  // computed below bounded.
  if (indBlkShift < kDnMinIndBlkShift || indBlkShift > kDnMaxIndBlkShift || levels < 1 || levels > kDnMaxLevels)
    return 0;
  // Each level below the top multiplies the reach by the pointers one indirect block holds.
  // Example: if indBlkShift exceeds kBlkPtrShift by 7 and levels is 3, bits is 14, so 3 top
  // pointers reach 3 << 14 = 49152 blocks. With a single level, bits is 0 and the reach is just
  // blkPtrCount.
  const unsigned bits = unsigned(indBlkShift - kBlkPtrShift) * unsigned(levels - 1);
  // blkPtrCount is a uint8_t, so any shift below 56 fits in 64 bits. Larger reaches are reported
  // as UINT64_MAX, which ObjectCount uses as a cap through std::min.
  if (bits >= 56) return UINT64_MAX;
  return uint64_t(blkPtrCount) << bits;
}

ZfsDnode ParseZfsDnode(std::span<const uint8_t> dnode) {
  ZfsDnode d;
  // A short span returns the default ZfsDnode. Its levels of 0 fail ZFSIsValidDnode and make
  // ReachableBlocks return 0.
  if (dnode.size() < kDnodeBytes) return d;
  const uint8_t* p = dnode.data();
  d.type = p[kDnType];
  d.indBlkShift = p[kDnIndBlkShift];
  d.levels = p[kDnLevels];
  d.blkPtrCount = p[kDnBlkPtrCount];
  d.bonusType = p[kDnBonusType];
  d.checksum = p[kDnChecksum];
  d.compress = p[kDnCompress];
  d.flags = p[kDnFlags];
  // The size is stored in units of kSectorUnit, so a stored count n gives n * kSectorUnit bytes. A
  // stored 0 gives a size of 0, which ZFSIsValidDnode refuses.
  d.dataBlockBytes = uint32_t(Le16(p + kDnDataBlkSectors)) * kSectorUnit;
  d.bonusLength = Le16(p + kDnBonusLength);
  d.maxBlkId = Le64(p + kDnMaxBlkId);
  d.used = Le64(p + kDnUsed);
  return d;
}

bool ZFSIsValidDnode(std::span<const uint8_t> dnode, bool allowHole) {
  if (dnode.size() < kDnodeBytes) return false;
  const ZfsDnode d = ParseZfsDnode(dnode);
  // The field tests run before the first block pointer is parsed, so most random bytes are refused
  // on a header byte.
  if (!IsKnownDmuType(d.type) || d.indBlkShift < kDnMinIndBlkShift || d.indBlkShift > kDnMaxIndBlkShift) return false;
  if (d.levels < 1 || d.levels > kDnMaxLevels || d.blkPtrCount < 1 || d.blkPtrCount > kDnMaxBlkPtrs) return false;
  if (!IsKnownDmuType(d.bonusType) || d.checksum >= kDnChecksumLimit || d.compress >= kDnCompressLimit) return false;
  if (d.dataBlockBytes == 0 || d.dataBlockBytes > kMaxBlockBytes) return false;
  // Both bounds matter. With three pointers less room remains, so a bonusLength that passes
  // kDnMaxBonusLength can still run past kDnodeBytes.
  if (d.bonusLength > kDnMaxBonusLength || d.BonusOffset() + d.bonusLength > kDnodeBytes) return false;
  // Only the first pointer is examined. A non-zero asize in its first DVA is taken as allocated
  // data.
  const std::span<const uint8_t> first = dnode.subspan(kDnBlkPtrs, kBlkPtrBytes);
  if (ParseZfsBlockPointer(first).dva[0].asize != 0) return true;
  // An all-zero first pointer is a hole and passes only when allowHole is set. Any other pointer
  // whose first DVA has a zero asize is refused.
  return allowHole && IsZeroBlockPointer(first);
}

ZfsFileAttributes ReadZfsFileAttributes(std::span<const uint8_t> dnode, bool systemAttributes) {
  ZfsFileAttributes a;
  if (dnode.size() < kDnodeBytes) return a;
  const uint8_t* p = dnode.data();
  const ZfsDnode d = ParseZfsDnode(dnode);
  const uint32_t bonus = d.BonusOffset();
  const uint32_t end = bonus + d.bonusLength;
  // A bonus that would reach past the dnode is refused before any field is read, so known stays
  // false.
  if (end > kDnodeBytes) return a;
  // A field the bonus does not hold whole stays 0.
  auto field = [&](size_t at) -> uint64_t { return bonus + at + 8 <= end ? Le64(p + bonus + at) : 0; };
  // known means only that the bonus fits the dnode; each field can still read as 0.
  a.known = true;
  // The two layouts keep the same values at different offsets. Only the znode layout supplies
  // mode, so mode stays 0 for system attributes.
  if (systemAttributes) {
    a.size = field(kSaSize);
    a.parent = field(kSaParent);
    a.mtime = field(kSaMtime);
    a.ctime = field(kSaCtime);
  } else {
    a.size = field(kZnSize);
    a.parent = field(kZnParent);
    a.mtime = field(kZnMtime);
    a.ctime = field(kZnCtime);
    a.mode = field(kZnMode);
  }
  return a;
}

const char* DmuTypeName(uint8_t type) {
  static const char* const kNames[kOtTypes] = {"DMU_OT_NONE",
                                               "DMU_OT_OBJECT_DIRECTORY",
                                               "DMU_OT_OBJECT_ARRAY",
                                               "DMU_OT_PACKED_NVLIST",
                                               "DMU_OT_PACKED_NVLIST_SIZE",
                                               "DMU_OT_BPOBJ",
                                               "DMU_OT_BPOBJ_HDR",
                                               "DMU_OT_SPACE_MAP_HEADER",
                                               "DMU_OT_SPACE_MAP",
                                               "DMU_OT_INTENT_LOG",
                                               "DMU_OT_DNODE",
                                               "DMU_OT_OBJSET",
                                               "DMU_OT_DSL_DIR",
                                               "DMU_OT_DSL_DIR_CHILD_MAP",
                                               "DMU_OT_DSL_DS_SNAP_MAP",
                                               "DMU_OT_DSL_PROPS",
                                               "DMU_OT_DSL_DATASET",
                                               "DMU_OT_ZNODE",
                                               "DMU_OT_OLDACL",
                                               "DMU_OT_PLAIN_FILE_CONTENTS",
                                               "DMU_OT_DIRECTORY_CONTENTS",
                                               "DMU_OT_MASTER_NODE",
                                               "DMU_OT_UNLINKED_SET",
                                               "DMU_OT_ZVOL",
                                               "DMU_OT_ZVOL_PROP",
                                               "DMU_OT_PLAIN_OTHER",
                                               "DMU_OT_UINT64_OTHER",
                                               "DMU_OT_ZAP_OTHER",
                                               "DMU_OT_ERROR_LOG",
                                               "DMU_OT_SPA_HISTORY",
                                               "DMU_OT_SPA_HISTORY_OFFSETS",
                                               "DMU_OT_POOL_PROPS",
                                               "DMU_OT_DSL_PERMS",
                                               "DMU_OT_ACL",
                                               "DMU_OT_SYSACL",
                                               "DMU_OT_FUID",
                                               "DMU_OT_FUID_SIZE",
                                               "DMU_OT_NEXT_CLONES",
                                               "DMU_OT_SCAN_QUEUE",
                                               "DMU_OT_USERGROUP_USED",
                                               "DMU_OT_USERGROUP_QUOTA",
                                               "DMU_OT_USERREFS",
                                               "DMU_OT_DDT_ZAP",
                                               "DMU_OT_DDT_STATS",
                                               "DMU_OT_SA",
                                               "DMU_OT_SA_MASTER_NODE",
                                               "DMU_OT_SA_ATTR_REGISTRATION",
                                               "DMU_OT_SA_ATTR_LAYOUTS",
                                               "DMU_OT_SCAN_XLATE",
                                               "DMU_OT_DEDUP",
                                               "DMU_OT_DEADLIST",
                                               "DMU_OT_DEADLIST_HDR",
                                               "DMU_OT_DSL_CLONES",
                                               "DMU_OT_BPOBJ_SUBOBJ"};
  // type indexes the table directly, so any type from kOtTypes upward is named Invalid.
  return type < kOtTypes ? kNames[type] : "Invalid";
}

void ZFSDumpDnode(const uint8_t* p, const char* title) {
  // A null p prints nothing.
  if (!p) return;
  // The caller must provide kDnodeBytes readable bytes at p.
  const std::span<const uint8_t> bytes = BytesAt(p, kDnodeBytes);
  const ZfsDnode d = ParseZfsDnode(bytes);
  TracePrintfA("%s\ndn_type=%s, dn_indblkshift=%d, dn_levels=%d, dn_maxblkid=%d\n", title ? title : "",
               DmuTypeName(d.type), int(d.indBlkShift), int(d.levels), int32_t(d.maxBlkId));
  // An out-of-range pointer count is replaced by 1, which keeps the dumped span inside the dnode.
  // A count of 0 dumps no pointers.
  const size_t pointers = d.blkPtrCount <= kDnMaxBlkPtrs ? d.blkPtrCount : 1;
  ZFSDumpBlkPtrs(bytes.subspan(kDnBlkPtrs, pointers * kBlkPtrBytes));
}
