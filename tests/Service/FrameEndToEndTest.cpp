// A worker that announces absurd frames or sends data without end, seen from
// the service's clients: the call gives the empty reply, the next call works,
// and the service's memory stays near its idle size. The worker here is a
// stand-in that speaks the worker protocol (frame_stand_in_worker.cpp).
#include "ServiceTestSupport.h"
#include "WorkerTestSupport.h"

#include "sane/WorkerPool.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace {

using namespace servicetest;

constexpr const char* code = "Frames-Code";

std::string fetch(const std::string& device, const char* mode = "Gray")
{
    std::string text;
    (*connectManager())->FetchImage(text, authWith(code), deviceWith(device, mode, 100));
    return text;
}

QImage decodeText(const std::string& text)
{
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(text)), "BMP");
}

// A field of this process's /proc status in KiB, -1 when missing.
long statusKiB(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string name;
    long value = -1;
    while (in >> name) {
        if (name == field + ":") {
            in >> value;
            return value;
        }
        in.ignore(1 << 10, '\n');
    }
    return -1;
}

// Starts the peak (VmHWM) afresh from what the process holds now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void expectGoodImage()
{
    const QImage image = decodeText(fetch("frames:good"));
    ASSERT_EQ(image.width(), 64);
    ASSERT_EQ(image.height(), 32);
    for (int y = 0; y < 32; ++y)
        EXPECT_EQ(image.pixel(0, y) & 0xFF, static_cast<unsigned>(16 + y)) << "row " << y;
}

TEST(Frames, AFrameAsAnnouncedGivesItsImage)
{
    setAuthcode(code);
    expectGoodImage();
}

// Frames of unknown height, and three-pass frames, give the very reply that
// one frame of known height with the same samples gives.
TEST(Frames, UnknownHeightAndThreePassGiveTheSameReply)
{
    setAuthcode(code);
    EXPECT_EQ(fetch("frames:good-unknown-height"), fetch("frames:good"));

    const std::string colour = fetch("frames:colour", "Color");
    const QImage image = decodeText(colour);
    ASSERT_EQ(image.width(), 64);
    ASSERT_EQ(image.height(), 32);
    for (int y = 0; y < 32; ++y)
        EXPECT_EQ(image.pixel(63, y) & 0xFFFFFF,
                  static_cast<unsigned>(((16 + y) << 16) | ((56 + y) << 8) | (96 + y)))
            << "row " << y;
    EXPECT_EQ(fetch("frames:three-pass", "Color"), colour);
    EXPECT_EQ(fetch("frames:three-pass-unknown-height", "Color"), colour);
}

struct AbsurdCase {
    const char* what;
    const char* device;
    const char* refused; // what the log line names; null: the device failed
};

void PrintTo(const AbsurdCase& c, std::ostream* os)
{
    *os << c.what;
}

class AbsurdFrame : public ::testing::TestWithParam<AbsurdCase> {};

TEST_P(AbsurdFrame, GivesTheEmptyReplyInLittleMemoryAndTheNextCallWorks)
{
    const AbsurdCase& c = GetParam();
    setAuthcode(code);
    // Idle: the servers, a worker and one small scan behind them.
    expectGoodImage();
    resetPeak();
    const long idleKiB = statusKiB("VmRSS");
    ASSERT_GT(idleKiB, 0);
    LogCapture::clear();

    EXPECT_TRUE(fetch(c.device).empty()) << c.what;

    const long grownKiB = statusKiB("VmHWM") - idleKiB;
    EXPECT_LT(grownKiB, 40 << 10) << c.what << ": the peak grew by " << grownKiB << " KiB";
    const QStringList refused = LogCapture::linesWith("scan refused:");
    if (c.refused) {
        ASSERT_EQ(refused.size(), 1) << LogCapture::lines().join('\n').toStdString();
        EXPECT_TRUE(refused[0].contains(c.refused)) << refused[0].toStdString();
    } else {
        EXPECT_TRUE(refused.isEmpty()) << refused.join('\n').toStdString();
    }
    expectGoodImage();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AbsurdFrame,
    ::testing::Values(
        AbsurdCase{"2^31-1 bytes a line", "frames:wide",
                   "bytes per line do not match pixels, depth and format"},
        AbsurdCase{"bytes per line of grey for colour", "frames:inconsistent",
                   "bytes per line do not match pixels, depth and format"},
        AbsurdCase{"unknown height with 400 MB then a failure", "frames:unknown-height", nullptr},
        AbsurdCase{"endless data", "frames:endless", "more data than a reply can carry"},
        AbsurdCase{"unknown height past the largest reply", "frames:unknown-height-endless",
                   "image too large for a reply"}),
    [](const auto& info) {
        std::string name;
        for (const char ch : std::string(info.param.device).substr(7))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Scans that never end and bring no image, or next to none: with short
// figures here, the call gives the empty reply once the scan is seen to make
// no progress, one line says why, and the next call works.
struct StallCase {
    const char* what;
    const char* device;
    const char* logged; // what the log line says
    bool wholeWindows;  // ended by the floor: not before two windows
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.what;
}

class Stalling : public ::testing::TestWithParam<StallCase> {
protected:
    void SetUp() override
    {
        platform::sane::WorkerLimits limits = workertest::testLimits();
        limits.scanSilence = std::chrono::milliseconds(3000);
        limits.progressWindow = std::chrono::milliseconds(2000);
        limits.progressFloor = 4096;
        platform::sane::setWorkerLimits(limits);
        m_limits = limits;
    }
    void TearDown() override { platform::sane::setWorkerLimits(workertest::testLimits()); }
    platform::sane::WorkerLimits m_limits;
};

TEST_P(Stalling, EndsWithTheEmptyReplyAndTheNextCallWorks)
{
    const StallCase& c = GetParam();
    setAuthcode(code);
    LogCapture::clear();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fetch(c.device).empty()) << c.what;
    const auto took = std::chrono::steady_clock::now() - start;
    // Whichever comes first: the silence without image data, or the end of
    // the second window; with room for a busy machine.
    EXPECT_LT(took, std::min(m_limits.scanSilence, 2 * m_limits.progressWindow) +
                        std::chrono::milliseconds(5000))
        << c.what;
    if (c.wholeWindows) {
        EXPECT_GE(took, 2 * m_limits.progressWindow) << "the first window has no floor";
    }
    const QStringList said = LogCapture::linesWith(c.device);
    const QStringList why = said.filter(c.logged);
    EXPECT_EQ(why.size(), 1) << said.join('\n').toStdString();
    expectGoodImage();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Stalling,
    ::testing::Values(StallCase{"empty data packets", "frames:empty-packets",
                                "scan makes no progress: no image data for 3 s: ended", false},
                      StallCase{"endless three-pass frames without data", "frames:empty-frames",
                                "scan refused: more than three colour frames", false},
                      StallCase{"a byte every 200 ms", "frames:trickle",
                                "bytes of image data in 2 s, less than 4096: ended", true}),
    [](const auto& info) {
        std::string name;
        for (const char ch : std::string(info.param.device).substr(7))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

} // namespace
