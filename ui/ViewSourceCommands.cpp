// The main view's option and source commands: Partial Scan, Sector
// Exclusion, Volume Affiliation, Overwrite Mode, the chained-image and set
// wizards, Disk Image Create, and the questions a scan, a source pick and a
// save ask around them (volume choice, usage tip, 4K sectors, exclusion
// review, affiliation). Each runs its dialog through RunDialog and stores the
// answer; the rules live in the dialogs' controllers.
#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <thread>

#include "engine/Engine.h"
#include "engine/ProgressStats.h"
#include "engine/RecoverDriver.h"
#include "foundation/AppState.h"
#include "foundation/Messages.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "platform/Events.h"
#include "platform/Format.h"
#include "resources/Icons.h"
#include "storage/DiskList.h"
#include "storage/Drive.h"
#include "storage/ImageFiles.h"
#include "storage/RDrive.h"
#include "storage/RaidSettings.h"
#include "ui/DelvoraView.h"
#include "ui/LookInCb.h"
#include "ui/MainFrame.h"
#include "ui/OptionDialogs.h"
#include "ui/OwnButtons.h"
#include "ui/PromptDialogs.h"
#include "ui/QtPrompt.h"
#include "ui/SourceDialogs.h"
#include "ui/StatusDlg.h"
#include "ui/SupportDialog.h"
#include "ui/TraceDialog.h"
#include "ui/VolumeDialogs.h"
#include "ui/core/Activity.h"
#include "ui/core/CommandIds.h"
#include "ui/core/OptionRules.h"
#include "volumes/Volume.h"
#include "volumes/VolumeSearch.h"

namespace {

// Holds the Disk Image Create opener in a function-local static. It stays empty until
// SetDiskImageDialog stores one, and while it is empty the command does nothing.
std::function<void(QWidget*)>& DiskImageDialog() {
  static std::function<void(QWidget*)> open;
  return open;
}

}  // namespace

// Replaces the stored opener. An empty function turns kDiskImageCreate back into a no-op, unless
// the support option sends it to OnSupportCommand.
void SetDiskImageDialog(std::function<void(QWidget*)> open) { DiskImageDialog() = std::move(open); }

// Returns true for every id it recognises, even when the current activity blocks the action, so
// the caller counts the command as handled. It returns false only for ids outside this switch.
bool CDelvoraView::OnOptionCommand(int id) {
  // Reads the activity code once for the whole dispatch. Most commands need it idle. Overwrite
  // Mode is refused only during recovery. Partial Scan and Trace run in any activity.
  const int activity = g_activityCode.load();
  switch (id) {
    case cmd::kPartialScan:
      OnPartialScan();
      return true;
    case cmd::kSectorExclusion:
      if (activity == kActivityIdle) OnSectorExclusion();
      return true;
    case cmd::kVolumeAffiliation:
      if (activity == kActivityIdle) RunVolumeAffiliation();
      return true;
    case cmd::kOverwriteMode:
      if (activity != kActivityRecovery) OnOverwriteMode();
      return true;
    case cmd::kLoadVmdk:
    case cmd::kLoadVhd:
      if (activity == kActivityIdle) OnLoadChain(id == cmd::kLoadVhd);
      return true;
    case cmd::kAdvancedVolumes:
      if (activity == kActivityIdle) OnAdvancedVolumes();
      return true;
    case cmd::kDiskImageCreate:
      // Needs an idle activity and an open drive. When the support option is set, the support
      // dialog replaces the image dialog.
      if (activity != kActivityIdle || !g_currentDrive) return true;
      if (g_appState && g_appState->supportOption) OnSupportCommand();
      else if (DiskImageDialog()) DiskImageDialog()(this);
      return true;
    case cmd::kTrace: OnTrace(); return true;
    default:
      return false;
  }
}

// The stored limit is a uint32_t, but the dialog takes an int32_t, so it is clamped. For example,
// 4000000000 is shown as 2147483647 and is stored back that way if OK is pressed. Without app
// state the dialog shows 0..2147483647 and nothing is written back.
void CDelvoraView::OnPartialScan() {
  CRange dlg(this);
  dlg.SetRange(g_appState ? g_appState->searchFirst : 0,
               g_appState ? int32_t(std::min<uint32_t>(g_appState->searchLimit, 2147483647u)) : 2147483647);
  if (RunDialog(dlg) != QDialog::Accepted || !g_appState) return;
  g_appState->searchFirst = dlg.Skip();
  g_appState->searchLimit = uint32_t(dlg.Maximum());
}

// Returns false when there is no record for the name, no current drive, or the user cancels. The
// bounds are in bytes with sector-sized steps: 1000 sectors of 512 bytes give 0..512000 in steps
// of 512. The record's ranges are replaced only on OK.
bool CDelvoraView::RunExclusionDialog(const WString& name) {
  DrvInfo* info = theDrvAttr().FindDrvInfo(name);
  if (!info || !g_currentDrive) return false;
  CExclusiveRangeDlg dlg(this);
  dlg.SetRanges(info->exclusions.get());
  dlg.SetBounds(0, g_currentDrive->SectorCount() * uint64_t(g_currentDrive->SectorSize()),
                g_currentDrive->SectorSize());
  dlg.SetDriveName(name);
  if (RunDialog(dlg) != QDialog::Accepted) return false;
  info->exclusions = dlg.TakeResult();
  return true;
}

void CDelvoraView::OnSectorExclusion() {
  if (currentSource_.empty()) return;
  // For a source where exclusions do not apply, message 168 is shown instead of the dialog.
  if (!ExclusionApplies(currentSource_)) {
    ShowError(u"%s", Msg(168));
    return;
  }
  RunExclusionDialog(currentSource_);
}

// Builds one AffiliationVolume per volume index. Where VolumeAt returns null it pushes a default
// entry, so the dialog's rows stay aligned with the drive's volume indices.
bool CDelvoraView::RunVolumeAffiliation() {
  Drive* d = g_currentDrive;
  if (!d) return false;
  std::vector<AffiliationVolume> volumes;
  for (uint32_t i = 0; i < VolumeCount(*d); i++) {
    const CVol* v = VolumeAt(*d, i);
    AffiliationVolume a;
    if (v) {
      a.startSector = int64_t(v->startSector);
      a.sectorCount = int64_t(v->sizeSectors);
      a.sizeOverride = int64_t(v->sizeOverride);
    }
    volumes.push_back(a);
  }
  // DefaultAffiliation seeds the answer from the previous answer, whether the name maps to a
  // physical drive number, the drive's default boot sector and its sector count.
  const bool physical = Drive::PhysicalDriveNumber(d->Name()) >= 0;
  affiliation_ = DefaultAffiliation(affiliation_, physical, d->DefaultBootSector(), int64_t(d->SectorCount()));
  CSelectVP dlg(this);
  dlg.SetVolumes(std::move(volumes), d->SectorSize(), int64_t(d->SectorCount()));
  dlg.SetAnswer(affiliation_);
  if (RunDialog(dlg) != QDialog::Accepted) return false;
  affiliation_ = dlg.Answer();
  const std::vector<int64_t>& overrides = dlg.Overrides();
  // Writes the overrides back by index, bounded by both lists. A shorter override list leaves the
  // later volumes' overrides untouched.
  for (uint32_t i = 0; i < VolumeCount(*d) && i < overrides.size(); i++)
    if (CVol* v = VolumeAt(*d, i)) v->sizeOverride = uint64_t(overrides[i]);
  return true;
}

void CDelvoraView::OnOverwriteMode() {
  CDuplicate dlg(this);
  dlg.SetHideNotEmpty();
  dlg.mode = overwriteMode_;
  dlg.always = OverwriteAlways() ? 1 : 0;
  if (RunDialog(dlg) != QDialog::Accepted) return;
  overwriteMode_ = uint8_t(dlg.mode);
  SetOverwriteAlways(dlg.always != 0);
}

void CDelvoraView::OnLoadChain(bool vhd, const WString& child, const WString& parent) {
  CChainDskImgsDlg dlg(this);
  dlg.SetVhd(vhd);
  if (!child.empty()) dlg.Rules().AddLink(child);
  if (!parent.empty()) dlg.SetBasePath(ToQ(parent));
  // An accepted dialog with an empty definition counts as a cancel.
  if (RunDialog(dlg) != QDialog::Accepted || dlg.Definition().empty()) return;
  const WString definition = dlg.Definition();
  if (lookIn_->FindRow(definition) < 0) {
    // Signals are blocked while the row is added, so adding it fires no Look-in handler. The
    // source is opened by the explicit OnLookInSelChange call below.
    const QSignalBlocker block(lookIn_);
    lookIn_->AddItem(ToQ(definition), 1, definition);
  }
  lookIn_->setCurrentIndex(lookIn_->FindRow(definition));
  OnLookInSelChange();
}

void CDelvoraView::OnAdvancedVolumes() {
  std::unique_ptr<MemberSourceInfo> info = MakeMachineMemberInfo();
  const int available = MachineDiskCount();
  WString typeText;
  int rotation = -1;
  WString schemaPath;
  WString definition;
  RaidSettings settings;
  try {
    // Each pass starts at the type page, restoring the previous type text and rotation. A later
    // page's Back (continue) returns here. Cancel on any page returns with nothing added.
    for (;;) {
      CAdvancedVolume kind(this);
      kind.SetTypeText(typeText);
      kind.SetRotation(rotation);
      kind.SetAvailableDisks(available);
      if (RunDialog(kind) != QDialog::Accepted) return;
      AdvancedVolumeRules& k = kind.Rules();
      typeText = kind.TypeText();
      rotation = k.rotation;
      const int type = k.TypeCode();
      // Type 2 ends on the CSpanned page. An empty definition there means Back.
      if (type == 2) {
        CSpanned span(this);
        span.SetSources(MachineMemberSources({3, 4, 8, 9}), info.get());
        if (RunDialog(span) != QDialog::Accepted) return;
        definition = span.Rules().definition;
        if (definition.empty()) continue;  // Back
        break;
      }
      int members = k.disks;
      // For type 8, a schema page comes before the RAID page. Its path is kept across Back passes,
      // and its disk count replaces the type page's.
      if (type == 8) {
        COpenSchemaFile schema(this);
        schema.SetPath(schemaPath);
        schema.SetAvailableDisks(available);
        if (RunDialog(schema) != QDialog::Accepted) return;
        if (schema.back) continue;
        schemaPath = schema.Rules().path;
        members = schema.Rules().disks;
      }
      // Types 3 and 8 get member sources filtered by the same list as the spanned page. Other
      // types pass an empty filter.
      CRAID raid(this);
      raid.SetParams(type, members, MachineMemberSources(type == 3 || type == 8 ? std::vector<int>{3, 4, 8, 9}
                                                                                : std::vector<int>{}),
                     info.get(), k.rotation, k.delay);
      if (RunDialog(raid) != QDialog::Accepted) return;
      if (raid.back) continue;
      definition = raid.Rules().definition;
      int coefficients = 0, order = 0;
      // The coefficient mode and order stay 0 unless a type 9 RAID page asks for the generator
      // page.
      if (type == 9 && raid.Rules().WantsGeneratorPage()) {
        CRAID6Settings gen(this);
        gen.SetRotation(k.rotation);
        if (RunDialog(gen) != QDialog::Accepted) return;
        if (gen.back) continue;
        coefficients = gen.Rules().CoefficientMode();
        order = gen.Rules().Order();
      }
      settings = SettingsFromPages(k.blockBytes, k.delay, k.rotation, coefficients, order,
                                   type == 8 ? WStringView(schemaPath) : WStringView());
      break;
    }
  } catch (const DvCodeError&) {
    ShowLastError();
    return;
  }
  if (definition.empty()) return;
  // A spanned set keeps no settings.
  if (Drive::IsRaid(definition)) SetRaidSettings(definition, settings);
  {
    const QSignalBlocker block(lookIn_);
    lookIn_->AddItem(ToQ(definition), 0, definition);
    theDrvAttr().AddDrvInfo(std::make_unique<DrvInfo>(definition));
    lookIn_->setCurrentIndex(lookIn_->FindRow(definition));
  }
  OnLookInSelChange();
  if (currentSource_ != definition) {
    // The source could not be opened: the row and its record go again.
    const int row = lookIn_->FindRow(definition);
    if (row >= 0) lookIn_->RemoveItem(row);
    theDrvAttr().DeleteDrvInfo(definition);
    RevertLookIn();
  }
}

// Returns false to cancel the scan. *chosen becomes true only when the volume choice was shown and
// accepted. It expects a current drive, which it dereferences directly.
bool CDelvoraView::ChooseVolumesBeforeScan(DrvInfo* info, bool* chosen) {
  Drive* d = g_currentDrive;
  *chosen = false;
  // A range counts as set when the record's first value is not -1.
  const bool hasRange = info && info->values64[0] != -1;
  if (WantsVolumeChoice(scanModeRadio_, d->IsVolumeDevice(), hasRange, false)) {
    // The last scan's engine keeps its own table (its results stay until
    // the scan really starts); the choice is made on a fresh one.
    std::shared_ptr<void> kept = d->volumeList;
    d->volumeList = std::make_shared<VolumeList>();
    WString error;
    bool stopped = false;
    // stopped separates a user stop from a failure. Only a failure's text is shown, and both put
    // the previous volume table back.
    bool ok = SearchVolumesLive(*d, &error, &stopped);
    if (ok) {
      CBootSect dlg(*d, this);
      ok = RunDialog(dlg) == QDialog::Accepted;
    } else if (!stopped) {
      ShowError(u"%s", error);
    }
    if (!ok) {
      d->volumeList = kept;
      return false;
    }
    *chosen = true;
    return true;
  }
  // The tip is considered only while usageTip is nonzero. The name of the first extent's disk goes
  // into the text. No cancels the scan. Yes clears usageTip so this drive does not ask again.
  if (d->usageTip) {
    const std::vector<DiskExtent> extents = theDrvList().GetVolumeExtents(d->DevicePath());
    if (WantsUsageTip(scanModeRadio_, d->IsVolumeDevice(), hasRange, d->usageTip, extents.size())) {
      const CPhysDisk* disk = extents.empty() ? nullptr : theDiskList().Disk(size_t(extents[0].diskNumber));
      const WString text = UsageTipText(FromQ(MessageOr(123, u"&Look in:")), disk ? disk->GetDisplayName() : WString(),
                                        d->Name());
      if (ShowMessage(kMbYesNo | kMbIconQuestion, u"%s", text) != kIdYes) return false;
      d->usageTip = 0;
    }
  }
  return true;
}

// The search reads the source, which on a failing disk takes minutes: it
// runs on a thread while the window stays live, its reads shown in the
// status panel and the Scan button (as Pause) its abort.
bool CDelvoraView::SearchVolumesLive(Drive& d, WString* error, bool* stopped) {
  *stopped = false;
  // The activity, busy count and button are switched before ApplyStepState, so the refreshed
  // controls reflect the running search.
  g_activityCode = kActivityScan;
  g_busyCounter++;
  if (g_appState) g_appState->stopRequested = 0;
  stopAsked_ = false;
  scanButton_->setText(ToQ(Msg(97)));
  scanButton_->setIcon(dvres::Icon(dvres::Image::Pause));
  ApplyStepState();
  // Resets the shared statistics to phase 1 at 0 percent with a new start time. The progress timer
  // then reports this search rather than a previous scan.
  CProgressAndStats& stats = theProgressAndStats();
  stats.phase = 1;
  stats.percent = 0;
  stats.startTicks = SteadyNowNs();
  stats.pausedSeconds = 0;
  stats.rateShown = true;
  stats.SetProgressText(FormatW(u"Looking for volumes on %s", d.DisplayName()));
  scanBytesBase_ = d.BytesRead();
  if (statusDlg_) {
    statusDlg_->ResetForRun();
    statusDlg_->ShowProgress(true);
    statusDlg_->show();
    frame_->RepositionStatusDialog();
  }
  frame_->SetProgressShown(true, 0);
  progressTimer_->start();

  // The window stays responsive inside this nested event loop until the worker asks it to quit.
  QEventLoop loop;
  std::atomic<bool> done{false};
  bool ok = true;
  // The panel's percentage is the share of the search's places looked at;
  // the timer takes it over as it publishes the counters.
  VolumeSearchProgress progress;
  // The progress object lives on this stack. The pointer is cleared right after the timer stops,
  // once the worker has been joined.
  searchProgress_ = &progress;
  // The worker captures locals by reference. They remain valid because join runs before the
  // function returns. Each caught error type becomes text: the last error text, the exception's
  // own text, or a fixed out-of-memory message.
  std::thread search([&] {
    try {
      ScanPartitions(d, &progress);
    } catch (const DvCodeError&) {
      ok = false;
      *error = LastErrorText();
    } catch (const DvTextError& e) {
      ok = false;
      *error = e.text;
    } catch (const std::bad_alloc&) {
      ok = false;
      *error = u"Not enough memory to look for volumes.";
    }
    done = true;
    // The quit is queued to the UI thread. If it arrives before exec starts, it waits in the queue
    // and still ends the loop.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // exec is skipped when the worker has already finished.
  if (!done) loop.exec();
  search.join();

  progressTimer_->stop();
  searchProgress_ = nullptr;
  *stopped = stopAsked_ || (g_appState && g_appState->stopRequested.load() != 0);
  stopAsked_ = false;
  if (g_appState) g_appState->stopRequested = 0;
  if (statusDlg_) statusDlg_->ShowProgress(false);
  frame_->SetProgressShown(false, 0);
  stats.rateShown = false;
  stats.phase = 0;
  stats.percent = 0;
  stats.SetProgressText(WString());
  if (frame_->statusBar()) frame_->statusBar()->showMessage(ToQ(Msg(172) + u" "));
  // Guarded so the busy counter cannot go below zero.
  if (g_busyCounter > 0) g_busyCounter--;
  g_activityCode = kActivityIdle;
  scanButton_->setText(ToQ(Msg(91)));
  scanButton_->setIcon(dvres::Icon(dvres::Image::Scan));
  scanEnabled_ = true;
  ApplyStepState();
  return ok && !*stopped;
}

// An image not forced to 512-byte sectors may ask, depending on its host sector size: Yes forces
// 4096, No forces 512. The record's last sector then becomes count minus 1 (2048 sectors give
// 2047). It is left alone for a drive with no sectors.
void CDelvoraView::AfterSourceOpened(Drive* drive, const WString& name) {
  if (WantsFourKQuestion(drive->IsImage() && !drive->Forced512(), drive->HostSectorSize())) {
    const int answer = ShowMessage(kMbYesNo | kMbIconQuestion, u"%s", Msg(663));
    drive->ForceSectorSize(answer == kIdYes ? 4096 : 512);
  }
  DrvInfo* info = theDrvAttr().FindDrvInfo(name);
  if (info && drive->SectorCount() > 0) info->values64[1] = int64_t(drive->SectorCount()) - 1;
  // The exclusion review depends on the name, whether the record already holds ranges, and whether
  // a session load is in progress.
  if (WantsExclusionReview(name, info && info->exclusions && info->exclusions->Count() > 0,
                           sessionLoadState_ != 0))
    RunExclusionDialog(name);
}

void CDelvoraView::ApplyAffiliation() {
  // Without an engine the stored affiliation is not applied.
  if (!g_engine) return;
  g_engine->SelectPartition(affiliation_.mode, affiliation_.volumeIndex, affiliation_.firstSector,
                            affiliation_.sectorCount);
}

void CDelvoraView::OnTrace() {
  // The switches change what is recorded, never the scan the user chose.
  CTraceDialog dialog(this);
  if (RunDialog(dialog) != QDialog::Accepted) return;
  // The scan mode stays the user's; the RAID diagnostics concern a RAID
  // set alone, and are announced only where they will run.
  if (traceRaid && traceIo && dynamic_cast<RDrive*>(g_currentDrive))
    ShowMessage(kMbIconInformation, u"%s", kRaidDiagnosticsNote);
}

void CDelvoraView::OnSupportCommand() {
  CMacroDialog dialog(this);
  // The dialog's result is ignored.
  RunDialog(dialog);
}
