// What the block-and-inode file systems (ext2/3/4 and UFS1/2) lay out
// alike: the file types of an inode's mode, the root inode, the block map
// of 12 direct pointers and three indirect ones, the head of a directory
// entry, and ext's words of a folder's first block, which the directory
// block test reads either way round. Fields are little-endian.
#pragma once
#include <cstdint>

namespace unixfs {

// ---- inode ----
inline constexpr uint32_t kInodeMode = 0;         // 16-bit
inline constexpr uint32_t kInodeBaseBytes = 128;  // the smallest inode
// Bytes of the block area kept for a node (ext's, UFS1's pointers).
inline constexpr uint32_t kInodeBlockAreaBytes = 60;

inline constexpr uint16_t kModeTypeMask = 0xF000;
inline constexpr uint16_t kModeDirectory = 0x4000;
inline constexpr uint16_t kModeRegular = 0x8000;
inline constexpr uint16_t kModeSymlink = 0xA000;
// FIFOs, character and block devices and sockets (the same bits on every
// Unix file system): no data of their own. The Unix families list none of
// them, as a copy of one could only be an empty file that is not it.
inline constexpr bool IsUnixSpecialMode(uint64_t mode) {
  const uint64_t type = mode & kModeTypeMask;
  return type == 0x1000 || type == 0x2000 || type == 0x6000 || type == 0xC000;
}

inline constexpr uint32_t kRootInode = 2;
inline constexpr uint32_t kDirectPointers = 12;
inline constexpr uint32_t kSingleIndirect = 12;
inline constexpr uint32_t kDoubleIndirect = 13;
inline constexpr uint32_t kTripleIndirect = 14;

// ---- directory entry: inode, record length, then two bytes (ext: name
// length, type; UFS the other way round), then the name ----
inline constexpr uint32_t kDeInode = 0;
inline constexpr uint32_t kDeRecLen = 4;  // 16-bit
inline constexpr uint32_t kDeName = 8;
inline constexpr uint32_t kDeHeaderBytes = 8;
// ext's two bytes and type codes (UFS's are its own).
inline constexpr uint32_t kDeNameLen = 6;
inline constexpr uint32_t kDeFileType = 7;
inline constexpr uint8_t kDeTypeRegular = 1;
inline constexpr uint8_t kDeTypeDirectory = 2;
inline constexpr uint8_t kDeTypeSymlink = 7;

// ---- directory blocks as the deep scan meets them (ext's layout) ----
// A folder's first block opens with "." (record length 12, name length 1,
// type 2) and ".." (name length 2, type 2): the 32-bit word at 4 and the
// 16-bit word at 18.
inline constexpr uint32_t kDirDotWord = 0x0201000C;
inline constexpr uint16_t kDirDotDotWord = 0x0202;
inline constexpr uint32_t kDirDotName = 8;
inline constexpr uint32_t kDirDotDotInode = 12;
inline constexpr uint32_t kDirDotDotName = 20;
inline constexpr uint32_t kDirMinRecord = 12;

// Seconds from 1601 to 1970, for FILETIME.
inline constexpr uint64_t kUnixEpochSeconds = 11644473600ull;

}  // namespace unixfs
