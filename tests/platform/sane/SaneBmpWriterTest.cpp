// The BMP writer when a device delivers other than the rows it announced.

#include "SaneTestSupport.h"

#include "sane/BmpWriter.h"
#include "sane/ScanLine.h"

#include <QBuffer>
#include <QByteArray>

#include <gtest/gtest.h>

using namespace sanetest;
using platform::sane::BmpWriter;

namespace {

// announced is the height passed to beginStreaming, delivered is the number of rows actually
// written, and height is the height the decoded image must have.
struct RowsCase {
    const char* what;
    std::uint32_t announced;
    std::uint32_t delivered;
    int height; // of the image
};

class AnnouncedRows : public ::testing::TestWithParam<RowsCase> {};

// Row y of the delivered image is grey level 10 + y; rows that never came are black.
TEST_P(AnnouncedRows, GiveAnImageOfTheAnnouncedHeight)
{
    const RowsCase& c = GetParam();
    // The stream is released by hand once its bytes are decoded; the writer's scope ends first, so
    // finish and destruction are done before the data is read.
    auto* stream = new MemoryStream;
    {
        // Five 8-bit grey pixels per row, at 100 dpi.
        BmpWriter writer(stream, 5, 8, BmpWriter::pixelsPerMetre(100));
        ASSERT_EQ(S_OK, writer.beginStreaming(c.announced));
        for (std::uint32_t y = 0; y < c.delivered; ++y) {
            // Every delivered row must get a buffer, even past the announced height, though such
            // rows do not appear in the file.
            std::uint8_t* row = writer.row(y);
            ASSERT_NE(nullptr, row);
            std::fill(row, row + 5, static_cast<std::uint8_t>(10 + y));
        }
        ASSERT_EQ(S_OK, writer.finish());
    }
    const QImage image = decode(stream->data);
    stream->Release();
    ASSERT_EQ(5, image.width());
    ASSERT_EQ(c.height, image.height());
    for (int y = 0; y < c.height; ++y) {
        // Rows that were announced but never written must decode as black.
        const int level = y < static_cast<int>(c.delivered) ? 10 + y : 0;
        EXPECT_EQ(qRgb(level, level, level), image.pixel(4, y)) << c.what << " row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(SaneBmpWriter, AnnouncedRows,
                         ::testing::Values(RowsCase{"as announced", 6, 6, 6},
                                           RowsCase{"fewer rows", 10, 7, 10},
                                           RowsCase{"no rows", 3, 0, 3},
                                           RowsCase{"more rows", 4, 9, 4}),
                         [](const auto& info) { return caseName(info.param.what); });

struct FormatCase {
    const char* what;
    int bitsPerPixel;
    std::uint32_t width;
    std::uint32_t height;
    double dpi; // 0: unknown
    bool streaming;
};

class QtRoundTrip : public ::testing::TestWithParam<FormatCase> {};

// Qt's BMP writer, given the image that Qt reads from the file, writes the
// very same bytes: header fields, palette, resolution and row padding.
TEST_P(QtRoundTrip, ChangesNoByte)
{
    const FormatCase& c = GetParam();
    auto* stream = new MemoryStream;
    {
        BmpWriter writer(stream, c.width, c.bitsPerPixel, BmpWriter::pixelsPerMetre(c.dpi));
        // Streaming takes the height before any row, while growing learns it from the rows
        // written, so both ways of building the file are checked.
        if (c.streaming)
            ASSERT_EQ(S_OK, writer.beginStreaming(c.height));
        else
            ASSERT_EQ(S_OK, writer.beginGrowing());
        // Pixel bytes only, without row padding: 5 colour pixels give 15 bytes, written into a row
        // of 16 in the file.
        const std::size_t bytes = c.width * c.bitsPerPixel / 8;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            std::uint8_t* row = writer.row(y);
            ASSERT_NE(nullptr, row);
            for (std::size_t i = 0; i < bytes; ++i)
                row[i] = static_cast<std::uint8_t>(i * 37 + y * 11);
        }
        ASSERT_EQ(S_OK, writer.finish());
    }
    const QByteArray written(reinterpret_cast<const char*>(stream->data.data()),
                             static_cast<int>(stream->data.size()));
    stream->Release();

    const QImage image = QImage::fromData(written, "BMP");
    ASSERT_FALSE(image.isNull());
    QByteArray saved;
    QBuffer buffer(&saved);
    ASSERT_TRUE(image.save(&buffer, "BMP"));
    // Sizes are compared first, so the byte loop never reads past the end of either array, and the
    // first differing byte is named.
    ASSERT_EQ(saved.size(), written.size());
    for (int i = 0; i < written.size(); ++i)
        ASSERT_EQ(saved[i], written[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    SaneBmpWriter, QtRoundTrip,
    ::testing::Values(FormatCase{"grey", 8, 8, 6, 300, true},
                      FormatCase{"grey padded", 8, 5, 6, 300, true},
                      FormatCase{"grey one pixel", 8, 1, 1, 75, true},
                      FormatCase{"grey unknown resolution", 8, 7, 3, 0, true},
                      FormatCase{"grey of unknown height", 8, 6, 4, 150, false},
                      FormatCase{"colour", 24, 4, 6, 300, true},
                      FormatCase{"colour padded", 24, 5, 6, 300, true},
                      FormatCase{"colour one pixel", 24, 1, 1, 1200, true},
                      FormatCase{"colour unknown resolution", 24, 3, 2, 0, true},
                      FormatCase{"colour of unknown height", 24, 7, 5, 100, false}),
    [](const auto& info) { return caseName(info.param.what); });

// A stream that takes nothing.
class BrokenStream : public IStream {
public:
    // AddRef and Release return 1 and free nothing, so the stream can live on the stack. Only Read
    // and Write fail; Seek, SetSize and Commit succeed.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG*) override { return STG_E_READFAULT; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_WRITEFAULT; }
    HRESULT Seek(std::int64_t, DWORD, std::uint64_t*) override { return S_OK; }
    HRESULT SetSize(std::uint64_t) override { return S_OK; }
    HRESULT Commit(DWORD) override { return S_OK; }
};

TEST(SaneBmpWriter, AStreamThatFailsFailsTheWriter)
{
    BrokenStream stream;
    BmpWriter streaming(&stream, 10, 24, 0);
    // The writer passes on the stream's error, and after a failed start row hands out no buffer.
    EXPECT_EQ(STG_E_WRITEFAULT, streaming.beginStreaming(10));
    EXPECT_EQ(nullptr, streaming.row(0));

    BmpWriter growing(&stream, 10, 8, 0);
    EXPECT_EQ(STG_E_WRITEFAULT, growing.beginGrowing());
    EXPECT_EQ(nullptr, growing.row(0));
}

TEST(SaneBmpWriter, ImagesTooLargeForABmpAreRefused)
{
    BrokenStream stream;
    // A width of 0, or one past the largest signed 32-bit number, makes the writer invalid at
    // construction.
    EXPECT_FALSE(BmpWriter(&stream, 0, 24, 0).valid());
    EXPECT_FALSE(BmpWriter(&stream, 0x80000000u, 8, 0).valid());
    BmpWriter wide(&stream, 100000, 24, 0);
    ASSERT_TRUE(wide.valid());
    // 100000 colour pixels are 300000 bytes a row, a multiple of 4 with no padding; 20000 rows are
    // 6,000,000,000 bytes.
    EXPECT_EQ(E_INVALIDARG, wide.beginStreaming(20000)) << "over 4 GiB";
    // The largest whose Base64 text fits a reply, and one row more.
    const std::uint64_t rows = (platform::sane::kMaxImageBytes - 54) / 300000;
    EXPECT_TRUE(wide.fits(rows));
    EXPECT_FALSE(wide.fits(rows + 1));
    EXPECT_EQ(E_INVALIDARG, wide.beginStreaming(static_cast<std::uint32_t>(rows + 1)));
}

// Rows of an image of unknown height, written as they come, give the very
// file that the same rows give when the height is known; each pass of a
// three-pass scan fills its colour of rows written before.
struct GrowingCase {
    const char* what;
    int bitsPerPixel;
    std::uint32_t width;
    std::uint32_t height;
    int passes; // 3: one colour at a time
};

class GrowingImage : public ::testing::TestWithParam<GrowingCase> {};

std::uint8_t sampleAt(std::uint32_t y, std::size_t i)
{
    // The same value for byte i of row y goes to both writers of a case.
    return static_cast<std::uint8_t>(i * 37 + y * 11 + 1);
}

TEST_P(GrowingImage, IsTheFileOfTheKnownHeight)
{
    const GrowingCase& c = GetParam();
    // Pixel bytes per row without padding: 1001 colour pixels give 3003, padded to 3004 in the
    // file, so about 87 such rows fit in 256 KiB.
    const std::size_t bytes = c.width * c.bitsPerPixel / 8;
    auto* known = new MemoryStream;
    auto* growing = new MemoryStream;
    {
        BmpWriter writer(known, c.width, c.bitsPerPixel, BmpWriter::pixelsPerMetre(300));
        ASSERT_EQ(S_OK, writer.beginStreaming(c.height));
        for (std::uint32_t y = 0; y < c.height; ++y) {
            std::uint8_t* row = writer.row(y);
            ASSERT_NE(nullptr, row);
            for (std::size_t i = 0; i < bytes; ++i)
                row[i] = sampleAt(y, i);
        }
        ASSERT_EQ(S_OK, writer.finish());
    }
    {
        // The same rows are written without giving the height in advance.
        BmpWriter writer(growing, c.width, c.bitsPerPixel, BmpWriter::pixelsPerMetre(300));
        ASSERT_EQ(S_OK, writer.beginGrowing());
        for (int pass = 0; pass < c.passes; ++pass)
            for (std::uint32_t y = 0; y < c.height; ++y) {
                std::uint8_t* row = writer.row(y);
                ASSERT_NE(nullptr, row);
                for (std::size_t i = 0; i < bytes; ++i) {
                    // In a three-pass case byte i belongs to colour i % 3, and pass p writes only
                    // the bytes of colour p. row(y) for a row written in an earlier pass gives
                    // back that row, so the bytes of colours still to come must read 0.
                    if (c.passes == 1 || static_cast<int>(i % 3) == pass) {
                        EXPECT_EQ(0, row[i]) << "new, or a colour not filled yet";
                        row[i] = sampleAt(y, i);
                    }
                }
            }
        // The height counts distinct rows, not row calls: 3 passes over 250 rows give 250.
        ASSERT_EQ(c.height, writer.rows());
        ASSERT_EQ(S_OK, writer.finish());
        // bytesWritten counts the whole file, headers included, and must equal the size of the
        // known-height file.
        EXPECT_EQ(known->data.size(), writer.bytesWritten());
    }
    // The two files must match byte for byte, headers included.
    EXPECT_TRUE(known->data == growing->data) << c.what;
    known->Release();
    growing->Release();
}

// Sizes around the chunk of rows held (256 KiB) and odd and even heights,
// so that the rows turned in place meet in the middle every way.
INSTANTIATE_TEST_SUITE_P(
    SaneBmpWriter, GrowingImage,
    ::testing::Values(GrowingCase{"one row", 8, 7, 1, 1}, GrowingCase{"two rows", 24, 5, 2, 1},
                      GrowingCase{"grey odd height within a chunk", 8, 100, 33, 1},
                      GrowingCase{"colour several chunks odd", 24, 1001, 301, 1},
                      GrowingCase{"colour several chunks even", 24, 1000, 300, 1},
                      GrowingCase{"row wider than a chunk", 8, 300000, 5, 1},
                      GrowingCase{"three-pass", 24, 333, 250, 3},
                      GrowingCase{"three-pass several chunks", 24, 2000, 123, 3}),
    [](const auto& info) { return caseName(info.param.what); });

TEST(SaneBmpWriter, AGrowingImageStopsAtTheLargestReply)
{
    // Takes what is written, keeps nothing.
    class Sink final : public BrokenStream {
    public:
        // Every byte is reported as taken, so only the writer's own limit can stop it.
        HRESULT Write(const void*, ULONG cb, ULONG* done) override
        {
            *done = cb;
            return S_OK;
        }
    } sink;
    // 4,000,000 colour pixels make 12,000,000 bytes a row, a multiple of 4, so there is no
    // padding.
    const std::uint32_t width = 4'000'000; // 12 MB rows, colour
    BmpWriter writer(&sink, width, 24, 0);
    ASSERT_EQ(S_OK, writer.beginGrowing());
    // As for streaming, this is the most whole rows that fit in kMaxImageBytes after the 54 header
    // bytes.
    const std::uint64_t rows = (platform::sane::kMaxImageBytes - 54) / (3 * width);
    for (std::uint32_t y = 0; y < rows; ++y)
        ASSERT_NE(nullptr, writer.row(y)) << y;
    // The row that would pass that limit gets no buffer, and the row count stays at the last
    // accepted row.
    EXPECT_EQ(nullptr, writer.row(static_cast<std::uint32_t>(rows)));
    EXPECT_EQ(rows, writer.rows());
}

} // namespace
