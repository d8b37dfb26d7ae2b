/*
 * Checks that StreamingManagerProcessor, which writes the FetchImage reply from the transferred
 * file, gives byte for byte the reply of the generated ManagerProcessor and logs the same lines.
 * Each parameter case sets what the fake transfer writes and returns, and the auth code of the
 * call, which ScanPipeline turns into a transfer before each exchange.
 */
#include "StreamingManagerProcessor.h"
#include "ScanFixture.h"

#include "MemoryConnection.h"

#include <QRegularExpression>

namespace {

using namespace servicetest;

// Drawn in RGB32 and then converted, so format changes only the encoding; the last blackRows rows
// are pure black, e.g. height 10 and blackRows 3 paint rows 7 to 9.
QImage filled(int width, int height, QImage::Format format, int blackRows)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, y >= height - blackRows ? 0xFF000000 : qRgb(x * 7, y * 3, 200));
    return image.convertToFormat(format);
}

// The log as one text, without the addresses that some lines hold.
std::string logText()
{
    // Some lines hold addresses that differ between the two runs, so each 0x followed by hex
    // digits is cut to 0x before comparing.
    return LogCapture::lines()
        .join('\n')
        .replace(QRegularExpression("0x[0-9a-f]+"), "0x")
        .toStdString();
}

struct ReplyCase {
    const char* name;
    QByteArray transferred;
    // What the fake transfer returns; code is the auth code of the call, changed only by
    // wrong_auth_code.
    HRESULT result = S_OK;
    std::string code = "pipeline";
};

// Makes gtest print the case name rather than the bytes of its image.
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamedReply : public ScanPipeline, public ::testing::WithParamInterface<ReplyCase> {
protected:
    // The reply of processor to the case's call, after a fresh transfer.
    std::string replyOf(const std::shared_ptr<apache::thrift::TProcessor>& processor)
    {
        // A fresh transfer before each exchange, so both processors start from the same file.
        transferWrites(GetParam().transferred, GetParam().result);
        return rpctest::exchange(
            processor, fetchImageCall(deviceWith("scanner", "Color", 100), GetParam().code));
    }
};

// The reply written from the file holds the very bytes that the generated
// processor writes from the whole text.
TEST_P(StreamedReply, IsWhatTheGeneratedProcessorWrites)
{
    // The no-op deleter keeps the fixture as the owner of helper.
    const std::shared_ptr<Sane::WiaHelper> handler(helper.get(), [](Sane::WiaHelper*) {});
    const std::string generated = replyOf(std::make_shared<sane::wia::ManagerProcessor>(handler));
    const std::string generatedLog = logText();
    // Cleared so that the second run's log holds only its own lines.
    LogCapture::clear();
    const std::string streamed = replyOf(std::make_shared<StreamingManagerProcessor>(
        std::make_shared<Sane::WiaConnectionHandler>(handler, nullptr)));

    EXPECT_GT(generated.size(), 20u);
    // == inside EXPECT_TRUE, so a mismatch prints the two sizes instead of two long binary
    // strings.
    EXPECT_TRUE(streamed == generated) << "sizes " << streamed.size() << ", " << generated.size();
    EXPECT_EQ(logText(), generatedLog);
}

// Each instance takes the name of its case.
INSTANTIATE_TEST_SUITE_P(
    ScanPipeline, StreamedReply,
    ::testing::Values(
        ReplyCase{"colour_some_rows_cropped", bmp(filled(8, 10, QImage::Format_RGB32, 3))},
        ReplyCase{"colour_padded_rows", bmp(filled(5, 9, QImage::Format_RGB32, 2))},
        ReplyCase{"grey_padded_rows", bmp(filled(7, 6, QImage::Format_Grayscale8, 1))},
        ReplyCase{"nothing_cropped", bmp(filled(6, 4, QImage::Format_RGB32, 0))},
        ReplyCase{"all_rows_black", bmp(filled(6, 4, QImage::Format_RGB32, 4))},
        ReplyCase{"larger_than_a_piece", bmp(filled(700, 200, QImage::Format_RGB32, 20))},
        ReplyCase{"foreign_bmp_through_qt", foreignBmp(32, filled(8, 10, QImage::Format_RGB32, 3))},
        ReplyCase{"not_an_image", QByteArray("BM but no bitmap")},
        ReplyCase{"empty_transfer", QByteArray(), S_FALSE},
        ReplyCase{"failed_scan", bmp(filled(4, 4, QImage::Format_RGB32, 0)), WIA_ERROR_PAPER_JAM},
        ReplyCase{"wrong_auth_code", bmp(filled(4, 4, QImage::Format_RGB32, 0)), S_OK, "wrong"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
