// One item of a recovery, from its destination to its report
// (RecoverItem.cpp); the recovery driver (RecoverDriver.cpp) hands each
// item of the view's lists through these.
#pragma once
#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/UiServices.h"
#include "platform/Text.h"

class CHashFile;
class SendObj;
class ViewSink;
struct RecoveryRequest;
struct RecoveryTotals;
struct cnode;

namespace recovery {

inline constexpr size_t kMaxPathChars = 1023;

// How an item is written: straight to its path, through a temporary file
// that replaces the existing one, skipped, or failed.
enum class Choice { Straight, Temporary, Skip, Fail };

// What is at a destination path.
struct Existing {
  bool exists = false;
  bool folder = false;  // a real folder, not a link to one
  uint64_t size = 0;
  uint64_t writeTime = 0;  // FILETIME
};

// What is at the path, its link not followed.
Existing Probe(WStringView path);

// The system's answer for a full destination.
inline bool IsFullCode(int32_t code) { return code == ENOSPC || code == EDQUOT; }

// The destination is full: asks whether to go on after making room (the
// headless answer is No). No stops the run and says which destination is
// full; true for Yes.
bool AskDiskFull(const RecoveryRequest& run, const WString& target);

// Equal texts, compared as bytes (paths, compared for every item).
bool SameChars(WStringView a, WStringView b);

// The folder part of a path (before its last "/").
WStringView FolderView(WStringView path);

// A renamed copy ("name[n].ext") that equals one of the earlier renamed
// copies already there (the base name was compared while writing).
bool EqualsAnEarlierCopy(const WString& path, const WString& written);

// An item the recovery never writes, whatever the destination holds: an
// NTFS metadata file, a symbolic link of a family that lists links
// without recovering them, and a deleted file of which only the name is
// left. True with the reason as the last error: the item is a deliberate
// skip, and nothing is made for it.
bool IsRefusedItem(const cnode& node, WStringView path);

// Asks the view for the next list of checked items and waits for it (up to
// g_recoveryListWaitMs): false when it did not come (the last error says
// so). A longer list is cut to kRecoveryListSize.
bool NextList(ViewSink* view, std::vector<RecoveryListEntry>& list);

// The item's folder, checked once per run (items of one folder need not
// come together, so every folder's result is kept): the folders made (and
// those already there) may not lead out through a link planted in the
// destination; the file itself is opened without following a link. 1 made
// now, 0 there already, -1 refused (a later item of a folder made now reads
// 0).
int CheckFolderOnce(std::unordered_map<WString, int>& checked, const WString& root, const WString& folder,
                    const WString& path);

// Where the item goes and how, by the overwrite mode and what is at its
// path (ex): straight to its path (or to the first free "name[n].ext" in
// *renamed, the hash then set to compare the existing file, *hashed),
// through a temporary file that replaces the existing one, skipped, or
// failed (every renamed name taken).
Choice ChooseTarget(const RecoveryRequest& run, const cnode* node, const WString& path, int folderCheck,
                    const Existing& ex, bool restart, CHashFile* hash, WString* renamed, bool* hashed);

// Writes one item to its target as chosen: a folder is made; a file is
// recovered (compared by the hash when given), asking once whether to go on
// when the disk is full, and set aside when a reader met a bad extent in
// it. -1 failed, else the count of zero-filled clusters (1 at least for a
// set-aside file, *badExtent set). From attempt 1 on: the try after the
// question was answered Yes, which asks no more.
int WriteItem(const RecoveryRequest& run, const RecoveryListEntry& e, cnode* node, const WString& root,
              WStringView folder, const WString& target, Choice choice, CHashFile* hash, bool* badExtent, bool* asked,
              int firstAttempt = 0);

// The item's status: in the node's grade bits for the list, in the totals,
// to the view's log (with the reason for failed, corrupt and refused
// items) and to the hand-over. Skipped keeps nothing of the grade; failed
// keeps the lowest grade bit, as the list has always shown it.
void ReportItem(ViewSink* view, SendObj* send, RecoveryTotals& totals, const RecoveryListEntry& e, cnode* node,
                const WString& path, int result, bool skipped, bool badExtent, bool identical, const WString& why);
}  // namespace recovery
