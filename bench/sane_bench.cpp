// One 300 dpi colour scan of a 200 x 200 mm area (the test backend's largest)
// through IWiaTransfer::Download into a file, as the service does it. Run it
// under /usr/bin/time -v beside scanimage: sane_bench.sh does both.
//
// Usage: sane_bench [output.bmp] [dpi]
//
// The test backend's scan area and picture come from a test.conf of its own;
// the SANE calls run in the worker, whose peak memory is reported beside ours.

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "com/PropVariant.h"
#include "sane/SaneDeviceManager.h"
#include "sane/WorkerPool.h"
#include "shell/Shell.h"
#include "wia/Wia.h"

#include <QString>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Writes the scan into one file.
class FileCallback final : public platform::ComObject<IWiaTransferCallback> {
public:
    // Keeps the path as a QString so that GetNextStream can hand its UTF-16 text to
    // SHCreateStreamOnFileW as a wide string.
    explicit FileCallback(const std::string& path) : m_path(QString::fromStdString(path)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IWiaTransferCallback);
    }
    // Progress reports are ignored; every one is answered with S_OK.
    HRESULT TransferCallback(LONG, WiaTransferParams*) override { return S_OK; }
    // Each stream asked for opens the same output path, created anew (STGM_CREATE replaces an
    // existing file); the item and format names passed in are not used.
    HRESULT GetNextStream(LONG, BSTR, BSTR, IStream** stream) override
    {
        return SHCreateStreamOnFileW(reinterpret_cast<LPCWSTR>(m_path.utf16()),
                                     STGM_CREATE | STGM_READWRITE, stream);
    }

private:
    QString m_path;
};

// Prints the HRESULT as eight hex digits and returns 1, so main can return its result directly.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string output = argc > 1 ? argv[1] : "/tmp/sane_bench.bmp";
    // A dpi argument that is not a number becomes 0 through atoi.
    const LONG dpi = argc > 2 ? std::atoi(argv[2]) : 300;

    // Only the test backend: two scanners, a 200 x 200 mm colour pattern.
    char pattern[] = "/tmp/sane-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the new directory's name; there
    // is no HRESULT here, so E_FAIL is reported.
    if (!::mkdtemp(pattern))
        return fail("mkdtemp", E_FAIL);
    const std::string config = pattern;
    // Each ofstream is a temporary, closed at the end of its statement, so both files are complete
    // before SANE_CONFIG_DIR points at them.
    std::ofstream(config + "/dll.conf") << "test\n";
    std::ofstream(config + "/test.conf")
        << "number_of_devices 2\nmode Color\ndepth 8\nresolution 50.0\n"
           "test-picture \"Color pattern\"\ngeometry_min 0.0\ngeometry_max 200.0\n"
           "tl_x 0.0\ntl_y 0.0\nbr_x 200.0\nbr_y 200.0\n";
    ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    platform::sane::setWorkerExecutable(SANE_WORKER);

    platform::sane::registerDeviceManager();
    HRESULT hr = S_OK;
    std::chrono::steady_clock::time_point start, end;
    {
        ComPtr<IWiaDevMgr2> manager;
        hr = CoCreateInstance(CLSID_WiaDevMgr2, nullptr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr2,
                              manager.putVoid());
        if (FAILED(hr))
            return fail("CoCreateInstance", hr);
        const platform::Bstr id = platform::makeBstr(u"test:0");
        ComPtr<IWiaItem2> root;
        hr = manager->CreateDevice(0, id.get(), root.put());
        if (FAILED(hr))
            return fail("CreateDevice", hr);

        ComPtr<IEnumWiaItem2> items;
        ComPtr<IWiaItem2> flatbed;
        // Next returns S_FALSE when there is no child item, so anything other than S_OK counts as
        // a failure.
        if (FAILED(hr = root->EnumChildItems(nullptr, items.put())) ||
            (hr = items->Next(1, flatbed.put(), nullptr)) != S_OK)
            return fail("EnumChildItems", hr);
        items.reset();

        ComPtr<IWiaPropertyStorage> storage;
        flatbed->QueryInterface(IID_IWiaPropertyStorage, storage.putVoid());
        PROPSPEC specs[3];
        PROPVARIANT values[3];
        const PROPID ids[3] = {WIA_IPS_XRES, WIA_IPS_YRES, WIA_IPA_DATATYPE};
        // Both resolutions take the same dpi; the third value sets the data type to colour.
        const LONG numbers[3] = {dpi, dpi, WIA_DATA_COLOR};
        for (int i = 0; i < 3; ++i) {
            specs[i].ulKind = PRSPEC_PROPID;
            specs[i].propid = ids[i];
            values[i] = platform::longValue(numbers[i]);
        }
        if (FAILED(hr = storage->WriteMultiple(3, specs, values, WIA_IPA_FIRST)))
            return fail("WriteMultiple", hr);
        storage.reset();

        ComPtr<IWiaTransfer> transfer;
        flatbed->QueryInterface(IID_IWiaTransfer, transfer.putVoid());
        const ComPtr<FileCallback> callback = platform::makeObject<FileCallback>(output);
        // Only the Download call is timed, not the device set-up before it.
        start = std::chrono::steady_clock::now();
        hr = transfer->Download(0, callback.get());
        end = std::chrono::steady_clock::now();
    }
    platform::sane::endWorkers();
    // The error_code overload of remove_all does not throw, so a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    // hr is checked only after the clean-up, so the temporary directory is also removed when
    // Download fails.
    if (hr != S_OK)
        return fail("Download", hr);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    rusage workers{};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so a worker's peak
    // can show here only after it has been reaped.
    getrusage(RUSAGE_CHILDREN, &workers);
    // On Linux, ru_maxrss is given in KiB.
    std::printf("Download: %d dpi colour, 200 x 200 mm, %.1f ms, peak RSS %ld KiB (worker %ld "
                "KiB), into %s\n",
                dpi, std::chrono::duration<double, std::milli>(end - start).count(),
                usage.ru_maxrss, workers.ru_maxrss, output.c_str());
    return 0;
}
