#include "engine/RecoverDriver.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/CarvedFiles.h"
#include "engine/Engine.h"
#include "engine/ProgressStats.h"
#include "engine/RecFile.h"
#include "engine/RecoverItem.h"
#include "engine/RecoverNtfs.h"
#include "engine/RecoveryLog.h"
#include "engine/SendObj.h"
#include "engine/VolumeRecovery.h"
#include "engine/Worker.h"
#include "engine/WritePool.h"
#include "filesystems/ntfs/Inode.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/Md5.h"
#include "foundation/Messages.h"
#include "foundation/PathUtil.h"
#include "foundation/TimeUtil.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Events.h"
#include "storage/Drive.h"
#include "volumes/ClusterWindow.h"
#include "volumes/DestinationPath.h"
#include "volumes/Node.h"
#include "volumes/NodeTable.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFamily.h"

int g_recoveryListWaitMs = 100000;

using namespace recovery;


namespace {

std::atomic<RecoveryStartHook> g_recoveryStartHook{nullptr};

// Items whose files the pool may still be making, and their bytes: the
// reading side waits for the oldest beyond these.
constexpr size_t kMaxWaitingItems = 512;
constexpr uint64_t kMaxWaitingBytes = 64u << 20;

// One item handled and not yet reported: its outcome, and the files the
// write pool makes for it. Kept in a ring and used again (their texts and
// lists keep their room): tens of thousands of small files a second.
struct Handled {
  RecoveryListEntry entry;
  cnode* node = nullptr;
  WString written;  // the name the log gives, when it is not entry's path
  uint64_t folderKey = 0;
  int result = -1;
  bool skipped = false, badExtent = false, identical = false;
  WString why;  // the last error when the item was done (not kept for a file saved whole)
  std::vector<std::unique_ptr<DeferredFile>> files;
  uint64_t bytes = 0;
  uint64_t answers = 0;  // Yes answers to the disk-full question before its files went to the pool
  bool existed = false;  // a name the pool was to make without looking was taken

  void Reset() {
    node = nullptr;
    written.clear();
    folderKey = 0;
    result = -1;
    skipped = badExtent = identical = existed = false;
    why.clear();
    files.clear();
    bytes = answers = 0;
  }
  const WString& Written() const { return written.empty() ? entry.destinationPath : written; }
  bool Made() const {
    for (const auto& f : files)
      if (!f->done.load(std::memory_order_acquire)) return false;
    return true;
  }
};

// The items waiting for their files, oldest first, in slots used again.
// The slot after the last (Next) is filled before it is counted (Commit);
// taking items off the front leaves it where it is.
class HandledRing {
 public:
  explicit HandledRing(size_t capacity) : slots_(capacity) {}
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  Handled& operator[](size_t i) { return slots_[(head_ + i) % slots_.size()]; }
  Handled& front() { return (*this)[0]; }
  Handled& Next() { return (*this)[count_]; }
  void Commit() { count_++; }
  void PopFront() {
    head_ = (head_ + 1) % slots_.size();
    count_--;
  }
  void Clear() {
    head_ = (head_ + count_) % slots_.size();
    count_ = 0;
  }

 private:
  std::vector<Handled> slots_;
  size_t head_ = 0, count_ = 0;
};

// Counts by 64-bit key, open addressed: a run's paths, a few lookups and
// one insert for each of many files, without a node allocated for each. A
// slot is one word, the key's top 56 bits and its count in the low byte
// (the table of 100,000 paths was 3 MiB, and 4.5 while it grew): keys
// that share their top bits count as one, which only makes the driver
// wait or look, as two paths of one key do; a count that reaches 255
// stays (the key is kept, never lost). Seven eighths of the slots may
// be taken before the table doubles: a lookup of an absent key, the
// common one, then reads a few lines of words, and 100,000 paths take
// 1 MiB (a doubling holds both tables).
class KeyCounts {
 public:
  bool empty() const { return used_ == 0; }
  bool Has(uint64_t key) const { return slots_.empty() ? false : (slots_[Slot(key)] & ~kCount) == Tag(key); }
  void Add(uint64_t key) {
    if ((used_ + 1) * 8 > slots_.size() * 7) Grow();
    const size_t i = Slot(key);
    if (!slots_[i]) {
      slots_[i] = Tag(key);
      used_++;
    }
    if ((slots_[i] & kCount) != kCount) slots_[i]++;
  }
  // One count less; the key goes at 0.
  void Remove(uint64_t key) {
    if (slots_.empty()) return;
    size_t i = Slot(key);
    if (!slots_[i] || (slots_[i] & kCount) == kCount || (--slots_[i] & kCount) > 0) return;
    // Backward shift: the keys after it that would have lain here move up.
    const size_t mask = slots_.size() - 1;
    for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
      const size_t home = Home(slots_[j]);
      if (((j - home) & mask) < ((j - i) & mask)) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = 0;
    used_--;
  }

 private:
  static constexpr uint64_t kCount = 0xFF;
  // The key as a slot holds it: never 0, so an empty slot is one.
  static uint64_t Tag(uint64_t key) { return (key & ~kCount) ? key & ~kCount : kCount + 1; }
  size_t Home(uint64_t slotOrKey) const {
    const uint64_t tag = Tag(slotOrKey);
    return size_t(tag ^ (tag >> 29)) & (slots_.size() - 1);
  }
  // Where the key is, or the empty slot it would take.
  size_t Slot(uint64_t key) const {
    const uint64_t tag = Tag(key);
    const size_t mask = slots_.size() - 1;
    size_t i = Home(key);
    while (slots_[i] && (slots_[i] & ~kCount) != tag) i = (i + 1) & mask;
    return i;
  }
  void Grow() {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(std::max<size_t>(1024, old.size() * 2), 0);
    for (const uint64_t slot : old)
      if (slot) slots_[Slot(slot)] = slot;
  }
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
};

// The recovery of the view's lists, item by item in their order. A file
// small enough is read and kept whole, then made by the write pool while
// the next items are read; the items are reported in their order once
// their files are made. Whatever the outcome of a file being made could
// change waits for the pool first (drains it): an item whose name is taken
// (the overwrite mode looks at the destination) or whose name a file being
// made has, a folder made where a file being made lies on its way, and
// every item written on this thread (a large file, a folder, a
// replacement, a resumed file), so that a full destination is met, asked
// about and answered in the items' order. A file the pool could not make
// fails its item with the system's reason as a write of this thread would;
// a full destination asks the disk-full question then: Yes writes it once
// more here (and the items whose files failed for want of room before the
// answer are written again here, as they would have been after it); No
// stops the run, and the files the pool made for later items are removed
// unreported, as if they had never been tried.
class RecoveryRun {
 public:
  RecoveryRun(const RecoveryRequest& request, ViewSink* view, SendObj* send)
      : request_(request),
        engine_(request.engine),
        view_(view),
        send_(send),
        root_(request.destination),
        pool_(request.writeThreads < 0 ? WritePool::DefaultThreads() : unsigned(request.writeThreads)) {
    logPath_ = theProgressAndStats().recoveryLogPath;
    if (!logPath_.empty()) logAlias_ = RenamedCandidate(logPath_, 1);
    engine_->safeDestinationNames = !TakesWindowsRefusedNames(request.destination);
    if (engine_->safeDestinationNames && view_)
      view_->LogLine(u"The destination folder takes no names with : * ? \" < > |: each is written as _ in "
                     u"the names of what is saved there.");
  }
  ~RecoveryRun() {
    ThreadRecFile().SetWritePool(nullptr);
    engine_->safeDestinationNames = false;
  }

  // Handles one item; false when the run stopped before it (a full
  // destination answered No while earlier items were reported).
  bool Handle(RecoveryListEntry& e);
  // Reports every item handled. Asking: as any item (the run's end);
  // otherwise a file that could not be made fails its item without a
  // question (an exception ends the run).
  void Finish(bool asking) {
    while (!waiting_.empty()) ReportOldest(asking);
  }

 private:
  // Whether an item (or a folder) meets the log's own name: it goes by the
  // first renamed name ("Recovery[1].log"), where the overwrite mode
  // applies as anywhere: the log is never replaced, nor made a folder's
  // name.
  bool MeetsLog(const WString& p) const {
    return !logPath_.empty() && p.size() >= logPath_.size() &&
           SameChars(WStringView(p).substr(0, logPath_.size()), logPath_) &&
           (p.size() == logPath_.size() || p[logPath_.size()] == u'/');
  }
  WString BesideLog(const WString& p) const { return logAlias_ + p.substr(logPath_.size()); }
  bool Busy() const { return !waiting_.empty(); }
  // Reports everything handled; false when the run stopped meanwhile.
  bool Settle() {
    Finish(true);
    return !engine_->StopRequested();
  }
  // The item, up to its report; its files to the pool when `mayPool`.
  // Nested: an item handled again while the pool is known idle (its files
  // could not be made): nothing is waited for. False when the run stopped
  // first.
  bool Process(const RecoveryListEntry& e, Handled* h, bool mayPool, bool nested);
  // The folder's check (CheckFolderOnce), the last folder's kept at hand:
  // items of one folder mostly come together.
  int FolderCheck(WStringView folder, const WString& path, bool* known) {
    if (IsLastFolder(folder)) {
      *known = true;
      if (lastFolder_->second < 0) ErrorMsg(u"The destination folder could not be made.");
      return lastFolder_->second == 1 ? 0 : lastFolder_->second;
    }
    const WString f(folder);
    *known = checkedFolders_.count(f) != 0;
    const int check = CheckFolderOnce(checkedFolders_, root_, f, path);
    lastFolder_ = &*checkedFolders_.find(f);
    return check;
  }
  bool IsLastFolder(WStringView folder) const { return lastFolder_ && SameChars(lastFolder_->first, folder); }
  void ForgetFolder(WStringView folder) {
    checkedFolders_.erase(WString(folder));
    lastFolder_ = nullptr;
  }
  // Whether the name may be taken by something else than this run's
  // files: not for a name in a folder this run made (the folder checked
  // last), unless the run wrote it.
  bool MayExist(uint64_t key) const { return !lastFolder_ || lastFolder_->second != 1 || runPaths_.Has(key); }
  static uint64_t PathKey(WStringView p) { return std::hash<WStringView>()(p) | 1; }
  // Whether the folder, or one above it below the destination, has the
  // name of a file the pool may still be making.
  bool FolderMeetsFileInFlight(WStringView folder) const {
    if (inFlight_.empty()) return false;
    WStringView f = folder;
    while (f.size() > root_.size()) {
      if (inFlight_.Has(PathKey(f))) return true;
      const size_t slash = f.rfind(u'/');
      if (slash == WStringView::npos) break;
      f = f.substr(0, slash);
    }
    return false;
  }
  // "Saving name to folder" for the view, at most every 50 ms (the view
  // shows it once a second): formatting it for each of many small files
  // cost more than writing them.
  void ShowProgress(WStringView path, WStringView folder) {
    const int64_t now = SteadyNowNs();
    if (progressShown_ && now - progressAt_ < kProgressEveryNs) return;
    progressShown_ = true;
    progressAt_ = now;
    const WString progress = FormatW(Msg(558), path.substr(folder.size() + 1), folder);
    theProgressAndStats().SetProgressText(progress);
    view_->ProgressText(4, progress);
  }
  void ReportOldest(bool asking);
  void Report(Handled& h) {
    ReportItem(view_, send_, *engine_->totals, h.entry, h.node, h.Written(), h.result, h.skipped, h.badExtent,
               h.identical, h.why);
  }
  // Removes the files the pool made for an item.
  void RemoveMade(Handled& h) {
    for (auto& f : h.files)
      if (f->made) ::unlink(f->utf8.c_str());
  }
  void Release(Handled& h) {
    for (auto& f : h.files) {
      inFlight_.Remove(f->key);
      pool_.Recycle(std::move(f));
    }
    h.files.clear();
    waitingBytes_ -= h.bytes;
    h.bytes = 0;
  }

  const RecoveryRequest& request_;
  NTFSObj* engine_;
  ViewSink* view_;
  SendObj* send_;
  const WString& root_;
  WString logPath_, logAlias_;
  CHashFile hash_;
  std::unordered_map<WString, int> checkedFolders_;
  const std::pair<const WString, int>* lastFolder_ = nullptr;
  WritePool pool_;
  HandledRing waiting_{kMaxWaitingItems + 1};
  // Keys of the paths of files the pool may still be making, with their
  // counts (a key two paths share only makes the driver wait).
  KeyCounts inFlight_;
  // Keys of the names this run wrote in folders it made (a key that two
  // names share only makes the driver look).
  KeyCounts runPaths_;
  uint64_t waitingBytes_ = 0;
  uint64_t answers_ = 0;  // Yes answers to the disk-full question so far
  static constexpr int64_t kProgressEveryNs = 50'000'000;
  bool progressShown_ = false;
  int64_t progressAt_ = 0;
};

// One piece: the item's steps (refusal, folder, target, write, disk-full retry) fall through to one report.
bool RecoveryRun::Process(const RecoveryListEntry& e, Handled* h, bool mayPool, bool nested) {
  theTrace().ClearLastError(Msg(252));
  cnode* node = engine_->nodes->GetAt(e.nodeIndex);
  WString aliased;
  if (MeetsLog(e.destinationPath)) aliased = BesideLog(e.destinationPath);
  if (engine_->safeDestinationNames) aliased = WindowsSafeBelow(root_, aliased.empty() ? e.destinationPath : aliased);
  const WString& path = aliased.empty() ? e.destinationPath : aliased;
  const WStringView folder = FolderView(path);
  int result = -1;
  bool skipped = false, badExtent = false, asked = false, identical = false;
  // The name the item was written under (a renamed one when a file of its
  // name was there): the log names what is on the disk.
  const WString* written = &path;
  WString renamed;  // the name written when not the item's own
  if (!node) {
    VErrorMsg(u"Item %d is not in the scan's results.", int32_t(e.nodeIndex));
  } else if (path.size() >= kMaxPathChars) {
    ErrorMsg(Msg(24));
  } else if (IsLinkWithoutData(*node)) {
    // A link is listed, never written: a deliberate skip.
    skipped = true;
    VErrorMsg(Msg(505).c_str(), path);
  } else if (!IsBelowRoot(root_, path) || folder.empty()) {
    // Never written anywhere but below the destination folder.
    skipped = true;
    ErrorMsg(u"The destination path does not lie inside the destination folder: the item is skipped.");
  } else if (IsRefusedItem(*node, path)) {
    skipped = true;
  } else {
    ShowProgress(path, folder);
    // A name a file being made has is looked at only once the pool is
    // done; a folder met for the first time is made at once, unless a file
    // being made lies on its way (has its name or one above it), or the
    // destination had no room for it (the pool's files first, then the
    // question in the items' order).
    const bool settle = Busy() && !nested;
    const uint64_t key = PathKey(path);
    const bool last = IsLastFolder(folder);
    if (settle && ((!last && FolderMeetsFileInFlight(folder)) || inFlight_.Has(key)) && !Settle()) return false;
    bool known = false;
    int check = FolderCheck(folder, path, &known);
    if (check < 0 && !known && Busy() && !nested && IsFullCode(theTrace().LastErrorCode())) {
      if (!Settle()) return false;
      ForgetFolder(folder);
      check = FolderCheck(folder, path, &known);
    }
    int64_t listed = 0;
    const bool restart = engine_->Options().IsListedFileWithSize(path, &listed) && listed > 0;
    // A small file may go to the pool, which makes it only where nothing
    // has its name (O_EXCL).
    const bool poolable = mayPool && pool_.Threads() && !restart && !node->IsDirectory() &&
                          node->size <= RecFile::kDeferBytes && !engine_->Options().skipFilesOnBadExtents;
    // Such a file in a folder this run made, of a name the run did not
    // write, is free: not looked up (a lookup of a new name waits for the
    // folder's lock, which the pool's threads take to make files in it).
    Existing ex;
    if (!poolable || check < 0 || MayExist(key)) ex = Probe(path);
    // A name taken: the overwrite mode looks at the destination.
    if (ex.exists && Busy() && !nested) {
      if (!Settle()) return false;
      ex = Probe(path);
    }
    bool hashed = false;
    const Choice choice =
        check >= 0 ? ChooseTarget(request_, node, path, check, ex, restart, &hash_, &renamed, &hashed) : Choice::Fail;
    const WString& target = renamed.empty() ? path : renamed;
    // A small file straight to its own name goes to the pool; anything
    // else is written here, after the files before it.
    const bool pooled = poolable && choice == Choice::Straight && renamed.empty() && !hashed;
    if (choice != Choice::Skip && choice != Choice::Fail && !pooled && Busy() && !nested && !Settle()) return false;
    if (choice == Choice::Skip) skipped = true;
    else if (choice != Choice::Fail) {
      RecFile& writer = ThreadRecFile();
      writer.SetWritePool(pooled ? &pool_ : nullptr);
      result =
          WriteItem(request_, e, node, root_, folder, target, choice, hashed ? &hash_ : nullptr, &badExtent, &asked);
      writer.SetWritePool(nullptr);
      pool_.TakeCollected(&h->files);
      if (result < 0) {
        for (auto& f : h->files) pool_.Recycle(std::move(f));
        h->files.clear();
      }
      // A file made at once (larger than the pool keeps) found its name
      // taken: the item is handled again, looking first.
      if (pool_.TakeExisting()) {
        h->existed = true;
        return true;
      }
    }
    if (choice == Choice::Straight || choice == Choice::Temporary) {
      written = &target;
      const uint64_t targetKey = renamed.empty() ? key : PathKey(target);
      for (const auto& f : h->files) f->key = SameChars(f->path, target) ? targetKey : PathKey(f->path);
      // The folder may have been forgotten meanwhile (a full destination).
      if (IsLastFolder(folder) && lastFolder_->second == 1) {
        runPaths_.Add(targetKey);
        for (const auto& f : h->files)
          if (f->key != targetKey) runPaths_.Add(f->key);
      }
    }
    // Saved again under a new name: an earlier renamed copy may already
    // hold the same bytes.
    if (result == 0 && !badExtent && !renamed.empty() && !node->IsDirectory() &&
        request_.overwriteMode != kOverwriteReplace && EqualsAnEarlierCopy(path, target)) {
      ::unlink(ToUtf8(target).c_str());
      ErrorMsg(Msg(468));
      result = -1;
    }
    // A file identical to the item is already there: nothing needed
    // saving, and nothing was written.
    if (result < 0 && !skipped && LastErrorText() == Msg(468)) {
      skipped = identical = true;
      written = &path;
    }
    // A folder that could not be made for want of room asks too.
    if (result < 0 && !skipped && !asked && IsFullCode(theTrace().LastErrorCode())) {
      const WString why = LastErrorText();
      if (AskDiskFull(request_, path)) ForgetFolder(folder);
      else ErrorMsg(why);
    }
    h->folderKey = PathKey(folder);
  }
  h->node = node;
  if (written != &e.destinationPath) h->written = *written;
  h->result = result;
  h->skipped = skipped;
  h->badExtent = badExtent;
  h->identical = identical;
  // The reason is said for all but a file saved whole.
  if (result != 0 || skipped || badExtent) h->why = LastErrorText();
  return true;
}

bool RecoveryRun::Handle(RecoveryListEntry& e) {
  Handled& h = waiting_.Next();
  h.Reset();
  if (!Process(e, &h, true, false)) return false;
  if (h.existed) {
    h.Reset();
    if (!Process(e, &h, false, false)) return false;
  }
  h.entry = std::move(e);
  if (h.files.empty() && waiting_.empty()) {
    Report(h);
    return true;
  }
  // A file of this item has the name of one still being made (a named
  // stream's file, "name:stream"): that one first.
  for (const auto& f : h.files) {
    if (!f->key) f->key = PathKey(f->path);
    if (inFlight_.Has(f->key) && !Settle()) {
      for (auto& g : h.files) pool_.Recycle(std::move(g));
      h.files.clear();
      return false;
    }
  }
  for (const auto& f : h.files) {
    inFlight_.Add(f->key);
    h.bytes += f->bytes.size();
    f->folder = h.folderKey;
    pool_.Submit(f.get());
  }
  h.answers = answers_;
  waitingBytes_ += h.bytes;
  waiting_.Commit();
  // Those made by now are reported; the reading side waits for the oldest
  // when too many are waiting. It waits until a quarter of them are made,
  // not for each in turn: one wake-up for many files.
  if (!waiting_.front().Made() && (waiting_.size() > kMaxWaitingItems || waitingBytes_ > kMaxWaitingBytes)) {
    for (size_t i = waiting_.size() / 4 + 1; i-- > 0;)
      if (!waiting_[i].files.empty()) {
        pool_.WaitFor(waiting_[i].files.back().get());
        break;
      }
  }
  while (!waiting_.empty() &&
         (waiting_.front().Made() || waiting_.size() > kMaxWaitingItems || waitingBytes_ > kMaxWaitingBytes))
    ReportOldest(true);
  return true;
}

void RecoveryRun::ReportOldest(bool asking) {
  // Off the ring first; its slot is not used again before the next item.
  Handled& h = waiting_.front();
  waiting_.PopFront();
  for (auto& f : h.files) pool_.WaitFor(f.get());
  const DeferredFile* failed = nullptr;
  for (const auto& f : h.files)
    if (f->error) {
      failed = f.get();
      break;
    }
  if (failed && failed->error == EEXIST && !failed->made) {
    // A name the pool was to make without looking was taken (not by this
    // run): the item is handled again here, looking first, once the pool
    // has made what was handed to it.
    RemoveMade(h);
    Release(h);
    for (size_t i = 0; i < waiting_.size(); i++)
      for (auto& f : waiting_[i].files) pool_.WaitFor(f.get());
    Handled again;
    if (!Process(h.entry, &again, false, true)) return;
    again.entry = std::move(h.entry);
    Report(again);
    theTrace().ClearLastError(Msg(252));
    return;
  }
  if (failed) {
    // The item's files all go, as after a failed write here.
    RemoveMade(h);
    if (failed->written) {
      RecFile::SetWriteError(failed->path, failed->error, failed->partial);
    } else {
      errno = failed->error;
      ErrorMsg(nullptr, failed->path.c_str());
    }
    h.result = -1;
    const bool full = IsFullCode(theTrace().LastErrorCode());
    const WString written = h.Written();
    if (full && asking && h.answers < answers_) {
      // Room was made after this file went to the pool: it is written
      // again, as it would have been after the answer.
      Release(h);
      bool asked = false;
      h.result = WriteItem(request_, h.entry, h.node, root_, FolderView(written), written, Choice::Straight, nullptr,
                           &h.badExtent, &asked);
    } else if (full && asking) {
      // Every later item waits: the question comes in the items' order.
      for (size_t i = 0; i < waiting_.size(); i++)
        for (auto& f : waiting_[i].files) pool_.WaitFor(f.get());
      if (AskDiskFull(request_, written)) {
        answers_++;
        Release(h);
        bool asked = true;
        h.result = WriteItem(request_, h.entry, h.node, root_, FolderView(written), written, Choice::Straight, nullptr,
                             &h.badExtent, &asked, 1);
      } else {
        // The run stops here: what the pool made for later items goes.
        for (size_t i = 0; i < waiting_.size(); i++) {
          RemoveMade(waiting_[i]);
          Release(waiting_[i]);
        }
        waiting_.Clear();
      }
    }
    h.why = LastErrorText();
  }
  Release(h);
  Report(h);
  theTrace().ClearLastError(Msg(252));
}

}  // namespace

void SetRecoveryStartHook(RecoveryStartHook hook) { g_recoveryStartHook = hook; }

int RecoverFS(const RecoveryRequest& request, ViewSink* view, SendObj* send, RecoveryTotals& totals) {
  TRACE_FN("RecoverFS");
  NTFSObj* engine = request.engine;
  if (RecoveryStartHook hook = g_recoveryStartHook.load()) hook(engine ? engine->drive : nullptr);
  totals.Reset();
  CProgressAndStats& stats = theProgressAndStats();
  const WString& root = request.destination;
  // Every way out (end of the lists, time-out, stop, an exception from a
  // writer) hands the results made so far to the view and to the log.
  struct ExitFlush {
    SendObj* send = nullptr;
    bool armed = false;
    ~ExitFlush() {
      if (armed && send) send->SendMsg2(6000, kCodeStatusEdge, false);
      FlushRecoveryLog();
    }
  } exitFlush;
  exitFlush.send = send;
  if (!engine || !engine->nodes || root.empty() || !view) {
    ErrorMsg(u"Nothing to recover: no scan results or no destination folder.");
    return 0;
  }
  // Nothing is made on the destination before it has passed the check: a
  // folder made first would already be a write to the source.
  if (engine->drive && !engine->drive->IsSafeVolume(root)) {
    ErrorMsg(Msg(292));
    totals.failed++;
    ShowError(u"%s", Msg(292));
    return 0;
  }
  // The destination folder's own chain (the "x" stands for a file).
  CheckPath(root + u"/x");
  // What the volumes' read windows hold may be older than the source.
  for (CVol* v : engine->volumes)
    if (auto* nv = dynamic_cast<NTFSVol*>(v)) nv->recoveryWindow.reset();
  if (engine->defaultVolume) engine->defaultVolume->recoveryWindow.reset();
  stats.phase = 3;
  std::vector<RecoveryListEntry> lists[2];
  int current = 0;
  TracePrintfA("Requesting rec list 0\n");
  if (!NextList(view, lists[0]) || lists[0].empty()) return 0;
  if (send) send->SendMsg2(0, kCodeStatusEdge, true);
  exitFlush.armed = true;
  if (!RecoveryLogIsOpen())
    view->LogLine(u"No recovery log could be made in the destination folder: recovering without one.");

  RecoveryRun run(request, view, send);
  try {
    bool ended = false;
    while (!ended) {
      std::vector<RecoveryListEntry>& list = lists[current];
      const bool full = list.size() == size_t(kRecoveryListSize);
      for (size_t k = 0; k < list.size() && !ended; k++) {
        RecoveryListEntry& e = list[k];
        if (!run.Handle(e)) break;
        theTrace().ClearLastError(Msg(252));
        engine->WaitWhilePaused();
        if (engine->StopRequested()) ended = true;
        e.destinationPath.clear();
      }
      if (ended || engine->StopRequested() || !full) break;
      // The next list; the results so far still go out when it does not come.
      const int other = 1 - current;
      TracePrintfA("Requesting rec list %ld\n", int32_t(other));
      if (!NextList(view, lists[other]) || lists[other].empty()) break;
      current = other;
    }
    run.Finish(true);
  } catch (...) {
    // What was handed to the pool is made and reported before the error
    // ends the run.
    run.Finish(false);
    throw;
  }
  return 0;
}
