// The service's SANE workers seen from its clients: calls run in parallel, a
// worker that hangs or dies fails only its own call, and a long run of
// failures leaves no process, zombie or descriptor behind.
#include "ServiceTestSupport.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

namespace {

using namespace servicetest;
using namespace workertest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* code = "Worker-Code";

std::string fetch(const sane::wia::Device& device)
{
    std::string text;
    (*connectManager())->FetchImage(text, authWith(code), device);
    return text;
}

QImage decodeText(const std::string& text)
{
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(text)), "BMP");
}

std::size_t listedDevices()
{
    std::vector<sane::wia::Device> devices;
    (*connectManager())->ListDevice(devices, authWith(code));
    return devices.size();
}

// A scan on a thread of its own; tells when it has returned.
class ScanInBackground {
public:
    explicit ScanInBackground(sane::wia::Device device)
        : m_result(std::async(std::launch::async, [this, device] {
              std::string text;
              try {
                  text = fetch(device);
              } catch (const std::exception& e) {
                  ADD_FAILURE() << e.what();
              }
              m_returned = Clock::now();
              m_done = true;
              return text;
          }))
    {
    }
    bool done() const { return m_done; }
    std::string result() { return m_result.get(); }
    Clock::time_point returned() const { return m_returned; }

private:
    std::atomic<bool> m_done{false};
    Clock::time_point m_returned;
    std::future<std::string> m_result;
};

// Slow reads: the test backend pauses before each block of lines it delivers,
// and gives a page in about twenty blocks of at most 64 KiB. A 600 dpi colour
// scan of its page takes about four seconds, a 50 dpi grey one about one.
const std::map<std::string, std::string> slowBackend = {{"test-picture", "\"Color pattern\""},
                                                        {"read-limit", "true"},
                                                        {"read-limit-size", "8192"},
                                                        {"read-delay", "true"},
                                                        {"read-delay-duration", "50000"}};

const sane::wia::Device longScan = deviceWith("test:0", "Color", 600);
const sane::wia::Device shortScan = deviceWith("test:1", "Gray", 50);

pid_t workerOf(const std::string& device)
{
    const auto all = workers();
    const auto found = all.find(device);
    return found == all.end() ? 0 : found->second;
}

// Whether the process has gone and been reaped.
bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class Workers : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAuthcode(code);
        configureTestBackend(slowBackend);
        // Workers for listing and for both devices, running and idle.
        ASSERT_EQ(listedDevices(), 2u);
    }
    void TearDown() override
    {
        platform::sane::endWorkers();
        platform::sane::setWorkerLimits(testLimits());
    }

    // Starts the long scan and waits until its data flows.
    std::unique_ptr<ScanInBackground> startLongScan()
    {
        auto scan = std::make_unique<ScanInBackground>(longScan);
        // The service's private scan directory in the test's own TMPDIR,
        // where the transfer writes a new file beside test_0-Flatbed.BMP.
        const std::filesystem::path dir =
            std::string(std::getenv("TMPDIR")) + "/sorvik-" + std::to_string(::geteuid());
        const auto writing = [&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("test_0-Flatbed.BMP.", 0) == 0 && entry.file_size(error) > 0)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(waitFor([&] { return scan->done() || writing(); }, milliseconds(60000)));
        EXPECT_FALSE(scan->done()) << "the long scan should still run";
        return scan;
    }
};

// The scanning worker is held stopped meanwhile: a call that waited for the
// scan would wait for the scan's deadline, far beyond these calls.
TEST_F(Workers, ListDeviceAndConfigAnswerWhileAScanRuns)
{
    auto scan = startLongScan();
    const pid_t worker = workerOf("test:0");
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(listedDevices(), 2u);
        std::map<std::string, std::string> all;
        (*connectConfig())->GetAll(all);
    }
    // Not one of them waited for the scan.
    EXPECT_FALSE(scan->done());
    ASSERT_EQ(::kill(worker, SIGCONT), 0);
    EXPECT_FALSE(decodeText(scan->result()).isNull());
}

TEST_F(Workers, AShortScanOfOneDeviceFinishesWhileALongOneOfTheOtherRuns)
{
    auto slow = startLongScan();
    // Held stopped until the short scan has returned (see above).
    const pid_t worker = workerOf("test:0");
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);
    const std::string quick = fetch(shortScan);
    EXPECT_FALSE(slow->done()) << "test:1 waited for test:0";
    ASSERT_EQ(::kill(worker, SIGCONT), 0);
    const QImage image = decodeText(quick);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 157);
    EXPECT_EQ(decodeText(slow->result()).width(), 1889);
}

struct FaultCase {
    const char* what;
    int signal;
    bool hangs; // the call waits for its deadline
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.what;
}

class WorkerFault : public Workers, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WorkerFault, FailsOnlyItsOwnCallAndTheNextCallWorks)
{
    auto scan = startLongScan();
    const pid_t worker = workerOf("test:0");
    ASSERT_GT(worker, 0);
    const auto hit = Clock::now();
    ASSERT_EQ(::kill(worker, GetParam().signal), 0);

    // Nothing else waits for it meanwhile.
    EXPECT_EQ(listedDevices(), 2u);
    EXPECT_FALSE(decodeText(fetch(shortScan)).isNull());
    if (GetParam().hangs) {
        EXPECT_FALSE(scan->done()) << "the calls above should not take the whole deadline";
    }

    EXPECT_TRUE(scan->result().empty());
    EXPECT_LT(scan->returned() - hit, testLimits().scanSilence + milliseconds(30000));
    EXPECT_TRUE(waitFor([&] { return gone(worker); }, milliseconds(30000))) << "reaped";
    EXPECT_TRUE(waitFor([] { return zombies() == 0; }, milliseconds(30000)));

    // A new worker serves the device.
    EXPECT_FALSE(decodeText(fetch(longScan)).isNull());
    EXPECT_NE(workerOf("test:0"), 0);
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkerFault,
                         ::testing::Values(FaultCase{"stops_answering", SIGSTOP, true},
                                           FaultCase{"dies_mid_scan", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.what); });

struct AfterScanCase {
    const char* what;
    std::map<std::string, std::string> backend; // while the first scan runs
    bool unusableTmpdir; // the first scan's file cannot be made: it ends early
    bool completes;      // the first scan gives an image
};

void PrintTo(const AfterScanCase& c, std::ostream* os)
{
    *os << c.what;
}

class AfterAScan : public Workers, public ::testing::WithParamInterface<AfterScanCase> {};

// A worker is used again only after a scan that completed; after any other the
// next scan runs in a fresh one, which reads the backend anew, and succeeds.
TEST_P(AfterAScan, TheNextScanRunsInAFreshWorkerUnlessItCompleted)
{
    const AfterScanCase& c = GetParam();
    std::map<std::string, std::string> backend = slowBackend;
    for (const auto& [name, value] : c.backend)
        backend[name] = value;
    configureTestBackend(backend);
    ASSERT_EQ(listedDevices(), 2u);
    const pid_t first = workerOf("test:1");
    ASSERT_GT(first, 0);

    const std::string tmp = std::getenv("TMPDIR");
    const std::string notADirectory = tmp + "/not-a-directory";
    if (c.unusableTmpdir) {
        std::ofstream(notADirectory) << "x";
        ::setenv("TMPDIR", notADirectory.c_str(), 1);
    }
    LogCapture::clear();
    const auto start = Clock::now();
    const std::string text = fetch(shortScan);
    EXPECT_LT(Clock::now() - start, testLimits().scanSilence) << "waited for the deadline";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_EQ(!decodeText(text).isNull(), c.completes);

    // Workers that are already running keep what they read at their start.
    useTestBackend(slowBackend);
    EXPECT_FALSE(decodeText(fetch(shortScan)).isNull());
    const QString ending =
        QString("SANE worker %1 of \"test:1\" ends after an unfinished scan").arg(first);
    if (c.completes) {
        EXPECT_EQ(workerOf("test:1"), first) << "kept";
        EXPECT_TRUE(LogCapture::linesWith("ends after an unfinished scan").isEmpty());
    } else {
        // The retired worker may still be ending beside the fresh one.
        EXPECT_TRUE(waitFor([&] { return gone(first); }, testLimits().cancelling * 6)) << "reaped";
        const pid_t next = workerOf("test:1");
        EXPECT_GT(next, 0);
        EXPECT_NE(next, first) << "a fresh worker";
        EXPECT_EQ(LogCapture::linesWith(ending).size(), 1);
        EXPECT_EQ(zombies(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, AfterAScan,
                         ::testing::Values(AfterScanCase{"completed", {}, false, true},
                                           AfterScanCase{
                                               "failed_with_an_io_error",
                                               {{"read-status-code", "\"SANE_STATUS_IO_ERROR\""}},
                                               false,
                                               false},
                                           AfterScanCase{"ended_early", {}, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Workers, AStoppedListingWorkerFailsOnlyTheListing)
{
    const pid_t lister = workerOf("list");
    ASSERT_GT(lister, 0);
    ASSERT_EQ(::kill(lister, SIGSTOP), 0);
    // A short deadline for this listing only.
    platform::sane::WorkerLimits limits = testLimits();
    limits.listing = milliseconds(3000);
    platform::sane::setWorkerLimits(limits);
    const auto start = Clock::now();
    EXPECT_EQ(listedDevices(), 0u);
    platform::sane::setWorkerLimits(testLimits());
    EXPECT_LT(Clock::now() - start, limits.listing + milliseconds(30000));
    EXPECT_TRUE(waitFor([&] { return gone(lister); }, milliseconds(30000)));
    EXPECT_EQ(listedDevices(), 2u);
}

// Runs count scans that must each give an empty reply, with the service
// answering after every one; no worker, zombie or descriptor is left.
void expectEmptyRepliesAndNoLeaks(int count)
{
    const auto settled = [] { return workers().empty() && zombies() == 0; };
    platform::sane::endWorkers();
    ASSERT_TRUE(waitFor(settled, milliseconds(30000)));
    // Connections that the servers have not closed yet settle first.
    int before = openDescriptors();
    waitFor(
        [&] {
            const int now = openDescriptors();
            const bool same = now == before;
            before = now;
            return same;
        },
        milliseconds(500));

    const auto deadline = Clock::now() + std::chrono::minutes(4);
    for (int i = 0; i < count && Clock::now() < deadline; ++i) {
        ASSERT_TRUE(fetch(deviceWith("test:0", i % 2 ? "Color" : "Gray", 50)).empty()) << i;
        ASSERT_EQ(listedDevices(), 2u) << i;
    }
    EXPECT_LT(Clock::now(), deadline) << "the run took too long";

    platform::sane::endWorkers();
    EXPECT_TRUE(waitFor(settled, milliseconds(30000)));
    EXPECT_TRUE(waitFor([&] { return openDescriptors() <= before; }, milliseconds(30000)))
        << openDescriptors() << " descriptors open, " << before << " before";
}

TEST_F(Workers, ScansFailingWithAnIoErrorEachGiveAnEmptyReply)
{
    configureTestBackend({{"read-status-code", "\"SANE_STATUS_IO_ERROR\""}});
    // Enough rounds that a descriptor or process left behind by each call
    // shows plainly.
    expectEmptyRepliesAndNoLeaks(50);
}

TEST_F(Workers, ScansEndingEarlyForAnUnusableTempDirEachGiveAnEmptyReply)
{
    configureTestBackend({});
    const std::string tmp = std::getenv("TMPDIR");
    // A file where the directory should be.
    const std::string notADirectory = tmp + "/not-a-directory";
    std::ofstream(notADirectory) << "x";
    ::setenv("TMPDIR", notADirectory.c_str(), 1);
    expectEmptyRepliesAndNoLeaks(500);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_FALSE(decodeText(fetch(shortScan)).isNull());
}

TEST_F(Workers, IdleWorkersEndAndComeBackWhenNeeded)
{
    EXPECT_EQ(listedDevices(), 2u);
    EXPECT_EQ(workers().size(), 3u) << "one listing, one per device";
    // Each has been idle for longer than this.
    platform::sane::WorkerLimits limits = testLimits();
    limits.idle = milliseconds(0);
    platform::sane::setWorkerLimits(limits);
    EXPECT_TRUE(waitFor([] { return workers().empty() && zombies() == 0; }, milliseconds(60000)));
    platform::sane::setWorkerLimits(testLimits());
    EXPECT_EQ(listedDevices(), 2u);
    EXPECT_EQ(workers().size(), 3u);
}

} // namespace
