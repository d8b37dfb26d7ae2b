#pragma once
// Helpers for the tests of the SANE-backed device manager: an in-memory
// stream, a recording transfer callback, property access and raw scans read
// straight through libsane.

#include "com/ComPtr.h"
#include "com/PropVariant.h"
#include "sane/SaneDevice.h"
#include "wia/Wia.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace sanetest {

class MemoryStream final : public IStream {
public:
    MemoryStream() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* position) override;
    HRESULT SetSize(std::uint64_t size) override;
    HRESULT Commit(DWORD) override { return S_OK; }

    std::vector<std::uint8_t> data;
    std::size_t largest = 0; // the most the stream ever held

private:
    ~MemoryStream() = default;
    std::atomic<ULONG> m_refs{1};
    std::size_t m_position = 0;
};

struct Message {
    LONG message;
    LONG percent;
    HRESULT status;
};

// Hands out one memory stream and records what the transfer tells it.
class RecordingCallback final : public IWiaTransferCallback {
public:
    RecordingCallback();
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT TransferCallback(LONG lFlags, WiaTransferParams* params) override;
    HRESULT GetNextStream(LONG lFlags, BSTR itemName, BSTR fullItemName, IStream** stream) override;

    const std::vector<std::uint8_t>& bytes() const { return m_stream->data; }
    std::size_t largest() const { return m_stream->largest; }
    std::vector<Message> messages;
    std::vector<LONG> streamFlags;
    std::string itemName;
    std::string fullItemName;
    HRESULT answer = S_OK;     // what TransferCallback returns for status messages
    LONG answerFrom = 0;       // ... from this percentage on (S_OK before)
    bool refuseStream = false; // GetNextStream fails
    // Waits this long at the first status message and before refusing a
    // stream. The test backend's reader thread is killed asynchronously when
    // a scan ends early; killed while it still starts up (inside malloc) it
    // deadlocks. Real scans take long enough; the tests' early ends give it
    // time first.
    int settleMs = 0;

private:
    ~RecordingCallback();
    std::atomic<ULONG> m_refs{1};
    MemoryStream* m_stream;
};

std::string toUtf8(BSTR text);
ComPtr<IWiaDevMgr2> createManager();
// The root item of a device (null when CreateDevice fails; hr gets its result).
ComPtr<IWiaItem2> openDevice(IWiaDevMgr2* manager, const std::string& id, HRESULT* hr = nullptr);
std::vector<ComPtr<IWiaItem2>> children(IWiaItem2* root);
ComPtr<IWiaItem2> child(IWiaItem2* root, const std::string& name);

// One property read; the value is owned by the caller (clear it).
PROPVARIANT readProperty(IUnknown* object, PROPID id, HRESULT* hr = nullptr);
LONG readLong(IUnknown* object, PROPID id);
std::string readText(IUnknown* object, PROPID id);
HRESULT writeLongs(IUnknown* object, const std::vector<std::pair<PROPID, LONG>>& values);

// Sets an option of the test backend on the shared handle of an open device.
void setString(const std::string& device, const char* name, const std::string& value);
void setNumber(const std::string& device, const char* name, double value);
void setBool(const std::string& device, const char* name, bool value);

struct RawFrame {
    SANE_Parameters params;
    std::vector<std::uint8_t> bytes;
};
// A scan read straight through libsane on the device's shared handle, with
// the options as they stand.
std::vector<RawFrame> rawScan(const std::string& device);

// Pixel (x, y) as 0xRRGGBB that the raw frames hold.
std::uint32_t rawPixel(const std::vector<RawFrame>& frames, int x, int y);
// Rows in the raw scan.
int rawRows(const std::vector<RawFrame>& frames);

QImage decode(const std::vector<std::uint8_t>& bmp);

// A test case name from a description ("grey 50 dpi" gives "grey_50_dpi").
std::string caseName(const std::string& what);

// The test backend keeps its options while closed: bring a device back to
// the values of test.conf.
void resetTestDevice(const std::string& device);

// Every test starts from test.conf's options on both devices.
class SaneFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTestDevice("test:0");
        resetTestDevice("test:1");
    }
};

template <class Param>
class SaneParamFixture : public SaneFixture, public ::testing::WithParamInterface<Param> {
};

} // namespace sanetest
