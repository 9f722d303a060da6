// A directory record of the block-and-inode file systems (ext2/3/4 and
// UFS): the inode, the record's length, two bytes holding the name's
// length and the file type (ext and UFS keep them the other way round),
// then the name. ext's folder walk, UFS's and the Long Scan's naming of
// directory blocks read records alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

class CVol;
struct cnode;

struct UnixDirRecord {
  uint32_t inode = 0;
  uint16_t recordLength = 0;
  uint8_t nameLength = 0, type = 0;  // where the layout keeps them
  const uint8_t* name = nullptr;
};

// The head of the record at `at`, the name's length and type read at
// those offsets into it (inside the head's 8 bytes): false when the head
// does not fit the bytes.
// Neither the record's length nor its name is checked.
bool ReadUnixDirRecord(std::span<const uint8_t> bytes, size_t at, uint8_t nameLengthAt, uint8_t typeAt,
                       UnixDirRecord* out);

// A deleted record at `at` of the space no live record uses (`space` ends
// where the live record does): it names an inode up to `inodes`, and a
// name that fits the space and holds neither "/" nor NUL. Its type is the
// caller's to judge. *out is the record read, whatever the answer.
bool ReadHiddenUnixDirRecord(std::span<const uint8_t> space, size_t at, uint8_t nameLengthAt, uint8_t typeAt,
                             uint64_t inodes, UnixDirRecord* out);

// Whether the record is named "." or "..".
bool IsDotRecord(const UnixDirRecord& r);
// A name with a NUL byte is none the file system wrote: its bytes were
// zeroed (an unreadable sector of the folder) or overwritten.
bool NameHoldsNul(const UnixDirRecord& r);

// The bytes a record of a name this long takes: its head and name,
// rounded up to 4.
uint32_t UnixRecordBytes(uint32_t nameLength);

// Whether the record at `at` of a hashed ext folder's first block is the
// ".." that covers the block's index: at 12, to the block's end, followed
// by the index root (a zero word, then the info length 8 at byte 29).
bool IsHashRootRecord(std::span<const uint8_t> block, size_t at, const UnixDirRecord& r);

// Hands the node made for the record, one of `folder`'s entries, to the
// folder walk: its number, its folder and its name are the record's.
void HandUnixEntryNode(CVol* volume, const cnode* folder, const UnixDirRecord& e, cnode* node);
