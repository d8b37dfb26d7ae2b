#include "sane/BmpWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace platform::sane {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::uint64_t kMaxFileSize = std::numeric_limits<std::uint32_t>::max();
// What Qt reports for an image of unknown resolution (100 dpi) in a process
// without screens, and so writes back when it saves one.
constexpr std::uint32_t kUnknownPixelsPerMetre = 3937;

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

BmpWriter::BmpWriter(IStream* stream, std::uint32_t width, int bitsPerPixel,
                     std::uint32_t pixelsPerMetre)
    : m_stream(stream), m_width(width), m_bitsPerPixel(bitsPerPixel),
      m_pixelsPerMetre(pixelsPerMetre),
      m_headerSize(kFileHeaderSize + kInfoHeaderSize + (bitsPerPixel == 8 ? 256 * 4 : 0))
{
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bitsPerPixel / 8 + 3) & ~3u;
    if (width > 0 &&
        width <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
        (bitsPerPixel == 8 || bitsPerPixel == 24) && rowBytes + m_headerSize <= kMaxFileSize)
        m_stride = static_cast<std::size_t>(rowBytes);
}

std::uint32_t BmpWriter::pixelsPerMetre(double dpi)
{
    if (!(dpi > 0) || dpi > 1e6)
        return 0;
    return static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
}

std::vector<std::uint8_t> BmpWriter::header(std::uint32_t height) const
{
    const std::uint32_t imageSize = static_cast<std::uint32_t>(m_stride * height);
    std::vector<std::uint8_t> h(m_headerSize, 0);
    h[0] = 'B';
    h[1] = 'M';
    put32(&h[2], static_cast<std::uint32_t>(m_headerSize + imageSize));
    put32(&h[10], static_cast<std::uint32_t>(m_headerSize));
    std::uint8_t* info = &h[kFileHeaderSize];
    put32(info, kInfoHeaderSize);
    put32(info + 4, m_width);
    put32(info + 8, height); // positive: bottom-up
    put16(info + 12, 1);
    put16(info + 14, static_cast<std::uint16_t>(m_bitsPerPixel));
    put32(info + 20, imageSize);
    // Every field as Qt's BMP writer sets it for the image Qt reads from this
    // file, so that loading and saving it through Qt changes no byte.
    const std::uint32_t ppm = m_pixelsPerMetre != 0 ? m_pixelsPerMetre : kUnknownPixelsPerMetre;
    put32(info + 24, ppm);
    put32(info + 28, ppm);
    if (m_bitsPerPixel == 8) {
        put32(info + 32, 256); // colours used
        put32(info + 36, 256); // colours important
        std::uint8_t* palette = info + kInfoHeaderSize;
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<std::uint8_t>(i);
        }
    }
    return h;
}

HRESULT BmpWriter::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    const HRESULT hr = m_stream->Seek(static_cast<std::int64_t>(offset), STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : write(data, size);
}

HRESULT BmpWriter::write(const std::uint8_t* data, std::size_t size)
{
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) && size > 0) {
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        ULONG done = 0;
        hr = m_stream->Write(data, part, &done);
        if (SUCCEEDED(hr) && done == 0)
            hr = STG_E_WRITEFAULT;
        data += done;
        size -= done;
        m_written += done;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT BmpWriter::beginStreaming(std::uint32_t height)
{
    m_streaming = true;
    m_height = height;
    if (!valid() || height == 0 ||
        height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        m_headerSize + static_cast<std::uint64_t>(m_stride) * height > kMaxFileSize)
        return m_error = E_INVALIDARG;
    m_chunkRows =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(kChunkBytes / m_stride, 1, height));
    try {
        m_pixels.assign(m_chunkRows * m_stride, 0);
        m_drop.assign(m_stride, 0);
    } catch (const std::bad_alloc&) {
        return m_error = E_OUTOFMEMORY;
    }
    const std::vector<std::uint8_t> h = header(height);
    return m_error = writeAt(0, h.data(), h.size());
}

void BmpWriter::beginBuffered(std::uint32_t expectedRows)
{
    m_streaming = false;
    if (valid() && expectedRows > 0 &&
        m_headerSize + static_cast<std::uint64_t>(m_stride) * expectedRows <= kMaxFileSize) {
        try {
            m_pixels.reserve(m_stride * expectedRows);
        } catch (const std::bad_alloc&) {
            // Grows row by row instead.
        }
    }
}

HRESULT BmpWriter::flushChunk()
{
    if (m_chunkCount == 0 || FAILED(m_error))
        return m_error;
    // Rows first..first+count-1 lie bottom-up at the end of the chunk, and
    // just so in the file, starting at the lowest of them.
    const std::uint64_t offset =
        m_headerSize +
        static_cast<std::uint64_t>(m_height - m_chunkFirst - m_chunkCount) * m_stride;
    const std::uint8_t* start = m_pixels.data() + (m_chunkRows - m_chunkCount) * m_stride;
    m_error = writeAt(offset, start, static_cast<std::size_t>(m_chunkCount) * m_stride);
    m_chunkFirst += m_chunkCount;
    m_chunkCount = 0;
    return m_error;
}

std::uint8_t* BmpWriter::row(std::uint32_t y)
{
    if (!valid() || FAILED(m_error))
        return nullptr;
    if (m_streaming) {
        if (y >= m_height)
            return m_drop.data();
        if (y != m_chunkFirst + m_chunkCount)
            return nullptr;
        if (m_chunkCount == m_chunkRows && FAILED(flushChunk()))
            return nullptr;
        std::uint8_t* r = m_pixels.data() + (m_chunkRows - 1 - m_chunkCount) * m_stride;
        ++m_chunkCount;
        m_rows = y + 1;
        std::memset(r, 0, m_stride);
        return r;
    }
    if (y >= m_rows) {
        const std::uint64_t size = static_cast<std::uint64_t>(y + 1) * m_stride;
        if (y >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
            m_headerSize + size > kMaxFileSize)
            return nullptr;
        try {
            m_pixels.resize(static_cast<std::size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            m_error = E_OUTOFMEMORY;
            return nullptr;
        }
        m_rows = y + 1;
    }
    return m_pixels.data() + static_cast<std::size_t>(y) * m_stride;
}

HRESULT BmpWriter::finish()
{
    if (FAILED(m_error))
        return m_error;
    if (m_streaming) {
        if (FAILED(flushChunk()))
            return m_error;
        // Rows that never came sit at the start of the pixel data.
        if (m_chunkFirst < m_height) {
            std::fill(m_pixels.begin(), m_pixels.end(), 0);
            std::uint64_t missing = m_height - m_chunkFirst;
            std::uint64_t offset = m_headerSize;
            while (missing > 0 && SUCCEEDED(m_error)) {
                const std::uint32_t n =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(missing, m_chunkRows));
                m_error = writeAt(offset, m_pixels.data(), static_cast<std::size_t>(n) * m_stride);
                offset += static_cast<std::uint64_t>(n) * m_stride;
                missing -= n;
            }
        }
        return m_error;
    }
    const std::vector<std::uint8_t> h = header(m_rows);
    m_error = writeAt(0, h.data(), h.size());
    for (std::uint32_t y = m_rows; y > 0 && SUCCEEDED(m_error); --y)
        m_error = write(m_pixels.data() + static_cast<std::size_t>(y - 1) * m_stride, m_stride);
    return m_error;
}

} // namespace platform::sane
