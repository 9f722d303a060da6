/*
 * Parses one extents overflow B-tree leaf record into its fork type, file id, start block and
 * extent list, all read big-endian.
 */
#include "filesystems/hfs/HfsExtentsRecord.h"

#include <span>

#include "filesystems/hfs/Definitions.h"
#include "foundation/ByteOrder.h"

using namespace hfs;

bool ParseHfsExtentsRecord(const uint8_t* rec, size_t left, HfsExtentsRecord* out) {
  const std::span<const uint8_t> bytes(rec, left);
  // A record too short for the key plus extents, or with another key length, is refused before
  // anything is stored.
  if (left < kExtRecordBytes || LoadBE16(bytes, kExtKeyLength) != kExtKeyLengthValue) return false;
  out->forkType = rec[kExtKeyForkType];
  out->fileId = LoadBE32(bytes, kExtKeyFileId);
  out->startBlock = LoadBE32(bytes, kExtKeyStartBlock);
  ReadHfsExtents(bytes.subspan(kExtRecordExtents), out->extents);
  return true;
}
