/*
 * Tests how a slide picture is fitted to the 845 by 240 area and read from disk. It checks
 * cover_box's scale-and-centre arithmetic, and read_slide_image with PNG, JPEG and WebP files, a
 * transparent PNG, an animated GIF, a picture narrower than the area, and files that cannot be
 * read. Helpers build solid-colour images and write them into a temporary folder with Qt's image
 * writer. Colours are compared with a tolerance so that lossy formats pass.
 */
#include "ui/slide_image.hpp"

#include <gtest/gtest.h>

#include <string>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include "support/temp_dir.hpp"

namespace vel::ui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The area every slide fills; cover_box and read_slide_image are both given it.
const QSize AREA(845, 240);

// A two-frame animation, 4 by 2 pixels: red, then blue.
const unsigned char TWO_FRAME_GIF[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x02, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45,
    0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2c, 0x00,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x84, 0x6f, 0x05, 0x00, 0x21, 0xf9,
    0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x80,
    0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x02, 0x03, 0x84, 0x6f, 0x05, 0x00, 0x3b};

// The default format has no alpha channel; the transparency test passes Format_ARGB32 to keep an
// alpha of 0.
QImage filled(int w, int h, QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(colour);
    return image;
}

// A quality of -1 leaves the writer's default. A failed write is recorded as a test failure but
// the path is still returned, so the following read simply gives a null image.
fs::path save(const TempDir& dir, const std::string& name, const QImage& image, const char* format,
              int quality = -1) {
    const fs::path p = dir / name;
    QImageWriter writer(QString::fromStdString(p.string()), format);
    if (quality >= 0) writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << name << ": " << writer.errorString().toStdString();
    return p;
}

// Close enough for lossy formats.
void expect_near(QColor got, QColor want, int tolerance = 12) {
    // Alpha is not compared: every expectation here is about colour channels, each within the
    // tolerance.
    EXPECT_NEAR(got.red(), want.red(), tolerance);
    EXPECT_NEAR(got.green(), want.green(), tolerance);
    EXPECT_NEAR(got.blue(), want.blue(), tolerance);
}

// The image is scaled by the larger of the width and height ratios, so it covers the area, and the
// offset is where the cut begins inside the scaled image. For 1000×1000 the ratios are 0.845 and
// 0.24, so the image becomes 845×845 and the offset is (845 − 240) / 2 = 302.5, rounded down to
// 302.
TEST(CoverBox, ScaledToCoverAndCutCentred) {
    struct Case {
        QSize image, scaled;
        QPoint offset;
    };
    // Further traces: 100×20 takes the ratio 240/20 = 12, giving 1200×240 and (1200 − 845) / 2 =
    // 177.5 → 177; in the last case (844 − 845) / 2 = −0.5 rounds down to −1.
    const Case cases[] = {
        {{1000, 1000}, {845, 845}, {0, 302}},  // the band of rows 302 to 541
        {{1000, 300}, {845, 253}, {0, 6}},
        {{300, 900}, {845, 2535}, {0, 1147}},  // portrait
        {{845, 240}, {845, 240}, {0, 0}},
        {{100, 20}, {1200, 240}, {177, 0}},  // enlarged
        {{2000, 100}, {4800, 240}, {1977, 0}},
        {{1, 1}, {845, 845}, {0, 302}},
        // 25 × (845 / 25) falls just short of 845 in binary: one column is left black.
        {{25, 100}, {844, 3379}, {-1, 1569}},
    };
    // The image size is streamed with each failure so that the failing case can be identified.
    for (const auto& c : cases) {
        const Cover cover = cover_box(c.image, AREA);
        EXPECT_EQ(cover.scaled, c.scaled) << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(cover.offset, c.offset) << c.image.width() << "x" << c.image.height();
    }
}

// Without the optional image-format plugin, JPEG and WebP reads would fail and the tests below
// would report misleading colour errors, so this case names the missing reader directly.
TEST(SlideImage, JpegAndWebpReadersArePresent) {
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const char* format : {"png", "gif", "jpeg", "jpg", "webp"})
        EXPECT_TRUE(formats.contains(format)) << format
                                              << " cannot be read: is the image formats "
                                                 "plugin (qt6-image-formats-plugins) "
                                                 "installed?";
}

TEST(SlideImage, EveryFormatCoversTheArea) {
    TempDir dir("vel-slide-image");
    // Left half one colour, right half another: the centred cut keeps both.
    QImage halves = filled(1000, 300, Qt::green);
    for (int y = 0; y < 300; ++y)
        for (int x = 500; x < 1000; ++x) halves.setPixelColor(x, y, QColor(0, 0, 255));
    // A portrait image: top third red, middle green, bottom third blue.
    QImage portrait = filled(300, 900, Qt::green);
    // A 300×900 image scales to 845×2535 with a cut from row 1147. Its rows map back to roughly
    // 407–492 in the original, which lies inside the green middle third 300–600.
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 300; ++x)
            if (y < 300 || y >= 600) portrait.setPixelColor(x, y, y < 300 ? Qt::red : Qt::blue);

    struct Case {
        const char* name;
        fs::path file;
        QColor left, right;  // at (10, 120) and (835, 120)
    };
    // Quality 95 keeps the lossy JPEG and WebP colours within the 12-step tolerance of
    // expect_near.
    const Case cases[] = {
        {"png", save(dir, "a.png", halves, "png"), Qt::green, QColor(0, 0, 255)},
        {"jpeg", save(dir, "a.jpg", halves, "jpeg", 95), Qt::green, QColor(0, 0, 255)},
        {"webp", save(dir, "a.webp", halves, "webp", 95), Qt::green, QColor(0, 0, 255)},
        // Only the middle of the portrait shows.
        {"portrait jpeg", save(dir, "p.jpg", portrait, "jpeg", 95), Qt::green, Qt::green},
        // The extension does not matter: the readers look at the content.
        {"png named .img", save(dir, "b.img", halves, "png"), Qt::green, QColor(0, 0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each result must be the full area, opaque and in RGB888, which has three bytes per pixel
        // and no alpha.
        const QImage got = read_slide_image(c.file, AREA);
        ASSERT_FALSE(got.isNull());
        EXPECT_EQ(got.size(), AREA);
        EXPECT_EQ(got.format(), QImage::Format_RGB888);
        EXPECT_FALSE(got.hasAlphaChannel());
        expect_near(got.pixelColor(10, 120), c.left);
        expect_near(got.pixelColor(835, 120), c.right);
    }
}

TEST(SlideImage, TransparencyIsDroppedNotBlended) {
    TempDir dir("vel-slide-alpha");
    // Fully transparent orange: dropping alpha shows orange, blending would show black or white.
    const QImage clear = filled(845, 240, QColor(255, 128, 0, 0), QImage::Format_ARGB32);
    // A 845×240 source already matches the area, so it is neither scaled nor cut; pixel (400, 100)
    // is read straight from the file's colour.
    const QImage got = read_slide_image(save(dir, "clear.png", clear, "png"), AREA);
    ASSERT_FALSE(got.isNull());
    EXPECT_FALSE(got.hasAlphaChannel());
    EXPECT_EQ(got.pixelColor(400, 100), QColor(255, 128, 0));
}

TEST(SlideImage, FirstFrameOfAnAnimation) {
    TempDir dir("vel-slide-gif");
    // sizeof gives the table's full length, so the string takes every byte instead of stopping at
    // a null byte.
    test::write_file(dir / "anim.gif", std::string(reinterpret_cast<const char*>(TWO_FRAME_GIF),
                                                   sizeof TWO_FRAME_GIF));
    const QImage got = read_slide_image(dir / "anim.gif", AREA);
    ASSERT_FALSE(got.isNull());
    // Only the first frame's colour counts, even though the file holds a second frame.
    EXPECT_EQ(got.pixelColor(400, 100), QColor(255, 0, 0));
}

TEST(SlideImage, OutsideTheScaledImageIsBlack) {
    TempDir dir("vel-slide-edge");
    // As in the last cover_box case, 25×100 scales to 844 columns with an offset of −1. Column 0
    // therefore lies outside the picture and stays black, while column 1 is the picture's first
    // column.
    const QImage got =
        read_slide_image(save(dir, "narrow.png", filled(25, 100, Qt::white), "png"), AREA);
    ASSERT_FALSE(got.isNull());
    EXPECT_EQ(got.pixelColor(0, 120), QColor(0, 0, 0));
    EXPECT_EQ(got.pixelColor(1, 120), QColor(255, 255, 255));
}

TEST(SlideImage, UnreadableFilesGiveNothing) {
    TempDir dir("vel-slide-bad");
    // Content that does not match its extension, a file holding only the PNG signature followed by
    // junk, an empty file, and a path that does not exist: each must give a null image, not an
    // exception.
    test::write_file(dir / "page.png", "<!doctype html><title>login</title>");
    test::write_file(dir / "cut.png", std::string("\x89PNG\r\n\x1a\n", 8) + "broken");
    test::write_file(dir / "empty.jpg", "");
    for (const char* name : {"page.png", "cut.png", "empty.jpg", "missing.png"})
        EXPECT_TRUE(read_slide_image(dir / name, AREA).isNull()) << name;
}

}  // namespace
}  // namespace vel::ui
