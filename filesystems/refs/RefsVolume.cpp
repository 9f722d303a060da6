/*
 * Reads a ReFS volume of the one major version it supports, in 16 KiB pages. Init checks the boot
 * sector, finds a sound superblock and takes the object table's root from the newer checkpoint.
 * Search then walks the tree breadth-first from that root and turns folder and file entries into
 * nodes for the scan's sink. ReadObjectTable later maps one file's extent index into page runs.
 * The base class's cluster size stays one page, so its cluster reads fetch pages, while the ReFS
 * cluster size is kept apart.
 */
#include "filesystems/refs/RefsVolume.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_set>
#include <vector>

#include "filesystems/refs/Definitions.h"
#include "filesystems/refs/RefsBoot.h"
#include "filesystems/refs/RefsFileEntry.h"
#include "filesystems/refs/RefsNode.h"
#include "filesystems/refs/RefsPage.h"
#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/FileFilter.h"
#include "foundation/HTree.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "volumes/Extents.h"
#include "volumes/FileTypes.h"
#include "volumes/FolderPath.h"
#include "volumes/FolderWalk.h"
#include "volumes/NodeTable.h"
#include "volumes/ScanSink.h"

using namespace refs;

namespace {

// The smallest s with 2^s at least v: 65536 gives 16, 5 gives 3, and 0 or 1 give 0.
int Log2(uint64_t v) {
  int s = 0;
  while ((uint64_t(1) << s) < v) ++s;
  return s;
}

// A page buffer of the volume's reads, freed with the scope.
struct PageBuffer {
  // A failed allocation leaves bytes null and Page() empty, which every page reader refuses.
  uint8_t* bytes = static_cast<uint8_t*>(AlignedAlloc(kPageBytes));
  ~PageBuffer() { AlignedFree(bytes); }
  std::span<const uint8_t> Page() const { return {bytes, bytes ? kPageBytes : 0}; }
};

// Files that Search drops when their size is 0.
const char16_t* const kDroppedEmpty[] = {u"Security Descriptor Stream", u"Volume Direct IO File"};

}  // namespace

CReFSVol::CReFSVol() {
  type = kVolRefs;
  // The base class counts its clusters as pages, so ReadClusters reads whole pages.
  CVol::SetClusterSize(kPageBytes);
}

bool CReFSVol::SetClusterSize(uint32_t bytes) {
  // Only powers of two within the bounds are taken: 65536 bytes give shift 16, mask 65535, 4 pages
  // a cluster and a page shift of 2.
  if (bytes < kMinClusterBytes || bytes > kMaxClusterBytes || (bytes & (bytes - 1))) return false;
  refsClusterSize = bytes;
  refsClusterShift = uint32_t(Log2(bytes));
  refsClusterMask = bytes - 1;
  pagesPerCluster = bytes >> kPageShift;
  pagesPerClusterShift = refsClusterShift - kPageShift;
  return true;
}

bool CReFSVol::ReadPage(uint64_t page, uint8_t* out) {
  // Page numbers past the volume or past int64 are refused; the read is one base-class cluster,
  // which is one page, at the page's number.
  if (page >= pageCount || page > uint64_t(INT64_MAX)) return false;
  uint32_t got = 0;
  return ReadClusters(out, int64_t(page), 1, kPageBytes, kPageBytes, &got) && got == 1;
}

// A checkpoint page: its own number, a self-reference naming it, and the
// object table's root 0x18 bytes after the self-reference.
bool CReFSVol::CheckpointRoot(uint64_t page, uint64_t* sequence, uint64_t* root) {
  PageBuffer buf;
  if (!buf.bytes || !ReadPage(page, buf.bytes)) return false;
  const RefsPageHeader h = ReadRefsPageHeader(buf.Page());
  // A page whose header names another number is not this checkpoint.
  if (h.number != page) return false;
  const uint32_t self = Le32(buf.bytes + kCheckpointSelfRef);
  uint64_t named = 0;
  if (!ReadRefsPageRef(buf.Page(), self, &named) || named != page) return false;
  *sequence = h.sequence;
  uint64_t r = 0;
  // A root past the volume's pages is refused.
  if (!ReadRefsPageRef(buf.Page(), size_t(self) + kCheckpointRootAfterSelf, &r) || r >= pageCount) return false;
  *root = r;
  return true;
}

int CReFSVol::Init(std::span<const uint8_t> boot, int64_t start) {
  if (start < 0) return 0;
  const RefsBoot b = ReadRefsBoot(boot);
  if (!b.signature) return 0;
  // Only major version kReadMajor is read; any other version is logged and refused.
  if (b.major != kReadMajor) {
    const WString text = FormatW(u"ReFS version %d.%d is not read.", int(b.major), int(b.minor));
    TracePrintfW(u"%s\n", text);
    if (ViewSink* view = Options().view) view->LogLine(text);
    return 0;
  }
  if (!b.GeometryUsable() || b.ClusterBytes() > kMaxClusterBytes || !SetClusterSize(uint32_t(b.ClusterBytes())))
    return 0;
  SetSectorSize(b.sectorBytes);
  // Set again after the sector size, so that the base class's cluster stays one page.
  CVol::SetClusterSize(kPageBytes);
  startSector = uint64_t(start);
  sizeSectors = b.totalSectors;
  // For example, 1048576 sectors of 512 bytes give 32768 pages.
  pageCount = b.totalSectors * b.sectorBytes / kPageBytes;
  PageBuffer buf;
  if (!buf.bytes) return 0;
  // The superblock: page 30, else its copies near the end.
  bool super = false;
  // Places past the volume become UINT64_MAX and are skipped.
  const uint64_t places[] = {kSuperBlockPage, pageCount >= 3 ? pageCount - 3 : UINT64_MAX,
                             pageCount >= 2 ? pageCount - 2 : UINT64_MAX};
  for (uint64_t p : places) {
    if (p >= pageCount || !ReadPage(p, buf.bytes)) continue;
    if (ReadRefsPageHeader(buf.Page()).number != p) continue;
    const uint32_t refs = Le32(buf.bytes + kSuperCheckpoints), self = Le32(buf.bytes + kSuperSelfRef);
    uint64_t named = 0;
    // An offset past its limit, a self-reference of the wrong length, or one that names another
    // page rejects this copy.
    if (refs > kSuperCheckpointsMax || self > kSuperSelfRefMax ||
        Le32(buf.bytes + kSuperSelfRefLength) != kSuperSelfRefBytes || !ReadRefsPageRef(buf.Page(), self, &named) ||
        named != p)
      continue;
    super = true;
    break;
  }
  if (!super) return 0;
  // The loop breaks on the accepted copy, so buf still holds it here.
  const uint32_t refs = Le32(buf.bytes + kSuperCheckpoints);
  const uint64_t checkpoints[2] = {Le64(buf.bytes + refs), Le64(buf.bytes + refs + 8)};
  uint64_t seq[2] = {}, root[2] = {};
  bool ok[2] = {};
  for (int i = 0; i < 2; ++i) ok[i] = CheckpointRoot(checkpoints[i], &seq[i], &root[i]);
  if (!ok[0] && !ok[1]) return 0;
  // The newer checkpoint; equal sequences take the second.
  const int use = ok[0] && ok[1] ? (seq[0] > seq[1] ? 0 : 1) : (ok[0] ? 0 : 1);
  rootPage = root[use];
  return 1;
}

// ---------------------------------------------------------------- the walk

namespace {

bool IsDroppedEmpty(WStringView name) {
  for (const char16_t* n : kDroppedEmpty)
    if (name == n) return true;
  return false;
}

}  // namespace

int CReFSVol::Search(ScanSink& sink) {
  TRACE_FN("CReFSVol::Search");
  // Nothing is walked until Init has found a root.
  if (!rootPage || rootPage >= pageCount) return 0;
  PageBuffer buf;
  if (!buf.bytes) return 0;
  const AppState& options = Options();
  // In show, bit 2 admits live files and bit 1 admits deleted ones.
  const uint8_t show = options.scanFlag.load();
  const bool skipDeleted = options.skipDeleted.load() != 0;
  const WString prefix(driveLetter);
  std::deque<uint64_t> queue{rootPage};
  // Each page once, and only pages of the volume: a page that names itself
  // or a page already queued (a cycle, a shared child) is not read again.
  std::unordered_set<uint64_t> queued{rootPage};
  std::vector<int64_t> unplaced;
  auto enqueue = [&](uint64_t page) {
    // The set's size is capped at the page count, so the walk reads at most that many pages.
    if (page < pageCount && queued.size() < pageCount && queued.insert(page).second) queue.push_back(page);
  };
  cachedParentKey = -1;
  while (!queue.empty()) {
    if (!ContinueAfterPause()) break;
    const uint64_t page = queue.front();
    queue.pop_front();
    // A page that cannot be read ends the whole walk; whatever was found is still placed below.
    if (!ReadPage(page, buf.bytes)) break;
    const RefsPageHeader h = ReadRefsPageHeader(buf.Page());
    // A page whose header names another number is skipped.
    if (h.number != page) continue;
    const bool objectTable = h.kind == kKindObjectTable;
    const uint32_t parent = uint32_t(h.table);
    // The index header lies indexOffset bytes past kPageIndexOffset.
    RefsEntries entries(buf.Page(), size_t(kPageIndexOffset) + h.indexOffset);
    RefsEntry e;
    while (entries.Next(&e)) {
      if (e.deleted && skipDeleted) continue;
      // Object-table entries, and any entry whose value has the size of a child reference, lead to
      // pages rather than files.
      if (objectTable || e.valueLength == kChildValueBytes) {
        uint64_t child = 0;
        if (e.value && ReadRefsPageRef(buf.Page(), e.at + e.valueOffset, &child)) enqueue(child);
        continue;
      }
      if (e.keyType == kKeyLabel) {
        // valueLength bytes are read as UTF-16 units: 10 bytes give 5 characters.
        if (e.value) label = WString(reinterpret_cast<const char16_t*>(e.value), e.valueLength / 2);
        continue;
      }
      if (e.keyType != kKeyFile && e.keyType != kKeyDirectory) continue;
      // The value must begin at least 16 bytes past the key and hold more than 7 bytes.
      if (!e.valid || e.valueOffset < e.keyLength + 16 || e.valueLength <= 7 || !e.value || !e.name) continue;
      WString name;
      for (size_t i = 0; i + 2 <= e.nameBytes; i += 2) name += char16_t(Le16(e.name + i));
      if (name.empty()) continue;
      const bool dir = e.keyType == kKeyDirectory;
      // The scan's choice of live and deleted entries, and the name filter
      // for files; folders are always entered (files may sit below them).
      if (!dir && !((show & 2) || e.deleted)) continue;
      if (e.deleted && !(show & 1) && !dir) continue;
      if (!dir && options.fileFilter && !options.fileFilter->ContainsW(name)) continue;
      auto* n = new (std::nothrow) RefsNode();
      if (!n) continue;
      cnode* holder = n;  // destroyed through the family when not kept
      n->parentId = parent;
      n->volumeIndex = volumeNumber;
      SetNodeClusterCode(n);
      if (e.deleted) n->flags |= kNodeDeleted;
      n->name = sink.Nodes().InternName(name);
      WString path;
      if (dir) {
        n->flags2 |= kNode2Directory;
        // A folder's id is the first 4 bytes of its value.
        n->id = Le32(e.value);
        if (nodeIndex) nodeIndex->AddItem(n->id, parent, name.c_str());
        cachedParentKey = -1;
        // The folder is placed when its path is known; otherwise its item waits in unplaced.
        const bool placed = GetHashDir(*this, *n, &path);
        const int64_t item = AddFolderItem(sink, n, placed ? WStringView(path) : WStringView());
        if (item >= 0) {
          if (placed) {
            sink.Nodes().GetAt(item)->flags |= kNodeHandedOver;
            sink.StoreFileItem(prefix, path, item);
          } else {
            unplaced.push_back(item);
          }
        }
        // The node made here is freed after AddFolderItem, whatever that returned.
        DeleteNode(&holder);
        continue;
      }
      const RefsFileEntry f = ReadRefsFileEntry(buf.Page(), e);
      // An entry that fails its checks, or a listed system file of size 0, is not kept.
      if (!f.ok || (f.size == 0 && IsDroppedEmpty(name))) {
        DeleteNode(&holder);
        continue;
      }
      n->size = f.size;
      n->time1 = f.time1;
      n->time2 = f.time2;
      n->typeIndex = ExtensionToType(name);
      // Only a file with data records where its extent index lies, which is where ReadObjectTable
      // starts.
      if (f.size) {
        n->extentPage = page;
        n->rootOffset = f.rootOffset;
      }
      int64_t index = -1;
      cnode* stored = sink.AddNewNode(n, false, &index);
      // AddNewNode takes the node; when it returns null, the file is left out.
      if (!stored) continue;
      if (GetHashDir(*this, *stored, &path)) {
        stored->flags |= kNodeHandedOver;
        sink.StoreFileItem(prefix, path, index);
      } else {
        unplaced.push_back(index);
        // Counted as found now; the count is taken back when the file is stored below.
        sink.AddFoundCount(1);
      }
    }
  }
  // What was met before its folder: placed now that every folder has been
  // seen (or under "Extra files" when its folder never was).
  for (int64_t index : unplaced) {
    if (sink.StopRequested()) break;
    cnode* c = sink.Nodes().GetAt(index);
    if (!c || (c->flags & kNodeHandedOver)) continue;
    WString path;
    GetHashDir(*this, *c, &path);
    c->flags |= kNodeHandedOver;
    // Takes back the count added when the file was deferred.
    if (!c->IsDirectory()) sink.AddFoundCount(-1);
    sink.StoreFileItem(prefix, path, index);
  }
  return 1;
}

// ---------------------------------------------------------------- runs

bool CReFSVol::ReadObjectTable(const cnode& node, uint32_t* corruptOut) {
  // corruptOut gets the number of the file's pages that cannot be read.
  if (corruptOut) *corruptOut = 0;
  if (node.Family() != kNodeRefs || !pagesPerCluster) return false;
  const auto& n = static_cast<const RefsNode&>(node);
  CExtents* map = CreateExtents();
  map->Reset();
  // The pages the file's size covers, rounded up: 20000 bytes take 2.
  const uint64_t total = node.size / kPageBytes + (node.size % kPageBytes ? 1 : 0);
  // With no data, the map holds only the length.
  if (!n.extentPage || !node.size) {
    map->SetTotalClusters(total);
    return true;
  }
  PageBuffer buf;
  if (!buf.bytes) return false;
  // Pages past the drive's end (a cut image) are missing, not zeros.
  uint64_t onDrive = pageCount;
  if (drive) {
    const uint32_t dss = drive->SectorSize() ? drive->SectorSize() : 512;
    const unsigned __int128 end = (unsigned __int128)drive->SectorCount() * dss;
    const unsigned __int128 first = (unsigned __int128)startSector * dss;
    // Pages from the volume's start to the drive's end, at most pageCount: 1000000 sectors of 512
    // bytes with the volume at 2048 give 31186.
    onDrive = end > first ? uint64_t(std::min<unsigned __int128>((end - first) / kPageBytes, pageCount)) : 0;
  }
  struct Run {
    uint64_t logical, physical, count;
  };
  std::vector<Run> runs;
  uint64_t bad = 0;
  // Breadth-first from the root in the file's own page; child pages hold their root at
  // kExtentChildRoot, and each page is read once.
  std::deque<std::pair<uint64_t, uint32_t>> queue{{n.extentPage, n.rootOffset}};
  std::unordered_set<uint64_t> seen{n.extentPage};
  while (!queue.empty()) {
    const auto [page, offset] = queue.front();
    queue.pop_front();
    // A page that cannot be read fails the whole mapping.
    if (!ReadPage(page, buf.bytes)) return false;
    RefsEntries entries(buf.Page(), offset);
    RefsEntry e;
    while (entries.Next(&e)) {
      if (!e.value) continue;
      if (e.valueLength == kChildValueBytes) {
        uint64_t child = 0;
        if (ReadRefsPageRef(buf.Page(), e.at + e.valueOffset, &child) && child < pageCount && seen.size() < pageCount &&
            seen.insert(child).second)
          queue.emplace_back(child, kExtentChildRoot);
      } else if (e.valueLength == kExtentValueBytes) {
        const RefsExtent x = ReadRefsExtent({e.value, e.valueLength});
        // An extent of no clusters adds nothing.
        if (!x.count) continue;
        // In pages; an extent whose clusters overflow or lie past the volume
        // is never read: the file is missing them.
        const unsigned __int128 vcn = (unsigned __int128)x.logical << pagesPerClusterShift;
        // With 4 pages a cluster (shift 2), logical cluster 3 with count 1 gives pages 12 to 15.
        const unsigned __int128 lcn = (unsigned __int128)x.physical << pagesPerClusterShift;
        const unsigned __int128 len = (unsigned __int128)x.count << pagesPerClusterShift;
        // Keeps logical page numbers well inside 64 bits.
        if (vcn + len > UINT64_MAX / 2) continue;
        if (lcn + len > pageCount) {
          // Only the part inside the file's length counts as bad.
          if (uint64_t(vcn) < total) bad += std::min<uint64_t>(uint64_t(len), total - uint64_t(vcn));
          continue;
        }
        // The part past the drive's end.
        const uint64_t kept = lcn >= onDrive ? 0 : uint64_t(std::min<unsigned __int128>(len, onDrive - lcn));
        if (kept < len && uint64_t(vcn) + kept < total)
          bad += std::min<uint64_t>(uint64_t(len) - kept, total - (uint64_t(vcn) + kept));
        if (kept) runs.push_back(Run{uint64_t(vcn), uint64_t(lcn), kept});
      }
    }
  }
  // Logical order, whatever order the pages were visited in.
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.logical < b.logical; });
  for (const Run& r : runs) {
    // Extents that overlap ones already mapped are not taken twice.
    if (r.logical < map->TotalClusters() || !map->AppendRun(r.logical, r.physical, r.count)) continue;
  }
  // A file whose extents end short is lengthened to its size; the pages past the last run have no
  // run.
  if (map->TotalClusters() < total) map->SetTotalClusters(total);
  // The count is capped at UINT32_MAX.
  if (corruptOut) *corruptOut = uint32_t(std::min<uint64_t>(bad, UINT32_MAX));
  return true;
}
