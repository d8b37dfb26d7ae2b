// Item names, mode names and the mapping of values onto a device's options.

#include "SaneTestSupport.h"

#include "sane/ItemName.h"
#include "sane/SaneOption.h"
#include "sane/ScanMode.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace platform::sane;

namespace {

// Each input pair must give a name made only of letters, digits, dots, underscores and hyphens,
// with no slash, and no two pairs may give the same name, even pairs that differ only by a colon
// against an underscore or by where a hyphen falls.
TEST(SaneItemName, IsASafeFileNameThatKeepsDevicesAndSourcesApart)
{
    // The inputs include a path-climbing device id, two empty strings and a non-ASCII byte
    // sequence.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"test:0", "Flatbed"},
        {"test:1", "Flatbed"},
        {"test_0", "Flatbed"},
        {"test/0", "Flatbed"},
        {"test:0", "Automatic Document Feeder"},
        {"test:0", "Automatic_Document Feeder"},
        {"epson2:libusb:001:004", "ADF Duplex"},
        {"../../etc/passwd", "Flatbed"},
        {"a-b", "c"},
        {"a", "b-c"},
        {"", ""},
        {"caf\xC3\xA9:0", "Flatbed"},
    };
    const std::regex safe("[A-Za-z0-9._-]+");
    std::set<std::string> seen;
    for (const auto& [device, source] : inputs) {
        const std::string name = imageItemName(device, source);
        EXPECT_TRUE(std::regex_match(name, safe)) << name;
        EXPECT_EQ(std::string::npos, name.find('/')) << name;
        EXPECT_TRUE(seen.insert(name).second) << "two inputs give " << name;
    }
    // In these two examples a colon and each space become underscores, and a hyphen joins device
    // and source.
    EXPECT_EQ("test_0-Flatbed", imageItemName("test:0", "Flatbed"));
    EXPECT_EQ("test_0-Automatic_Document_Feeder",
              imageItemName("test:0", "Automatic Document Feeder"));
}

// One lookup: the mode names a device offers, the colour mode wanted, and the name expected back.
struct ModeCase {
    std::vector<std::string> modes;
    ColourMode wanted;
    const char* expected; // null: none
};

class ModeChoice : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeChoice, FindsTheDevicesNameForIt)
{
    const ModeCase& c = GetParam();
    const auto found = findMode(c.modes, c.wanted);
    if (!c.expected) {
        EXPECT_FALSE(found.has_value());
    } else {
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(c.expected, *found);
    }
}

// Names are matched in any case and in common vendor spellings. When a plain and a decorated name
// both exist, as with Gray[Error Diffusion] and Gray, the plain one is chosen. A decorated name is
// taken when it is the only one. A mode the device lacks, or an empty list, gives no name.
INSTANTIATE_TEST_SUITE_P(
    SaneScanMode, ModeChoice,
    ::testing::Values(
        ModeCase{{"Lineart", "Gray", "Color"}, ColourMode::Grey, "Gray"},
        ModeCase{{"Lineart", "Gray", "Color"}, ColourMode::Colour, "Color"},
        ModeCase{{"Lineart", "Gray", "Color"}, ColourMode::LineArt, "Lineart"},
        ModeCase{{"COLOR", "GRAY"}, ColourMode::Grey, "GRAY"},
        ModeCase{{"Binary", "Grayscale", "Color"}, ColourMode::Grey, "Grayscale"},
        ModeCase{{"Black & White", "True Gray", "24bit Color"}, ColourMode::Colour, "24bit Color"},
        ModeCase{{"Black & White", "True Gray", "24bit Color"}, ColourMode::Grey, "True Gray"},
        ModeCase{
            {"Black & White", "True Gray", "24bit Color"}, ColourMode::LineArt, "Black & White"},
        ModeCase{{"Gray[Error Diffusion]", "Gray"}, ColourMode::Grey, "Gray"},
        ModeCase{{"Color[Fast]"}, ColourMode::Colour, "Color[Fast]"},
        ModeCase{{"Color"}, ColourMode::Grey, nullptr}, ModeCase{{}, ColourMode::Colour, nullptr}));

// Builds a present option limited to min..max in steps of quant.
NumericOption rangeOption(double min, double max, double quant)
{
    NumericOption o;
    o.present = true;
    o.constraint.kind = NumericConstraint::Kind::Range;
    o.constraint.min = min;
    o.constraint.max = max;
    o.constraint.quant = quant;
    return o;
}

// Builds a present option limited to a list of values, with min and max taken from the list;
// values must not be empty, since the smallest and largest elements are dereferenced.
NumericOption listOption(std::vector<double> values)
{
    NumericOption o;
    o.present = true;
    o.constraint.kind = NumericConstraint::Kind::List;
    o.constraint.values = values;
    o.constraint.min = *std::min_element(values.begin(), values.end());
    o.constraint.max = *std::max_element(values.begin(), values.end());
    return o;
}

TEST(SaneOptionValues, NearestAllowedValue)
{
    // On a list the nearest entry wins: 350 is 50 from 300 and 250 from 600, giving 300; 500 is
    // 100 from 600 and 200 from 300, giving 600. Values outside the list go to its ends.
    const auto list = listOption({75, 150, 300, 600, 1200}).constraint;
    EXPECT_EQ(300, nearestAllowed(list, 300));
    EXPECT_EQ(300, nearestAllowed(list, 350));
    EXPECT_EQ(600, nearestAllowed(list, 500));
    EXPECT_EQ(75, nearestAllowed(list, 1));
    EXPECT_EQ(1200, nearestAllowed(list, 100000));
    EXPECT_EQ(1200, *highestAllowed(list));

    // On a range the grid starts at min: with 50 and a step of 25, 310 is 10 above 300 and 15
    // below 325, giving 300, while 315 is 15 above 300 and 10 below 325, giving 325.
    const auto range = rangeOption(50, 1200, 25).constraint;
    EXPECT_EQ(300, nearestAllowed(range, 310));
    EXPECT_EQ(325, nearestAllowed(range, 315));
    EXPECT_EQ(50, nearestAllowed(range, 0));
    EXPECT_EQ(1200, nearestAllowed(range, 5000));
    // A maximum off the quantisation grid is never exceeded.
    const auto odd = rangeOption(0, 1190, 100).constraint;
    EXPECT_EQ(1100, nearestAllowed(odd, 1190));
    EXPECT_EQ(1100, *highestAllowed(odd));

    // A default-constructed constraint passes any value through unchanged and has no highest
    // value.
    EXPECT_EQ(333, nearestAllowed(NumericConstraint{}, 333));
    EXPECT_FALSE(highestAllowed(NumericConstraint{}).has_value());
}

// An option that is present but has no constraint.
NumericOption unconstrained()
{
    NumericOption o;
    o.present = true;
    return o;
}

// One mapping: the option, a value on the service's scale, the device value it becomes, and the
// service value that device value maps back to.
struct ScaleCase {
    const char* what;
    NumericOption option;
    int service;
    double device;
    int back;
};

class ServiceScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ServiceScale, MapsOntoTheOptionsRangeAndBack)
{
    const ScaleCase& c = GetParam();
    EXPECT_DOUBLE_EQ(c.device, fromServiceScale(c.option, c.service)) << c.what;
    EXPECT_EQ(c.back, toServiceScale(c.option, c.device)) << c.what;
}

// The service's -100..100 scale is spread over the option's range. On 0..255, 0 is the middle,
// 127.5, rounded to 128, and 128 maps back to 0. On -4..4, 30 gives 1.2, which becomes 1, and 1
// maps back to 25. On -127..127, 400 lands at 127, which maps back to 100. On the list -2..2, 60
// gives 1 and maps back to 50. Without a constraint, values pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    SaneOptionValues, ServiceScale,
    ::testing::Values(ScaleCase{"same range", rangeOption(-100, 100, 1), 37, 37, 37},
                      ScaleCase{"0..255 middle", rangeOption(0, 255, 1), 0, 128, 0},
                      ScaleCase{"0..255 top", rangeOption(0, 255, 1), 100, 255, 100},
                      ScaleCase{"0..255 bottom", rangeOption(0, 255, 1), -100, 0, -100},
                      ScaleCase{"coarse steps", rangeOption(-4, 4, 1), 30, 1, 25},
                      ScaleCase{"beyond the scale", rangeOption(-127, 127, 1), 400, 127, 100},
                      ScaleCase{"word list", listOption({-2, -1, 0, 1, 2}), 60, 1, 50},
                      ScaleCase{"no constraint", unconstrained(), -20, -20, -20}),
    [](const auto& info) { return sanetest::caseName(info.param.what); });

} // namespace
