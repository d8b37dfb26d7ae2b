/*
 * Helpers for tests of the SANE-backed WIA device manager. configureTestBackend gives each test
 * its own SANE configuration directory and names it in SANE_CONFIG_DIR. The path is kept in a
 * process-wide string, so the next configure call and SaneFixture::TearDown can delete it.
 * MemoryStream and RecordingCallback play the client side of a WIA transfer: the callback hands
 * out one stream and logs every message. rawScan reads frames in this process straight through
 * libsane, and rawPixel and rawRows decode them so they can be compared with BMPs from decode.
 */
#include "SaneTestSupport.h"

#include "sane/SaneDeviceManager.h"
#include "worker/OptionAccess.h"

#include "TestBackendConfig.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace sanetest {

namespace {

// The private configuration directory of this process's test, if any.
std::string& configDir()
{
    // A function-local static, so it is built on first use; empty means there is no directory to
    // remove.
    static std::string dir;
    return dir;
}

void removeConfig()
{
    if (configDir().empty())
        return;
    // The error_code overload keeps a missing directory from throwing. Clearing the path
    // afterwards makes a second call do nothing.
    std::error_code ignored;
    std::filesystem::remove_all(configDir(), ignored);
    configDir().clear();
}

} // namespace

HRESULT MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    // Copies at most what lies between the position and the end, and nothing once past the end.
    // With 10 bytes, position 8 and cb 4: n is 2, the position becomes 10, and the result is
    // S_FALSE because 2 is not 4.
    const std::size_t n =
        m_position < data.size() ? std::min<std::size_t>(cb, data.size() - m_position) : 0;
    std::memcpy(pv, data.data() + m_position, n);
    m_position += n;
    if (pcbRead)
        *pcbRead = static_cast<ULONG>(n);
    return n == cb ? S_OK : S_FALSE;
}

HRESULT MemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    // Writing after a seek past the end grows the buffer, and resize fills the gap with zeros.
    if (data.size() < m_position + cb)
        data.resize(m_position + cb);
    std::memcpy(data.data() + m_position, pv, cb);
    m_position += cb;
    // Records the high-water mark, so a later SetSize that shrinks the data does not lower it.
    largest = std::max(largest, data.size());
    if (pcbWritten)
        *pcbWritten = cb;
    return S_OK;
}

HRESULT MemoryStream::Seek(std::int64_t move, DWORD origin, std::uint64_t* position)
{
    // Any origin other than SET or CUR counts as END. Seeking past the end is allowed.
    std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(m_position)
                                                    : static_cast<std::int64_t>(data.size());
    // A negative target is rejected and the position stays unchanged.
    if (base + move < 0)
        return STG_E_INVALIDFUNCTION;
    m_position = static_cast<std::size_t>(base + move);
    if (position)
        *position = m_position;
    return S_OK;
}

HRESULT MemoryStream::SetSize(std::uint64_t size)
{
    // The position does not move, so a later Read past the new end returns 0 bytes.
    data.resize(static_cast<std::size_t>(size));
    return S_OK;
}

// This one stream lives as long as the callback, and every GetNextStream hands out this same
// stream.
RecordingCallback::RecordingCallback() : m_stream(new MemoryStream) {}

HRESULT RecordingCallback::TransferCallback(LONG, WiaTransferParams* params)
{
    // Every message is recorded before the answer is chosen.
    messages.push_back({params->lMessage, params->lPercentComplete, params->hrErrorStatus});
    // Only status messages at or above answerFrom get answer. With answerFrom 50, a status at 40
    // gets S_OK and one at 50 gets answer. Messages of any other kind always get S_OK.
    if (params->lMessage != WIA_TRANSFER_MSG_STATUS || params->lPercentComplete < answerFrom)
        return S_OK;
    return answer;
}

HRESULT RecordingCallback::GetNextStream(LONG lFlags, BSTR name, BSTR fullName, IStream** stream)
{
    // Flags and names are recorded even when the stream is then refused.
    streamFlags.push_back(lFlags);
    itemName = toUtf8(name);
    fullItemName = toUtf8(fullName);
    if (refuseStream) {
        *stream = nullptr;
        return STG_E_ACCESSDENIED;
    }
    *stream = ComPtr<IStream>(m_stream).detach();
    return S_OK;
}

std::string toUtf8(BSTR text)
{
    // Converts by the BSTR's stored length, not up to a terminating null.
    return QString::fromUtf16(text, static_cast<int>(SysStringLen(text))).toStdString();
}

ComPtr<IWiaDevMgr2> createManager()
{
    // The SANE manager is registered first so that CoCreateInstance can find the local-server
    // class. A failed create is only a non-fatal expectation.
    platform::sane::registerDeviceManager();
    ComPtr<IWiaDevMgr2> manager;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_WiaDevMgr2, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IWiaDevMgr2, manager.putVoid()));
    return manager;
}

ComPtr<IWiaItem2> openDevice(IWiaDevMgr2* manager, const std::string& id, HRESULT* hr)
{
    const QString text = QString::fromStdString(id);
    // The BSTR is built from QString's UTF-16 with an explicit length and is freed right after
    // CreateDevice.
    BSTR bstr = SysAllocStringLen(reinterpret_cast<const WCHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size()));
    ComPtr<IWiaItem2> root;
    const HRESULT result = manager->CreateDevice(0, bstr, root.put());
    SysFreeString(bstr);
    if (hr)
        *hr = result;
    return root;
}

std::vector<ComPtr<IWiaItem2>> children(IWiaItem2* root)
{
    std::vector<ComPtr<IWiaItem2>> items;
    ComPtr<IEnumWiaItem2> items_enum;
    EXPECT_EQ(S_OK, root->EnumChildItems(nullptr, items_enum.put()));
    for (;;) {
        ComPtr<IWiaItem2> item;
        // Fetches one item at a time and stops at the first result other than S_OK, whether the
        // end of the list or an error.
        if (items_enum->Next(1, item.put(), nullptr) != S_OK)
            break;
        items.push_back(item);
    }
    return items;
}

ComPtr<IWiaItem2> child(IWiaItem2* root, const std::string& name)
{
    // Returns the first child whose item name matches. Otherwise it records a non-fatal failure
    // and returns an empty pointer.
    for (const auto& item : children(root))
        if (readText(item.get(), WIA_IPA_ITEM_NAME) == name)
            return item;
    ADD_FAILURE() << "no item " << name;
    return {};
}

PROPVARIANT readProperty(IUnknown* object, PROPID id, HRESULT* hr)
{
    ComPtr<IWiaPropertyStorage> storage;
    PROPVARIANT value;
    // The value is initialised first, so the failure path returns an empty PROPVARIANT. When
    // QueryInterface fails, hr is left untouched.
    PropVariantInit(&value);
    if (object->QueryInterface(IID_IWiaPropertyStorage, storage.putVoid()) != S_OK) {
        ADD_FAILURE() << "no property storage";
        return value;
    }
    PROPSPEC spec;
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    const HRESULT result = storage->ReadMultiple(1, &spec, &value);
    if (hr)
        *hr = result;
    return value;
}

LONG readLong(IUnknown* object, PROPID id)
{
    PROPVARIANT value = readProperty(object, id);
    // The type check is a non-fatal expectation; the value is cleared once the number is copied
    // out.
    EXPECT_EQ(VT_I4, value.vt) << "property " << id;
    const LONG n = value.lVal;
    PropVariantClear(&value);
    return n;
}

std::string readText(IUnknown* object, PROPID id)
{
    PROPVARIANT value = readProperty(object, id);
    EXPECT_EQ(VT_BSTR, value.vt) << "property " << id;
    // Gives an empty string when the property is not a BSTR.
    const std::string text = value.vt == VT_BSTR ? toUtf8(value.bstrVal) : std::string();
    PropVariantClear(&value);
    return text;
}

HRESULT writeLongs(IUnknown* object, const std::vector<std::pair<PROPID, LONG>>& values)
{
    ComPtr<IWiaPropertyStorage> storage;
    // Unlike readProperty, this path reports no test failure and only returns E_NOINTERFACE.
    if (object->QueryInterface(IID_IWiaPropertyStorage, storage.putVoid()) != S_OK)
        return E_NOINTERFACE;
    std::vector<PROPSPEC> specs(values.size());
    std::vector<PROPVARIANT> vars(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        specs[i].ulKind = PRSPEC_PROPID;
        specs[i].propid = values[i].first;
        vars[i] = platform::longValue(values[i].second);
    }
    return storage->WriteMultiple(static_cast<ULONG>(values.size()), specs.data(), vars.data(),
                                  WIA_IPA_FIRST);
}

void configureTestBackend(const std::map<std::string, std::string>& settings)
{
    // Workers are ended first so that new ones start with the new configuration. The previous
    // directory is then removed.
    platform::sane::endWorkers();
    removeConfig();
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/sane-test-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    configDir() = pattern;
    // dll.conf lists only the test backend.
    std::ofstream(configDir() + "/dll.conf") << "test\n";
    std::ifstream in(std::string(SANE_TEST_CONFIG_DIR) + "/test.conf");
    ASSERT_TRUE(in) << "no test.conf";
    std::ostringstream original;
    original << in.rdbuf();
    // The shipped test.conf is copied with the given settings merged in. If an ASSERT fails above,
    // the function returns early and SANE_CONFIG_DIR is left unchanged.
    std::ofstream(configDir() + "/test.conf") << testsupport::withOptions(original.str(), settings);
    ::setenv("SANE_CONFIG_DIR", configDir().c_str(), 1);
}

void SaneFixture::SetUp()
{
    platform::sane::setWorkerExecutable(SANE_WORKER);
    // The worker executable is set before configuring, and every test starts from the solid black
    // picture.
    configureTestBackend({{"test-picture", "\"Solid black\""}});
}

void SaneFixture::TearDown()
{
    // Workers are ended before the directory they read is removed.
    platform::sane::endWorkers();
    // Limits that a test set end with it.
    platform::sane::setWorkerLimits(platform::sane::WorkerLimits());
    removeConfig();
}

std::vector<RawFrame> rawScan(const std::string& device, const char* mode, double dpi)
{
    namespace worker = platform::sane::worker;
    std::vector<RawFrame> frames;
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) {
        ADD_FAILURE() << "sane_init failed";
        return frames;
    }
    SANE_Handle handle = nullptr;
    if (sane_open(device.c_str(), &handle) != SANE_STATUS_GOOD) {
        ADD_FAILURE() << "sane_open failed";
        sane_exit();
        return frames;
    }
    EXPECT_EQ(SANE_STATUS_GOOD, worker::writeStringOption(handle, "mode", mode));
    EXPECT_EQ(SANE_STATUS_GOOD, worker::writeNumericOption(handle, "resolution", dpi, nullptr));
    // Each sane_start begins one frame; a three-pass colour scan gives separate red, green and
    // blue frames.
    for (;;) {
        RawFrame frame{};
        if (sane_start(handle) != SANE_STATUS_GOOD ||
            sane_get_parameters(handle, &frame.params) != SANE_STATUS_GOOD) {
            ADD_FAILURE() << "raw scan did not start";
            break;
        }
        std::uint8_t buffer[32768];
        SANE_Int n = 0;
        SANE_Status status;
        // Reads in 32 KiB chunks until the status is anything but GOOD.
        while ((status = sane_read(handle, buffer, sizeof buffer, &n)) == SANE_STATUS_GOOD)
            frame.bytes.insert(frame.bytes.end(), buffer, buffer + n);
        EXPECT_EQ(SANE_STATUS_EOF, status);
        const bool last = frame.params.last_frame;
        frames.push_back(std::move(frame));
        // Stops after the last frame or after any read that did not end in EOF.
        if (last || status != SANE_STATUS_EOF)
            break;
    }
    // Every path that got past sane_open cancels, closes and exits libsane.
    sane_cancel(handle);
    sane_close(handle);
    sane_exit();
    return frames;
}

namespace {

std::uint8_t rawSample(const RawFrame& f, int x, int y, int channel, int channels)
{
    // A row starts at y times bytes_per_line, and the sample index is x times channels plus
    // channel.
    const std::uint8_t* line =
        f.bytes.data() + static_cast<std::size_t>(y) * f.params.bytes_per_line;
    const int i = x * channels + channel;
    switch (f.params.depth) {
    case 1:
        // Bits are read most significant first: i = 10 takes byte 1, shifted right by 5.
        return (line[i / 8] >> (7 - i % 8)) & 1 ? 255 : 0;
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, line + 2 * i, 2);
        // Keeps the top byte of a native-order 16-bit sample, so 0x1234 gives 0x12.
        return static_cast<std::uint8_t>(v >> 8);
    }
    default:
        return line[i];
    }
}

} // namespace

std::uint32_t rawPixel(const std::vector<RawFrame>& frames, int x, int y)
{
    std::uint32_t r = 0, g = 0, b = 0;
    // Frames are applied in order, and each overwrites only the channels it carries. Any format
    // not listed here is taken as blue.
    for (const RawFrame& f : frames) {
        switch (f.params.format) {
        case SANE_FRAME_GRAY: {
            std::uint32_t v = rawSample(f, x, y, 0, 1);
            if (f.params.depth == 1)
                v = 255 - v; // 1 is black
            r = g = b = v;
            break;
        }
        case SANE_FRAME_RGB:
            r = rawSample(f, x, y, 0, 3);
            g = rawSample(f, x, y, 1, 3);
            b = rawSample(f, x, y, 2, 3);
            break;
        case SANE_FRAME_RED:
            r = rawSample(f, x, y, 0, 1);
            break;
        case SANE_FRAME_GREEN:
            g = rawSample(f, x, y, 0, 1);
            break;
        default:
            b = rawSample(f, x, y, 0, 1);
            break;
        }
    }
    // With r 0x12, g 0x34 and b 0x56 the result is 0x123456.
    return (r << 16) | (g << 8) | b;
}

int rawRows(const std::vector<RawFrame>& frames)
{
    // A missing or non-positive line length gives 0 rows, which avoids dividing by it.
    if (frames.empty() || frames[0].params.bytes_per_line <= 0)
        return 0;
    // Counts rows in the first frame only: 3000 bytes at 300 bytes per line gives 10.
    return static_cast<int>(frames[0].bytes.size() / frames[0].params.bytes_per_line);
}

std::string caseName(const std::string& what)
{
    std::string name;
    for (unsigned char c : what)
        name += std::isalnum(c) ? static_cast<char>(c) : '_';
    return name.empty() ? "empty" : name;
}

std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    std::error_code error;
    // Reads each thread's children list under /proc. If the task directory cannot be listed, the
    // result is empty.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "children");
        pid_t pid = 0;
        while (in >> pid) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            try {
                text.assign(std::istreambuf_iterator<char>(stat), {});
            } catch (const std::ios_base::failure&) {
                continue; // it ended between the open and the read (ESRCH)
            }
            // The state letter follows the last ')', because the command name itself may contain
            // ')'. Zombie processes ('Z') are skipped.
            const auto close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z')
                children.push_back(pid);
        }
    }
    return children;
}

QImage decode(const std::vector<std::uint8_t>& bmp)
{
    QImage image;
    // Returns a null QImage when the bytes are not a valid BMP.
    image.loadFromData(bmp.data(), static_cast<int>(bmp.size()), "BMP");
    return image;
}

} // namespace sanetest
