// The trace file pointed at a file in a temporary folder for the life of
// the object, with one trace level set meanwhile when one is given; the
// file is closed, the old file and level put back and the folder removed at
// the end.
#pragma once
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Trace.h"
#include "platform/Text.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

class TraceCapture {
 public:
  // `folder` names the temporary folder (as TempFolder does), `name` the
  // trace file in it.
  TraceCapture(const std::string& folder, const std::string& name, std::atomic<int32_t>* level = nullptr,
               int32_t value = 0)
      : folder_(folder), path_(folder_.Path() + "/" + name), level_(level) {
    oldPath_ = theTrace().TraceFilePath();
    PointAt(FromUtf8(path_));
    if (level_) oldLevel_ = level_->exchange(value);
  }
  ~TraceCapture() {
    if (level_) *level_ = oldLevel_;
    TraceFileClose();
    PointAt(oldPath_);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // What was traced so far.
  std::string Text() {
    TraceFileClose();
    return ReadFileText(path_);
  }
  std::vector<std::string> Lines() {
    std::istringstream in(Text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  const std::string& Dir() const { return folder_.Path(); }

 private:
  // The trace file made `path`, every level left as it is.
  static void PointAt(const WString& path) {
    theTrace().SetOptions(path, traceExecutionPath, traceRaid, traceMft, traceIo, traceContent, traceCompression,
                          traceUnixFsA, traceUnixFsB, traceHfs, traceKeepFileOpen, traceSequentialSearch);
  }
  TempFolder folder_;
  std::string path_;
  std::atomic<int32_t>* level_;
  WString oldPath_;
  int32_t oldLevel_ = 0;
};
