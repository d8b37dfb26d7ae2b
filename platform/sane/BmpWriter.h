#pragma once
// Writes a bottom-up BMP (8-bit grey with its palette, or 24-bit colour) into
// a stream while its rows arrive top to bottom, holding only a chunk of rows.
//
// With the height known up front, rows go straight to their place in the
// stream. Otherwise (unknown height, or three-pass frames that each fill one
// colour of every row) they go to the stream top-down as they come, and at
// the end the rows are turned bottom-up in place and the header gets the
// height.
//
// The file is laid out byte for byte as Qt's BMP writer writes the image that
// Qt reads from it (header fields, palette, zero row padding), so loading and
// saving it through Qt gives the same bytes. No file is larger than
// kMaxImageBytes.

#include "sane/ImageLimits.h"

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

    // Bytes of a row of that width (padded to 4 bytes), and of the file with
    // that many rows.
    static std::uint64_t rowBytes(std::uint64_t width, int bitsPerPixel);
    static std::uint64_t fileSize(std::uint64_t width, int bitsPerPixel, std::uint64_t rows);
    // Whether an image of that many rows stays within kMaxImageBytes.
    bool fits(std::uint64_t rows) const;

    // Streams rows in order: writes the header and takes rows 0..height-1.
    HRESULT beginStreaming(std::uint32_t height);
    // Takes rows as they come, top-down after a header without a height; a
    // row can be filled again (each pass of a three-pass scan fills its
    // colour), the next new one only after the last.
    HRESULT beginGrowing();

    // Row y to fill (zeroed when new); null when it would not fit, the
    // stream fails or memory runs out. In streaming mode rows must come in
    // order; rows past the height get a scratch buffer and are dropped.
    std::uint8_t* row(std::uint32_t y);
    // Rows that have arrived so far.
    std::uint32_t rows() const { return m_rows; }

    // Writes what is left: in streaming mode rows that never came are black;
    // growing, the rows are turned bottom-up and the header gets the height.
    HRESULT finish();
    std::uint64_t bytesWritten() const { return m_written; }
    // The first failure of the stream or of memory, else S_OK.
    HRESULT error() const { return m_error; }

    static std::uint32_t pixelsPerMetre(double dpi);

private:
    std::vector<std::uint8_t> header(std::uint32_t height) const;
    HRESULT writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    HRESULT write(const std::uint8_t* data, std::size_t size);
    HRESULT readAt(std::uint64_t offset, std::uint8_t* data, std::size_t size);
    std::uint64_t rowOffset(std::uint64_t y) const { return m_headerSize + y * m_stride; }
    HRESULT allocateChunk(std::uint32_t rows, bool spare);
    HRESULT flushChunk();
    // Growing: the chunk from row y on, with what the stream holds of it.
    HRESULT loadChunk(std::uint32_t y);
    // Growing: rows top-down in the stream become bottom-up.
    HRESULT reverseRows();

    IStream* m_stream;
    std::uint32_t m_width;
    int m_bitsPerPixel;
    std::uint32_t m_pixelsPerMetre;
    std::size_t m_stride = 0;
    std::size_t m_headerSize;

    enum class Mode { None, Streaming, Growing } m_mode = Mode::None;
    std::uint32_t m_height = 0; // streaming
    std::uint32_t m_rows = 0;
    HRESULT m_error = S_OK;

    // Streaming: rows waiting to be written, filled from the end so that they
    // lie bottom-up; growing: rows first..first+count-1, top-down.
    std::vector<std::uint8_t> m_pixels;
    std::uint32_t m_chunkRows = 0;     // capacity of the chunk in rows
    std::uint32_t m_chunkFirst = 0;    // first row in the chunk
    std::uint32_t m_chunkCount = 0;    // rows in the chunk
    std::vector<std::uint8_t> m_spare; // streaming: rows past the height;
                                       // growing: the other end when reversing
    std::uint64_t m_written = 0;
};

} // namespace platform::sane
