// The picture preview of a 17.7 MiB JPEG (6000 x 4000, made by ImageMagick
// when missing; the dialog itself previews files of up to 16 MiB) at the
// dialog's size (320 x 213 at 96 dpi): the properties dialog's road (on a
// worker; the first look, and a second one from the cache; goal: the first
// at most 150 ms), the decode it runs (each block's mean, on the cores),
// libjpeg's own eighth-size decode through Qt's reader, a whole decode
// followed by scaling, and ImageMagick's own reduced decode and resize of
// the same file in the same run as the peer. Times are wall times.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ui/PicturePreview.h"
#include "ui/core/JpegEighth.h"

namespace {

std::string g_path;
std::vector<uint8_t> g_bytes;

bool Prepare() {
  const std::string dir = std::string(DV_BENCH_DIR);
  g_path = dir + "/preview-6000x4000.jpg";
  if (!std::ifstream(g_path).good()) {
    if (std::system("test -x /usr/bin/convert") != 0) return false;
    const std::string cmd = "/usr/bin/convert -size 6000x4000 -seed 11 plasma:fractal -attenuate 0.25 +noise Gaussian -quality 95 '" +
                            g_path + ".tmp.jpg' && mv '" + g_path + ".tmp.jpg' '" + g_path + "'";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  std::ifstream f(g_path, std::ios::binary);
  g_bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !g_bytes.empty();
}

void BM_PreviewScaledDecode(benchmark::State& state) {
  for (auto _ : state) {
    DecodedPreview d = DecodePreview(g_bytes.data(), g_bytes.size(), 1.0, true);
    if (!d.ok) state.SkipWithError("no preview");
    benchmark::DoNotOptimize(d.image.constBits());
  }
  state.counters["MiB"] = double(g_bytes.size()) / (1 << 20);
}

void BM_PreviewDialogFirstLook(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ClearPreviewCache();
    std::vector<uint8_t> bytes = g_bytes;  // the dialog hands its read bytes over
    state.ResumeTiming();
    const DecodedPreview d = StartPreview(std::move(bytes), 1.0, nullptr).get();
    if (!d.ok) state.SkipWithError("no preview");
  }
}

void BM_PreviewDialogAgain(benchmark::State& state) {
  StartPreview(g_bytes, 1.0, nullptr).get();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> bytes = g_bytes;
    state.ResumeTiming();
    const DecodedPreview d = StartPreview(std::move(bytes), 1.0, nullptr).get();
    if (!d.ok) state.SkipWithError("no preview");
  }
}

// The blocks' means on one thread (what the parts share out).
void BM_EighthOneThread(benchmark::State& state) {
  for (auto _ : state) {
    EighthPicture e;
    if (DecodeJpegEighth(g_bytes.data(), g_bytes.size(), 1, &e) != EighthResult::kDecoded)
      state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(e.pixels.data());
  }
}

// libjpeg's eighth through Qt's reader, as the preview decoded before.
void BM_LibjpegScaledDecode(benchmark::State& state) {
  for (auto _ : state) {
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(g_bytes.data()), qsizetype(g_bytes.size())));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    reader.setScaledSize(QSize(320, 213));
    reader.setQuality(49);
    QImage image;
    if (!reader.read(&image)) state.SkipWithError("no picture");
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_PreviewFullDecodeThenScale(benchmark::State& state) {
  for (auto _ : state) {
    DecodedPreview d = DecodePreview(g_bytes.data(), g_bytes.size(), 1.0, false);
    if (!d.ok) state.SkipWithError("no preview");
    benchmark::DoNotOptimize(d.image.constBits());
  }
}

void BM_ImageMagickPeer(benchmark::State& state) {
  const std::string out = g_path + ".peer.png";
  const std::string cmd =
      "/usr/bin/convert -define jpeg:size=640x480 '" + g_path + "' -resize 320x240 '" + out + "' 2>/dev/null";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("convert failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::remove(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "bench_preview: ImageMagick (/usr/bin/convert) is needed to make the test picture\n");
    return 0;
  }
  // Measured by the wall clock.
  const std::pair<const char*, void (*)(benchmark::State&)> wall[] = {
      {"PreviewDialogFirstLook", BM_PreviewDialogFirstLook},
      {"PreviewDialogAgain", BM_PreviewDialogAgain},
      {"PreviewScaledDecode", BM_PreviewScaledDecode},
      {"EighthOneThread", BM_EighthOneThread},
      {"LibjpegScaledDecode", BM_LibjpegScaledDecode},
      {"PreviewFullDecodeThenScale", BM_PreviewFullDecodeThenScale},
  };
  for (const auto& [name, run] : wall)
    benchmark::RegisterBenchmark(name, run)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ImageMagickPeer", BM_ImageMagickPeer)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
