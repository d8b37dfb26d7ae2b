/*
 * Checks what FetchImage does with the file a fake scanner's transfer writes. Images Qt can decode
 * lose their black bottom rows and are rewritten by Qt. Files Qt cannot read, all-black images and
 * empty transfers come back as written. Each test shapes the transfer with transferWrites, calls
 * fetch, and compares the Base64 reply with the expected bytes, with the file left on disk, and
 * with the failure lines pipelineLines picks from the log.
 */
#include "ScanFixture.h"
#include "pipeline/ImageCrop.h"

namespace {

using namespace servicetest;

TEST_F(ScanPipeline, CropsBlackBottomRowsAndReturnsTheRewrittenFile)
{
    // Rows 7 to 9 are black, so the crop should keep rows 0 to 6.
    transferWrites(bmp(blackBottom()));

    const QByteArray result = QByteArray::fromStdString(fetch());

    const QByteArray file = QByteArray::fromBase64(result);
    const QImage image = QImage::fromData(file, "BMP");
    // 7 rows: the 3 black rows of 10 are gone, and the kept rows match pixel for pixel.
    ASSERT_EQ(image.height(), 7);
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), blackBottom().copy(0, 0, 8, 7));
    QFile onDisk(transferFile());
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    // The reply is the rewritten file as it stands on disk, not the bytes the transfer wrote.
    EXPECT_EQ(onDisk.readAll(), file);
    EXPECT_EQ(pipelineLines(), QStringList());
}

// The parameter is the bit depth passed to foreignBmp: 8 or 32.
class ForeignBmp : public ScanPipeline, public ::testing::WithParamInterface<int> {};

TEST_P(ForeignBmp, IsCroppedAndRewrittenByQt)
{
    const QByteArray transferred = foreignBmp(GetParam(), blackBottom());
    // The expected reply is Qt's own decode, cropped and saved again by Qt.
    QImage expected = QImage::fromData(transferred, "BMP");
    ASSERT_EQ(expected.height(), 10);
    cropBlackBottomRows(expected);
    transferWrites(transferred);

    // A cut right in the file would keep the header's colours and depth.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(fetch())), bmp(expected));
}

TEST_P(ForeignBmp, AllBlackIsReturnedAsTransferred)
{
    QImage black(8, 10, QImage::Format_RGB32);
    black.fill(Qt::black);
    const QByteArray transferred = foreignBmp(GetParam(), black);
    // If Qt's rewrite equalled the input, returning the input unchanged could not be told apart
    // from rewriting it.
    ASSERT_NE(bmp(QImage::fromData(transferred, "BMP")), transferred)
        << "Qt's file must differ to tell";
    transferWrites(transferred);

    // An all-black image comes back byte for byte as transferred, and the file on disk is left
    // unchanged too.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(fetch())), transferred);
    QFile onDisk(transferFile());
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_EQ(onDisk.readAll(), transferred);
}

INSTANTIATE_TEST_SUITE_P(ScanPipeline, ForeignBmp, ::testing::Values(8, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

TEST_F(ScanPipeline, FileThatIsNoImageIsReturnedAsWritten)
{
    // Starts with BM, so only a failed decode tells it apart from a bitmap.
    const QByteArray data("BM but not a bitmap \x01\x02\xff", 23);
    transferWrites(data);
    // Returned as the Base64 of the exact bytes, with no failure logged.
    EXPECT_EQ(QByteArray::fromStdString(fetch()), data.toBase64());
    EXPECT_EQ(pipelineLines(), QStringList());
}

TEST_F(ScanPipeline, EmptyTransferGivesEmptyText)
{
    // S_FALSE with no data gives an empty reply and no log line, unlike a failed transfer.
    transferWrites(QByteArray(), S_FALSE);
    EXPECT_EQ(fetch(), "");
    EXPECT_EQ(pipelineLines(), QStringList());
}

TEST_F(ScanPipeline, FailedTransferGivesNothing)
{
    // The transfer writes a full bitmap but reports an error, and the error decides: the reply is
    // empty.
    transferWrites(bmp(blackBottom()), WIA_ERROR_PAPER_JAM);
    EXPECT_EQ(fetch(), "");
    EXPECT_EQ(pipelineLines(), QStringList{" ::FetchImage failed \"ffffffff80210002\""});
}

TEST_F(ScanPipeline, DeviceWithoutScannableItemGivesNothing)
{
    item->type = WiaItemTypeImage | WiaItemTypeFile; // no transfer flag
    EXPECT_EQ(fetch(), "");
    // Only the Openfile line is logged, with no FetchImage failure line.
    EXPECT_EQ(pipelineLines(), QStringList{"Openfile failed \"\""});
}

TEST_F(ScanPipeline, UnknownDeviceIsNotScanned)
{
    EXPECT_EQ(fetch("other"), "");
    // No download is attempted for an ID that matches no device, and nothing is logged.
    EXPECT_EQ(item->transfer->downloads, 0);
    EXPECT_EQ(pipelineLines(), QStringList());
}

TEST_F(ScanPipeline, LaterScanOfTheSameItemReplacesTheFile)
{
    transferWrites(bmp(blackBottom()));
    // The first scan leaves Top.BMP behind; the second must replace it.
    fetch();
    QImage second(5, 4, QImage::Format_RGB32);
    second.fill(Qt::red);
    transferWrites(bmp(second));

    const QByteArray file = QByteArray::fromBase64(QByteArray::fromStdString(fetch()));

    EXPECT_EQ(QImage::fromData(file, "BMP").size(), QSize(5, 4));
    QFile onDisk(transferFile());
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_EQ(onDisk.readAll(), file);
    // Exactly one BMP remains, so the second scan neither kept the first file nor wrote under a
    // new name.
    EXPECT_EQ(transferDir().entryList({"*.BMP"}), QStringList{"Top.BMP"});
}

// A Thrift string holds at most 2^31 - 1 bytes: a scan whose text would be
// longer gets the empty reply and one line that says why.
TEST_F(ScanPipeline, ScanTooLargeForAReplyGivesNothing)
{
    // 536870912 groups of three bytes: 2^31 characters of text, one too many.
    transferWrites("not an image");
    // 1610612736 bytes encode to 1610612736 / 3 * 4 = 2^31 Base64 characters, with no padding.
    item->transfer->behaviour.size = (std::uint64_t(1) << 31) / 4 * 3;
    EXPECT_TRUE(fetch().empty());
    EXPECT_EQ(LogCapture::linesWith("too large"),
              QStringList{"The scan is too large for a reply: 1610612736 bytes"});
    // Removes the transfer file this test left in the service's directory.
    QFile::remove(transferFile());
}

} // namespace
