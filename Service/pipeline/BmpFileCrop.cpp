/*
 * Crops the black bottom rows out of a BMP in place. transferLayout reads the header once and
 * accepts it only when every field matches the strict 8-bit grey or 24-bit layout. blackBottomRows
 * then counts all-zero rows from the start of the pixel data, which is the bottom of the image,
 * and cutRows shifts the remaining rows down over them, rewrites the height and size fields and
 * truncates the file. cropBlackBottomRowsInFile runs these in that order on one QFile, and each
 * helper seeks explicitly, so none relies on where the previous one left the position.
 */
#include "pipeline/BmpFileCrop.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kPaletteSize = 256 * 4;
// The largest header the transfer writes is 14 + 40 + 1024 = 1078 bytes, in the 8-bit case with
// its palette; a 24-bit file uses only the first 54.
constexpr std::size_t kMaxHeaderSize = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;
// Qt reads no BMP of more pixels than this; such a file stays as it is.
constexpr std::uint64_t kQtMaxPixels = 16384ull * 16384ull;
// Most bytes read or moved at a time.
constexpr std::size_t kSliceSize = 256 * 1024;

std::uint32_t get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What the crop needs from a validated header, derived from width, height and depth rather than
// taken from the file's size fields.
struct Layout {
    std::size_t headerSize; // file and info header, palette
    std::uint64_t stride;   // bytes of a row, padding included
    std::uint64_t rowBytes; // bytes of a row's pixels
    std::uint32_t height;
};

// Reads a BMP header exactly as the transfer writes it, or nothing.
std::optional<Layout> transferLayout(QFile& file)
{
    std::array<std::uint8_t, kMaxHeaderSize> h{};
    // A 24-bit file may be shorter than kMaxHeaderSize, so only the 54 bytes of the two headers
    // are required here; the palette's bytes are checked below, once the depth is known.
    const qint64 got = file.read(reinterpret_cast<char*>(h.data()), h.size());
    if (got < static_cast<qint64>(kFileHeaderSize + kInfoHeaderSize))
        return std::nullopt;
    const std::uint8_t* info = h.data() + kFileHeaderSize;
    const std::uint32_t width = get32(info + 4);
    const std::uint32_t height = get32(info + 8);
    const std::uint16_t bits = get16(info + 14);
    const std::uint32_t ppmX = get32(info + 24);
    constexpr std::uint32_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
    // Each field must hold exactly what the writer sets: "BM", reserved zero, a 40-byte info
    // header, width and height positive up to INT32_MAX (a positive height means bottom-up), one
    // plane, 8 or 24 bits, compression 0, equal non-zero resolutions, and at most kQtMaxPixels
    // pixels.
    if (h[0] != 'B' || h[1] != 'M' || get32(&h[6]) != 0 || get32(info) != kInfoHeaderSize ||
        width == 0 || width > kMaxInt32 || height == 0 || height > kMaxInt32 ||
        get16(info + 12) != 1 || (bits != 8 && bits != 24) || get32(info + 16) != 0 || ppmX == 0 ||
        ppmX > kMaxInt32 || get32(info + 28) != ppmX ||
        static_cast<std::uint64_t>(width) * height > kQtMaxPixels)
        return std::nullopt;

    Layout layout;
    const bool grey = bits == 8;
    layout.headerSize = kFileHeaderSize + kInfoHeaderSize + (grey ? kPaletteSize : 0);
    layout.rowBytes = static_cast<std::uint64_t>(width) * (bits / 8);
    // Rows are padded to a multiple of 4 bytes: a 24-bit row of width 5 has 15 pixel bytes and a
    // stride of 16, while an 8-bit row of width 8 has no padding.
    layout.stride = (layout.rowBytes + 3) & ~std::uint64_t{3};
    layout.height = height;
    // A size above 4 GiB cannot equal a 32-bit field, so such a file fails the comparisons below.
    const std::uint64_t imageSize = layout.stride * height;
    const std::uint64_t fileSize = layout.headerSize + imageSize;
    const std::uint32_t colours = grey ? 256 : 0;
    // The derived values must equal the stored ones, including the actual file length, so the
    // pixel data is exactly stride × height bytes right after the header; got must also cover the
    // palette.
    if (got < static_cast<qint64>(layout.headerSize) || get32(&h[2]) != fileSize ||
        get32(&h[10]) != layout.headerSize || get32(info + 20) != imageSize ||
        get32(info + 32) != colours || get32(info + 36) != colours ||
        static_cast<std::uint64_t>(file.size()) != fileSize)
        return std::nullopt;
    // Entry i must be grey level i with a zero reserved byte, so pixel value 0 is black and the
    // zero-byte test of blackBottomRows holds for grey images as it does for 24-bit ones.
    for (std::size_t i = 0; grey && i < 256; ++i) {
        const std::uint8_t* entry = info + kInfoHeaderSize + 4 * i;
        if (entry[0] != i || entry[1] != i || entry[2] != i || entry[3] != 0)
            return std::nullopt;
    }
    return layout;
}

bool allZero(const std::uint8_t* p, std::size_t n)
{
    std::uint8_t any = 0;
    // Accumulates with OR and no early exit; the result is the same as stopping at the first
    // non-zero byte.
    for (std::size_t i = 0; i < n; ++i)
        any |= p[i];
    return any == 0;
}

// Rows that are black from the bottom up (the start of the pixel data); the
// row padding is not looked at. Without a readable file: nothing.
std::optional<std::uint32_t> blackBottomRows(QFile& file, const Layout& layout)
{
    // The buffer holds at most one slice, so a row longer than kSliceSize is checked in several
    // reads.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(layout.rowBytes, kSliceSize)));
    if (!file.seek(static_cast<qint64>(layout.headerSize)))
        return std::nullopt;
    std::uint32_t black = 0;
    for (; black < layout.height; ++black) {
        const qint64 rowStart = file.pos();
        for (std::uint64_t done = 0; done < layout.rowBytes;) {
            const qint64 want =
                static_cast<qint64>(std::min<std::uint64_t>(buffer.size(), layout.rowBytes - done));
            if (file.read(reinterpret_cast<char*>(buffer.data()), want) != want)
                return std::nullopt;
            // The first row with a non-zero byte ends the count: with rows 0–2 zero and row 3 not,
            // this returns 3.
            if (!allZero(buffer.data(), static_cast<std::size_t>(want)))
                return black;
            done += static_cast<std::uint64_t>(want);
        }
        // Seeking a full stride from the row's start skips the padding, so padding bytes never
        // decide whether a row is black.
        if (!file.seek(rowStart + static_cast<qint64>(layout.stride)))
            return std::nullopt;
    }
    return black;
}

// Moves the rows kept to the start of the pixel data, then writes the header
// of the shorter image and cuts the file to its new size.
void cutRows(QFile& file, const Layout& layout, std::uint32_t cut)
{
    // The header is read back from the file rather than rebuilt, so every field except the three
    // updated below stays as it was.
    std::array<std::uint8_t, kMaxHeaderSize> header{};
    if (!file.seek(0) ||
        file.read(reinterpret_cast<char*>(header.data()), static_cast<qint64>(layout.headerSize)) !=
            static_cast<qint64>(layout.headerSize))
        return;
    // The caller only cuts when 0 < cut < height, so at least one row remains.
    const std::uint32_t height = layout.height - cut;
    const std::uint64_t imageSize = layout.stride * height;
    // The casts fit because the original sizes passed the 32-bit checks and these are smaller.
    put32(&header[2], static_cast<std::uint32_t>(layout.headerSize + imageSize));
    put32(&header[kFileHeaderSize + 8], height);
    put32(&header[kFileHeaderSize + 20], static_cast<std::uint32_t>(imageSize));

    std::vector<std::uint8_t> slice(
        static_cast<std::size_t>(std::min<std::uint64_t>(imageSize, kSliceSize)));
    // The kept rows start cut strides into the pixel data: with a 1078-byte header, stride 1000
    // and cut 3 they start at byte 4078 and move to 1078. The destination lies before the source,
    // so copying forward slice by slice never overwrites bytes not yet read.
    const qint64 from = static_cast<qint64>(layout.headerSize + layout.stride * cut);
    const qint64 to = static_cast<qint64>(layout.headerSize);
    for (qint64 done = 0; done < static_cast<qint64>(imageSize);) {
        const qint64 n = std::min<qint64>(static_cast<qint64>(slice.size()), imageSize - done);
        char* data = reinterpret_cast<char*>(slice.data());
        if (!file.seek(from + done) || file.read(data, n) != n || !file.seek(to + done) ||
            file.write(data, n) != n)
            return;
        done += n;
    }
    // The header is written last, and the file is cut only after that write succeeds; a failure
    // earlier leaves the old header and length.
    if (file.seek(0) && file.write(reinterpret_cast<const char*>(header.data()),
                                   static_cast<qint64>(layout.headerSize)) ==
                            static_cast<qint64>(layout.headerSize))
        file.resize(static_cast<qint64>(layout.headerSize + imageSize));
}

} // namespace

FileCrop cropBlackBottomRowsInFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return FileCrop::NotTransferBmp;
    const std::optional<Layout> layout = transferLayout(file);
    if (!layout)
        return FileCrop::NotTransferBmp;
    const std::optional<std::uint32_t> black = blackBottomRows(file, *layout);
    if (!black)
        return FileCrop::NotTransferBmp;
    // With no black row, or with every row black, the file is left untouched; for a fully black
    // image the QImage path would produce a null image.
    if (*black == 0 || *black == layout->height)
        return FileCrop::Kept;
    // The file is reopened read-write only now, so files that need no crop are never opened for
    // writing.
    file.close();
    // Qt's save fails on a file that cannot be written and leaves it alone.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return FileCrop::Kept;
    cutRows(file, *layout, *black);
    return FileCrop::Cropped;
}
