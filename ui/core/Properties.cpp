/*
 * Answers the properties dialog's questions about one found node: where it lies, which volume in
 * the engine's table holds it, and what its bytes are. Volume lookups range-check the index, so an
 * absent or out-of-range index gives null. The preview read fills a buffer sized to the node and
 * closes the drive afterwards.
 */
#include "ui/core/Properties.h"

#include "engine/Engine.h"
#include "engine/RecoverNtfs.h"
#include "engine/VolumeRecovery.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "storage/DiskList.h"
#include "storage/Drive.h"
#include "volumes/Node.h"
#include "volumes/RunList.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"

uint64_t NodeLocation(const cnode& node) {
  // A kind with no registered operations, or whose operations have no location function, falls
  // back to the node's id.
  if (const NodeOps* ops = FindNodeOps(node.kind); ops && ops->location) return ops->location(node);
  return node.id;
}

CVol* NodeVolume(const NTFSObj* engine, const cnode& node) {
  if (!engine || node.volumeIndex == kNoVolume || node.volumeIndex >= engine->volumes.size()) return nullptr;
  return engine->volumes[node.volumeIndex];
}

CVol* VolumeOfRow(const NTFSObj* engine, int32_t nodeIndex, WStringView path) {
  if (!engine) return nullptr;
  if (nodeIndex >= 0 && engine->nodes)
    if (const cnode* c = engine->nodes->GetAt(nodeIndex); c && c->volumeIndex != kNoVolume)
      return NodeVolume(engine, *c);
  // When the node gives no volume, a path whose first code unit is 93..255 names a volume by
  // number; for example, 95 gives table index 2.
  if (!path.empty() && path[0] >= 93 && path[0] <= 255) {
    const size_t v = size_t(path[0] - 93);
    if (v < engine->volumes.size()) return engine->volumes[v];
  }
  return nullptr;
}

bool ReadPreviewBytes(NTFSObj* engine, Drive* drive, int64_t nodeIndex, std::vector<uint8_t>& out) {
  out.clear();
  if (!engine || !engine->nodes || nodeIndex < 0) {
    ErrorMsg(Msg(182));
    return false;
  }
  cnode* node = engine->nodes->GetAt(nodeIndex);
  if (!node || node->size == 0 || node->size > kPreviewMaxBytes || IsLinkWithoutData(*node) || node->IsDirectory()) {
    ErrorMsg(Msg(182));
    return false;
  }
  // Excluded sectors are never read, for a preview as for a recovery.
  if (drive) drive->HookExclusiveRanges(theDrvAttr());
  out.assign(size_t(node->size), 0);
  RecMemory memory{out.data(), out.size(), 0};
  int r = -1;
  try {
    if (node->IsSnode()) {
      r = RecoverNtfsNodeToMemory(engine, nodeIndex, &memory);
    } else if (CVol* v = NodeVolume(engine, *node)) {
      uint32_t corrupt = 0;
      r = RecoverVolumeNode(v, node, u"", &memory, &corrupt, nullptr);
    } else {
      ErrorMsg(Msg(344));
    }
  } catch (...) {
    r = -1;
  }
  if (drive) drive->CloseDevice();
  // A kRecUnreadable result still counts as success, so the zero-filled buffer keeps whatever was
  // rebuilt. Any other negative result empties it, including the no-volume case, which leaves r at
  // -1.
  if (r < 0 && r != kRecUnreadable) {
    out.clear();
    return false;
  }
  // used is how far the rebuild wrote, so the buffer is only ever shortened, never grown past the
  // node's size.
  out.resize(std::min(out.size(), memory.used));
  return true;
}
