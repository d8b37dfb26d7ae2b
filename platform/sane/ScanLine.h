#pragma once
// SANE scan lines as rows of a bottom-up BMP: 8-bit grey or 24-bit BGR.

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>

namespace platform::sane {

// Bytes of one line that a frame with these parameters must at least deliver,
// or 0 when the format or depth is not one we can convert.
std::size_t neededLineBytes(const SANE_Parameters& params);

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
