// The packets between the service and its SANE workers: what is written is
// read back, and a packet cut short or padded out is noticed, never overread.

#include "sane/WorkerProtocol.h"

#include <gtest/gtest.h>

using namespace platform::sane;
using namespace platform::sane::worker;

namespace {

// Exercises each kind of record field: two choice lists, a list constraint, a fixed range with a
// fractional step and a negative value, an optional width and a flag. Contrast is left unset so
// that its absence must also survive the round trip.
DeviceCapabilities sampleCapabilities()
{
    DeviceCapabilities caps;
    caps.source = {true, {"Flatbed", "ADF"}, "Flatbed"};
    caps.mode = {true, {"Gray", "Color"}, "Gray"};
    caps.resolution.present = true;
    caps.resolution.constraint.kind = NumericConstraint::Kind::List;
    caps.resolution.constraint.values = {75, 150, 300};
    caps.resolution.constraint.min = 75;
    caps.resolution.constraint.max = 300;
    caps.resolution.value = 150;
    caps.brightness.present = true;
    caps.brightness.fixed = true;
    caps.brightness.constraint = {NumericConstraint::Kind::Range, -50, 50, 0.5, {}};
    caps.brightness.value = -2.5;
    caps.scanWidthMm = 215.9;
    caps.colourFrames = true;
    return caps;
}

// Packs all four records and a trailing text into one packet. The reader has no framing between
// records, so its calls must mirror the writes in order. The final text reads back as "end" only
// if every record took exactly its own bytes.
TEST(WorkerProtocol, EveryRecordReadsBackAsWritten)
{
    const DeviceCapabilities caps = sampleCapabilities();
    ScanSettings settings;
    settings.mode = ColourMode::LineArt;
    settings.resolution = 600;
    settings.contrast = -40;
    // A multi-byte name and empty strings, so non-ASCII text and zero-length fields both
    // round-trip.
    const std::vector<LocalDevice> devices = {{"test:0", "Noname", "frontend-tester", "virtual"},
                                              {"épson:1", "", "", ""}};
    // Positional fields: a red, non-last frame, 1000 bytes and 333 pixels per line, -1 lines
    // (unknown in SANE) and a depth of 16.
    SANE_Parameters params{SANE_FRAME_RED, SANE_FALSE, 1000, 333, -1, 16};

    Writer w(Kind::Opened);
    writeCapabilities(w, caps);
    writeSettings(w, settings);
    writeDevices(w, devices);
    writeParameters(w, params);
    w.text("end");

    Reader r(w.packet());
    EXPECT_EQ(Kind::Opened, r.kind());
    const DeviceCapabilities c = readCapabilities(r);
    EXPECT_EQ(caps.source.choices, c.source.choices);
    EXPECT_EQ("Gray", c.mode.value);
    EXPECT_EQ(caps.resolution.constraint.values, c.resolution.constraint.values);
    EXPECT_EQ(NumericConstraint::Kind::List, c.resolution.constraint.kind);
    EXPECT_TRUE(c.brightness.fixed);
    EXPECT_DOUBLE_EQ(0.5, c.brightness.constraint.quant);
    EXPECT_DOUBLE_EQ(-2.5, c.brightness.value);
    EXPECT_FALSE(c.contrast.present);
    ASSERT_TRUE(c.scanWidthMm.has_value());
    EXPECT_DOUBLE_EQ(215.9, *c.scanWidthMm);
    EXPECT_TRUE(c.colourFrames);
    const ScanSettings s = readSettings(r);
    EXPECT_EQ(ColourMode::LineArt, s.mode);
    EXPECT_EQ(600, s.resolution);
    // Settings left unset must read back as empty, not as zero.
    EXPECT_FALSE(s.brightness.has_value());
    EXPECT_EQ(-40, s.contrast.value_or(0));
    const auto d = readDevices(r);
    ASSERT_EQ(2u, d.size());
    EXPECT_EQ("épson:1", d[1].name);
    EXPECT_EQ("frontend-tester", d[0].model);
    const SANE_Parameters p = readParameters(r);
    EXPECT_EQ(SANE_FRAME_RED, p.format);
    EXPECT_EQ(-1, p.lines);
    EXPECT_EQ(16, p.depth);
    EXPECT_EQ("end", r.text());
    EXPECT_TRUE(r.ok());
}

// Cuts a valid Devices packet at every length from zero up to one byte short of the whole. After
// the status and device reads, each cut must leave the reader failed.
TEST(WorkerProtocol, AShortPacketFailsTheReaderAtEveryLength)
{
    Writer w(Kind::Devices);
    w.i32(0);
    writeDevices(w, {{"test:0", "Noname", "frontend-tester", "virtual"}});
    const std::string whole = w.packet();
    for (std::size_t size = 0; size < whole.size(); ++size) {
        Reader r(std::string_view(whole).substr(0, size));
        r.i32();
        readDevices(r);
        EXPECT_FALSE(r.ok()) << size;
    }
    // A count that claims more entries than the packet holds.
    Writer lying(Kind::Devices);
    // Unlike the packet above, no status precedes this count. readDevices must give no entries and
    // mark the reader failed, because the count claims far more entries than the bytes left can
    // hold.
    lying.u32(0x7FFFFFFF);
    Reader r(lying.packet());
    EXPECT_TRUE(readDevices(r).empty());
    EXPECT_FALSE(r.ok());
}

} // namespace
