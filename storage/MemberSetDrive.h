// What the drives read through member drives (a RAID set, a spanned set)
// share: the members, one buffer that also holds the last request, and the
// checks and hooks that go to every member.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/Drive.h"

class MemberSetDrive : public Drive {
 public:
  MemberSetDrive();

  // A destination on any member is refused.
  bool IsSafeVolume(WStringView destinationPath) override;
  bool IsSafeDrive(int diskNumber) override;
  void CloseDevice() override;
  // Read through the members: queued reads are started one at a time.
  bool ReadsQueuedOnReader() const override { return false; }
  void HookExclusiveRanges(const CDrvAttr& attributes) override;

  Drive* Member(size_t i) const { return i < members_.size() ? members_[i].get() : nullptr; }

 protected:
  // Room for `bytes`, and for a request's last sector when its length is
  // not whole sectors. False when it cannot be had (the old one stays).
  bool AllocateBuffer(uint32_t bytes);
  // A request the one-request cache holds (CacheHolds): into `buffer`, or
  // where it lies in the drive's own when that is null.
  uint8_t* FromCache(uint64_t s, uint32_t bytes, void* buffer);

  std::vector<std::unique_ptr<Drive>> members_;  // a RAID set's may be null: missing
  std::unique_ptr<uint8_t, void (*)(void*)> buffer_;
  uint32_t bufferBytes_ = 0;
};
