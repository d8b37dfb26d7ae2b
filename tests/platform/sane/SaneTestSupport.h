#pragma once
// Helpers for the tests of the SANE-backed device manager: a test.conf of
// each test's own, an in-memory stream, a recording transfer callback,
// property access and raw scans read straight through libsane.

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "com/PropVariant.h"
#include "sane/WorkerPool.h"
#include "wia/Wia.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sane/sane.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sanetest {

class MemoryStream final : public platform::ComObject<IStream> {
public:
    MemoryStream() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IStream);
    }
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* position) override;
    HRESULT SetSize(std::uint64_t size) override;
    HRESULT Commit(DWORD) override { return S_OK; }

    std::vector<std::uint8_t> data;
    std::size_t largest = 0; // the most the stream ever held

private:
    ~MemoryStream() override = default;
    std::size_t m_position = 0;
};

struct Message {
    LONG message;
    LONG percent;
    HRESULT status;
};

// Hands out one memory stream and records what the transfer tells it.
class RecordingCallback final : public platform::ComObject<IWiaTransferCallback> {
public:
    RecordingCallback();
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IWiaTransferCallback);
    }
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

private:
    ~RecordingCallback() override = default;
    const ComPtr<MemoryStream> m_stream;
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

// SANE's test backend as test.conf sets it, with these lines replaced or
// added (name to value, e.g. {"test-picture", "\"Grid\""}), in a private
// directory that SANE_CONFIG_DIR names. Running workers are ended, so that the
// next ones read it.
void configureTestBackend(const std::map<std::string, std::string>& settings);

struct RawFrame {
    SANE_Parameters params;
    std::vector<std::uint8_t> bytes;
};
// A scan read straight through libsane in this process, with the test
// backend as configured and the given mode ("Color", "Gray") and resolution.
std::vector<RawFrame> rawScan(const std::string& device, const char* mode, double dpi);

// Pixel (x, y) as 0xRRGGBB that the raw frames hold.
std::uint32_t rawPixel(const std::vector<RawFrame>& frames, int x, int y);
// Rows in the raw scan.
int rawRows(const std::vector<RawFrame>& frames);

// This process's children (the SANE workers), not counting those that have
// ended and wait to be reaped.
std::vector<pid_t> childProcesses();

QImage decode(const std::vector<std::uint8_t>& bmp);

// A test case name from a description ("grey 50 dpi" gives "grey_50_dpi").
std::string caseName(const std::string& what);

// Every test starts from test.conf drawing a black page, with workers of its
// own; none is left when it ends.
class SaneFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

template <class Param>
class SaneParamFixture : public SaneFixture, public ::testing::WithParamInterface<Param> {
};

} // namespace sanetest
