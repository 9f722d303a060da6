// Fuzz target: arbitrary bytes read as a session file, every section in
// order and every list item, as a load does before the worker takes over;
// read once in order and once with the node table in many small parts on
// two threads, which must give the same table and list or the same error.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/Session.h"
#include "foundation/Trace.h"
#include "fuzz/FuzzStartup.h"
#include "platform/Errors.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"
#include "volumes/RunList.h"

namespace {

// What a load gave: the error, or every node's fields and every list item.
std::string Load(int fd, bool parts) {
  SLSession s(u"fuzz.dvs");
  s.AdoptDescriptor(fd);
  if (parts) s.SetPartReading(0, 16, 2);
  else s.SetPartReading(INT64_MAX, 0, 1);
  std::string out;
  try {
    SessionParms parms;
    int two[2];
    s.LoadParms(&parms);
    s.ReadTwoBytes(&two[0], &two[1]);
    s.LoadPartitions();
    s.LoadExclusionRanges(1 << 24);
    s.LoadInodes();
    for (uint32_t i = 0; i < s.nodes->Count(); i++) {
      const cnode* n = s.nodes->GetAt(i);
      if (!n) {
        out += "-\n";
        continue;
      }
      out += std::to_string(n->kind) + ' ' + std::to_string(n->flags) + ' ' + std::to_string(n->flags2) + ' ' +
             std::to_string(n->parentId) + ' ' + std::to_string(n->volumeIndex) + ' ' + std::to_string(n->size) + ' ' +
             std::to_string(n->typeIndex) + ' ' + ToUtf8(n->GetNameW());
      if (!n->HasPieces()) out += ' ' + std::to_string(RunListBytes(n->runs));
      out += '\n';
    }
    const int64_t n = s.LoadListItems();
    WString path;
    for (int64_t k = 0; k < n; k++) out += std::to_string(s.ReadNextNode(&path)) + ' ' + ToUtf8(path) + '\n';
  } catch (const DvCodeError&) {
    out += "error " + ToUtf8(LastErrorText());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("session", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return 0;
    }
    done += size_t(n);
  }
  const int again = dup(fd);
  if (again < 0) {
    close(fd);
    return 0;
  }
  if (Load(fd, false) != Load(again, true)) __builtin_trap();
  return 0;
}
