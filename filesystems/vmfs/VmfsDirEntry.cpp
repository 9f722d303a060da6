/*
 * Reads a 140-byte VMFS directory entry's type, address and name into plain values, with the name
 * pointing into the caller's bytes.
 */
#include "filesystems/vmfs/VmfsDirEntry.h"

#include <cstring>

#include "filesystems/vmfs/Definitions.h"
#include "foundation/ByteOrder.h"

using namespace vmfs;

VmfsDirEntry ReadVmfsDirEntry(std::span<const uint8_t> entry) {
  VmfsDirEntry e;
  if (entry.size() < kDirEntryBytes) return e;
  const uint8_t* s = entry.data();
  e.type = Le32(s + kDirType);
  e.address = Le32(s + kDirAddress);
  e.name = s + kDirName;
  const size_t room = kDirEntryBytes - kDirName;
  // The NUL is searched for only inside the name's 128 bytes; without one, the name takes the
  // whole room and nameEnds stays false.
  const void* nul = memchr(e.name, 0, room);
  e.nameEnds = nul != nullptr;
  e.nameBytes = nul ? size_t(static_cast<const uint8_t*>(nul) - e.name) : room;
  return e;
}
