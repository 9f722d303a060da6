/*
 * Decodes exFAT packed timestamps and gives ExFatNode its time accessors and its field copy. For a
 * time index, Stamp picks the packed value and its 10-ms count. DecodeExFatTime checks that pair
 * and breaks it down, and GetTime and GetTimeText turn the result into a file time or text. The
 * text is given only when the file time is nonzero too.
 */
#include "filesystems/exfat/ExFatNode.h"

#include "filesystems/exfat/Definitions.h"
#include "foundation/TimeUtil.h"
#include "platform/Format.h"

bool DecodeExFatTime(uint32_t stamp, uint8_t tenMs, ExFatTime* out) {
  // For example, a date half of 0x5A21 gives year 1980 + 45 = 2025, month 1 and day 1. A count of
  // 150 then adds 1 second and 500 ms.
  const uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  ExFatTime t;
  t.year = 1980 + int(date >> 9);
  t.month = int((date >> 5) & 0x0F);
  t.day = int(date & 0x1F);
  t.hour = int(time >> 11);
  t.minute = int((time >> 5) & 0x3F);
  t.second = int(time & 0x1F) * 2;
  if (tenMs >= exfat::kTenMsLimit) return false;
  t.second += tenMs / 100;
  t.milliseconds = (tenMs % 100) * 10;
  // February allows 29 days here; a non-leap year is refused further down.
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1]) return false;
  // A seconds field above 29 doubles past 59 and is refused here, as is any sum that passes 59
  // once the count is added.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  if (t.month == 2 && t.day == 29 && !((t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0)) return false;
  if (out) *out = t;
  return true;
}

namespace {

bool Stamp(const ExFatNode& n, int which, uint32_t* stamp, uint8_t* tenMs) {
  switch (which) {
    // Index 0 is the modify time with tenMs[1], index 1 the create time with tenMs[0], and index 2
    // the access time with tenMs[2].
    case 0: *stamp = n.modifyTime, *tenMs = n.tenMs[1]; return true;
    case 1: *stamp = n.createTime, *tenMs = n.tenMs[0]; return true;
    case 2: *stamp = n.accessTime, *tenMs = n.tenMs[2]; return true;
    default: return false;
  }
}

}  // namespace

bool ExFatNode::NoFatChain() const { return (generalFlags & exfat::kFlagNoFatChain) != 0; }

uint64_t ExFatNode::GetTime(int which) const {
  uint32_t stamp = 0;
  uint8_t tenMs = 0;
  ExFatTime t;
  if (!Stamp(*this, which, &stamp, &tenMs) || !DecodeExFatTime(stamp, tenMs, &t)) return 0;
  return CivilTimeToFileTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
}

WString ExFatNode::GetTimeText(int which) const {
  uint32_t stamp = 0;
  uint8_t tenMs = 0;
  ExFatTime t;
  if (!Stamp(*this, which, &stamp, &tenMs) || !DecodeExFatTime(stamp, tenMs, &t) || GetTime(which) == 0)
    return u"0000/00/00 00:00:00";
  return FormatW(u"%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void CopyExFatNodeFields(ExFatNode* t, const ExFatNode* f) {
  t->createTime = f->createTime;
  t->modifyTime = f->modifyTime;
  t->accessTime = f->accessTime;
  t->attributes = f->attributes;
  // The three 10-ms counts and UTC offsets are copied along with the rest.
  for (int i = 0; i < 3; ++i) {
    t->tenMs[i] = f->tenMs[i];
    t->utcOffset[i] = f->utcOffset[i];
  }
  t->generalFlags = f->generalFlags;
  t->validLength = f->validLength;
}
