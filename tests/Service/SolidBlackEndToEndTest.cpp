#include "ServiceTestSupport.h"

#include "access/wiaapi.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>

namespace {

using namespace servicetest;

sane::wia::DeviceProperty settings(const char* mode)
{
    sane::wia::DeviceProperty property;
    property.Mode = mode;
    property.Resolution = 50;
    return property;
}

// The bytes that a transfer of test:0 writes, straight from the WIA layer.
QByteArray transferredBytes(const sane::wia::DeviceProperty& property)
{
    IWiaDevMgr2* manager = nullptr;
    if (FAILED(CreateWiaDeviceManager(&manager)))
        return {};
    BSTR id = SysAllocString(u"test:0");
    IWiaItem2* root = nullptr;
    std::u16string path;
    if (CreateWiaDevice(manager, id, &root) == S_OK) {
        FetchImage(property, root, path);
        root->Release();
    }
    SysFreeString(id);
    manager->Release();
    QFile file(QString::fromUtf16(path.data(), static_cast<int>(path.size())));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SolidBlackEndToEnd, BlackScanIsReturnedAsTransferred)
{
    setAuthcode("black");
    for (const char* mode : {"Color", "Gray"}) {
        SCOPED_TRACE(mode);
        const QByteArray raw = transferredBytes(settings(mode));
        ASSERT_TRUE(raw.startsWith("BM"));
        QByteArray reencoded;
        QBuffer buffer(&reencoded);
        ASSERT_TRUE(QImage::fromData(raw, "BMP").save(&buffer, "BMP"));
        // The transfer writes what Qt's writer would, so that the pipeline
        // can take its file as it is; that the file of a black scan is not
        // rewritten shows with files of other writers (scan pipeline tests).
        EXPECT_EQ(reencoded, raw);

        sane::wia::Device device;
        device.ID = "test:0";
        device.Property = settings(mode);
        std::string text;
        (*connectManager())->FetchImage(text, authWith("black"), device);

        const QByteArray file = QByteArray::fromBase64(QByteArray::fromStdString(text));
        EXPECT_EQ(file, raw);
        const QImage image = QImage::fromData(file, "BMP");
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.height(), static_cast<int>(100.0 * 50 / 25.4), 1) << "no row was cut";
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(image.pixel(x, y), 0xFF000000) << x << "," << y;
    }
}

} // namespace
