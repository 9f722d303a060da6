/*
 * Checks session names without a window: whether a set can have its session saved, which file name
 * it is written under, and whether the typed name is acceptable first by its text and then by what
 * is on disk. The checks return a dialog verdict that either closes the dialog or refuses with a
 * message id and the edit to focus.
 */
#include "ui/core/SessionRules.h"

#include <sys/stat.h>

#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "platform/Format.h"
#include "storage/VolumeDefinition.h"

// Only ASCII letters are upper-cased. The search for "RAID" starts at index 4, so a "RAID" at the
// very start of the name does not count and only a later one makes the set nested.
bool IsNestedRaidSource(WStringView name) {
  const WString upper = [&] {
    WString s(name);
    for (char16_t& c : s)
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return s;
  }();
  if (GetRaidType(upper) == kRaidNone) return false;
  return upper.find(u"RAID", 4) != WString::npos;
}

WString WithSessionExtension(WStringView name) {
  WString n(name);
  // A name shorter than four characters always gets ".dvs". Otherwise the last four are compared
  // lower-cased, so "a.DVS" is kept as it is and "a.dv" becomes "a.dv.dvs".
  if (n.size() >= 4) {
    WString tail = n.substr(n.size() - 4);
    for (char16_t& c : tail)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    if (tail == u".dvs") return n;
  }
  return n + u".dvs";
}

DialogVerdict CheckSessionNameForm(WStringView name, int editId) {
  const WString n(name);
  // "/dev" alone does not match the "/dev/" prefix test and goes on to the system-folder check.
  if (n.empty() || n[0] != u'/' || n.back() == u'/' || n.rfind(u"/dev/", 0) == 0)
    return DialogVerdict::Refuse(117, editId, FormatW(Msg(117), n));
  if (IsSystemFolder(ToUtf8(n))) return DialogVerdict::Refuse(144, editId, u"Data cannot be saved to a system folder.");
  return DialogVerdict::Close();
}

DialogVerdict CheckSessionNameKind(WStringView name, int editId) {
  const WString n(name);
  struct stat st;
  // A name that does not exist yet passes, because a failing stat refuses nothing.
  if (::stat(ToUtf8(n).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return DialogVerdict::Refuse(117, editId, FormatW(Msg(117), n));
  return DialogVerdict::Close();
}
