#include "ConfigServer.h"
#include "FakeWia.h"
#include "ServiceTestSupport.h"
#include "wiahelper.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <unistd.h>

namespace {

using servicetest::LogCapture;

FakeDevMgr* currentManager = nullptr;

HRESULT createCurrentManager(REFIID riid, void** ppv)
{
    return currentManager->QueryInterface(riid, ppv);
}

// A Manager handler over a fake scanner "scanner" with one image item named
// "Top", whose transfer the test shapes.
class ScanPipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = world.make<FakeDevMgr>();
        root = world.make<FakeItem>();
        root->type = WiaItemTypeRoot | WiaItemTypeFolder;
        item = world.item(kScannable, u"Top");
        root->children.push_back(item);
        manager->devices.push_back({world.storage({{WIA_DIP_DEV_ID, u"scanner"}}), root});
        currentManager = manager;
        platform::registerClass(CLSID_WiaDevMgr2, &createCurrentManager);
        ConfigHandler().SetAll({{"Authcode", "pipeline"}});
        QFile::remove(transferFile());
        helper = std::make_unique<Sane::WiaHelper>();
        LogCapture::clear();
    }
    void TearDown() override
    {
        helper.reset();
        platform::registerClass(CLSID_WiaDevMgr2, nullptr);
        EXPECT_EQ(world.leaked(), "");
    }

    // The service's private directory inside TMPDIR.
    static QDir transferDir()
    {
        return QDir(qEnvironmentVariable("TMPDIR") + "/sorvik-" + QString::number(::geteuid()));
    }
    static QString transferFile() { return transferDir().filePath("Top.BMP"); }

    std::string fetch(const std::string& id = "scanner")
    {
        sane::wia::Device device;
        device.ID = id;
        device.Property.Mode = "Color";
        device.Property.Resolution = 100;
        std::string out;
        helper->FetchImage(out, servicetest::authWith("pipeline"), device);
        return out;
    }

    void transferWrites(const QByteArray& bytes, HRESULT result = S_OK)
    {
        item->transfer->behaviour.data = bytes.toStdString();
        item->transfer->behaviour.result = result;
    }

    QStringList pipelineLines() const
    {
        QStringList lines;
        for (const QString& line : LogCapture::lines())
            if (line.contains("FetchImage failed") || line.contains("Openfile failed"))
                lines << line;
        return lines;
    }

    FakeWorld world;
    FakeDevMgr* manager = nullptr;
    FakeItem* root = nullptr;
    FakeItem* item = nullptr;
    std::unique_ptr<Sane::WiaHelper> helper;
};

QByteArray bmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    image.save(&buffer, "BMP");
    return bytes;
}

// 10 rows: white, but rows 7 to 9 black.
QImage blackBottom()
{
    QImage image(8, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 7; y < 10; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, 0xFF000000);
    return image;
}

TEST_F(ScanPipeline, CropsBlackBottomRowsAndReturnsTheRewrittenFile)
{
    transferWrites(bmp(blackBottom()));

    const QByteArray result = QByteArray::fromStdString(fetch());

    const QByteArray file = QByteArray::fromBase64(result);
    const QImage image = QImage::fromData(file, "BMP");
    ASSERT_EQ(image.height(), 7);
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), blackBottom().copy(0, 0, 8, 7));
    QFile onDisk(transferFile());
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_EQ(onDisk.readAll(), file);
    EXPECT_EQ(pipelineLines(), QStringList());
}

TEST_F(ScanPipeline, FileThatIsNoImageIsReturnedAsWritten)
{
    const QByteArray data("BM but not a bitmap \x01\x02\xff", 23);
    transferWrites(data);
    EXPECT_EQ(QByteArray::fromStdString(fetch()), data.toBase64());
    EXPECT_EQ(pipelineLines(), QStringList());
}

TEST_F(ScanPipeline, EmptyTransferGivesEmptyText)
{
    transferWrites(QByteArray(), S_FALSE);
    EXPECT_EQ(fetch(), "");
    EXPECT_EQ(pipelineLines(), QStringList());
}

TEST_F(ScanPipeline, FailedTransferGivesNothing)
{
    transferWrites(bmp(blackBottom()), WIA_ERROR_PAPER_JAM);
    EXPECT_EQ(fetch(), "");
    EXPECT_EQ(pipelineLines(), QStringList{" ::FetchImage failed \"ffffffff80210002\""});
}

TEST_F(ScanPipeline, DeviceWithoutScannableItemGivesNothing)
{
    item->type = WiaItemTypeImage | WiaItemTypeFile; // no transfer flag
    EXPECT_EQ(fetch(), "");
    EXPECT_EQ(pipelineLines(), QStringList{"Openfile failed \"\""});
}

TEST_F(ScanPipeline, UnknownDeviceIsNotScanned)
{
    EXPECT_EQ(fetch("other"), "");
    EXPECT_EQ(item->transfer->downloads, 0);
    EXPECT_EQ(pipelineLines(), QStringList());
}

TEST_F(ScanPipeline, LaterScanOfTheSameItemReplacesTheFile)
{
    transferWrites(bmp(blackBottom()));
    fetch();
    QImage second(5, 4, QImage::Format_RGB32);
    second.fill(Qt::red);
    transferWrites(bmp(second));

    const QByteArray file = QByteArray::fromBase64(QByteArray::fromStdString(fetch()));

    EXPECT_EQ(QImage::fromData(file, "BMP").size(), QSize(5, 4));
    QFile onDisk(transferFile());
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_EQ(onDisk.readAll(), file);
    EXPECT_EQ(transferDir().entryList({"*.BMP"}), QStringList{"Top.BMP"});
}

} // namespace
