// Files HFS+ keeps compressed (decmpfs): the "com.apple.decmpfs" extended
// attribute holds a 16-byte header (magic "fpmc", compression type, size)
// and, for the small types, the data; type 4 keeps zlib chunks of 64 KiB in
// the resource fork behind a table. Types 1 (stored), 3 (zlib in the
// attribute) and 4 (zlib in the resource fork) are read; the others are
// named with their compression and not read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filesystems/hfs/HfsVolume.h"
#include "platform/Text.h"

struct cnode;

struct DecmpfsHeader {
  uint32_t type = 0;
  uint64_t size = 0;  // uncompressed
};

// The header at the start of the attribute's `bytes` bytes: the magic, a
// size below 2^62. False otherwise.
bool ParseDecmpfsHeader(const uint8_t* data, size_t bytes, DecmpfsHeader* out);

// The compression a type stands for ("LZVN", "LZFSE", ...), as the reason
// names it.
const char16_t* DecmpfsTypeName(uint32_t type);

// The attribute record of an attributes leaf record at `rec` (`left` bytes
// to the next record): its file id, its name (UTF-16BE, `nameUnits`), and
// for an inline record its data. False when the key or the record does not
// hold together, or is not an inline or fork record.
struct HfsAttributeRecord {
  uint32_t fileId = 0;
  uint32_t startBlock = 0;
  const uint8_t* name = nullptr;
  uint16_t nameUnits = 0;
  uint32_t recordType = 0;
  const uint8_t* data = nullptr;  // inline records
  uint32_t dataBytes = 0;
  HfsForkData fork;  // fork records
};
bool ParseHfsAttributeRecord(const uint8_t* rec, size_t left, HfsAttributeRecord* out);
// The record's name is "com.apple.decmpfs".
bool IsDecmpfsName(const HfsAttributeRecord& r);

// The zlib chunk table of a type 4 resource fork: its first `bytes` bytes
// (the resource header, the table's place and count, then offset and size
// pairs, little-endian), `forkBytes` the fork's size. Each chunk's offset
// from the fork's start and its size, every one inside the fork, after the
// table and after the one before; false when the table does not hold
// together or does not have `chunks` entries.
struct DecmpfsChunk {
  uint64_t offset = 0;
  uint32_t bytes = 0;
};
bool ParseDecmpfsChunkTable(const uint8_t* data, size_t bytes, uint64_t forkBytes, uint64_t chunks,
                            std::vector<DecmpfsChunk>* out);

// Inflates one chunk (zlib, or stored raw after a first byte whose low
// four bits are 0xF) into `out` (`capacity` bytes): the bytes made, -1 when
// the chunk does not inflate.
int64_t InflateDecmpfsChunk(const uint8_t* data, size_t bytes, uint8_t* out, size_t capacity);

// The reader of one compressed file, kept on the volume between the map
// and the reads of that file.
class HfsCompressedReader {
 public:
  // Finds the file's decmpfs attribute (a search of the attributes tree by
  // its id) and readies its data: true when it can be read, else false with
  // the reason in `why` (which Read then gives). The node's run list is
  // its resource fork.
  bool Open(CHFSPlusVol& volume, const cnode& node, WString* why);
  // Bytes of the file from `offset` into `out` (at most `capacity`): the
  // bytes delivered, -1 (with the last error set) when not readable. A
  // chunk that does not inflate is delivered as zeros and counted in the
  // volume's read faults.
  int64_t Read(CHFSPlusVol& volume, uint64_t offset, uint8_t* out, size_t capacity);
  uint32_t Id() const { return id_; }

 private:
  bool LoadChunk(CHFSPlusVol& volume, size_t chunk);

  uint32_t id_ = 0;
  bool ok_ = false;
  WString why_;
  DecmpfsHeader header_;
  std::vector<uint8_t> whole_;  // types 1 and 3: the file
  HfsFork resource_;            // type 4
  std::vector<DecmpfsChunk> chunks_;
  std::vector<uint8_t> chunk_, raw_;
  size_t chunkLoaded_ = SIZE_MAX;
  bool chunkBad_ = false;
};

// The attribute `fileId`'s com.apple.decmpfs: its bytes (inline or read
// from its fork) through a search of the attributes B-tree, at most
// `limit`. False with the reason in `why`.
bool ReadDecmpfsAttribute(CHFSPlusVol& volume, uint32_t fileId, size_t limit, std::vector<uint8_t>* out, WString* why);
