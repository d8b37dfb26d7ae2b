// Scans through IWiaTransfer::Download against SANE's test backend, checked
// against the frames that libsane itself delivers.

#include "SaneTestSupport.h"
#include "WaitFor.h"
#include "wia/CallerWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace sanetest;
using testsupport::waitFor;

namespace {

// Fixture with no members of its own; every scan test gets only what SaneFixture sets up.
class SaneScan : public SaneFixture {};

// The device every single-device test scans, and the name its image item gets.
const std::string kDevice = "test:0";
const std::string kFlatbed = "test_0-Flatbed";

// What one download leaves behind, copied out of the recording callback before that callback is
// released.
struct Scan {
    HRESULT hr = E_FAIL;
    std::vector<std::uint8_t> bytes;
    std::size_t largest = 0;
    std::vector<Message> messages;
    std::vector<LONG> streamFlags;
    std::string itemName;
    std::string fullItemName;
};

// Runs one Download through a fresh RecordingCallback. The callback is told what to answer,
// whether to refuse the stream, and from which percentage its answer applies; everything it
// recorded is then copied into the result.
Scan download(IWiaItem2* item, HRESULT answer = S_OK, bool refuseStream = false,
              LONG answerFrom = 0)
{
    Scan scan;
    ComPtr<IWiaTransfer> transfer;
    EXPECT_EQ(S_OK, item->QueryInterface(IID_IWiaTransfer, transfer.putVoid()));
    // Made with new and ended with Release, as a COM object; every record is copied out before
    // that Release.
    auto* callback = new RecordingCallback;
    callback->answer = answer;
    callback->refuseStream = refuseStream;
    callback->answerFrom = answerFrom;
    scan.hr = transfer->Download(0, callback);
    scan.bytes = callback->bytes();
    scan.largest = callback->largest();
    scan.messages = callback->messages;
    scan.streamFlags = callback->streamFlags;
    scan.itemName = callback->itemName;
    scan.fullItemName = callback->fullItemName;
    callback->Release();
    return scan;
}

// Reads the 32-bit field at a byte offset of the BMP. The memcpy avoids an unaligned read, and the
// value matches the file's little-endian order only on a little-endian host.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Compares the decoded BMP with the frames that libsane gives for the same
// options, pixel by pixel.
void expectSameImage(const std::vector<std::uint8_t>& bmp, const std::vector<RawFrame>& raw,
                     const char* what)
{
    // Without any frame from libsane there is nothing to compare, so the check stops here.
    ASSERT_FALSE(raw.empty()) << what;
    const QImage image = decode(bmp);
    ASSERT_FALSE(image.isNull()) << what;
    // The width comes from the first frame's parameters; the height counts the rows over all
    // frames.
    const int width = raw[0].params.pixels_per_line;
    const int height = rawRows(raw);
    ASSERT_EQ(width, image.width()) << what;
    ASSERT_EQ(height, image.height()) << what;
    // SANE gives lines as -1 when the height is not known before the scan, as with a hand scanner,
    // so the count is compared only when it is positive.
    if (raw[0].params.lines > 0) {
        EXPECT_EQ(raw[0].params.lines, image.height()) << what;
    }
    // The comparison stops after five differing pixels so that a wrong image does not flood the
    // output; the alpha byte is masked off before each comparison.
    int mismatches = 0;
    for (int y = 0; y < height && mismatches < 5; ++y)
        for (int x = 0; x < width && mismatches < 5; ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != rawPixel(raw, x, y)) {
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex
                              << (image.pixel(x, y) & 0xFFFFFF) << ", SANE gave "
                              << rawPixel(raw, x, y);
                ++mismatches;
            }
}

// One scan setting: the WIA data type, the resolution, the test picture, the backend's bit depth,
// the hand-scanner and three-pass switches, and the bits per pixel the BMP must have.
struct ScanCase {
    const char* what;
    LONG dataType;
    LONG dpi;
    const char* picture;
    int depth;
    bool handScanner;
    bool threePass;
    int bitsPerPixel;
};

class ScanImage : public SaneParamFixture<ScanCase> {};

TEST_P(ScanImage, GivesTheBmpOfWhatSaneDelivered)
{
    const ScanCase& c = GetParam();
    // The picture name is written with quotes around it; depth and hand-scanner go in as plain
    // words.
    std::map<std::string, std::string> settings = {
        {"test-picture", std::string("\"") + c.picture + "\""},
        {"depth", std::to_string(c.depth)},
        {"hand-scanner", c.handScanner ? "true" : "false"}};
    if (c.threePass) {
        // Only offered in colour mode.
        settings["mode"] = "Color";
        settings["three-pass"] = "true";
    }
    // The backend settings are written before the device is opened.
    configureTestBackend(settings);
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    ASSERT_TRUE(item);
    ASSERT_TRUE(SUCCEEDED(writeLongs(
        item.get(),
        {{WIA_IPS_XRES, c.dpi}, {WIA_IPS_YRES, c.dpi}, {WIA_IPA_DATATYPE, c.dataType}})));

    const Scan scan = download(item.get());
    ASSERT_EQ(S_OK, scan.hr) << c.what;
    // The same scan straight from libsane.
    const auto raw = rawScan(kDevice, c.dataType == WIA_DATA_COLOR ? "Color" : "Gray", c.dpi);
    if (c.threePass) {
        ASSERT_EQ(3u, raw.size());
    }
    expectSameImage(scan.bytes, raw, c.what);

    // 54 bytes is a 14-byte file header plus a 40-byte info header.
    ASSERT_GE(scan.bytes.size(), 54u);
    EXPECT_EQ('B', scan.bytes[0]);
    EXPECT_EQ('M', scan.bytes[1]);
    // The header fields checked are the file size at offset 2, the height at 22, the bits per
    // pixel at 28, the resolution at 38, and, for 8 bits, the palette size at 46 and the pixel
    // offset at 10.
    EXPECT_EQ(scan.bytes.size(), le32(scan.bytes, 2));
    EXPECT_EQ(static_cast<std::uint32_t>(rawRows(raw)), le32(scan.bytes, 22))
        << "positive height: rows bottom-up";
    EXPECT_EQ(c.bitsPerPixel, scan.bytes[28]);
    // The resolution is in pixels per metre: at 50 dpi, 50 / 0.0254 = 1968.5, rounded to 1969.
    EXPECT_EQ(std::lround(c.dpi / 0.0254), le32(scan.bytes, 38)) << "pixels per metre";
    if (c.bitsPerPixel == 8) {
        // An 8-bit image carries a 256-entry palette of 4 bytes each, so its pixels start at 54 +
        // 1024 = 1078.
        EXPECT_EQ(256u, le32(scan.bytes, 46)) << "palette entries";
        EXPECT_EQ(54u + 1024u, le32(scan.bytes, 10));
    }
}

// 16-bit and 1-bit scans still end as 8-bit or 24-bit BMPs, and three-pass frames end as one
// colour image.
INSTANTIATE_TEST_SUITE_P(
    SaneScan, ScanImage,
    ::testing::Values(
        ScanCase{"grey 50 dpi black", WIA_DATA_GRAYSCALE, 50, "Solid black", 8, false, false, 8},
        ScanCase{"grey 75 dpi white", WIA_DATA_GRAYSCALE, 75, "Solid white", 8, false, false, 8},
        ScanCase{"grey 150 dpi pattern", WIA_DATA_GRAYSCALE, 150, "Color pattern", 8, false, false,
                 8},
        ScanCase{"grey 100 dpi grid", WIA_DATA_GRAYSCALE, 100, "Grid", 8, false, false, 8},
        ScanCase{"colour 50 dpi pattern", WIA_DATA_COLOR, 50, "Color pattern", 8, false, false, 24},
        ScanCase{"colour 101 dpi pattern (row padding)", WIA_DATA_COLOR, 101, "Color pattern", 8,
                 false, false, 24},
        ScanCase{"colour 300 dpi pattern (several chunks)", WIA_DATA_COLOR, 300, "Color pattern", 8,
                 false, false, 24},
        ScanCase{"colour 16 bit", WIA_DATA_COLOR, 60, "Color pattern", 16, false, false, 24},
        ScanCase{"grey 16 bit", WIA_DATA_GRAYSCALE, 60, "Color pattern", 16, false, false, 8},
        ScanCase{"line-art", WIA_DATA_GRAYSCALE, 90, "Color pattern", 1, false, false, 8},
        ScanCase{"colour 1 bit", WIA_DATA_COLOR, 90, "Color pattern", 1, false, false, 24},
        ScanCase{"hand scanner grey", WIA_DATA_GRAYSCALE, 50, "Color pattern", 8, true, false, 8},
        ScanCase{"hand scanner colour", WIA_DATA_COLOR, 70, "Color pattern", 8, true, false, 24},
        ScanCase{"three-pass", WIA_DATA_COLOR, 80, "Color pattern", 8, false, true, 24},
        ScanCase{"three-pass 16 bit", WIA_DATA_COLOR, 40, "Color pattern", 16, false, true, 24}),
    [](const auto& info) { return caseName(info.param.what); });

TEST_F(SaneScan, SolidPicturesHaveTheirColour)
{
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    ASSERT_TRUE(SUCCEEDED(writeLongs(item.get(), {{WIA_IPA_DATATYPE, WIA_DATA_COLOR}})));
    // Both pictures are scanned through the same item, set to colour. At the default 50 dpi the
    // image is 157 by 196, and both corner pixels must carry the picture's colour with full alpha.
    for (auto [picture, rgb] : {std::pair<const char*, QRgb>{"Solid white", 0xFFFFFFFF},
                                std::pair<const char*, QRgb>{"Solid black", 0xFF000000}}) {
        // The next scan's worker reads the new picture.
        configureTestBackend({{"test-picture", std::string("\"") + picture + "\""}});
        const Scan scan = download(item.get());
        ASSERT_EQ(S_OK, scan.hr);
        const QImage image = decode(scan.bytes);
        ASSERT_EQ(157, image.width());
        ASSERT_EQ(196, image.height());
        EXPECT_EQ(rgb, image.pixel(0, 0)) << picture;
        EXPECT_EQ(rgb, image.pixel(156, 195)) << picture;
    }
}

TEST_F(SaneScan, TellsTheCallbackItsItemAndTheProgress)
{
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    ASSERT_TRUE(SUCCEEDED(writeLongs(item.get(), {{WIA_IPS_XRES, 200}, {WIA_IPS_YRES, 200}})));
    const Scan scan = download(item.get());
    ASSERT_EQ(S_OK, scan.hr);
    // Exactly one stream is asked for, with flags 0.
    EXPECT_EQ(std::vector<LONG>{0}, scan.streamFlags);
    EXPECT_EQ(kFlatbed, scan.itemName);
    EXPECT_EQ("test_0-Root\\test_0-Flatbed", scan.fullItemName);

    // At least one status message comes first, then end of stream, then end of transfer.
    ASSERT_GE(scan.messages.size(), 3u);
    const auto& end = scan.messages.back();
    EXPECT_EQ(WIA_TRANSFER_MSG_END_OF_TRANSFER, end.message);
    EXPECT_EQ(S_OK, end.status);
    EXPECT_EQ(WIA_TRANSFER_MSG_END_OF_STREAM, scan.messages[scan.messages.size() - 2].message);
    LONG last = -1;
    // Every message before the last two is a status message whose percentage never falls, and the
    // last of them reaches 100.
    for (std::size_t i = 0; i + 2 < scan.messages.size(); ++i) {
        EXPECT_EQ(WIA_TRANSFER_MSG_STATUS, scan.messages[i].message);
        EXPECT_GE(scan.messages[i].percent, last);
        last = scan.messages[i].percent;
    }
    EXPECT_EQ(100, last);
    EXPECT_GT(scan.messages.size(), 10u) << "progress on the way, not only at the end";
}

// A SANE status the test backend is told to return when reading, and the HRESULT it must become.
struct FailureCase {
    const char* status;
    HRESULT hr;
};

class ScanFailure : public SaneParamFixture<FailureCase> {};

TEST_P(ScanFailure, GivesAFailureAndNoImage)
{
    const FailureCase& c = GetParam();
    configureTestBackend({{"read-status-code", std::string("\"") + c.status + "\""}});
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    const Scan scan = download(item.get());
    EXPECT_EQ(c.hr, scan.hr) << c.status;
    EXPECT_TRUE(scan.bytes.empty()) << c.status;
    ASSERT_FALSE(scan.messages.empty());
    EXPECT_EQ(WIA_TRANSFER_MSG_END_OF_TRANSFER, scan.messages.back().message);
    EXPECT_EQ(c.hr, scan.messages.back().status);
    // A failed scan never sends an end-of-stream message.
    for (const auto& m : scan.messages)
        EXPECT_NE(WIA_TRANSFER_MSG_END_OF_STREAM, m.message) << c.status;
}

// Each SANE failure status maps to one WIA or COM error code.
INSTANTIATE_TEST_SUITE_P(
    SaneScan, ScanFailure,
    ::testing::Values(FailureCase{"SANE_STATUS_JAMMED", WIA_ERROR_PAPER_JAM},
                      FailureCase{"SANE_STATUS_NO_DOCS", WIA_ERROR_PAPER_EMPTY},
                      FailureCase{"SANE_STATUS_COVER_OPEN", WIA_ERROR_COVER_OPEN},
                      FailureCase{"SANE_STATUS_DEVICE_BUSY", WIA_ERROR_BUSY},
                      FailureCase{"SANE_STATUS_IO_ERROR", WIA_ERROR_DEVICE_COMMUNICATION},
                      FailureCase{"SANE_STATUS_CANCELLED", E_ABORT},
                      FailureCase{"SANE_STATUS_NO_MEM", E_OUTOFMEMORY},
                      FailureCase{"SANE_STATUS_ACCESS_DENIED", E_ACCESSDENIED},
                      FailureCase{"SANE_STATUS_UNSUPPORTED", WIA_ERROR_INVALID_COMMAND},
                      FailureCase{"SANE_STATUS_INVAL", WIA_ERROR_INCORRECT_HARDWARE_SETTING}),
    [](const auto& info) { return caseName(info.param.status); });

TEST_F(SaneScan, NoDataIsAnEmptyStreamAndSFalse)
{
    // SANE_STATUS_EOF at the first read means there is no data: Download returns S_FALSE and
    // nothing is written.
    configureTestBackend({{"read-status-code", "\"SANE_STATUS_EOF\""}});
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    const Scan scan = download(item.get());
    EXPECT_EQ(S_FALSE, scan.hr);
    EXPECT_TRUE(scan.bytes.empty());
}

// One cancel: the callback's answer, the percentage from which it gives it, and the fewest bytes
// that must have been written by then.
struct CancelCase {
    const char* what;
    HRESULT answer;
    LONG fromPercent;
    std::size_t writtenBefore; // at least, before the cancel
};

class CallbackCancel : public SaneParamFixture<CancelCase> {};

// The workers that serve the device: its own and one that still ends.
std::vector<pid_t> workersOf(const std::string& device)
{
    // Only child processes of this test are searched.
    std::vector<pid_t> found;
    for (pid_t pid : childProcesses()) {
        // /proc/<pid>/cmdline holds the arguments separated by NUL bytes, so the id wrapped in
        // NULs matches a whole argument and not part of a longer one.
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        if (cmdline.find(std::string(1, '\0') + device + '\0') != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// Gone and reaped.
bool gone(pid_t pid)
{
    // Signal 0 only checks whether the process exists. ESRCH means it no longer exists, and for a
    // child that also means it has been reaped, since an unreaped zombie still exists.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_P(CallbackCancel, EndsTheScanWithoutAnImage)
{
    const CancelCase& c = GetParam();
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    // The device is served by exactly one worker before the scan.
    const std::vector<pid_t> first = workersOf(kDevice);
    ASSERT_EQ(1u, first.size());
    // 300 dpi colour: several megabytes, written in chunks as the scan goes.
    ASSERT_TRUE(SUCCEEDED(writeLongs(
        item.get(),
        {{WIA_IPS_XRES, 300}, {WIA_IPS_YRES, 300}, {WIA_IPA_DATATYPE, WIA_DATA_COLOR}})));
    // The callback gives c.answer from c.fromPercent on, which cancels the scan.
    const Scan scan = download(item.get(), c.answer, false, c.fromPercent);
    EXPECT_EQ(E_ABORT, scan.hr);
    // A cancelled scan leaves no bytes in the stream, and the size is printed if any remain.
    EXPECT_TRUE(scan.bytes.empty()) << scan.bytes.size() << " bytes left";
    EXPECT_GE(scan.largest, c.writtenBefore);
    EXPECT_EQ(E_ABORT, scan.messages.back().status);

    // The next scan runs in a fresh worker, while the cancelled scan's one
    // ends (within the cancel deadline) and is reaped.
    const Scan next = download(item.get());
    EXPECT_EQ(S_OK, next.hr);
    EXPECT_FALSE(decode(next.bytes).isNull());
    const std::vector<pid_t> now = workersOf(kDevice);
    // Some worker other than the first now serves the device, and the first must be gone within
    // the default cancel deadline plus two seconds.
    EXPECT_TRUE(std::any_of(now.begin(), now.end(), [&](pid_t pid) { return pid != first[0]; }));
    EXPECT_TRUE(waitFor([&] { return gone(first[0]); },
                        platform::sane::WorkerLimits().cancelling + std::chrono::seconds(2)));
}

// The device's workers are stand-ins with a short cancel deadline while this
// lives, and the device is open; then the workers and limits are as
// SaneFixture sets them again.
class StandInWorkers {
public:
    explicit StandInWorkers(const char* scan)
    {
        platform::sane::WorkerLimits limits;
        limits.cancelling = cancelling;
        platform::sane::setWorkerLimits(limits);
        platform::sane::endWorkers();
        ::setenv("STAND_IN_SCAN", scan, 1);
        platform::sane::setWorkerExecutable(STAND_IN_WORKER);
        manager = createManager();
        root = openDevice(manager.get(), kDevice);
        item = child(root.get(), kFlatbed);
        const std::vector<pid_t> workers = workersOf(kDevice);
        worker = workers.size() == 1 ? workers[0] : 0;
    }
    ~StandInWorkers()
    {
        platform::sane::endWorkers();
        ::unsetenv("STAND_IN_SCAN");
        platform::sane::setWorkerExecutable(SANE_WORKER);
        platform::sane::setWorkerLimits(platform::sane::WorkerLimits());
    }
    StandInWorkers(const StandInWorkers&) = delete;
    StandInWorkers& operator=(const StandInWorkers&) = delete;

    // Declared before the other members and set in its initializer, so it holds 3000 ms by the
    // time the constructor's body reads it.
    const std::chrono::milliseconds cancelling{3000};
    ComPtr<IWiaDevMgr2> manager;
    ComPtr<IWiaItem2> root;
    ComPtr<IWiaItem2> item; // the device's image item
    pid_t worker = 0;       // its one worker
};

TEST_F(SaneScan, AFailedScanReturnsAtOnceWhileItsHangingWorkerIsKilledAtTheDeadline)
{
    const StandInWorkers standIn("fail-and-hang");
    ASSERT_TRUE(standIn.item);
    ASSERT_GT(standIn.worker, 0);

    const auto start = std::chrono::steady_clock::now();
    const Scan scan = download(standIn.item.get());
    const auto returned = std::chrono::steady_clock::now();
    EXPECT_EQ(WIA_ERROR_DEVICE_COMMUNICATION, scan.hr);
    // The failure must come back in under a third of the deadline, which shows the reply did not
    // wait for the hanging worker.
    EXPECT_LT(returned - start, standIn.cancelling / 3) << "the reply waited for the worker";
    EXPECT_FALSE(gone(standIn.worker)) << "still ending";

    // Killed at the deadline and reaped, without anyone waiting for it.
    EXPECT_TRUE(waitFor([&] { return gone(standIn.worker); }, standIn.cancelling * 2));
    // At least half the deadline passed between the reply and the worker being gone, so it was
    // killed at the deadline and not at once.
    EXPECT_GE(std::chrono::steady_clock::now() - returned, standIn.cancelling / 2);

    // The next scan starts another worker.
    EXPECT_EQ(WIA_ERROR_DEVICE_COMMUNICATION, download(standIn.item.get()).hr);
    // After the hung worker is gone, the device is served by a different process.
    const std::vector<pid_t> next = workersOf(kDevice);
    ASSERT_FALSE(next.empty());
    EXPECT_NE(standIn.worker, next[0]);
}

TEST_F(SaneScan, AWorkerCancelledWhileItStillSendsEndsWhenAsked)
{
    const StandInWorkers standIn("flood");
    ASSERT_TRUE(standIn.item);
    ASSERT_GT(standIn.worker, 0);

    const auto start = std::chrono::steady_clock::now();
    // S_FALSE from the callback cancels the flooding scan.
    EXPECT_EQ(E_ABORT, download(standIn.item.get(), S_FALSE).hr);
    // What it sends after the cancel does not keep it from seeing the Quit.
    EXPECT_TRUE(waitFor([&] { return gone(standIn.worker); }, standIn.cancelling / 2));
    // The worker ends well before the deadline, so it was not killed but quit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, standIn.cancelling / 2);
}

// One scan is cancelled at the first message with S_FALSE; the other is cancelled with E_FAIL from
// 50 percent, after at least 1000000 bytes.
INSTANTIATE_TEST_SUITE_P(SaneScan, CallbackCancel,
                         ::testing::Values(CancelCase{"at the start", S_FALSE, 0, 0},
                                           CancelCase{"half-way", E_FAIL, 50, 1000000}),
                         [](const auto& info) { return caseName(info.param.what); });

// Whether the caller counts as gone from the start, and the Download result that must follow.
struct CallerCase {
    const char* what;
    bool gone;      // the root's caller, from the start
    HRESULT result; // of the Download
};

class CallerWatchScan : public SaneParamFixture<CallerCase> {};

// The caller that the service hands a root is the one its transfers serve:
// once it has gone, the scan ends (through the cancel a failed scan takes,
// with a fresh worker for the next) however long it would run; a caller that
// stays gets its image from the same worker.
TEST_P(CallerWatchScan, AScanEndsOnlyOnceItsCallerHasGone)
{
    // Small reads with a delay after each stretch the scan to about 2 s, long enough for the
    // caller to be asked.
    const CallerCase& c = GetParam();
    // About 2 s for a 75 dpi colour scan: the scan looks at its caller once
    // a second.
    configureTestBackend({{"read-limit", "true"},
                          {"read-limit-size", "16384"},
                          {"read-delay", "true"},
                          {"read-delay-duration", "200000"}});
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    const std::vector<pid_t> first = workersOf(kDevice);
    ASSERT_EQ(1u, first.size());
    // The counter is shared because the watch keeps its own copy of the lambda; it records that
    // the scan asked at least once.
    auto asked = std::make_shared<std::atomic<int>>(0);
    // Every time it is asked, the watch gives c.gone and adds one to the counter.
    ASSERT_EQ(S_OK, platform::watchCaller(root.get(), platform::CallerWatch([asked, &c] {
                                              ++*asked;
                                              return c.gone;
                                          })));
    ASSERT_TRUE(SUCCEEDED(writeLongs(
        item.get(), {{WIA_IPS_XRES, 75}, {WIA_IPS_YRES, 75}, {WIA_IPA_DATATYPE, WIA_DATA_COLOR}})));

    const Scan scan = download(item.get());
    EXPECT_EQ(c.result, scan.hr);
    EXPECT_GT(asked->load(), 0);
    // An image decodes exactly when the scan succeeded.
    EXPECT_EQ(scan.hr == S_OK, !decode(scan.bytes).isNull());
    const std::vector<pid_t> now = workersOf(kDevice);
    // A gone caller ends the scan through a cancel, so the first worker ends; a caller that stays
    // keeps the same worker.
    if (c.gone)
        EXPECT_TRUE(waitFor([&] { return gone(first[0]); },
                            platform::sane::WorkerLimits().cancelling + std::chrono::seconds(30)));
    else
        EXPECT_EQ(now, first) << "kept";
}

INSTANTIATE_TEST_SUITE_P(SaneScan, CallerWatchScan,
                         ::testing::Values(CallerCase{"caller gone", true, E_ABORT},
                                           CallerCase{"caller stays", false, S_OK}),
                         [](const auto& info) { return caseName(info.param.what); });

TEST_F(SaneScan, AStreamThatCannotBeMadeFailsTheScan)
{
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    // refuseStream makes the callback give no stream; the scan then ends with STG_E_ACCESSDENIED
    // in both its result and its last message.
    const Scan scan = download(item.get(), S_OK, true, 0);
    EXPECT_EQ(STG_E_ACCESSDENIED, scan.hr);
    EXPECT_EQ(STG_E_ACCESSDENIED, scan.messages.back().status);
}

TEST_F(SaneScan, NullCallbackIsRefused)
{
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    ComPtr<IWiaTransfer> transfer;
    ASSERT_EQ(S_OK, item->QueryInterface(IID_IWiaTransfer, transfer.putVoid()));
    // A null callback is refused before any transfer starts.
    EXPECT_EQ(E_INVALIDARG, transfer->Download(0, nullptr));
}

// What the service's ListDevice does: list, open every device, read the
// properties of every image item, let go.
void listEverything(IWiaDevMgr2* manager, int& listed)
{
    // An ASSERT here returns only from this helper, and the calling loop goes on.
    ComPtr<IEnumWIA_DEV_INFO> list;
    ASSERT_EQ(S_OK, manager->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, list.put()));
    for (;;) {
        ComPtr<IWiaPropertyStorage> storage;
        if (list->Next(1, storage.put(), nullptr) != S_OK)
            break;
        HRESULT hr = E_FAIL;
        // Each listed device is opened by its id, read from the listing.
        auto root = openDevice(manager, readText(storage.get(), WIA_DIP_DEV_ID), &hr);
        ASSERT_EQ(S_OK, hr);
        for (const auto& item : children(root.get())) {
            EXPECT_GT(readLong(item.get(), WIA_IPS_XRES), 0);
            EXPECT_FALSE(readText(item.get(), WIA_IPA_ITEM_NAME).empty());
        }
        // Counts one full listing pass per device.
        ++listed;
    }
}

TEST_F(SaneScan, ListingsFromOtherThreadsDoNotDisturbAScan)
{
    // Small, slow reads, so that the listings run while the scan does.
    configureTestBackend({{"test-picture", "\"Color pattern\""},
                          {"read-limit", "true"},
                          {"read-limit-size", "4096"},
                          {"read-delay", "true"},
                          {"read-delay-duration", "1000"}});
    auto manager = createManager();
    auto root = openDevice(manager.get(), kDevice);
    auto item = child(root.get(), kFlatbed);
    ASSERT_TRUE(SUCCEEDED(writeLongs(
        item.get(),
        {{WIA_IPS_XRES, 150}, {WIA_IPS_YRES, 150}, {WIA_IPA_DATATYPE, WIA_DATA_COLOR}})));

    // scanning drops to false when the download returns, and each lister loops until then.
    std::atomic<bool> scanning{true};
    Scan scan;
    std::thread scanner([&] {
        scan = download(item.get());
        scanning = false;
    });
    std::vector<std::thread> listers;
    std::vector<int> listed(3, 0);
    // Each lister thread adds to its own element of listed, which is not resized while the threads
    // run.
    for (int& count : listed)
        listers.emplace_back([&] {
            while (scanning)
                listEverything(manager.get(), count);
        });
    scanner.join();
    for (auto& t : listers)
        t.join();

    // The scan succeeds, every lister got at least one device listed during it, and the image
    // matches libsane's.
    ASSERT_EQ(S_OK, scan.hr);
    for (int count : listed)
        EXPECT_GT(count, 0);
    expectSameImage(scan.bytes, rawScan(kDevice, "Color", 150), "scan during listings");
}

TEST_F(SaneScan, ScansOfOneDeviceFromTwoRootsTakeTurns)
{
    configureTestBackend({{"test-picture", "\"Color pattern\""}});
    auto manager = createManager();
    auto rootA = openDevice(manager.get(), kDevice);
    auto rootB = openDevice(manager.get(), kDevice);
    auto itemA = child(rootA.get(), kFlatbed);
    auto itemB = child(rootB.get(), kFlatbed);
    // Root A's item goes to colour at the default 50 dpi, and root B's item stays grey at 100 dpi.
    ASSERT_TRUE(SUCCEEDED(writeLongs(itemA.get(), {{WIA_IPA_DATATYPE, WIA_DATA_COLOR}})));
    ASSERT_TRUE(SUCCEEDED(writeLongs(itemB.get(), {{WIA_IPS_XRES, 100}, {WIA_IPS_YRES, 100}})));
    Scan a, b;
    std::thread ta([&] { a = download(itemA.get()); });
    std::thread tb([&] { b = download(itemB.get()); });
    ta.join();
    tb.join();
    ASSERT_EQ(S_OK, a.hr);
    ASSERT_EQ(S_OK, b.hr);
    const QImage imageA = decode(a.bytes);
    const QImage imageB = decode(b.bytes);
    // Each image shows its own root's settings: A is 157 wide in colour, and B is 314 wide and
    // grey.
    EXPECT_EQ(QImage::Format_RGB32, imageA.format());
    EXPECT_EQ(157, imageA.width());
    EXPECT_TRUE(imageB.allGray());
    EXPECT_EQ(314, imageB.width());
}

// Each device scans in a worker of its own (the test backend hangs when two
// of its devices scan at once in one process).
TEST_F(SaneScan, TwoDevicesScanAtTheSameTime)
{
    configureTestBackend({{"test-picture", "\"Color pattern\""},
                          {"read-limit", "true"},
                          {"read-limit-size", "8192"}});
    auto manager = createManager();
    auto root0 = openDevice(manager.get(), "test:0");
    auto root1 = openDevice(manager.get(), "test:1");
    auto item0 = child(root0.get(), "test_0-Flatbed");
    auto item1 = child(root1.get(), "test_1-Flatbed");
    ASSERT_TRUE(item0 && item1);
    ASSERT_TRUE(SUCCEEDED(writeLongs(
        item0.get(),
        {{WIA_IPS_XRES, 200}, {WIA_IPS_YRES, 200}, {WIA_IPA_DATATYPE, WIA_DATA_COLOR}})));
    // test:0 scans colour at 200 dpi and test:1 scans grey at 150 dpi.
    ASSERT_TRUE(SUCCEEDED(writeLongs(item1.get(), {{WIA_IPS_XRES, 150}, {WIA_IPS_YRES, 150}})));
    Scan a, b;
    std::thread ta([&] { a = download(item0.get()); });
    std::thread tb([&] { b = download(item1.get()); });
    ta.join();
    tb.join();
    ASSERT_EQ(S_OK, a.hr);
    ASSERT_EQ(S_OK, b.hr);
    // Each device's image is checked against libsane's own scan with the same settings.
    expectSameImage(a.bytes, rawScan("test:0", "Color", 200), "test:0");
    expectSameImage(b.bytes, rawScan("test:1", "Gray", 150), "test:1");
}

} // namespace
