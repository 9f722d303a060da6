// The plan of one read of a set through its stripe map: what each member
// must deliver, read once per member, and how the pieces of the output are
// made from it. Shared by the set's reads and its read-ahead.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Memory.h"
#include "storage/RDrive.h"

struct RDrive::RangeWork {
  // Bytes one member must deliver for an extent piece: a copy's straight
  // into the output (dst), a parity operation's items anywhere (dst null).
  struct Need {
    uint64_t at;  // member byte from the member's base of the first group
    uint32_t length;
    uint32_t member;
    uint8_t* dst;
    uint8_t* from;  // where the bytes are once read
  };
  // An extent's part of the output, evaluated once the reads are done.
  struct Piece {
    const RaidExtent* extent;
    uint8_t* dst;
    uint32_t length;
    uint32_t firstNeed, needCount;
    bool unreadable;  // an item of a member the set does not have
  };
  // Needs of one member that overlap, read once: into a copy's output
  // when one copy covers them all, else into the scratch buffer.
  struct Group {
    uint64_t lo, hi;
    uint8_t* dst;  // or null: scratch at `scratch`
    uint64_t scratch;
  };
  // The members read: the set's own, or the read-ahead's openings of them.
  const std::vector<std::unique_ptr<Drive>>* members = nullptr;
  std::vector<Need> needs;
  std::vector<Piece> pieces;
  std::vector<std::vector<uint32_t>> byMember;
  std::vector<std::vector<Group>> groups;
  std::vector<std::vector<IoSegment>> segments;
  std::vector<uint64_t> lo, hi, base;
  std::vector<uint8_t*> started;
  std::vector<uint32_t> errorsBefore;
  std::vector<uint8_t> done;
  std::unique_ptr<uint8_t, void (*)(void*)> scratch{nullptr, AlignedFree};
  uint64_t scratchBytes = 0;
};
