/*
 * Rules and texts for saving recovered items into a destination folder. The code normalises,
 * checks and creates the folder, and builds the batch list of checked items with their destination
 * paths. It detects two items that would land on the same path, and writes the messages shown when
 * saving or scanning ends or is stopped. Item records are fetched through a callback by index, so
 * the caller's list is read in place.
 */
#include "ui/core/SaveRules.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "foundation/Utilities.h"
#include "platform/Format.h"
#include "ui/core/ListText.h"
#include "volumes/DestinationPath.h"
#include "volumes/Volume.h"

// The four cases are the message numbers that label the saved, failed, skipped and corrupt counts
// in the texts below; any other status maps to no bits.
uint16_t StatusBitsFor(int status) {
  switch (status) {
    case 231: return 0x500;
    case 162: return 0x200;
    case 200: return 0x600;
    case 155: return 0x100;
    default: return 0;
  }
}

// Trims spaces, tabs and line breaks and accepts only absolute paths, giving empty otherwise. It
// drops one trailing slash, so "/" stays "/".
WString NormaliseDestination(WStringView text) {
  size_t a = 0, b = text.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (a < b && blank(text[a])) a++;
  while (b > a && blank(text[b - 1])) b--;
  WString t(text.substr(a, b - a));
  if (t.empty() || t[0] != u'/') return {};
  if (t.size() > 1 && t.back() == u'/') t.pop_back();
  return t;
}

bool DestinationIsReadOnly(const std::string& path) {
  std::string probe = path;
  struct statvfs vs;
  // statvfs fails on a path that does not exist yet, so the probe climbs to the nearest existing
  // ancestor; for /mnt/x/new/dir it tries /mnt/x/new, then /mnt/x. A path with no slash, or a root
  // that cannot be read, ends empty and is not reported read-only.
  while (!probe.empty() && statvfs(probe.c_str(), &vs) != 0) {
    const size_t slash = probe.find_last_of('/');
    probe = slash == 0 ? std::string("/") : slash == std::string::npos ? std::string() : probe.substr(0, slash);
    if (probe == "/") {
      if (statvfs("/", &vs) != 0) probe.clear();
      break;
    }
  }
  return !probe.empty() && (vs.f_flag & ST_RDONLY);
}

WString DestinationWriteProblem(const std::string& path) {
  const WString name = FromUtf8(path);
  if (DestinationIsReadOnly(path))
    return FormatW(u"The destination folder %s is on a file system mounted read-only. Choose a folder on a drive "
                   u"that can be written to.",
                   name);
  // The folder, or the nearest folder above it that exists.
  std::string probe = path;
  struct stat st;
  // A missing component moves the probe up to the parent. Any other error, or a failure at the
  // root, is reported at once with its errno text.
  while (::stat(probe.c_str(), &st) != 0) {
    const int error = errno;
    if ((error != ENOENT && error != ENOTDIR) || probe.size() <= 1)
      return FormatW(u"The destination folder %s cannot be used: %s.", name, FromUtf8(std::strerror(error)));
    const size_t slash = probe.find_last_of('/');
    probe = slash == 0 ? std::string("/") : probe.substr(0, slash);
  }
  const bool exists = probe == path;
  if (!S_ISDIR(st.st_mode))
    return exists ? FormatW(u"The destination %s is not a folder.", name)
                  : FormatW(u"The destination folder %s cannot be made: %s is not a folder.", name, FromUtf8(probe));
  // Creating entries inside the nearest existing folder needs both write and search permission
  // there.
  if (::access(probe.c_str(), W_OK | X_OK) != 0) {
    const WString why = FromUtf8(std::strerror(errno));
    return exists ? FormatW(u"The destination folder %s cannot be written to: %s.", name, why)
                  : FormatW(u"The destination folder %s cannot be made in %s: %s.", name, FromUtf8(probe), why);
  }
  return {};
}

WString MakeDestinationFolders(const std::string& path) {
  // Makes each prefix that ends at a slash, and then the whole path, skipping the root. EEXIST is
  // accepted because a prefix may already exist; the stat that follows catches an existing
  // non-folder of that name.
  for (size_t at = 1; at <= path.size(); at++) {
    if (at != path.size() && path[at] != '/') continue;
    if (::mkdir(path.substr(0, at).c_str(), 0755) == 0 || errno == EEXIST) continue;
    return FormatW(u"The destination folder %s could not be made: %s.", FromUtf8(path.substr(0, at)),
                   FromUtf8(std::strerror(errno)));
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return FormatW(u"The destination %s is not a folder.", FromUtf8(path));
  return {};
}

DestinationState ProbeDestination(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) {
    struct stat st;
    // A path that exists but cannot be opened as a folder is an Error; only a missing path is
    // Absent.
    return lstat(path.c_str(), &st) == 0 ? DestinationState::Error : DestinationState::Absent;
  }
  int entries = 0;
  while (dirent* e = readdir(d)) {
    (void)e;
    if (++entries >= 3) break;  // "." and ".." count
  }
  closedir(d);
  // Three entries means at least one beyond "." and "..", so the folder holds something.
  return entries >= 3 ? DestinationState::NotEmpty : DestinationState::Empty;
}

namespace {

bool DestinationOf(const WString& destination, bool useFolderNames, const RecListRecord& r, WString* out) {
  return BuildDestinationPath(destination, useFolderNames ? FolderBelowVolume(r.folderPath) : WStringView(), r.name,
                              out);
}

}  // namespace

WString ReadableListPath(WStringView listPath) {
  // A path that FolderBelowVolume leaves whole has no volume prefix. Otherwise the first code unit
  // is a drive letter up to Z, or kNoLetterBase plus a volume number, and the two-unit prefix is
  // replaced by the readable volume name.
  if (FolderBelowVolume(listPath).size() == listPath.size()) return SlashPath(listPath);
  const char16_t code = listPath[0];
  WString out =
      code <= u'Z' ? FormatW(u"%s %c:", Msg(90), code) : FormatW(u"%s %d", Msg(90), int(code - kNoLetterBase));
  out += SlashPath(listPath.substr(2));
  return out;
}

void FillRecList(const WString& destination, bool useFolderNames, int32_t* next, int32_t total,
                 const std::function<bool(int32_t, RecListRecord&)>& record, std::vector<RecoveryListEntry>& list,
                 const std::function<void(int32_t, const WString&)>& refused) {
  list.clear();
  // Fills at most kRecoveryListSize entries per call and leaves *next just past the last index
  // read, so repeated calls page through all total records. Unchecked or unreadable records are
  // passed over silently.
  while (*next < total && list.size() < size_t(kRecoveryListSize)) {
    const int32_t i = (*next)++;
    RecListRecord r;
    if (!record(i, r) || !r.checked) continue;
    RecoveryListEntry e;
    WString why;
    if (r.name.empty()) {
      why = u"The item has no name: it is skipped.";
    } else if (!DestinationOf(destination, useFolderNames, r, &e.destinationPath) || e.destinationPath.empty()) {
      // A name-too-long error gives Msg(24), as an over-long result does below; any other build
      // failure, or an empty path, is reported as lying outside the destination.
      why = theTrace().LastErrorCode() == ENAMETOOLONG
                ? Msg(24)
                : WString(u"The destination path does not lie inside the destination folder: the item is skipped.");
    } else if (e.destinationPath.size() > kMaxRecoveredPathChars) {
      why = Msg(24);
    }
    if (!why.empty()) {
      if (refused) refused(i, why);
      continue;
    }
    e.nodeIndex = r.nodeIndex;
    e.volumeIndex = r.volumeIndex;
    e.recordIndex = i;
    list.push_back(std::move(e));
  }
}

bool HasNameClash(const WString& destination, bool useFolderNames, int32_t total,
                  const std::function<bool(int32_t, RecListRecord&)>& record) {
  std::unordered_set<WString> seen;
  int64_t checked = 0;
  for (int32_t i = 0; i < total; i++) {
    RecListRecord r;
    if (!record(i, r) || !r.checked) continue;
    if (++checked > 100000) return true;  // too many to test: assume a clash
    WString path;
    if (!DestinationOf(destination, useFolderNames, r, &path) || path.empty()) continue;
    // insert fails only when an earlier checked item built the same path.
    if (!seen.insert(std::move(path)).second) return true;
  }
  return false;
}

WString RecoveryClosingText(RunResult result, uint32_t saved, uint32_t failed, uint32_t skipped, uint32_t corrupt,
                            WStringView summary) {
  WString counts =
      FormatW(u"%s %u\n%s %u\n%s %u\n%s %u", Msg(231), saved, Msg(162), failed, Msg(200), skipped, Msg(155), corrupt);
  // Failures and corrupt items take precedence over successes. With nothing saved and nothing
  // skipped, the text is empty.
  if (result == RunResult::kIncomplete || failed + corrupt > 0)
    return FormatW(
        u"Not every item was saved whole: see the recovery log for those that failed or came out "
        u"corrupt.\n\n%s",
        counts);
  if (saved > 0) return FormatW(u"%s\n\n%s", Msg(167), summary.empty() ? WStringView(counts) : summary);
  if (skipped > 0)
    return FormatW(u"Nothing needed saving: every item was skipped (see the recovery log for why).\n\n%s", counts);
  return {};
}

WString RecoveryStoppedText(uint32_t notHandled, uint32_t saved, uint32_t failed, uint32_t skipped, uint32_t corrupt) {
  return FormatW(u"Saving was stopped: %s checked %s not saved.\n\n%s %u\n%s %u\n%s %u\n%s %u",
                 FormatNumber64(notHandled), notHandled == 1 ? u"item was" : u"items were", Msg(231), saved, Msg(162),
                 failed, Msg(200), skipped, Msg(155), corrupt);
}

WString DeletedFilesUnlistedNote(bool quickScan, bool skipDeleted, const std::vector<WString>& familyNotes) {
  if (!quickScan || skipDeleted) return {};
  for (const WString& note : familyNotes)
    if (!note.empty()) return note;
  return {};
}

WString ScanStoppedText(int64_t found) {
  return FormatW(u"Scanning was stopped: %s %s found before the stop.", FormatNumber64(found),
                 found == 1 ? u"item was" : u"items were");
}
