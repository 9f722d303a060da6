/*
 * Reads a 2048-byte VMFS file descriptor's fields, little-endian, into plain values; shorter input
 * returns the defaults with valid false.
 */
#include "filesystems/vmfs/VmfsDescriptor.h"

#include "filesystems/vmfs/Definitions.h"
#include "foundation/ByteOrder.h"

using namespace vmfs;

VmfsDescriptor ReadVmfsDescriptor(std::span<const uint8_t> bytes) {
  VmfsDescriptor d;
  if (bytes.size() < kFdBytes) return d;
  const uint8_t* s = bytes.data();
  // The fields are filled even when the magic does not match; only valid records whether it did.
  d.valid = Le32(s) == kFdMagic;
  d.type = Le32(s + kFdType);
  d.size = Le64(s + kFdSize);
  d.modifyTime = Le32(s + kFdModifyTime);
  d.changeTime = Le32(s + kFdChangeTime);
  d.mode = Le32(s + kFdMode);
  d.word584 = Le32(s + kFdWord584);
  d.data = s + kFdAddresses;
  return d;
}
