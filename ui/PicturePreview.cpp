/*
 * Decodes picture bytes held in memory into a reduced preview image, and keeps a process-wide
 * cache of at most sixteen recent results. DecodePreview finds the format with QImageReader and
 * refuses a JPEG that JpegHasEnd rejects. It then works out the reduced size with PreviewSize and
 * takes one of three routes: the eighth decoder for JPEGs shrunk eightfold or more, the reader's
 * own scaled decode, or a full decode scaled afterwards. StartPreview runs CachedOrDecoded on a
 * std::async thread. The cache list is guarded by g_cacheLock, and the decode counter is atomic.
 */
#include "ui/PicturePreview.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>

#include "ui/core/JpegEighth.h"
#include "ui/core/Parallel.h"

namespace {

// A JPEG reduced to an eighth or less: each block's mean (libjpeg's 1/8
// scaling gives the same for the luminance), on the cores, then scaled.
bool EighthPreview(const uint8_t* bytes, size_t count, const PreviewDims& dims, QImage* image) {
  EighthPicture e;
  // Any result other than kDecoded returns false, and the caller falls back to the reader's
  // routes.
  if (DecodeJpegEighth(bytes, count, ListThreads(), &e) != EighthResult::kDecoded) return false;
  QImage eighth(e.width, e.height, QImage::Format_RGB32);
  // A null QImage here means the allocation failed; returning false sends the caller to the reader
  // instead.
  if (eighth.isNull()) return false;
  for (int y = 0; y < e.height; ++y)
    std::memcpy(eighth.scanLine(y), e.pixels.data() + size_t(y) * size_t(e.width), size_t(e.width) * 4);
  *image = eighth.size() == QSize(dims.width, dims.height)
               ? std::move(eighth)
               : eighth.scaled(dims.width, dims.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // False only when the final scaling produced no image.
  return !image->isNull();
}

// Builds a successful result: ok set, the source size as the header or the decoded image gave it,
// and the reduced dims.
DecodedPreview Decoded(QSize source, const PreviewDims& dims, QImage image) {
  DecodedPreview out;
  out.ok = true;
  out.sourceWidth = source.width();
  out.sourceHeight = source.height();
  out.dims = dims;
  out.image = std::move(image);
  return out;
}

}  // namespace

DecodedPreview DecodePreview(const uint8_t* bytes, size_t count, double scale, bool scaledDecode) {
  DecodedPreview out;
  // Null, empty or over-INT32_MAX input gives a result with ok false before any reader is made;
  // every later failure also returns this default.
  if (!bytes || count == 0 || count > size_t(INT32_MAX)) return out;
  // fromRawData wraps the caller's bytes without copying them, so `bytes` must stay alive until
  // the reader is done.
  const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(count));
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return out;
  QImageReader reader(&buffer);
  // Caps what a header with an absurd size can make the reader allocate; read then fails instead
  // of allocating.
  reader.setAllocationLimit(kPreviewAllocationLimitMiB);
  // Orientation metadata is not applied, so the image keeps its stored width and height, matching
  // reader.size() and dims.
  reader.setAutoTransform(false);
  const QByteArray format = reader.format();
  if (format.isEmpty()) return out;
  if ((format == "jpeg" || format == "jpg") && !JpegHasEnd(bytes, count)) return out;
  QSize size = reader.size();
  PreviewDims dims;
  bool scaled = false;
  // Without a size in the header, dims are worked out after the full decode, in the block at the
  // end.
  if (size.isValid()) {
    dims = PreviewSize(size.width(), size.height(), scale);
    if (!dims.ok) return out;
    const bool reduced = dims.width != size.width() || dims.height != size.height();
    // libjpeg too decodes an eighth where the reduction is 8 or more.
    if (scaledDecode && reduced && (format == "jpeg" || format == "jpg") &&
        std::min(double(size.width()) / dims.width, double(size.height()) / dims.height) >= 8) {
      QImage image;
      if (EighthPreview(bytes, count, dims, &image)) return Decoded(size, dims, std::move(image));
    }
    // Marks `scaled` so the block after read does not scale again.
    if (scaledDecode && reader.supportsOption(QImageIOHandler::ScaledSize) && reduced) {
      reader.setScaledSize(QSize(dims.width, dims.height));
      // Below 50 the JPEG reader takes the fast inverse DCT and plain
      // upsampling: a 320 x 240 preview shows no difference.
      reader.setQuality(49);
      scaled = true;
    }
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) return out;
  // Scales here when the reader did not: no header size, scaledDecode off, no ScaledSize support,
  // or no reduction. With no header size, the decoded image's size becomes the source size.
  if (!size.isValid() || !scaled) {
    if (!size.isValid()) size = image.size();
    dims = PreviewSize(size.width(), size.height(), scale);
    if (!dims.ok) return out;
    if (image.width() != dims.width || image.height() != dims.height)
      image = image.scaled(dims.width, dims.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return Decoded(size, dims, std::move(image));
}

// Reads only the header, with no decode; width and height are left untouched when it returns
// false.
bool PreviewSourceSize(const uint8_t* bytes, size_t count, int* width, int* height) {
  if (!bytes || count == 0 || count > size_t(INT32_MAX)) return false;
  QBuffer buffer;
  buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(count)));
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer);
  const QByteArray format = reader.format();
  if ((format == "jpeg" || format == "jpg") && !JpegHasEnd(bytes, count)) return false;
  const QSize size = reader.size();
  if (!size.isValid()) return false;
  *width = size.width();
  *height = size.height();
  return true;
}

namespace {

// The previews decoded last, the newest first.
struct CachedPreview {
  uint64_t hash;
  size_t size;
  double scale;
  DecodedPreview preview;
};
// Hits and new entries go to the front, and the back entry is dropped once there are more than 16,
// so the least recently used one leaves first.
constexpr size_t kCachedPreviews = 16;
std::mutex g_cacheLock;
std::list<CachedPreview> g_cache;
// Atomic because workers increment it outside the lock.
std::atomic<uint64_t> g_decodes{0};

// The bytes' hash: eight bytes a step, each step depending on the last.
uint64_t HashBytes(const uint8_t* p, size_t n) {
  // Words are read with memcpy, so p need not be aligned. The n mod 8 tail is mixed a byte at a
  // time; for example, 21 bytes give two words and five single bytes.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// The worker's part: from the cache, or decoded into it.
DecodedPreview CachedOrDecoded(const std::vector<uint8_t>& bytes, double scale) {
  const uint64_t hash = HashBytes(bytes.data(), bytes.size());
  {
    const std::lock_guard<std::mutex> hold(g_cacheLock);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
      if (it->hash == hash && it->size == bytes.size() && it->scale == scale) {
        // splice moves the hit to the front without copying, and `it` stays valid, so the preview
        // is copied out from it.
        g_cache.splice(g_cache.begin(), g_cache, it);
        return it->preview;
      }
    }
  }
  // The decode runs without the lock so other workers can still use the cache meanwhile.
  DecodedPreview result = DecodePreview(bytes.data(), bytes.size(), scale);
  g_decodes.fetch_add(1);
  const std::lock_guard<std::mutex> hold(g_cacheLock);
  // Failed results are cached too, so the same unreadable bytes are not decoded again at this
  // scale.
  g_cache.push_front(CachedPreview{hash, bytes.size(), scale, result});
  if (g_cache.size() > kCachedPreviews) g_cache.pop_back();
  return result;
}

}  // namespace

std::shared_future<DecodedPreview> StartPreview(std::vector<uint8_t> bytes, double scale, std::function<void()> ready) {
  // The worker owns the moved bytes. `ready` runs on the worker thread before the future becomes
  // ready, so it must hand any widget work to the GUI thread.
  auto work = [bytes = std::move(bytes), scale, ready = std::move(ready)] {
    DecodedPreview result = CachedOrDecoded(bytes, scale);
    if (ready) ready();
    return result;
  };
  // share() lets several holders wait on the result and read it.
  return std::async(std::launch::async, std::move(work)).share();
}

uint64_t PreviewDecodes() { return g_decodes.load(); }

void ClearPreviewCache() {
  const std::lock_guard<std::mutex> hold(g_cacheLock);
  // Leaves the PreviewDecodes count as it is.
  g_cache.clear();
}
