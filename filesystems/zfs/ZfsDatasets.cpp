// The pool's datasets: each one's DSL directory in the MOS, its head
// dataset, object set and master node, and the order the walk takes them.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "filesystems/zfs/Dnode.h"
#include "filesystems/zfs/Zap.h"
#include "filesystems/zfs/ZfsEntries.h"
#include "filesystems/zfs/ZfsNode.h"
#include "filesystems/zfs/ZfsVolume.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "volumes/FolderWalk.h"
#include "volumes/Node.h"

using namespace zfs;

namespace {

// A bonus field of `bytes` at `at` that the dnode's bonus holds.
bool BonusField(const uint8_t* dnode, size_t at, size_t bytes, const uint8_t** out) {
  // The bonus must fit in the 512-byte dnode and the field must fit in the bonus: a field of 8
  // bytes at offset 8 needs a bonus length of at least 16.
  const ZfsDnode d = ParseZfsDnode(BytesAt(dnode, kDnodeBytes));
  const size_t bonus = d.BonusOffset();
  if (bonus + d.bonusLength > kDnodeBytes || at + bytes > d.bonusLength) return false;
  *out = dnode + bonus + at;
  return true;
}

bool ReadMosDnode(CZFSVol& v, uint64_t object, uint8_t* out) { return v.mos && v.mos->ReadDnode(object, out); }

WString PathPart(const std::string& name) {
  return ConvertNameToWide(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

}  // namespace

// Block 0 of an object of `set`: a hole or a read no checksum confirmed still counts, and only a
// failed read gives false. The object's dnode must not have an empty first pointer.
bool ReadZfsObjectBlock0(CZFSVol& v, ZfsOpenNode& set, uint64_t object, std::vector<uint8_t>* block) {
  uint8_t dnode[kDnodeBytes];
  if (!set.ReadDnode(object, dnode)) return false;
  ZfsOpenNode node(v);
  if (!node.Load(dnode, false)) return false;
  // The size comes from the on-disk dnode, so a failed allocation gives a false result rather than
  // an exception.
  try {
    block->assign(node.BlockBytes(), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int r = node.ReadBlock(0, block->data());
  return r != kZfsReadFailed;
}

// Walks a ZAP object of either form; block 0 decides which. False when the dnode, block 0 or its
// type cannot be used; a micro walk is true whatever its entries.
bool ForEachZfsZapEntry(CZFSVol& v, ZfsOpenNode& set, uint64_t object, ZapVisitor visit, void* context) {
  uint8_t dnode[kDnodeBytes];
  if (!set.ReadDnode(object, dnode)) return false;
  ZfsOpenNode node(v);
  if (!node.Load(dnode, false)) return false;
  std::vector<uint8_t> block;
  try {
    block.assign(node.BlockBytes(), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (node.ReadBlock(0, block.data()) == kZfsReadFailed) return false;
  const uint64_t type = ZapBlockType(block.data(), block.size());
  if (type == kZbtMicro) {
    ForEachMicroZapEntry(block.data(), block.size(), kMzHeaderBytes, visit, context);
    return true;
  }
  if (type != kZbtHeader) return false;
  // A fat ZAP: its leaves follow the header (pointer tables among them are
  // passed over); a leaf that cannot be read is passed over too.
  struct Stop {
    ZapVisitor visit;
    void* context;
    bool stopped = false;
  } stop{visit, context};
  // Leaves are blocks 1 to maxBlkId, capped at kMaxZapLookupBlocks; the one buffer, sized for
  // block 0, is reused for each.
  const uint64_t last = std::min<uint64_t>(node.Dnode().maxBlkId, kMaxZapLookupBlocks);
  for (uint64_t id = 1; id <= last && !stop.stopped; ++id) {
    // A block that is not a leaf gives no entries, since the leaf walk checks the type.
    if (node.ReadBlock(id, block.data()) == kZfsReadFailed) continue;
    ForEachFatZapLeafEntry(
        block.data(), block.size(),
        [](const ZapEntry& e, void* c) {
          auto* s = static_cast<Stop*>(c);
          // The flag carries the visitor's stop out to the loop over leaves, which the leaf walk's
          // own stop cannot reach.
          if (!s->visit(e, s->context)) s->stopped = true;
          return !s->stopped;
        },
        &stop);
  }
  return true;
}

bool LookupZfsZap(CZFSVol& v, ZfsOpenNode& set, uint64_t object, std::string_view name, uint64_t* value) {
  ZapFind find{name};
  // Whether the walk worked is not checked: an unreadable ZAP just finds nothing.
  ForEachZfsZapEntry(v, set, object, ZapFind::Visit, &find);
  return find.Answer(value);
}

// The pool configuration: its object's number comes from the object directory's "config" entry,
// its packed size from the first 8 bytes of that object's bonus. 0 on any failure.
uint64_t ReadZfsPoolTopVdevs(CZFSVol& v) {
  uint64_t object = 0;
  uint8_t dnode[kDnodeBytes];
  const uint8_t* field = nullptr;
  if (!v.mos || !LookupZfsZap(v, *v.mos, kObjectDirectoryObject, "config", &object) ||
      !v.mos->ReadDnode(object, dnode) || !BonusField(dnode, 0, 8, &field))
    return 0;
  ZfsOpenNode node(v);
  const uint64_t bytes = Le64(field);
  // The size must be nonzero, within kMaxConfigBytes and within the blocks the object spans before
  // a buffer of it is made.
  if (!node.Load(dnode, false) || bytes == 0 || bytes > kMaxConfigBytes || bytes > node.SpanBytes()) return 0;
  std::vector<uint8_t> list(bytes);
  // Strict, and every byte must arrive; a short read gives 0.
  if (node.Read(0, list.size(), bytes, list.data(), ZfsReadMode::kStrict, nullptr) != int64_t(bytes)) return 0;
  return ZfsConfigTopVdevs(list.data(), list.size());
}

// The names not in kRead, each once, in the order first met: {"x:a", "x:b", "x:a"}, with none of
// them read, gives {"x:a", "x:b"}.
std::vector<std::string> ZfsFeaturesNotRead(const std::vector<std::string>& names) {
  // What this reader reads of each: the compression, the dataset and
  // bookmark forms, the birth times it does not need.
  static const char* const kRead[] = {"org.illumos:lz4_compress",     "com.delphix:extensible_dataset",
                                      "com.delphix:hole_birth",       "com.delphix:bookmarks",
                                      "com.datto:bookmark_v2",        "com.delphix:redaction_bookmarks",
                                      "com.delphix:head_errlog",      "com.delphix:async_destroy",
                                      "com.delphix:empty_bpobj",      "com.delphix:spacemap_histogram",
                                      "com.delphix:enabled_txg",      "com.joyent:filesystem_limits",
                                      "com.delphix:livelist",         "org.zfsonlinux:userobj_accounting",
                                      "org.zfsonlinux:project_quota", "com.delphix:log_spacemap"};
  std::vector<std::string> out;
  for (const std::string& n : names) {
    bool read = false;
    for (const char* r : kRead) read = read || n == r;
    if (!read && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

void ReadZfsPoolFeatures(CZFSVol& v) {
  uint64_t object = 0;
  // Appends to v.labelFeatures without clearing it; nothing happens without a MOS or without the
  // entry.
  if (!v.mos || !LookupZfsZap(v, *v.mos, kObjectDirectoryObject, "features_for_read", &object)) return;
  ForEachZfsZapEntry(
      v, *v.mos, object,
      [](const ZapEntry& e, void* c) {
        auto* names = static_cast<std::vector<std::string>*>(c);
        const std::string name(reinterpret_cast<const char*>(e.name), e.nameBytes);
        // A feature counts while something uses it.
        if (e.value && names->size() < kMaxLabelFeatures &&
            std::find(names->begin(), names->end(), name) == names->end())
          names->push_back(name);
        return true;
      },
      &v.labelFeatures);
}

// Opens one dataset by the chain DSL directory, head dataset, object set, meta-dnode, master node
// and "ROOT", and appends it to v.datasets; the result is its index, or -1. *why is set only for
// encryption and for unread features; other failures leave it as it was.
int32_t OpenZfsDataset(CZFSVol& v, uint64_t dslDir, const std::string& name, uint64_t* childZap, std::string* why) {
  uint8_t dir[kDnodeBytes], head[kDnodeBytes];
  const uint8_t* field = nullptr;
  if (!ReadMosDnode(v, dslDir, dir) || !BonusField(dir, kDdHeadDataset, 8, &field)) return -1;
  const uint64_t headObject = Le64(field);
  // Taken before the head dataset is read, so the caller has the child ZAP even when this dataset
  // fails; 0 when the bonus lacks it.
  if (childZap) *childZap = BonusField(dir, kDdChildDirZap, 8, &field) ? Le64(field) : 0;
  if (!ReadMosDnode(v, headObject, head) || !BonusField(head, kDsBlkPtr, kBlkPtrBytes, &field)) return -1;
  uint8_t bp[kBlkPtrBytes];
  std::memcpy(bp, field, kBlkPtrBytes);
  // An encrypted dataset's object set is sealed with its key.
  if (!IsZeroBlockPointer(bp) && (bp[kBpLevel] & kBpEncrypted)) {
    if (why) *why = "it is encrypted (its key is not in the pool)";
    return -1;
  }
  // Features the dataset itself uses are named in its object's ZAP.
  std::vector<std::string> features;
  ForEachZfsZapEntry(
      v, *v.mos, headObject,
      [](const ZapEntry& e, void* c) {
        auto* f = static_cast<std::vector<std::string>*>(c);
        const std::string n(reinterpret_cast<const char*>(e.name), e.nameBytes);
        // Only names with a colon, the form feature names take, are gathered; a walk that fails
        // gathers none and so blocks nothing.
        if (n.find(':') != std::string::npos && f->size() < kMaxLabelFeatures) f->push_back(n);
        return true;
      },
      &features);
  if (const std::vector<std::string> lacked = ZfsFeaturesNotRead(features); !lacked.empty()) {
    if (why) {
      *why = "it uses " + std::string(lacked.size() > 1 ? "features" : "feature") + " this reader does not read:";
      for (const std::string& f : lacked) *why += " " + f;
    }
    return -1;
  }
  // The pointer is checked only after the reasons above, so those are the ones reported.
  if (ZFSBlkPtrCheck(bp, v.sizeSectors, v.sectorSize) != kBpValid) return -1;
  const ZfsBlockPointer osp = ParseZfsBlockPointer(BytesAt(bp, kBlkPtrBytes));
  std::vector<uint8_t> objset(osp.lsize);
  if (v.BlkPtrDvaRead(bp, objset.data(), objset.size()) == kZfsReadFailed) {
    if (traceZfs) TracePrintfA("Could not read DVA.\n");
    return -1;
  }
  ZfsDataset ds;
  ds.name = name;
  ds.objects = std::make_unique<ZfsOpenNode>(v);
  // The meta-dnode lies at kObjsetMetaDnode in the object set block; its first pointer must not be
  // empty.
  if (!ds.objects->Load(std::span(objset).subspan(kObjsetMetaDnode), false)) return -1;
  uint8_t master[kDnodeBytes];
  if (!ds.objects->ReadDnode(kMasterNodeObject, master)) return -1;
  const ZfsDnode m = ParseZfsDnode(master);
  // A volume dataset has no root folder or ZPL version to look up.
  if (m.type == kOtZvol) {
    ds.zvol = true;
  } else {
    uint64_t root = 0;
    // The root must name an object inside the object set, and 0 is refused.
    if (!LookupZfsZap(v, *ds.objects, kMasterNodeObject, "ROOT", &root) || root == 0 ||
        root >= ds.objects->ObjectCount()) {
      if (traceZfs) TracePrintfA("Could not find \"ROOT\" in the ZAP.\n");
      return -1;
    }
    ds.rootObject = root;
    // Optional: a missing "VERSION" leaves zplVersion unchanged.
    LookupZfsZap(v, *ds.objects, kMasterNodeObject, "VERSION", &ds.zplVersion);
  }
  if (traceZfs) TracePrintfA("  DatasetArrayNext: %d\n", int(v.datasets.size()));
  v.datasets.push_back(std::move(ds));
  return int32_t(v.datasets.size() - 1);
}

// Child datasets from a DSL directory's child ZAP, each entry giving a name and, as its value, the
// child's DSL directory object; names in kHiddenDatasets are left out.
std::vector<CZFSVol::Child> ReadZfsChildDatasets(CZFSVol& v, uint64_t zapObject) {
  std::vector<CZFSVol::Child> out;
  if (!zapObject || !v.mos) return out;
  ForEachZfsZapEntry(
      v, *v.mos, zapObject,
      [](const ZapEntry& e, void* c) {
        const std::string name(reinterpret_cast<const char*>(e.name), e.nameBytes);
        for (const char* hidden : kHiddenDatasets)
          if (name == hidden) return true;
        static_cast<std::vector<CZFSVol::Child>*>(c)->push_back(CZFSVol::Child{name, e.value});
        return true;
      },
      &out);
  return out;
}

namespace {

// One dataset's root (or a volume dataset's one file) on the walk under
// `path`; false when it cannot be read.
bool QueueDataset(CZFSVol& v, FolderWalk& walk, int32_t index, const WString& path) {
  ZfsDataset& ds = v.datasets[size_t(index)];
  if (ds.zvol) {
    // The whole volume is one file named after the dataset, at the root.
    const size_t slash = ds.name.rfind('/');
    const std::string leaf = slash == std::string::npos ? ds.name : ds.name.substr(slash + 1);
    // The node is added under the root path, and the walk's own path is restored afterwards.
    WString here = std::move(walk.path);
    walk.path = u"\\";
    AddZfsVolumeDatasetNode(v, index, reinterpret_cast<const uint8_t*>(leaf.data()), leaf.size());
    walk.path = std::move(here);
    return true;
  }
  // A file-system dataset's root folder is queued for the walk under `path`.
  cnode* root = MakeZfsFolderNode(v, index, ds.rootObject);
  if (!root) return false;
  walk.live.push_back(FolderWalk::Entry{root, path});
  return true;
}

}  // namespace

namespace {

void NoteDatasetNotRead(CZFSVol& v, const std::string& name, const std::string& why) {
  if (traceZfs) TracePrintfA("Dataset %s could not be read\n", name.c_str());
  // Past kMaxNotedDatasets the dataset is traced but not noted.
  if (v.datasetNotes.size() >= kMaxNotedDatasets) return;
  // With no reason given, the note reads "a": it could not be read.
  v.datasetNotes.push_back("\"" + name + "\": " + (why.empty() ? std::string("it could not be read") : why));
}

}  // namespace

// Feeds the walk one top-level dataset per call. A restart resets the state and queues the root
// dataset; each later call opens the next readable child, queues it and its own children, and
// returns true; it returns false once no child is left.
bool ScanZfsDatasets(CZFSVol& v, FolderWalk& walk, bool restart) {
  if (restart) {
    // A walk again (a second scan): the datasets opened by the last one go.
    if (v.datasets.size() > 1) v.datasets.resize(1);
    v.nextChild = 0;
    v.datasetNotes.clear();
    if (!v.rootNode) return false;
    walk.live.push_back(FolderWalk::Entry{v.rootNode, u"\\RootDataset\\"});
    return true;
  }
  // A child that fails is noted and the loop goes on to the next one, so one call may pass over
  // several.
  while (v.nextChild < v.topChildren.size()) {
    const CZFSVol::Child child = v.topChildren[v.nextChild++];
    uint64_t childZap = 0;
    std::string why;
    const int32_t index = OpenZfsDataset(v, child.dslDir, child.name, &childZap, &why);
    const WString name = PathPart(child.name);
    if (index < 0 || !QueueDataset(v, walk, index, u"\\" + name + u"\\")) {
      // The datasets after it are still read.
      NoteDatasetNotRead(v, child.name, why);
      continue;
    }
    // Its children under its name; theirs are not visited.
    for (const CZFSVol::Child& grand : ReadZfsChildDatasets(v, childZap)) {
      why.clear();
      const int32_t g = OpenZfsDataset(v, grand.dslDir, child.name + "/" + grand.name, nullptr, &why);
      if (g < 0 || !QueueDataset(v, walk, g, u"\\" + name + u"\\" + PathPart(grand.name) + u"\\"))
        NoteDatasetNotRead(v, child.name + "/" + grand.name, why);
    }
    // One child per call, so the walk takes its folders before the next dataset is opened.
    return true;
  }
  return false;
}
