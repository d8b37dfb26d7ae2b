// The service records' bytes in the binary protocol, as our definitions make
// them, and the names of the enumeration.
#include <gtest/gtest.h>

#include "RecordIo.h"
#include "Requests.h"
#include "sane_wia_types.h"

namespace rpctest {
namespace {

using namespace sane::wia;

TEST(DocumentHandling, NamesEveryValue)
{
    const std::map<int, std::string> expected{
        {1, "Freeder"}, {2, "Flatbed"}, {4, "Duplex"}, {32, "FrontOnly"}, {64, "BackOnly"}};
    // Matching sizes, together with each lookup below, show the table has exactly these five
    // values and names, with no extras.
    ASSERT_EQ(_DocumentHandling_VALUES_TO_NAMES.size(), expected.size());
    for (const auto& [value, name] : expected)
        EXPECT_EQ(_DocumentHandling_VALUES_TO_NAMES.at(value), name);
}

std::string rangeBytes(int32_t max, int32_t min, int32_t quant)
{
    // A Range record's bytes: Max, Min and Quant at ids 1, 2 and 3, closed by its own stop.
    return Wire()
        .field(T_I32, 1)
        .i32(max)
        .field(T_I32, 2)
        .i32(min)
        .field(T_I32, 3)
        .i32(quant)
        .stop()
        .bytes();
}

Device sampleDevice()
{
    Device device;
    device.ID = "test:0";
    device.Name = "Frontier";
    device.Description = "Flatbed scanner";
    device.Option.Mode = {"Gray", "Color"};
    device.Option.Resolution = {75, 300};
    // Brightness is assigned a fresh Range before its fields are set, while Contrast is filled in
    // place. The expected bytes are the same either way.
    device.Option.Brightness = Range();
    device.Option.Brightness.Max = 100;
    device.Option.Brightness.Min = -100;
    device.Option.Brightness.Quant = 1;
    device.Option.Contrast.Max = 50;
    device.Option.Contrast.Min = -50;
    device.Option.Contrast.Quant = 5;
    device.Property.Mode = "Color";
    device.Property.Resolution = 300;
    device.Property.Brightness = -3;
    device.Property.Contrast = 7;
    return device;
}

TEST(Device, IsWrittenFieldByFieldInIdOrder)
{
    // Fields appear in id order: ID, Name, Description, the option struct at 4 and the property
    // struct at 5. The stops close the option, then the property, then the device.
    const std::string expected = Wire()
                                     .field(T_STRING, 1)
                                     .str("test:0")
                                     .field(T_STRING, 2)
                                     .str("Frontier")
                                     .field(T_STRING, 3)
                                     .str("Flatbed scanner")
                                     .field(T_STRUCT, 4)
                                     .field(T_LIST, 1)
                                     .list(T_STRING, 2)
                                     .str("Gray")
                                     .str("Color")
                                     .field(T_LIST, 2)
                                     .list(T_I32, 2)
                                     .i32(75)
                                     .i32(300)
                                     .field(T_STRUCT, 3)
                                     .raw(rangeBytes(100, -100, 1))
                                     .field(T_STRUCT, 4)
                                     .raw(rangeBytes(50, -50, 5))
                                     .stop()
                                     .field(T_STRUCT, 5)
                                     .field(T_STRING, 1)
                                     .str("Color")
                                     .field(T_I32, 2)
                                     .i32(300)
                                     .field(T_I32, 3)
                                     .i32(-3)
                                     .field(T_I32, 4)
                                     .i32(7)
                                     .stop()
                                     .stop()
                                     .bytes();

    EXPECT_EQ(hex(written(sampleDevice())), hex(expected));
}

TEST(DeviceOption, EmptyListsAreWrittenAsHeadersWithTheirElementType)
{
    // A default-constructed option still writes both lists, each as a header with its element type
    // and count 0, and both ranges as all-zero records.
    const std::string expected = Wire()
                                     .field(T_LIST, 1)
                                     .list(T_STRING, 0)
                                     .field(T_LIST, 2)
                                     .list(T_I32, 0)
                                     .field(T_STRUCT, 3)
                                     .raw(rangeBytes(0, 0, 0))
                                     .field(T_STRUCT, 4)
                                     .raw(rangeBytes(0, 0, 0))
                                     .stop()
                                     .bytes();

    EXPECT_EQ(hex(written(DeviceOption())), hex(expected));
}

TEST(Exception, IsWrittenWithBothFieldsWhateverItsFlags)
{
    Exception error;
    error.Code = -1;
    error.Description = "Error Authcode";
    // Assigning the members directly leaves both isset flags false. The bytes below show both
    // fields are written regardless of them.
    ASSERT_FALSE(error.__isset.Code || error.__isset.Description);

    EXPECT_EQ(hex(written(error)), hex(Wire()
                                           .field(T_I32, 1)
                                           .i32(-1)
                                           .field(T_STRING, 2)
                                           .str("Error Authcode")
                                           .stop()
                                           .bytes()));
}

} // namespace
} // namespace rpctest
