/*
 * Saves and restores the HFS+ part of a node's session line: three dates, the CNID when the node
 * is compressed, then the node's run pairs. HfsReadNodeTail must read fields in the order
 * HfsWriteNodeTail writes them. It needs flags2 already set, because the compressed bit decides
 * whether an id is read.
 */
#include "filesystems/hfs/HfsSession.h"

#include <algorithm>
#include <cstdint>

#include "filesystems/hfs/HfsNode.h"
#include "foundation/Trace.h"
#include "volumes/RunList.h"
#include "volumes/VolumeFamily.h"

namespace {

// The dates are written as the file format's signed 32-bit numbers; both
// readings are taken back.
uint32_t DateFrom(int64_t v, SessionTailReader& in) {
  if (v < INT32_MIN || v > int64_t(UINT32_MAX)) in.Fail();
  return uint32_t(v);
}

}  // namespace

void HfsWriteNodeTail(const cnode& node, SessionTailWriter& out) {
  const auto& n = static_cast<const HfsNode&>(node);
  // Dates are written as signed numbers, so 0xC0000000 goes out as -1073741824. DateFrom accepts
  // anything from INT32_MIN to UINT32_MAX, so the value comes back as 0xC0000000.
  out.Number(int32_t(n.createDate));
  out.Number(int32_t(n.modifyDate));
  out.Number(int32_t(n.accessDate));
  // A compressed file's data is found by its CNID (its decmpfs attribute).
  if (n.flags2 & kNode2Compressed) out.Number(int64_t(n.id));
  out.EndLine();
  const uint8_t* runs = n.RunBuffer();
  out.Runs(runs ? runs + kRunListHeaderBytes : nullptr, RunListBytes(runs));
}

void HfsReadNodeTail(cnode& node, SessionTailReader& in) {
  auto& n = static_cast<HfsNode&>(node);
  const int64_t create = in.Number(), modify = in.Number(), access = in.Number();
  n.createDate = DateFrom(create, in);
  n.modifyDate = DateFrom(modify, in);
  n.accessDate = DateFrom(access, in);
  if (n.flags2 & kNode2Compressed) {
    const int64_t id = in.Number();
    if (id < 0 || id > int64_t(UINT32_MAX)) in.Fail();
    n.id = uint32_t(id);
  }
  in.SkipLine();
  const std::vector<uint8_t>& pairs = in.Runs();
  if (!pairs.empty()) {
    // The pairs come without the run-list header that HfsWriteNodeTail skipped, and a new run list
    // is built from them. An empty pair list leaves runs and blocks as they were.
    n.runs = NewRunList(pairs.data(), pairs.size());
    if (!n.runs) ShowErrorAndThrow();
    const int64_t blocks = GetClusterCount(n.runs);
    if (blocks < 0) in.Fail();
    n.blocks = uint32_t(std::min<int64_t>(blocks, UINT32_MAX));
  }
}
