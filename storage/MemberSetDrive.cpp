/*
 * Sends the safety checks, closing and range hooks to every member that is present, and keeps one
 * aligned buffer that FromCache serves requests from. A check refuses as soon as one member
 * refuses, and closing or hooking clears cacheValid_.
 */
#include "storage/MemberSetDrive.h"

#include <cstring>

#include "platform/Memory.h"

namespace {

void NoFree(void*) {}

}  // namespace

// The buffer starts empty with a deleter that does nothing; AllocateBuffer puts in AlignedFree.
MemberSetDrive::MemberSetDrive() : buffer_(nullptr, NoFree) {}

bool MemberSetDrive::IsSafeVolume(WStringView destinationPath) {
  for (auto& m : members_)
    if (m && !m->IsSafeVolume(destinationPath)) return false;
  return true;
}

bool MemberSetDrive::IsSafeDrive(int diskNumber) {
  for (auto& m : members_)
    if (m && !m->IsSafeDrive(diskNumber)) return false;
  return true;
}

void MemberSetDrive::CloseDevice() {
  for (auto& m : members_)
    if (m) m->CloseDevice();
  cacheValid_ = false;
}

void MemberSetDrive::HookExclusiveRanges(const CDrvAttr& attributes) {
  for (auto& m : members_)
    if (m) m->HookExclusiveRanges(attributes);
  cacheValid_ = false;
}

bool MemberSetDrive::AllocateBuffer(uint32_t bytes) {
  const uint32_t want = bytes + sectorSize_;
  void* p = AlignedAlloc(want);
  if (!p) return false;
  buffer_ = std::unique_ptr<uint8_t, void (*)(void*)>(static_cast<uint8_t*>(p), AlignedFree);
  bufferBytes_ = want;
  return true;
}

uint8_t* MemberSetDrive::FromCache(uint64_t s, uint32_t bytes, void* buffer) {
  // Sector s lies (s - cacheFirst_) sectors into the buffer: with shift_ 9 and s = cacheFirst_ +
  // 3, the data starts at byte 1536.
  uint8_t* data = buffer_.get() + ((s - cacheFirst_) << shift_);
  if (!buffer) return data;
  memcpy(buffer, data, bytes);
  return static_cast<uint8_t*>(buffer);
}
