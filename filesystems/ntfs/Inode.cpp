/*
 * Parses one NTFS FILE record into an inode. parseEntry reads the header, applies the
 * update-sequence fix-up to the borrowed buffer, then walks the attributes in order and hands each
 * to a parser that fills in times, name, flags, the chosen data stream's runs or resident bytes,
 * and the named streams. Attribute-list entries for $DATA become XEntry pieces, which TakePieces
 * moves into the run field once the walk ends. A non-resident list is read through the volume, or
 * through another NTFS volume of the drive. A $FILE_NAME held in an extension record is taken by
 * parsing that record with a second inode. The fix-up is undone on every return, and Reader()
 * rebinds the run reader to the node's current fields on each call.
 */
#include "filesystems/ntfs/Inode.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "filesystems/ntfs/Definitions.h"
#include "filesystems/ntfs/Lznt1.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "foundation/Utilities.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "storage/Drive.h"
#include "storage/IoTrace.h"
#include "volumes/FileTypes.h"
#include "volumes/NodeTable.h"
#include "volumes/RunList.h"
#include "volumes/Volume.h"
#include "volumes/VolumeSearch.h"

using namespace ntfs;

namespace {

// Writes v in host byte order at a possibly unaligned address; used to put the saved
// update-sequence number back at stride ends.
inline void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Copies 2*chars raw bytes into a string of chars units with no search for a terminator, so
// embedded zeros are kept; the caller must ensure the bytes are readable.
WString Utf16Le(const uint8_t* p, uint32_t chars) {
  WString s(chars, u'\0');
  std::memcpy(s.data(), p, size_t(chars) * 2);
  return s;
}


}  // namespace

// Signature test: "FILE" magic, update-sequence offset 1..255, first attribute offset 1..255 and a
// multiple of 8, allocated size 1024, 2048 or 4096, and a first attribute whose low type byte is a
// multiple of 16 or which is the end marker. With first = 0x38, type 0x10 passes and type 0x11
// fails.
bool CheckFILERecord(std::span<const uint8_t> record) {
  // The record must be long enough to read the allocated-size field.
  if (record.size() < kRecAllocated + 4) return false;
  const uint8_t* b = record.data();
  if (std::memcmp(b, "FILE", 4) != 0) return false;
  const uint32_t usa = Le16(b + kRecUsaOffset);
  if (usa < 1 || usa > 255) return false;
  const uint32_t first = Le16(b + kRecFirstAttr);
  if (first < 1 || first > 255 || (first & 7)) return false;
  const uint32_t alloc = Le32(b + kRecAllocated);
  if (alloc != 1024 && alloc != 2048 && alloc != 4096) return false;
  // The record must also reach far enough to read the first attribute's type.
  if (record.size() < first + 4) return false;
  const uint32_t type = Le32(b + first);
  return (b[first] & 0x0F) == 0 || type == kAttrEnd;
}

// The pool is never freed, so the returned pointers stay valid for the whole process. The mutex
// serializes inserts from concurrent parsers, and emplace on a duplicate returns the element
// already held, so equal names always give the same pointer.
const char16_t* InternStreamName(WStringView name) {
  if (name.empty()) return nullptr;
  static std::mutex mutex;
  static std::unordered_set<WString>* pool = new std::unordered_set<WString>();
  std::lock_guard<std::mutex> lock(mutex);
  return pool->emplace(name).first->c_str();
}

inode::inode() { Init(nullptr, nullptr); }

inode::inode(uint8_t* rec, NTFSVol* vol) { Init(rec, vol); }

inode::~inode() {
  FreeParsed();
  FreeWorkBuffer();
}

// Frees what the parser owns outside the run field and streams: pending pieces, the pair table,
// the volume name, the $BITMAP runs and the resident copy.
void inode::FreeParsed() {
  DeleteXEntryChain(pieces);
  pieces = nullptr;
  pairTable.reset();
  volumeName.reset();
  FreeRunList(&ownBitmap);
  ownBitmapBytes = 0;
  std::free(residentData);
  residentData = nullptr;
  residentSize = 0;
}

// Parser leftovers are freed first. The run field holds either a run list or, after TakePieces, an
// XEntry chain, so HasPieces chooses how to free it. The reader's map is forgotten because it was
// built from the old runs.
void inode::Init(uint8_t* rec, NTFSVol* vol) {
  FreeParsed();
  FreeWorkBuffer();
  if (HasPieces()) {
    DeleteXEntryChain(Pieces());
  } else {
    FreeRunList(runs);
  }
  runs = nullptr;
  FreeStreamChain(Streams());
  flags = flags2 = 0;
  volumeIndex = kNoVolume;
  kind = kNodeNtfs;
  typeIndex = kNoType;
  name = nullptr;
  parentId = 0;
  id = kNoNodeId;
  size = 0;
  SetRare(0, 0, nullptr);
  creationTime = writeTime = 0;
  position = 0;

  record = rec;
  volume = vol;
  bytesInUse = recordBytes = 0;
  recordSizeHint = 0;
  drive = nullptr;
  keepIndexRoot = false;
  indexRoot.clear();
  baseRefLow = baseRefHigh = sequence = 0;
  std::memset(attrPos, 0, sizeof attrPos);
  firstVcn = lastVcn = clusterCount = 0;
  errors = 0;
  versionMajor = versionMinor = 0;
  fileName.clear();
  nameSpace = 0;
  hasName = false;
  nameRecord = 0;
  lastError.clear();
  reader_.ForgetMap();
}

// Returns true for a self-copy and false for null, touching nothing in either case. The resident
// bytes are duplicated into a fresh malloc block. The record pointer, pieces, own bitmap and index
// root are not copied. A failed allocation leaves residentData null and the result false.
bool inode::CopyInode(const inode* from) {
  if (!from || from == this) return from != nullptr;
  bool ok = CopyNode(from) && CopySnodeFields(from);
  volume = from->volume;
  bytesInUse = from->bytesInUse;
  recordBytes = from->recordBytes;
  drive = from->drive;
  baseRefLow = from->baseRefLow;
  baseRefHigh = from->baseRefHigh;
  sequence = from->sequence;
  std::memcpy(attrPos, from->attrPos, sizeof attrPos);
  firstVcn = from->firstVcn;
  lastVcn = from->lastVcn;
  clusterCount = from->clusterCount;
  errors = from->errors;
  fileName = from->fileName;
  nameSpace = from->nameSpace;
  hasName = from->hasName;
  std::free(residentData);
  residentData = nullptr;
  residentSize = 0;
  if (from->residentData && from->residentSize) {
    residentData = static_cast<uint8_t*>(std::malloc(from->residentSize));
    if (residentData) {
      std::memcpy(residentData, from->residentData, from->residentSize);
      residentSize = from->residentSize;
    } else {
      ok = false;
    }
  }
  reader_.ForgetMap();
  return ok;
}

// Rebinds on every call so the reader always sees the current volume, sizes and compression flag.
// A directory is never read as compressed, even when its compressed bit is set.
RunReader& inode::Reader() {
  RunReader::Source source;
  source.node = this;
  source.volume = volume;
  source.clusterBytes = ClusterBytes();
  source.sectorBytes = SectorBytes();
  source.allocatedSize = AllocatedSize();
  source.compressed = (flags2 & kNode2Compressed) && !(flags2 & kNode2Directory);
  source.unitClusters = ntfs::kUnitClusters;
  source.expand = Lznt1Decompress;
  reader_.Bind(source);
  return reader_;
}

// Example: with no volume and no hint, 4096-byte sectors give 4096, while 512-byte sectors or no
// drive give 1024.
uint32_t inode::RecordSize() const {
  if (volume) return volume->recordSize;
  if (recordSizeHint) return recordSizeHint;
  uint32_t s = drive ? drive->SectorSize() : 512;
  return s < 1024 ? 1024 : s;
}

uint32_t inode::SectorBytes() const {
  if (volume) return volume->sectorSize;
  return drive && drive->SectorSize() ? drive->SectorSize() : 512;
}

// Without a volume the cluster size comes from GetClusterBytes on the sector size; a result of 0
// falls back to 4096.
uint32_t inode::ClusterBytes() const {
  if (volume) return volume->clusterSize;
  uint32_t c = GetClusterBytes(SectorBytes());
  return c ? c : 4096;
}

// Keeps the message as lastError and traces it together with the record's disk position.
void inode::Report(const char16_t* text) {
  lastError = text;
  TracePrintfW(u"Err @ %I64d: %s\n", int64_t(position), text);
}

// Static adapter for parseRuns's callback; self is the inode that reports.
void inode::ReportThunk(void* self, const char16_t* text) { static_cast<inode*>(self)->Report(text); }

int inode::Fail(const char16_t* text) {
  Report(text);
  return -1;
}

// Tells whether the record holds an $ATTRIBUTE_LIST by walking the attribute headers from the
// first one. It stops with false at the end marker, a zero type, or a length that is zero,
// unaligned or past bytesInUse. parseEntry sets bytesInUse before calling it.
bool inode::ExtendedAttr() const {
  uint32_t pos = record[kRecFirstAttr];
  while (pos + 8 <= bytesInUse) {
    const uint32_t type = Le32(record + pos);
    if (type == 0 || type == kAttrEnd) return false;
    if (type == kTypeAttrList) return true;
    const uint32_t len = Le32(record + pos + 4);
    // In 64 bits: a huge length must not wrap back to an earlier attribute.
    if (len == 0 || (len & 7) || uint64_t(pos) + len > bytesInUse) return false;
    pos += len;
  }
  return false;
}

int inode::parseEntry(const char16_t* wantedText) {
  if (!record) return -1;
  // Null and empty both mean the unnamed stream.
  const WString wanted = wantedText ? WString(wantedText) : WString();
  const uint32_t recSize = RecordSize();
  // ReadHeader has to run first: the stride count it returns decides whether the usn is read and
  // how many strides ApplyFixup touches.
  const uint32_t strides = ReadHeader(recSize);
  // Fix-up; restored on every return so the buffer can be parsed again.
  struct Restore {
    uint8_t* rec;
    uint16_t usn;
    uint32_t fixed = 0;
    ~Restore() {
      // Only the first `fixed` strides were replaced, so only they get the usn back; a stride
      // whose check failed was never changed.
      for (uint32_t i = 0; i < fixed; i++) Put16(rec + i * kStride + kStride - 2, usn);
    }
  } restore{record, strides ? Le16(record + record[kRecUsaOffset]) : uint16_t(0)};
  restore.fixed = ApplyFixup(strides, restore.usn);
  // The pair table matters only during one parse; this destructor drops it on every exit,
  // including each Fail return.
  struct DropTable {
    std::unique_ptr<KeyPairTable>& t;
    ~DropTable() { t.reset(); }
  } dropTable{pairTable};

  bytesInUse = Le32(record + kRecBytesInUse);
  // Example: 0x1A0 in a 1024-byte record passes, while 0x1A4 (not a multiple of 8) or 0x500 (past
  // the record) fails.
  if ((bytesInUse & 7) || bytesInUse < kRecMinBytesInUse || bytesInUse > recSize)
    return Fail(FormatW(u"Invalid MFT record length %d.", int32_t(bytesInUse)).c_str());
  // The last 8 bytes in use should begin with the end marker. Without it the record is flagged as
  // ghost, but parsing goes on.
  if (Le32(record + bytesInUse - 8) != kAttrEnd) {
    errors |= kInodeErrGhost;
    Report(u"Corrupted or ghost MFT entry.");
  }
  // Built only when the record number is still unknown and a list exists. Matching (type, id)
  // pairs between this record's attributes and the list's entries can then yield the record
  // number.
  if (!(flags & kInodeNumberKnown) && ExtendedAttr()) pairTable = std::make_unique<KeyPairTable>();

  // The derived bits are masked out of the record's own flag word, so only the attribute parsers
  // below can set them.
  flags2 = Le16(record + kRecFlags) & ~(kNode2DataAway | kNode2Encrypted | kNode2ReparseLink | kNode2ReparseSpecial |
                                        kNode2RecordDamaged | kNode2NameDamaged);
  // Example: 2 strides, 1 fixed. With bytesInUse 0x300, bytes past the first 512 are unfixed, so
  // the record is marked damaged; with 0x1A0 it is not.
  if (restore.fixed < strides && bytesInUse > restore.fixed * kStride) flags2 |= kNode2RecordDamaged;
  // The sequence number is kept in the high half.
  sequence = uint32_t(Le16(record + kRecSequence)) << 16;
  baseRefLow = Le32(record + kRecBaseRef);
  baseRefHigh = Le32(record + kRecBaseRef + 4);

  if (WalkAttributes(record[kRecFirstAttr], wanted) < 0) return -1;
  // Set when the attribute list places $FILE_NAME in another record and this record held none
  // itself.
  if (!hasName && nameRecord && followNameRecord) FollowNameRecord();
  TakePieces();
  // When neither $DATA nor $BITMAP set a cluster size, the volume's is used, else 4096.
  if ((kind & kNodeClusterCodeMask) == 0) {
    uint32_t cs = volume ? volume->clusterSize : 0;
    SetClusterBytes(cs ? cs : 4096, SectorBytes());
  }
  return 0;
}

// The update-sequence array holds the usn followed by one saved word per stride, hence count - 1.
// Example: offset 0x30, count 3, record 1024 gives 0x30+6 within the first stride, so 2 strides.
// The count is capped at recordSize / stride.
uint32_t inode::ReadHeader(uint32_t recSize) {
  const uint32_t usaOffset = record[kRecUsaOffset];
  const uint32_t usaCount = record[kRecUsaCount];
  const uint32_t alloc = Le32(record + kRecAllocated);
  recordBytes = (alloc == 1024 || alloc == 2048 || alloc == 4096) ? alloc : 0;

  // One stride per 512 bytes of the record, as many as the array holds; the
  // array itself must lie in the first stride.
  uint32_t strides = 0;
  if (usaCount >= 1 && usaOffset >= 1 && usaOffset + 2 * usaCount <= kStride - 2) {
    strides = usaCount - 1;
    if (strides > recSize / kStride) strides = recSize / kStride;
  } else if (usaCount != 0) {
    errors |= kInodeErrFixup;
  }

  // The newer header layout stores the record's own number, so the id is known without the pair
  // table.
  if (usaOffset == kRecNewUsaOffset) {
    id = Le32(record + kRecNumber);
    flags |= kInodeNumberFromHeader | kInodeNumberKnown;
  }
  // For a two-stride 1024-byte record, both sector-end words should equal the usn and so each
  // other. A mismatch is flagged and logged, and the fix-up still runs.
  if (usaCount == 3 && recSize >= 1024 && Le16(record + 510) != Le16(record + 1022)) {
    errors |= kInodeErrFixup;
    theIoTrace().LogOp6(int64_t(position), Le16(record + 510), Le16(record + 1022));
  }
  return strides;
}

// Each stride's last two bytes must equal the usn and are replaced by array entry i+1 (entry 0 is
// the usn itself). The first mismatch stops the loop and leaves later strides raw; the return
// value is the number fixed.
uint32_t inode::ApplyFixup(uint32_t strides, uint16_t usn) {
  const uint32_t usaOffset = record[kRecUsaOffset];
  for (uint32_t i = 0; i < strides; i++) {
    uint8_t* word = record + i * kStride + kStride - 2;
    if (Le16(word) != usn) {
      errors |= kInodeErrFixup;
      return i;
    }
    Put16(word, Le16(record + usaOffset + 2 * (i + 1)));
  }
  return strides;
}

// Stops quietly at a zero or end type, or when fewer than 8 bytes remain. A zero-length attribute
// after a name has been taken ends the walk while keeping what was parsed; before a name it fails
// the parse.
int inode::WalkAttributes(uint32_t firstAttr, const WString& wanted) {
  uint32_t pos = firstAttr;
  while (pos < bytesInUse && bytesInUse - pos >= 8) {
    const uint32_t type = Le32(record + pos);
    if (type == 0 || type == kAttrEnd) break;
    const uint32_t len = Le32(record + pos + 4);
    if (len & 7) return Fail(FormatW(u"Attribute length is %d, not a multiple of 8.", int32_t(len)).c_str());
    if (uint64_t(pos) + len > bytesInUse) return Fail(u"Attribute leng > Length in use.");
    if (len == 0) {
      if (hasName) break;
      return Fail(u"Zero length attribute");
    }
    // Remembers the offset of the last attribute of each type below 0x100, indexed by type / 16
    // (0x30 goes to slot 3).
    if (type < 0x100) attrPos[type >> 4] = uint16_t(pos);
    // The attribute id times 257 keys the pair together with the type. When the table yields a
    // reference, its low 32 bits become this record's number and the table is dropped.
    if (pairTable && type != kTypeAttrList && len >= 16) {
      uint64_t ref = 0;
      if (pairTable->MarkSeenAndGet(type, uint32_t(record[pos + kAttrId]) * 257, &ref)) {
        id = uint32_t(ref);
        flags |= kInodeNumberKnown;
        pairTable.reset();
      }
    }
    if (ParseAttribute(type, pos, len, wanted) < 0) return -1;
    pos += len;
  }
  return 0;
}

// Types with nothing to take return 0. An unknown type fails the whole parse.
int inode::ParseAttribute(uint32_t type, uint32_t pos, uint32_t len, const WString& wanted) {
  switch (type) {
    case kTypeStandard:
      return parseStandard(pos, len);
    case kTypeAttrList:
      // A non-resident list is read from disk; a resident one is parsed in place when it is long
      // enough. In both cases a failed list does not fail the record.
      if (len >= 9 && (record[pos + kAttrNonResident] & 1)) {
        ReadAndParse0x20(pos, len);
      } else if (len >= 40) {
        parseAttributeList(pos, len);
      }
      return 0;
    case kTypeFileName:
      return parseName(pos, len);
    case kTypeIndexRoot:
      // The walk checked the attribute lies inside the bytes in use.
      if (keepIndexRoot && indexRoot.empty()) indexRoot.assign(record + pos, record + bytesInUse);
      return 0;
    case kTypeReparse:
      ParseReparse(pos, len);
      return 0;
    case kTypeObjectId:
    case kTypeSecurity:
    case kTypeEaInfo:
    case kTypeEa:
    case kTypePropertySet:
    case kTypeLoggedStream:
      return 0;
    case kTypeVolumeName:
      ParseVolumeName(pos, len);
      return 0;
    case kTypeVolumeInfo:
      if (len >= kAttrResidentHeader) {
        const uint32_t vo = Le16(record + pos + kAttrValueOffset);
        // The version bytes are read only when they lie inside the attribute.
        if (uint64_t(vo) + kVolInfoMinor + 1 <= len) {
          versionMajor = record[pos + vo + kVolInfoMajor];
          versionMinor = record[pos + vo + kVolInfoMinor];
        }
      }
      return 0;
    case kTypeData:
    case kTypeIndexAlloc:
      return parseData(type, pos, len, wanted);
    case kTypeBitmap:
      // A non-resident $BITMAP can set the cluster size when none is set yet, from allocated /
      // clusters (0x4000 / 4 = 4096). The unnamed one starting at VCN 0 becomes ownBitmap and
      // takes the run list; pr.list is nulled so the final free skips it.
      if (len >= 9 && (record[pos + kAttrNonResident] & 1)) {
        ParsedRuns pr;
        if (parseRuns(record + pos, len, &pr, &ReportThunk, this) == 0 && (kind & kNodeClusterCodeMask) == 0 &&
            pr.clusterCount != 0) {
          const uint64_t cb = pr.allocatedSize / pr.clusterCount;
          if (IsSectorSize(int64_t(cb), 65536)) SetClusterBytes(uint32_t(cb), SectorBytes());
        }
        if (pr.list && record[pos + kAttrNameLength] == 0 && len >= kAttrInitialized + 8 &&
            Le64(record + pos + kAttrFirstVcn) == 0) {
          FreeRunList(&ownBitmap);
          ownBitmap = pr.list;
          ownBitmapBytes = pr.initializedSize;
          pr.list = nullptr;
        }
        FreeRunList(pr.list);
      }
      return 0;
    default:
      return Fail(FormatW(u"Unknown attribute: %02X\n", type).c_str());
  }
}

// Moves the pending pieces into the run field. The piece whose firstVcn matches this record's own
// $DATA extent, and has no runs yet, receives the runs parsed here, so the chain covers this
// record's part too; otherwise those runs are freed. Every piece gets the base id, which may have
// been learned late in the walk.
void inode::TakePieces() {
  if (!pieces) return;
  // Resident data has no extents: the list's $DATA entry names this record
  // itself (a file with many links gets a list while its data stays here).
  if (residentData && !runs && !HasPieces()) {
    DeleteXEntryChain(pieces);
    pieces = nullptr;
    return;
  }
  XEntry* match = nullptr;
  for (XEntry* p = pieces; p; p = p->next) {
    if (p->firstVcn == firstVcn && !p->runs) {
      match = p;
      break;
    }
  }
  if (match && !HasPieces()) {
    match->runs = runs;
    match->clusterCount = clusterCount;
    match->lastVcn = lastVcn;
    match->realSize = match->initializedSize = match->allocatedSize = 0;
    match->position = position;
  } else if (!HasPieces()) {
    FreeRunList(runs);
  }
  runs = nullptr;
  for (XEntry* p = pieces; p; p = p->next) p->baseRecord = id;
  runs = reinterpret_cast<uint8_t*>(pieces);
  pieces = nullptr;
  flags |= kNodeStreams;
}

// Takes the times and maps the file-attribute bits for compressed, data-away and encrypted onto
// flags2. Fails when the value would end past the attribute.
int inode::parseStandard(uint32_t pos, uint32_t len) {
  if (len < kAttrResidentHeader) return Fail(u"Invalid offset to file times.");
  const uint32_t vo = Le16(record + pos + kAttrValueOffset);
  if (len < uint64_t(vo) + kStdMinLength) return Fail(u"Invalid offset to file times.");
  const uint8_t* v = record + pos + vo;
  creationTime = Le64(v + kStdCreation);
  writeTime = Le64(v + kStdModification);
  const uint32_t attributes = Le32(v + kStdAttributes);
  if (attributes & kFileAttrCompressed) flags2 |= kNode2Compressed;
  if (attributes & kFileAttrDataAway) flags2 |= kNode2DataAway;
  if (attributes & kFileAttrEncrypted) flags2 |= kNode2Encrypted;
  return 0;
}

// A tag in a non-resident value is not read: such values are rare, and a
// placeholder's attribute bits still say it.
void inode::ParseReparse(uint32_t pos, uint32_t len) {
  // Only a resident tag lying inside the attribute is read. Cloud tags match by mask; the others
  // match by membership in their tables.
  if (len < kAttrResidentHeader || (record[pos + kAttrNonResident] & 1)) return;
  const uint32_t vo = Le16(record + pos + kAttrValueOffset);
  if (uint64_t(vo) + 4 > len) return;
  const uint32_t tag = Le32(record + pos + vo);
  auto among = [tag](const auto& tags) { return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags); };
  if ((tag & kReparseCloudMask) == kReparseCloud || among(kReparseDataAwayTags)) flags2 |= kNode2DataAway;
  if (among(kReparseLinkTags)) flags2 |= kNode2ReparseLink;
  if (among(kReparseSpecialTags)) flags2 |= kNode2ReparseSpecial;
}

// A DOS-namespace name never replaces a name already held, while any other namespace does, so the
// last non-DOS $FILE_NAME wins. The type is guessed from the extension only for names longer than
// 4 characters ("a.txt" has 5).
void inode::TakeName(const uint8_t* p, uint32_t chars, uint8_t space) {
  if (space == kNameSpaceDos && hasName) return;
  fileName = Utf16Le(p, chars);
  nameSpace = space;
  hasName = true;
  if (names) name = names->InternName(fileName);
  if (chars > 4) typeIndex = ExtensionToType(fileName);
}

int inode::parseName(uint32_t pos, uint32_t len) {
  // When the header is too short, vo becomes len so the next check fails.
  const uint32_t vo = len >= kAttrResidentHeader ? Le16(record + pos + kAttrValueOffset) : len;
  if (uint64_t(vo) + 8 > len) return Fail(u"Invalid offset to parent pointer.");
  const uint8_t* v = record + pos + vo;
  // The parent comes from the first $FILE_NAME only, and its times only when $STANDARD_INFORMATION
  // gave none.
  if (parentId == 0) parentId = Le32(v + kFnParent);
  if (len < uint64_t(vo) + 40) return Fail(u"Invalid offset to file times.");
  if (len < uint64_t(vo) + kFnName) return Fail(u"Invalid offset to filename length.");
  const uint32_t attributes = Le32(v + kFnAttributes);
  if (attributes & kFileAttrCompressed) flags2 |= kNode2Compressed;
  const uint32_t chars = v[kFnNameLength];
  if (uint64_t(vo) + kFnName + 2 * uint64_t(chars) > len) return Fail(u"Invalid offset to filename.");
  if (creationTime == 0 && writeTime == 0) {
    creationTime = Le64(v + kFnCreation);
    writeTime = Le64(v + kFnModification);
  }
  const uint64_t alloc = Le64(v + kFnAllocated), real = Le64(v + kFnRealSize);
  // A real size above the allocated size on an uncompressed file marks the record as ghost, but
  // the name is still taken.
  if (real > alloc && !(attributes & kFileAttrCompressed) && !(flags2 & kNode2Compressed)) {
    errors |= kInodeErrGhost;
    Report(u"Corrupted or ghost MFT entry.");
  }
  TakeName(v + kFnName, chars, v[kFnNameSpace]);
  return 0;
}

// The name of the extension record that holds $FILE_NAME: read it, parse it
// alone and take its name and parent.
void inode::FollowNameRecord() {
  // Skipped without a volume, or when the name record is this record itself.
  if (!volume || (nameRecord & XEntry::kRecordMask) == (id & XEntry::kRecordMask)) return;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[volume->recordSize]);
  uint64_t at = 0;
  if (!buf || !volume->ReadMftRecord(nameRecord & XEntry::kRecordMask, buf.get(), &at)) return;
  inode ext(buf.get(), volume);
  // The extension's parse must not follow a name record of its own, which stops any recursion.
  ext.followNameRecord = false;
  ext.position = at;
  if (ext.parseEntry(nullptr) != 0 || !ext.hasName) return;
  // Only an extension record of this file counts.
  if (id != kNoNodeId && ext.baseRefLow != id) return;
  const uint32_t chars = uint32_t(ext.fileName.size());
  fileName = ext.fileName;
  nameSpace = ext.nameSpace;
  hasName = true;
  if (names) name = names->InternName(fileName);
  if (chars > 4) typeIndex = ExtensionToType(fileName);
  // The parent and the times only fill gaps; values already taken from this record stay.
  if (parentId == 0) parentId = ext.parentId;
  if (creationTime == 0 && writeTime == 0) {
    creationTime = ext.creationTime;
    writeTime = ext.writeTime;
  }
  if (ext.flags2 & kNode2Compressed) flags2 |= kNode2Compressed;
  flags2 |= ext.flags2 & kNode2DataAway;
}

bool inode::ParseStreamName(uint32_t pos, uint32_t len, WString* out) const {
  const uint32_t chars = record[pos + kAttrNameLength];
  const uint32_t off = Le16(record + pos + kAttrNameOffset);
  // The name offset must be nonzero, a multiple of 8, and the name must end inside the attribute.
  if (off == 0 || (off & 7) || uint64_t(off) + 2 * uint64_t(chars) > len) return false;
  *out = Utf16Le(record + pos + off, chars);
  return true;
}

void inode::ParseVolumeName(uint32_t pos, uint32_t len) {
  if (len < kAttrResidentHeader) return;
  const uint32_t vo = Le16(record + pos + kAttrValueOffset);
  uint32_t vl = Le16(record + pos + kAttrValueLength);
  // The length is capped at kVolumeNameMaxBytes; an odd trailing byte is dropped by the division
  // by 2.
  if (vl > kVolumeNameMaxBytes) vl = kVolumeNameMaxBytes;
  if (uint64_t(vo) + vl > len) return;
  volumeName = std::make_unique<WString>(Utf16Le(record + pos + vo, vl / 2));
}

int inode::parseResData(uint32_t pos, uint32_t len, uint8_t** data, uint32_t* sizeOut) {
  // Returns -1 without a report for a non-resident or tiny attribute. At least one byte is
  // allocated, so an empty value still gives a non-null block, which the caller frees.
  if (len < 16 || (record[pos + kAttrNonResident] & 1)) return -1;
  if (len < kAttrResidentHeader) return Fail(u"Resident data + offset  > attribute leng");
  const uint32_t vo = Le16(record + pos + kAttrValueOffset);
  const uint32_t vl = Le16(record + pos + kAttrValueLength);
  if (uint64_t(vo) + vl > len) return Fail(u"Resident data + offset  > attribute leng");
  *data = static_cast<uint8_t*>(std::malloc(vl ? vl : 1));
  if (!*data) return -1;
  std::memcpy(*data, record + pos + vo, vl);
  *sizeOut = vl;
  return 0;
}

int inode::parseData(uint32_t type, uint32_t pos, uint32_t len, const WString& wanted) {
  // An attribute of exactly 24 bytes is skipped, and so is $DATA on a directory.
  if (len == 24) return 0;
  if (type == kTypeData && (flags2 & kNode2Directory)) return 0;
  if (len < 16) return type == kTypeData ? Fail(u"Zero length attribute") : 0;
  WString sname;
  if (record[pos + kAttrNameLength]) {
    if (!ParseStreamName(pos, len, &sname)) return 0;
    // The directory index "$I30" counts as the unnamed stream, so a directory's index allocation
    // is kept by default.
    if (sname == u"$I30") sname.clear();
  }
  const bool nonResident = record[pos + kAttrNonResident] & 1;
  RunList list = nullptr;
  uint8_t* data = nullptr;
  uint32_t dataSize = 0;
  uint64_t real = 0, init = 0, alloc = 0, count = 0;
  uint32_t fv = 0, lv = 0;
  if (nonResident) {
    ParsedRuns pr;
    // Bad runs fail the record for $DATA but are ignored for $INDEX_ALLOCATION.
    if (parseRuns(record + pos, len, &pr, &ReportThunk, this) < 0) {
      FreeRunList(pr.list);
      return type == kTypeIndexAlloc ? 0 : -1;
    }
    if (len >= 32) {
      fv = uint32_t(Le64(record + pos + kAttrFirstVcn));
      lv = uint32_t(Le64(record + pos + kAttrLastVcn));
    }
    // Example: VCNs 0..9 need 10 clusters; any other count marks the record as ghost.
    if (pr.clusterCount != uint64_t(lv) - fv + 1) {
      errors |= kInodeErrGhost;
      Report(u"Corrupted or ghost MFT entry.");
    }
    if (!pr.list || RunListBytes(pr.list) == 0) {
      FreeRunList(pr.list);
      return 0;
    }
    list = pr.list;
    real = pr.realSize;
    init = pr.initializedSize;
    alloc = pr.allocatedSize;
    count = pr.clusterCount;
  } else {
    if (parseResData(pos, len, &data, &dataSize) < 0) return -1;
    real = init = alloc = dataSize;
  }

  // When parsing for the unnamed stream, each named stream is recorded. A stream created earlier
  // from list entries, still without runs, takes these runs. A new name is added in sorted order,
  // and a duplicate's runs are freed. Ownership of list passes on, so it is nulled.
  if (sname != wanted) {
    if (wanted.empty() && !sname.empty()) {
      const char16_t* interned = InternStreamName(sname);
      NTFSStream* s = FindStream(Streams(), interned);
      if (s && !s->runs && list) {
        s->runs = list;
        if (!s->realSize) s->realSize = real;
        if (!s->initializedSize) s->initializedSize = init;
      } else if (!s) {
        SetStreams(AddStreamSorted(Streams(), list, interned, real, init));
      } else {
        FreeRunList(list);
      }
      list = nullptr;
    }
    FreeRunList(list);
    std::free(data);
    return 0;
  }
  // Only the first matching extent is kept; later ones in the same record, or after pieces
  // arrived, are dropped.
  if (runs || residentData || HasPieces()) {
    FreeRunList(list);
    std::free(data);
    return 0;
  }
  runs = list;
  residentData = data;
  residentSize = dataSize;
  clusterCount = uint32_t(count);
  size = real;
  SetRare(init, alloc, Streams());
  firstVcn = fv;
  lastVcn = lv;
  if (count) {
    // Example: alloc 0x8000 over 8 clusters gives 4096, which is accepted as sector-like up to
    // 65536.
    const uint64_t cb = alloc / count;
    if (IsSectorSize(int64_t(cb), 65536)) SetClusterBytes(uint32_t(cb), SectorBytes());
  }
  return 0;
}

int inode::parseAttributeList(uint32_t pos, uint32_t len) {
  // Skips the resident header to reach the list's entries.
  return parseAttributeList2(record + pos + kAttrResidentHeader, len - kAttrResidentHeader);
}

// Walks the list entries; a bad entry stops the walk but keeps the entries before it. Returns 0
// when at least one entry was taken, else -1.
int inode::parseAttributeList2(const uint8_t* list, uint32_t length) {
  if (length <= 15) return -1;
  int walked = 0;
  uint32_t pos = 0;
  while (length - pos >= kAlMinEntry) {
    const uint8_t* e = list + pos;
    const uint32_t type = Le32(e + kAlType);
    if (type == 0 || type == 0xFF || type == kAttrEnd) break;
    const uint32_t elen = Le16(e + kAlLength);
    if (elen & 7) {
      Report(FormatW(u"Attribute length is %d, not a multiple of 8.", int32_t(elen)).c_str());
      break;
    }
    if (uint64_t(pos) + elen > length) {
      Report(u"AttrList: Attribute leng > Length in use.");
      break;
    }
    if (elen == 0) {
      Report(u"AttrList: Zero length attribute");
      break;
    }
    // An entry's fixed part runs to byte 26; its name follows inside it.
    const uint32_t nameChars = e[kAlNameLength];
    const uint32_t nameOff = e[kAlNameOffset];
    if (elen < kAlMinEntry || (nameChars && uint64_t(nameOff) + 2 * nameChars > elen)) {
      Report(u"AttrList: Attribute leng > Length in use.");
      break;
    }
    walked++;
    // The record reference uses 32 low bits plus one high byte.
    const uint64_t recordRef = uint64_t(Le32(e + kAlRecord)) | (uint64_t(e[kAlRecordHigh]) << 32);
    if (pairTable && (type & 0x0F) == 0) {
      if (pairTable->AddValueAndCheckSeen(type, uint32_t(e[kAlId]) * 257, recordRef)) {
        id = uint32_t(recordRef);
        flags |= kInodeNumberKnown;
        pairTable.reset();
      }
    }
    // The first $FILE_NAME entry's record is remembered for FollowNameRecord.
    if (type == kTypeFileName && !nameRecord) nameRecord = recordRef;
    // Each $DATA entry becomes a piece. Unnamed ones join this node's chain; named ones join their
    // stream's chain, which is created empty first if needed and flagged as held in pieces.
    if (type == kTypeData) {
      auto* piece = new (std::nothrow) XEntry();
      if (piece) {
        piece->baseRecord = id;
        piece->firstVcn = Le64(e + kAlFirstVcn);
        piece->recordNumber = recordRef;
        if (nameChars == 0) {
          if (pieces) {
            pieces->Add(piece);
          } else {
            pieces = piece;
          }
          if (traceMft.load(std::memory_order_relaxed))
            TracePrintfW(u"EE base %ld - Inode %ld - VCN %I64d\n", int32_t(id), int32_t(recordRef),
                         int64_t(piece->firstVcn));
        } else {
          const WString sname = Utf16Le(e + nameOff, nameChars);
          const char16_t* interned = InternStreamName(sname);
          NTFSStream* s = FindStream(Streams(), interned);
          if (!s) {
            SetStreams(AddStreamSorted(Streams(), nullptr, interned, 0, 0));
            s = FindStream(Streams(), interned);
          }
          if (s) {
            if (s->pieces) {
              s->pieces->Add(piece);
            } else {
              s->pieces = piece;
            }
            s->flags |= NTFSStream::kDataInPieces;
          } else {
            delete piece;
          }
        }
      }
    }
    pos += elen;
  }
  return walked ? 0 : -1;
}

// Reads a non-resident attribute list through a temporary inode that owns the runs. The pairs
// offset must be aligned and inside the attribute, the derived cluster size sector-like and at
// least one sector, and the allocated size at most 1 MiB.
bool inode::ReadNR(uint32_t pos, uint32_t len, std::unique_ptr<uint8_t[]>* out, uint32_t* outLength) {
  if (!volume || len < 32) return false;
  const uint32_t pairsAt = Le16(record + pos + kAttrPairsOffset);
  if ((pairsAt & 7) || pairsAt >= len) return false;
  ParsedRuns pr;
  if (parseRuns(record + pos, len, &pr, &ReportThunk, this) < 0 || !pr.list) {
    FreeRunList(pr.list);
    return false;
  }
  // Frees the run list on every early return until it is released to the reader.
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> hold(pr.list, [](uint8_t* p) { FreeRunList(p); });
  if (pr.allocatedSize == 0 || pr.clusterCount == 0) return false;
  const uint64_t cb = pr.allocatedSize / pr.clusterCount;
  if (!IsSectorSize(int64_t(cb), 65536) || cb < SectorBytes()) return false;
  if (pr.allocatedSize > 1048576) {
    ErrorMsg(u"Attribute list is too long.");
    return false;
  }
  inode reader(nullptr, volume);
  reader.runs = hold.release();
  reader.SetAllocatedSize(pr.allocatedSize);
  reader.size = pr.realSize;
  // The runs count the volume's clusters, which is what the reader's buffer
  // holds; the sizes' own cluster size may disagree on a damaged record.
  const uint32_t cs = reader.ClusterBytes();
  // At most 1 MiB of clusters is read: with 4096-byte clusters, that is up to 256.
  uint64_t want = 1048576 / cs;
  if (want > pr.clusterCount) want = pr.clusterCount;
  uint32_t got = 0;
  const uint8_t* data = reader.ReadClusters(0, uint32_t(want), &got);
  if (!data || got == 0) return false;
  if (traceMft.load(std::memory_order_relaxed)) TracePrintfW(u"ReadNR %I64d\n", reader.Offset2LSN(0));
  // Example: 1 cluster of 4096 bytes read with a real size of 0x130 copies 304 bytes.
  uint64_t bytes = uint64_t(got) * cs;
  // The list ends at its real size; what follows in the cluster is slack.
  if (pr.realSize && pr.realSize < bytes) bytes = pr.realSize;
  out->reset(new (std::nothrow) uint8_t[bytes]);
  if (!*out) return false;
  std::memcpy(out->get(), data, bytes);
  *outLength = uint32_t(bytes);
  return true;
}

// Tries the record's own volume first. Otherwise it tries the other NTFS volumes of the drive from
// last to first, swapping volume in only for the read. A throwaway probe inode parses each list
// first, so a list that fails never adds pieces or streams here; the first one that parses wins.
int inode::ReadAndParse0x20(uint32_t pos, uint32_t len) {
  std::unique_ptr<uint8_t[]> list;
  uint32_t length = 0;
  if (volume && ReadNR(pos, len, &list, &length) && parseAttributeList2(list.get(), length) == 0) return 0;
  // A loose record (or one whose own volume cannot give the list): the
  // list's clusters may belong to another NTFS volume of the drive, last
  // first. A list counts only when it parses on its own.
  NTFSVol* const own = volume;
  const Drive* d = own ? own->drive : drive;
  if (!d || !record) return -1;
  int result = -1;
  for (uint32_t i = VolumeCount(*d); i-- > 0;) {
    CVol* v = VolumeAt(*d, i);
    if (!v || v == own || v->type != kVolNtfs) continue;
    volume = static_cast<NTFSVol*>(v);
    list.reset();
    const bool read = ReadNR(pos, len, &list, &length);
    volume = own;
    if (!read) continue;
    inode probe;
    probe.id = id;
    if (probe.parseAttributeList2(list.get(), length) != 0) continue;
    result = parseAttributeList2(list.get(), length);
    break;
  }
  volume = own;
  return result;
}

// Example: sz 1000 with 512-byte sectors gives an allocated size of 1024 and one run of 2 sectors
// from startSector. The old run field is freed as a chain or a list, whichever it holds.
void inode::CreateHdrNode(int64_t startSector, int64_t sz, uint32_t sectorSize, uint64_t scanTime) {
  if (sectorSize == 0) sectorSize = 512;
  creationTime = writeTime = scanTime;
  size = uint64_t(sz);
  SetValidSize(size);
  SetAllocatedSize((uint64_t(sz) + sectorSize - 1) / sectorSize * sectorSize);
  if (HasPieces()) {
    DeleteXEntryChain(Pieces());
  } else {
    FreeRunList(runs);
  }
  runs = MakeRuns(startSector, AllocatedSize() / sectorSize);
  flags = kInodeCarved;
  flags2 = 0;
  position = uint64_t(startSector);
  FreeStreamChain(Streams());
  SetStreams(nullptr);
  SetClusterBytes(sectorSize, sectorSize);
}
