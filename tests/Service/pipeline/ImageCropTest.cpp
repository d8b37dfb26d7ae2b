/*
 * Tests cropBlackBottomRows, which removes the trailing rows whose every pixel reads as opaque
 * black, across many QImage formats. keptRowsByPixel is a pixel-by-pixel reference that gives the
 * expected height. A fixed ten-row fixture, random images and hand-made edge cases are checked
 * against it or against fixed outcomes. Nearly black colours, transparent black and indexed pixels
 * past the colour table must keep their rows, and an image that is all black, or null, ends up
 * null.
 */
#include "pipeline/ImageCrop.h"

#include <gtest/gtest.h>

#include <QImage>

#include <random>

namespace {

// pixel() returns ARGB with alpha in the top byte, so comparing with these values also requires
// full opacity.
constexpr QRgb black = 0xFF000000;
constexpr QRgb white = 0xFFFFFFFF;

// 10 rows of 6 pixels: rows 0 to 5 white, row 6 black but for one white pixel,
// rows 7 to 9 black.
QImage tenRows()
{
    QImage image(6, 10, QImage::Format_ARGB32);
    image.fill(white);
    for (int y = 6; y < 10; ++y)
        for (int x = 0; x < 6; ++x)
            image.setPixel(x, y, black);
    image.setPixel(4, 6, white);
    return image;
}

// The crop as QImage::pixel sees the image, pixel by pixel.
int keptRowsByPixel(const QImage& image)
{
    // Walks up from the last row and stops at the first one holding a pixel other than black, so n
    // + 1 rows are kept. For tenRows, row 6 has its white pixel at x = 4, which gives 7; when
    // every row is black, n ends at -1 and the result is 0.
    int n = image.height() - 1;
    for (; n >= 0; --n) {
        bool rowBlack = true;
        for (int x = 0; x < image.width(); ++x)
            rowBlack = rowBlack && image.pixel(x, n) == black;
        if (!rowBlack)
            break;
    }
    return n + 1;
}

class CropFormat : public ::testing::TestWithParam<QImage::Format> {};

TEST_P(CropFormat, KeepsRowsUpToTheLastOneThatIsNotBlack)
{
    const QImage original = tenRows().convertToFormat(GetParam());
    ASSERT_EQ(original.format(), GetParam());
    // Conversion to formats such as Mono or Indexed8 could alter colours, so this confirms the
    // converted fixture still reads as seven kept rows before the crop is judged.
    ASSERT_EQ(keptRowsByPixel(original), 7) << "the fixture must read as the case it shows";

    QImage image = original;
    cropBlackBottomRows(image);

    ASSERT_EQ(image.height(), 7);
    EXPECT_EQ(image.width(), 6);
    EXPECT_EQ(image.format(), GetParam());
    // The kept rows must match the top of the original pixel for pixel, in the same format, not
    // just in height.
    EXPECT_EQ(image, original.copy(0, 0, 6, 7));
}

TEST_P(CropFormat, AgreesWithPixelOnRandomImages)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 40; ++round) {
        // Widths 1 to 37 include many that do not fill whole bytes in the one-bit formats; heights
        // are 1 to 12.
        const int width = 1 + static_cast<int>(random() % 37);
        const int height = 1 + static_cast<int>(random() % 12);
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, random() % 2 ? black : (random() | 0xFF000000u));
        // From 0 to height black rows at the bottom, so both an untouched image and an all-black
        // one can occur.
        const int blackRows = static_cast<int>(random() % (height + 1));
        for (int y = height - blackRows; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, black);
        if (blackRows < height && random() % 2) {
            // Leave a single pixel that is not black in the last row kept.
            const int y = height - blackRows - 1;
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, black);
            // Blue 1 is the nearest colour to black, which tests that a single such pixel keeps
            // its row.
            image.setPixel(static_cast<int>(random() % width), y, 0xFF000001);
        }
        const QImage original = image.convertToFormat(GetParam());
        // The expected height comes from the converted image, because formats such as RGB16 or
        // Mono may turn the nearly black pixel into black.
        const int expected = keptRowsByPixel(original);

        QImage cropped = original;
        cropBlackBottomRows(cropped);

        // Zero kept rows means every row was black, and the function then leaves a null image
        // rather than a zero-height one.
        if (expected == 0) {
            EXPECT_TRUE(cropped.isNull());
        } else {
            ASSERT_EQ(cropped.height(), expected) << "round " << round;
            EXPECT_EQ(cropped, original.copy(0, 0, width, expected)) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CropFormat,
                         ::testing::Values(QImage::Format_RGB32, QImage::Format_ARGB32,
                                           QImage::Format_ARGB32_Premultiplied,
                                           QImage::Format_Indexed8, QImage::Format_Mono,
                                           QImage::Format_MonoLSB, QImage::Format_RGB888,
                                           QImage::Format_Grayscale8, QImage::Format_RGB16,
                                           QImage::Format_RGBA8888));

TEST(CropBlackBottomRows, ImageWithoutBlackBottomRowsKeepsAllRows)
{
    QImage image = tenRows();
    // Whitening the last row leaves no black bottom row, so the image must come back equal to the
    // original.
    for (int x = 0; x < 6; ++x)
        image.setPixel(x, 9, white);
    const QImage original = image;

    cropBlackBottomRows(image);

    EXPECT_EQ(image, original);
}

TEST(CropBlackBottomRows, NearlyBlackRowsStay)
{
    struct Case {
        const char* name;
        QImage image;
    };
    QImage rgb(4, 3, QImage::Format_RGB32);
    rgb.fill(0xFF000001); // blue 1
    QImage transparent(4, 3, QImage::Format_ARGB32);
    transparent.fill(0x00000000); // black, but not opaque
    QImage indexed(4, 3, QImage::Format_Indexed8);
    indexed.setColorTable({black, 0xFF000001});
    indexed.fill(1);
    QImage pastTable(4, 3, QImage::Format_Indexed8);
    pastTable.setColorTable({black});
    pastTable.fill(7); // no such colour: pixel() reads 0
    QImage rgb888(4, 3, QImage::Format_RGB888);
    rgb888.fill(QColor(0, 0, 1));

    // Each case differs from opaque black only by blue 1, by alpha 0, or by a colour-table lookup,
    // so all three rows must stay.
    for (const Case& c :
         {Case{"RGB32", rgb}, Case{"transparent", transparent}, Case{"Indexed8", indexed},
          Case{"past the table", pastTable}, Case{"RGB888", rgb888}}) {
        QImage image = c.image;
        cropBlackBottomRows(image);
        EXPECT_EQ(image.height(), 3) << c.name;
    }
}

TEST(CropBlackBottomRows, AllBlackImageBecomesNull)
{
    QImage rgb(5, 4, QImage::Format_RGB32);
    rgb.fill(black);
    QImage mono(9, 4, QImage::Format_Mono);
    // With both table entries black, bit 0 and bit 1 both read as black, so the pixel set to 0
    // does not save row 0; the width of 9 leaves a partly used last byte.
    mono.setColorTable({black, black}); // both bits read as black
    mono.fill(1);
    mono.setPixel(3, 0, 0);

    for (QImage image : {rgb, mono}) {
        cropBlackBottomRows(image);
        EXPECT_TRUE(image.isNull());
    }

    // A default QImage is null and must stay null, not crash or gain rows.
    QImage null;
    cropBlackBottomRows(null);
    EXPECT_TRUE(null.isNull());
}

} // namespace
