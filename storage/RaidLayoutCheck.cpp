// The layout of a set held to its members' md superblocks, else to the
// structures of the volume on it (RaidLayoutCheck.h). A layout that does
// not fit leaves a note naming the settings that do.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>

#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "storage/MdSuperblock.h"
#include "storage/RDrive.h"
#include "storage/RaidLayoutCheck.h"
#include "storage/VolumeDefinition.h"

namespace {

std::string KiB(uint32_t bytes) {
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024);
  return bytes == 512 ? "0.5" : std::to_string(bytes) + "B";
}

// The --raid text of a layout.
std::string RaidText(int parity, uint32_t chunkBytes, int rotation) {
  std::string text = KiB(chunkBytes) + ":1:";
  const int md = rotation - kRotMd;
  const char* name = parity > 0 && md >= 0 ? md_sb::LayoutName(parity == 1 ? 5 : 6, uint32_t(md)) : nullptr;
  return text + (name ? std::string("md-") + name : std::to_string(parity == 0 ? 0 : rotation));
}

// md's layouts of a level, as rotations.
std::vector<int> MdRotations(int parity) {
  std::vector<int> out;
  if (parity == 0) return {0};
  for (int a = 0; a <= 20; ++a)
    if (md_sb::LayoutName(parity == 1 ? 5 : 6, uint32_t(a))) out.push_back(kRotMd + a);
  return out;
}

// Member bytes of a set read in blocks and kept while a check runs.
class MemberBytes {
 public:
  MemberBytes(std::function<bool(size_t, uint64_t, uint8_t*)> readBlock, size_t members)
      : readBlock_(std::move(readBlock)), members_(members) {}
  static constexpr uint32_t kBlock = 64 * 1024;
  static constexpr uint64_t kLimit = 128ull << 20;
  // False past the members' end, on a read error or past the limit.
  bool Read(size_t member, uint64_t offset, uint32_t bytes, uint8_t* out) {
    while (bytes) {
      const uint64_t block = offset / kBlock;
      const uint32_t within = uint32_t(offset % kBlock);
      const uint32_t piece = std::min<uint32_t>(bytes, kBlock - within);
      const uint64_t key = block * members_ + member;
      auto it = blocks_.find(key);
      if (it == blocks_.end()) {
        if (held_ >= kLimit) {
          exhausted_ = true;
          return false;
        }
        std::vector<uint8_t> b(kBlock);
        if (!readBlock_(member, block * kBlock, b.data())) b.clear();
        held_ += kBlock;
        it = blocks_.emplace(key, std::move(b)).first;
      }
      if (it->second.empty()) return false;
      std::memcpy(out, it->second.data() + within, piece);
      out += piece;
      offset += piece;
      bytes -= piece;
    }
    return true;
  }
  bool Exhausted() const { return exhausted_; }

 private:
  std::function<bool(size_t, uint64_t, uint8_t*)> readBlock_;
  size_t members_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> blocks_;
  uint64_t held_ = 0;
  bool exhausted_ = false;
};

RaidLogicalReader ReaderFor(const RaidChunkMap& map, MemberBytes& bytes, const std::vector<bool>& present) {
  return [&map, &bytes, &present](uint64_t offset, uint32_t n, uint8_t* out) {
    const uint64_t chunk = map.ChunkBytes();
    while (n) {
      const uint64_t c = offset / chunk;
      const uint32_t within = uint32_t(offset % chunk);
      const uint32_t piece = uint32_t(std::min<uint64_t>(n, chunk - within));
      int member;
      uint64_t memberChunk;
      map.Locate(c, &member, &memberChunk);
      if (member < 0 || size_t(member) >= present.size() || !present[size_t(member)]) return false;
      if (memberChunk > (~0ull >> 1) / chunk) return false;
      if (!bytes.Read(size_t(member), memberChunk * chunk + within, piece, out)) return false;
      out += piece;
      offset += piece;
      n -= piece;
    }
    return true;
  };
}

}  // namespace

WString RDrive::DescribeLayout(int parity, uint32_t chunkBytes, int rotation, const std::vector<int>& place,
                               const std::vector<WString>& texts) const {
  std::string def = raidType_ == kRaid0 ? "RAID0(" : raidType_ == kRaid6 ? "RAID6(" : "RAID5(";
  for (size_t k = 0; k < place.size(); ++k) {
    if (k) def += ",";
    def += ToUtf8(texts[size_t(place[k])]);
  }
  def += ") with --raid " + RaidText(parity, chunkBytes, rotation);
  return FromUtf8(def);
}

RaidLayoutCandidate RDrive::GivenLayout(int parity, uint32_t chunkBytes) const {
  RaidLayoutCandidate given;
  given.parity = parity;
  given.members = uint32_t(members_.size());
  given.chunkBytes = chunkBytes;
  given.rotation = settings_.rotation;
  given.group = settings_.parityGroup;
  given.coefficientMode = settings_.coefficientMode;
  given.order = settings_.order;
  given.place.resize(members_.size());
  std::iota(given.place.begin(), given.place.end(), 0);
  return given;
}

// One piece: the members' superblocks read, then held to the definition; both share the per-member findings.
bool RDrive::CheckMetadata() {
  if (raidType_ != kRaid0 && raidType_ != kRaid5 && raidType_ != kRaid6) return false;
  const size_t n = members_.size();
  std::vector<MdSuperblock> sb(n);
  std::vector<bool> have(n, false);
  std::vector<uint64_t> offsetBytes(n, 0);
  size_t found = 0, first = n;
  for (size_t i = 0; i < n; ++i) {
    if (!members_[i] || dynamic_cast<RDrive*>(members_[i].get())) continue;
    // A virtual disk member is its drive whole; an image or a device is
    // opened whole again, its range left out.
    Drive* whole = members_[i].get();
    std::unique_ptr<Drive> own;
    if (!nested_[i]) {
      own = std::make_unique<Drive>();
      try {
        own->InitDrive(memberDevice_[i]);
      } catch (const DvCodeError&) {
        continue;
      }
      whole = own.get();
      offsetBytes[i] = uint64_t(memberOffset_[i]) << shift_;
    } else {
      offsetBytes[i] = uint64_t(memberStart_[i]) << shift_;
    }
    if (whole->Shift() > 12) continue;
    uint64_t places[md_sb::kPlaces];
    md_sb::Places(whole->SectorCount() << whole->Shift(), places);
    std::vector<uint8_t> buf(md_sb::kReadBytes);
    // The newest metadata first: a member once in a 0.90 array and now in a
    // 1.2 one keeps both.
    for (size_t k = md_sb::kPlaces; k-- > 0;) {
      if (places[k] == ~0ull) continue;
      const uint8_t* got =
          whole->ReadSectors(int64_t(places[k] >> whole->Shift()), md_sb::kReadBytes, kRetryPiece, buf.data(), true);
      if (got && md_sb::Parse(got, md_sb::kReadBytes, k, places[k], &sb[i])) {
        have[i] = true;
        ++found;
        if (first == n) first = i;
        break;
      }
    }
  }
  if (!found) return false;
  const MdSuperblock& a = sb[first];
  const char* version = a.version == 90 ? "0.90" : a.version == 10 ? "1.0" : a.version == 11 ? "1.1" : "1.2";
  if (traceRaid) TracePrintfA("RAID md superblocks: %d of %d members, metadata %s\n", int(found), int(n), version);
  std::vector<std::string> wrong;
  for (size_t i = 0; i < n; ++i)
    if (have[i] && std::memcmp(sb[i].uuid, a.uuid, 16) != 0)
      wrong.push_back("member " + std::to_string(i) + " (" + ToUtf8(memberDefs_[i]) + ") belongs to another md array");
  const int parity = raidType_ == kRaid0 ? 0 : raidType_ == kRaid5 ? 1 : raidType_ == kRaid6 ? 2 : -1;
  const int mdParity = a.level == 0 ? 0 : a.level == 5 ? 1 : a.level == 6 ? 2 : -1;
  const std::string level = a.level == -1 ? "linear" : "RAID " + std::to_string(a.level);
  if (mdParity != parity) wrong.push_back("md says " + level);
  if (a.raidDisks != n)
    wrong.push_back("md's array has " + std::to_string(a.raidDisks) + " members, the set " + std::to_string(n));
  if (mdParity >= 0 && a.chunkBytes != uint32_t(settings_.stripeBytes))
    wrong.push_back("md's chunk is " + KiB(a.chunkBytes) + " KiB, the stripe given " + KiB(uint32_t(settings_.stripeBytes)) +
                    " KiB");
  if (mdParity > 0 && !md_sb::LayoutName(a.level, a.layout))
    wrong.push_back("md's layout " + std::to_string(a.layout) + " is not one this program reads");
  // Each member's place and where its data begins.
  std::vector<int> place(n, -1);  // by md role: the set's member
  bool roles = a.raidDisks == n;
  for (size_t i = 0; i < n; ++i) {
    if (!have[i]) continue;
    if (sb[i].role < 0) {
      wrong.push_back("member " + std::to_string(i) + " is a spare or faulty member in md's array");
      roles = false;
      continue;
    }
    if (sb[i].dataOffset * 512 != offsetBytes[i])
      wrong.push_back("member " + std::to_string(i) + "'s data begins at sector " + std::to_string(sb[i].dataOffset) +
                      " (512-byte sectors), not " + std::to_string(offsetBytes[i] / 512));
    if (size_t(sb[i].role) < n && place[size_t(sb[i].role)] < 0) place[size_t(sb[i].role)] = int(i);
    else roles = false;
  }
  // Members without a superblock (missing, or one lost its own) may hold
  // any role left: the layout given fits when one way of giving them out
  // does.
  std::vector<int> open, rest;
  for (size_t k = 0; k < n; ++k)
    if (place[k] < 0) open.push_back(int(k));
  for (size_t i = 0; i < n; ++i)
    if (!have[i]) rest.push_back(int(i));
  if (roles && (open.size() != rest.size() || open.size() > 6)) roles = false;
  const int mdRotation = mdParity > 0 ? kRotMd + int(a.layout) : 0;
  if (roles) {
    for (size_t k = 0; k < open.size(); ++k) place[size_t(open[k])] = rest[k];
  }
  if (roles && wrong.empty() && mdParity == parity) {
    const RaidLayoutCandidate given = GivenLayout(parity, a.chunkBytes);
    RaidLayoutCandidate md;
    md.parity = parity;
    md.members = uint32_t(n);
    md.chunkBytes = a.chunkBytes;
    md.rotation = mdRotation;
    RaidChunkMap gm;
    // A schema file's map is not one md's layouts can be held to.
    bool fits = schemaLayout_;
    if (!fits && gm.Build(given)) {
      std::vector<int> give = rest;
      do {
        for (size_t k = 0; k < open.size(); ++k) place[size_t(open[k])] = give[k];
        md.place = place;
        RaidChunkMap mm;
        fits = mm.Build(md) && SameLayout(gm, mm);
      } while (!fits && std::next_permutation(give.begin(), give.end()));
      if (!fits)
        for (size_t k = 0; k < open.size(); ++k) place[size_t(open[k])] = rest[k];
    }
    if (!fits) {
      std::string order;
      for (size_t k = 0; k < n; ++k) order += (k ? ", " : "") + std::to_string(place[k]);
      wrong.push_back("md lays the data out otherwise (members in role order: " + order +
                      (parity > 0 ? std::string(", layout ") + md_sb::LayoutName(a.level, a.layout) : std::string()) +
                      ")");
    }
  }
  if (wrong.empty()) return true;
  std::string text = "The members' md superblocks (metadata " + std::string(version) + ") describe another set: ";
  for (size_t k = 0; k < wrong.size(); ++k) text += (k ? "; " : "") + wrong[k];
  text += ".";
  if (roles && mdParity >= 0 && (mdParity == 0 || md_sb::LayoutName(a.level, a.layout))) {
    // The definition md's array stands for: members in role order, each
    // from its data offset.
    std::vector<WString> texts(n);
    for (size_t i = 0; i < n; ++i) {
      if (!members_[i]) {
        texts[i] = u"Missing";
        continue;
      }
      if (!have[i]) {
        texts[i] = memberDefs_[i];
        continue;
      }
      // md's sectors are of 512 bytes, the member's of its own size.
      const uint64_t from = (sb[i].dataOffset << 9) >> shift_, length = (sb[i].dataSectors << 9) >> shift_;
      std::string range;
      if (length) range = "<" + std::to_string(from) + ":" + std::to_string(from + length - 1) + ">";
      texts[i] = memberDevice_[i] + FromUtf8(range);
    }
    const std::vector<int>& rolePlace = place;
    std::string def = mdParity == 0 ? "RAID0(" : mdParity == 1 ? "RAID5(" : "RAID6(";
    for (size_t k = 0; k < n; ++k) def += (k ? "," : "") + ToUtf8(texts[size_t(rolePlace[k])]);
    def += ") with --raid " + RaidText(mdParity, a.chunkBytes, mdRotation);
    text += " Settings that fit: " + def + ".";
  } else if (a.level == -1) {
    text += " md's linear array reads as SPAN(...) of the members in role order.";
  }
  notes.push_back(FromUtf8(text));
  layoutWarnings_.push_back(notes.back());
  return true;
}

// One piece: the layout given is tried, then the settings around it, on the same sampled reads and evidence.
void RDrive::CheckContents() {
  const int parity = raidType_ == kRaid0 ? 0 : raidType_ == kRaid5 ? 1 : raidType_ == kRaid6 ? 2 : -1;
  if (parity < 0 || schemaLayout_ || ranges_.empty() || stripeSectors_ == 0) return;
  const size_t n = members_.size();
  std::vector<bool> present(n);
  for (size_t i = 0; i < n; ++i) present[i] = members_[i] != nullptr;
  const uint64_t limit = memberSectors_ << shift_;
  MemberBytes bytes(
      [this, limit](size_t m, uint64_t offset, uint8_t* out) {
        if (offset >= limit) return false;
        const uint32_t want = uint32_t(std::min<uint64_t>(MemberBytes::kBlock, limit - offset));
        uint8_t* started = StartMemberRead(m, offset >> shift_, want);
        const uint8_t* got = started ? FinishMemberRead(m, started) : nullptr;
        if (!got) return false;
        std::memcpy(out, got, want);
        std::memset(out + want, 0, MemberBytes::kBlock - want);
        return true;
      },
      n);
  const RaidLayoutCandidate given = GivenLayout(parity, uint32_t(settings_.stripeBytes));
  RaidChunkMap map;
  if (!map.Build(given)) return;
  // The layout given is read as the set reads: a missing member's chunks
  // rebuilt from parity.
  std::vector<uint8_t> scratch;
  const RaidContentEvidence e = ProbeRaidContents([this, &scratch](uint64_t offset, uint32_t count, uint8_t* out) {
    const uint64_t unit = 1ull << shift_, first = offset >> shift_;
    const uint64_t end = (offset + count + unit - 1) >> shift_;
    if (end > sectorCount_ || end - first > (16u << 20) >> shift_) return false;
    scratch.resize((end - first) << shift_);
    const uint64_t errors = TotalErrors();
    if (!ReadSectors(int64_t(first), uint32_t(scratch.size()), kRetryPiece, scratch.data(), true) ||
        TotalErrors() != errors)
      return false;
    std::memcpy(out, scratch.data() + (offset & (unit - 1)), count);
    return true;
  });
  if (traceRaid)
    TracePrintfA("RAID content check: %d of %d %s in place\n", e.good, e.good + e.bad,
                 e.what.empty() ? "structures" : e.what.c_str());
  if (e.Fits() || (e.Known() && !e.Fails())) return;
  // Nothing found through the layout given: worth a search only when a
  // member begins with what the set's first chunk holds, and every member
  // is there (the layouts tried read no parity, and one that kept clear of
  // a missing member would fit on what little it read).
  if (!e.Known()) {
    if (!missing_.empty()) return;
    bool start = false;
    std::vector<uint8_t> head(2048);
    for (size_t i = 0; i < n && !start; ++i)
      start = present[i] && bytes.Read(i, 0, 2048, head.data()) && LooksLikeVolumeStart(head.data(), head.size());
    if (!start) return;
  }

  // The settings that fit: every member order (up to six members; beyond
  // that the order given and its rotations), chunks of 4 KiB to 1 MiB, md's
  // layouts of the level. A wrong one mostly fails on its first few
  // structures.
  std::vector<uint32_t> chunks;
  for (uint32_t c = 4096; c <= (1u << 20); c *= 2) chunks.push_back(c);
  if (std::find(chunks.begin(), chunks.end(), given.chunkBytes) == chunks.end()) chunks.push_back(given.chunkBytes);
  std::vector<std::vector<int>> orders;
  std::vector<int> order = given.place;
  if (n <= 6) {
    do orders.push_back(order);
    while (std::next_permutation(order.begin(), order.end()));
  } else {
    for (size_t r = 0; r < n; ++r) {
      orders.push_back(order);
      std::rotate(order.begin(), order.begin() + 1, order.end());
    }
  }
  RaidLayoutCandidate best;
  RaidContentEvidence bestEvidence;
  int bestChanges = 1 << 30;
  for (uint32_t chunk : chunks)
    for (int rotation : MdRotations(parity)) {
      // A layout that reads as the one given (md's name of a rotation
      // given by number) is no change.
      RaidLayoutCandidate same = given;
      same.chunkBytes = chunk;
      same.rotation = rotation;
      same.group = 1;
      RaidChunkMap sameMap, givenMap;
      RaidLayoutCandidate givenAtChunk = given;
      givenAtChunk.chunkBytes = chunk;
      const bool rotationKept =
          sameMap.Build(same) && givenMap.Build(givenAtChunk) && SameLayout(sameMap, givenMap);
      for (const std::vector<int>& o : orders) {
        if (bytes.Exhausted()) break;
        RaidLayoutCandidate c = given;
        c.chunkBytes = chunk;
        c.rotation = rotation;
        c.group = 1;
        c.place = o;
        RaidChunkMap m;
        if (!m.Build(c)) continue;
        const RaidContentEvidence ce = ProbeRaidContents(ReaderFor(m, bytes, present), 3);
        if (!ce.Fits()) continue;
        int changes = (chunk != given.chunkBytes) + !rotationKept;
        for (size_t k = 0; k < n; ++k) changes += o[k] != int(k);
        if (ce.good > bestEvidence.good || (ce.good == bestEvidence.good && changes < bestChanges)) {
          best = c;
          bestEvidence = ce;
          bestChanges = changes;
        }
      }
    }
  // With a member missing the layouts tried read only what lies on the
  // others: a fit among them names no settings.
  if (!missing_.empty()) bestEvidence = RaidContentEvidence{};
  RaidChunkMap bestMap;
  if (!e.Known() && (!bestEvidence.Fits() || !bestMap.Build(best) || SameLayout(bestMap, map))) return;
  std::string text =
      e.Known() ? "Read through the set as given, " + std::to_string(e.bad) + " of " + std::to_string(e.good + e.bad) +
                      " " + e.what + " are not what the volume wrote there"
                : "Read through the set as given, the volume at its start does not lead to its " + bestEvidence.what;
  text += ": the members, their order, the stripe size or the rotation are wrong.";
  if (bestEvidence.Fits())
    text += " Settings that fit (" + std::to_string(bestEvidence.good) + " of " +
            std::to_string(bestEvidence.good + bestEvidence.bad) + " in place): " +
            ToUtf8(DescribeLayout(parity, best.chunkBytes, best.rotation, best.place, memberDefs_)) + ".";
  else if (!missing_.empty())
    text += " With a member missing no other settings are tried.";
  else
    text += " No member order, chunk of 4 KiB to 1 MiB and md layout of the level tried fits.";
  notes.push_back(FromUtf8(text));
  layoutWarnings_.push_back(notes.back());
}
