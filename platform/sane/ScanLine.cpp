#include "sane/ScanLine.h"

#include <cstring>

namespace platform::sane {

namespace {

int channels(SANE_Frame frame)
{
    return frame == SANE_FRAME_RGB ? 3 : 1;
}

// Sample i of a line (0..255).
std::uint8_t sample(const std::uint8_t* line, int depth, std::size_t i)
{
    switch (depth) {
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, line + 2 * i, sizeof v); // host byte order
        return static_cast<std::uint8_t>(v >> 8);
    }
    case 1:
        return (line[i / 8] & (0x80 >> (i % 8))) ? 255 : 0;
    default:
        return line[i];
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
    const int depth = params.depth;
    switch (params.format) {
    case SANE_FRAME_GRAY:
        if (depth == 8) {
            std::memcpy(row, line, width);
        } else {
            for (std::size_t x = 0; x < width; ++x)
                row[x] = depth == 1 ? static_cast<std::uint8_t>(255 - sample(line, 1, x))
                                    : sample(line, depth, x);
        }
        break;
    case SANE_FRAME_RGB:
        for (std::size_t x = 0; x < width; ++x) {
            row[3 * x + 2] = sample(line, depth, 3 * x);
            row[3 * x + 1] = sample(line, depth, 3 * x + 1);
            row[3 * x] = sample(line, depth, 3 * x + 2);
        }
        break;
    default: {
        // BMP stores blue, green, red.
        const std::size_t offset = params.format == SANE_FRAME_RED     ? 2
                                   : params.format == SANE_FRAME_GREEN ? 1
                                                                       : 0;
        for (std::size_t x = 0; x < width; ++x)
            row[3 * x + offset] = sample(line, depth, x);
        break;
    }
    }
}

} // namespace platform::sane
