// Decoding a found picture for the properties dialog: Qt's image readers
// on the bytes in memory, with an allocation limit (the bytes come from
// deleted or carved files and may say anything), JPEG decoded straight to
// the reduced size.
#pragma once
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <vector>

#include "ui/core/PropertyRules.h"

inline constexpr int kPreviewAllocationLimitMiB = 128;

struct DecodedPreview {
  bool ok = false;
  int sourceWidth = 0, sourceHeight = 0;  // as the file says
  PreviewDims dims;                       // the reduced size
  QImage image;                           // dims.width x dims.height
};

// scaledDecode: let the reader decode to the reduced size where it can
// (JPEG: to an eighth or less from the blocks' means on several threads,
// else by libjpeg's scaling); off, the whole picture is decoded and then
// scaled (the benchmark compares them).
DecodedPreview DecodePreview(const uint8_t* bytes, size_t count, double scale, bool scaledDecode = true);

// The picture's size as its header gives it; false when the reader gives
// none, or for a JPEG cut before its end (no preview comes of it).
bool PreviewSourceSize(const uint8_t* bytes, size_t count, int* width, int* height);

// The properties dialog's road: the preview of `bytes` decoded on a worker
// thread, or taken from the previews decoded last (found by the bytes'
// hash and size), so that coming back to an item does not decode it
// again. `ready` runs on the worker once the result is there. The
// future's result is DecodePreview's.
std::shared_future<DecodedPreview> StartPreview(std::vector<uint8_t> bytes, double scale, std::function<void()> ready);
// Forgets the previews decoded so far (the benchmark's first look).
void ClearPreviewCache();
// How many pictures StartPreview has decoded (not taken from the cache).
uint64_t PreviewDecodes();
