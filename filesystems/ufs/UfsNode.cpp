/*
 * Makes a UFS node as a Unix node of kind kNodeUfs, null when allocation fails.
 */
#include "filesystems/ufs/UfsNode.h"

#include <new>

#include "filesystems/common/UnixNode.h"

cnode* CreateUfsNode() { return new (std::nothrow) UnixNode(kNodeUfs); }
