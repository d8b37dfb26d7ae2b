/*
 * Runs one scan through a WorkerScan and writes its lines as a BMP into the sink's stream.
 * transfer takes the first frame, checks it, and opens the stream and a BmpWriter. It then turns
 * each data event into whole lines and BMP rows until the worker says Done, and a three-pass scan
 * writes each colour frame over the same rows. StreamEnd empties the stream on any early return,
 * and scanImage ends every scan with one end-of-transfer report.
 */
#include "sane/ScanTransfer.h"

#include "com/ComPtr.h"
#include "sane/BmpWriter.h"
#include "sane/ScanLine.h"
#include "sane/WorkerScan.h"
#include "wia/WiaDef.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::sane {

namespace {

// Ends the writing into the stream, if one was opened, whichever way the scan
// ends: empties it unless the image was completed, then commits it.
class StreamEnd {
public:
    explicit StreamEnd(const ComPtr<IStream>& stream) : m_stream(stream) {}
    StreamEnd(const StreamEnd&) = delete;
    StreamEnd& operator=(const StreamEnd&) = delete;
    ~StreamEnd()
    {
        if (!m_stream)
            return;
        if (!m_complete) {
            m_stream->SetSize(0);
            m_stream->Seek(0, STREAM_SEEK_SET, nullptr);
        }
        m_stream->Commit(0);
    }
    void complete() { m_complete = true; }

private:
    // A reference, not a copy: the object is made before openStream fills the pointer, and the
    // destructor must see the stream that arrives later.
    const ComPtr<IStream>& m_stream;
    bool m_complete = false;
};

bool sameImage(const SANE_Parameters& a, const SANE_Parameters& b)
{
    return a.pixels_per_line == b.pixels_per_line && isSingleColourFrame(b.format);
}

using Event = WorkerScan::Event;

// The scan itself; the stream is emptied and the worker's scan ended (or the
// worker killed) before this returns.
HRESULT transfer(OpenedDevice& device, const ScanSettings& settings, TransferSink& sink,
                 ULONG64& bytes)
{
    WorkerScan scan(device.worker(), settings, device.caller());
    Event event = scan.next();
    // A Done before any frame is a failure even when its result succeeded, as there is no image.
    if (event.kind == Event::Kind::Done)
        return FAILED(event.result) ? event.result : WIA_ERROR_GENERAL_ERROR;
    if (event.kind != Event::Kind::Frame)
        return WIA_ERROR_GENERAL_ERROR;
    const SANE_Parameters first = event.params;
    SANE_Parameters params = first;
    const bool threePass = isSingleColourFrame(params.format);
    const FrameFault fault = checkFrame(params, threePass ? 3 : 1);
    if (fault != FrameFault::None)
        return scan.refuse(describe(fault));

    ComPtr<IStream> stream;
    // Declared after stream, so it is destroyed first and the stream is still held while it is
    // emptied and committed.
    StreamEnd end(stream);
    HRESULT hr = sink.openStream(stream.put());
    if (FAILED(hr) || !stream)
        return FAILED(hr) ? hr : E_POINTER;

    // A known height goes straight to its place in the file; anything else
    // goes to the file as it comes and is turned bottom-up at the end.
    const bool streaming = !threePass && params.lines > 0;
    BmpWriter writer(stream.get(), static_cast<std::uint32_t>(params.pixels_per_line),
                     bmpBitsPerPixel(params.format), BmpWriter::pixelsPerMetre(event.dpi));
    if (!writer.valid())
        return WIA_ERROR_GENERAL_ERROR;
    hr = streaming ? writer.beginStreaming(static_cast<std::uint32_t>(params.lines))
                   : writer.beginGrowing();
    if (FAILED(hr))
        return hr;

    // Known only with a known height. For example, 1000 bytes per line, 500 lines and three passes
    // expect 1,500,000 bytes, and 750,000 bytes received reports 50.
    const ULONG64 expected = params.lines > 0 ? static_cast<ULONG64>(params.bytes_per_line) *
                                                    params.lines * (threePass ? 3 : 1)
                                              : 0;
    ULONG64 received = 0;
    LONG percent = 0;
    if (sink.report(WIA_TRANSFER_MSG_STATUS, 0, 0, S_OK) != S_OK)
        return E_ABORT;

    // Data events need not match lines: with 300 bytes per line, an event of 1000 bytes completes
    // three lines and leaves 100 bytes in filled for the next event.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(params.bytes_per_line));
    std::size_t filled = 0;
    std::uint32_t y = 0;
    int frames = 1;
    for (;;) {
        event = scan.next();
        if (event.kind == Event::Kind::Done) {
            if (FAILED(event.result))
                return event.result;
            break;
        }
        if (event.kind == Event::Kind::Frame) {
            // The next colour of a three-pass scan, of which there are three.
            if (++frames > 3)
                return scan.refuse("more than three colour frames");
            params = event.params;
            if (!threePass || !sameImage(first, params) ||
                checkFrame(params, 3) != FrameFault::None ||
                params.bytes_per_line != first.bytes_per_line)
                return scan.refuse("colour frame unlike the first");
            // Each colour pass starts again at row 0, and convertLine then fills only that
            // colour's byte of each pixel.
            filled = 0;
            y = 0;
            continue;
        }
        received += event.size;
        if (received > kMaxImageBytes)
            return scan.refuse("more data than a reply can carry");
        for (std::size_t at = 0; at < event.size;) {
            const std::size_t n = std::min(line.size() - filled, event.size - at);
            std::memcpy(line.data() + filled, event.data + at, n);
            filled += n;
            at += n;
            if (filled < line.size())
                continue;
            filled = 0;
            // A growing image checks its size line by line, as there was no height to check up
            // front.
            if (!streaming && !writer.fits(std::uint64_t{y} + 1))
                return scan.refuse(describe(FrameFault::TooLarge));
            std::uint8_t* row = writer.row(y++);
            if (!row)
                return FAILED(writer.error()) ? writer.error() : E_OUTOFMEMORY;
            convertLine(params, line.data(), row);
        }
        if (expected > 0) {
            // Capped at 99 so that 100 is reported only once the file is finished.
            const LONG now = static_cast<LONG>(std::min<ULONG64>(99, received * 100 / expected));
            if (now != percent) {
                percent = now;
                if (sink.report(WIA_TRANSFER_MSG_STATUS, percent, received, S_OK) != S_OK)
                    return E_ABORT;
            }
        }
    }

    // No rows means the device sent nothing; the stream is left empty, because end was never
    // completed.
    if (writer.rows() == 0)
        return S_FALSE;
    hr = writer.finish();
    if (FAILED(hr))
        return hr;
    // Only from here on does the destructor of end keep the data rather than empty it.
    end.complete();
    bytes = writer.bytesWritten();
    sink.report(WIA_TRANSFER_MSG_STATUS, 100, bytes, S_OK);
    sink.report(WIA_TRANSFER_MSG_END_OF_STREAM, 100, bytes, S_OK);
    return S_OK;
}

} // namespace

HRESULT scanImage(OpenedDevice& device, const ScanSettings& settings, TransferSink& sink)
{
    ULONG64 bytes = 0;
    const HRESULT hr = transfer(device, settings, sink, bytes);
    // Sent whatever transfer returned, with percent 0 for a failure.
    sink.report(WIA_TRANSFER_MSG_END_OF_TRANSFER, SUCCEEDED(hr) ? 100 : 0, bytes, hr);
    return hr;
}

} // namespace platform::sane
