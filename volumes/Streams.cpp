/*
 * Keeps the two owned chains of an NTFS node: named streams sorted by name, and the pieces of a
 * stream's data held in extension records, with ways to add, find, copy and free each. A hash-tree
 * piece table gathers the pieces parsed during a scan and owns them from AddExt on. Every routine
 * that adopts a run list frees it on a failure path, and each copy either comes back complete or
 * is freed entirely.
 */
#include "volumes/Streams.h"

#include <new>
#include <tuple>

#include "foundation/Trace.h"

namespace {

// Code-unit order; null is the empty name.
int CompareNames(const char16_t* a, const char16_t* b) {
  // Null and u"" compare equal, so an unnamed stream sorts and matches as the empty name.
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  // A prefix sorts first because its terminator 0 is the smaller unit: "ab" against "abc" gives 0
  // - 'c', and "ab" against "ac" gives 'b' - 'c' = -1.
  return int(*a) - int(*b);
}

// Each pair's delta is relative to the previous run's start, so the running sum in lcn is the
// absolute cluster that gets printed.
void TraceRunList(const uint8_t* list) {
  uint32_t pos = 0;
  int64_t delta;
  uint32_t length;
  int64_t lcn = 0;
  while (ReadNextRun(&delta, &length, list, &pos) == 1) {
    lcn += delta;
    TracePrintfA("  run %I64d %ld\n", lcn, length);
  }
}

}  // namespace

// ---- streams ----

NTFSStream::NTFSStream(RunList runs_, const char16_t* name_, uint64_t realSize_, uint64_t initializedSize_)
    : initializedSize(initializedSize_), realSize(realSize_), runs(runs_), name(name_) {}

NTFSStream* NTFSStream::NTFSStreamEmpty() { return new (std::nothrow) NTFSStream(); }

NTFSStream* AddStreamSorted(NTFSStream* head, RunList runs, const char16_t* name, uint64_t realSize,
                            uint64_t initializedSize) {
  // An allocation failure still frees the adopted runs, so the caller never owns them after the
  // call.
  auto* stream = new (std::nothrow) NTFSStream(runs, name, realSize, initializedSize);
  if (!stream) {
    FreeRunList(runs);
    return head;
  }
  // Walking the address of each next pointer makes an insert at the head need no special case; `<=
  // 0` passes equal names, so a new "b" lands after every "b" already there.
  NTFSStream** link = &head;
  while (*link && CompareNames((*link)->name, name) <= 0) link = &(*link)->next;
  stream->next = *link;
  *link = stream;
  return head;
}

const NTFSStream* FindStream(const NTFSStream* head, const char16_t* name) {
  // The unnamed stream is never returned here, even when one is in the chain.
  if (!name || !*name) return nullptr;
  for (const NTFSStream* s = head; s; s = s->next) {
    if (CompareNames(s->name, name) == 0) return s;
  }
  return nullptr;
}

NTFSStream* FindStream(NTFSStream* head, const char16_t* name) {
  return const_cast<NTFSStream*>(FindStream(static_cast<const NTFSStream*>(head), name));
}

NTFSStream* CopyStreamChain(const NTFSStream* head) {
  NTFSStream* copy = nullptr;
  NTFSStream** tail = &copy;
  for (const NTFSStream* s = head; s; s = s->next) {
    // A failed duplicate shows as null runs for a source that had runs; a stream without runs is
    // copied with null runs.
    RunList runs = CopyRunList(s->runs);
    auto* c = (runs || !s->runs) ? new (std::nothrow) NTFSStream(runs, s->name, s->realSize, s->initializedSize)
                                 : nullptr;
    // The partial copy is freed, so the caller gets either a whole chain or nothing.
    if (!c) {
      FreeRunList(runs);
      FreeStreamChain(copy);
      return nullptr;
    }
    // The constructor does not take reservedSize, so it is copied here.
    c->reservedSize = s->reservedSize;
    // Pieces are not copied, so the copy holds its data in `runs` only.
    c->flags = uint16_t(s->flags & ~NTFSStream::kDataInPieces);
    *tail = c;
    tail = &c->next;
  }
  return copy;
}

void FreeStreamChain(NTFSStream* head) {
  while (head) {
    NTFSStream* next = head->next;
    FreeRunList(head->runs);
    DeleteXEntryChain(head->pieces);
    delete head;
    head = next;
  }
}

// ---- pieces ----

XEntry::~XEntry() { FreeRunList(runs); }

void XEntry::Add(XEntry* piece) {
  // A null piece, or this piece itself (which would make a loop), is ignored.
  if (!piece || piece == this) return;
  XEntry* tail = this;
  while (tail->next) tail = tail->next;
  tail->next = piece;
}

void XEntry::FreeChain(XEntry* first) {
  if (!first) return;
  // The first piece stays, with an empty tail.
  DeleteXEntryChain(first->next);
  first->next = nullptr;
}

void DeleteXEntryChain(XEntry* first) {
  // Iterative: attribute lists of very fragmented files make long chains.
  while (first) {
    XEntry* next = first->next;
    delete first;
    first = next;
  }
}

void XEntry::TakeExtent(const XEntry& from) {
  // Seven fields copied in one assignment; recordNumber, baseRecord, firstVcn, runs and next are
  // left as they are.
  std::tie(lastVcn, realSize, initializedSize, allocatedSize, position, volumeIndex, clusterCount) =
      std::tie(from.lastVcn, from.realSize, from.initializedSize, from.allocatedSize, from.position, from.volumeIndex,
               from.clusterCount);
}

XEntry* CopyXEntryChain(const XEntry* first) {
  XEntry* copy = nullptr;
  XEntry** tail = &copy;
  for (const XEntry* e = first; e; e = e->next) {
    auto* c = new (std::nothrow) XEntry();
    if (c && e->runs) {
      c->runs = CopyRunList(e->runs);
      if (!c->runs) {
        delete c;
        c = nullptr;
      }
    }
    if (!c) {
      DeleteXEntryChain(copy);
      return nullptr;
    }
    // The identity fields are set here because TakeExtent leaves them alone.
    c->recordNumber = e->recordNumber;
    c->baseRecord = e->baseRecord;
    c->firstVcn = e->firstVcn;
    c->TakeExtent(*e);
    *tail = c;
    tail = &c->next;
  }
  return copy;
}

int ReadNextRunExt(int64_t* delta, uint32_t* length, const XEntry* piece, uint32_t* position) {
  if (!piece) return -1;
  return ReadNextRun(delta, length, piece->runs, position);
}

// ---- piece table ----

HTree* NewPieceTable() {
  // Five integer columns, the first four the key; the fourth key column is always 0 in AddExt and
  // FindPiece.
  return new (std::nothrow)
      HTree(kPieceTablePage, kPieceTableBuckets, 5, 4, HtTypes(kHtInt, kHtInt, kHtInt, kHtInt), HtTypes(kHtInt));
}

void FreePieceTable(HTree* table) {
  if (!table) return;
  // Each stored XEntry is deleted; its destructor frees its runs but not the pieces linked after
  // it.
  table->DeleteAllTrees([](void* p) { delete static_cast<XEntry*>(p); }, 4);
  delete table;
}

XEntry* AddExt(XEntry* piece, HTree& table, uint64_t creationTime) {
  if (!piece) return nullptr;
  if (traceMft.load(std::memory_order_relaxed)) {
    uint8_t t[8];
    // The FILETIME is split into bytes and printed high byte first, which shows the value as 16
    // hex digits.
    for (int i = 0; i < 8; ++i) t[i] = uint8_t(creationTime >> (8 * i));
    TracePrintfA("File $EE_%x (%ld) @ %I64d, ISize %I64d, %02x%02x%02x%02x %02x%02x%02x%02x %I64d\n",
                 uint32_t(piece->baseRecord), int64_t(piece->recordNumber & XEntry::kRecordMask),
                 int64_t(piece->position), int64_t(piece->realSize), t[7], t[6], t[5], t[4], t[3], t[2], t[1], t[0],
                 int64_t(piece->firstVcn));
    TraceRunList(piece->runs);
  }
  // A key already present makes AddNodeKey fail; the piece is then deleted, so the caller must not
  // touch it after a null return.
  if (!table.AddNodeKey(piece->recordNumber & XEntry::kRecordMask, piece->firstVcn, piece->baseRecord, 0, piece)) {
    delete piece;
    return nullptr;
  }
  return piece;
}

XEntry* FindPiece(const HTree& table, const XEntry& wanted) {
  // The record number is masked as in AddExt, so bits above the low 40 of `wanted` do not affect
  // the lookup.
  return static_cast<XEntry*>(
      table.FindExtended(wanted.recordNumber & XEntry::kRecordMask, wanted.firstVcn, wanted.baseRecord, 0));
}
