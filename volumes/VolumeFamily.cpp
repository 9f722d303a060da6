/*
 * Keeps the process-wide tables of volume families, filled by registration at start-up and read by
 * lookups: by type code, by the high nibble of a node kind, and by sector kind. A family stays in
 * the ordered list only while some type code still points at it, and that list's order is the
 * order probing and carved-size lookups try families in. Each registration or clear bumps a
 * generation counter, so a caller comparing RegistryGeneration values sees any change. The rest
 * uses the tables to tell when another family's volume was formatted over this one, to join
 * volumes found by scanning, to compare volume sizes and to map run lists.
 */
#include "volumes/VolumeFamily.h"

#include <algorithm>
#include <array>
#include <vector>

#include "storage/Drive.h"
#include "volumes/BootVolume.h"
#include "volumes/Extents.h"
#include "volumes/Node.h"
#include "volumes/Volume.h"
#include "volumes/VolumeSearch.h"

namespace {

// Registration happens at start-up, before any worker runs; lookups only
// read.
struct Registry {
  // Indexed by the whole uint8_t, so every type code has a slot.
  std::array<const VolumeFamily*, 256> byType{};
  std::array<const FamilyType*, 256> typeEntry{};
  // Indexed by node kind >> 4: kind 0x35 uses slot 3.
  std::array<const NodeOps*, 16> byNibble{};
  std::array<const VolumeFamily*, 16> familyByNibble{};
  std::array<const SectorKindEntry*, kSectKindLimit> kinds{};
  // Sector kinds in first-registration order; a re-registered kind keeps its place with the new
  // entry.
  std::vector<const SectorKindEntry*> kindOrder;
  std::vector<const VolumeFamily*> order;
  uint64_t generation = 0;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Adds the family only once, so the order stays the order of first registration.
void Remember(Registry& r, const VolumeFamily* family) {
  if (std::find(r.order.begin(), r.order.end(), family) == r.order.end()) r.order.push_back(family);
}

// A family no type code refers to any longer leaves the order.
void Forget(Registry& r, const VolumeFamily* family) {
  // Null is an emptied slot; any one type code still naming the family keeps it listed.
  if (!family) return;
  for (const VolumeFamily* f : r.byType)
    if (f == family) return;
  r.order.erase(std::remove(r.order.begin(), r.order.end(), family), r.order.end());
}

// Null both when the slot is cleared and when the family does not list this code, as can happen
// with a code given by the override below.
const FamilyType* TypeIn(const VolumeFamily* family, uint8_t type) {
  if (!family) return nullptr;
  for (const FamilyType& t : family->types)
    if (t.code == type) return &t;
  return nullptr;
}

void SetType(Registry& r, uint8_t type, const VolumeFamily* family) {
  const VolumeFamily* before = r.byType[type];
  r.byType[type] = family;
  r.typeEntry[type] = TypeIn(family, type);
  // Forget runs after the slot is overwritten, so the scan sees the new table.
  if (before != family) Forget(r, before);
}

}  // namespace

void RegisterVolumeFamily(const VolumeFamily& family) {
  Registry& r = TheRegistry();
  for (const FamilyType& t : family.types) SetType(r, t.code, &family);
  // nodeFamily 0xFF means the family has no node kinds; node ops are set only when present, but
  // the family slot is set either way.
  if (family.nodeFamily != 0xFF && family.nodeOps) r.byNibble[family.nodeFamily >> 4] = family.nodeOps;
  if (family.nodeFamily != 0xFF) r.familyByNibble[family.nodeFamily >> 4] = &family;
  if (family.scans) {
    for (const SectorKindEntry& e : family.scans->sectorKinds) {
      // A kind outside the table is skipped without notice.
      if (e.kind < 0 || e.kind >= kSectKindLimit) continue;
      const SectorKindEntry*& slot = r.kinds[size_t(e.kind)];
      if (slot) std::replace(r.kindOrder.begin(), r.kindOrder.end(), slot, &e);
      else r.kindOrder.push_back(&e);
      slot = &e;
    }
  }
  Remember(r, &family);
  r.generation++;
}

// Returns the previous family, so a caller can put it back; a null family empties the slot.
const VolumeFamily* RegisterVolumeFamily(uint8_t type, const VolumeFamily* family) {
  Registry& r = TheRegistry();
  const VolumeFamily* before = r.byType[type];
  SetType(r, type, family);
  if (family) Remember(r, family);
  r.generation++;
  return before;
}

// The generation survives the reset and still rises, so a cleared registry never looks unchanged.
void ClearVolumeFamilies() {
  const uint64_t generation = TheRegistry().generation;
  TheRegistry() = Registry{};
  TheRegistry().generation = generation + 1;
}

const VolumeFamily* FindVolumeFamily(uint8_t type) { return TheRegistry().byType[type]; }

namespace {

template <class Group>
const Group* GroupOf(uint8_t type, const Group* VolumeFamily::*group) {
  const VolumeFamily* f = FindVolumeFamily(type);
  return f ? f->*group : nullptr;
}

}  // namespace

const FamilyVolumeOps* FindVolumeOps(uint8_t type) { return GroupOf(type, &VolumeFamily::volume); }
const FamilySearchOps* FindSearchOps(uint8_t type) { return GroupOf(type, &VolumeFamily::search); }
const FamilyDataOps* FindDataOps(uint8_t type) { return GroupOf(type, &VolumeFamily::data); }
const FamilyScanOps* FindScanOps(uint8_t type) { return GroupOf(type, &VolumeFamily::scans); }
const FamilySessionOps* FindSessionOps(uint8_t type) { return GroupOf(type, &VolumeFamily::sessions); }

const FamilyType* FindFamilyType(uint8_t type) { return TheRegistry().typeEntry[type]; }

WString FileSystemTypeName(uint8_t type) {
  const FamilyType* t = FindFamilyType(type);
  return t && t->name ? WString(t->name) : WString();
}

WString VolumeFileSystemName(const CVol& volume) {
  // The family's own name for this volume wins; an empty one falls back to the type's registered
  // name.
  if (const FamilyVolumeOps* ops = FindVolumeOps(volume.type); ops && ops->fileSystemName) {
    WString name = ops->fileSystemName(volume);
    if (!name.empty()) return name;
  }
  return FileSystemTypeName(volume.type);
}

const NodeOps* FindNodeOps(uint8_t kind) { return TheRegistry().byNibble[kind >> 4]; }

const VolumeFamily* FindNodeFamily(uint8_t kind) { return TheRegistry().familyByNibble[kind >> 4]; }

bool NodeHasTrait(uint8_t kind, uint32_t trait) {
  const NodeOps* ops = FindNodeOps(kind);
  // Every bit of trait must be set, not just one.
  return ops && (ops->traits & trait) == trait;
}

bool IsLinkWithoutData(const cnode& node) {
  if (node.IsSnode()) return (node.flags2 & kNode2ReparseLink) && !node.IsDirectory();
  return (node.flags & kNodeSymlink) && NodeHasTrait(node.kind, kNodeTraitNoSymlinks);
}

const SectorKindEntry* FindSectorKind(int kind) {
  return kind >= 0 && kind < kSectKindLimit ? TheRegistry().kinds[size_t(kind)] : nullptr;
}

const std::vector<const SectorKindEntry*>& RegisteredSectorKinds() { return TheRegistry().kindOrder; }

uint64_t RegistryGeneration() { return TheRegistry().generation; }

const std::vector<const VolumeFamily*>& VolumeFamilies() { return TheRegistry().order; }

CarvedKindSizer FindCarvedKindSizer(uint8_t carvingType) {
  for (const VolumeFamily* f : VolumeFamilies())
    if (f->scans && f->scans->sizeCarvedKind && f->scans->carvedKind == carvingType) return f->scans->sizeCarvedKind;
  return nullptr;
}

// The first family whose probe returns a non-zero type wins, so registration order decides between
// probes that would both accept a sector.
int ProbeVolumeKind(const uint8_t* sector) {
  if (!sector) return kVolUnknown;
  for (const VolumeFamily* f : VolumeFamilies()) {
    if (!f->search || !f->search->probe) continue;
    if (const int type = f->search->probe(sector)) return type;
  }
  return kVolUnknown;
}

namespace {

// Whether the boot block or superblock at the volume's place for it is
// still one of its family's.
bool OwnBootBlockStands(const CVol& v) {
  Drive* d = v.drive;
  const FamilyType* t = FindFamilyType(v.type);
  const VolumeFamily* family = FindVolumeFamily(v.type);
  if (!d || !t || !family || !d->SectorSize()) return false;
  // The family may name its own offset for this volume; a negative answer keeps the dialog's
  // default.
  int64_t at = t->dialog.bootBlockOffset;  // in 512-byte sectors
  if (const FamilyVolumeOps* ops = family->volume; ops && ops->bootBlockOffset)
    if (const int64_t own = ops->bootBlockOffset(v); own >= 0) at = own;
  const uint32_t ss = d->SectorSize();
  // Example: 4096-byte sectors, startSector 10, at 2 gives byte 41984, read from sector 10 at
  // offset 1024; the buffer is 3 sectors, 12288 bytes.
  const uint64_t byte = v.startSector * uint64_t(ss) + uint64_t(at) * 512;
  // The block's sector and the next ones, 4 KiB past it at least.
  std::vector<uint8_t> buffer(size_t(ss) * (2 + (4096 + ss - 1) / ss));
  // A read with any error counts as the block not standing.
  if (!d->ReadSectorsClean(int64_t(byte / ss), uint32_t(buffer.size()), buffer.data())) return false;
  const int kind = ProbeVolumeKind(buffer.data() + byte % ss);
  return kind != kVolUnknown && FindVolumeFamily(uint8_t(kind)) == family;
}

}  // namespace

// Returns another volume at the same start sector, of a family that holds drive bytes, whose boot
// block still probes as its own while this volume's no longer does; null otherwise.
CVol* FormattedOverByOther(const CVol& volume) {
  Drive* d = volume.drive;
  const VolumeFamily* family = FindVolumeFamily(volume.type);
  if (!d || !family) return nullptr;
  for (uint32_t i = 0; i < VolumeCount(*d); ++i) {
    CVol* v = VolumeAt(*d, i);
    if (!v || v == &volume || v->startSector != volume.startSector) continue;
    const VolumeFamily* other = FindVolumeFamily(v->type);
    if (!other || other == family || !other->volume || !other->volume->holdsDriveBytes) continue;
    if (OwnBootBlockStands(*v) && !OwnBootBlockStands(volume)) return v;
  }
  return nullptr;
}

CVol* FormattedOverCache::Of(const CVol& volume) {
  Drive* d = volume.drive;
  if (!d) return nullptr;
  const uint32_t count = VolumeCount(*d);
  // The answer is recomputed when the drive or its volume count changes; the index is kept and the
  // volume fetched anew through VolumeAt.
  if (!known_ || drive_ != d || count_ != count) {
    known_ = true;
    drive_ = d;
    count_ = count;
    index_ = -1;
    if (const CVol* over = FormattedOverByOther(volume))
      for (uint32_t i = 0; i < count && index_ < 0; ++i)
        if (VolumeAt(*d, i) == over) index_ = int64_t(i);
  }
  return index_ >= 0 ? VolumeAt(*d, uint32_t(index_)) : nullptr;
}

bool DriveHasVolumeAt(const Drive& drive, uint8_t type, int64_t start) {
  for (uint32_t i = 0; i < VolumeCount(drive); ++i) {
    const CVol* v = VolumeAt(drive, i);
    if (v && v->type == type && int64_t(v->startSector) == start) return true;
  }
  return false;
}

int JoinFoundVolume(SectorVisit& visit, uint8_t type, int64_t start, const uint8_t* boot) {
  if (!visit.drive) return 0;
  // A volume already known at that place counts as joined without reading its boot block again.
  if (DriveHasVolumeAt(*visit.drive, type, start)) return 1;
  visit.volumeFound = ProcBootCm(start, boot, type, nullptr, visit.drive);
  // A negative result from ProcBootCm is a failure and joins nothing.
  return visit.volumeFound >= 0 ? 1 : 0;
}

// Example: found 1000 sectors, slackBelow 0 accepts 900 to 1100; with either size 0 only the
// cluster sizes are compared.
bool SameVolumeSize(const CVol& known, const CVol& found, uint64_t slackBelow) {
  if (known.clusterSize != found.clusterSize) return false;
  if (known.sizeSectors && found.sizeSectors) {
    const uint64_t below = 100 + slackBelow;
    const uint64_t lo = found.sizeSectors > below ? found.sizeSectors - below : 0;
    // Saturates so the upper bound cannot wrap.
    const uint64_t hi = found.sizeSectors > UINT64_MAX - 100 ? UINT64_MAX : found.sizeSectors + 100;
    if (known.sizeSectors < lo || known.sizeSectors > hi) return false;
  }
  return true;
}

bool SameVolumeDefault(const CVol& known, const CVol& found) {
  return known.type == found.type && known.startSector == found.startSector && SameVolumeSize(known, found, 0);
}

bool PrepareNodeExtents(CVol& volume, const cnode& node) {
  // The node's cluster size comes from its cluster code on the volume's sector size; a size the
  // extents object rejects fails before any mapping.
  const uint32_t bytes = node.GetClusterBytes(volume.sectorSize);
  CExtents* e = volume.CreateExtents();
  if (!e->SetClusterSize(bytes)) return false;
  e->Reset();
  return true;
}

// The aux and corrupt-count arguments are unused: a run list needs neither.
bool MapRunList(CVol& volume, const cnode& node, const void*, uint32_t*) {
  if (!PrepareNodeExtents(volume, node)) return false;
  // The map holds what the runs hold: a size past them is no part of it
  // (the recovery ends the file where its runs end).
  return volume.extents->BuildVCNMappingTable(node.RunBuffer()) >= 0;
}
