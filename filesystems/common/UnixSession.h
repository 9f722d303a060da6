// The part of a session file ext and UFS volumes write alike: the group
// geometry (inodes and blocks per group, fragment and inode sizes), from
// which each family derives its block map and inode geometry again when it
// reads it back, and the node's time, flags and block list.
#pragma once

#include "volumes/VolumeFamily.h"

void UnixWriteVolumeTail(const CVol& volume, SessionTail& tail);
void UnixWriteNodeTail(const cnode& node, SessionTailWriter& out);
void UnixReadNodeTail(cnode& node, SessionTailReader& in);
