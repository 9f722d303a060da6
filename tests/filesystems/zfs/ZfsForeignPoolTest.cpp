// Pools another implementation's test suite wrote (tests/fixtures/data/zfs,
// unpacked into each test's own folder): a big-endian pool, a pool whose
// metadata mixes both byte orders, device nodes, a RAID-Z2 of three members
// with and without members or in the wrong order, one vdev of a striped
// pool alone, and a feature-flag pool of encrypted datasets. Each is
// scanned and recovered through the headless driver and compared with what
// zdb lists of it (pools.txt: types, sizes, md5s of each file's blocks).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/DvscanRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestUtil.h"

namespace {

const std::string kData = std::string(DV_SOURCE_DIR) + "/tests/fixtures/data/zfs/";

// One vdev file unpacked (sparse) into `t`; empty when it cannot be.
std::string Unpack(const TempFolder& t, const std::string& name) {
  const std::string out = t.Path() + "/" + name;
  if (std::filesystem::exists(out)) return out;
  const std::string cmd =
      "bzip2 -dc '" + kData + name + ".bz2' | dd of='" + out + "' bs=64K conv=sparse status=none";
  return std::system(cmd.c_str()) == 0 ? out : "";
}

struct Record {
  char type = 0;  // f d l x c b p s
  uint64_t size = 0;
  std::string md5;
};

// zdb's account of `pool` by the path Save gives it.
std::map<std::string, Record> Records(const std::string& pool) {
  std::map<std::string, Record> out;
  std::istringstream in(ReadFileText(kData + "pools.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = SplitFields(line, '\t');
    if (f.size() != 5 || f[0] != pool) continue;
    out["RootDataset" + f[4]] = Record{f[1][0], std::stoull(f[2]), f[3]};
  }
  return out;
}

// The entries the reader lists: files, folders and links (no device
// nodes, FIFOs or sockets, and no extended attributes).
bool Listable(char type) { return type == 'f' || type == 'd' || type == 'l'; }

struct PoolCase {
  const char* what;
  const char* records;               // pools.txt's pool; "" when zdb cannot read it
  const char* keyword;               // "" for a plain vdev, else the set's kind
  std::vector<const char*> members;  // "Missing" for a member not given
  int rc;                            // of dvscan --recover
  std::vector<std::string> listed;   // when there are no records: the paths listed
  std::vector<std::string> corrupt;  // listed Corrupt (blocks on a missing vdev)
  std::vector<std::string> said;     // in what dvscan says (stderr)
};

void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.what; }

const char* const kRz1 = "zfs-pool-v3raidz21.dat";
const char* const kRz2 = "zfs-pool-v3raidz22.dat";
const char* const kRz3 = "zfs-pool-v3raidz23.dat";
const char* const kGone = "Missing";

const PoolCase kCases[] = {
    {"big-endian, written on SPARC", "v1-pool", "", {"zfs-pool-v1.dat"}, 0, {}, {}, {}},
    {"both byte orders in one pool", "v2-pool", "", {"zfs-pool-v2.dat"}, 0, {}, {}, {}},
    {"device nodes and extended attributes", "v5-pool", "", {"zfs-pool-v5.dat"}, 0, {}, {}, {}},
    {"RAID-Z2 of three", "pool-v3raidz2", "RAIDZ2", {kRz1, kRz2, kRz3}, 0, {}, {}, {}},
    {"RAID-Z2 of three, first missing", "pool-v3raidz2", "RAIDZ2", {kGone, kRz2, kRz3}, 0, {}, {}, {}},
    {"RAID-Z2 of three, last missing", "pool-v3raidz2", "RAIDZ2", {kRz1, kRz2, kGone}, 0, {}, {}, {}},
    {"RAID-Z2 of three, two missing (1)", "pool-v3raidz2", "RAIDZ2", {kRz1, kGone, kGone}, 0, {}, {}, {}},
    {"RAID-Z2 of three, two missing (2)", "pool-v3raidz2", "RAIDZ2", {kGone, kRz2, kGone}, 0, {}, {}, {}},
    {"RAID-Z2 of three, two missing (3)", "pool-v3raidz2", "RAIDZ2", {kGone, kGone, kRz3}, 0, {}, {}, {}},
    {"RAID-Z2 in the wrong order",
     "",
     "RAIDZ2",
     {kRz3, kRz2, kRz1},
     2,
     {},
     {},
     {"failed their checksum", "may be in the wrong order"}},
    {"stripe: vdev 0 alone",
     "pool-v3stripe",
     "",
     {"zfs-pool-v3stripe1.dat"},
     1,
     {},
     {"RootDataset/info.txt"},
     {"has 3 top-level vdevs; this source is vdev 0. Missing: vdev 1, 2."}},
    {"stripe: vdev 2 alone",
     "pool-v3stripe",
     "",
     {"zfs-pool-v3stripe3.dat"},
     0,
     {},
     {},
     {"has 3 top-level vdevs; this source is vdev 2. Missing: vdev 0, 1."}},
    {"stripe: vdev 1 alone",
     "",
     "",
     {"zfs-pool-v3stripe2.dat"},
     2,
     {},
     {},
     {"is not read: this source is its top-level vdev 1, and the pool's own structure lies on the missing vdev 0, 2."}},
    {"feature flags, encrypted datasets",
     "",
     "",
     {"cryptv0.dat"},
     0,
     {"RootDataset/testfs"},
     {},
     {"dataset \"testfs\": it is encrypted", "dataset \"testvol\": it is encrypted",
      "uses features this reader does not read: com.datto:encryption"}},
};

class ZfsForeignPools : public testing::TestWithParam<PoolCase> {};

TEST_P(ZfsForeignPools, ListAndRecoverAsZdbSaysOrSayWhatIsNotRead) {
  if (!HaveTool("bzip2")) GTEST_SKIP() << "no bzip2";
  const PoolCase& c = GetParam();
  const TempFolder t("zfs_foreign");
  std::string source;
  for (const char* m : c.members) {
    const std::string path = std::string(m) == kGone ? std::string(kGone) : Unpack(t, m);
    ASSERT_FALSE(path.empty()) << m;
    source += (source.empty() ? "" : ",") + path;
  }
  if (*c.keyword) source = std::string(c.keyword) + "(" + source + ")";
  const std::string dest = t.Path() + "/out";
  const DvscanRun r = Dvscan("--recover '" + dest + "' '" + source + "'");
  EXPECT_EQ(r.rc, c.rc) << r.err;
  for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
  // Every failure is said; nothing read failed where parity covers it.
  if (c.said.empty()) {
    EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
  }

  std::map<std::string, Listed> listed;
  for (const Listed& l : r.items) listed[l.path] = l;
  if (!*c.records) {
    std::vector<std::string> paths;
    for (const auto& [p, l] : listed) paths.push_back(p);
    EXPECT_EQ(paths, c.listed);
    return;
  }
  const auto records = Records(c.records);
  ASSERT_FALSE(records.empty());
  size_t expected = 0;
  for (const auto& [path, rec] : records) {
    if (!Listable(rec.type)) {
      EXPECT_EQ(listed.count(path), 0u) << path << " is no file to list";
      continue;
    }
    ++expected;
    auto it = listed.find(path);
    ASSERT_NE(it, listed.end()) << path;
    if (rec.type == 'd') {
      EXPECT_EQ(it->second.kind, "folder") << path;
      continue;
    }
    EXPECT_EQ(it->second.size, rec.size) << path;
    if (rec.type == 'l') {
      EXPECT_EQ(it->second.kind, "link") << path;
      EXPECT_FALSE(std::filesystem::exists(dest + "/" + path)) << path << ": links are not recovered";
      continue;
    }
    const bool corrupt = std::find(c.corrupt.begin(), c.corrupt.end(), path) != c.corrupt.end();
    EXPECT_EQ(it->second.status, corrupt ? "Corrupt" : "") << path;
    if (!corrupt) {
      EXPECT_EQ(Md5File(dest + "/" + path), rec.md5) << path;
    } else {
      // Its blocks on the missing vdev are said as such, never as
      // clusters the drive filled with zeros.
      const std::string log = ReadFileText(dest + "/Recovery.log");
      EXPECT_NE(log.find("the block lies on a member not here"), std::string::npos) << log;
      EXPECT_EQ(log.find("were filled with zeroes"), std::string::npos) << log;
    }
  }
  EXPECT_EQ(listed.size(), expected);
}

INSTANTIATE_TEST_SUITE_P(Pools, ZfsForeignPools, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PoolCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
