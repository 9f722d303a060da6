// What a run is given besides its request and what it gives back: the stop
// its caller asks for, the counts it keeps while it goes and how it ended.
// Its options are the request's (Worker.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/Text.h"

// Where a caller asks a run to stop or pause: two bytes it owns and sets
// from its own thread (the window's Stop and Pause, dvscan's SIGINT). The
// run polls them, and sets the stop itself when it must end early (the
// destination full, the list's window passed). An empty token is the
// program's own bytes (ProgramOptions): the stop of code outside any run.
class StopToken {
 public:
  StopToken() = default;
  StopToken(std::atomic<uint8_t>& stop, std::atomic<uint8_t>& pause) : stop_(&stop), pause_(&pause) {}
  bool StopRequested() const;
  bool PauseRequested() const;
  // Nothing for an empty token: nobody outside a run asks it to stop.
  void RequestStop() const;
  // A run starts neither stopped nor paused.
  void Clear() const;

 private:
  std::atomic<uint8_t>* stop_ = nullptr;
  std::atomic<uint8_t>* pause_ = nullptr;
};

// The files a run handled, by status. Live while the run goes (the window's
// counters read them); a copy is the run's outcome.
struct RecoveryTotals {
  std::atomic<uint32_t> saved{0}, skipped{0}, failed{0}, corrupt{0}, processed{0};
  // Of the skipped: those whose identical copy is already in the destination.
  std::atomic<uint32_t> identical{0};
  // The run stopped because the destination was full (the answer was No).
  std::atomic<bool> destinationFull{false};

  RecoveryTotals() = default;
  RecoveryTotals(const RecoveryTotals& o) { *this = o; }
  RecoveryTotals& operator=(const RecoveryTotals& o);
  void Reset() {
    saved = skipped = failed = corrupt = processed = identical = 0;
    destinationFull = false;
  }
};

// How a run ended. One table serves dvscan's exit status (the value) and
// the window's closing message.
enum class RunResult : int {
  kComplete = 0,          // every chosen item saved whole (deliberate skips aside); a scan found items
  kIncomplete = 1,        // an item failed or came out corrupt; reads failed; an error ended the run
  kNothingFound = 2,      // a scan that listed nothing
  kSourceUnreadable = 3,  // the source could not be opened or read as what it claims
  kStopped = 4,           // stopped by the user (the Scan or Save button, SIGINT)
};

// What a run gives back when it has ended.
struct RunOutcome {
  RunResult result = RunResult::kComplete;
  // The error that ended the run (shown to the user already); empty when
  // none did.
  WString failure;
  // Why a scan's results may be incomplete (read errors), or what a scan
  // that found nothing looked at; empty when it read everything it asked
  // for and found something.
  WString ending;
  // "The command took ..." (message 60).
  WString elapsed;
  // The files handled: a recovery's, or those a scan saved as it went
  // (Scan and Save), counted on from the caller's totals when it gave some.
  RecoveryTotals totals;
  // dvscan's exit status.
  int ExitStatus() const { return int(result); }
};
