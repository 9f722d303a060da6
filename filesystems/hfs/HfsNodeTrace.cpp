// The trace lines of HFS+ B-tree nodes, and a catalog leaf's records for
// the trace recorder.
#include <cstdint>

#include "filesystems/hfs/Definitions.h"
#include "filesystems/hfs/HfsBTree.h"
#include "filesystems/hfs/HfsScan.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "storage/IoTrace.h"

using namespace hfs;

void TraceHFSNodeDescriptor(const uint8_t* node, int64_t number) {
  const HfsNodeDescriptor d = ReadHfsNodeDescriptor(BytesAt(node, kNodeDescriptorBytes));
  const char* kind = d.kind == kKindLeaf     ? "leaf"
                     : d.kind == kKindIndex  ? "index"
                     : d.kind == kKindHeader ? "header"
                     : d.kind == kKindMap    ? "map"
                                             : "invalid";
  TracePrintfA("Node %ld - fLink %ld - nbLink %ld - ", int32_t(number), int32_t(d.forward), int32_t(d.backward));
  TracePrintfA("Node type: %s - ", kind);
  TracePrintfA("height: %d - numRecords %d\n", int(d.height), int(d.records));
  if (d.kind > kKindMap && d.kind != kKindLeaf)
    TracePrintfA("Invalid node desc type %d @ %I64d\n", int(d.kind), number);
}

// Returns how many records were handed to the trace recorder. It stops at the first bad record and
// keeps the count of those before it. Status 1000001 marks a name length or record type out of
// range, and 1000002 a record running past the node.
int TraceHFSLeafRecords(const uint8_t* node, uint32_t nodeSize, int* status) {
  *status = 0;
  if (!node || nodeSize < kMinNodeSize) return 0;
  const std::span<const uint8_t> whole(node, nodeSize);
  const HfsNodeDescriptor d = ReadHfsNodeDescriptor(whole);
  // The offset table at the node's end takes two bytes per record plus two more. For example, 20
  // records need 42 bytes, and a node of that size or less leaves no room for records.
  if (uint64_t(d.records) * 2 + 2 >= nodeSize) return 0;
  int count = 0;
  for (uint32_t i = 0; i < d.records; ++i) {
    const uint32_t at = HfsRecordOffset(whole, i);
    // The offset must lie past the descriptor and leave room up to the key's name field.
    if (at < kNodeDescriptorBytes || at + kCatKeyName > nodeSize) {
      *status = 1000002;
      break;
    }
    const uint32_t nameLength = Be16(node + at + kCatKeyNameLength);
    const uint32_t keyLength = Be16(node + at + kCatKeyLength);
    if (nameLength > kMaxNameLength) {
      *status = 1000001;
      break;
    }
    // The data starts after the two-byte key length field and the key itself. For example, a key
    // length of 6 at offset 14 puts the data at 22. It is summed in 64 bits.
    const uint64_t data = uint64_t(at) + 2 + keyLength;
    if (data + 2 > nodeSize) {
      *status = 1000002;
      break;
    }
    const uint16_t type = Be16(node + data);
    uint64_t bytes = 0;
    if (type == kRecFolder) bytes = kFolderRecordBytes;
    else if (type == kRecFile) bytes = kFileRecordBytes;
    else if (type == kRecFolderThread || type == kRecFileThread) {
      if (data + kThreadFixedBytes > nodeSize) {
        *status = 1000002;
        break;
      }
      const uint32_t units = Be16(node + data + kThreadName);
      if (units > kMaxNameLength) {
        *status = 1000001;
        break;
      }
      // A thread record's size is its fixed part plus two bytes per name unit, so 5 units add 10
      // bytes.
      bytes = kThreadFixedBytes + 2ull * units;
    } else {
      *status = 1000001;
      break;
    }
    if (data + bytes > nodeSize) {
      *status = 1000002;
      break;
    }
    // Key and data are logged as one span, from the record's start to its data's end.
    theIoTrace().LogFileRecord(node + at, int(data + bytes - at));
    ++count;
  }
  return count;
}
