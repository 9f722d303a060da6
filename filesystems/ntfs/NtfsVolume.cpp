/*
 * Parses an NTFS boot sector into the volume's sector, cluster and record sizes and its $MFT and
 * mirror places, then finds the $MFT: from its record 0, else from the copy in $MFTMirr, else by
 * walking the FILE records laid out from the $MFT cluster. The record taken becomes mftNode. Its
 * runs, with those of extension-record pieces filled in by LoadPieces, are copied into an
 * MFTRunMap, which ReadMftRecord uses to turn a record number into volume bytes. TakeMftNode
 * checks that map before it is kept. ReadMftBitmap and ReadBitmap read through it, so LoadMftNode
 * must succeed first; ReadVolumeLabel loads the map itself and drops it afterwards.
 */
#include "filesystems/ntfs/NtfsVolume.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "filesystems/ntfs/Definitions.h"
#include "filesystems/ntfs/DevBitmap.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/MftScan.h"
#include "foundation/ByteOrder.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "foundation/Utilities.h"
#include "platform/Format.h"
#include "volumes/ClusterWindow.h"
#include "volumes/RunList.h"

using namespace ntfs;

namespace {

// Clusters above 64 KiB are not read: say so rather than only "invalid".
void ReportLargeClusters(uint64_t bytes) {
  ErrorMsg(Msg(186) + FormatW(u" Clusters of %I64d bytes are larger than the 65536 bytes NTFS volumes are read with.",
                              int64_t(bytes)));
}

// Reads `bytes` from volume byte `at` through whole clusters.
bool ReadVolumeBytes(CVol* vol, uint64_t at, uint32_t bytes, uint8_t* out) {
  const uint32_t cs = vol->clusterSize;
  // Example with 4096-byte clusters, at 5000 and bytes 1024: first and last are both cluster 1,
  // one cluster is read, and the copy starts 904 bytes into it.
  const uint64_t first = at / cs;
  const uint64_t last = (at + bytes - 1) / cs;
  const uint64_t count = last - first + 1;
  // ReadClusters takes a 32-bit cluster count.
  if (count > 0xFFFFFFFFull) return false;
  std::vector<uint8_t> tmp;
  try {
    tmp.resize(size_t(count) * cs);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint32_t got = 0;
  // A short read fails the whole call; no part is copied.
  if (!vol->ReadClusters(tmp.data(), int64_t(first), uint32_t(count), cs, tmp.size(), &got) || got != count)
    return false;
  std::memcpy(out, tmp.data() + (at - first * cs), bytes);
  return true;
}

}  // namespace

// ---- MFTRunMap ----

MFTRunMap::MFTRunMap() = default;
MFTRunMap::~MFTRunMap() { FreeAll(); }

void MFTRunMap::SetRecordSize(uint32_t bytes) {
  recordSize = bytes;
  // Log2Ceil rounds up: 1024 gives 10.
  recordShift = uint32_t(Log2Ceil(bytes));
}

// The vcn's run is looked up, with `left` taken as the clusters that follow in that run. Example
// with 4096-byte clusters, offset 0x3100, vcn 3 at lcn 100 and left 2: contiguous is 8192 - 0x100
// = 7936, and the result is 100 * 4096 + 0x100. An unmapped vcn gives 0, with contiguous 0.
uint64_t MFTRunMap::MapByte(uint64_t offset, uint64_t* contiguous) {
  uint64_t left = 0;
  const uint64_t lcn = VcnToLcn(offset >> clusterShift, &left);
  if (contiguous) *contiguous = left ? left * clusterSize - (offset & clusterMask) : 0;
  if (!left) return 0;
  return lcn * clusterSize + (offset & clusterMask);
}

uint64_t MFTRunMap::MapRecord(uint64_t r) {
  // Byte offset first: a record may be smaller or larger than a cluster.
  if (recordSize && r > UINT64_MAX / recordSize) return 0;
  // An overflowing record number also gives 0, the same answer as an unmapped one.
  return MapByte(r * recordSize);
}

// ---- NTFSVol ----

NTFSVol::NTFSVol(ScanSink* e) {
  type = kVolNtfs;
  engine = e;
}

NTFSVol::~NTFSVol() {
  bitmap.reset();
  mftNode.reset();
}

void NTFSVol::SetVolumeNumber(uint16_t n) {
  CVol::SetVolumeNumber(n);
  index = int32_t(n);
}

void NTFSVol::CompleteFrom(const NTFSVol& found) {
  // Only places still unset are taken from `found`; nonzero ones are kept.
  if (!mftSector) mftSector = found.mftSector;
  if (!mirrorSector) mirrorSector = found.mirrorSector;
}

int NTFSVol::SetRecordSize(uint32_t bytes) {
  recordSize = bytes;
  recordShift = uint32_t(Log2Ceil(bytes));
  // recordMask is only a mask when bytes is a power of two, which BootParse ensures.
  recordMask = bytes - 1;
  // Keeps the run map's record size in step, because MapRecord multiplies by it.
  if (mftMap) mftMap->SetRecordSize(bytes);
  return int(recordShift);
}

bool NTFS::BootParse(NTFSVol* v, std::span<const uint8_t> sector) {
  if (sector.size() < kBootSectorBytes) return false;
  const uint8_t* s = sector.data();
  const uint32_t ss = Le16(s + kBootBytesPerSector);
  if (!IsSectorSize(int64_t(ss), 4096) || !v->SetSectorSize(ss)) return false;
  // Sectors per cluster; values above 0x80 are a negative power of two
  // (clusters over 128 sectors).
  const uint8_t spcByte = s[kBootSectorsPerCluster];
  uint64_t spc = spcByte;
  // Example: 0xF4 gives shift 12 and 4096 sectors, so 2 MiB clusters with 512-byte sectors. 0x80
  // itself is taken as 128 sectors.
  if (spcByte > 0x80) {
    const uint32_t shift = 256u - spcByte;
    spc = shift < 32 ? (uint64_t(1) << shift) : 0;
  }
  const uint64_t cs = uint64_t(ss) * spc;
  v->mftCluster = Le64(s + kBootMftCluster);
  v->mirrorCluster = Le64(s + kBootMirrorCluster);
  v->totalSectors = Le64(s + kBootTotalSectors);
  // Only power-of-two sizes over 64 KiB get the specific message; other sizes fail at the next
  // check.
  if (cs > 65536 && (cs & (cs - 1)) == 0) {
    ReportLargeClusters(cs);
    return false;
  }
  if (!IsSectorSize(int64_t(cs), 65536)) return false;
  v->SetClusterSize(uint32_t(cs));
  uint64_t mft = 0, mirror = 0;
  // Cluster numbers become sector numbers, and a product that overflows or exceeds INT64_MAX
  // refuses the sector.
  if (__builtin_mul_overflow(v->mftCluster, spc, &mft) || __builtin_mul_overflow(v->mirrorCluster, spc, &mirror) ||
      mft > uint64_t(INT64_MAX) || mirror > uint64_t(INT64_MAX))
    return false;
  v->mftSector = int64_t(mft);
  v->mirrorSector = int64_t(mirror);
  v->sizeSectors = v->totalSectors;
  const int8_t n = int8_t(s[kBootClustersPerRecord]);
  // A byte of -10 (1024 bytes) leaves the record size as it stands. Other negative bytes give 2 to
  // the minus n bytes: -12 gives 4096. Positive bytes count clusters: 1 with 4096-byte clusters
  // gives 4096. Any size but 1024, 2048 or 4096 is ignored.
  if (n != -10) {
    uint64_t bytes = 0;
    if (n < 0) {
      if (-n < 32) bytes = uint64_t(1) << (-n);
    } else {
      bytes = uint64_t(n) * cs;
    }
    if (bytes == 1024 || bytes == 2048 || bytes == 4096) v->SetRecordSize(uint32_t(bytes));
  }
  // The sizes are set on the volume even when this returns false.
  return mft != 0 && mirror != 0 && v->totalSectors >= kBootMinTotalSectors && mft < v->totalSectors &&
         mirror < v->totalSectors;
}

bool NTFSVol::ReadMftRecord(uint64_t r, uint8_t* buffer, uint64_t* positionOut) {
  if (!mftMap || !buffer) return false;
  if (recordSize && r > UINT64_MAX / recordSize) return false;
  const uint64_t offset = r * recordSize;
  uint32_t done = 0;
  // A record can straddle runs, so it is read in spans, each no longer than the bytes contiguous
  // at its start. Any unmapped span fails the read.
  while (done < recordSize) {
    uint64_t contiguous = 0;
    const uint64_t at = mftMap->MapByte(offset + done, &contiguous);
    if (!at || !contiguous) return false;
    // The position is an absolute sector, that of the record's first byte.
    if (done == 0 && positionOut) *positionOut = startSector + at / sectorSize;
    const uint32_t k = uint32_t(contiguous < recordSize - done ? contiguous : recordSize - done);
    if (!ReadVolumeBytes(this, at, k, buffer + done)) return false;
    done += k;
  }
  return true;
}

bool NTFSVol::LoadPieces(inode* node) {
  if (!node || !node->HasPieces()) return true;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[recordSize]);
  if (!buf) return false;
  bool ok = true;
  // Fills in a piece from its extension record, which must parse for the wanted stream, hold no
  // pieces itself, and start at the vcn the chain expects.
  auto load = [&](XEntry* p, const char16_t* wanted, uint64_t* sizes) {
    const uint64_t r = p->recordNumber & XEntry::kRecordMask;
    uint64_t at = 0;
    if (!ReadMftRecord(r, buf.get(), &at)) return false;
    inode ext(buf.get(), this);
    ext.followNameRecord = false;
    ext.position = at;
    if (ext.parseEntry(wanted) != 0 || ext.HasPieces() || ext.firstVcn != p->firstVcn) return false;
    // A record written in part, or one that belongs to another file now
    // (its base reference names another record), holds none of this one's
    // runs: its clusters are lost, not its runs taken.
    if (ext.flags2 & kNode2RecordDamaged) return false;
    // The base-reference test applies only when the record is not the node's own and the node's id
    // is known. baseRefHigh's low 16 bits must then be zero.
    if (r != node->id && node->id != kNoNodeId && (ext.baseRefLow != node->id || (ext.baseRefHigh & 0xFFFF)))
      return false;
    // The run list moves from ext to the piece, so ext no longer holds it.
    p->runs = ext.runs;
    ext.runs = nullptr;
    p->clusterCount = ext.clusterCount;
    p->lastVcn = ext.lastVcn;
    p->position = at;
    // Only the piece at vcn 0 supplies the sizes.
    if (p->firstVcn == 0 && sizes) {
      sizes[0] = ext.size;
      sizes[1] = ext.ValidSize();
      sizes[2] = ext.AllocatedSize();
    }
    return true;
  };
  // Pieces that already have runs are skipped. A failed piece is counted in the result but does
  // not stop the rest; only failures of the unnamed data are reported.
  for (XEntry* p = node->Pieces(); p; p = p->next) {
    if (p->runs) continue;
    uint64_t sizes[3] = {0, 0, 0};
    if (!load(p, nullptr, sizes)) {
      VErrorMsg(Msg(338).c_str(), int32_t(p->recordNumber), LastErrorText());
      ok = false;
      continue;
    }
    // Sizes are copied only into a node that has none, so sizes already known are kept.
    if (p->firstVcn == 0 && node->size == 0) {
      node->size = sizes[0];
      node->SetValidSize(sizes[1]);
      node->SetAllocatedSize(sizes[2]);
    }
  }
  for (NTFSStream* s = node->Streams(); s; s = s->next) {
    for (XEntry* p = s->pieces; p; p = p->next) {
      if (p->runs) continue;
      uint64_t sizes[3] = {0, 0, 0};
      if (!load(p, s->name, sizes)) {
        ok = false;
        continue;
      }
      if (p->firstVcn == 0 && s->realSize == 0) {
        s->realSize = sizes[0];
        s->initializedSize = sizes[1];
      }
    }
  }
  // The mapping tables are rebuilt even when some pieces failed, so the pieces that did load are
  // used.
  node->BuildMappingTablesAll();
  return ok;
}

bool NTFSVol::MftRecordAt(int64_t sector) {
  if (sector <= 0 || !recordSize || !clusterSize) return false;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[recordSize]);
  if (!buf || !ReadVolumeBytes(this, uint64_t(sector) * sectorSize, recordSize, buf.get())) return false;
  if (std::memcmp(buf.get(), "FILE", 4) != 0) return false;
  inode node(buf.get(), this);
  const bool ok = node.parseEntry(nullptr) == 0 && node.fileName == u"$MFT" && node.runs;
  // The buffer is detached before it is freed at return.
  node.record = nullptr;
  return ok;
}

bool NTFSVol::TakeMftNode(std::unique_ptr<inode> node, WString* why) {
  mftMap = std::make_unique<MFTRunMap>();
  mftMap->SetSectorSize(sectorSize);
  mftMap->SetClusterSize(clusterSize);
  mftMap->SetRecordSize(recordSize);
  // Rebuilds the map from the node's current runs. It runs once on the record's own runs, then
  // again after LoadPieces has filled in the extension pieces.
  auto loadMap = [&]() {
    mftMap->Reset();
    if (node->BuildMappingTablesAll() <= 0) return false;
    RunArray copy = node->Map().Table();
    return mftMap->AppendRunArray(copy);
  };
  if (!loadMap() || (node->HasPieces() && (!LoadPieces(node.get()) || !loadMap()))) {
    *why = u"its run list does not decode";
    mftMap.reset();
    return false;
  }
  const uint64_t mapped = mftMap->TotalClusters() * clusterSize;
  if (mapped < node->AllocatedSize() || mapped == 0) {
    *why = u"its run list maps less than its allocated size";
    mftMap.reset();
    return false;
  }
  // The runs must lead back to the record's own place (the boot sector's
  // $MFT cluster) and stay inside the volume: a run list with one wrong
  // byte decodes as well as a sound one.
  const uint64_t home = uint64_t(mftSector) * sectorSize;
  if (mftMap->MapRecord(0) != home) {
    *why = FormatW(u"its run list does not start at the $MFT's cluster %I64d", int64_t(mftCluster));
    mftMap.reset();
    return false;
  }
  // With a known size, every non-hole run must end at or before the volume's last cluster.
  const uint64_t clusters = sectorsPerCluster ? sizeSectors / sectorsPerCluster : 0;
  if (clusters) {
    for (const ExtentRun& run : mftMap->Table()) {
      if (!run.IsHole() && run.lcnEnd > clusters) {
        *why = u"its run list runs past the volume's end";
        mftMap.reset();
        return false;
      }
    }
  }
  // The larger of the recorded size and the mapped bytes.
  mftBytes = node->size > mapped ? node->size : mapped;
  // True only when no run of the map is missing.
  mftMapWhole = std::none_of(mftMap->Table().begin(), mftMap->Table().end(),
                             [](const ExtentRun& run) { return run.IsMissing(); });
  node->id = 0;
  node->flags |= kInodeAtHome | kInodeNumberKnown;
  mftNode = std::move(node);
  return true;
}

int NTFSVol::LoadMftFrom(int64_t sector, WString* why) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[recordSize]);
  if (!buf) ShowErrorAndThrow();
  if (!ReadVolumeBytes(this, uint64_t(sector) * sectorSize, recordSize, buf.get())) {
    *why = u"it cannot be read";
    return -1;
  }
  // RecordInPlace is checked against record number 0, the number this record must have.
  if (std::memcmp(buf.get(), "FILE", 4) != 0 || !NTFS::RecordInPlace({buf.get(), recordSize}, 0)) {
    *why = u"it is no FILE record, or its update sequence does not check out";
    return -1;
  }
  auto node = std::make_unique<inode>(buf.get(), this);
  // An absolute sector, like ReadMftRecord's position.
  node->position = startSector + uint64_t(sector);
  const bool parsed = node->parseEntry(nullptr) == 0 && node->fileName == u"$MFT";
  node->record = nullptr;
  if (!parsed) {
    *why = u"it does not parse as the $MFT's record";
    return -1;
  }
  if (!node->runs) {
    *why = u"it holds no run list";
    return -1;
  }
  if (!TakeMftNode(std::move(node), why)) return -1;
  // Read after TakeMftNode, because it needs mftNode.
  ReadMftBitmap();
  return 0;
}

void NTFSVol::ReadMftBitmap() {
  mftInUse.clear();
  if (!mftNode || !mftNode->ownBitmap || !clusterSize) return;
  // Capped at one bit per record, rounded up to whole bytes: 1000 records give 125 bytes.
  const uint64_t bytes = std::min(mftNode->ownBitmapBytes, (RecordCount() + 7) / 8);
  if (!bytes || bytes > (uint64_t(1) << 28)) return;
  std::vector<uint8_t> bits(size_t(bytes), 0);
  uint64_t done = 0;
  int64_t cluster = 0, delta = 0;
  uint32_t length = 0, position = 0;
  // A decode result other than 1 ends the loop with done short of bytes, and mftInUse then stays
  // empty.
  while (done < bytes && ReadNextRun(&delta, &length, mftNode->ownBitmap, &position) == 1) {
    const uint64_t n = std::min<uint64_t>(uint64_t(length) * clusterSize, bytes - done);
    // A hole (no offset) holds no record in use.
    if (delta != 0) {
      // Run offsets are relative to the previous run, so they accumulate.
      cluster += delta;
      if (cluster < 0 || !ReadVolumeBytes(this, uint64_t(cluster) * clusterSize, uint32_t(n), bits.data() + done))
        return;
    }
    done += n;
  }
  // Records 0 to 11 hold the system files on every volume: a bitmap that
  // calls one of them free was zeroed or written over and tells nothing.
  if (done == bytes && bits.size() >= 2 && bits[0] == 0xFF && (bits[1] & 0x0F) == 0x0F) mftInUse = std::move(bits);
}

int NTFSVol::LoadMftFromRecords() {
  // Records must divide clusters evenly, so a whole-cluster piece holds whole records.
  if (mftSector <= 0 || !recordSize || !clusterSize || clusterSize % recordSize || !sizeSectors) return -1;
  // Read in large pieces; the walk ends at a piece that holds no record
  // where it belongs, or at the volume's end.
  constexpr uint32_t kPieceBytes = 0x40000;
  const uint64_t volumeBytes = sizeSectors * sectorSize;
  const uint64_t first = uint64_t(mftSector) * sectorSize;
  if (first >= volumeBytes) return -1;
  std::vector<uint8_t> piece;
  try {
    piece.resize(kPieceBytes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  uint64_t records = 0;  // one past the last record found in place
  // r is the record number at the start of the piece: with 1024-byte records, 256 per piece.
  const uint32_t perPiece = kPieceBytes / recordSize;
  for (uint64_t at = first, r = 0; at < volumeBytes; at += kPieceBytes, r += perPiece) {
    // Rounded down to whole clusters, because ReadVolumeBytes reads whole clusters anyway.
    const uint32_t bytes = uint32_t(std::min<uint64_t>(kPieceBytes, volumeBytes - at)) / clusterSize * clusterSize;
    if (!bytes || !ReadVolumeBytes(this, at, bytes, piece.data())) break;
    bool any = false;
    for (uint32_t k = 0; k < bytes / recordSize; k++) {
      const uint8_t* rec = piece.data() + size_t(k) * recordSize;
      // Record 0 is the one that did not check out: it says nothing.
      if (r + k == 0 || std::memcmp(rec, "FILE", 4) != 0 || !NTFS::RecordInPlace({rec, recordSize}, r + k)) continue;
      records = r + k + 1;
      any = true;
    }
    if (!any) break;
  }
  // The system files' records at least, or it is not the $MFT.
  constexpr uint64_t kSystemRecords = 16;
  if (records < kSystemRecords) return -1;
  // Example: 300 records of 1024 bytes with 4096-byte clusters give 75 clusters.
  const uint64_t clusters = (records * recordSize + clusterSize - 1) / clusterSize;
  auto node = std::make_unique<inode>(nullptr, this);
  node->fileName = u"$MFT";
  node->position = startSector + uint64_t(mftSector);
  // The records are taken as one contiguous run from the $MFT cluster.
  if (!MakeRuns(&node->runs, int64_t(mftCluster), clusters)) return -1;
  node->size = clusters * clusterSize;
  node->SetValidSize(node->size);
  node->SetAllocatedSize(node->size);
  WString why;
  return TakeMftNode(std::move(node), &why) ? 0 : -1;
}

int NTFSVol::LoadMftNode() {
  // Refused before any other step, even when a node is already loaded.
  if (clusterSize > 65536) {
    ReportLargeClusters(clusterSize);
    return -1;
  }
  if (mftNode) return 0;
  WString why;
  // The order of tries is record 0, then the $MFTMirr copy, then the walk of records. The status
  // flag set tells which one succeeded.
  if (mftSector && LoadMftFrom(mftSector, &why) == 0) {
    statusFromMft = 1;
    return 0;
  }
  // Record 0 is damaged: its copy in $MFTMirr, else the records themselves.
  WString mirrorWhy;
  const WString where =
      FormatW(u"The $MFT's own record (record 0) of the NTFS volume at sector %I64d is damaged (%s): ",
              int64_t(startSector), why.empty() ? WString(u"no $MFT place") : why);
  if (mirrorSector && LoadMftFrom(mirrorSector, &mirrorWhy) == 0) {
    statusFromMirror = 1;
    mftRecordDamage = where + u"its copy in $MFTMirr was read.";
    return 0;
  }
  if (LoadMftFromRecords() == 0) {
    statusFromRecords = 1;
    mftRecordDamage = where + FormatW(u"its copy in $MFTMirr too (%s); the $MFT was taken as the %I64d records found "
                                      u"from cluster %I64d on.",
                                      mirrorWhy.empty() ? WString(u"no mirror place") : mirrorWhy,
                                      int64_t(RecordCount()), int64_t(mftCluster));
    return 0;
  }
  // A generic message is raised only when no earlier step left an error.
  if (LastErrorText().empty()) ErrorMsg(Msg(424));
  return -1;
}

WString NTFSVol::ReadVolumeLabel() {
  bool loaded = false;
  // LoadMftFrom can throw on out of memory; any failure or throw leaves the label as it was.
  try {
    if (!mftNode) {
      if (LoadMftNode() != 0) return label;
      loaded = true;
    }
  } catch (...) {
    return label;
  }
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[recordSize]);
  uint64_t at = 0;
  if (buf && ReadMftRecord(kRecordVolume, buf.get(), &at)) {
    inode vol(buf.get(), this);
    vol.position = at;
    vol.followNameRecord = false;
    if (vol.parseEntry(nullptr) == 0 && vol.volumeName) label = *vol.volumeName;
    vol.record = nullptr;
  }
  // A map loaded only for the label is dropped again.
  if (loaded) mftNode.reset();
  return label;
}

bool NTFSVol::DropDamagedBitmap() {
  if (!bitmap) return false;
  // Cluster 0 and the $MFT's cluster are always in use; a bitmap that reports either as free is
  // dropped.
  for (const uint64_t cluster : {uint64_t(0), mftCluster}) {
    uint64_t one = 1;
    if (bitmap->CheckFree(int64_t(cluster), 1, &one) == 1) {
      bitmap.reset();
      return true;
    }
  }
  return false;
}

std::unique_ptr<CDevBitmap> NTFSVol::ReadBitmap() {
  // The volume's current bitmap is set aside while ProcBitmap builds a new one in its place. The
  // swap returns the new one, or null, and puts the old one back, so the volume's own bitmap is
  // left unchanged.
  std::unique_ptr<CDevBitmap> held = std::move(bitmap);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[recordSize]);
  uint64_t at = 0;
  if (buf && mftMap && ReadMftRecord(ntfs::kRecordBitmap, buf.get(), &at)) {
    inode node(buf.get(), this);
    node.position = at;
    node.followNameRecord = false;
    // A deleted $Bitmap record is not used.
    if (node.parseEntry(nullptr) == 0 && !(node.flags & kNodeDeleted)) {
      ProcBitmap(&node);
      DropDamagedBitmap();
    }
    node.record = nullptr;
  }
  std::swap(held, bitmap);
  return held;
}

CDevBitmap* NTFSVol::OverMap() {
  if (!overMapRead) {
    // The flag is set before reading, so a failed read is not tried again and null stays cached.
    overMapRead = true;
    overMap = ReadBitmap();
  }
  return overMap.get();
}

void NTFSVol::ProcBitmap(const inode* node) {
  // Reset first, so any failure below leaves the volume with no bitmap.
  bitmap.reset();
  if (!node) return;
  std::unique_ptr<CDevBitmap> bm(new (std::nothrow) CDevBitmap(this));
  if (!bm || !bm->CopyInode(node)) return;
  bm->volume = this;
  const bool ok = bm->InitBM();
  const int64_t clusters = GetClusterCountAll(node);
  // The bitmap is kept only when its count equals the clusters counted by the node's runs.
  if (!ok || clusters == -1 || clusters > int64_t(UINT32_MAX) || uint64_t(clusters) != bm->count) return;
  bitmap = std::move(bm);
}
