#pragma once
// Writes a bottom-up BMP (8-bit grey with its palette, or 24-bit colour) into
// a stream while its rows arrive top to bottom.
//
// With the height known up front, rows go straight to their place in the
// stream, a chunk at a time, so the image is never held whole. Otherwise
// (unknown height, or three-pass frames that each fill one colour of every
// row) the pixels are gathered in memory and written at the end.
//
// The file is laid out byte for byte as Qt's BMP writer writes the image that
// Qt reads from it (header fields, palette, zero row padding), so loading and
// saving it through Qt gives the same bytes.

#include "com/Stream.h"

#include <cstdint>
#include <vector>

namespace platform::sane {

class BmpWriter {
public:
    // stream stays the caller's; it must be able to seek. pixelsPerMetre 0:
    // unknown, written as Qt writes an image without a resolution (100 dpi).
    BmpWriter(IStream* stream, std::uint32_t width, int bitsPerPixel, std::uint32_t pixelsPerMetre);

    // False when the image cannot be a BMP (too wide or too large).
    bool valid() const { return m_stride != 0; }
    std::size_t stride() const { return m_stride; }

    // Streams rows in order: writes the header and takes rows 0..height-1.
    HRESULT beginStreaming(std::uint32_t height);
    // Gathers rows in memory; rows can be written more than once. Room for
    // expectedRows is made up front when the height is known.
    void beginBuffered(std::uint32_t expectedRows);

    // Row y to fill (zeroed when new); null when it would not fit a BMP or
    // memory runs out. In streaming mode rows must come in order; rows past
    // the height get a scratch buffer and are dropped.
    std::uint8_t* row(std::uint32_t y);
    // Rows that have arrived so far.
    std::uint32_t rows() const { return m_rows; }

    // Writes what is left: in streaming mode rows that never came are black.
    HRESULT finish();
    std::uint64_t bytesWritten() const { return m_written; }
    // The first failure of the stream or of memory, else S_OK.
    HRESULT error() const { return m_error; }

    static std::uint32_t pixelsPerMetre(double dpi);

private:
    std::vector<std::uint8_t> header(std::uint32_t height) const;
    HRESULT writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    HRESULT write(const std::uint8_t* data, std::size_t size);
    HRESULT flushChunk();

    IStream* m_stream;
    std::uint32_t m_width;
    int m_bitsPerPixel;
    std::uint32_t m_pixelsPerMetre;
    std::size_t m_stride = 0;
    std::size_t m_headerSize;

    bool m_streaming = false;
    std::uint32_t m_height = 0; // streaming
    std::uint32_t m_rows = 0;
    HRESULT m_error = S_OK;

    // Streaming: rows waiting to be written, filled from the end so that they
    // lie bottom-up; buffered: every row, top-down.
    std::vector<std::uint8_t> m_pixels;
    std::uint32_t m_chunkRows = 0;    // capacity of the chunk in rows
    std::uint32_t m_chunkFirst = 0;   // first row in the chunk
    std::uint32_t m_chunkCount = 0;   // rows in the chunk
    std::vector<std::uint8_t> m_drop; // rows past the height
    std::uint64_t m_written = 0;
};

} // namespace platform::sane
