// FIFOs, sockets and device nodes on the Unix families' volumes, made by
// each family's own maker (tests/fixtures/make_special_files.sh): the peers
// list them by kind, but they hold no data, so none is listed or written
// as though it were an empty file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/DvscanRun.h"
#include "tests/support/FixtureRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

TEST(SpecialFiles, AreNeitherListedNorWritten) {
  const std::string dir = FixtureCache() + "/special";
  DV_NEED_FIXTURE_IN(dir, "make_special_files.sh", "make_special_files.sh: a maker, sleuthkit or root missing");
  const struct {
    const char* image;
    const char* peer;                   // the peer's report of the volume
    std::vector<std::string> specials;  // what the peer names there
    std::set<std::string> listed;       // what we list
  } cases[] = {
      {"special-ext.img", "special-ext.fls.txt", {"p/p", "c/c", "b/b", "s/h"}, {"lost+found", "file.txt"}},
      {"special-ufs.img", "special-ufs.fls.txt", {"p/p", "c/c", "b/b"}, {"file.txt"}},
      {"special-xfs.img", "special-xfs.ls.txt", {"fifo ", "chardev ", "blkdev "}, {"file.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string peer = ReadFileText(dir + "/" + c.peer);
    for (const std::string& kind : c.specials) EXPECT_NE(peer.find(kind), std::string::npos) << kind;
    const TempFolder temp("special");
    const std::string dest = temp.Path() + "/out";
    const DvscanRun r = Dvscan("--recover '" + dest + "' '" + dir + "/" + c.image + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    std::set<std::string> listed;
    for (const Listed& l : r.items) listed.insert(l.path);
    EXPECT_EQ(listed, c.listed);
    std::set<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(dest))
      if (e.is_regular_file() && e.path().filename() != "Recovery.log") written.insert(e.path().filename());
    EXPECT_EQ(written, std::set<std::string>{"file.txt"});
  }
}

}  // namespace
