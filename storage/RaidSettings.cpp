/*
 * Keeps RAID settings per definition string in a process-wide map guarded by one mutex, and parses
 * their text form "stripe:group:rotation", optionally followed by ":mode:order". SetRaidSettings
 * replaces the entry for a definition, FindRaidSettings copies it out, and ClearRaidSettings
 * empties the map. ParseRaidSettingsText fills a copy and writes it back only when every field is
 * valid.
 */
#include "storage/RaidSettings.h"

#include "storage/RaidMap.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

std::mutex g_mutex;
std::map<WString, RaidSettings>& Store() {
  static std::map<WString, RaidSettings> store;
  return store;
}

// Accepts at most seven digits, so 9999999 is the largest value and the int cannot overflow. Signs
// are rejected.
bool ParseSmall(WStringView t, int* out) {
  if (t.empty() || t.size() > 7) return false;
  int v = 0;
  for (char16_t c : t) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  *out = v;
  return true;
}

}  // namespace

void SetRaidSettings(WStringView definition, const RaidSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Store()[WString(definition)] = settings;
}

bool FindRaidSettings(WStringView definition, RaidSettings* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Store().find(WString(definition));
  *out = it == Store().end() ? RaidSettings{} : it->second;
  return it != Store().end();
}

void ClearRaidSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Store().clear();
}

bool ParseRaidSettingsText(WStringView text, RaidSettings* out) {
  std::vector<WStringView> f;
  for (size_t at = 0;;) {
    const size_t colon = text.find(u':', at);
    f.push_back(text.substr(at, colon == WStringView::npos ? WStringView::npos : colon - at));
    if (colon == WStringView::npos) break;
    at = colon + 1;
  }
  if (f.size() != 3 && f.size() != 5) return false;
  // Starting from *out lets the three-field form keep the caller's coefficient mode and order.
  RaidSettings s = *out;
  int kib = 0;
  // The stripe is given in KiB, or "0.5" for 512 bytes: "64" gives 65536 bytes. The largest value,
  // 1048576 KiB, is 2^30 bytes and still fits in an int.
  if (f[0] == u"0.5") s.stripeBytes = 512;
  else if (ParseSmall(f[0], &kib) && kib >= 1 && kib <= 1024 * 1024) s.stripeBytes = kib * 1024;
  else return false;
  if (!ParseSmall(f[1], &s.parityGroup) || s.parityGroup < 1 || s.parityGroup > 65536) return false;
  // md's layouts by mdadm's names, "md-left-symmetric" and so on.
  static const struct {
    const char16_t* name;
    int algorithm;
  } kMd[] = {{u"left-asymmetric", 0},     {u"right-asymmetric", 1},   {u"left-symmetric", 2},
             {u"right-symmetric", 3},     {u"parity-first", 4},       {u"parity-last", 5},
             {u"ddf-zero-restart", 8},    {u"ddf-N-restart", 9},      {u"ddf-N-continue", 10},
             {u"left-asymmetric-6", 16},  {u"right-asymmetric-6", 17}, {u"left-symmetric-6", 18},
             {u"right-symmetric-6", 19},  {u"parity-first-6", 20}};
  bool named = false;
  // The md names are case-sensitive. "md-left-symmetric-6" gives rotation 16 + 18 = 34; a plain
  // number must be one of rotations 0 to 5.
  if (f[2].starts_with(u"md-"))
    for (const auto& m : kMd)
      if (f[2].substr(3) == m.name) {
        s.rotation = kRotMd + m.algorithm;
        named = true;
      }
  if (!named && (!ParseSmall(f[2], &s.rotation) || s.rotation > 5)) return false;
  if (f.size() == 5 && (!ParseSmall(f[3], &s.coefficientMode) || s.coefficientMode > 1 ||
                        !ParseSmall(f[4], &s.order) || s.order > 2))
    return false;
  *out = s;
  return true;
}
