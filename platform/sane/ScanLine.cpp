#include "sane/ScanLine.h"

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
