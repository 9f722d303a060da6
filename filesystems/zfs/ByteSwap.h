// Blocks written by a machine of the other byte order (a block pointer's
// byte-order bit clear: big-endian) turned into this reader's order as they
// are read, by what the block holds: the object's type and the level.
#pragma once
#include <cstddef>
#include <cstdint>

// The 64-bit words of [data, data + bytes) (a trailing part of a word is
// left as it is).
void SwapZfsWords(uint8_t* data, size_t bytes);
// One 512-byte dnode: its fields, block pointers and bonus (by its bonus
// type; system attributes as the standard layout's 64-bit ones).
void SwapZfsDnode(uint8_t* dnode);
// A ZAP block: micro (header and entries), fat leaf (header, hash table,
// chunks) or any other fat block (64-bit words).
void SwapZfsZapBlock(uint8_t* block, size_t bytes);
// A whole block of object type `type` at `level` (`bytes` its logical
// size): indirect blocks and 64-bit arrays by words, dnode blocks dnode by
// dnode, object sets their dnodes, ZAP blocks as ZAPs; file contents and
// byte streams stay.
void SwapZfsBlock(uint8_t* block, size_t bytes, uint8_t type, uint8_t level);
// A 1 KiB uberblock slot of the other order (its magic swapped): its fields
// and root block pointer. False when the slot's magic is neither order.
bool SwapZfsUberblock(uint8_t* slot);
