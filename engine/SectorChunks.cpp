// The chunks of the sector pass: its shape from the options, its buffers,
// the next chunk of the range and the tests of sectors on their own.
#include "engine/SectorChunks.h"

#include <algorithm>

#include "carving/SectorProbe.h"
#include "engine/SectorClassify.h"
#include "engine/SectorDiagnostics.h"
#include "foundation/AppState.h"
#include "foundation/SectRanges.h"
#include "foundation/Trace.h"
#include "platform/Errors.h"
#include "volumes/FileTypes.h"

bool HintSectors(const uint8_t* data, size_t count, int64_t first, uint32_t ss, bool diagnosticKinds, uint8_t* hints,
                 std::atomic<size_t>* done, const std::atomic<bool>* dropped) {
  const size_t bytes = count * ss;
  // Sectors with room left for the header probe.
  const size_t probed = bytes >= kProbeBytes ? (bytes - kProbeBytes) / ss + 1 : 0;
  // No history: a kind a test gives only after an earlier sector of the
  // pass is looked for again in the ordered walk (kRememberedReach).
  ClassifyContext alone;
  alone.diagnosticKinds = diagnosticKinds;
  uint8_t any = 0;
  for (size_t i = 0; i < count; i++) {
    if (done && (i % kHintBlock) == 0) {
      done->store(i, std::memory_order_release);
      if (dropped && dropped->load(std::memory_order_relaxed)) return any != 0;
    }
    const uint8_t* sector = data + i * ss;
    alone.sector = first + int64_t(i);
    uint8_t h = 0;
    const int kind = ClassifySector(sector, nullptr, &alone);
    if (kind != kSectNone) {
      h |= kHintKind;
      if (kind == kSectNtfsRecord) h |= kHintRecord;
      alone.lastSector[size_t(kind)] = INT64_MIN;
    }
    if (i < probed && ProbeSectorSignature(sector, nullptr, alone.sector) != kNoFileType) h |= kHintHeader;
    hints[i] = h;
    any |= h;
  }
  if (done) done->store(count, std::memory_order_release);
  return any != 0;
}


PassShape ShapeOf(Drive& drive, const AppState& options) {
  PassShape p;
  p.ss = drive.SectorSize();
  p.first = std::max<int64_t>(0, options.longScanFirstSector);
  p.last = std::min(int64_t(drive.SectorCount()) - 1, options.longScanLastSector);
  p.transfer = std::max(drive.TransferSize(), p.ss);
  p.overlap = options.longScanOverlap != 0;
  const unsigned wanted = options.workThreads;
  p.threads = wanted ? std::min(wanted, 64u) : JobQueue::DefaultThreads(8);
  p.hints = p.threads > 1 && !traceBkf && !traceFileRecords;
  p.ring = p.overlap ? std::min<size_t>(size_t(p.threads) + 2, 10) : 1;
  return p;
}

std::unique_ptr<AlignedBuffer> ChunkBuffer(uint32_t bytes) {
  auto b = std::make_unique<AlignedBuffer>(bytes);
  if (!b->p) {
    ErrorMsg(u"Out of memory.");
    throw DvCodeError{0};
  }
  return b;
}


ScanChunk NextScanChunk(Drive& drive, CSectRanges* exclusions, int64_t position, int64_t last) {
  ScanChunk c;
  const uint32_t ss = drive.SectorSize();
  const uint64_t per = std::max<uint32_t>(1, std::max(drive.TransferSize(), ss) / ss);
  const uint64_t base = drive.ExtentFirstSector();
  while (position <= last) {
    int64_t end = last + 1;
    if (exclusions) {
      uint64_t xf = 0, xe = 0;
      exclusions->GetNextReadRange(&xf, &xe, base + uint64_t(position), ss);
      if (xf != CSectRanges::kNoRange) {
        const int64_t f = int64_t(xf - base), e = int64_t(xe - base);
        if (f <= position) {
          // Inside an excluded range: go on after it.
          position = std::max(position + 1, e);
          continue;
        }
        end = std::min(end, f);
      }
    }
    const int64_t aligned = int64_t((uint64_t(position) / per + 1) * per);
    end = std::min(end, aligned);
    c.first = position;
    c.sectors = uint32_t(end - position);
    return c;
  }
  return c;
}
