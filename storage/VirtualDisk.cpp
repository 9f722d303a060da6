/*
 * Reads a virtual disk held in a chain of image files, newest file on top. Each drive opens its
 * file through an inner plain Drive, wrapped as a byte-addressed ImageFile for the format code.
 * Lower sectors come from a drive built the same way for the older files. Once InitFiles has
 * opened the whole chain, CheckChainOrder compares each file's ids with its parent's. ReadSectors
 * serves a read from a one-range cache in the drive's own buffer, or through ReadInto, which asks
 * map_ for runs and fills each one from the file, the parent drive or zeros, counting unreadable
 * parts as errors.
 */
#include "storage/VirtualDisk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "foundation/Trace.h"
#include "foundation/Utilities.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "storage/ImageFiles.h"

void AppendRun(std::vector<ImageRun>& runs, ImageRun::Kind kind, uint64_t fileByte, uint32_t bytes) {
  if (bytes == 0) return;
  if (!runs.empty()) {
    ImageRun& last = runs.back();
    // File runs merge only when their bytes are contiguous in the file: a run at byte 4096 of 512
    // bytes followed by one at 4608 of 512 becomes one run of 1024. Runs of other kinds merge
    // whenever the kind matches, since their fileByte is always 0.
    const bool continues = last.kind == kind && (kind != ImageRun::kFile || last.fileByte + last.bytes == fileByte);
    if (continues && uint64_t(last.bytes) + bytes <= UINT32_MAX) {
      last.bytes += bytes;
      return;
    }
  }
  runs.push_back(ImageRun{kind, kind == ImageRun::kFile ? fileByte : 0, bytes});
}

// The whole output is zeroed first, so bytes past size_ read as zeros. Only a damaged range that
// overlaps the read is blanked: with offset 100, 50 bytes and damage [120,130), a=120 and b=130,
// so out[20..30) is zeroed and the result is kReadDamaged.
ImageFile::ReadResult MemoryImageFile::Read(uint64_t offset, uint32_t bytes, uint8_t* out) {
  ++reads;
  memset(out, 0, bytes);
  if (offset < size_) memcpy(out, data_ + offset, size_t(std::min<uint64_t>(bytes, size_ - offset)));
  // The first test makes the default 0,0 range mean no damage.
  if (damagedFirst < damagedEnd && offset < damagedEnd && damagedFirst < offset + bytes) {
    const uint64_t a = std::max(offset, damagedFirst), b = std::min(offset + bytes, damagedEnd);
    memset(out + (a - offset), 0, size_t(b - a));
    return kReadDamaged;
  }
  return kReadOk;
}

// Sector size 512, file of 1000 bytes, sector 1, 2 sectors: first=512, bytes=1024, inFile=488,
// giving kFile 488 bytes at 512 and then kZeros of 536.
bool RawImageMap::Lookup(uint64_t sector, uint32_t sectors, std::vector<ImageRun>& runs) {
  const uint64_t first = sector * sectorSize_;
  const uint64_t bytes = uint64_t(sectors) * sectorSize_;
  // When the range starts at or past the file's end, inFile is 0 and AppendRun drops that run,
  // leaving only zeros.
  const uint64_t inFile = first < fileSize_ ? std::min(bytes, fileSize_ - first) : 0;
  AppendRun(runs, ImageRun::kFile, first, uint32_t(inFile));
  AppendRun(runs, ImageRun::kZeros, 0, uint32_t(bytes - inFile));
  return true;
}

// ---- the inner file ----

// Reads of the inner drive at any byte offset. Reads that are not whole
// sectors go through the drive's own buffer.
class ImageChainDrive::DriveFile : public ImageFile {
 public:
  // Keeps a reference to the drive, so it must not outlive it; InitFiles resets fileBytes_ before
  // file_.
  DriveFile(Drive& drive, uint64_t size) : d_(drive), size_(size) {}
  uint64_t Size() const override { return size_; }
  ReadResult Read(uint64_t offset, uint32_t bytes, uint8_t* out) override {
    const uint32_t ss = d_.SectorSize();
    // The largest multiple of the sector size within both the drive's transfer size and
    // kIoBufferBytes, and never less than one sector.
    const uint32_t piece = std::max(ss, std::min(d_.TransferSize(), kIoBufferBytes) / ss * ss);
    const uint32_t before = d_.TotalErrors();
    uint32_t done = 0;
    while (done < bytes) {
      const uint64_t at = offset + done;
      const uint32_t skip = uint32_t(at % ss);
      // Capping at piece - skip keeps the span, which is rounded up to whole sectors, within one
      // piece. With 512-byte sectors and at=700, skip is 188, and 188+want is rounded up.
      const uint32_t want = std::min(bytes - done, piece - skip);
      const int64_t first = int64_t(at / ss);
      uint8_t* p;
      // Aligned whole sectors go straight into out. Any other read goes through the drive's own
      // buffer (nullptr), and the wanted slice is copied from it.
      if (skip == 0 && want % ss == 0) {
        p = d_.ReadSectors(first, want, Drive::kRetryPiece, out + done, true);
      } else {
        const uint32_t span = (skip + want + ss - 1) / ss * ss;
        p = d_.ReadSectors(first, span, Drive::kRetryPiece, nullptr, true);
        if (p) memcpy(out + done, p + skip, want);
      }
      // A read is asked for with wait set, so a kReadStarted answer counts as a failure, like
      // null.
      if (!p || p == Drive::kReadStarted) return kReadFailed;
      done += want;
    }
    // Damage is judged by whether the drive's error count rose during the whole call, not read by
    // read.
    return d_.TotalErrors() != before ? kReadDamaged : kReadOk;
  }

 private:
  Drive& d_;
  uint64_t size_;
};

// ---- the chain ----

ImageChainDrive::~ImageChainDrive() {
  if (buffer_) AlignedFree(buffer_);
}

// Without the keyword, the whole name must be one full path. With it, the keyword and one trailing
// ')' are removed and the rest is split at '|': "VHD(/a.vhd|/b.vhd)" gives /a.vhd, then /b.vhd. An
// empty member, as in "VHD(/a||/b)", is refused, and on false the list may hold the members read
// so far.
bool ImageChainDrive::SplitChain(WStringView name, WStringView keyword, std::vector<WString>* files) {
  files->clear();
  if (!name.starts_with(keyword)) {
    if (!IsFullPath(name)) {
      VErrorMsg(Msg(181).c_str(), name);
      return false;
    }
    files->emplace_back(name);
    return true;
  }
  WStringView body = name.substr(keyword.size());
  // Only one closing ')' is stripped; a ')' left inside a member is refused below.
  if (!body.empty() && body.back() == u')') body.remove_suffix(1);
  for (;;) {
    const size_t bar = body.find(u'|');
    const WStringView member = body.substr(0, bar);
    if (member.size() >= kMaxNameChars) {
      VErrorMsg(Msg(181).c_str(), member);
      return false;
    }
    if (member.empty() || !IsFullPath(member) || member.find(u')') != WStringView::npos) {
      // A path holding '|' or ')' cannot be told from the definition's own
      // separators: it is refused rather than opened as another file.
      VErrorMsg(u"A file of a chained image must be an absolute path without '|' or ')': \"%s\" in %s.", member, name);
      return false;
    }
    files->emplace_back(member);
    if (bar == WStringView::npos) break;
    body = body.substr(bar + 1);
  }
  return true;
}

void ImageChainDrive::InitDrive(WStringView name) {
  // Each file may be a whole path; files past the ones opened are still named.
  if (name.empty() || name.size() >= kMaxNameChars * (kMaxChainFiles + 2)) {
    VErrorMsg(Msg(181).c_str(), name);
    throw DvCodeError{0};
  }
  std::vector<WString> files;
  if (!SplitChain(name, Keyword(), &files)) throw DvCodeError{0};
  // Extra files are dropped without an error and are traced only.
  if (files.size() > kMaxChainFiles) {
    if (traceIo)
      TracePrintfA("%d files in %s: the first %d are opened\n", int32_t(files.size()), ToUtf8(name),
                   int32_t(kMaxChainFiles));
    files.resize(kMaxChainFiles);
  }
  // CheckChainOrder must come after InitFiles because it reads each link_, which OpenFormat sets
  // while the files open.
  InitFiles(files, files.size());
  CheckChainOrder(files);
  // InitFiles set name_ to the newest file's path; it is set back to the whole definition here.
  name_ = WString(name);
}

namespace {

// Shared by every drive: the last differencing file refused alone overwrites it.
WString g_parentGuess;

}  // namespace

const WString& LastParentGuess() { return g_parentGuess; }

WString GuessParentFile(WStringView child, const std::vector<WString>& names) {
  // The folder keeps its '/', so folder + leaf is a path. Each name is cut after its last '/',
  // '\\' or ':', so "C:\\d\\p.vhd" next to "/img/c.vhd" is tried as "/img/p.vhd". Only an existing
  // regular file other than the child itself is returned.
  const size_t slash = child.rfind(u'/');
  const WString folder(slash == WStringView::npos ? WStringView() : child.substr(0, slash + 1));
  for (const WString& n : names) {
    const size_t cut = n.find_last_of(u"/\\:");
    const WString leaf = cut == WString::npos ? n : n.substr(cut + 1);
    if (leaf.empty() || leaf == u"." || leaf == u"..") continue;
    const WString path = folder + leaf;
    struct stat st;
    if (path != child && stat(ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return {};
}

namespace {

// "a" or "b", each name once.
WString JoinNames(const std::vector<WString>& names) {
  // Names are quoted in their first order, with empties and repeats dropped: ["a","b","a",""]
  // gives "a" or "b".
  std::vector<WString> unique;
  for (const WString& n : names)
    if (!n.empty() && std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
  WString out;
  for (const WString& n : unique) out += (out.empty() ? u"\"" : u" or \"") + n + u"\"";
  return out;
}

// A file that does not say whether it has a parent, or whose ids are missing on either side, is
// accepted. A known non-differencing file never has a parent. Otherwise the parent's ownId must be
// one of the child's parentIds.
bool NamesParentOf(const ChainLink& child, const ChainLink& parent) {
  if (!child.known) return true;  // nothing to go by
  if (!child.differencing) return false;
  if (child.parentIds.empty() || parent.ownId.empty()) return true;  // nothing to tell them apart by
  return std::find(child.parentIds.begin(), child.parentIds.end(), parent.ownId) != child.parentIds.end();
}

}  // namespace

void ImageChainDrive::CheckChainOrder(const std::vector<WString>& given) const {
  std::vector<const ImageChainDrive*> chain;  // oldest first
  // Walking parent_ from the newest drive and inserting at the front puts the oldest first,
  // matching the order of the given names.
  for (const ImageChainDrive* d = this; d; d = d->parent_.get()) chain.insert(chain.begin(), d);
  std::vector<WString> files(given.begin(), given.begin() + std::min(given.size(), chain.size()));
  // The check runs only when there is a name for every drive opened.
  if (files.size() != chain.size()) return;
  const ChainLink& bottom = chain.front()->link_;
  if (chain.size() == 1) {
    if (bottom.differencing) {
      const WString names = JoinNames(bottom.parentNames);
      const WString parent = names.empty() ? WString(u"(its name is not recorded)") : names;
      // The guess is stored before the throw so that LastParentGuess can offer it.
      g_parentGuess = GuessParentFile(files[0], bottom.parentNames);
      WString text = FormatW(
          u"%s is a differencing image: its parent %s is needed. Open the parent and this file "
          u"together as a chained image, oldest first: %s%s|%s).",
          files[0], parent, Keyword(), g_parentGuess.empty() ? WString(u"<parent>") : g_parentGuess, files[0]);
      ErrorMsg(text);
      throw DvCodeError{kNeedsParent};
    }
    return;
  }
  // The first file that does not follow its parent (0: the oldest one is
  // itself a differencing image).
  size_t bad = 0;
  // bad stays 0 when the oldest file is itself differencing; otherwise it becomes the first file
  // whose predecessor it does not name, and the chain passes when no such file is found.
  if (!bottom.differencing) {
    bad = 1;
    while (bad < chain.size() && NamesParentOf(chain[bad]->link_, chain[bad - 1]->link_)) bad++;
    if (bad == chain.size()) return;
  }
  // Out of order: the order the ids give, when they give one.
  std::vector<size_t> order;
  std::vector<bool> used(chain.size(), false);
  // The derived order starts at the only non-differencing file; when there is none, or more than
  // one, no order is offered.
  for (size_t i = 0; i < chain.size(); i++)
    if (!chain[i]->link_.differencing) {
      if (!order.empty()) {
        order.clear();
        break;
      }
      order.push_back(i);
    }
  if (!order.empty()) used[order[0]] = true;
  // Each step takes the one unused file that names the last one placed, with ids on both sides. If
  // no file fits, or two do, the order is dropped. For example, if chain[2] is the base, chain[0]
  // names it and chain[1] names chain[0], the order is 2,0,1.
  while (!order.empty() && order.size() < chain.size()) {
    size_t next = chain.size();
    for (size_t i = 0; i < chain.size(); i++)
      if (!used[i] && !chain[order.back()]->link_.ownId.empty() && !chain[i]->link_.parentIds.empty() &&
          NamesParentOf(chain[i]->link_, chain[order.back()]->link_))
        next = next == chain.size() ? i : chain.size() + 1;  // two candidates: no order
    if (next >= chain.size()) {
      order.clear();
      break;
    }
    used[next] = true;
    order.push_back(next);
  }
  WString why;
  if (bottom.differencing) why = FormatW(u"the oldest file, %s, is itself a differencing image", files[0]);
  else why = FormatW(u"%s is not the parent of %s", files[bad - 1], files[bad]);
  WString text = FormatW(u"The files of the chained image are not in order: %s.", why);
  if (order.size() == chain.size()) {
    WString def(Keyword());
    for (size_t k = 0; k < order.size(); k++) def += (k ? u"|" : u"") + files[order[k]];
    text += FormatW(u" Oldest first, they are %s).", def);
  } else {
    text += u" List the files oldest first, each after the parent it names.";
  }
  ErrorMsg(text);
  throw DvCodeError{0};
}

// A damaged table throws through Refuse. A cut file only adds a note, and a cut with no blocks
// adds nothing.
void ImageChainDrive::NoteCut(const CutBlocks& cut) {
  if (cut.misplaced)
    Refuse(FormatW(u"%s is damaged: its block table places %I64d block(s) where the file never reached (the first, "
                   u"virtual sector %I64d, at byte %I64d of a file of %I64d bytes). It cannot be read as the disk it "
                   u"claims to be.",
                   WString(name_), int64_t(cut.misplaced), int64_t(cut.misplacedSector), int64_t(cut.misplacedByte),
                   int64_t(fileSize_)));
  if (!cut.blocks) return;
  notes.push_back(
      FormatW(u"%s is cut short: it ends at byte %I64d, but its table places the data of %I64d "
              u"block(s) past its end (virtual sectors %I64d to %I64d); those sectors read as "
              u"unreadable.",
              WString(name_), int64_t(fileSize_), int64_t(cut.blocks), int64_t(cut.first), int64_t(cut.last)));
}

// All state is reset, including the cache and the error counts, and files[count - 1] is opened.
// count must be at least 1. inChain_ comes from the whole list, so every level of a chain of
// several files sees it set.
void ImageChainDrive::InitFiles(const std::vector<WString>& files, size_t count) {
  parent_.reset();
  map_.reset();
  fileBytes_.reset();
  file_.reset();
  chainDepth_ = 1;
  link_ = ChainLink{};
  notes.clear();
  cacheValid_ = false;
  haveStarted_ = false;
  consecutiveErrors_ = totalErrors_ = errorsAtCache_ = 0;
  const WString& path = files[count - 1];
  name_ = path;
  devicePath_ = ToUtf8(path);
  isImage_ = true;
  inChain_ = files.size() > 1;

  file_ = std::make_unique<Drive>();
  file_->InitDrive(path);
  // A registered image has its size from the image registry; any other source is its sector count
  // shifted into bytes.
  fileSize_ = file_->IsImage() ? theImageFiles().GetSize(file_->Name()) : file_->SectorCount() << file_->Shift();
  transferSize_ = file_->TransferSize();
  retryPiece_ = kRetryPiece;
  fileBytes_ = std::make_unique<DriveFile>(*file_, fileSize_);
  // OpenFormat needs file_, fileSize_ and fileBytes_ to be ready. It must set the geometry, map_
  // and link_, and may add notes through NoteCut.
  OpenFormat();

  if (count > 1) {
    parent_ = MakeParent();
    parent_->InitFiles(files, count - 1);
    chainDepth_ = parent_->chainDepth_ + 1;
    // The notes of this file, added by OpenFormat, come first; the older files' notes follow.
    notes.insert(notes.end(), parent_->notes.begin(), parent_->notes.end());
    // Matching sector sizes are needed because ReadInto passes its sector numbers to the parent
    // unchanged.
    if (parent_->SectorSize() != sectorSize_)
      Refuse(FormatW(u"The files of a chained image have different sector sizes: %u bytes in %s, %u in %s.",
                     parent_->SectorSize(), files[count - 2], sectorSize_, path));
  }
}

void ImageChainDrive::SetGeometry(uint32_t sectorSize, uint64_t sectorCount) {
  sectorSize_ = sectorSize;
  shift_ = uint32_t(Log2Exact(sectorSize));
  // With 512-byte sectors, this is 8388608.
  sectorsPer4G_ = uint32_t(0x100000000ull / sectorSize);
  sectorCount_ = sectorCount;
  // Cached sector ranges are in the old units, so the cache is dropped.
  cacheValid_ = false;
}

ImageFile& ImageChainDrive::FileBytes() { return *fileBytes_; }

void ImageChainDrive::Refuse(const WString& text) {
  ErrorMsg(text);
  throw DvCodeError{0};
}

// The walk starts at this drive, so the newest file comes first.
std::vector<SourceIdentity> ImageChainDrive::ChainIdentities() const {
  std::vector<SourceIdentity> out;
  for (const ImageChainDrive* d = this; d; d = d->parent_.get())
    if (d->file_) out.push_back(d->file_->Identity());
  return out;
}

// This is false as soon as any file's inner drive refuses the destination.
bool ImageChainDrive::IsSafeVolume(WStringView destinationPath) {
  for (ImageChainDrive* d = this; d; d = d->parent_.get())
    if (d->file_ && !d->file_->IsSafeVolume(destinationPath)) return false;
  return true;
}

// This is false as soon as any file's inner drive refuses the disk number.
bool ImageChainDrive::IsSafeDrive(int diskNumber) {
  for (ImageChainDrive* d = this; d; d = d->parent_.get())
    if (d->file_ && !d->file_->IsSafeDrive(diskNumber)) return false;
  return true;
}

// It returns whether the range starting at sector is a hole, and sets *run to the bytes that share
// that answer. The early false leaves *run equal to bytes.
bool ImageChainDrive::Unallocated(int64_t sector, uint64_t bytes, uint64_t* run) {
  *run = bytes;
  const uint32_t ss = SectorSize();
  if (sector < 0 || !map_ || !ss || bytes < ss || uint64_t(sector) >= SectorCount()) return false;
  // At most 64 MiB a question: the caller asks again from where it stops.
  const uint64_t sectors = std::min<uint64_t>({bytes / ss, SectorCount() - uint64_t(sector), (64u << 20) / ss});
  std::vector<ImageRun> runs;
  if (!map_->Lookup(uint64_t(sector), uint32_t(sectors), runs) || runs.empty()) return false;
  bool hole = false;
  uint64_t length = 0;
  for (size_t i = 0; i < runs.size(); i++) {
    const ImageRun& r = runs[i];
    bool h = r.kind == ImageRun::kZeros;
    uint64_t n = r.bytes;
    if (r.kind == ImageRun::kParent) {
      // The older files say; without them these are zeros.
      h = true;
      // length counts the bytes already passed, so length / ss is the offset in sectors of this
      // run.
      if (parent_) h = parent_->Unallocated(sector + int64_t(length / ss), r.bytes, &n);
    }
    if (i == 0) hole = h;
    else if (h != hole) break;
    length += std::min<uint64_t>(n, r.bytes);
    // A shorter answer from the parent means its state changes inside this run, so the scan stops
    // there.
    if (n < r.bytes) break;
  }
  *run = std::max<uint64_t>(std::min(length, bytes), 1);
  return hole;
}

uint32_t ImageChainDrive::ChainErrors() const {
  // Errors of the inner file and of the whole older chain. ReadInto compares this sum before and
  // after a read.
  return (file_ ? file_->TotalErrors() : 0) + (parent_ ? parent_->TotalErrors() : 0);
}

// ---- reading ----

uint8_t* ImageChainDrive::ReadSectors(int64_t sector, uint32_t bytes, uint32_t retryPiece, void* buffer, bool wait) {
  // Cleared first, so FinishRead after any newer call, even a failed one, returns null.
  haveStarted_ = false;
  if (sector < 0) {
    VErrorMsg(Msg(362).c_str(), sector);
    return nullptr;
  }
  if (!file_ || !map_) {
    VErrorMsg(Msg(181).c_str(), name_);
    return nullptr;
  }
  if (bytes > transferSize_) {
    VErrorMsg(u"A read of %u bytes is larger than the transfer size of %u bytes.", bytes, transferSize_);
    return nullptr;
  }
  // The own buffer grows to the transfer size only when the caller gives no buffer. The old
  // contents are lost, so the cache is dropped.
  if (!buffer && bufferBytes_ < transferSize_) {
    void* grown = AlignedAlloc(transferSize_);
    if (!grown) ShowErrorAndThrow();
    if (buffer_) AlignedFree(buffer_);
    buffer_ = static_cast<uint8_t*>(grown);
    bufferBytes_ = transferSize_;
    cacheValid_ = false;
  }
  uint8_t* out = buffer ? static_cast<uint8_t*>(buffer) : buffer_;
  uint8_t* data = nullptr;
  const uint64_t s = uint64_t(sector);
  // The cache is used only when no error has occurred since it was filled and the whole request
  // lies inside it. With cacheFirst_ 100, 128 sectors of 512 bytes, sector 120 and 4096 bytes,
  // data starts at buffer_ + 10240, and 10240 + 4096 is within 65536.
  if (bytes == 0) {
    data = out;
  } else if (cacheValid_ && errorsAtCache_ == totalErrors_ && s >= cacheFirst_ && s - cacheFirst_ < cacheSectors_ &&
             ((s - cacheFirst_) << shift_) + bytes <= uint64_t(cacheSectors_) << shift_) {
    if (traceIo) TracePrintfA("%ld bytes already in buffer\n", int32_t(bytes));
    data = buffer_ + ((s - cacheFirst_) << shift_);
    if (buffer) {
      memcpy(buffer, data, bytes);
      data = out;
    }
  } else {
    // It is dropped before reading because the read may write into buffer_ itself.
    cacheValid_ = false;
    const uint32_t errors = totalErrors_;
    data = ReadInto(s, bytes, retryPiece, out);
    if (!data) return nullptr;
    // Zeros standing for unreadable bytes are not kept: the next read
    // tries the files again.
    if (!buffer && totalErrors_ == errors) {
      // Only reads into the own buffer are kept.
      cacheValid_ = true;
      cacheFirst_ = s;
      // A trailing partial sector is not counted as cached.
      cacheSectors_ = bytes >> shift_;
      errorsAtCache_ = totalErrors_;
    }
  }
  // The work is already done. The result is kept for FinishRead, and kReadStarted is returned.
  if (!wait) {
    started_ = data;
    haveStarted_ = true;
    return kReadStarted;
  }
  return data;
}

uint8_t* ImageChainDrive::FinishRead() {
  // The kept result is handed out once.
  if (!haveStarted_) return nullptr;
  haveStarted_ = false;
  return started_;
}

uint8_t* ImageChainDrive::ReadInto(uint64_t sector, uint32_t bytes, uint32_t retryPiece, uint8_t* out) {
  const uint32_t ss = sectorSize_;
  // Sectors past end read as zeros without an error. With end 1000, sector 998, 4096 bytes and
  // 512-byte sectors, inside is 2<<9 = 1024, and the other 3072 bytes are zeroed below.
  const uint64_t end = sectorCount_ + extraSectors_;
  uint32_t inside = 0;
  if (sector < end) inside = uint32_t(std::min<uint64_t>(bytes, std::min<uint64_t>(end - sector, bytes) << shift_));
  const uint32_t before = ChainErrors();
  bool bad = false;
  uint32_t pos = 0;
  if (inside > 0) {
    runs_.clear();
    // The sector count is rounded up, so a partial last sector is still mapped.
    if (!map_->Lookup(sector, (inside + ss - 1) / ss, runs_)) return nullptr;
    for (const ImageRun& run : runs_) {
      if (pos >= inside) break;
      // Clamping to inside keeps runs of the rounded-up sector from writing past the bytes asked
      // for.
      const uint32_t n = std::min(run.bytes, inside - pos);
      switch (run.kind) {
        case ImageRun::kFile: {
          const uint32_t inFile =
              run.fileByte < fileSize_ ? uint32_t(std::min<uint64_t>(n, fileSize_ - run.fileByte)) : 0;
          // Only kReadFailed stops the read. Damaged parts raise the inner drive's error count,
          // which ChainErrors reports.
          if (inFile && fileBytes_->Read(run.fileByte, inFile, out + pos) == ImageFile::kReadFailed) return nullptr;
          if (inFile < n) {
            // The map points past the end of a cut file.
            memset(out + pos + inFile, 0, n - inFile);
            bad = true;
          }
          break;
        }
        case ImageRun::kParent:
          if (parent_) {
            // The parent refuses reads larger than its transfer size, so the run is read in pieces
            // of at most that size, each a whole number of sectors.
            const uint32_t piece = std::max(ss, parent_->TransferSize() / ss * ss);
            for (uint32_t k = 0; k < n;) {
              const uint32_t m = std::min(piece, n - k);
              uint8_t* p = parent_->ReadSectors(int64_t(sector + (pos + k) / ss), m, retryPiece, out + pos + k, true);
              if (!p) return nullptr;
              k += m;
            }
          } else {
            memset(out + pos, 0, n);
          }
          break;
        // A table that could not be read gives zeros, like kZeros, but marks the read as bad.
        case ImageRun::kBad: bad = true; [[fallthrough]];
        case ImageRun::kZeros: memset(out + pos, 0, n); break;
      }
      pos += n;
    }
    // Runs covering fewer bytes than were asked for leave the rest as zeros, counted as an error.
    if (pos < inside) {
      memset(out + pos, 0, inside - pos);
      bad = true;
    }
  }
  if (inside < bytes) memset(out + inside, 0, bytes - inside);
  // A read counts as one error however many of its parts failed, and a clean read resets the run
  // of consecutive errors.
  if (bad || ChainErrors() != before) {
    ++consecutiveErrors_;
    ++totalErrors_;
    if (traceIo)
      TracePrintfA("Zero %I64d %ld bytes: a file of the chain could not be read\n", int64_t(sector), int32_t(bytes));
  } else {
    consecutiveErrors_ = 0;
  }
  return out;
}
