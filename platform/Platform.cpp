/*
 * Answers questions about the machine. Folder locations come from environment variables, with home
 * or /tmp fallbacks. Whether raw devices open is found by trying them. A device's sector size,
 * rotation and page-cache residency come from ioctl, sysfs and mincore. The sysfs and procfs roots
 * can be moved through the environment, so tests can point the lookups at a tree of their own.
 */
#include "platform/Platform.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

namespace plat {

namespace {
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}
std::string Env(const char* name) {
  const char* v = getenv(name);
  // A variable set to the empty string counts as unset, so callers fall back to their default.
  return v && *v ? std::string(v) : std::string();
}
int ReadIntFile(const std::string& path) {
  std::ifstream f(path);
  int v = 0;
  // A missing file, or one that does not start with a number, gives 0, which callers read as
  // unknown.
  if (f >> v) return v;
  return 0;
}
}  // namespace

bool CanOpenRawDevices() {
  // Root needs no probe; otherwise opening any one of the common disk names for reading is enough.
  if (geteuid() == 0) return true;
  // Members of the disk group can read block devices.
  const char* probes[] = {"/dev/sda", "/dev/nvme0n1", "/dev/vda", "/dev/xvda"};
  for (const char* p : probes) {
    int fd = open(p, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

std::string HomeDir() {
  std::string h = Env("HOME");
  return WithSlash(h.empty() ? "/tmp" : h);
}

std::string SupportDir() {
  std::string d = Env("DELVORA_SUPPORT_DIR");
  return WithSlash(d.empty() ? HomeDir() + ".config/marbrix" : d);
}

std::string SystemRoot() {
  std::string r = Env("DELVORA_SYSTEM_ROOT");
  while (!r.empty() && r.back() == '/') r.pop_back();
  // Trailing slashes are stripped, so a variable of "/" gives "", the real root.
  return r;
}

std::string DataHomeDir() {
  std::string x = Env("XDG_DATA_HOME");
  return WithSlash(x.empty() ? HomeDir() + ".local/share" : x);
}

std::string ConfigDir() {
  std::string x = Env("XDG_CONFIG_HOME");
  return WithSlash((x.empty() ? HomeDir() + ".config" : x) + "/delvora");
}

std::string TempDir() {
  std::string t = Env("TMPDIR");
  return WithSlash(t.empty() ? "/tmp" : t);
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink does not terminate buf, so the count it returned bounds the string.
  return std::string(buf, size_t(n));
}

std::string SysfsRoot() {
  std::string s = Env("DELVORA_SYSFS_ROOT");
  return s.empty() ? "/sys" : s;
}

std::string ProcRoot() {
  std::string s = Env("DELVORA_PROC_ROOT");
  return s.empty() ? "/proc" : s;
}

int DeviceSectorSize(int fd) {
  int size = 0;
  if (ioctl(fd, BLKSSZGET, &size) != 0) return 0;
  return size;
}

int PathSectorSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  // A device node names itself through st_rdev; any other path names the device of the file system
  // that holds it.
  dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
  std::string base = SysfsRoot() + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  int v = ReadIntFile(base + "/queue/logical_block_size");
  if (v == 0) v = ReadIntFile(base + "/../queue/logical_block_size");  // a partition: ask its disk
  return v;
}

int PathRotational(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
  std::string base = SysfsRoot() + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  for (const char* at : {"/queue/rotational", "/../queue/rotational"}) {
    std::ifstream in(base + at);
    int v = -1;
    // Any nonzero value counts as rotating; the disk's own file is tried when the partition has
    // none.
    if (in >> v) return v ? 1 : 0;
  }
  return -1;
}

double ResidentShare(int fd, uint64_t offset, uint64_t length, uint64_t step) {
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t first = offset / page * page;
  const uint64_t end = offset + length;
  // The range is widened down to a page boundary. An empty range, an overflowing end or more than
  // 2^40 mapped bytes give -1.
  if (fd < 0 || length == 0 || end < offset || end - first > (uint64_t(1) << 40)) return -1;
  void* map = mmap(nullptr, size_t(end - first), PROT_READ, MAP_SHARED, fd, off_t(first));
  if (map == MAP_FAILED) return -1;
  const uint64_t pages = (end - first + page - 1) / page;
  // every is the step in pages, at least 1: a 64 MiB step over 4 KiB pages looks at every 16384th
  // page.
  const uint64_t every = std::max<uint64_t>(1, step / page);
  double share = -1;
  if (every == 1) {
    std::vector<unsigned char> resident(static_cast<size_t>(pages));
    if (mincore(map, size_t(end - first), resident.data()) == 0) {
      size_t n = 0;
      // mincore sets the low bit of a page's byte when the page is resident.
      for (unsigned char r : resident) n += r & 1;
      share = double(n) / double(pages);
    }
  } else {
    // A page every `step` bytes and the last one, each asked alone: the
    // cost is the pages asked about, not the range's.
    uint64_t asked = 0, held = 0;
    // i moves by every and is clamped to the last page, so with 10 pages and every 4 the pages
    // asked are 0, 4, 8 and 9.
    for (uint64_t i = 0;; i = std::min(i + every, pages - 1)) {
      unsigned char r = 0;
      if (mincore(static_cast<char*>(map) + i * page, size_t(page), &r) != 0) {
        // One failed query discards the partial count and leaves share at -1.
        asked = 0;
        break;
      }
      asked++;
      held += r & 1;
      if (i == pages - 1) break;
    }
    if (asked) share = double(held) / double(asked);
  }
  munmap(map, size_t(end - first));
  return share;
}

LocalTime Now() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  // struct tm counts years from 1900 and months from 0.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace plat
