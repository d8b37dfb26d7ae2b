/*
 * Lays out a BMP file in a seekable stream from rows that arrive top to bottom. The constructor
 * checks the width, bit depth and size of a one-row image, and sets the stride only if all checks
 * pass; valid() tests that stride. A caller picks beginStreaming or beginGrowing, then takes each
 * row buffer from row() and fills it, and ends with finish(). Rows pass through the m_pixels
 * chunk, and flushChunk writes it at offsets taken from the header size and stride. The first
 * failure is kept in m_error, and every later step returns it without touching the stream.
 */
#include "sane/BmpWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace platform::sane {

namespace {

// The file header and the 40-byte info header that header() fills, in that order.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
// The chunk size that allocateChunk turns into a row count.
constexpr std::size_t kChunkBytes = 256 * 1024;
// What Qt reports for an image of unknown resolution (100 dpi) in a process
// without screens, and so writes back when it saves one.
constexpr std::uint32_t kUnknownPixelsPerMetre = 3937;

// Little-endian, as every BMP field is stored.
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

// Moves size bytes through call (a stream's Read or Write) in parts that one
// call takes, adding them to moved; fault when a call moves nothing.
template <class Byte, class Call>
HRESULT inParts(Byte* data, std::size_t size, HRESULT fault, std::uint64_t& moved, Call call)
{
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) && size > 0) {
        // One call moves at most 2^30 bytes, so its count always fits a ULONG.
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        ULONG done = 0;
        hr = call(data, part, &done);
        // A successful call that moved nothing would loop forever, so it becomes fault. This
        // includes Read's S_FALSE at the end of the stream with no bytes.
        if (SUCCEEDED(hr) && done == 0)
            hr = fault;
        // Bytes moved by a failing call are still counted.
        data += done;
        size -= done;
        moved += done;
    }
    // A success code other than S_OK is reported as S_OK.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

BmpWriter::BmpWriter(IStream* stream, std::uint32_t width, int bitsPerPixel,
                     std::uint32_t pixelsPerMetre)
    : m_stream(stream), m_width(width), m_bitsPerPixel(bitsPerPixel),
      m_pixelsPerMetre(pixelsPerMetre),
      m_headerSize(static_cast<std::size_t>(fileSize(0, bitsPerPixel, 0)))
{
    if (width > 0 &&
        width <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
        (bitsPerPixel == 8 || bitsPerPixel == 24) &&
        fileSize(width, bitsPerPixel, 1) <= kMaxImageBytes)
        m_stride = static_cast<std::size_t>(rowBytes(width, bitsPerPixel));
}

std::uint64_t BmpWriter::rowBytes(std::uint64_t width, int bitsPerPixel)
{
    // Rounds up to a multiple of 4: width 10 at 8 bits gives 10 + 3 = 13, which becomes 12. Width
    // 1 at 24 bits gives 3 + 3 = 6, which becomes 4.
    return (width * static_cast<std::uint64_t>(bitsPerPixel) / 8 + 3) & ~std::uint64_t{3};
}

std::uint64_t BmpWriter::fileSize(std::uint64_t width, int bitsPerPixel, std::uint64_t rows)
{
    // An 8-bit file adds 256 palette entries of 4 bytes each.
    const std::uint64_t header =
        kFileHeaderSize + kInfoHeaderSize + (bitsPerPixel == 8 ? 256 * 4 : 0);
    const std::uint64_t stride = rowBytes(width, bitsPerPixel);
    // Saturates rather than wraps for absurd sizes.
    if (stride != 0 && rows > (std::numeric_limits<std::uint64_t>::max() - header) / stride)
        return std::numeric_limits<std::uint64_t>::max();
    return header + stride * rows;
}

bool BmpWriter::fits(std::uint64_t rows) const
{
    // The row count is capped at INT32_MAX, so the height field stays positive and the file stays
    // bottom-up.
    return valid() &&
           rows <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) &&
           fileSize(m_width, m_bitsPerPixel, rows) <= kMaxImageBytes;
}

std::uint32_t BmpWriter::pixelsPerMetre(double dpi)
{
    // The comparison also rejects NaN. Zero, negative and huge values give 0, meaning unknown. For
    // example, 300 dpi gives 300 / 0.0254 = 11811.02, which rounds to 11811.
    if (!(dpi > 0) || dpi > 1e6)
        return 0;
    return static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
}

std::vector<std::uint8_t> BmpWriter::header(std::uint32_t height) const
{
    // Growing mode first passes 0 here, so both sizes cover the header alone until finish rewrites
    // it with the real height.
    const std::uint32_t imageSize = static_cast<std::uint32_t>(m_stride * height);
    // The vector starts zeroed, so compression, the unset fields and each palette entry's fourth
    // byte stay 0.
    std::vector<std::uint8_t> h(m_headerSize, 0);
    h[0] = 'B';
    h[1] = 'M';
    // File size at offset 2, and the pixel data's offset at offset 10.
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
            // Entry i is the grey (i, i, i) with its fourth byte left at 0.
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<std::uint8_t>(i);
        }
    }
    return h;
}

HRESULT BmpWriter::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    // Seeks to an absolute offset. The bytes written then add to m_written, including bytes that
    // overwrite earlier ones.
    const HRESULT hr = m_stream->Seek(static_cast<std::int64_t>(offset), STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : write(data, size);
}

HRESULT BmpWriter::write(const std::uint8_t* data, std::size_t size)
{
    return inParts(data, size, STG_E_WRITEFAULT, m_written,
                   [this](const std::uint8_t* p, ULONG n, ULONG* done) {
                       return m_stream->Write(p, n, done);
                   });
}

HRESULT BmpWriter::readAt(std::uint64_t offset, std::uint8_t* data, std::size_t size)
{
    const HRESULT hr = m_stream->Seek(static_cast<std::int64_t>(offset), STREAM_SEEK_SET, nullptr);
    // The count of bytes read is not kept.
    std::uint64_t read = 0;
    return FAILED(hr) ? hr
                      : inParts(data, size, STG_E_READFAULT, read,
                                [this](std::uint8_t* p, ULONG n, ULONG* done) {
                                    return m_stream->Read(p, n, done);
                                });
}

HRESULT BmpWriter::allocateChunk(std::uint32_t rows, bool spare)
{
    // The row count is kChunkBytes divided by the stride, kept between 1 and rows. A stride of
    // 3000 gives 87 rows, and a row wider than the chunk still gets 1.
    m_chunkRows =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(kChunkBytes / m_stride, 1, rows));
    try {
        m_pixels.assign(m_chunkRows * m_stride, 0);
        // In growing mode the spare buffer matches the chunk, as reverseRows needs. In streaming
        // mode it holds one row, the scratch space for rows past the height.
        m_spare.assign(spare ? m_pixels.size() : m_stride, 0);
    } catch (const std::bad_alloc&) {
        return m_error = E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT BmpWriter::beginStreaming(std::uint32_t height)
{
    m_mode = Mode::Streaming;
    m_height = height;
    // The mode is already set, so row() will see m_error and return null.
    if (height == 0 || !fits(height))
        return m_error = E_INVALIDARG;
    if (FAILED(allocateChunk(height, false)))
        return m_error;
    const std::vector<std::uint8_t> h = header(height);
    // The height is known, so the header is final from the start.
    return m_error = writeAt(0, h.data(), h.size());
}

HRESULT BmpWriter::beginGrowing()
{
    m_mode = Mode::Growing;
    if (!valid())
        return m_error = E_INVALIDARG;
    if (FAILED(allocateChunk(std::numeric_limits<std::uint32_t>::max(), true)))
        return m_error;
    // The height and sizes follow at the end.
    const std::vector<std::uint8_t> h = header(0);
    return m_error = writeAt(0, h.data(), h.size());
}

HRESULT BmpWriter::flushChunk()
{
    // Nothing is written for an empty chunk or after an earlier failure.
    if (m_chunkCount == 0 || FAILED(m_error))
        return m_error;
    if (m_mode == Mode::Growing) {
        // Growing chunks hold their rows top-down, exactly as the stream does until the reversal,
        // so they are written at their own offsets.
        m_error = writeAt(rowOffset(m_chunkFirst), m_pixels.data(),
                          static_cast<std::size_t>(m_chunkCount) * m_stride);
        m_chunkCount = 0;
        return m_error;
    }
    // Rows first..first+count-1 lie bottom-up at the end of the chunk, and
    // just so in the file, starting at the lowest of them.
    const std::uint8_t* start = m_pixels.data() + (m_chunkRows - m_chunkCount) * m_stride;
    // With height 100, first 0 and count 10, rows 0..9 go to file rows 90..99, so row 0 ends up
    // last.
    m_error = writeAt(rowOffset(m_height - m_chunkFirst - m_chunkCount), start,
                      static_cast<std::size_t>(m_chunkCount) * m_stride);
    // The next chunk starts right after these rows.
    m_chunkFirst += m_chunkCount;
    m_chunkCount = 0;
    return m_error;
}

HRESULT BmpWriter::loadChunk(std::uint32_t y)
{
    if (FAILED(flushChunk()))
        return m_error;
    m_chunkFirst = y;
    // Rows the stream holds already; the rest of the chunk is new, black.
    m_chunkCount = y < m_rows ? std::min(m_rows - y, m_chunkRows) : 0;
    const std::size_t held = static_cast<std::size_t>(m_chunkCount) * m_stride;
    std::fill(m_pixels.begin() + static_cast<std::ptrdiff_t>(held), m_pixels.end(), 0);
    if (held > 0)
        m_error = readAt(rowOffset(y), m_pixels.data(), held);
    return m_error;
}

std::uint8_t* BmpWriter::row(std::uint32_t y)
{
    if (!valid() || FAILED(m_error))
        return nullptr;
    switch (m_mode) {
    case Mode::Streaming: {
        // Rows past the height are not counted in m_rows, and whatever is written to them is
        // discarded.
        if (y >= m_height)
            return m_spare.data();
        // Only the next row in order is given out; a repeated or skipped row gets null.
        if (y != m_chunkFirst + m_chunkCount)
            return nullptr;
        // A full chunk is written out before its slots are reused.
        if (m_chunkCount == m_chunkRows && FAILED(flushChunk()))
            return nullptr;
        // Slots fill from the end: with 4 slots, the first row goes in slot 3 and the next in slot
        // 2.
        std::uint8_t* r = m_pixels.data() + (m_chunkRows - 1 - m_chunkCount) * m_stride;
        ++m_chunkCount;
        m_rows = y + 1;
        // Zeroed so that the padding bytes stay 0.
        std::memset(r, 0, m_stride);
        return r;
    }
    case Mode::Growing:
        // Any row already held can be filled again. A new row must be exactly the next one, and
        // the file must still fit with it.
        if (y > m_rows || (y == m_rows && !fits(std::uint64_t{y} + 1)))
            return nullptr;
        // The checks short-circuit, so y - m_chunkFirst is computed only when it cannot wrap. A
        // row outside the window flushes the chunk and reloads it from y.
        if ((y < m_chunkFirst || y - m_chunkFirst >= m_chunkRows) && FAILED(loadChunk(y)))
            return nullptr;
        // The count grows to cover y, so flushChunk writes through this row.
        m_chunkCount = std::max(m_chunkCount, y - m_chunkFirst + 1);
        m_rows = std::max(m_rows, y + 1);
        return m_pixels.data() + static_cast<std::size_t>(y - m_chunkFirst) * m_stride;
    case Mode::None:
        break;
    }
    return nullptr;
}

HRESULT BmpWriter::reverseRows()
{
    // Swaps blocks of rows from both ends, each turned upside down; a middle
    // row of an odd count stays.
    std::uint32_t front = 0;
    std::uint32_t back = m_rows;
    const auto turn = [this](std::vector<std::uint8_t>& block, std::uint32_t rows) {
        for (std::uint32_t i = 0; i < rows / 2; ++i) {
            auto a = block.begin() + static_cast<std::ptrdiff_t>(i * m_stride);
            auto b = block.begin() + static_cast<std::ptrdiff_t>((rows - 1 - i) * m_stride);
            std::swap_ranges(a, a + static_cast<std::ptrdiff_t>(m_stride), b);
        }
    };
    while (back - front >= 2 && SUCCEEDED(m_error)) {
        // At most half of the remaining rows, so the two blocks never overlap. With 5 rows and
        // chunkRows 4, rows 0-1 change places with rows 3-4 and row 2 stays.
        const std::uint32_t n = std::min(m_chunkRows, (back - front) / 2);
        const std::size_t size = static_cast<std::size_t>(n) * m_stride;
        m_error = readAt(rowOffset(front), m_pixels.data(), size);
        if (SUCCEEDED(m_error))
            m_error = readAt(rowOffset(back - n), m_spare.data(), size);
        if (FAILED(m_error))
            break;
        turn(m_pixels, n);
        turn(m_spare, n);
        // Each block is turned upside down and written to the other end, so every row lands at its
        // mirrored place.
        m_error = writeAt(rowOffset(front), m_spare.data(), size);
        if (SUCCEEDED(m_error))
            m_error = writeAt(rowOffset(back - n), m_pixels.data(), size);
        front += n;
        back -= n;
    }
    return m_error;
}

HRESULT BmpWriter::finish()
{
    // The last chunk is flushed before anything is finished.
    if (FAILED(m_error) || FAILED(flushChunk()))
        return m_error;
    if (m_mode == Mode::Growing) {
        if (FAILED(reverseRows()))
            return m_error;
        const std::vector<std::uint8_t> h = header(m_rows);
        m_error = writeAt(0, h.data(), h.size());
        // m_written also counted the reversal's rewrites, so it is set to the true file size.
        m_written = fileSize(m_width, m_bitsPerPixel, m_rows);
        return m_error;
    }
    // Rows that never came sit at the start of the pixel data.
    if (m_chunkFirst < m_height) {
        // The zeroed chunk becomes the source of black rows.
        std::fill(m_pixels.begin(), m_pixels.end(), 0);
        // After the final flush, m_chunkFirst counts the rows that arrived. The missing ones are
        // the bottom of the image, which lies first in the pixel data.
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

} // namespace platform::sane
