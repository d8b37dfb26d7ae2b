// A scan nobody waits for stops: on a slow scanner, a scan whose client closes
// its connection, or whose sorvik-client is interrupted, is cancelled and the
// scanner serves the next call at once; requests that wait for the scanner
// and whose connections close are dropped before they scan. A client that
// stays connected and reads its reply slowly gets the whole image.
#include "ServiceTestSupport.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <QByteArray>
#include <QImage>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace servicetest;
using namespace workertest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* code = "Caller-Code";

// The test backend pausing 200 ms after each read of at most 16 KiB: a
// 1200 dpi colour scan of its page takes about 32 s, a 300 dpi one about 8 s
// and a 75 dpi one about 2 s.
const std::map<std::string, std::string> slowBackend = {{"test-picture", "\"Color pattern\""},
                                                        {"read-limit", "true"},
                                                        {"read-limit-size", "16384"},
                                                        {"read-delay", "true"},
                                                        {"read-delay-duration", "200000"}};

const sane::wia::Device longScan = deviceWith("test:0", "Color", 1200);
const sane::wia::Device nextScan = deviceWith("test:0", "Color", 75);

// Far below the rest of the long scan (about 30 s once it is under way), far
// above the next scan's 2 s and the second it may take to notice the caller
// has gone, on a busy machine.
constexpr auto kNextScanBound = std::chrono::seconds(15);

QImage decodeText(const std::string& text)
{
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(text)), "BMP");
}

std::string fetch(const sane::wia::Device& device)
{
    std::string text;
    (*connectManager())->FetchImage(text, authWith(code), device);
    return text;
}

// The service's private scan directory in the test's own TMPDIR.
std::filesystem::path scanDir()
{
    return std::string(std::getenv("TMPDIR")) + "/sorvik-" + std::to_string(::geteuid());
}

// Entries of dir whose names begin with prefix, and how many hold data.
int filesStartingWith(const std::filesystem::path& dir, const std::string& prefix,
                      bool withData = false)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && (!withData || entry.file_size(error) > 0))
            ++count;
    }
    return count;
}

// The transfer writes a new file beside test_0-Flatbed.BMP while it scans.
const std::string scratchPrefix = "test_0-Flatbed.BMP.";

bool longScanUnderWay()
{
    return filesStartingWith(scanDir(), scratchPrefix, true) > 0;
}

int linesWith(const QString& text)
{
    return LogCapture::linesWith(text).size();
}

const QString cancelled = "scan cancelled: its caller has gone";
const QString dropped = "FetchImage of \"test:0\" dropped: its caller has gone";

// A program's exit status once it ends; -1 when it did not exit.
int exitStatus(pid_t pid)
{
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CallerGone : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAuthcode(code);
        configureTestBackend(slowBackend);
        LogCapture::clear();
    }
    void TearDown() override { platform::sane::endWorkers(); }

    // The long scan is cancelled once its caller has gone, with one line
    // saying why; the next scan of the scanner, asked for at once, gets its
    // image without waiting for the rest of the long one; no scratch file
    // is left.
    void expectCancelledAndScannerFree(const std::function<void()>& abandon)
    {
        ASSERT_TRUE(waitFor(longScanUnderWay, milliseconds(60000)));
        const auto gone = Clock::now();
        abandon();
        const QImage next = decodeText(fetch(nextScan));
        const auto took = Clock::now() - gone;
        EXPECT_FALSE(next.isNull());
        EXPECT_LT(took, kNextScanBound)
            << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
        std::cout << "[          ] the next scan returned "
                  << std::chrono::duration_cast<milliseconds>(took).count()
                  << " ms after the caller went\n";
        EXPECT_EQ(linesWith(cancelled), 1) << LogCapture::lines().join('\n').toStdString();
        EXPECT_EQ(linesWith("ends after an unfinished scan"), 1);
        EXPECT_EQ(filesStartingWith(scanDir(), scratchPrefix), 0);
    }
};

TEST_F(CallerGone, AScanWhoseConnectionClosesIsCancelled)
{
    RawClient client;
    ASSERT_TRUE(client.connect());
    client.send(fetchImageCall(longScan, code));
    expectCancelledAndScannerFree([&] { client.close(); });
}

TEST_F(CallerGone, AScanWhoseClientIsInterruptedIsCancelled)
{
    const std::filesystem::path out = std::string(std::getenv("TMPDIR")) + "/interrupted";
    std::filesystem::create_directories(out);
    const std::string output = (out / "scan.bmp").string();
    std::ofstream(output) << "the old output";
    const pid_t client =
        startProgram({SORVIK_CLIENT_PATH, "scan", "--auth", code, "--device", "test:0", "--mode",
                      "Color", "--resolution", "1200", "--output", output});
    ASSERT_GT(client, 0);
    int status = -1;
    expectCancelledAndScannerFree([&] {
        ::kill(client, SIGINT);
        status = exitStatus(client);
    });
    EXPECT_EQ(status, 130);
    EXPECT_EQ(readAll(output), "the old output");
    EXPECT_EQ(filesStartingWith(out, "scan.bmp."), 0) << "the client's temporary file";
}

// Reads the FetchImage reply a little at a time (at most 64 KiB every 200 ms,
// far below what a client on a network takes, above the service's least);
// the text, or empty when the reply does not come whole.
std::string readReplySlowly(RawClient& client)
{
    // Message header, field header and the string's length, then the text
    // and the result's stop.
    constexpr std::size_t kBeforeText = 4 + 4 + 10 + 4 + 3 + 4;
    std::string reply;
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    while (Clock::now() < deadline) {
        if (reply.size() >= kBeforeText) {
            const auto* p = reinterpret_cast<const unsigned char*>(reply.data()) + kBeforeText - 4;
            const std::size_t length = std::size_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
            if (reply.size() >= kBeforeText + length + 1)
                break;
        }
        std::string piece = client.receive(60000);
        if (piece.empty())
            return {};
        reply += piece;
        std::this_thread::sleep_for(milliseconds(200));
    }
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t*>(reply.data()),
                  static_cast<uint32_t>(reply.size()));
    sane::wia::ManagerClient reader(
        std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer));
    std::string text;
    reader.recv_FetchImage(text);
    return text;
}

TEST_F(CallerGone, AClientThatStaysConnectedAndReadsSlowlyGetsItsWholeImage)
{
    RawClient client;
    ASSERT_TRUE(client.connect());
    // About 8 s of scanning, with nothing read, then 4.5 MB of text.
    client.send(fetchImageCall(deviceWith("test:0", "Color", 300), code));
    const QImage image = decodeText(readReplySlowly(client));
    EXPECT_EQ(image.width(), 944);
    EXPECT_EQ(image.height(), 1181);
    EXPECT_EQ(linesWith(cancelled), 0);
}

TEST_F(CallerGone, RequestsWaitingForTheScannerWhoseConnectionsCloseAreDropped)
{
    RawClient scanning;
    ASSERT_TRUE(scanning.connect());
    scanning.send(fetchImageCall(longScan, code));
    ASSERT_TRUE(waitFor(longScanUnderWay, milliseconds(60000)));

    // Each closes right after sending; all wait for the long scan (the
    // service's bound on waiting requests is 16).
    constexpr int kWaiting = 12;
    for (int i = 0; i < kWaiting; ++i) {
        RawClient client;
        ASSERT_TRUE(client.connect());
        client.send(fetchImageCall(nextScan, code));
    }
    EXPECT_TRUE(waitFor([] { return linesWith(dropped) == kWaiting; }, milliseconds(60000)))
        << LogCapture::lines().join('\n').toStdString();

    // None of them reached the scanner: the long scan was the only one.
    scanning.close();
    EXPECT_FALSE(decodeText(fetch(nextScan)).isNull());
    EXPECT_EQ(linesWith(dropped), kWaiting);
    EXPECT_EQ(linesWith(cancelled), 1);
    EXPECT_EQ(linesWith("Start Transfer Image"), 2) << "the long scan's and the last one's";
}

} // namespace
