// The preview of large JPEGs: each block's mean, decoded in parts on
// several threads, against libjpeg's own eighth-size decode (through Qt's
// reader) of pictures ImageMagick makes in the forms cameras and tools
// write; and the dialog's road, on a worker with a cache.
#include <unistd.h>
#include <QBuffer>
#include <QImageReader>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QTableWidget>

#include "foundation/Messages.h"
#include "tests/support/FixtureRun.h"
#include "tests/uiqt/QtApp.h"
#include "ui/PicturePreview.h"
#include "ui/PropertyDlg.h"
#include "ui/core/JpegEighth.h"

namespace {

bool HaveImageMagick() { return std::system("test -x /usr/bin/convert") == 0; }

// The pictures, each made by ImageMagick once and kept in the fixture
// folder; every test names them, so any may be the first to run.
struct Form {
  const char* name;
  const char* args;
};
const Form kForms[] = {
    {"444", "-size 512x384 -seed 7 plasma:fractal -quality 95 -sampling-factor 1x1"},
    {"420", "-size 512x384 -seed 7 plasma:fractal -quality 80 -sampling-factor 2x2"},
    {"422", "-size 512x384 -seed 7 plasma:fractal -quality 85 -sampling-factor 2x1"},
    {"grey", "-size 512x384 -seed 7 plasma:fractal -colorspace Gray -quality 90"},
    {"restart", "-size 512x384 -seed 7 plasma:fractal -quality 95 -sampling-factor 1x1 -define jpeg:restart-interval=7"},
    {"odd", "-size 501x357 -seed 9 plasma:fractal -quality 75 -sampling-factor 2x2"},
    {"progressive", "-size 640x480 -seed 3 plasma:fractal -interlace Plane"},
};

std::vector<uint8_t> MadeJpeg(const std::string& name) {
  const Form* form = nullptr;
  for (const Form& f : kForms)
    if (name == f.name) form = &f;
  if (form == nullptr) return {};
  const std::string path = FixtureCache() + "/pictures-eighth-" + name + ".jpg";
  if (!std::ifstream(path).good()) {
    std::system(("mkdir -p '" + FixtureCache() + "'").c_str());
    const std::string tmp = path + ".tmp" + std::to_string(getpid()) + ".jpg";
    if (std::system(("/usr/bin/convert " + std::string(form->args) + " '" + tmp + "' 2>/dev/null && mv '" + tmp +
                     "' '" + path + "'")
                        .c_str()) != 0)
      return {};
  }
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// libjpeg's decode at an eighth (Qt's reader asked for exactly that size,
// with the quality that picks the fast path, as DecodePreview asks).
QImage LibjpegEighth(const std::vector<uint8_t>& bytes, int w, int h) {
  QBuffer buffer;
  buffer.setData(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  reader.setScaledSize(QSize(w, h));
  reader.setQuality(49);
  return reader.read().convertToFormat(QImage::Format_RGB32);
}

QImage ImageOf(const EighthPicture& e) {
  QImage image(e.width, e.height, QImage::Format_RGB32);
  for (int y = 0; y < e.height; ++y)
    std::memcpy(image.scanLine(y), e.pixels.data() + size_t(y) * size_t(e.width), size_t(e.width) * 4);
  return image;
}

// The largest difference of one colour channel, and the mean of all.
void Differences(const QImage& a, const QImage& b, int* largest, double* mean) {
  *largest = 0;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
        *largest = std::max(*largest, std::abs(d));
        sum += std::abs(d);
      }
    }
  *mean = sum / (3.0 * a.width() * a.height());
}

class PreviewDecode : public QtAppTest {};

}  // namespace

// Sizes a multiple of the MCU: libjpeg's eighth and the blocks' means are
// the same picture, pixel for pixel, where every component has a block an
// eighth's pixel (4:4:4, grey); with subsampled colour libjpeg takes the
// colour from more than the mean (and a size that is no multiple of 8 it
// decodes at a quarter and scales), which differs but little. The parts
// give what the decode in one go gives, restart intervals or not.
TEST_F(PreviewDecode, EighthIsLibjpegsEighth) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  struct Case {
    const char* name;
    double meanBound;  // 0: the same pixels
  } cases[] = {
      {"444", 0}, {"420", 5}, {"422", 5}, {"grey", 0}, {"restart", 0},
      {"odd", 10},  // libjpeg's quarter, scaled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = MadeJpeg(c.name);
    ASSERT_FALSE(bytes.empty());
    EighthPicture one, parts;
    ASSERT_EQ(DecodeJpegEighth(bytes.data(), bytes.size(), 1, &one), EighthResult::kDecoded);
    // Parts of 2 KiB: dozens of places where the true decode must meet one.
    ASSERT_EQ(DecodeJpegEighth(bytes.data(), bytes.size(), 8, &parts, 2048), EighthResult::kDecoded);
    EXPECT_EQ(parts.pixels, one.pixels);
    const std::string name = c.name;
    const int w = name == "odd" ? 501 : 512, h = name == "odd" ? 357 : 384;
    ASSERT_EQ(one.width, (w + 7) / 8);
    ASSERT_EQ(one.height, (h + 7) / 8);
    const QImage ours = ImageOf(one);
    const QImage theirs = LibjpegEighth(bytes, one.width, one.height);
    ASSERT_EQ(theirs.size(), ours.size());
    int largest = 0;
    double mean = 0;
    Differences(ours, theirs, &largest, &mean);
    if (c.meanBound == 0) {
      EXPECT_EQ(largest, 0) << mean;
    } else {
      // (A block out of place, or colour planes mixed up, differ by tens.)
      EXPECT_LT(mean, c.meanBound);
      EXPECT_LT(largest, 128);
    }
  }
}

// Forms not read here are left to the reader; bytes that are no JPEG, or
// whose tables or frame say impossible things, are refused, never read.
TEST_F(PreviewDecode, OtherFormsAreLeftToTheReader) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  const std::vector<uint8_t> progressive =
      MadeJpeg("progressive");
  ASSERT_FALSE(progressive.empty());
  EighthPicture e;
  EXPECT_EQ(DecodeJpegEighth(progressive.data(), progressive.size(), 4, &e), EighthResult::kUnsupported);
  std::vector<uint8_t> bytes = MadeJpeg("444");
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(DecodeJpegEighth(bytes.data(), 100, 4, &e), EighthResult::kUnsupported);
  EXPECT_EQ(DecodeJpegEighth(nullptr, 0, 4, &e), EighthResult::kUnsupported);
  // The frame's width 0 (its place: after the marker, length, precision
  // and height).
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 7] = bytes[i + 8] = 0;
      break;
    }
  }
  EXPECT_EQ(DecodeJpegEighth(bytes.data(), bytes.size(), 4, &e), EighthResult::kUnsupported);
}

// The dialog's road decodes a picture once: the same bytes again come from
// the cache, others are decoded; the result is DecodePreview's.
TEST_F(PreviewDecode, WorkerDecodesEachPictureOnce) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  const std::vector<uint8_t> a = MadeJpeg("444");
  const std::vector<uint8_t> b = MadeJpeg("420");
  ASSERT_FALSE(a.empty() || b.empty());
  ClearPreviewCache();
  const uint64_t before = PreviewDecodes();
  std::atomic<int> ready{0};
  const DecodedPreview first = StartPreview(a, 1.0, [&] { ready++; }).get();
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.image, DecodePreview(a.data(), a.size(), 1.0).image);
  EXPECT_EQ(first.image.size(), QSize(320, 240));
  EXPECT_EQ(PreviewDecodes(), before + 1);
  const DecodedPreview again = StartPreview(a, 1.0, [&] { ready++; }).get();
  EXPECT_EQ(again.image, first.image);
  EXPECT_EQ(PreviewDecodes(), before + 1);
  EXPECT_TRUE(StartPreview(b, 1.0, nullptr).get().ok);
  EXPECT_EQ(PreviewDecodes(), before + 2);
  // Another display scale is another preview.
  EXPECT_TRUE(StartPreview(a, 1.5, nullptr).get().ok);
  EXPECT_EQ(PreviewDecodes(), before + 3);
  EXPECT_EQ(ready.load(), 2);
}

// The dialog lays the picture's box out from its header while a worker
// decodes it: the picture's arrival moves nothing, for a picture and for a
// cut one (no preview), and the table is usable meanwhile.
TEST_F(PreviewDecode, DialogLaysOutBeforeThePictureComes) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  InitMessageTable();
  std::vector<PropertyRecord> rows(2);
  for (PropertyRecord& r : rows) {
    r.flags = PropertyRecord::kDetails | PropertyRecord::kPicture;
    r.name = u"picture.jpg";
  }
  rows[0].picture = MadeJpeg("444");
  std::ifstream cut(std::string(DV_SOURCE_DIR) + "/tests/fixtures/pictures/cut.jpg", std::ios::binary);
  rows[1].picture.assign(std::istreambuf_iterator<char>(cut), std::istreambuf_iterator<char>());
  ASSERT_FALSE(rows[0].picture.empty() || rows[1].picture.empty());
  ClearPreviewCache();
  CPropertyDlg dlg([&rows](int p, bool, PropertyRecord& r) {
    if (p < 0 || p > 1) return false;
    r = rows[size_t(p)];
    return true;
  });
  dlg.SetPosition(0, 1, false);
  dlg.Init();
  dlg.show();
  const QSize early = dlg.size();
  EXPECT_EQ(dlg.Table()->item(0, 1)->text(), QStringLiteral("picture.jpg"));
  EXPECT_TRUE(dlg.PictureDrawn());
  EXPECT_EQ(dlg.Box().width, 320);
  EXPECT_EQ(dlg.size(), early);
  dlg.OnNext();
  const QSize failed = dlg.size();
  EXPECT_FALSE(dlg.PictureDrawn());
  EXPECT_EQ(dlg.Box().width, 160);
  EXPECT_EQ(dlg.size(), failed);
  // Back to the first: from the cache.
  const uint64_t decodes = PreviewDecodes();
  dlg.OnPrevious();
  EXPECT_TRUE(dlg.PictureDrawn());
  EXPECT_EQ(PreviewDecodes(), decodes);
}

// One picture decodes at a time: rows stepped over while one decodes are
// never decoded, the row shown last gets its own picture; a dialog closed
// while its picture decodes waits for the worker, whose call then goes
// nowhere.
TEST_F(PreviewDecode, DialogDecodesOnlyTheRowItShows) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  InitMessageTable();
  std::vector<PropertyRecord> rows(4);
  const char* names[] = {"444", "420", "422", "grey"};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].flags = PropertyRecord::kDetails | PropertyRecord::kPicture;
    rows[i].picture = MadeJpeg(names[i]);
    ASSERT_FALSE(rows[i].picture.empty());
  }
  auto source = [&rows](int p, bool, PropertyRecord& r) {
    if (p < 0 || p > 3) return false;
    r = rows[size_t(p)];
    return true;
  };
  ClearPreviewCache();
  const uint64_t before = PreviewDecodes();
  {
    CPropertyDlg dlg(source);
    dlg.SetPosition(0, 3, false);
    dlg.Init();
    dlg.OnNext();
    dlg.OnNext();
    dlg.OnNext();
    EXPECT_TRUE(dlg.PictureDrawn());
    const std::vector<uint8_t>& last = rows[3].picture;
    EXPECT_EQ(dlg.Preview().image, DecodePreview(last.data(), last.size(), 1.0).image);
    EXPECT_EQ(PreviewDecodes(), before + 2);
  }
  {
    ClearPreviewCache();
    CPropertyDlg dlg(source);
    dlg.SetPosition(0, 3, false);
    dlg.Init();
  }
  QApplication::processEvents();
}
