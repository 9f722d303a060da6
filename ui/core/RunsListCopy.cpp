/*
 * Copies the clusters named by a runs list file from a drive into one new file. Run checks the
 * name, reads the list, and rejects a cluster size or run the drive cannot hold. It then encodes
 * the runs and copies them through a volume laid over the whole drive with no file system. Finally
 * it cuts the file to the list's byte count. Every failure is reported through ErrorMsg and
 * returns -1.
 */
#include "ui/core/RunsListCopy.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "foundation/Trace.h"
#include "foundation/Utilities.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "storage/Drive.h"
#include "volumes/RunList.h"
#include "volumes/Volume.h"
#include "volumes/VolumeFactory.h"

WString RunsListCopy::ListPath() { return FromUtf8(plat::SupportDir() + "/$runs_list$.csv"); }

// Rejects any name that could leave the folder or name one: ".", "..", or anything containing a
// slash, a backslash or a NUL.
bool RunsListCopy::PlainName(WStringView name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return std::none_of(name.begin(), name.end(), [](char16_t c) { return c == u'/' || c == u'\\' || c == 0; });
}

int RunsListCopy::Run(Drive& drive, WStringView folder, WStringView name, WStringView listPath) {
  if (!PlainName(name)) {
    ErrorMsg(
        FormatW(u"\"%s\" is not a file name: the copy is written as one file inside the destination folder.", name));
    return -1;
  }
  int64_t first = 0, bytes = 0;
  int32_t clusterBytes = 4096;
  std::vector<RunListRun> runs;
  std::vector<int64_t> values;
  if (!ReadTextFile(listPath, &first, &clusterBytes, &runs, &bytes, &values) || runs.empty()) {
    ErrorMsg(FormatW(u"The runs list %s cannot be read or lists no runs.", listPath));
    return -1;
  }
  const uint32_t ss = drive.SectorSize();
  // The cluster size must be a power of two, at least the sector size and at most 16 MiB. That
  // keeps the shifts and masks derived from it below exact.
  if (clusterBytes < int32_t(ss) || (clusterBytes & (clusterBytes - 1)) != 0 || clusterBytes > (1 << 24)) {
    ErrorMsg(FormatW(u"The runs list %s gives a cluster size of %d bytes.", listPath, int(clusterBytes)));
    return -1;
  }
  RunListEncoder encoder;
  const uint64_t driveClusters = drive.SectorCount() / (uint32_t(clusterBytes) / ss);
  for (const RunListRun& r : runs) {
    // end is exclusive and is checked against the number of whole clusters the drive holds.
    if (r.start < 0 || r.end < r.start || uint64_t(r.end) > driveClusters) {
      ErrorMsg(
          FormatW(u"The runs list %s names clusters %I64d to %I64d, past the source's end.", listPath, r.start, r.end));
      return -1;
    }
    // A run longer than 0x7FFFFFFF clusters is added in pieces; for example, a
    // 5,000,000,000-cluster run becomes 2147483647, 2147483647 and 705032706.
    for (int64_t at = r.start; at < r.end;) {
      const uint32_t n = uint32_t(std::min<int64_t>(r.end - at, 0x7FFFFFFF));
      if (encoder.AddRun(at, n) < 0) {
        ErrorMsg(u"The runs list is too long.");
        return -1;
      }
      at += n;
    }
  }
  RunList list = encoder.Export();
  if (!list) {
    ErrorMsg(u"The runs list lists no clusters.");
    return -1;
  }
  // The clusters are the drive's own: a volume of no family reads them.
  CVol* vol = new (std::nothrow) CUnknownVol();
  if (!vol) {
    ErrorMsg(u"Out of memory.");
    FreeRunList(list);
    return -1;
  }
  vol->drive = &drive;
  vol->sectorSize = ss;
  vol->sectorShift = uint32_t(__builtin_ctz(ss));
  vol->sectorMask = ss - 1;
  vol->clusterSize = uint32_t(clusterBytes);
  vol->clusterShift = uint32_t(__builtin_ctz(uint32_t(clusterBytes)));
  vol->clusterMask = uint32_t(clusterBytes) - 1;
  vol->sectorsPerCluster = uint32_t(clusterBytes) / ss;
  vol->sectorsPerClusterShift = uint32_t(__builtin_ctz(vol->sectorsPerCluster));
  vol->sectorsPerClusterMask = vol->sectorsPerCluster - 1;
  vol->startSector = 0;
  vol->sizeSectors = drive.SectorCount();
  uint64_t clusters = encoder.TotalClusters();
  // With a byte count, the copy stops at the cluster holding the last byte; for example, 10000
  // bytes in 4096-byte clusters gives 3 clusters, and the file is later cut back to 10000.
  if (bytes > 0)
    clusters = std::min<uint64_t>(clusters, (uint64_t(bytes) + uint32_t(clusterBytes) - 1) / uint32_t(clusterBytes));
  WString path(folder);
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  path += u"/";
  path += name;
  int result = vol->CopyClusterRange(list, clusters, path);
  // The list's byte count ends the file inside its last cluster.
  if (result == 0 && bytes > 0 && uint64_t(bytes) < clusters * uint32_t(clusterBytes) &&
      truncate(ToUtf8(path).c_str(), bytes) != 0) {
    ErrorMsg(nullptr, path.c_str());
    result = -1;
  }
  FreeRunList(list);
  DeleteVol(&vol);
  return result;
}
