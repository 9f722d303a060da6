// Points the trace file into a temporary folder for the life of the object
// (the ZIP record scan's sector files go there too), with the ZIP trace
// level set when one is given; both are put back and the folder removed at
// the end.
#pragma once
#include <string>

#include "foundation/Trace.h"
#include "tests/support/TraceCapture.h"

namespace carve_test {

class TraceFolder : public TraceCapture {
 public:
  explicit TraceFolder(int32_t zipLevel = -1)
      : TraceCapture("carve_trace", "trace.txt", &traceZip, zipLevel >= 0 ? zipLevel : traceZip.load()) {}
};

}  // namespace carve_test
