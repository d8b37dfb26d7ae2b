#include "sane/ScanLine.h"

#include "sane/BmpWriter.h"

#include <algorithm>
#include <cstring>

namespace platform::sane {

namespace {

int channels(SANE_Frame frame)
{
    return frame == SANE_FRAME_RGB ? 3 : 1;
}

// Sample i of a line at the given depth (0..255). Depth 16 keeps the high
// byte of each host-order sample; depth 1 sets 255 for a set bit.
template <int Depth> std::uint8_t sample(const std::uint8_t* line, std::size_t i)
{
    if constexpr (Depth == 16) {
        std::uint16_t v;
        std::memcpy(&v, line + 2 * i, sizeof v);
        return static_cast<std::uint8_t>(v >> 8);
    } else if constexpr (Depth == 1) {
        return (line[i / 8] & (0x80 >> (i % 8))) ? 255 : 0;
    } else {
        return line[i];
    }
}

// One loop per frame format with the depth fixed, so that each is a plain
// loop over bytes that the compiler can unroll and vectorise.
template <int Depth>
void convert(SANE_Frame format, std::size_t width, const std::uint8_t* __restrict line,
             std::uint8_t* __restrict row)
{
    switch (format) {
    case SANE_FRAME_GRAY:
        if constexpr (Depth == 8) {
            std::memcpy(row, line, width);
        } else {
            // Grey depth 1 is line art: a set bit is black.
            for (std::size_t x = 0; x < width; ++x)
                row[x] = Depth == 1 ? static_cast<std::uint8_t>(255 - sample<1>(line, x))
                                    : sample<Depth>(line, x);
        }
        break;
    case SANE_FRAME_RGB:
        // BMP stores blue, green, red.
        for (std::size_t x = 0; x < width; ++x) {
            row[3 * x] = sample<Depth>(line, 3 * x + 2);
            row[3 * x + 1] = sample<Depth>(line, 3 * x + 1);
            row[3 * x + 2] = sample<Depth>(line, 3 * x);
        }
        break;
    default: {
        const std::size_t offset = format == SANE_FRAME_RED     ? 2
                                   : format == SANE_FRAME_GREEN ? 1
                                                                : 0;
        std::uint8_t* __restrict out = row + offset;
        for (std::size_t x = 0; x < width; ++x)
            out[3 * x] = sample<Depth>(line, x);
        break;
    }
    }
}

} // namespace

bool isSingleColourFrame(SANE_Frame frame)
{
    return frame == SANE_FRAME_RED || frame == SANE_FRAME_GREEN || frame == SANE_FRAME_BLUE;
}

int bmpBitsPerPixel(SANE_Frame frame)
{
    return frame == SANE_FRAME_GRAY ? 8 : 24;
}

std::size_t neededLineBytes(const SANE_Parameters& params)
{
    if (params.format != SANE_FRAME_GRAY && params.format != SANE_FRAME_RGB &&
        !isSingleColourFrame(params.format))
        return 0;
    if (params.pixels_per_line <= 0)
        return 0;
    const std::size_t samples =
        static_cast<std::size_t>(params.pixels_per_line) * channels(params.format);
    switch (params.depth) {
    case 1:
        return (samples + 7) / 8;
    case 8:
        return samples;
    case 16:
        return samples * 2;
    default:
        return 0;
    }
}

FrameFault checkFrame(const SANE_Parameters& params, int frames)
{
    if (params.format != SANE_FRAME_GRAY && params.format != SANE_FRAME_RGB &&
        !isSingleColourFrame(params.format))
        return FrameFault::Format;
    if (params.depth != 1 && params.depth != 8 && params.depth != 16)
        return FrameFault::Depth;
    if (params.pixels_per_line <= 0)
        return FrameFault::Pixels;
    // SANE packs a line's samples; a backend may round each colour of a
    // line to whole bytes (line-art) and pad the line to 4 bytes.
    const std::size_t needed = neededLineBytes(params);
    const std::size_t perColour =
        static_cast<std::size_t>(channels(params.format)) *
        ((static_cast<std::size_t>(params.pixels_per_line) * params.depth + 7) / 8);
    const std::size_t line = static_cast<std::size_t>(std::max(params.bytes_per_line, 0));
    if (line < needed || line > ((perColour + 3) & ~std::size_t{3}))
        return FrameFault::BytesPerLine;
    if (params.lines < -1)
        return FrameFault::Lines;
    const int bits = bmpBitsPerPixel(params.format);
    const std::uint64_t width = static_cast<std::uint64_t>(params.pixels_per_line);
    if (line > kMaxLineBytes || BmpWriter::rowBytes(width, bits) > kMaxLineBytes)
        return FrameFault::LineTooLong;
    // Unknown height (-1, or 0 as some backends say it) is checked as the
    // lines arrive.
    const std::uint64_t lines = params.lines > 0 ? static_cast<std::uint64_t>(params.lines) : 1;
    if (line * lines * static_cast<std::uint64_t>(frames) > kMaxImageBytes ||
        BmpWriter::fileSize(width, bits, lines) > kMaxImageBytes)
        return FrameFault::TooLarge;
    return FrameFault::None;
}

const char* describe(FrameFault fault)
{
    switch (fault) {
    case FrameFault::None:
        return "no fault";
    case FrameFault::Format:
        return "unknown frame format";
    case FrameFault::Depth:
        return "unsupported depth";
    case FrameFault::Pixels:
        return "no pixels per line";
    case FrameFault::BytesPerLine:
        return "bytes per line do not match pixels, depth and format";
    case FrameFault::Lines:
        return "invalid number of lines";
    case FrameFault::LineTooLong:
        return "line too long";
    case FrameFault::TooLarge:
        return "image too large for a reply";
    }
    return "unknown fault";
}

void convertLine(const SANE_Parameters& params, const std::uint8_t* line, std::uint8_t* row)
{
    const std::size_t width = static_cast<std::size_t>(params.pixels_per_line);
    switch (params.depth) {
    case 1:
        convert<1>(params.format, width, line, row);
        break;
    case 16:
        convert<16>(params.format, width, line, row);
        break;
    default:
        convert<8>(params.format, width, line, row);
        break;
    }
}

} // namespace platform::sane
