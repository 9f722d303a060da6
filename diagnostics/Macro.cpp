/*
 * Runs one typed "DumpZDVA" command that copies a single block off the drive into a file. The text
 * is split on spaces, and exactly six tokens are accepted: the command, four byte counts (offset,
 * asize, lsize, psize) and a folder. The folder must pass the trace folder's check, then the
 * support block reader turns the request into a first sector and sector count and reads lsize
 * bytes, which are written to a file in that folder. Every outcome goes through Say, and `end`
 * closes the trace when traceZfs is set.
 */
#include "diagnostics/Macro.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/DebugDlg.h"
#include "foundation/PathUtil.h"
#include "foundation/Trace.h"
#include "foundation/UiServices.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "storage/Drive.h"
#include "volumes/SupportBlock.h"

namespace {

// Runs of spaces give no empty tokens, because a token is kept only when end > at. For "a  b": "a"
// is taken, the empty piece at 2 is skipped, then "b" is taken.
std::vector<WString> Tokens(WStringView text) {
  std::vector<WString> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(u' ', at), text.size());
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Only plain decimal digits are accepted, with no sign. The 19-digit cap keeps v within uint64_t,
// since nineteen nines is below 2^64.
bool Number(const WString& t, uint64_t* out) {
  if (t.empty() || t.size() > 19) return false;
  uint64_t v = 0;
  for (char16_t c : t) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + uint64_t(c - u'0');
  }
  *out = v;
  return true;
}

bool Readable(Drive* drive) { return drive != nullptr; }

}  // namespace

void CMacro::Say(WStringView text) {
  // The text stays in `message`, so a caller can still read the last report after the box closes.
  message.assign(text);
  ShowMessage(kMbOk, u"%s", message);
}

int CMacro::RunCommand(WStringView text, Drive* drive) {
  outputPath.clear();
  // Read once, so the opening and closing trace lines always come as a pair.
  const bool zfsTrace = traceZfs != 0;
  const std::vector<WString> t = Tokens(text);
  if (zfsTrace) {
    TracePrintfA("Starting DumpZDVA\n");
    for (size_t i = 0; i < t.size(); ++i) TracePrintfA("cnt: %d\n", int32_t(i + 1));
  }
  // Every return passes through here so the closing trace line is written on each path.
  auto end = [&](int result) {
    if (zfsTrace) TracePrintfA("End DumpZDVA\n");
    return result;
  };
  if (t.empty() || t[0] != u"DumpZDVA") {
    Say(u"Wrong usage.");
    return end(kFailed);
  }
  // Counted first: a short command makes no file.
  if (t.size() < 6) {
    Say(u"Missing parameters for DumpZDVA");
    return end(kFailed);
  }
  // All four values must be multiples of 512, with psize <= lsize <= kMacroMaxBlockBytes and asize
  // <= 4 * kMacroMaxBlockBytes. A seventh token is refused. For example, "DumpZDVA 4096 512 1024
  // 512 dir" passes if 1024 is within the cap.
  uint64_t offset = 0, asize = 0, lsize = 0, psize = 0;
  // The sizes come from a person typing: held to a block's bounds.
  if (t.size() > 6 || !Number(t[1], &offset) || !Number(t[2], &asize) || !Number(t[3], &lsize) ||
      !Number(t[4], &psize) || lsize > kMacroMaxBlockBytes || psize > lsize || asize > kMacroMaxBlockBytes * 4 ||
      lsize % 512 || psize % 512 || asize % 512 || offset % 512 || !Readable(drive)) {
    Say(u"Wrong usage.");
    return end(kFailed);
  }
  // The folder passes the trace folder's checks: never on the source.
  CDebugDlg folderCheck;
  folderCheck.folder = t[5];
  if (!folderCheck.CheckFolder()) {
    message = LastErrorText();
    return end(kFailed);
  }
  // The family whose addresses the command takes reads the block.
  const SupportBlockReader* reader = GetSupportBlockReader();
  // Both the placing and the reading hooks are needed, since each is called below.
  if (!reader || !reader->place || !reader->read) {
    Say(u"Wrong usage.");
    return end(kFailed);
  }
  const SupportBlockRequest request{offset, asize, lsize, psize};
  // A drive that reports a sector size of 0 is handled as 512.
  const uint32_t ss = drive->SectorSize() ? drive->SectorSize() : 512;
  uint64_t sector = 0;
  uint32_t sectors = 0;
  reader->place(request, ss, &sector, &sectors);
  // A hole holds nothing to dump: no file, as the message says.
  if (sector == 0 && sectors == 0) {
    if (traceIo) TracePrintfA("Sparse block\n");
    Say(u"Sparse block.  No output.");
    return end(kSparse);
  }
  // Sector 8 and 2 sectors give "dumpz_8_2.dsk" inside the trimmed folder.
  outputPath = FormatW(u"%s/dumpz_%I64d_%d.dsk", TrimPathEnd(t[5]), int64_t(sector), int32_t(sectors));
  // O_TRUNC overwrites an earlier dump of the same block. O_NOFOLLOW refuses a symbolic link as
  // the last path part, and the file is made readable by its owner only.
  const int fd = open(ToUtf8(outputPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    Say(FormatW(u"Could not open %s.  errno: %d", outputPath, int32_t(e)));
    outputPath.clear();
    return end(kFailed);
  }
  // The buffer is zero-filled, so when psize is 0 nothing is read and lsize zero bytes are
  // written.
  std::vector<uint8_t> block(size_t(lsize), 0);
  bool ok = true;
  if (psize) {
    ok = reader->read(*drive, request, block);
    if (ok && zfsTrace) TracePrintfA("Everything is OK.\n");
  }
  // A failed read leaves no file behind: the new empty file is unlinked and outputPath is cleared.
  if (!ok) {
    close(fd);
    unlink(ToUtf8(outputPath).c_str());
    outputPath.clear();
    Say(FormatW(u"Cannot read the block at sector %I64d.", int64_t(sector)));
    return end(kFailed);
  }
  size_t done = 0;
  // Loops over partial writes and retries after EINTR. A zero return or any other error stops the
  // loop with `done` short of the block size.
  while (done < block.size()) {
    const ssize_t w = write(fd, block.data() + done, block.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += size_t(w);
  }
  close(fd);
  // A short write keeps the partial file, and outputPath still names it.
  if (done != block.size()) {
    Say(FormatW(u"Could not write %s.", outputPath));
    return end(kFailed);
  }
  Say(u"done");
  return end(kRead);
}
