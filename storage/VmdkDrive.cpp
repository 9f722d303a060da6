#include "storage/VmdkDrive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "storage/VmdkFormat.h"

namespace {

WString FolderOf(const WString& path) {
  const size_t slash = path.rfind(u'/');
  return slash == WString::npos ? WString() : path.substr(0, slash + 1);
}

// A descriptor's extents as paths: relative ones are in its own folder.
std::vector<WString> ExtentPaths(const VmdkDescriptor& d, const WString& folder) {
  std::vector<WString> paths;
  for (const WString& e : d.extents) paths.push_back(!e.empty() && e[0] == u'/' ? e : folder + e);
  return paths;
}

bool SameFile(const struct stat& a, const WString& path) {
  struct stat b;
  return stat(ToUtf8(path).c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Exists(const WString& path) {
  struct stat st;
  return stat(ToUtf8(path).c_str(), &st) == 0;
}

// A small regular file that is a text descriptor, parsed.
bool ReadDescriptorFile(const std::string& path, VmdkDescriptor* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  std::vector<char> text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= vmdk::kMaxDescriptorBytes) {
    text.resize(size_t(st.st_size));
    const ssize_t n = pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? size_t(n) : 0);
  }
  close(fd);
  static constexpr char kDescriptor[] = "# Disk DescriptorFile";
  if (text.size() < sizeof kDescriptor - 1 || memcmp(text.data(), kDescriptor, sizeof kDescriptor - 1) != 0)
    return false;
  ParseVmdkDescriptor(text.data(), text.size(), out);
  return true;
}

// The disk of several extent files a file belongs to.
struct SplitSet {
  WString descriptor;            // the file that describes it; empty when only the names tell
  std::vector<WString> extents;  // its files in order
  size_t index = 0;              // the file's place among them
};

// The split name "X-s001.vmdk" or "X-f001.vmdk": the stem "X-s", the
// number and its digits; false for other names.
bool SplitName(const WString& path, WString* stem, unsigned* number, size_t* digits) {
  const size_t dot = path.size() >= 5 ? path.size() - 5 : WString::npos;
  if (dot == WString::npos || ToUtf8(path.substr(dot)) != ".vmdk") return false;
  size_t at = dot;
  while (at > 0 && path[at - 1] >= u'0' && path[at - 1] <= u'9' && dot - at < 6) --at;
  if (at == dot || at < 3 || (path[at - 1] != u's' && path[at - 1] != u'f') || path[at - 2] != u'-') return false;
  *stem = path.substr(0, at);
  *digits = dot - at;
  *number = unsigned(std::stoul(ToUtf8(path.substr(at, dot - at))));
  return true;
}

WString SplitPath(const WString& stem, unsigned number, size_t digits) {
  char n[16];
  snprintf(n, sizeof n, "%0*u", int(digits), number);
  return stem + FromUtf8(n) + u".vmdk";
}

// The set of several extents `path` belongs to: by a text descriptor
// beside it that names it (the one its split name points at first), else by
// split names of its neighbours when the descriptor is gone.
bool FindSplitSet(const WString& path, SplitSet* out) {
  struct stat self;
  if (stat(ToUtf8(path).c_str(), &self) != 0) return false;
  const WString folder = FolderOf(path);
  auto tryDescriptor = [&](const WString& candidate) {
    VmdkDescriptor d;
    if (candidate == path || !ReadDescriptorFile(ToUtf8(candidate), &d) || d.extents.size() < 2) return false;
    const std::vector<WString> paths = ExtentPaths(d, FolderOf(candidate));
    for (size_t i = 0; i < paths.size(); ++i)
      if (SameFile(self, paths[i])) {
        *out = SplitSet{candidate, paths, i};
        return true;
      }
    return false;
  };
  WString stem;
  unsigned number = 0;
  size_t digits = 0;
  const bool split = SplitName(path, &stem, &number, &digits);
  if (split && stem.size() > 2 && tryDescriptor(stem.substr(0, stem.size() - 2) + u".vmdk")) return true;
  // Any other descriptor of the folder: small ".vmdk" files, a bounded
  // number of them.
  if (DIR* dir = opendir(folder.empty() ? "." : ToUtf8(folder).c_str())) {
    int read = 0;
    while (const dirent* e = readdir(dir)) {
      const size_t len = strlen(e->d_name);
      if (len < 6 || strcasecmp(e->d_name + len - 5, ".vmdk") != 0) continue;
      if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
      if (++read > 256) break;
      if (tryDescriptor(folder + FromUtf8(e->d_name))) {
        closedir(dir);
        return true;
      }
    }
    closedir(dir);
  }
  // No descriptor: the neighbours its split name gives.
  if (!split || !(Exists(SplitPath(stem, number + 1, digits)) ||
                  (number > 1 && Exists(SplitPath(stem, number - 1, digits)))))
    return false;
  *out = SplitSet{};
  unsigned first = number;
  while (first > 1 && Exists(SplitPath(stem, first - 1, digits))) --first;
  for (unsigned n = first; n == number || Exists(SplitPath(stem, n, digits)); ++n) {
    if (n == number) out->index = out->extents.size();
    out->extents.push_back(n == number ? path : SplitPath(stem, n, digits));
    if (out->extents.size() >= 999) break;
  }
  return true;
}

}  // namespace

void VMDKDrive::InitDrive(WStringView name) {
  TRACE_FN("VMDKDrive::Init");
  ImageChainDrive::InitDrive(name);
}

void VMDKDrive::OpenFormat() {
  TRACE_FN("VMDKDrive::InitFiles");
  VmdkLayout layout;
  if (!OpenVmdkLayout(FileBytes(), &layout)) {
    if (layout.textDescriptor) RefuseDescriptor(layout.descriptor);
    throw DvCodeError{0};
  }
  extentKind = layout.extentKind;
  RefuseSplitExtent(layout.descriptor);
  SetGeometry(vmdk::kSector, layout.sectorCount);
  map_ = std::move(layout.map);
  link_ = std::move(layout.link);
  NoteCut(layout.cut);
}

void VMDKDrive::RefuseDescriptor(const VmdkDescriptor& d) {
  // The extents are named relative to the descriptor's folder.
  const WString self = name_;
  const size_t slash = self.rfind(u'/');
  const WString folder = slash == WString::npos ? WString() : self.substr(0, slash + 1);
  std::vector<WString> paths, missing;
  for (const WString& e : d.extents) {
    const WString p = !e.empty() && e[0] == u'/' ? e : folder + e;
    struct stat st;
    if (stat(ToUtf8(p).c_str(), &st) != 0) missing.push_back(p);
    paths.push_back(p);
  }
  if (paths.empty()) Refuse(FormatW(u"%s is a VMDK text descriptor that names no extent file.", self));
  if (paths.size() == 1 && missing.empty())
    Refuse(FormatW(u"%s is a VMDK text descriptor: open its extent file %s instead.", self, paths[0]));
  if (paths.size() == 1)
    Refuse(FormatW(u"%s is a VMDK text descriptor naming the extent file %s, which is missing.", self, paths[0]));
  WString list;
  for (const WString& p : paths) list += (list.empty() ? u"" : u", ") + p;
  WString text = FormatW(
      u"%s is a VMDK text descriptor of %u extent files (%s): this version does not read a disk of several "
      u"extent files.",
      self, uint32_t(paths.size()), list);
  for (const WString& m : missing) text += FormatW(u" %s is missing.", m);
  Refuse(text);
}

void VMDKDrive::RefuseSplitExtent(const VmdkDescriptor& embedded) {
  // Alone, one extent of several is a disk cut short: the volumes past its
  // end would be dropped without a word.
  SplitSet set;
  const WString self = name_;
  if (embedded.extents.size() > 1) {
    set.descriptor = self;
    set.extents = ExtentPaths(embedded, FolderOf(self));
    set.index = set.extents.size();
    struct stat st;
    if (stat(ToUtf8(self).c_str(), &st) == 0)
      for (size_t i = 0; i < set.extents.size() && set.index == set.extents.size(); ++i)
        if (SameFile(st, set.extents[i])) set.index = i;
    if (set.index == set.extents.size()) set.index = 0;
  } else if (!FindSplitSet(self, &set)) {
    return;
  }
  const WString of = set.descriptor.empty()
                         ? FormatW(u"extent %u of %u of a split VMDK disk whose descriptor is not beside it",
                                   uint32_t(set.index + 1), uint32_t(set.extents.size()))
                         : FormatW(u"extent %u of the %u of the VMDK disk %s describes", uint32_t(set.index + 1),
                                   uint32_t(set.extents.size()), set.descriptor);
  if (inChain_)
    Refuse(FormatW(u"%s is %s, not a differencing image: it cannot be a file of a chained image.", self, of));
  WString others, missing;
  for (size_t i = 0; i < set.extents.size(); ++i) {
    if (i == set.index) continue;
    others += (others.empty() ? u"" : u", ") + set.extents[i];
    if (!Exists(set.extents[i])) missing += FormatW(u" %s is missing.", set.extents[i]);
  }
  Refuse(FormatW(u"%s is %s: alone it is not the whole disk, and this version does not read a disk of several extent "
                 u"files. Its other extent files: %s.%s",
                 self, of, others, missing));
}
