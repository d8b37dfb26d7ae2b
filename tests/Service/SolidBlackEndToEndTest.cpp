#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>

namespace {

using namespace servicetest;

// The temporary files that the transfers wrote for scanner test:0.
QStringList transferFiles()
{
    QDir tmp(qEnvironmentVariable("TMPDIR"));
    QStringList files;
    for (const QString& name : tmp.entryList({"*test_0*"}, QDir::Files))
        files << tmp.filePath(name);
    return files;
}

TEST(SolidBlackEndToEnd, BlackScanIsReturnedAsTransferred)
{
    setAuthcode("black");
    for (const char* mode : {"Color", "Gray"}) {
        SCOPED_TRACE(mode);
        sane::wia::Device device;
        device.ID = "test:0";
        device.Property.Mode = mode;
        device.Property.Resolution = 50;
        std::string text;
        (*connectManager())->FetchImage(text, authWith("black"), device);

        const QByteArray file = QByteArray::fromBase64(QByteArray::fromStdString(text));
        ASSERT_TRUE(file.startsWith("BM"));
        const QImage image = QImage::fromData(file, "BMP");
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.height(), static_cast<int>(100.0 * 50 / 25.4), 1) << "no row was cut";
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(image.pixel(x, y), 0xFF000000) << x << "," << y;

        const QStringList files = transferFiles();
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        QFile transferred(files.front());
        ASSERT_TRUE(transferred.open(QIODevice::ReadOnly));
        EXPECT_EQ(transferred.readAll(), file);
    }
}

} // namespace
