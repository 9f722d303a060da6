// Small helpers every test program may use.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Md5.h"
#include "foundation/UiServices.h"
#include "tests/support/TempFolder.h"

// A line's fields between `separator`s, as getline cuts them: none after a
// last separator.
inline std::vector<std::string> SplitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream ss(line);
  std::string field;
  while (std::getline(ss, field, separator)) fields.push_back(field);
  return fields;
}

// A file's modification time in seconds (through a link); -1 when it is not
// there.
inline long MTime(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? long(st.st_mtime) : -1;
}

// Overwrites bytes of a file in place.
inline void PatchFile(const std::string& file, uint64_t at, const std::vector<uint8_t>& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(at));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A line of `fls -r -p`: its head after the type ("1234-128-1",
// "(realloc)"), its path, and whether it is marked deleted ("* ").
struct FlsLine {
  std::string head, path;
  bool deleted = false;
};
inline bool ParseFlsLine(const std::string& line, FlsLine* out) {
  const size_t tab = line.find('\t');
  if (tab == std::string::npos || line.size() < 4) return false;
  out->head = line.substr(4, tab - 4);
  out->path = line.substr(tab + 1);
  out->deleted = out->head.rfind("* ", 0) == 0;
  if (out->deleted) out->head = out->head.substr(2);
  return true;
}

inline std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each line of a tab-separated text cut to its first `count` columns.
inline std::string FirstColumns(const std::string& text, size_t count) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t at = 0;
    for (size_t k = 0; k < count && at != std::string::npos; k++) {
      at = line.find('\t', at);
      if (at != std::string::npos && k + 1 < count) at++;
    }
    out += line.substr(0, at) + "\n";
  }
  return out;
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Whether files in `folder` keep holes (tmpfs, ext4 and XFS do): a file
// grown to 1 MiB by truncation takes fewer blocks than that.
inline bool KeepsHoles(const std::string& folder) {
  const std::string probe = folder + "/.holes-probe";
  WriteFileText(probe, "");
  bool keeps = truncate(probe.c_str(), 1 << 20) == 0;
  struct stat st {};
  keeps = keeps && stat(probe.c_str(), &st) == 0 && uint64_t(st.st_blocks) * 512 < (1u << 20);
  std::remove(probe.c_str());
  return keeps;
}

// Whether `path` is `size` bytes held in at most `most` bytes of blocks.
inline bool SparseAs(const std::string& path, uint64_t size, uint64_t most) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) == size && uint64_t(st.st_blocks) * 512 <= most;
}

// Standard output of a shell command.
inline std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Standard output (and whatever the command line redirects into it) and exit
// status of a shell command; the status is -1 when it did not exit normally.
struct CommandRun {
  int rc = -1;
  std::string out;
};
inline CommandRun RunCommandStatus(const std::string& cmd) {
  CommandRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Whether a tool is on the PATH.
inline bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Sets TZ for the scope and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// What `sum` has taken, as lower-case hex (it starts anew).
inline std::string Md5Hex(Md5& sum) {
  uint8_t d[kMd5DigestSize];
  sum.Final(d);
  return HexText(d, sizeof d);
}

// MD5 of a file's bytes as lower-case hex; "missing" when it cannot be opened.
inline std::string Md5File(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "missing";
  Md5 m;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) m.Update(buf, n);
  fclose(f);
  return Md5Hex(m);
}

// The view's log once it has at least n lines, or after about 15 seconds
// whatever it has.
inline std::vector<WString> WaitForViewLines(HeadlessView& view, size_t n) {
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard<std::mutex> lock(view.m);
      if (view.log.size() >= n) return view.log;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(view.m);
  return view.log;
}

// One 512-byte sector of a disk image (zeros past its end).
inline std::vector<uint8_t> SectorAt(const std::string& image, uint64_t sector) {
  std::vector<uint8_t> s(512);
  std::ifstream in(image, std::ios::binary);
  in.seekg(std::streamoff(sector * 512));
  in.read(reinterpret_cast<char*>(s.data()), 512);
  return s;
}

// An md5sum list ("md5  path" lines) read from a file: path -> md5.
inline std::map<std::string, std::string> ReadMd5List(const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFileText(file));
  for (std::string line; std::getline(in, line);)
    if (line.size() > 34) out[line.substr(34)] = line.substr(0, 32);
  return out;
}

// "name value" lines, as the fixture scripts record where they put things.
inline std::map<std::string, uint64_t> ReadNameValues(const std::string& path) {
  std::map<std::string, uint64_t> out;
  std::ifstream in(path);
  std::string name;
  uint64_t value;
  while (in >> name >> value) out[name] = value;
  return out;
}
