// A session file's tables loaded: its parameters, volumes, exclusion
// ranges, node table (in parts on threads of their own) and list.
#include "engine/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "engine/SessionFormat.h"
#include "foundation/ByteOrder.h"
#include "foundation/Md5.h"
#include "foundation/Messages.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/JobQueue.h"
#include "platform/Platform.h"
#include "storage/Drive.h"
#include "storage/VolumeDefinition.h"
#include "volumes/FileTypes.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"
#include "volumes/RunList.h"
#include "volumes/Streams.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFactory.h"

using namespace session_file;

void SLSession::LoadParms(SessionParms* p) {
  if (fd_ < 0) {
    fd_ = open(ToUtf8(path_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) ReadFailed();
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) ReadFailed();
  if (!S_ISREG(st.st_mode)) {
    ErrorMsg(FormatW(u"%s is not a session file.", path_));
    throw DvCodeError{0};
  }
  fileSize_ = uint64_t(st.st_size);
  *p = SessionParms();
  // Header: the product name over its full length, then the format.
  const std::string_view name = Token();
  if (name.substr(0, sizeof kProduct - 1) != kProduct) {
    ErrorMsg(kIncompatible);
    throw DvCodeError{0};
  }
  Token();  // "format"
  int64_t format = 0;
  {
    const std::string_view t = Token();
    auto r = std::from_chars(t.data(), t.data() + t.size(), format);
    if (r.ec != std::errc() || format < kSessionOldestFormat) {
      ErrorMsg(kIncompatible);
      throw DvCodeError{0};
    }
  }
  SkipLine();
  std::string cfg;
  bool haveCfg = false;
  for (;;) {
    const std::string key(Token());
    if (key == "cfg") {
      // A second space after the keyword sets the flag.
      if (Fill(1) && buf_[begin_] == ' ') p->cfgFlag = true;
      const std::string_view t = Token();
      if (t.size() > 1023) Fail();
      cfg.assign(t);
      haveCfg = true;
      SkipLine();
    } else if (key == "DiskID") {
      const int64_t count = Number();
      if (count < 1 || count > 100) Fail();
      SkipLine();
      for (int64_t k = 0; k < count; k++) {
        const int64_t len = Number();
        if (len < 0 || len > 1024) Fail();
        const std::string_view raw = RawBytes(size_t(len));
        WString id;
        for (char c : raw) id += char16_t(uint8_t(c));
        p->diskIds.push_back(std::move(id));
        SkipLine();
      }
    } else if (key == "Source") {
      const int64_t bytes = Number(), sector = Number(), count = Number();
      if (bytes < 0 || sector < 512 || sector > 65536 || !IsPowerOfTwo(uint64_t(sector)) || count < 0 ||
          count > kMaxSourcePieces)
        Fail();
      p->source.present = true;
      p->source.bytes = uint64_t(bytes);
      p->source.sectorSize = uint32_t(sector);
      for (int64_t k = 0; k < count; k++) {
        const std::string_view d = Token();
        if (!IsDigestText(d)) Fail();
        p->source.digests.emplace_back(d);
      }
      SkipLine();
    } else if (key == "Members") {
      const int64_t count = Number();
      if (count < 1 || count > int64_t(kMaxRaidMembers) || !p->source.members.empty()) Fail();
      for (int64_t k = 0; k < count; k++) {
        SessionMemberIdentity m;
        const int64_t bytes = Number();
        if (bytes < 0) Fail();
        m.bytes = uint64_t(bytes);
        const std::string_view d = Token();
        if (!IsDigestText(d)) Fail();
        m.digest.assign(d);
        p->source.members.push_back(std::move(m));
      }
      SkipLine();
    } else if (key == "Schema") {
      p->schema = ReadWide();
      SkipLine();
    } else if (key == "Parms:") {
      p->scanMode = int32_t(Number());
      if (p->scanMode != 0 && p->scanMode != 1) Fail();
      p->sourceName = ReadWide();
      p->sizeValue = int32_t(Number());
      p->kind = uint8_t(Number() >> 4);
      p->further = int32_t(Number());
      p->lookFor = ReadWide();
      SkipLine();
      break;
    } else {
      Fail();
    }
  }
  if (haveCfg) {
    std::string commands;
    if (!DecodeSessionCfg(cfg, p->cfgFlag, &commands) || !ApplySessionCfg(commands, p)) Fail();
  }
  source = p->source;
  if (!source.present)
    note = FormatW(
        u"The session file %s keeps no identity of its source (an earlier version saved it): it is "
        u"not checked against %s.",
        path_, p->sourceName);
}

void SLSession::ReadTwoBytes(int* first, int* second) {
  const int64_t a = Number(), b = Number();
  if (a < 0 || a > 255 || b < 0 || b > 255) Fail();
  *first = int(a);
  *second = int(b);
  SkipLine();
}

void SLSession::LoadPartitions(Drive* drive) {
  drive_ = drive;
  Token();  // "Partitions:"
  const int64_t count = Number();
  SkipLine();
  // A volume takes at least two lines of a dozen bytes.
  if (count < 0 || count > 65534 || uint64_t(count) * 12 > fileSize_) Fail();
  volumes.reserve(size_t(count));
  for (int64_t k = 0; k < count; k++) {
    const int64_t type = Number();
    if (type < 1 || type > kVolLastType) Fail();
    int64_t head[kVolumeHeadNumbers - 1];
    for (int64_t& h : head) h = Number();
    SessionTail tail;
    for (int i = 0; i < kVolumeTailNumbers[type]; i++) tail.numbers.push_back(Number());
    SkipLine();
    CVol* v = CreateVol(uint8_t(type));
    if (!v) ShowErrorAndThrow();
    volumes.push_back(v);
    v->type = uint8_t(type);
    v->drive = drive;
    const int64_t start = head[0], size = head[1], letter = head[2], cluster = head[3], sector = head[4];
    if (start < 0 || size < 0 || letter + 'A' < 0 || letter + 'A' > 255) Fail();
    // Sector and cluster sizes are powers of two, a cluster at least a sector.
    if (sector < 1 || sector > 65536 || !IsPowerOfTwo(uint64_t(sector)) || cluster < sector ||
        cluster > (int64_t(1) << 31) || !IsPowerOfTwo(uint64_t(cluster)))
      Fail();
    v->startSector = uint64_t(start);
    v->sizeSectors = uint64_t(size);
    v->driveLetter[0] = char16_t('A' + letter);
    v->driveLetter[1] = u':';
    v->driveLetter[2] = 0;
    if (!v->SetSectorSize(uint32_t(sector)) || !v->SetClusterSize(uint32_t(cluster))) Fail();
    WString label = Name();
    if (!label.empty()) v->label = std::move(label);
    if (const FamilySessionOps* f = FindSessionOps(uint8_t(type)); f && f->readVolumeTail)
      if (!f->readVolumeTail(*v, tail)) Fail();
  }
}

void SLSession::LoadExclusionRanges(uint64_t lastUnit) {
  if (Token().substr(0, 3) != "Ex:") Fail();
  const int64_t count = Number();
  const int64_t unit = Number();
  SkipLine();
  if (count < 0 || uint64_t(count) * 4 > fileSize_) Fail();
  if (unit < 1 || unit > 65536) Fail();
  exclusionUnit = uint32_t(unit);
  if (count == 0) return;
  auto set = std::make_shared<CSectRanges>();
  const uint64_t limit = UINT64_MAX / uint64_t(unit) - 1;
  for (int64_t k = 0; k < count; k++) {
    const int64_t first = Number(), last = Number();
    SkipLine();
    if (first < 0 || last < first || uint64_t(last) >= limit) Fail();
    set->AddRange(uint64_t(first) * uint64_t(unit), (uint64_t(last) + 1) * uint64_t(unit));
  }
  set->MakeArrayFromTree();
  const uint64_t end = lastUnit >= limit ? UINT64_MAX : (lastUnit + 1) * uint64_t(unit);
  set->SetDomain(0, end);
  exclusions = std::move(set);
}

void SLSession::ReadRecordHead(RecordHead* h, uint8_t* name, int64_t size, int64_t next) {
  const std::vector<CVol*>& vols = main_ ? main_->volumes : volumes;
  h->streams = Tagged("s=");
  SkipLine();
  h->type = kNoFileType;
  h->named = ReadNodeName(name, &h->type);
  h->index = Tagged("i=");
  if (h->index < 0 || h->index >= size) Fail();
  h->volume = Number(), h->flags = Number(), h->flags2 = Number(), h->parent = Number(), h->kind = Number();
  if (h->volume != kNoVolume && (h->volume < 0 || h->volume >= int64_t(vols.size()))) Fail();
  if (h->flags < 0 || h->flags > 0xFFFF || h->flags2 < 0 || h->flags2 > 0xFFFF || h->kind < 0 || h->kind > 255) Fail();
  if (h->parent < 0 || h->parent > int64_t(UINT32_MAX)) Fail();
  // A parent that indexes the table lies inside it, or is none.
  if ((h->flags & kNodeParentIsIndex) && h->parent != int64_t(UINT32_MAX) && h->parent >= size) Fail();
  // Records come in index order: each index once.
  if (h->index < next) Fail();
  if (uint8_t(h->kind) >= kNodeFirstInvalid) Fail();
}

void SLSession::ReadRecordTail(cnode* n, const RecordHead& h) {
  n->volumeIndex = uint16_t(h.volume);
  n->flags = uint16_t(h.flags);
  n->flags2 = uint16_t(h.flags2);
  n->parentId = uint32_t(h.parent);
  n->kind = uint8_t(h.kind);
  n->size = uint64_t(Number());
  SkipLine();
  if (n->IsSnode() && (h.streams < 1 || h.streams > 65536)) Fail();
  if (const FamilySessionOps* f = NodeSessionOps(n->kind); f && f->readNodeTail) {
    extraStreams = n->IsSnode() ? h.streams - 1 : 0;
    f->readNodeTail(*n, *this);
  } else {
    Fail();
  }
  // The bounds a scan holds a node to: within its volume (a family with
  // holes: within the largest file it holds), a carved file within the
  // source.
  if (n->size > NodeSizeLimit(*n)) Fail();
}

// A part of the node table read apart: from a record start guessed by its
// bytes (a line "s=" after a line end), the records that start before the
// next part's guess. What it read counts only when the records before it
// end where it began.
struct SLSession::Chunk {
  struct Record {
    cnode* node;
    uint64_t start;  // where its "s=" line is
    uint32_t index;
    uint32_t name;  // its counted name in `names`, or kNoName
    uint32_t hash;  // the name's, for the pool
  };
  static constexpr uint32_t kNoName = UINT32_MAX;
  uint64_t start = 0, stop = 0;
  uint64_t end = 0;  // where it stopped: its stop or past it, or a record it could not read
  std::vector<Record> records;
  std::string names;
  size_t taken = 0;  // records the table took

  Chunk() = default;
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  ~Chunk() { Release(); }
  // The nodes the table did not take go, and the room of the records.
  void Release() {
    for (size_t i = taken; i < records.size(); i++) DeleteNode(&records[i].node);
    std::vector<Record>().swap(records);
    std::string().swap(names);
    taken = 0;
  }
};

void SLSession::SetPartReading(int64_t records, unsigned parts, unsigned threads) {
  chunkedRecords_ = records;
  chunkParts_ = parts;
  chunkThreads_ = threads;
}

unsigned SLSession::ChunkThreads() const { return chunkThreads_ ? chunkThreads_ : JobQueue::DefaultThreads(8); }

std::vector<std::unique_ptr<SLSession::Chunk>> SLSession::PlanChunks(int64_t records) {
  std::vector<std::unique_ptr<Chunk>> chunks;
  const unsigned threads = ChunkThreads();
  const uint64_t from = Position();
  // A trace shows the records' lines once each, in file order.
  if (threads < 2 || records < chunkedRecords_ || fileSize_ <= from || !theTrace().TraceFilePath().empty())
    return chunks;
  // A few parts a thread, so that the table takes one while the others
  // are read.
  const uint64_t bytes = fileSize_ - from;
  const uint64_t parts = chunkParts_ ? chunkParts_ : std::min<uint64_t>(threads * 4, bytes / kMinPartBytes);
  // A record start is looked for past each part's place (a record holds a
  // few lines unless its run lists are long).
  std::vector<char> probe(std::min<uint64_t>(kChunkProbeBytes, std::max<uint64_t>(4096, bytes / parts)));
  uint64_t last = from;
  for (uint64_t t = 1; t < parts; t++) {
    const uint64_t at = from + bytes / parts * t;
    if (at < last) continue;
    const ssize_t n = pread(fd_, probe.data(), probe.size(), off_t(at));
    if (n < 4) break;
    const std::string_view seen(probe.data(), size_t(n));
    const size_t hit = seen.find("\r\ns=");
    if (hit == seen.npos) continue;
    const uint64_t start = at + hit + 2;
    if (!chunks.empty()) chunks.back()->stop = start;
    chunks.push_back(std::make_unique<Chunk>());
    chunks.back()->start = start;
    chunks.back()->stop = UINT64_MAX;
    last = start + 1;
  }
  return chunks;
}

void SLSession::ReadChunk(Chunk& c, int64_t size) const {
  // What goes wrong here is met again, and reported, by the reader in order.
  const ErrorsApart apart;
  try {
    ReadChunkRecords(c, size);
  } catch (...) {
    // Out of memory for the reader: the records are read in order instead.
  }
}

void SLSession::ReadChunkRecords(Chunk& c, int64_t size) const {
  const NodeBatches batches;
  const RunListBatches lists;
  SLSession r(path_);
  r.main_ = this;
  r.fd_ = fd_;
  r.fileSize_ = fileSize_;
  r.drive_ = drive_;
  r.Seek(c.start);
  int64_t next = 0;
  uint8_t name[kCountedNameMaxBytes];
  c.end = c.start;
  // A record takes some 100 bytes or more: room enough, never copied as
  // it grows (pages not written cost nothing).
  const uint64_t span = std::min(c.stop, fileSize_) - std::min(c.start, fileSize_);
  c.records.reserve(size_t(span / 48 + 16));
  c.names.reserve(size_t(span / 4 + 64));
  while (c.end < c.stop) {
    cnode* n = nullptr;
    try {
      RecordHead h;
      r.ReadRecordHead(&h, name, size, next);
      n = CreateNode(uint8_t(h.kind));
      if (!n) return;
      if (h.named) n->typeIndex = h.type;
      r.ReadRecordTail(n, h);
      uint32_t at = Chunk::kNoName, hash = 0;
      if (h.named) {
        hash = HTree::HashCounted(name);
        at = uint32_t(c.names.size());
        c.names.append(reinterpret_cast<const char*>(name), 2 + size_t(name[0]) * (name[1] & kCountedNameWide ? 2 : 1));
      }
      c.records.push_back(Chunk::Record{n, c.end, uint32_t(h.index), at, hash});
      next = h.index + 1;
    } catch (...) {
      // Read again in order: a failure there is the file's.
      DeleteNode(&n);
      return;
    }
    c.end = r.Position();
  }
}

void SLSession::LoadInodes() {
  Token();  // "Inodes:"
  const int64_t size = Number(), records = Number();
  SkipLine();
  // A record takes at least three lines of a few bytes each.
  // The empty slots between records cost memory the file does not show:
  // a table may be far larger than its records (files dropped before the
  // list window), but not without bound.
  // The counts are checked before any product of them is formed.
  if (size < 0 || size > kMaxTableSize || records < 0 || records > size ||
      size > std::max<int64_t>(65536, records * 1024) || uint64_t(records) * 16 > fileSize_)
    Fail();
  tableSize = uint32_t(size);
  recordCount = uint32_t(records);
  nodes = std::make_unique<CNdArray>();
  int64_t done = 0;
  uint8_t name[kCountedNameMaxBytes];
  // The records in order, on this reader, until `stop` or the last.
  auto readUpTo = [&](uint64_t stop) {
    while (done < records && Position() < stop) {
      RecordHead h;
      ReadRecordHead(&h, name, size, nodes->Count());
      cnode* n = CreateNode(uint8_t(h.kind));
      if (!n) Fail();
      while (int64_t(nodes->Count()) < h.index) nodes->SetAt(nullptr);
      if (nodes->SetAt(n, h.index) < 0) {
        DeleteNode(&n);
        Fail();
      }
      lastIndex = int(h.index);
      if (h.named) {
        n->name = nodes->InternCounted(name);
        n->typeIndex = h.type;
      }
      ReadRecordTail(n, h);
      done++;
    }
  };
  // A large table is read in parts on several threads, each taken in
  // order where the records before it end at its start; what no part gave
  // is read here, so a failure is the file's and names its place.
  std::vector<std::unique_ptr<Chunk>> chunks = PlanChunks(records);
  if (chunks.empty()) {
    readUpTo(UINT64_MAX);
    return;
  }
  const NodeBatches batches;
  JobQueue jobs(ChunkThreads() - 1);
  // The parts are read a few a thread ahead of the table taking them, so
  // that the records waiting stay a part of the table.
  std::vector<uint64_t> ids;
  const size_t ahead = size_t(ChunkThreads()) * 2;
  auto post = [&] {
    Chunk& c = *chunks[ids.size()];
    ids.push_back(jobs.Post([this, &c, size] { ReadChunk(c, size); }));
  };
  while (ids.size() < std::min(ahead, chunks.size())) post();
  readUpTo(chunks.front()->start);
  for (size_t t = 0; t < chunks.size(); t++) {
    jobs.Wait(ids[t]);
    if (ids.size() < chunks.size()) post();
    Chunk& c = *chunks[t];
    if (Position() == c.start) {
      for (; c.taken < c.records.size() && done < records; c.taken++) {
        const Chunk::Record& r = c.records[c.taken];
        // Its first record follows the ones before it.
        if (r.index < nodes->Count()) break;
        while (nodes->Count() < r.index) nodes->SetAt(nullptr);
        if (nodes->SetAt(r.node, r.index) < 0) break;
        lastIndex = int(r.index);
        if (r.name != Chunk::kNoName)
          r.node->name = nodes->InternCounted(reinterpret_cast<const uint8_t*>(c.names.data()) + r.name, r.hash);
        done++;
        recordsFromParts++;
      }
      Seek(c.taken < c.records.size() ? c.records[c.taken].start : c.end);
    }
    c.Release();
    readUpTo(t + 1 < chunks.size() ? chunks[t + 1]->start : UINT64_MAX);
  }
}

uint64_t SLSession::NodeSizeLimit(const cnode& n) const {
  const std::vector<CVol*>& volumes = main_ ? main_->volumes : this->volumes;
  const uint64_t driveBytes =
      drive_ && drive_->SectorCount() ? drive_->SectorCount() * uint64_t(drive_->SectorSize()) : UINT64_MAX;
  if (n.volumeIndex == kNoVolume || n.volumeIndex >= volumes.size() || !volumes[n.volumeIndex]) return driveBytes;
  if (NodeHasTrait(n.kind, kNodeTraitSparseFiles)) return kSparseFileLimit;
  const CVol* v = volumes[n.volumeIndex];
  if (!v->sizeSectors || v->sizeSectors > UINT64_MAX / v->sectorSize) return driveBytes;
  return v->sizeSectors * uint64_t(v->sectorSize);
}

int64_t SLSession::LoadListItems() {
  stage = 2;
  if (Token() != "List") Fail();
  Token();  // "items:"
  const int64_t count = Number();
  SkipLine();
  if (count < 0 || uint64_t(count) * 4 > fileSize_) Fail();
  ring_.assign(kRing, WString());
  ringPos_ = 0;
  listCount = count;
  return count;
}

int64_t SLSession::ReadNextNode(WString* path) {
  const int64_t index = Number();
  if (index < 0 || index >= int64_t(tableSize)) Fail();
  // Either a name field or a distance back in the ring.
  if (!Fill(1)) Fail();
  const char c = buf_[begin_];
  const int slot = ringPos_;
  if (c == 'A' || c == 'U') {
    WString p = Name();
    if (p.size() >= kMaxListPath) {
      p.resize(kMaxListPath - 1);
      const size_t cut = p.rfind(u'\\');
      if (cut == WString::npos) Fail();
      p.resize(cut + 1);
    }
    ring_[size_t(slot)] = std::move(p);
  } else {
    const int64_t back = Number();
    if (back < 0 || back > kRing - 1) Fail();
    SkipLine();
    ring_[size_t(slot)] = ring_[size_t(((slot - 1 - back) % kRing + kRing) % kRing)];
  }
  ringPos_ = (ringPos_ + 1) % kRing;
  lastIndex = int(index);
  *path = ring_[size_t(slot)];
  return index;
}
