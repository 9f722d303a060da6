/*
 * Gathers a FAT long file name from its directory pieces by writing each accepted piece's
 * characters in front of those already held, filling buf_ from its end towards its start. start_
 * marks the first held character, so Empty and Text work on the range from start_ to the end
 * without moving anything. CheckLFN begins a fresh name by itself when the checksum changes or the
 * piece numbers stop counting down. Names then decides from checksum_, began_, order_ and deleted_
 * whether the gathered text belongs to a given short entry.
 */
#include "filesystems/fat/LongName.h"

#include "foundation/ByteOrder.h"

using namespace fat;

// start_ at kLongNameMax means nothing is held, and the 0 at buf_[kLongNameMax] stays after the
// last character.
void LongNameBuffer::Reset() {
  start_ = kLongNameMax;
  buf_[kLongNameMax] = 0;
  checksum_ = 0;
  order_ = 0;
  began_ = false;
  deleted_ = false;
}

bool LongNameBuffer::CheckLFN(std::span<const uint8_t> entry) {
  if (entry.size() < kDirEntryBytes) return false;
  const uint8_t* e = entry.data();
  const uint8_t order = e[kLfnOrder];
  // A deleted piece skips the number check and sets deleted_, which only Reset clears, so Names
  // accepts the text whatever the checksum.
  const bool deletedPiece = order == kDirDeletedMark;
  if (deletedPiece) {
    deleted_ = true;
  } else {
    const int number = order & kLfnNumberMask;
    if (number < 1 || number > kLfnMaxPieces) return false;
  }
  // The first character's bytes, at 1 and 2, must not both be 0.
  if (e[kDirAttributes] != kAttrLongName || e[kLfnType] != 0 || Le16(e + kLfnZeroCluster) != 0 ||
      (e[1] == 0 && e[2] == 0))
    return false;
  bool broke = false;
  if (!deletedPiece) {
    const int number = order & kLfnNumberMask;
    // For example, after piece 3 the next piece must be 2, with order_ still holding that 3; a
    // piece with the last-piece flag always starts afresh.
    broke = (order & kLfnLastPiece) != 0 || order_ != number + 1;
    order_ = uint8_t(order & 0xBF);
  }
  // A new checksum or a broken count-down drops what was held by moving start_ back to the end.
  if (e[kLfnChecksum] != checksum_ || broke) {
    start_ = kLongNameMax;
    checksum_ = e[kLfnChecksum];
    // A name that does not open with its last piece has lost its end.
    if (!deletedPiece) began_ = (order & kLfnLastPiece) != 0;
  }
  char16_t piece[13];
  size_t n = 0;
  // Characters stop at the first 0 unit, which ends the name inside its last piece.
  for (size_t off : kLfnCharOffsets) {
    const char16_t c = char16_t(Le16(e + off));
    if (c == 0) break;
    piece[n++] = c;
  }
  if (n > start_) n = start_;  // never more than the room left
  // Pieces arrive last piece first, so each one is placed in front of the text gathered so far.
  start_ -= n;
  for (size_t i = 0; i < n; ++i) buf_[start_ + i] = piece[i];
  return true;
}
