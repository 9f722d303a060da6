// The part of a session file ext and UFS volumes write alike: the group
// geometry (inodes and blocks per group, fragment and inode sizes), from
// which each family derives its block map and inode geometry again when it
// reads it back, and the node's time, flags and block list.
#pragma once

#include "volumes/VolumeFamily.h"

class CUnixVol;

void UnixWriteVolumeTail(const CVol& volume, SessionTail& tail);
void UnixWriteNodeTail(const cnode& node, SessionTailWriter& out);
void UnixReadNodeTail(cnode& node, SessionTailReader& in);

// The group geometry a volume tail keeps, read back. Whether the tail holds
// four numbers of 1 to UINT32_MAX, the fragment size a power of two that
// divides the volume's block (the volume is left as it is); and, once it
// does, the numbers taken into the volume with its fragments per block.
bool UnixTailGeometryFits(const CUnixVol& volume, const SessionTail& tail);
void TakeUnixTailGeometry(CUnixVol& volume, const SessionTail& tail);
