// The status panel tells how far each phase is from the work it has done:
// the volume search, the Quick Scan of NTFS, FAT32 and ext4 images, and the
// save. A read late in each phase is held: while it waits the bar stands
// between 0 and 100 %. The bar never goes back, and a time left is shown
// only once the bar has moved. Nothing here is timed.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ProgressStats.h"
#include "foundation/Messages.h"
#include "tests/support/FaultySource.h"
#include "tests/uiqt/MainRoad.h"
#include "ui/MainFrame.h"
#include "ui/StatusDlg.h"
#include "ui/core/Activity.h"
#include "ui/core/CommandIds.h"

namespace {

// What the panel showed at one moment.
struct Seen {
  int bar = 0;
  QString rate, remaining;
};

// Every few milliseconds while a run goes: what the panel shows, and a held
// read let go once the panel has shown the bar it had then (the panel
// publishes on its own clock).
class PanelWatch {
 public:
  PanelWatch(CStatusDlg* dlg, std::shared_ptr<FaultState> state) : dlg_(dlg), state_(std::move(state)) {
    QObject::connect(&beat_, &QTimer::timeout, [this] { Beat(); });
    beat_.setInterval(10);
    beat_.start();
  }
  void Beat() {
    if (g_activityCode.load() == kActivityIdle) return;
    Seen s;
    s.bar = dlg_->ControlText(CStatusDlg::kBar).toInt();
    s.rate = dlg_->ControlText(CStatusDlg::kRateValue);
    s.remaining = dlg_->ControlText(CStatusDlg::kRemainingValue);
    seen.push_back(s);
    bool held = false;
    size_t call = 0;
    {
      std::lock_guard<std::mutex> lock(state_->m);
      held = state_->hanging > 0;
      call = state_->hangAtCall;
    }
    // A read let go may not have woken yet (a busy machine): it is the one
    // let go, not another held read.
    if (!held || call == letGo_) return;
    // Until the panel shows a bar and a rate, a few of its clock ticks at
    // most (counted in looks).
    if ((s.bar == 0 || s.rate.isEmpty()) && ++heldLooks_ < 300) return;
    heldBars.push_back(s.bar);
    heldLooks_ = 0;
    letGo_ = call;
    state_->Release();
  }
  std::vector<Seen> seen;
  std::vector<int> heldBars;  // the bar while each held read waited

 private:
  CStatusDlg* dlg_;
  std::shared_ptr<FaultState> state_;
  QTimer beat_;
  int heldLooks_ = 0;
  size_t letGo_ = 0;  // the held read's call last let go
};

// The bar never went back, and every time left shown came after it had
// moved.
void ExpectHonestBar(const std::vector<Seen>& seen) {
  int last = 0;
  const QString calculating = ToQ(Msg(635));
  for (const Seen& s : seen) {
    EXPECT_GE(s.bar, last) << "the bar went back";
    last = std::max(last, s.bar);
    if (!s.remaining.isEmpty() && s.remaining != calculating) {
      EXPECT_GT(s.bar, 0) << "a time left (" << s.remaining.toStdString() << ") before any progress";
    }
  }
}

void ExpectBetween(int bar, const char* phase) {
  EXPECT_GT(bar, 0) << phase << ": the bar had not moved";
  EXPECT_LT(bar, 100) << phase;
}

class ProgressWindowTest : public MainRoadTest {
 protected:
  CStatusDlg* Panel() { return app.MainFrame()->StatusDialog(); }
};

struct Source {
  const char* name;
  std::function<std::string()> image;
};

TEST_F(ProgressWindowTest, SearchAndQuickScanShowTheWorkDone) {
  const Source sources[] = {
      {"NTFS", [] { return ntfs_fixture::Image("bigdir"); }},
      {"FAT32",
       [] {
         const std::string f = FixtureFolder("make_fat_images.sh");
         return f.empty() ? f : f + "/fat32.img";
       }},
      {"ext4",
       [] {
         const std::string f = FixtureFolder("make_ext.sh");
         return f.empty() ? f : f + "/ext-e4.img";
       }},
  };
  int ran = 0;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const std::string img = source.image();
    if (img.empty()) continue;  // its tools are missing here
    auto state = std::make_shared<FaultState>();
    FaultyOpener opener(state);
    // A first run counts the reads of the search and of the scan; the
    // second holds the read two before each phase's last.
    size_t searchReads = 0, scanReads = 0;
    for (int run = 0; run < 2; run++) {
      SCOPED_TRACE(run);
      View()->ClearResults();
      Pick(img);
      if (HasFatalFailure()) return;
      const size_t before = state->CallCount();
      size_t chosenAt = 0;
      auto holdAt = [&](size_t call) {
        std::lock_guard<std::mutex> lock(state->m);
        state->released = false;
        state->hangAtCall = call;
      };
      if (run == 1) holdAt(before + std::max<size_t>(1, searchReads - 2));
      std::unique_ptr<PanelWatch> watch = std::make_unique<PanelWatch>(Panel(), state);
      std::vector<int> searchBars;
      std::vector<Seen> searchSeen;
      handlers["CBootSect"] = [&](QDialog&) {
        chosenAt = state->CallCount();
        searchBars = std::move(watch->heldBars);
        watch->heldBars.clear();
        searchSeen = std::move(watch->seen);
        watch->seen.clear();
        if (run == 1) holdAt(chosenAt + std::max<size_t>(1, scanReads - 2));
        return int(QDialog::Accepted);
      };
      View()->OnCommand(cmd::kScan);
      WaitIdle();
      handlers.erase("CBootSect");
      ASSERT_GT(chosenAt, 0u) << "the volume choice came";
      EXPECT_GT(View()->ListRows(), 0);
      ExpectHonestBar(searchSeen);
      ExpectHonestBar(watch->seen);
      if (run == 0) {
        searchReads = chosenAt - before;
        scanReads = state->CallCount() - chosenAt;
        continue;
      }
      ASSERT_EQ(searchBars.size(), 1u) << "the search's read was held";
      ASSERT_EQ(watch->heldBars.size(), 1u) << "the scan's read was held";
      ExpectBetween(searchBars[0], "volume search");
      ExpectBetween(watch->heldBars[0], "Quick Scan");
    }
    View()->ClearResults();
    ran++;
  }
  if (ran == 0) GTEST_SKIP() << "no image could be made here";
}

// The save counts the bytes it has written as it goes: the bar and the rate
// move while the files are written, not only when a batch of results comes
// back.
TEST_F(ProgressWindowTest, SaveShowsTheBytesWritten) {
  IMAGE_OR_SKIP(img, "basic");
  auto state = std::make_shared<FaultState>();
  FaultyOpener opener(state);
  ScanImage(img);
  ASSERT_GT(View()->ListRows(), 0);
  View()->List()->CheckAll(true);
  // A first save counts its reads; the second holds one in the middle.
  size_t reads = 0;
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    const size_t before = state->CallCount();
    {
      std::lock_guard<std::mutex> lock(state->m);
      state->released = false;
      state->hangAtCall = run == 1 ? before + std::max<size_t>(1, reads / 2) : 0;
    }
    PanelWatch watch(Panel(), state);
    Save(TempDir("save"));
    ExpectHonestBar(watch.seen);
    if (run == 0) {
      reads = state->CallCount() - before;
      ASSERT_GT(reads, 2u);
      continue;
    }
    ASSERT_EQ(watch.heldBars.size(), 1u) << "the save's read was held";
    ExpectBetween(watch.heldBars[0], "save");
    bool bytes = false;
    for (const Seen& s : watch.seen)
      if (!s.rate.isEmpty() && !s.rate.startsWith(QStringLiteral("0 byte"))) bytes = true;
    EXPECT_TRUE(bytes) << "the rate counted no byte written";
  }
}

}  // namespace
