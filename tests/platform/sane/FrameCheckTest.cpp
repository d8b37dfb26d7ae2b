// The frames that a device announces, checked before anything is made for
// them.

#include "SaneTestSupport.h"

#include "sane/ScanLine.h"

#include <gtest/gtest.h>

using namespace sanetest;
using platform::sane::checkFrame;
using platform::sane::FrameFault;

namespace {

// One set of SANE parameters and the fault checkFrame must report for it; frames is how many
// frames the scan has, 1 or 3.
struct FrameCase {
    const char* what;
    SANE_Frame format;
    int depth;
    int pixels;
    int bytesPerLine;
    int lines;
    int frames;
    FrameFault fault;
};

void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.what;
}

class FrameCheck : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameCheck, FindsWhatIsWrong)
{
    const FrameCase& c = GetParam();
    // The parameters are zeroed first, so fields the cases do not set hold 0.
    SANE_Parameters params{};
    params.format = c.format;
    // Only a one-frame scan marks its frame as the last.
    params.last_frame = c.frames == 1 ? SANE_TRUE : SANE_FALSE;
    params.depth = c.depth;
    params.pixels_per_line = c.pixels;
    params.bytes_per_line = c.bytesPerLine;
    params.lines = c.lines;
    EXPECT_EQ(c.fault, checkFrame(params, c.frames));
}

// The largest int, used as a line length that no frame may have.
constexpr int kMaxInt = 0x7FFFFFFF;
// A format value outside the frame kinds the cases use, which checkFrame must report as unknown.
const auto kOther = static_cast<SANE_Frame>(5);

// Bytes per line must be whole bytes per colour. 283 one-bit colour pixels need (283 + 7) / 8 = 36
// bytes per colour, 108 in all. 10 line-art pixels need 2 bytes; padding up to 4 is accepted and 5
// is refused. Lines of -1 and 0 both pass, but -2 does not. For colour at 30000 bytes a line,
// 53687 lines (1,610,610,000 bytes) pass and 53688 lines (1,610,640,000) are too large, so the
// limit lies between them.
INSTANTIATE_TEST_SUITE_P(
    SaneScan, FrameCheck,
    ::testing::Values(
        FrameCase{"grey", SANE_FRAME_GRAY, 8, 100, 100, 50, 1, FrameFault::None},
        FrameCase{"grey 16 bit", SANE_FRAME_GRAY, 16, 100, 200, 50, 1, FrameFault::None},
        FrameCase{"line-art rounds up to bytes", SANE_FRAME_GRAY, 1, 10, 2, 50, 1,
                  FrameFault::None},
        FrameCase{"colour", SANE_FRAME_RGB, 8, 100, 300, 50, 1, FrameFault::None},
        FrameCase{"colour 16 bit", SANE_FRAME_RGB, 16, 100, 600, 50, 1, FrameFault::None},
        FrameCase{"colour 1 bit rounds up", SANE_FRAME_RGB, 1, 10, 4, 50, 1, FrameFault::None},
        FrameCase{"colour 1 bit each colour rounded", SANE_FRAME_RGB, 1, 283, 108, 50, 1,
                  FrameFault::None},
        FrameCase{"line padded to 4 bytes", SANE_FRAME_GRAY, 1, 10, 4, 50, 1, FrameFault::None},
        FrameCase{"line padded past 4 bytes", SANE_FRAME_GRAY, 1, 10, 5, 50, 1,
                  FrameFault::BytesPerLine},
        FrameCase{"one colour of three", SANE_FRAME_GREEN, 8, 100, 100, 50, 3, FrameFault::None},
        FrameCase{"unknown height", SANE_FRAME_RGB, 8, 100, 300, -1, 1, FrameFault::None},
        FrameCase{"no height given", SANE_FRAME_GRAY, 8, 100, 100, 0, 1, FrameFault::None},
        FrameCase{"unknown format", kOther, 8, 100, 100, 50, 1, FrameFault::Format},
        FrameCase{"depth 12", SANE_FRAME_GRAY, 12, 100, 150, 50, 1, FrameFault::Depth},
        FrameCase{"no pixels", SANE_FRAME_GRAY, 8, 0, 0, 50, 1, FrameFault::Pixels},
        FrameCase{"negative pixels", SANE_FRAME_RGB, 8, -4, -12, 50, 1, FrameFault::Pixels},
        FrameCase{"2^31-1 bytes a line", SANE_FRAME_GRAY, 8, 100, kMaxInt, 50, 1,
                  FrameFault::BytesPerLine},
        FrameCase{"colour line as grey", SANE_FRAME_RGB, 8, 100, 100, 50, 1,
                  FrameFault::BytesPerLine},
        FrameCase{"16 bit line as 8", SANE_FRAME_GRAY, 16, 100, 100, 50, 1,
                  FrameFault::BytesPerLine},
        FrameCase{"line-art not rounded up", SANE_FRAME_GRAY, 1, 10, 1, 50, 1,
                  FrameFault::BytesPerLine},
        FrameCase{"padded line", SANE_FRAME_GRAY, 8, 100, 104, 50, 1, FrameFault::BytesPerLine},
        FrameCase{"negative bytes per line", SANE_FRAME_GRAY, 8, 100, -100, 50, 1,
                  FrameFault::BytesPerLine},
        FrameCase{"lines below -1", SANE_FRAME_GRAY, 8, 100, 100, -2, 1, FrameFault::Lines},
        FrameCase{"2^31-1 pixels and bytes a line", SANE_FRAME_GRAY, 8, kMaxInt, kMaxInt, -1, 1,
                  FrameFault::LineTooLong},
        FrameCase{"line-art wider than a BMP row may be", SANE_FRAME_GRAY, 1, 9'000'000, 1'125'000,
                  1, 1, FrameFault::LineTooLong},
        FrameCase{"largest colour image", SANE_FRAME_RGB, 8, 10000, 30000, 53687, 1,
                  FrameFault::None},
        FrameCase{"colour image one row too high", SANE_FRAME_RGB, 8, 10000, 30000, 53688, 1,
                  FrameFault::TooLarge},
        FrameCase{"16 bit data too large for a reply", SANE_FRAME_RGB, 16, 10000, 60000, 30000, 1,
                  FrameFault::TooLarge},
        FrameCase{"three-pass data too large", SANE_FRAME_RED, 8, 10000, 10000, 60000, 3,
                  FrameFault::TooLarge}),
    [](const auto& info) { return caseName(info.param.what); });

} // namespace
