/*
 * Stop and pause are read from the caller's bytes, or from ProgramOptions when the token is empty,
 * and totals are copied one counter at a time.
 */
#include "engine/Run.h"

#include "foundation/AppState.h"
#include "volumes/ScanSink.h"

bool StopToken::StopRequested() const {
  return stop_ ? stop_->load() != 0 : ProgramOptions().stopRequested.load() != 0;
}

bool StopToken::PauseRequested() const {
  return pause_ ? pause_->load() != 0 : ProgramOptions().pauseRequested.load() != 0;
}

void StopToken::RequestStop() const {
  if (stop_) stop_->store(1);
}

void StopToken::Clear() const {
  if (stop_) stop_->store(0);
  if (pause_) pause_->store(0);
}

// Each field is loaded and stored on its own, so a copy taken mid-run need not match one instant.
RecoveryTotals& RecoveryTotals::operator=(const RecoveryTotals& o) {
  saved = o.saved.load();
  skipped = o.skipped.load();
  failed = o.failed.load();
  corrupt = o.corrupt.load();
  processed = o.processed.load();
  identical = o.identical.load();
  destinationFull = o.destinationFull.load();
  return *this;
}
