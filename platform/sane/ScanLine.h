#pragma once
// SANE scan lines as rows of a bottom-up BMP: 8-bit grey or 24-bit BGR.

#include "sane/ImageLimits.h"

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>

namespace platform::sane {

// The longest line a frame may have, as the device delivers it and as a BMP
// row: far wider than any scanner's, small enough to hold a few in memory.
constexpr std::size_t kMaxLineBytes = 8 << 20;

// Bytes of one line of a frame with these parameters as SANE packs it (a
// 1-bit line rounds up to whole bytes, colour takes three samples, 16 bits
// two bytes each), or 0 when the format or depth is not one we can convert.
std::size_t neededLineBytes(const SANE_Parameters& params);

// What can be wrong with a frame that a device announces.
enum class FrameFault {
    None,
    Format,       // not grey, RGB or one colour of three
    Depth,        // not 1, 8 or 16 bits
    Pixels,       // no pixels on a line
    BytesPerLine, // less than the pixels, depth and format take, or padded more
                  // than to whole bytes per colour and to 4 bytes
    Lines,        // below -1 (unknown)
    LineTooLong,  // over kMaxLineBytes, delivered or as a BMP row
    TooLarge,     // its data or its BMP over kMaxImageBytes
};
// Checks a frame before anything is made for it; frames is how many frames
// of that size make the image (3 for a three-pass scan).
FrameFault checkFrame(const SANE_Parameters& params, int frames);
// Short text for the log.
const char* describe(FrameFault fault);

// Whether a frame is one colour of a three-pass scan.
bool isSingleColourFrame(SANE_Frame frame);

// Bits per pixel of the BMP that frames of this format become (8 or 24).
int bmpBitsPerPixel(SANE_Frame frame);

// Converts one line into its BMP row. A grey frame fills an 8-bit row, an
// RGB frame a 24-bit row and a red, green or blue frame its one colour of a
// 24-bit row. Depth 1 becomes 0 or 255 (grey: 1 is black), depth 16 keeps
// the high byte of each sample. line and row do not overlap.
void convertLine(const SANE_Parameters& params, const std::uint8_t* line, std::uint8_t* row);

} // namespace platform::sane
