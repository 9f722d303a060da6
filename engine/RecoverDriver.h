// The recovery driver of the compute worker: it asks the view for lists of
// up to 100 checked items, builds each item's folder, settles name
// collisions by the overwrite mode, has the file rebuilt (NTFS and carved
// files by the engine, the other file systems by their volume), and reports
// each result to the view in batches and to the recovery log.
#pragma once
#include <cstdint>

#include "engine/Run.h"
#include "platform/Text.h"

class ViewSink;
class Drive;
class SendObj;
struct RecoveryRequest;

// Told the source drive before a recovery writes anything (the help file
// learns whether the program's own drive is part of the source). Null: none.
using RecoveryStartHook = void (*)(Drive* source);
void SetRecoveryStartHook(RecoveryStartHook hook);

// Overwrite modes (the view's overwrite choice, given in the recovery's
// request).
enum : uint8_t { kOverwriteNewer = 0, kOverwriteRename = 1, kOverwriteReplace = 2, kOverwriteSkip = 3 };


// How long the driver waits for each list from the view (milliseconds).
extern int g_recoveryListWaitMs;

// Recovers the items the view hands out from the request's engine (its
// scan's results) into the request's destination folder, by its overwrite
// mode, through the run's hand-over; counts them in `totals` (reset
// first; the engine's while the run binds it). Returns 0.
int RecoverFS(const RecoveryRequest& request, ViewSink* view, SendObj* send, RecoveryTotals& totals);

// Splits a path at the last "." after the last "/" and inserts "[n]": the
// rename mode's candidate names ("a/b.txt" -> "a/b[1].txt", "a/b" -> "a/b[1]").
WString RenamedCandidate(WStringView path, int n);
