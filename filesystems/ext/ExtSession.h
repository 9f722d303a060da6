// The ext family's reading of its volume's part of a session file (the
// rest is common/UnixSession.h): the block map and inode geometry derived
// again from the group geometry kept, the rest from the superblock when
// the source holds it.
#pragma once

class CVol;
struct SessionTail;

bool ExtReadVolumeTail(CVol& volume, const SessionTail& tail);
