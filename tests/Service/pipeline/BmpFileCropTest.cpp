// The crop right in the file against the round through Qt that it stands for:
// load with QImage, cropBlackBottomRows, save as BMP.
#include "pipeline/BmpFileCrop.h"
#include "pipeline/ImageCrop.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Writes v little-endian, low byte first, as BMP header fields are stored; 11811 (0x2E23) becomes
// 23 2E 00 00.
void put32(QByteArray& b, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// A bottom-up BMP laid out as the transfer writes it: 8-bit grey with its
// grey palette or 24-bit colour, zero row padding. Pixel bytes are never 0,
// so no row is black, but the bottom blackRows rows, which are all 0.
QByteArray transferBmp(int bits, int width, int height, int blackRows)
{
    // 54 is the 14-byte file header plus the 40-byte info header; 8-bit adds 256 palette entries
    // of 4 bytes each.
    const int headerSize = 54 + (bits == 8 ? 1024 : 0);
    const int rowBytes = width * bits / 8;
    // Rows round up to a multiple of 4 bytes: 5 grey pixels give 5 bytes and a stride of 8; 7
    // colour pixels give 21 bytes and a stride of 24.
    const int stride = (rowBytes + 3) & ~3;
    QByteArray b(headerSize + stride * height, '\0');
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, static_cast<std::uint32_t>(headerSize));
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(height));
    b[26] = 1;
    b[28] = static_cast<char>(bits);
    put32(b, 34, static_cast<std::uint32_t>(stride * height));
    put32(b, 38, 11811); // 300 dpi
    put32(b, 42, 11811);
    if (bits == 8) {
        // Colours used and colours important are both 256; the foreign cases show that a file
        // without the latter is not taken as a transfer BMP.
        put32(b, 46, 256);
        put32(b, 50, 256);
        // Entries are blue, green, red, reserved; index i is grey i, and the reserved byte stays
        // 0.
        for (int i = 0; i < 256; ++i)
            b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<char>(i);
    }
    // File row 0 is the image's bottom row.
    for (int fileRow = blackRows; fileRow < height; ++fileRow)
        for (int i = 0; i < rowBytes; ++i)
            b[headerSize + fileRow * stride + i] =
                static_cast<char>(1 + (i * 7 + fileRow * 13) % 250);
    return b;
}

// Qt's own BMP writer output, held in memory; it serves as the reference for what a file should
// look like.
QByteArray saved(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    image.save(&buffer, "BMP");
    return bytes;
}

// Qt leaves the row padding of an 8-bit image that it cropped as it found it
// in memory; the transfer's padding is 0.
QByteArray zeroPadding(QByteArray bmp)
{
    // Reads a little-endian 32-bit field, the inverse of put32.
    const auto get32 = [&](int at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<std::uint8_t>(bmp[at + i]);
        return static_cast<int>(v);
    };
    const int offset = get32(10);
    const int width = get32(18);
    const int height = get32(22);
    const int rowBytes = width * static_cast<std::uint8_t>(bmp[28]) / 8;
    const int stride = (rowBytes + 3) & ~3;
    // Only the bytes between rowBytes and stride are cleared; pixel bytes are kept.
    for (int y = 0; y < height; ++y)
        for (int i = rowBytes; i < stride; ++i)
            bmp[offset + y * stride + i] = '\0';
    return bmp;
}

class FileCropTest : public ::testing::Test {
protected:
    static QString path(const char* name)
    {
        return QDir(qEnvironmentVariable("TMPDIR")).filePath(name);
    }

    static void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(name);
        // An ASSERT here returns from this helper only, so the calling test goes on after a failed
        // write.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray readFile(const QString& name)
    {
        QFile file(name);
        // A failed read gives a marker instead of empty bytes, so it can never equal the content
        // of an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    // What the pipeline made of the file before it cropped in place.
    static QByteArray throughQt(const QByteArray& bytes)
    {
        // A file apart from scan.BMP, so the Qt round trip does not touch the file under test.
        const QString file = path("qt.BMP");
        writeFile(file, bytes);
        QImage image(file);
        cropBlackBottomRows(image);
        // When Qt cannot load the file, the image is null and the file stays as written.
        if (!image.isNull())
            image.save(file);
        return readFile(file);
    }
};

struct CropCase {
    const char* what;
    int bits;
    int width;
    int height;
    int blackRows;
    // The value cropBlackBottomRowsInFile is expected to return for this case.
    FileCrop result;
};

class FileCropFormat : public FileCropTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(FileCropFormat, GivesTheBytesOfTheRoundThroughQt)
{
    const CropCase& c = GetParam();
    const QByteArray transferred = transferBmp(c.bits, c.width, c.height, c.blackRows);
    // The Qt round trip must differ from the input only by the crop; this holds only if Qt
    // re-saves the fixture byte for byte.
    ASSERT_EQ(saved(QImage::fromData(transferred, "BMP")), transferred)
        << "the fixture must be a file that Qt's writer would write";
    const QByteArray expected = throughQt(transferred);

    const QString file = path("scan.BMP");
    writeFile(file, transferred);
    EXPECT_EQ(cropBlackBottomRowsInFile(file), c.result);

    const QByteArray cropped = readFile(file);
    EXPECT_EQ(cropped, c.bits == 8 ? zeroPadding(expected) : expected);
    // A file black throughout keeps its height: 10 of 10 black stays 10, while 3 of 10 black
    // leaves 7.
    EXPECT_EQ(QImage::fromData(cropped, "BMP").height(),
              c.blackRows == c.height ? c.height : c.height - c.blackRows);
}

// In the last case a row is 400000 * 3 = 1200000 bytes, above 1 MiB (1048576).
INSTANTIATE_TEST_SUITE_P(
    BmpFileCrop, FileCropFormat,
    ::testing::Values(CropCase{"grey none black", 8, 8, 10, 0, FileCrop::Kept},
                      CropCase{"grey some black", 8, 8, 10, 3, FileCrop::Cropped},
                      CropCase{"grey all black", 8, 8, 10, 10, FileCrop::Kept},
                      CropCase{"grey padded none black", 8, 5, 10, 0, FileCrop::Kept},
                      CropCase{"grey padded some black", 8, 5, 10, 9, FileCrop::Cropped},
                      CropCase{"grey padded all black", 8, 5, 10, 10, FileCrop::Kept},
                      CropCase{"colour none black", 24, 4, 10, 0, FileCrop::Kept},
                      CropCase{"colour some black", 24, 4, 10, 3, FileCrop::Cropped},
                      CropCase{"colour all black", 24, 4, 10, 10, FileCrop::Kept},
                      CropCase{"colour padded none black", 24, 7, 10, 0, FileCrop::Kept},
                      CropCase{"colour padded some black", 24, 7, 10, 1, FileCrop::Cropped},
                      CropCase{"colour padded all black", 24, 7, 10, 10, FileCrop::Kept},
                      CropCase{"one black row", 24, 3, 1, 1, FileCrop::Kept},
                      CropCase{"one row", 8, 3, 1, 0, FileCrop::Kept},
                      // Rows of 1 MiB and more are read in parts.
                      CropCase{"wide rows", 24, 400000, 3, 2, FileCrop::Cropped}),
    [](const auto& info) {
        // Spaces become underscores, because gtest test names must not contain spaces.
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

// The crop against Qt alone, without the project's own crop: load, count
// the bottom rows whose every pixel() is opaque black, copy the rest and save
// (a file black throughout, or without a black bottom row, stays as it is).
// Header fields and pixels must be equal; the row padding is not compared, as
// Qt writes what its copy left there.
struct OracleCase {
    int bits;
    int padding; // bytes after each row's pixels
    int blackRows;
};

// gtest calls this to show the case in failure messages.
void PrintTo(const OracleCase& c, std::ostream* os)
{
    *os << c.bits << "-bit, padding " << c.padding << ", black rows " << c.blackRows;
}

// For example, 24 bits with padding 3 and 7 black rows gives "colour_padding3_black7".
std::string oracleName(const ::testing::TestParamInfo<OracleCase>& info)
{
    return std::string(info.param.bits == 8 ? "grey" : "colour") + "_padding" +
           std::to_string(info.param.padding) + "_black" + std::to_string(info.param.blackRows);
}

QByteArray croppedByQt(const QByteArray& bmp)
{
    QImage image = QImage::fromData(bmp, "BMP");
    int black = 0;
    // pixel() returns ARGB, so 0xFF000000 is opaque black; a single non-zero channel makes the row
    // not black.
    const auto rowIsBlack = [&image](int y) {
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != 0xFF000000)
                return false;
        return true;
    };
    // y counts from the image's bottom row upward and stops at the first row that is not black.
    while (black < image.height() && rowIsBlack(image.height() - 1 - black))
        ++black;
    if (black == 0 || black == image.height())
        return bmp;
    // copy keeps the top rows, and saving writes a new header with the smaller height and sizes.
    return saved(image.copy(0, 0, image.width(), image.height() - black));
}

std::uint32_t field32(const QByteArray& b, int at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

class FileCropOracle : public FileCropTest, public ::testing::WithParamInterface<OracleCase> {};

TEST_P(FileCropOracle, AgreesWithQtsOwnCrop)
{
    // A height of 7 makes the blackRows value 7 a file black throughout.
    constexpr int height = 7;
    const OracleCase& c = GetParam();
    const int bytesPerPixel = c.bits / 8;
    // The narrowest width whose rows need that padding.
    int width = 1;
    // For 24 bits and padding 3: width 1 gives 3 bytes and padding 1, width 2 gives 2, width 3
    // gives 9 bytes and padding 3. For padding 0 the loop ends at width 4.
    while ((4 - width * bytesPerPixel % 4) % 4 != c.padding)
        ++width;
    const QByteArray transferred = transferBmp(c.bits, width, height, c.blackRows);
    const QByteArray expected = croppedByQt(transferred);
    const QString file = path("scan.BMP");
    writeFile(file, transferred);

    cropBlackBottomRowsInFile(file);
    const QByteArray cropped = readFile(file);

    // At least the 54 header bytes must be there, so that every field below can be read.
    ASSERT_GE(cropped.size(), 54);
    ASSERT_EQ(cropped.size(), expected.size());
    const struct {
        const char* name;
        int at;
        int size;
    } fields[] = {{"type", 0, 2},          {"file size", 2, 4},     {"reserved", 6, 4},
                  {"bits offset", 10, 4},  {"header size", 14, 4},  {"width", 18, 4},
                  {"height", 22, 4},       {"planes", 26, 2},       {"bit count", 28, 2},
                  {"compression", 30, 4},  {"image size", 34, 4},   {"x resolution", 38, 4},
                  {"y resolution", 42, 4}, {"colours used", 46, 4}, {"colours important", 50, 4}};
    for (const auto& f : fields)
        EXPECT_EQ(cropped.mid(f.at, f.size).toHex(), expected.mid(f.at, f.size).toHex()) << f.name;
    const int offset = static_cast<int>(field32(expected, 10));
    // The palette lies between the headers and the bits offset; for 24 bits the offset is 54, so
    // this range is empty.
    EXPECT_EQ(cropped.mid(54, offset - 54), expected.mid(54, offset - 54)) << "palette";

    const int rows = static_cast<int>(field32(expected, 22));
    const int rowBytes = width * bytesPerPixel;
    // This matches how width was chosen, so each row is rowBytes of pixels plus c.padding bytes.
    const int stride = rowBytes + c.padding;
    ASSERT_EQ(expected.size(), offset + rows * stride);
    // Only pixel bytes are compared; the padding after them may differ.
    for (int row = 0; row < rows; ++row)
        EXPECT_EQ(cropped.mid(offset + row * stride, rowBytes).toHex(),
                  expected.mid(offset + row * stride, rowBytes).toHex())
            << "file row " << row;
}

std::vector<OracleCase> oracleCases()
{
    std::vector<OracleCase> cases;
    // 2 depths × 4 paddings × 3 black counts make 24 cases.
    for (int bits : {8, 24})
        for (int padding = 0; padding < 4; ++padding)
            for (int blackRows : {0, 3, 7})
                cases.push_back({bits, padding, blackRows});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BmpFileCrop, FileCropOracle, ::testing::ValuesIn(oracleCases()),
                         oracleName);

TEST_F(FileCropTest, ANearlyBlackBottomRowStays)
{
    // 4 colour pixels make 12 bytes per row, a stride of 12 with no padding; the bottom 2 rows are
    // black.
    QByteArray transferred = transferBmp(24, 4, 6, 2);
    // 54 + 12 * 1 + 11 is the last byte of file row 1, the red of its last pixel in blue-green-red
    // order. Only the bottom row stays black, so 6 rows become 5.
    transferred[54 + 4 * 3 + 11] = 1; // row 1 from the bottom: red 1 in its last pixel
    const QString file = path("scan.BMP");
    writeFile(file, transferred);

    EXPECT_EQ(cropBlackBottomRowsInFile(file), FileCrop::Cropped);
    EXPECT_EQ(readFile(file), throughQt(transferred));
    EXPECT_EQ(QImage(file).height(), 5);
}

// Files laid out otherwise, each with black bottom rows: left to Qt.
struct ForeignCase {
    const char* what;
    // Builds the file's bytes; every case here has black bottom rows, so a crop would show.
    QByteArray (*make)();
};

// Takes b by value and returns a changed copy, so each case starts from a fresh transfer BMP.
QByteArray withField(QByteArray b, int at, std::uint32_t value)
{
    put32(b, at, value);
    return b;
}

const ForeignCase foreignCases[] = {
    {"grey without colours important", [] { return withField(transferBmp(8, 4, 6, 2), 50, 0); }},
    {"grey with another palette",
     [] {
         QByteArray b = transferBmp(8, 4, 6, 2);
         // Changes the blue of palette entry 7 from 7 to 0x55, so the palette is no longer a grey
         // ramp.
         b[54 + 4 * 7] = 0x55;
         return b;
     }},
    {"unknown resolution", [] { return withField(transferBmp(24, 4, 6, 2), 38, 0); }},
    {"different resolutions", [] { return withField(transferBmp(24, 4, 6, 2), 42, 3937); }},
    {"top-down",
     [] { return withField(transferBmp(24, 4, 6, 2), 22, static_cast<std::uint32_t>(-6)); }},
    {"trailing bytes", [] { return transferBmp(24, 4, 6, 2) + QByteArray(4, '\0'); }},
    {"truncated", [] { return transferBmp(24, 4, 6, 2).chopped(12); }},
    {"32-bit",
     [] {
         // Keeps the 54 header bytes and appends 4 bytes per pixel; the bit count, image size and
         // file size are then set to match.
         QByteArray b = transferBmp(24, 4, 8, 2).left(54) + QByteArray(4 * 4 * 6, '\0');
         b[28] = 32;
         return withField(withField(b, 34, 4 * 4 * 6), 2, static_cast<std::uint32_t>(b.size()));
     }},
    {"1-bit from Qt",
     [] {
         // Qt writes this 1-bit file itself; row 5, the bottom one, uses index 0, which the colour
         // table makes black.
         QImage image(9, 6, QImage::Format_Mono);
         image.fill(1);
         for (int x = 0; x < 9; ++x)
             image.setPixel(x, 5, 0);
         image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
         return saved(image);
     }},
    {"no bitmap", [] { return QByteArray("BM but not a bitmap \x01\x02\xff", 23); }},
    {"empty", [] { return QByteArray(); }},
};

class FileCropForeign : public FileCropTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(FileCropForeign, IsLeftAlone)
{
    const QByteArray bytes = GetParam().make();
    const QString file = path("scan.BMP");
    writeFile(file, bytes);
    EXPECT_EQ(cropBlackBottomRowsInFile(file), FileCrop::NotTransferBmp);
    // A foreign file must come back byte for byte as written.
    EXPECT_EQ(readFile(file), bytes);
}

INSTANTIATE_TEST_SUITE_P(BmpFileCrop, FileCropForeign, ::testing::ValuesIn(foreignCases),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (ch == ' ' || ch == '-')
                                     ch = '_';
                             return name;
                         });

TEST_F(FileCropTest, AMissingFileIsNoTransferBmp)
{
    // A missing file gives the same answer as a foreign one, rather than an error of its own.
    EXPECT_EQ(cropBlackBottomRowsInFile(path("missing.BMP")), FileCrop::NotTransferBmp);
}

} // namespace
