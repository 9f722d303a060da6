/*
 * Ties the header-carving hits in engine.carvedHits to the node tree; HitAt's binary search needs
 * the hits sorted by start sector. MapFilesToHdr claims each hit that begins at the first cluster
 * of an existing file with agreeing type and size. ProcUnknown turns each unclaimed hit into a new
 * carved node, names it, finds its volume and hands it to StoreFileItem. The kHitMatched flag is
 * shared by both, so a hit is claimed at most once, and running MapFilesToHdr first keeps
 * ProcUnknown from adding a copy of a file already found. RecoverHdr writes a carved node out
 * through a default volume whose cluster is one sector.
 */
#include "engine/CarvedFiles.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "carving/CarveScan.h"
#include "carving/CarvedNames.h"
#include "carving/DriveReader.h"
#include "carving/HdrNode.h"
#include "engine/Engine.h"
#include "engine/RecoverNtfs.h"
#include "filesystems/ntfs/GuessVolume.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "foundation/AppState.h"
#include "foundation/FileFilter.h"
#include "foundation/Md5.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "volumes/FileTypes.h"
#include "volumes/RunList.h"
#include "volumes/Volume.h"

namespace {

uint32_t DriveSectorSize(const NTFSObj& engine) {
  // Falls back to 512 when there is no drive or the drive reports a size of 0.
  return engine.drive && engine.drive->SectorSize() ? engine.drive->SectorSize() : 512;
}

// Cameras' raw files keep data past what their directories claim.
bool SizeAgrees(uint8_t type, uint64_t hitSize, uint64_t fileSize, uint32_t ss) {
  // A hit of size 0 never agrees. With ss = 512, a difference up to 1024 bytes always agrees. A
  // difference of 1536 to 50688 bytes agrees only for the camera types, and 1025 to 1535 agrees
  // for none.
  if (hitSize == 0) return false;
  const uint64_t diff = hitSize > fileSize ? hitSize - fileSize : fileSize - hitSize;
  if (diff <= uint64_t(2) * ss) return true;
  const bool camera = type == kTypeCr2 || type == kTypeNef || type == kTypeTif;
  return camera && diff >= uint64_t(3) * ss && diff <= uint64_t(99) * ss;
}

// The kinds of a file and of a hit are one when either may be written as
// the other (a LibreOffice ppt carves as doc, a nef's header is a tif's).
bool TypesAgree(uint8_t fileType, uint8_t hitType) {
  // Tested both ways, so the order of the two arguments does not matter.
  return CarvedTypeAccepts(fileType, hitType) || CarvedTypeAccepts(hitType, fileType);
}

// The one volume that holds a carved node: among volumes with a drive
// letter first, then among the others; -1 when none or several do.
int32_t CarvedFileVolume(const NTFSObj& engine, const cnode* node) {
  const std::vector<CVol*>& vols = engine.volumes;
  // Lettered volumes are tried first; the unlettered ones are tried only when no lettered volume
  // kept the node. When exactly one volume is kept, its index is the first mark GuessVolume left
  // nonzero.
  for (int lettered = 1; lettered >= 0; lettered--) {
    std::vector<uint8_t> mark(vols.size(), 0);
    for (size_t i = 0; i < vols.size(); i++)
      if (vols[i] && vols[i]->HasDriveLetter() == bool(lettered)) mark[i] = kGuessUpToDriveEnd;
    const int kept = GuessVolume(vols, engine.drive, node, mark);
    if (kept > 1) return -1;
    if (kept == 1) return int32_t(std::find_if(mark.begin(), mark.end(), [](uint8_t m) { return m != 0; }) - mark.begin());
  }
  return -1;
}

// The hits that start at `sector` (one per header sector).
const HdrHit* HitAt(std::vector<HdrHit>& hits, int64_t sector) {
  // Needs hits sorted by start. lower_bound finds the first hit at or after `sector`, and that hit
  // is used only if it starts exactly there.
  auto it = std::lower_bound(hits.begin(), hits.end(), sector,
                             [](const HdrHit& h, int64_t s) { return h.start < s; });
  return it != hits.end() && it->start == sector ? &*it : nullptr;
}

}  // namespace

int64_t AddHdrNode(NTFSObj& engine, const HdrHit& hit, WStringView name, uint64_t fileTime) {
  inode n;
  // A fileTime of 0 falls back to the time the scan started.
  n.CreateHdrNode(hit.start, hit.size, DriveSectorSize(engine), fileTime ? fileTime : engine.scanStart);
  // A node that got no run list is not added.
  if (!n.runs) return -1;
  n.name = engine.Nodes().InternName(name);
  n.typeIndex = hit.type;
  // A hit whose class is header-sized does not get the good grade.
  if (!(hit.flags & kHdrClassHeaderSized)) n.flags |= GradeBits(kGradeGood);
  // The counter moves before the node is added, so a failed add still uses up that number.
  if (hit.type < kExtTableSize) engine.extTable[hit.type].nextNumber++;
  int64_t index = -1;
  // The local node is passed with copy set, so the engine stores its own copy.
  return engine.AddNewNode(&n, true, &index) ? index : -1;
}

int MapFilesToHdr(NTFSObj& engine) {
  TRACE_FN("MapFilesToHdr");
  std::vector<HdrHit>& hits = engine.carvedHits;
  if (hits.empty() || !engine.nodes) return 0;
  const uint32_t ss = DriveSectorSize(engine);
  CNdArray& nodes = engine.Nodes();
  int matched = 0;
  // Few nodes start where a hit does: the hit is looked up first, the
  // volume test and the types only for those (100,000 nodes took 10 ms).
  std::vector<uint8_t> mark(engine.volumes.size(), 0);
  for (int64_t i = 0, count = nodes.Count(); i < count; i++) {
    cnode* c = nodes.GetAt(i);
    // Only live file records are tried: directories, non-snodes and carved nodes are passed over.
    if (!c || !c->IsSnode() || c->IsDirectory() || (c->flags & kInodeCarved)) continue;
    const uint8_t* runs = c->RunBuffer();
    if (!runs || c->size == 0) continue;
    int64_t firstCluster = 0;
    // The first cluster must be positive for its sector to be meaningful.
    if (GetClusterCount(runs, &firstCluster) <= 0 || firstCluster <= 0) continue;
    uint8_t type = kNoType;
    bool typed = false;
    // The node's volume, or for a record no volume explained every NTFS
    // volume whose clusters could hold it.
    for (size_t k = 0; k < engine.volumes.size(); k++) {
      // A node with a volume is tested only there; a node without one is tried on each NTFS
      // volume.
      if (c->volumeIndex != kNoVolume && k != c->volumeIndex) continue;
      const CVol* v = engine.volumes[k];
      if (!v || v->type != kVolNtfs || !v->clusterSize) continue;
      // Computed as startSector + (cluster * clusterSize) / ss in 128 bits so the product cannot
      // overflow. For example, startSector 2048, cluster 100, 4096-byte clusters and ss 512 give
      // sector 2848.
      const unsigned __int128 at =
          v->startSector + (unsigned __int128)uint64_t(firstCluster) * v->clusterSize / ss;
      if (at > (unsigned __int128)INT64_MAX) continue;
      const int64_t sector = int64_t(at);
      HdrHit* hit = const_cast<HdrHit*>(HitAt(hits, sector));
      if (!hit || (hit->flags & kHitMatched)) continue;
      // Only volume k is offered to GuessVolume, so it answers for that volume alone.
      std::fill(mark.begin(), mark.end(), 0);
      mark[k] = 1;
      if (!GuessVolume(engine.volumes, engine.drive, c, mark, uint32_t(k))) continue;
      // The type is worked out at most once per node, and only after some hit lines up with it.
      if (!typed) {
        type = c->typeIndex == kNoType ? ExtensionToType(c->GetNameW()) : c->typeIndex;
        typed = true;
      }
      // A file of no carving type is the same file when the hit's size agrees.
      if (type != kNoType && !TypesAgree(type, hit->type)) continue;
      if (!SizeAgrees(hit->type, uint64_t(hit->size), c->size, ss)) continue;
      // The hit is claimed and the loop ends, so a node takes at most one hit.
      hit->flags |= kHitMatched;
      if (c->volumeIndex == kNoVolume) c->volumeIndex = uint16_t(k);
      // Replaces the node's grade bits with good, leaving its other flags as they are.
      if (!(hit->flags & kHdrClassHeaderSized)) c->flags = uint16_t((c->flags & ~kNodeGradeMask) | GradeBits(kGradeGood));
      TracePrintfW(u"Hdr,%I64d,%ld,%I64d,%s\n", sector, int32_t(i), int64_t(hit->size), c->GetNameW());
      matched++;
      break;
    }
  }
  return matched;
}

int ProcUnknown(NTFSObj& engine) {
  TRACE_FN("ProcUnknown");
  if (engine.carvedHits.empty() || !engine.drive) return 0;
  const uint32_t ss = DriveSectorSize(engine);
  DriveHdrReader reader(engine.drive);
  // One aligned sector buffer is reused for every hit and freed after the loop, including after a
  // break.
  uint8_t* first = static_cast<uint8_t*>(AlignedAlloc(ss));
  if (!first) return 0;
  const WString extra = FormatW(u"\\%s\\", Msg(15));
  int shown = 0;
  for (HdrHit& hit : engine.carvedHits) {
    if (engine.StopRequested()) break;
    // Skips hits already claimed, internal hits and hits with no positive size.
    if ((hit.flags & (kHitMatched | kHdrClassInternal)) || hit.size <= 0) continue;
    if (FileTypeExtension(hit.type).empty()) continue;
    // The first sector holds a picture's EXIF date.
    const bool read = reader.ReadSectors(hit.start, 1, first);
    const uint32_t number = engine.extTable[hit.type].nextNumber;
    const CarvedPlace place =
        PlaceCarvedFile(&reader, hit.type, hit.start, uint64_t(hit.size), number, read ? first : nullptr, ss);
    if (place.name.empty()) continue;
    // A file filter, when set, must contain the carved name.
    if (const FileFilter* filter = engine.Options().fileFilter.get(); filter && !filter->ContainsW(place.name)) continue;
    const WString folder = extra + place.folder + u"\\";
    // A nonzero result means the folder and name are excluded by the drive's path filter.
    if (engine.PathFilterMatch((folder + place.name).c_str()) != 0) continue;
    const int64_t index = AddHdrNode(engine, hit, place.name, place.fileTime);
    if (index < 0) continue;
    // The hit is claimed only once its node exists, so a failed add leaves it unclaimed.
    hit.flags |= kHitMatched;
    cnode* node = engine.Nodes().GetAt(index);
    WString prefix;
    // With no single volume found, the node keeps no volume and the prefix stays empty.
    const int32_t v = CarvedFileVolume(engine, node);
    if (v >= 0) {
      node->volumeIndex = uint16_t(v);
      prefix.assign(engine.volumes[size_t(v)]->driveLetter);
    }
    node->flags |= kNodeHandedOver;
    engine.CountStat(kStatItemsFound);
    shown++;
    // An answer of 2 from StoreFileItem stops the carving loop.
    if (engine.StoreFileItem(prefix, folder, index) == 2) break;
  }
  AlignedFree(first);
  return shown;
}

int RecoverHdr(NTFSObj* engine, int64_t nodeIndex, WStringView target, WStringView temporary, CHashFile* hash) {
  TRACE_FN("NTFSObj::RecoverHdr");
  // Returns -1 on any failure, 0 on a clean copy, and otherwise a positive count of unreadable
  // parts.
  if (!engine || !engine->nodes || !engine->drive) return -1;
  cnode* c = engine->nodes->GetAt(nodeIndex);
  if (!c || !c->IsSnode() || !(c->flags & kInodeCarved)) {
    ErrorMsg(Msg(182));
    return -1;
  }
  auto* node = static_cast<snode*>(c);
  // Made once and kept. Its clusters are one sector long because a carved run list counts the
  // drive's sectors.
  if (!engine->defaultVolume) {
    // A carved file's runs count the drive's sectors from its start.
    engine->defaultVolume.reset(engine->CreateDefaultVolume());
    engine->defaultVolume->SetSectorSize(DriveSectorSize(*engine));
    engine->defaultVolume->SetClusterSize(DriveSectorSize(*engine));
  }
  // A hash is used only when the existing file has exactly the node's size.
  if (hash && hash->existingSize() != int64_t(node->size)) hash = nullptr;
  // With a temporary name, the data is written there and moved to the target afterward.
  const WString writeTo(temporary.empty() ? target : temporary);
  uint32_t corrupt = 0;
  int r = NtfsRecoverFile(engine->defaultVolume.get(), node, writeTo, nullptr, nullptr, hash, &corrupt);
  // An identical copy already at the target is kept, while a temporary file is removed in every
  // failing case.
  if (r == kRecIdentical || (r < 0 && r != kRecUnreadable)) {
    // An identical copy already there is left as it is.
    if (r != kRecIdentical || !temporary.empty()) ::unlink(ToUtf8(writeTo).c_str());
    return -1;
  }
  if (!temporary.empty() && MoveFileLong(temporary, target) < 0) {
    ::unlink(ToUtf8(temporary).c_str());
    return -1;
  }
  // An unreadable result counts as at least one corrupt part even when none were tallied.
  if (r == kRecUnreadable || corrupt) {
    if (corrupt == 0) corrupt = 1;
    VErrorMsg(Msg(476).c_str(), int32_t(corrupt));
    return int(corrupt);
  }
  return 0;
}

std::vector<int64_t> NTFSObj::IndexBufferSectors() const {
  std::vector<int64_t> out;
  // Lists the start sectors of index hits that no file has claimed.
  for (const HdrHit& h : carvedHits)
    if (h.type == kTypeIdx && !(h.flags & kHitMatched)) out.push_back(h.start);
  return out;
}
