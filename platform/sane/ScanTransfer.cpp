#include "sane/ScanTransfer.h"

#include "sane/BmpWriter.h"
#include "sane/SaneStatus.h"
#include "sane/ScanLine.h"
#include "wia/WiaDef.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace platform::sane {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// Statuses of an option write that leave the scan possible.
bool harmless(SANE_Status status)
{
    return status == SANE_STATUS_GOOD || status == SANE_STATUS_INVAL ||
           status == SANE_STATUS_UNSUPPORTED;
}

// A started scan; cancelled (which also ends a finished one) when it goes.
class ScanCycle {
public:
    explicit ScanCycle(SANE_Handle handle) : m_handle(handle) {}
    ScanCycle(const ScanCycle&) = delete;
    ScanCycle& operator=(const ScanCycle&) = delete;
    ~ScanCycle()
    {
        std::lock_guard<std::mutex> lock(saneMutex());
        sane_cancel(m_handle);
    }

    SANE_Status start(SANE_Parameters& params)
    {
        std::lock_guard<std::mutex> lock(saneMutex());
        const SANE_Status status = sane_start(m_handle);
        if (status != SANE_STATUS_GOOD)
            return status;
        return sane_get_parameters(m_handle, &params);
    }

    SANE_Status read(std::uint8_t* buffer, SANE_Int size, SANE_Int* length)
    {
        std::lock_guard<std::mutex> lock(saneMutex());
        return sane_read(m_handle, buffer, size, length);
    }

private:
    SANE_Handle m_handle;
};

// Holds the sink's stream; empties it unless the image was completed.
class OutputStream {
public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream()
    {
        if (!m_stream)
            return;
        if (!m_complete) {
            m_stream->SetSize(0);
            m_stream->Seek(0, STREAM_SEEK_SET, nullptr);
        }
        m_stream->Commit(0);
        m_stream->Release();
    }
    IStream** put() { return &m_stream; }
    IStream* get() const { return m_stream; }
    void complete() { m_complete = true; }

private:
    IStream* m_stream = nullptr;
    bool m_complete = false;
};

bool sameImage(const SANE_Parameters& a, const SANE_Parameters& b)
{
    return a.pixels_per_line == b.pixels_per_line && isSingleColourFrame(b.format);
}

} // namespace

HRESULT applySettings(Device& device, const ScanSettings& settings, double* resolution)
{
    SANE_Handle h = device.handle();
    bool adjusted = false;
    auto check = [&](SANE_Status status, bool changed) {
        adjusted = adjusted || changed || status != SANE_STATUS_GOOD;
        return harmless(status) ? S_OK : statusToHresult(status);
    };

    HRESULT hr = S_OK;
    if (!settings.source.empty())
        hr = check(writeStringOption(h, SANE_NAME_SCAN_SOURCE, settings.source), false);
    if (SUCCEEDED(hr) && settings.mode != ColourMode::Unknown) {
        const StringOption mode = readStringOption(h, SANE_NAME_SCAN_MODE);
        const auto value = findMode(mode.choices, settings.mode);
        // Without a mode option the device has only the one mode the item reads.
        if (!value)
            adjusted = adjusted || mode.present;
        else if (*value != mode.value)
            hr = check(writeStringOption(h, SANE_NAME_SCAN_MODE, *value), false);
    }
    auto writeNumber = [&](const char* name, double value) {
        if (FAILED(hr))
            return;
        bool inexact = false;
        hr = check(writeNumericOption(h, name, value, &inexact), inexact);
    };
    if (settings.resolution > 0) {
        const NumericOption option = readNumericOption(h, SANE_NAME_SCAN_RESOLUTION);
        if (option.present) {
            const double value = nearestAllowed(option.constraint, settings.resolution);
            adjusted = adjusted || value != settings.resolution;
            writeNumber(SANE_NAME_SCAN_RESOLUTION, value);
        } else {
            adjusted = true;
        }
    }
    const std::pair<const char*, const std::optional<int>&> levels[] = {
        {SANE_NAME_BRIGHTNESS, settings.brightness}, {SANE_NAME_CONTRAST, settings.contrast}};
    for (const auto& [name, level] : levels) {
        if (!level)
            continue;
        const NumericOption option = readNumericOption(h, name);
        if (option.present)
            writeNumber(name, fromServiceScale(option, *level));
        else
            adjusted = adjusted || *level != 0;
    }
    if (resolution) {
        const NumericOption option = readNumericOption(h, SANE_NAME_SCAN_RESOLUTION);
        *resolution = option.present ? option.value : 0;
    }
    if (FAILED(hr))
        return hr;
    return adjusted ? WIA_S_VALUE_ADJUSTED : S_OK;
}

namespace {

// The scan itself; the stream is emptied and the device's scan ended before
// this returns.
HRESULT transfer(Device& device, const ScanSettings& settings, TransferSink& sink, ULONG64& bytes)
{
    double dpi = 0;
    HRESULT hr = applySettings(device, settings, &dpi);
    if (FAILED(hr))
        return hr;

    ScanCycle cycle(device.handle());
    SANE_Parameters params{};
    SANE_Status status = cycle.start(params);
    if (status != SANE_STATUS_GOOD)
        return statusToHresult(status);
    const std::size_t needed = neededLineBytes(params);
    if (needed == 0 || params.bytes_per_line < 0 ||
        static_cast<std::size_t>(params.bytes_per_line) < needed)
        return WIA_ERROR_GENERAL_ERROR;

    OutputStream stream;
    hr = sink.openStream(stream.put());
    if (FAILED(hr) || !stream.get())
        return FAILED(hr) ? hr : E_POINTER;

    const bool threePass = isSingleColourFrame(params.format);
    BmpWriter writer(stream.get(), static_cast<std::uint32_t>(params.pixels_per_line),
                     bmpBitsPerPixel(params.format), BmpWriter::pixelsPerMetre(dpi));
    if (!writer.valid())
        return WIA_ERROR_GENERAL_ERROR;
    if (!threePass && params.lines > 0)
        hr = writer.beginStreaming(static_cast<std::uint32_t>(params.lines));
    else
        writer.beginBuffered(params.lines > 0 ? static_cast<std::uint32_t>(params.lines) : 0);
    if (FAILED(hr))
        return hr;

    const ULONG64 expected = params.lines > 0 ? static_cast<ULONG64>(params.bytes_per_line) *
                                                    params.lines * (threePass ? 3 : 1)
                                              : 0;
    ULONG64 received = 0;
    LONG percent = 0;
    if (sink.report(WIA_TRANSFER_MSG_STATUS, 0, 0, S_OK) != S_OK)
        return E_ABORT;

    std::vector<std::uint8_t> buffer(kReadSize);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(params.bytes_per_line));
    const SANE_Parameters first = params;
    for (;;) {
        std::size_t filled = 0;
        std::uint32_t y = 0;
        for (;;) {
            SANE_Int length = 0;
            status = cycle.read(buffer.data(), static_cast<SANE_Int>(buffer.size()), &length);
            if (status != SANE_STATUS_GOOD)
                break;
            if (length <= 0) {
                std::this_thread::yield();
                continue;
            }
            received += static_cast<ULONG64>(length);
            for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
                const std::size_t n =
                    std::min(line.size() - filled, static_cast<std::size_t>(length) - at);
                std::memcpy(line.data() + filled, buffer.data() + at, n);
                filled += n;
                at += n;
                if (filled < line.size())
                    continue;
                filled = 0;
                std::uint8_t* row = writer.row(y++);
                if (!row)
                    return FAILED(writer.error()) ? writer.error() : E_OUTOFMEMORY;
                convertLine(params, line.data(), row);
            }
            if (expected > 0) {
                const LONG now =
                    static_cast<LONG>(std::min<ULONG64>(99, received * 100 / expected));
                if (now != percent) {
                    percent = now;
                    if (sink.report(WIA_TRANSFER_MSG_STATUS, percent, received, S_OK) != S_OK)
                        return E_ABORT;
                }
            }
        }
        if (status != SANE_STATUS_EOF)
            return statusToHresult(status);
        if (!threePass || params.last_frame)
            break;
        // The next colour of a three-pass scan.
        status = cycle.start(params);
        if (status != SANE_STATUS_GOOD)
            return statusToHresult(status);
        if (!sameImage(first, params) || neededLineBytes(params) == 0 ||
            params.bytes_per_line != first.bytes_per_line)
            return WIA_ERROR_GENERAL_ERROR;
    }

    if (writer.rows() == 0)
        return S_FALSE;
    hr = writer.finish();
    if (FAILED(hr))
        return hr;
    stream.complete();
    bytes = writer.bytesWritten();
    sink.report(WIA_TRANSFER_MSG_STATUS, 100, bytes, S_OK);
    sink.report(WIA_TRANSFER_MSG_END_OF_STREAM, 100, bytes, S_OK);
    return S_OK;
}

} // namespace

HRESULT scanImage(Device& device, const ScanSettings& settings, TransferSink& sink)
{
    std::lock_guard<std::mutex> lock(device.transferMutex());
    ULONG64 bytes = 0;
    const HRESULT hr = transfer(device, settings, sink, bytes);
    sink.report(WIA_TRANSFER_MSG_END_OF_TRANSFER, SUCCEEDED(hr) ? 100 : 0, bytes, hr);
    return hr;
}

} // namespace platform::sane
