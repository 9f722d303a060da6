/*
 * Reads the 8-byte head of a directory record at a byte offset, with the name-length and type
 * offsets given by the caller so that ext's and UFS's layouts share one reader.
 * ReadHiddenUnixDirRecord adds plausibility checks for deleted records found in the space after a
 * live one. Small predicates classify a record (a dot name, a NUL in its name, a hashed folder's
 * index root) and size it. HandUnixEntryNode fills a node from a record and passes it to
 * AddDirEntryNode.
 */
#include "filesystems/common/UnixDirRecord.h"

#include <cstring>
#include <string>

#include "filesystems/common/UnixDefinitions.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "volumes/FolderWalk.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"
#include "volumes/ScanSink.h"
#include "volumes/Volume.h"

using namespace unixfs;

bool ReadUnixDirRecord(std::span<const uint8_t> bytes, size_t at, uint8_t nameLengthAt, uint8_t typeAt,
                       UnixDirRecord* out) {
  // `at` is tested against the size first, so the subtraction cannot wrap when `at` lies past the
  // end.
  if (at > bytes.size() || bytes.size() - at < kDeHeaderBytes) return false;
  const uint8_t* p = bytes.data() + at;
  out->inode = Le32(p + kDeInode);
  out->recordLength = Le16(p + kDeRecLen);
  out->nameLength = p[nameLengthAt];
  out->type = p[typeAt];
  out->name = p + kDeName;
  return true;
}

bool ReadHiddenUnixDirRecord(std::span<const uint8_t> space, size_t at, uint8_t nameLengthAt, uint8_t typeAt,
                             uint64_t inodes, UnixDirRecord* out) {
  if (!ReadUnixDirRecord(space, at, nameLengthAt, typeAt, out)) return false;
  const UnixDirRecord& r = *out;
  // Inode 0 marks an unused record, and an inode past the volume's count cannot be real.
  if (!r.inode || r.inode > inodes || !r.nameLength) return false;
  // The name must lie inside the space, and the record must cover its head and name: a name length
  // of 5 needs a record length of at least 13.
  if (at + kDeHeaderBytes + r.nameLength > space.size() || r.recordLength < kDeHeaderBytes + r.nameLength) return false;
  for (uint32_t i = 0; i < r.nameLength; ++i)
    if (r.name[i] == 0 || r.name[i] == '/') return false;
  return true;
}

bool NameHoldsNul(const UnixDirRecord& r) { return std::memchr(r.name, 0, r.nameLength) != nullptr; }

bool IsDotRecord(const UnixDirRecord& r) {
  return (r.nameLength == 1 && r.name[0] == '.') || (r.nameLength == 2 && r.name[0] == '.' && r.name[1] == '.');
}

// A 5-byte name gives 8 + 5 + 3 = 16, masked to 16; a 4-byte name gives 15, masked to 12.
uint32_t UnixRecordBytes(uint32_t nameLength) { return (kDeHeaderBytes + nameLength + 3) & ~3u; }

bool IsHashRootRecord(std::span<const uint8_t> block, size_t at, const UnixDirRecord& r) {
  // The size test comes before the reads at 24 and 29 and short-circuits them, so both reads stay
  // inside the block.
  return at == 12 && r.nameLength == 2 && r.recordLength == block.size() - 12 && block.size() >= 32 &&
         Le32(block.data() + 24) == 0 && block[29] == 8;
}

void HandUnixEntryNode(CVol* v, const cnode* folder, const UnixDirRecord& e, cnode* node) {
  node->id = e.inode;
  node->parentId = folder->id;
  // Without an engine the node keeps whatever name it already had.
  if (v->engine) node->name = v->engine->Nodes().InternName(ConvertNameToWide(e.name, e.nameLength));
  if (traceUnixFsA)
    TracePrintfA("inode %ld parent %ld name %s\n", int32_t(e.inode), int32_t(folder->id),
                 std::string(reinterpret_cast<const char*>(e.name), e.nameLength));
  AddDirEntryNode(v, node);
}
