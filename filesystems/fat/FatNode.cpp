/*
 * Turns a FAT node's packed DOS date and time fields into file times or display text, copies those
 * fields from one node to another, and tears down a folder queue entry by entry.
 */
#include "filesystems/fat/FatNode.h"

#include "foundation/TimeUtil.h"
#include "platform/Format.h"
#include "filesystems/fat/FatHelpers.h"

namespace {

// Selects the node's DOS fields for `which` and decodes them; false when they are not a valid
// time, which both callers turn into their zero result.
bool NodeTime(const FATInode& n, int which, FATSystemTime* t) {
  switch (which) {
    case 0:
      return FATDateTimeToSystemTime(t, n.writeDate, n.writeTime, 0);
    case 1:
      return FATDateTimeToSystemTime(t, n.creationDate, n.creationTime, n.creationTenMs);
    default:
      return FATDateTimeToSystemTime(t, n.accessDate, 0, 0);
  }
}

}  // namespace

uint64_t FATInode::GetFileTime(int which) const {
  FATSystemTime t;
  if (!NodeTime(*this, which, &t)) return 0;
  return CivilTimeToFileTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
}

// A time that decodes but converts to file time 0 also gives the zero text.
WString FATInode::GetTimeText(int which) const {
  FATSystemTime t;
  if (!NodeTime(*this, which, &t) || GetFileTime(which) == 0) return u"0000/00/00 00:00:00";
  return FormatW(u"%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void FAT::CopyNode(FATInode* to, const FATInode* from) {
  to->creationTenMs = from->creationTenMs;
  to->creationTime = from->creationTime;
  to->creationDate = from->creationDate;
  to->accessDate = from->accessDate;
  to->writeTime = from->writeTime;
  to->writeDate = from->writeDate;
  to->nameChecksum = from->nameChecksum;
}

// Reads each entry's successor before deleting it; this entry and its node stay.
void nodeStack::Delete() {
  nodeStack* e = next;
  next = nullptr;
  while (e) {
    nodeStack* following = e->next;
    e->next = nullptr;
    delete e;
    e = following;
  }
}
