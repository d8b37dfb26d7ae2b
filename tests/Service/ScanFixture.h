#pragma once
// A Manager handler over a fake scanner whose transfer a test shapes, and
// BMPs to transfer.

#include "ConfigServer.h"
#include "FakeWia.h"
#include "ServiceTestSupport.h"
#include "wiahelper.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>

#include <memory>
#include <string>

#include <unistd.h>

namespace servicetest {

inline FakeDevMgr* currentManager = nullptr;

inline HRESULT createCurrentManager(REFIID riid, void** ppv)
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

inline QByteArray bmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    image.save(&buffer, "BMP");
    return bytes;
}

// 10 rows: white, but rows 7 to 9 black.
inline QImage blackBottom()
{
    QImage image(8, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 7; y < 10; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, 0xFF000000);
    return image;
}

// An 8-bit grey BMP as the transfer used to write it (colours important 0),
// which Qt rewrites with colours important 256, and a 32-bit BMP, which Qt
// rewrites as 24-bit: files of other writers still go through Qt.
inline QByteArray foreignBmp(int bits, const QImage& image)
{
    QImage source = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray b = bmp(source); // Qt writes grey as 8-bit with 256 colours
    if (bits == 8) {
        b[50] = b[51] = b[52] = b[53] = 0;
        return b;
    }
    const int width = image.width();
    const int height = image.height();
    QByteArray out = b.left(54) + QByteArray(4 * width * height, '\0');
    out[10] = 54;
    out[11] = 0;
    out[28] = 32;
    for (int i = 46; i < 54; ++i)
        out[i] = 0;
    const auto put32 = [&](int at, int v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<char>(v >> (8 * i));
    };
    put32(2, out.size());
    put32(34, 4 * width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb p = image.pixel(x, height - 1 - y);
            char* px = out.data() + 54 + 4 * (y * width + x);
            px[0] = static_cast<char>(qBlue(p));
            px[1] = static_cast<char>(qGreen(p));
            px[2] = static_cast<char>(qRed(p));
        }
    return out;
}

} // namespace servicetest
