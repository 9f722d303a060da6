/*
 * Implements the shared node records and the helpers around them. `cnode` memory comes from a
 * process-wide pool, which hands out batches per thread while a `NodeBatches` lives. Names are
 * counted byte strings, and the cluster size is a code in the low nibble of `kind`.
 * Family-specific work (copying, times, first sector, create and destroy) is dispatched through
 * `FindNodeOps`. `snode` keeps sizes or stream lists that do not fit its 32-bit fields in a
 * mutex-guarded side table keyed by node address. The file also converts on-disk names to UTF-16
 * (through the configured code page or UTF-8, with Latin-1 fallback), makes names usable as path
 * parts, and formats file times.
 */
#include "volumes/Node.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "foundation/AppState.h"
#include "foundation/ByteOrder.h"
#include "foundation/HTree.h"
#include "foundation/ItemPool.h"
#include "foundation/TimeUtil.h"
#include "platform/Format.h"
#include "volumes/ScanSink.h"
#include "volumes/Streams.h"
#include "volumes/VolumeFamily.h"

// ---------------------------------------------------------------- cnode

namespace {

// The address sanitizer sees each node as a block of its own.
#if defined(__SANITIZE_ADDRESS__)
#define DV_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DV_NODE_POOL 0
#endif
#endif
#ifndef DV_NODE_POOL
#define DV_NODE_POOL 1
#endif

#if DV_NODE_POOL
// Never destroyed: a node may outlive every other static object.
ItemPool& NodePool() {
  // Leaked on purpose so nodes freed during static destruction still find their pool.
  static ItemPool* pool = new ItemPool;
  return *pool;
}

// The nodes a thread took ahead while a NodeBatches of it lives: one
// size's at a time.
struct NodeStock {
  // Up to 256 items of one size are taken from the pool in one call; `bytes` records which size
  // the stock holds.
  static constexpr size_t kBatch = 256;
  int users = 0;
  size_t bytes = 0;
  size_t count = 0;
  void* items[kBatch];

  void GiveBack() {
    while (count) NodePool().Free(items[--count]);
  }
};
thread_local NodeStock t_stock;
#endif

}  // namespace

NodeBatches::NodeBatches() {
#if DV_NODE_POOL
  // Scopes nest: the stock is kept while any `NodeBatches` on this thread is alive.
  t_stock.users++;
#endif
}

NodeBatches::~NodeBatches() {
#if DV_NODE_POOL
  // Items still unused return to the pool when the outermost scope ends.
  if (--t_stock.users == 0) t_stock.GiveBack();
#endif
}

void* cnode::operator new(size_t bytes) {
  // The throwing form reuses the nothrow path and turns a null result into `std::bad_alloc`.
  void* p = operator new(bytes, std::nothrow);
  if (!p) throw std::bad_alloc();
  return p;
}

void* cnode::operator new(size_t bytes, const std::nothrow_t&) noexcept {
#if DV_NODE_POOL
  NodeStock& s = t_stock;
  // A request of another size returns the whole stock to the pool and refills it for the new size.
  // A failed batch falls through to a single allocation.
  if (s.users && bytes <= ItemPool::kLargestPooled) {
    if (s.count && s.bytes == bytes) return s.items[--s.count];
    s.GiveBack();
    s.bytes = bytes;
    s.count = NodePool().AllocateMany(bytes, s.items, NodeStock::kBatch);
    if (s.count) return s.items[--s.count];
  }
  return NodePool().Allocate(bytes);
#else
  return ::operator new(bytes, std::nothrow);
#endif
}

void cnode::operator delete(void* p) noexcept {
#if DV_NODE_POOL
  // Freed nodes go straight to the pool, never back into the thread's stock.
  NodePool().Free(p);
#else
  ::operator delete(p);
#endif
}

void cnode::operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

cnode::~cnode() {
  // An NTFS chain was freed by ~snode, which cleared the flag.
  if (!HasPieces()) FreeRunList(runs);
  runs = nullptr;
}

void cnode::SetClusterBytes(uint32_t bytes, uint32_t sectorSize) {
  // Code 4 decodes to 8 sectors, so a size that is not a power-of-two multiple of the sector size
  // reads back as 8 sectors. Example: 1024 bytes on 512-byte sectors gives q 2, log 1, code 2.
  uint8_t code = 4;
  if (sectorSize != 0 && bytes >= sectorSize && bytes % sectorSize == 0) {
    uint32_t q = bytes / sectorSize;
    if ((q & (q - 1)) == 0 && q != 8) {
      int log = 0;
      while ((1u << log) < q) ++log;
      // A code above 15 does not fit the nibble: such clusters don't exist.
      if (log + 1 <= 15) code = uint8_t(log + 1);
    }
  }
  // Only the low nibble changes; the family bits of `kind` are kept.
  kind = uint8_t((kind & kNodeFamilyMask) | code);
}

uint32_t cnode::GetClusterBytes(uint32_t sectorSize) const {
  int code = kind & kNodeClusterCodeMask;
  // Code 0 is read like code 4, 8 sectors. Example: code 4 with 512-byte sectors gives 512 << 3 =
  // 4096. A result above 32 bits gives 0.
  int shift = code == 0 ? 3 : code - 1;
  uint64_t bytes = uint64_t(sectorSize) << shift;
  return bytes > 0xFFFFFFFFu ? 0 : uint32_t(bytes);
}

WString cnode::GetNameW() const {
  WString text;
  GetNameW(&text);
  return text;
}

char16_t cnode::FirstNameChar() const {
  if (!name || name[0] == 0) return 0;
  // Name layout: byte 0 is the character count, byte 1 holds flags, and the characters start at
  // byte 2. Wide characters take two bytes each, low byte first.
  return (name[1] & kCountedNameWide) ? char16_t(name[2] | name[3] << 8) : char16_t(name[2]);
}

bool cnode::GetNameW(WString* holder) const {
  holder->clear();
  if (!name || name[0] == 0) return false;
  // Count 0 or no name gives an empty holder and false, so callers can tell "no name" from a
  // converted one.
  size_t count = name[0];
  const uint8_t* chars = name + 2;
  holder->resize(count);
  char16_t* out = holder->data();
  if (name[1] & kCountedNameWide) {
    for (size_t i = 0; i < count; ++i) out[i] = char16_t(chars[2 * i] | chars[2 * i + 1] << 8);
  } else {
    for (size_t i = 0; i < count; ++i) out[i] = char16_t(chars[i]);
  }
  return true;
}

bool cnode::CopyNode(const cnode* from) {
  if (!from) return false;
  if (from == this) return true;
  name = from->name;
  flags2 = from->flags2;
  size = from->size;
  typeIndex = from->typeIndex;
  parentId = from->parentId;
  id = from->id;
  volumeIndex = from->volumeIndex;

  if (HasPieces()) {
    DeleteXEntryChain(Pieces());
  } else {
    FreeRunList(runs);
  }
  runs = nullptr;
  uint8_t family = Family();
  flags = from->flags;
  kind = uint8_t(family | (from->kind & kNodeClusterCodeMask));
  // The node keeps its own family but takes the source's flags and cluster code. The streams flag
  // survives only when both nodes share a family and this one is an `snode`.
  if (family != from->Family() || !IsSnode()) flags &= uint16_t(~kNodeStreams);

  bool ok = true;
  if (from->HasPieces()) {
    // Pieces are copied only when this node still holds pieces after the flags above; a failed
    // chain copy clears the flag so the node is not treated as holding pieces.
    if (HasPieces()) {
      // The copy gets its own chain: sharing one would free it twice.
      XEntry* chain = CopyXEntryChain(from->Pieces());
      runs = reinterpret_cast<uint8_t*>(chain);
      if (!chain) {
        flags &= uint16_t(~kNodeStreams);
        ok = false;
      }
    }
  } else if (from->runs) {
    runs = CopyRunList(from->runs);
    ok = runs != nullptr;
  }
  // The family's own fields, when both records are the family's.
  if (family == from->Family())
    if (const NodeOps* ops = FindNodeOps(kind); ops && ops->copyFields) ok = ops->copyFields(this, from) && ok;
  return ok;
}

bool cnode::GetFileTime(uint64_t* out, int which) const {
  // A family without a time reader yet, and an invalid kind, has no time.
  const NodeOps* ops = FindNodeOps(kind);
  // False when the kind has no ops, the family has no time reader, or the reader fails.
  return ops && ops->fileTime && ops->fileTime(this, out, which);
}

WString cnode::GetTimeText(int which) const {
  const NodeOps* ops = FindNodeOps(kind);
  if (!ops) return WString();
  if (ops->timeText) return ops->timeText(this, which);
  if (!ops->fileTime) return WString();
  uint64_t t = 0;
  // The reader's result is not checked, so on failure `t` stays 0 and that value is formatted.
  ops->fileTime(this, &t, which);
  return FormatDateTime(t);
}

namespace {

// First start cluster of a list; false without a data pair.
bool FirstRunStart(const uint8_t* list, int64_t* lcn) {
  int64_t delta = 0;
  uint32_t length = 0, position = 0;
  if (!list || ReadNextRun(&delta, &length, list, &position) != 1) return false;
  *lcn = delta;
  return true;
}

int64_t ClustersToSectors(int64_t lcn, uint32_t clusterBytes, uint32_t sectorSize) {
  if (lcn <= 0 || sectorSize == 0 || clusterBytes < sectorSize) return 0;
  int64_t factor = clusterBytes / sectorSize;
  // Overflow guard: a product past `INT64_MAX` gives 0, the same as no start. Example: LCN 100
  // with 4096-byte clusters on 512-byte sectors gives 100 × 8 = 800.
  if (lcn > INT64_MAX / factor) return 0;
  return lcn * factor;
}

}  // namespace

int64_t cnode::GetFirstSector(uint32_t sectorSize) const {
  // A family's own `firstSector` hook takes precedence; otherwise the answer comes from the first
  // data pair of the run buffer.
  if (const NodeOps* ops = FindNodeOps(kind); ops && ops->firstSector) return ops->firstSector(this, sectorSize);
  if (Family() >= kNodeFirstInvalid) return 0;
  int64_t lcn = 0;
  if (!FirstRunStart(RunBuffer(), &lcn)) return 0;
  return ClustersToSectors(lcn, GetClusterBytes(sectorSize), sectorSize);
}

// ---------------------------------------------------------------- snode

namespace {

// The NTFS nodes whose sizes or streams do not fit their 8 bytes. Never
// destroyed: a node may outlive every other static object.
struct RareTable {
  std::mutex lock;
  std::unordered_map<const snode*, snode::RareFields> fields;
};
RareTable& Rare() {
  // Leaked like the node pool, for nodes destroyed after other statics.
  static RareTable* table = new RareTable;
  return *table;
}

}  // namespace

snode::RareFields snode::Aside() const {
  RareTable& t = Rare();
  const std::lock_guard<std::mutex> hold(t.lock);
  const auto it = t.fields.find(this);
  // A node with no entry reads as zero sizes and no stream list.
  return it != t.fields.end() ? it->second : RareFields();
}

void snode::SetRare(uint64_t valid, uint64_t allocated, NTFSStream* list) {
  // Values stay in the node only when both fit below `kAside` and there is no list. Setting
  // `validLow_` to `kAside` marks that the real values live in the table.
  const bool inPlace = valid < kAside && allocated < kAside && !list;
  if (!inPlace || validLow_ == kAside) {
    RareTable& t = Rare();
    const std::lock_guard<std::mutex> hold(t.lock);
    if (!inPlace) {
      t.fields[this] = RareFields{valid, allocated, list};
      validLow_ = kAside;
      allocatedLow_ = 0;
      return;
    }
    // Returning to in-place values erases the old entry, so the table keeps entries only for nodes
    // marked `kAside`.
    t.fields.erase(this);
  }
  validLow_ = uint32_t(valid);
  allocatedLow_ = uint32_t(allocated);
}

snode::~snode() {
  FreeStreamChain(Streams());
  // The entry is keyed by address and must be gone before the memory is reused for another node.
  if (validLow_ == kAside) SetRare(0, 0, nullptr);
  if (HasPieces()) {
    DeleteXEntryChain(Pieces());
    runs = nullptr;
    flags &= uint16_t(~kNodeStreams);
  }
}

bool snode::CopySnodeFields(const snode* from) {
  creationTime = from->creationTime;
  writeTime = from->writeTime;
  position = from->position;
  FreeStreamChain(Streams());
  const NTFSStream* theirs = from->Streams();
  NTFSStream* copy = theirs ? CopyStreamChain(theirs) : nullptr;
  SetRare(from->ValidSize(), from->AllocatedSize(), copy);
  // False only when the source had streams and their copy failed.
  return !theirs || copy;
}

bool snode::IsEmpty() const {
  if (runs) return false;
  for (const NTFSStream* s = Streams(); s; s = s->next) {
    if (s->runs || s->pieces) return false;
  }
  return true;
}

bool snode::CopyFATInode(const cnode* fat) {
  if (!fat) return false;
  name = fat->name;
  parentId = fat->parentId;
  size = fat->size;
  // Valid and allocated sizes both become the FAT size, and this node's current stream list is
  // kept.
  SetRare(fat->size, fat->size, Streams());
  if (HasPieces()) {
    DeleteXEntryChain(Pieces());
  } else {
    FreeRunList(runs);
  }
  runs = nullptr;
  flags = uint16_t(fat->flags & ~kNodeStreams);
  if (fat->RunBuffer()) runs = CopyRunList(fat->RunBuffer());
  id = fat->id;
  typeIndex = fat->typeIndex;
  volumeIndex = fat->volumeIndex;
  // The node becomes NTFS but takes the FAT record's cluster code.
  kind = uint8_t(kNodeNtfs | (fat->kind & kNodeClusterCodeMask));
  return !fat->RunBuffer() || runs;
}

int64_t snode::GetFirstSector(uint32_t sectorSize) const {
  const XEntry* first = Pieces();
  // With pieces, the first piece's run list gives the start; a missing first piece gives 0.
  const uint8_t* list = HasPieces() ? (first ? first->runs : nullptr) : RunBuffer();
  int64_t lcn = 0;
  if (!FirstRunStart(list, &lcn)) return 0;
  return ClustersToSectors(lcn, GetClusterBytes(sectorSize), sectorSize);
}

// ---------------------------------------------------------------- factory

cnode* CreateNode(uint8_t kind) {
  // A family whose records are not built yet, and an invalid kind, gets none.
  if ((kind & kNodeFamilyMask) >= kNodeFirstInvalid) return nullptr;
  // Kinds without a `create` hook also give null.
  const NodeOps* ops = FindNodeOps(kind);
  return ops && ops->create ? ops->create() : nullptr;
}

void DeleteNode(cnode** holder) {
  if (!holder || !*holder) return;
  // The holder is cleared before the node is destroyed, so it never points at freed memory,
  // including the early return below.
  cnode* node = *holder;
  *holder = nullptr;
  // Invalid kinds are left alone: the family that made them frees them.
  if (node->Family() >= kNodeFirstInvalid) return;
  const NodeOps* ops = FindNodeOps(node->kind);
  if (ops && ops->destroy) {
    ops->destroy(node);
  } else {
    // A head made by a caller with a family byte that has no records of
    // its own owns nothing but its run list.
    delete node;
  }
}

bool IsBlockMapNode(const cnode* node) {
  if (!node) return false;
  const NodeOps* ops = FindNodeOps(node->kind);
  return ops && ops->blockMapped && ops->blockMapped(node);
}

XEntry* FindExtInNode(const cnode* node, uint64_t recordNumber) {
  if (!node) return nullptr;
  for (XEntry* e = node->Pieces(); e; e = e->next) {
    // Only the bits in `kRecordMask` are compared; bits outside it do not prevent a match.
    if ((e->recordNumber & XEntry::kRecordMask) == (recordNumber & XEntry::kRecordMask)) return e;
  }
  return nullptr;
}

bool FindExt(snode* node, const HTree* pieceTable, uint32_t sectorSize) {
  if (!node || !node->HasPieces()) return false;
  XEntry* first = node->Pieces();
  bool missing = false, firstMissing = false;
  uint64_t sumReal = 0, sumInit = 0, sumAllocated = 0;
  for (XEntry* e = first; e; e = e->next) {
    if (!e->runs) {
      // A piece without runs is filled from the shared table when a match there has runs. A piece
      // still without runs counts as zero size and sets `missing`.
      const XEntry* found = pieceTable ? FindPiece(*pieceTable, *e) : nullptr;
      if (found && found->runs) {
        e->runs = CopyRunList(found->runs);
        e->TakeExtent(*found);
      }
      if (!e->runs) {
        e->realSize = e->initializedSize = e->allocatedSize = 0;
        e->clusterCount = 0;
        missing = true;
        if (e == first) firstMissing = true;
      }
    }
    sumReal += e->realSize;
    sumInit += e->initializedSize;
    sumAllocated += e->allocatedSize;
  }
  // Sizes the node already has are kept; the sums fill only zero fields.
  if (node->size == 0) node->size = sumReal;
  if (node->ValidSize() == 0) node->SetValidSize(sumInit);

  // An unknown (-1) or empty (0) count leaves the cluster size alone.
  int64_t clusters = GetClusterCountAll(node);
  uint64_t clusterSize = 0;
  if (clusters > 0) {
    uint64_t c = sumAllocated / uint64_t(clusters);
    // The cluster size is accepted only when it is a power of two up to 65536 that divides the
    // allocation exactly. Example: 81920 bytes over 20 clusters gives 4096.
    if (c != 0 && (c & (c - 1)) == 0 && c <= 65536 && c * uint64_t(clusters) == sumAllocated) {
      clusterSize = c;
      node->SetClusterBytes(uint32_t(c), sectorSize);
      node->SetAllocatedSize(sumAllocated);
    }
  }
  // When the first piece is missing and no size is known, the size is derived from the last
  // piece's end. Example: `lastVcn` 9 with 4096-byte clusters gives 40960 bytes.
  if (firstMissing && node->size == 0) {
    const XEntry* last = first;
    while (last && last->next) last = last->next;
    uint64_t unit = clusterSize ? clusterSize : node->GetClusterBytes(sectorSize);
    if (last && last->lastVcn < (UINT64_MAX / unit) - 1) {
      node->size = (last->lastVcn + 1) * unit;
      node->SetValidSize(node->size);
      node->SetAllocatedSize(node->size);
    }
  }
  return missing;
}

// ---------------------------------------------------------------- names

namespace {

// Decodes one well-formed UTF-8 sequence at bytes[i]; 0 when there is none.
size_t DecodeUtf8(const uint8_t* s, size_t n, uint32_t* cp) {
  uint8_t b = s[0];
  size_t len;
  uint32_t min;
  // Lead bytes C0, C1 and F5 up are refused outright; `min` below catches overlong forms.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    *cp = b & 0x1F;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    *cp = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    *cp = b & 0x07;
    min = 0x10000;
  } else return 0;
  if (len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (s[k] & 0x3F);
  }
  // Overlong encodings, values past U+10FFFF and UTF-16 surrogate code points are refused.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

size_t NulLength(const uint8_t* bytes, size_t count) {
  const void* nul = std::memchr(bytes, 0, count);
  return nul ? size_t(static_cast<const uint8_t*>(nul) - bytes) : count;
}

WString DecodeUtf8Name(const uint8_t* bytes, size_t count) {
  WString out;
  out.reserve(count);
  for (size_t i = 0; i < count;) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(bytes + i, count - i, &cp);
    if (len == 0) {
      // A byte that starts no valid sequence becomes its Latin-1 character, so every byte yields
      // output.
      out += char16_t(bytes[i]);  // the byte as itself (Latin-1)
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600, which gives D800 + 0x3D = D83D and DC00 + 0x200
      // = DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += len;
  }
  return out;
}

// The system converter for a code page, kept per thread: names come by the
// hundred thousand and opening a converter is not cheap.
struct CodePageConverter {
  int codePage = 0;
  iconv_t cd = iconv_t(-1);
  ~CodePageConverter() {
    if (cd != iconv_t(-1)) iconv_close(cd);
  }
  bool Open(int cp) {
    // A converter is reopened only when the code page changes. A failed open leaves `cd` closed,
    // so the next call tries again.
    if (cp == codePage && cd != iconv_t(-1)) return true;
    if (cd != iconv_t(-1)) iconv_close(cd);
    cd = iconv_t(-1);
    codePage = cp;
    std::string from =
        (cp >= 28591 && cp <= 28606) ? "ISO-8859-" + std::to_string(cp - 28590) : "CP" + std::to_string(cp);
    cd = iconv_open("UTF-16LE", from.c_str());
    return cd != iconv_t(-1);
  }
};

bool ConvertWithCodePage(int cp, const uint8_t* bytes, size_t count, WString* out) {
  thread_local CodePageConverter conv;
  if (!conv.Open(cp)) return false;
  // This call resets the converter's shift state left by the previous name on this thread.
  iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  // A byte becomes at most two UTF-16 units in any code page.
  std::string buffer(count * 4 + 8, '\0');
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
  size_t inLeft = count;
  char* o = buffer.data();
  size_t outLeft = buffer.size();
  // Any conversion error or unconverted input gives false, and the caller then falls back to UTF-8
  // decoding.
  if (iconv(conv.cd, &in, &inLeft, &o, &outLeft) == size_t(-1) || inLeft != 0) return false;
  size_t produced = buffer.size() - outLeft;
  out->resize(produced / 2);
  for (size_t i = 0; i < out->size(); ++i)
    (*out)[i] = char16_t(uint8_t(buffer[2 * i]) | uint8_t(buffer[2 * i + 1]) << 8);
  return true;
}

int ConfiguredCodePage() { return ProgramOptions().extCodePage; }

bool IsReservedDeviceName(const char16_t* t, int n) {
  auto eq = [&](const char16_t* w) {
    for (int i = 0; i < 3; ++i)
      if (AsciiLower(t[i]) != w[i]) return false;
    return true;
  };
  // Only names of exactly 3 or 4 characters match, so "con.txt" is not reserved here.
  if (n == 3) return eq(u"con") || eq(u"prn") || eq(u"aux") || eq(u"nul");
  if (n == 4) return (eq(u"com") || eq(u"lpt")) && t[3] >= u'1' && t[3] <= u'9';
  return false;
}

}  // namespace

WString ConvertNameToWide(const uint8_t* bytes, size_t count) {
  if (!bytes) return WString();
  count = NulLength(bytes, count);
  int cp = ConfiguredCodePage();
  // Code pages 0 and 65001 skip the converter and use the UTF-8 decoder directly. The name is
  // first cut at its first NUL.
  if (cp != 0 && cp != 65001) {
    WString out;
    // At most 254 bytes of a name are converted.
    if (ConvertWithCodePage(cp, bytes, count < 254 ? count : 254, &out)) return out;
  }
  return DecodeUtf8Name(bytes, count);
}

int ConvertNameToWide(const uint8_t* bytes, size_t count, char16_t* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  WString text = ConvertNameToWide(bytes, count);
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  // Never end on half a surrogate pair.
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  out[n] = 0;
  return int(n);
}

WString ConvertPathToWide(const uint8_t* bytes, size_t count) {
  WString out;
  if (!bytes) return out;
  count = NulLength(bytes, count);
  size_t start = 0;
  // Each part between backslashes is converted on its own, so the 254-byte cap applies per part. A
  // trailing backslash is kept: "a\" gives "a\" followed by an empty part.
  while (start <= count) {
    const void* bs = start < count ? std::memchr(bytes + start, '\\', count - start) : nullptr;
    size_t end = bs ? size_t(static_cast<const uint8_t*>(bs) - bytes) : count;
    out += ConvertNameToWide(bytes + start, end - start);
    if (!bs) break;
    out += u'\\';
    start = end + 1;
  }
  return out;
}

int SanitizeName(char16_t* text, int count) {
  if (!text || count <= 0) return 0;
  int n = 0;
  while (n < count && text[n] != 0) ++n;
  for (int i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c < 0x20 || c == 0x7F || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' ||
        c == u'?' || c == u'\\' || c == u'|')
      text[i] = u'_';
  }
  bool allDots = n > 0;
  for (int i = 0; i < n && allDots; ++i) allDots = text[i] == u'.';
  // Names of one or two dots get '_' in front only when the buffer has room for one more
  // character.
  if (allDots && n <= 2 && n < count) {
    // "." and ".." must never reach a path: they become "_." and "_..".
    std::memmove(text + 1, text, size_t(n) * sizeof(char16_t));
    text[0] = u'_';
    ++n;
  } else if (allDots || IsReservedDeviceName(text, n)) {
    text[0] = u'_';
  } else if (n > 0 && (text[n - 1] == u' ' || text[n - 1] == u'.')) {
    text[n - 1] = u'_';
  }
  text[n] = 0;
  return n;
}

WString SanitizeName(WStringView text) {
  WString buffer(text);
  buffer.push_back(0);
  buffer.push_back(0);
  // The count includes one of the two added zeros, leaving room for the shift: ".." gives "_..".
  int n = SanitizeName(buffer.data(), int(text.size()) + 1);
  buffer.resize(size_t(n));
  return buffer;
}

// ---------------------------------------------------------------- times

WString FormatDateTime(uint64_t fileTime) {
  static const char16_t kInvalid[] = u"0000/00/00 00:00:00";
  // Whole seconds first (the time is unsigned), then the epoch: times before
  // 1970 stay whole seconds below zero.
  int64_t seconds = int64_t(fileTime / uint64_t(kFileTimeUnitsPerSecond)) - kFileTimeUnixEpochSeconds;
  time_t t = time_t(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return kInvalid;
  int year = tm.tm_year + 1900;
  // A year past four digits, or a failed `localtime_r`, gives the all-zero text.
  if (year > 9999 || tm.tm_mon > 11 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return kInvalid;
  return FormatW(u"%04d/%02d/%02d %02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}
