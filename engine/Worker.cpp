#include "engine/Worker.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/CarvedFiles.h"
#include "engine/Engine.h"
#include "engine/ProgressStats.h"
#include "engine/RaidScan.h"
#include "engine/RecoverDriver.h"
#include "engine/SectorPass.h"
#include "engine/SendObj.h"
#include "engine/Session.h"
#include "engine/VolumeRecovery.h"
#include "filesystems/ntfs/NtfsVolume.h"
#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/Messages.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "foundation/Utilities.h"
#include "platform/Errors.h"
#include "platform/Events.h"
#include "storage/Drive.h"
#include "storage/PartitionTable.h"
#include "storage/RDrive.h"
#include "storage/SourceKind.h"
#include "storage/VolumeDefinition.h"
#include "volumes/Node.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFactory.h"
#include "volumes/VolumeFamily.h"
#include "volumes/VolumeSearch.h"

namespace {

// A scan that met read errors says so: the source, how far it got, how
// many reads failed and what it found. Empty when every read succeeded.
WString ReadErrorSummary(const Drive* drive, uint32_t errorsBefore, uint64_t found) {
  if (!drive || drive->TotalErrors() <= errorsBefore) return {};
  const uint32_t errors = drive->TotalErrors() - errorsBefore;
  WString where;
  if (drive->FirstErrorSector() >= 0) where = FormatW(u", the first in a read from sector %I64d", drive->FirstErrorSector());
  return FormatW(u"Reading %s failed %u times%s. The scan reached %d%% and found %I64d items; files in the "
                 u"unreadable areas may be missing or incomplete.",
                 drive->DisplayName(), errors, where, int(std::clamp(g_percentDone.load(), 0, 100)),
                 int64_t(found));
}

// The boot-sector search of a scan covers 2 MiB from its start.
constexpr uint32_t kSetupSearchBytes = 2097152;

// A source shorter than a volume on it (a partial image of a failing disk)
// is read as far as it goes; the rest reads as unreadable sectors.
void WarnOfShortSource(const NTFSObj& engine, ViewSink* view) {
  const Drive* d = engine.drive;
  if (!d || !view) return;
  for (size_t k = 0; k < engine.volumes.size(); k++) {
    const CVol* v = engine.volumes[k];
    if (!v || !engine.IsSelected(k) || !v->sizeSectors) continue;
    uint64_t sectors = 0;
    if (!ToDriveSectors(v->sizeSectors, v->sectorSize, d->SectorSize(), &sectors)) continue;
    const uint64_t have = d->SectorCount() > v->startSector ? d->SectorCount() - v->startSector : 0;
    if (sectors <= have) continue;
    view->LogLine(FormatW(u"The source is shorter than volume %d: its last %I64d of %I64d sectors are missing and "
                          u"read as unreadable.",
                          int32_t(k), int64_t(sectors - have), int64_t(sectors)));
  }
}

// Folders whose sectors came as zeros (a bad sector, a cut source): the
// files named there are missing from the results, and the log says where.
void NoteUnreadFolders(const NTFSObj& engine, ViewSink* view) {
  if (!view) return;
  for (size_t k = 0; k < engine.volumes.size(); k++) {
    const CVol* v = engine.volumes[k];
    if (!v || !engine.IsSelected(k) || !v->unreadFolderSectors) continue;
    view->LogLine(FormatW(
        u"%I64d sector(s) of folders of volume %d could not be read (a bad sector, an excluded range, or past the "
        u"end of the source): the file entries that lay there are lost.",
        int64_t(v->unreadFolderSectors), int32_t(k)));
  }
}

// What the family of each selected volume has to say of it, in the log:
// why it was not read, or the damage read around once it was.
void NoteFromFamilies(const NTFSObj& engine, ViewSink* view, WString (*FamilyVolumeOps::*say)(const CVol&)) {
  if (!view) return;
  for (size_t k = 0; k < engine.volumes.size(); k++) {
    const CVol* v = engine.volumes[k];
    const FamilyVolumeOps* ops = v && engine.IsSelected(k) ? FindVolumeOps(v->type) : nullptr;
    if (!ops || !(ops->*say)) continue;
    const WString note = (ops->*say)(*v);
    if (!note.empty()) view->LogLine(note);
  }
}

// The ordinary scan of the selected volumes, and in a Long Scan the sector
// pass and the families' mapping after it.
void ScanVolumes(NTFSObj& engine, uint8_t scanMode);

// Whether a family's options end the Long Scan before its sector pass.
bool EndsBeforeSectorPass(NTFSObj& engine) {
  for (const VolumeFamily* f : VolumeFamilies())
    if (f->scans && f->scans->endsBeforeSectorPass && f->scans->endsBeforeSectorPass(engine)) return true;
  return false;
}

// What the places where no volume was found hold that this version does
// not read (another disk-image format, an XFS or classic HFS volume, ...): each
// partition entry whose search found nothing, or the search's start on a
// source without a table.
std::vector<WString> ForeignContentNotes(Drive& drive, uint64_t start, bool* image) {
  std::vector<WString> notes;
  // Another disk-image format is the whole source: whatever the search
  // made of its clusters is not a disk.
  *image = false;
  if (const ForeignContent head = DescribeForeignContentAt(drive, 0); head.image) {
    *image = true;
    notes.push_back(ForeignImageRefusal(drive.DisplayName(), head.what));
    return notes;
  }
  const PartitionTable* table = drive.partitionTable.get();
  if (table && table->Count() > 0) {
    for (uint32_t i = 0; i < table->Count(); i++) {
      const PartitionEntry& e = table->Entry(i);
      if (e.searchResult) continue;
      const ForeignContent seen = DescribeForeignContentAt(drive, e.Start());
      if (!seen.what.empty())
        notes.push_back(FormatW(u"Partition %u of %s (at sector %I64d) holds %s, which this version does not read.",
                                i + 1, drive.DisplayName(), int64_t(e.Start()), seen.what));
    }
    return notes;
  }
  // A volume found where the probe looked is one a family reads.
  for (uint32_t i = 0; i < VolumeCount(drive); i++)
    if (const CVol* v = VolumeAt(drive, i);
        v && v->startSector == start && !(v->type == kVolNtfs && static_cast<const NTFSVol*>(v)->defaultVolume))
      return notes;
  const ForeignContent seen = DescribeForeignContentAt(drive, start);
  if (!seen.what.empty() && !seen.image)
    notes.push_back(FormatW(u"%s holds %s, which this version does not read.", drive.DisplayName(), seen.what));
  return notes;
}

// A RAID 5 set's parity holds whatever the order of its members and the
// rotation are, so its sample cannot tell a shuffled set: files in use
// whose clusters the volume's own metadata calls damaged can.
constexpr uint32_t kFewPoorFiles = 3;
// Nor can parity tell data chunks exchanged within their rows, and a
// volume whose boot sector survives may yield almost no file: the NTFS
// structure read through the set can. A damaged volume has a few records
// or units out of place; a wrong layout most of those in the chunks it
// misplaces.
constexpr uint32_t kFewMisplacedRecords = 4, kFewMisplacedUnits = 1, kFewMisplacedPages = 2;
void WarnOfRaidLayout(const NTFSObj& engine, ViewSink* view) {
  const auto* set = dynamic_cast<const RDrive*>(engine.drive);
  if (!set || !view || engine.StopRequested()) return;
  NtfsStructureSample seen;
  int64_t bitmapAt = -1;  // an NTFS volume whose $Bitmap read as damaged
  for (size_t k = 0; k < engine.volumes.size(); k++) {
    const CVol* v = engine.volumes[k];
    if (!v || v->type != kVolNtfs || !engine.IsSelected(k)) continue;
    const auto* ntfs = static_cast<const NTFSVol*>(v);
    if (ntfs->defaultVolume) continue;
    seen.records += ntfs->structure.records;
    seen.misplacedRecords += ntfs->structure.misplacedRecords;
    seen.units += ntfs->structure.units;
    seen.misplacedUnits += ntfs->structure.misplacedUnits;
    seen.pages += ntfs->structure.pages;
    seen.misplacedPages += ntfs->structure.misplacedPages;
    if (ntfs->structure.bitmapDamaged && bitmapAt < 0) bitmapAt = int64_t(ntfs->startSector);
  }
  const bool records =
      seen.misplacedRecords > kFewMisplacedRecords && uint64_t(seen.misplacedRecords) * 8 >= seen.records;
  const bool units = seen.misplacedUnits > kFewMisplacedUnits && uint64_t(seen.misplacedUnits) * 8 >= seen.units;
  const bool pages = seen.misplacedPages > kFewMisplacedPages && uint64_t(seen.misplacedPages) * 8 >= seen.pages;
  TracePrintfA("NTFS structure sample: %u of %u records, %u of %u compressed units, %u of %u log pages out of place\n",
               seen.misplacedRecords, seen.records, seen.misplacedUnits, seen.units, seen.misplacedPages, seen.pages);
  if (records || units || pages)
    view->LogLine(
        FormatW(u"Read through the set, %d of %d MFT records, %d of %d compressed units and %d of %d log "
                u"pages are not what the volume wrote there: the members, their order, the stripe size or "
                u"the rotation may be wrong.",
                int32_t(seen.misplacedRecords), int32_t(seen.records), int32_t(seen.misplacedUnits),
                int32_t(seen.units), int32_t(seen.misplacedPages), int32_t(seen.pages)));
  // A bitmap that frees its own volume's first clusters is what a wrong
  // layout reads, and it grades no file Poor: said in the Poor count's place.
  if (bitmapAt >= 0)
    view->LogLine(
        FormatW(u"Read through the set, the $Bitmap of the NTFS volume at sector %I64d calls the volume's "
                u"own boot sector or $MFT free: the members, their order, the stripe size or the rotation "
                u"may be wrong.",
                bitmapAt));
  if (set->RaidType() != kRaid5) return;
  const uint32_t poor = engine.livePoorFiles, live = engine.liveFiles;
  if (poor <= kFewPoorFiles || uint64_t(poor) * 10 < live) return;
  view->LogLine(
      FormatW(u"%d of %d files in use are graded Poor: the members, their order, the stripe size or the "
              u"rotation may be wrong.",
              int32_t(poor), int32_t(live)));
}

// What a scan that listed nothing looked at: the Long Scan's sectors (its
// range) and the volumes it found there (`volumes`), or the Quick Scan's
// volumes.
WString NothingFoundText(const Drive& drive, uint8_t scanMode, const AppState& options, uint32_t volumes) {
  if (scanMode == 0)
    return FormatW(u"The Quick Scan of %s found no file or folder in its volumes.", drive.DisplayName());
  const int64_t first = std::max<int64_t>(0, options.longScanFirstSector);
  const int64_t last = std::min(int64_t(drive.SectorCount()) - 1, options.longScanLastSector);
  const int64_t sectors = last >= first ? last - first + 1 : 0;
  if (volumes)
    return FormatW(
        u"The Long Scan read %I64d sectors (%I64d bytes) of %s: it found %u volume(s) there but no file or "
        u"folder in them, and recognised no file by its contents.",
        sectors, sectors * int64_t(drive.SectorSize()), drive.DisplayName(), volumes);
  return FormatW(u"The Long Scan read %I64d sectors (%I64d bytes) of %s and recognised nothing there: no volume, "
                 u"folder or file by its contents.",
                 sectors, sectors * int64_t(drive.SectorSize()), drive.DisplayName());
}

// A search that found no boot sector on a RAID set says why it may not have.
WString WithRaidHint(const Drive* drive, const WString& failure) {
  if (!dynamic_cast<const RDrive*>(drive) || failure.find(Msg(424)) == WString::npos) return failure;
  return failure + u" On a RAID set the members, their order or the settings (stripe size, rotation) may be wrong.";
}

// Only the default volume stands in the table: the search found none.
bool OnlyTheDefaultVolume(const NTFSObj& engine) {
  if (engine.volumes.size() != 1 || !engine.volumes[0] || engine.volumes[0]->type != kVolNtfs) return false;
  return static_cast<const NTFSVol*>(engine.volumes[0])->defaultVolume;
}

// A GPT read from its backup header: the primary one is damaged, which
// the user should know before writing to the disk again.
void NoteBackupGpt(const NTFSObj& engine, ViewSink* view) {
  const PartitionTable* table = engine.drive ? engine.drive->partitionTable.get() : nullptr;
  if (view && table && table->FromBackupGpt())
    view->LogLine(
        FormatW(u"The GPT of %s at sector 1 is damaged (its header, or its entries, fail their checksum): its "
                u"partitions were read from the backup header at its last sector.",
                engine.drive->DisplayName()));
}

// Says what the source holds that no reader here reads. A Quick Scan that
// found no volume, or whose source is another disk-image format, ends
// there (nothing it could read, and a Long Scan would find only the files
// it recognises by their contents); otherwise each note goes to the log.
void ReportForeignContent(NTFSObj& engine, const ScanRequest& request, ViewSink* view) {
  if (!engine.drive) return;
  const ScanSelection& s = request.selection;
  const int64_t start = s.overrideStart != -1 ? s.overrideStart : s.startSector;
  bool image = false;
  const std::vector<WString> notes = ForeignContentNotes(*engine.drive, uint64_t(std::max<int64_t>(start, 0)), &image);
  if (notes.empty()) return;
  if (image || (s.scanMode == 0 && OnlyTheDefaultVolume(engine))) {
    WString text;
    for (const WString& n : notes) text += (text.empty() ? u"" : u"\n") + n;
    ErrorMsg(text);
    // Another image format is no disk, in either scan: refused.
    throw DvCodeError{image ? kSourceNotAsClaimed : kNothingReadable};
  }
  if (!view) return;
  for (const WString& n : notes)
    view->LogLine(s.scanMode == 0 ? n : n + u" The Long Scan lists only the files it recognises by their contents.");
}

}  // namespace

uint8_t GetScanFlags(const AppState& options, uint8_t scanMode, uint8_t driveFlag, WStringView driveName) {
  if (scanMode == 0 && Drive::IsDriveLetter(driveName) && driveFlag == 0) return 1;
  return options.skipDeleted ? 2 : 3;
}

int SetupNTFS(NTFSObj& engine, const ScanRequest& request) {
  TRACE_FN("SetupNTFS");
  Drive* drive = engine.drive;
  if (!drive) return 0;
  if (request.session) {
    // A loaded session brings its own tables: nothing is searched.
    engine.TakeSession(*request.session);
    return 0;
  }
  const ScanSelection& selection = request.selection;
  const int64_t start = selection.overrideStart != -1 ? selection.overrideStart : selection.startSector;
  // The view has the drive find its volumes before a Quick Scan of a disk
  // (and lets the user choose among them); a scan that finds the table empty
  // has them found here, so the table is the same either way. A volume
  // device has no partition table: the search below finds its volume.
  const bool partitionsSearched = !drive->IsVolumeDevice() && VolumeCount(*drive) == 0;
  if (partitionsSearched) ScanPartitions(*drive);
  // That search read the first two MiB already (every partition's first
  // MiB too): from the drive's start this one would find nothing new.
  static_assert(kSetupSearchBytes == 2 << 20);
  const bool searchedHere = partitionsSearched && start == 0;
  if (!(traceMft && traceSequentialSearch) && start >= 0 && !searchedHere)
    SearchBootSectors(*drive, uint64_t(start), int32_t(kSetupSearchBytes / drive->SectorSize()), false, nullptr);
  // The search's megabyte stayed in the scan's peak (7% of it for 100,000
  // files) though nothing searches again.
  EndVolumeSearch();
  if (VolumeCount(*drive) == 0 && !selection.forbidDefaultVolume) {
    CVol* v = engine.CreateDefaultVolume();
    if (engine.AddVolume(v) < 0) DeleteVol(&v);
  }
  return 0;
}

int SearchFS(const ScanRequest& request, NTFSObj& engine, ViewSink* view) {
  TRACE_FN("SearchFS");
  const ScanSelection& selection = request.selection;
  SendObj* send = engine.sendObj;
  const WString name =
      !selection.name.empty() || !request.drive ? selection.name : WString(request.drive->DisplayName());
  if (view) view->ProgressText(0, FormatW(Msg(557), name));
  engine.scanMode = selection.scanMode;
  engine.saveDestination = request.destination;
  engine.diskFullAnswer = request.diskFullAnswer;
  // Scan and Save writes nothing on the source: a "Save to" folder there
  // saves nothing, and the scan lists its files as without it.
  if (engine.Options().scanAndSave && !engine.saveDestination.empty() && request.drive &&
      !request.drive->IsSafeVolume(engine.saveDestination)) {
    if (view) view->LogLine(Msg(292));
    engine.saveDestination.clear();
  }

  const uint8_t flags = GetScanFlags(engine.Options(), selection.scanMode, 0,
                                     request.drive ? WStringView(request.drive->Name()) : WStringView());
  if (request.options) {
    if (request.options->skipDeleted && flags == 1 && view)
      view->LogLine(u"The Quick Scan on an active drive always displays deleted files only. The 'Skip Deleted "
                    u"Files and Folders' option is ignored.");
    // The run's display flags, which the families read in its options.
    request.options->scanFlag = flags;
  }
  // What opening the source found (a virtual disk cut short) goes with
  // every scan of it.
  if (request.drive && view)
    for (const WString& note : request.drive->notes) view->LogLine(note);
  TracePrintfA("Call SetupNTFS\n");
  SetupNTFS(engine, request);
  if (request.session) {
    // The session road: the file's list instead of a scan.
    if (view && !request.session->note.empty()) view->LogLine(request.session->note);
    for (CVol* v : engine.volumes) v->engine = &engine;
    if (send) send->SendMsg2(0, kCodeFoundItems, true);
    // A file cut or damaged in its list is no session of this source:
    // refused, named, whatever it listed before.
    try {
      engine.ReadDVS(*request.session);
    } catch (const DvCodeError&) {
      ErrorMsg(FormatW(u"%s: %s", request.session->Path(), LastErrorText()));
      throw DvCodeError{kSourceNotAsClaimed};
    }
    if (send) {
      send->SendMsg2(6000, kCodeFoundItems, true);
      send->SetPercentComplete(100, kCodeFoundItems, 0);
      send->SendMsg2(6000, kCodeFoundItems, false);
    }
    if (request.drive) request.drive->ReleaseBuffers();
    return 0;
  }
  engine.SelectPartition(selection.selectionKind, selection.selectedVolume, selection.userStart, selection.userCount);
  if (engine.endVolume > int32_t(engine.volumes.size())) engine.endVolume = int32_t(engine.volumes.size());
  if (engine.firstVolume < 0 || engine.firstVolume >= engine.endVolume) {
    ErrorMsg(FormatW(u"Volume %d is not in the volume table (%d volumes).", int(selection.selectedVolume),
                     int(engine.volumes.size())));
    throw DvCodeError{0};
  }
  if (send) send->SendMsg2(0, kCodeFoundItems, true);
  if (traceRaid) {
    if (RDrive* set = dynamic_cast<RDrive*>(request.drive)) {
      // The RAID diagnostics record the members before the scan proper; a
      // trace switch changes what is recorded, never what the scan finds,
      // so a recording that stops is said and the scan goes on.
      if (ScanRAID(engine, *set) < 0 && view)
        view->LogLine(u"The RAID diagnostics scan stopped: " + LastErrorText());
      set->ReleaseBuffers();
    }
  }
  // What the source is comes before what it lacks.
  ReportForeignContent(engine, request, view);
  NoteBackupGpt(engine, view);
  WarnOfShortSource(engine, view);

  NoteFromFamilies(engine, view, &FamilyVolumeOps::notReadReason);

  engine.ComputePercentForVolumes();
  // The volumes belong to the drive and may have served an earlier engine.
  for (CVol* v : engine.volumes) v->engine = &engine;
  ScanVolumes(engine, selection.scanMode);
  NoteFromFamilies(engine, view, &FamilyVolumeOps::damageNote);
  NoteUnreadFolders(engine, view);
  WarnOfRaidLayout(engine, view);
  // Final flush: the last batch, then 100 %, and wait until the view has it.
  if (send) {
    send->SendMsg2(6000, kCodeFoundItems, true);
    send->SetPercentComplete(100, kCodeFoundItems, 0);
    send->SendMsg2(6000, kCodeFoundItems, false);
  }
  if (request.drive) request.drive->ReleaseBuffers();
  if (engine.drive) FreeVolumeBuffers(*engine.drive);
  else
    for (CVol* v : engine.volumes) v->FreeBuf();
  return 0;
}

namespace {

void ScanVolumes(NTFSObj& engine, uint8_t scanMode) {
  TracePrintfA("SearchFS scanning drives\n");
  // Volumes each family has read so far (a family may report a scan that
  // read none of its volumes).
  std::unordered_map<const FamilyScanOps*, int> read;
  int step = 0;
  const uint8_t walkBit = scanMode == 0 ? kWalkInQuickScan : kWalkInLongScan;
  // A family's own volume pass (its option set) takes the place of the
  // ordinary scan.
  bool ownPass = false;
  for (size_t k = 0; k < engine.volumes.size() && !engine.StopRequested(); k++) {
    if (!engine.IsSelected(k)) continue;
    const FamilyScanOps* f = FindScanOps(engine.volumes[k]->type);
    if (f && f->ownVolumePass && f->ownVolumePass(*engine.volumes[k], engine)) ownPass = true;
  }
  // The sector pass of a Long Scan starts reading and testing while the
  // volumes are read, where the drive allows it and there is a volume to
  // read (whether the pass runs at all is known only after them).
  bool metadata = false;
  for (size_t k = 0; k < engine.volumes.size(); k++) {
    const CVol* v = engine.volumes[k];
    if (engine.IsSelected(k) && !(v->type == kVolNtfs && static_cast<const NTFSVol*>(v)->defaultVolume)) metadata = true;
  }
  EarlySectorTestsPtr early = scanMode != 0 && !ownPass && metadata ? StartEarlySectorTests(engine) : nullptr;
  for (size_t k = 0; k < engine.volumes.size() && !engine.StopRequested() && !ownPass; k++) {
    if (!engine.IsSelected(k)) continue;
    TracePrintfA("Volume %d\n", int(k));
    CVol* v = engine.volumes[k];
    const uint32_t share = v->progressSteps;
    if (const FamilyScanOps* f = FindScanOps(v->type)) {
      if (f->quickScan) {
        QuickScanStep at;
        at.progressStart = step;
        at.lastVolume = int32_t(k) + 1 == engine.endVolume;
        at.familyVolumesRead = read[f];
        read[f] += f->quickScan(*v, engine, at);
      } else if (f->walkFolders & walkBit) {
        // The folder walk (a family whose volume has no root yet walks
        // nothing), and in a Long Scan the family's pass after it.
        ParseFSCm(v, scanMode == 0 ? step : -1);
        if (scanMode != 0 && f->afterLongScanWalk && !engine.StopRequested()) f->afterLongScanWalk(*v, engine);
      }
    }
    step += int(share);
  }
  if (scanMode != 0 && !engine.StopRequested() && !ownPass) {
    // The Long Scan: every remaining sector, then each family ties what it
    // found to folders and shows what is left.
    if (engine.drive && !EndsBeforeSectorPass(engine)) ScanRemainingSectors(engine, early.get());
    early.reset();
    // Carved files the metadata lists are tied to them; the rest are shown.
    if (!engine.StopRequested()) MapFilesToHdr(engine);
    if (!engine.StopRequested()) ProcUnknown(engine);
    for (const VolumeFamily* f : VolumeFamilies()) {
      if (engine.StopRequested()) break;
      if (f->scans && f->scans->finishLongScan) f->scans->finishLongScan(engine, engine.drive);
    }
  }
}

}  // namespace

namespace {
// The hand-over of the last run stays until the next run (the view may still
// be taking its last batch); it is freed then, or at exit.
std::unique_ptr<SendObj> g_lastSendObj;
}  // namespace

void ReleaseSendObj() { g_lastSendObj.reset(); }

namespace {

// The result of a run from how it ended. A stop the user asked for wins;
// a full destination also stops the recovery, but leaves it incomplete.
// `saved` and `unsaved` count the files a scan saved as it went (Scan and
// Save), which it does not list.
RunResult EndOf(bool scan, bool stopped, const RecoveryTotals& totals, int failureCode, bool failed, bool readErrors,
                uint64_t listed, uint32_t saved, uint32_t unsaved) {
  if (scan) {
    const uint64_t found = listed + saved + unsaved;
    if (stopped) return RunResult::kStopped;
    if (unsaved) return RunResult::kIncomplete;
    if (failed && failureCode == kSourceNotAsClaimed) return RunResult::kSourceUnreadable;
    // Nothing readable where the reads failed: the source was not read.
    if (failed && failureCode == kNothingReadable && found == 0)
      return readErrors ? RunResult::kSourceUnreadable : RunResult::kNothingFound;
    if (failed) return RunResult::kIncomplete;
    if (readErrors) return found == 0 ? RunResult::kSourceUnreadable : RunResult::kIncomplete;
    return found == 0 ? RunResult::kNothingFound : RunResult::kComplete;
  }
  if (totals.destinationFull) return RunResult::kIncomplete;
  if (stopped) return RunResult::kStopped;
  if (failed || totals.failed + totals.corrupt > 0) return RunResult::kIncomplete;
  return RunResult::kComplete;
}

// The frame of every run: a fresh hand-over, the
// engine bound to the run's options, token and counts, the view told of
// the start and the end, the failure and the read errors of the source
// reported, the elapsed time kept. `body` is the scan or the recovery,
// given the hand-over.
template <class Request, class Body>
RunOutcome RunWorker(const Request& request, NTFSObj* engine, ViewSink* view, const Drive* drive, bool scan,
                     Body body) {
  const int64_t t0 = SteadyNowNs();
  // The token is the caller's to clear before the run starts: cleared
  // here, on the window's worker thread, it dropped a Pause or Stop pressed
  // before the thread ran (the scan went on under "Scanning is paused").
  ReleaseSendObj();
  theProgressAndStats().Reset();
  g_lastSendObj = std::make_unique<SendObj>();
  SendObj* send = g_lastSendObj.get();
  send->SetRun(request.options, request.stop);
  RecoveryTotals ownTotals;
  RecoveryTotals& totals = request.totals ? *request.totals : ownTotals;
  // The engine reads the run's options and stop for the run's length only:
  // what the caller gave may not outlive it.
  struct Binding {
    NTFSObj* engine;
    ~Binding() {
      if (engine) engine->UnbindRun();
    }
  } binding{engine};
  if (engine) engine->BindRun(request.options, request.stop, &totals);
  const AppState& options = engine ? engine->Options() : ProgramOptions();
  if (view) view->OperationStarted();
  send->SetView(view);
  const uint32_t errorsBefore = drive ? drive->TotalErrors() : 0;
  const uint32_t savedBefore = totals.saved + totals.skipped;
  const uint32_t unsavedBefore = totals.failed + totals.corrupt;
  RunOutcome outcome;
  g_percentDone = 0;
  WString failure;
  int failureCode = -1;
  try {
    body(send, totals);
  } catch (const DvCodeError& e) {
    send->Abandon();
    failure = WithRaidHint(drive, LastErrorText());
    failureCode = e.code;
  } catch (const DvTextError& e) {
    send->Abandon();
    failure = e.text;
  }
  const WString readErrors = scan ? ReadErrorSummary(drive, errorsBefore, send->ItemCount()) : WString();
  outcome.result = EndOf(scan, request.stop.StopRequested(), totals, failure.empty() ? -1 : failureCode,
                         !failure.empty(), !readErrors.empty(), send->ItemCount(),
                         totals.saved + totals.skipped - savedBefore, totals.failed + totals.corrupt - unsavedBefore);
  // A stop ends a run by a throw at times: what it left in the last error
  // (nothing, "Unknown Error") is no failure of the run.
  if (outcome.result == RunResult::kStopped && (failure.empty() || failure == Msg(252))) failure.clear();
  outcome.failure = failure;
  if (outcome.result == RunResult::kNothingFound && failure.empty() && scan && drive && view) {
    // A scan that listed nothing says what it looked at.
    uint32_t volumes = 0;
    if (engine)
      for (const CVol* v : engine->volumes)
        volumes += v && !(v->type == kVolNtfs && static_cast<const NTFSVol*>(v)->defaultVolume);
    outcome.ending = NothingFoundText(*drive, engine ? engine->scanMode : 0, options, volumes);
    view->LogLine(outcome.ending);
  }
  if (!readErrors.empty()) {
    // The status window's log and a tool's error output keep it; the view
    // shows it when the scan has ended.
    outcome.ending = failure.empty() ? readErrors : failure + u"\n\n" + readErrors;
    if (view) view->LogLine(outcome.ending);
  } else if (!failure.empty()) {
    ShowError(u"%s", failure);
  }
  const int64_t seconds = std::max<int64_t>(1, (SteadyNowNs() - t0) / kSteadyTicksPerSecond);
  outcome.elapsed = FormatW(Msg(60), FormatDuration(seconds));
  outcome.totals = totals;
  if (view) view->OperationEnded(scan ? int64_t(send->ItemCount()) : 0);
  return outcome;
}

}  // namespace

RunOutcome RunScan(const ScanRequest& request, ViewSink* view) {
  // The last scan's results go now, not at the end of their scan: recovery
  // and preview work on its node table until this scan replaces it.
  delete g_engine;
  g_engine = nullptr;
  // The run's engine, published at once: the view's stop and its end read
  // it while the run goes on.
  NTFSObj* const engine = new NTFSObj(request.drive);
  g_engine = engine;
  return RunWorker(request, engine, view, request.drive, true, [&](SendObj* send, RecoveryTotals&) {
    engine->sendObj = send;
    SearchFS(request, *engine, view);
  });
}

RunOutcome RunRecovery(const RecoveryRequest& request, ViewSink* view) {
  return RunWorker(request, request.engine, view, request.engine ? request.engine->drive : nullptr, false,
                   [&](SendObj* send, RecoveryTotals& totals) { RecoverFS(request, view, send, totals); });
}
