// Reading and writing the service records in the binary protocol.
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
    ASSERT_EQ(_DocumentHandling_VALUES_TO_NAMES.size(), expected.size());
    for (const auto& [value, name] : expected)
        EXPECT_EQ(_DocumentHandling_VALUES_TO_NAMES.at(value), name);
}

std::string rangeBytes(int32_t max, int32_t min, int32_t quant)
{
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

TEST(Device, ReadsBackWhatItWrote)
{
    Device device;
    readRecord(written(sampleDevice()), device);

    EXPECT_EQ(device, sampleDevice());
    EXPECT_TRUE(device.__isset.ID && device.__isset.Name && device.__isset.Description &&
                device.__isset.Option && device.__isset.Property);
    EXPECT_TRUE(device.Option.__isset.Mode && device.Option.__isset.Resolution &&
                device.Option.Brightness.__isset.Quant && device.Property.__isset.Contrast);
}

TEST(Device, SkipsAFieldWhoseTypeDoesNotMatch)
{
    Device device;
    readRecord(Wire()
                   .field(T_I32, 1) // ID as an integer
                   .i32(42)
                   .field(T_STRING, 2)
                   .str("Frontier")
                   .field(T_STRING, 3)
                   .str("Flatbed scanner")
                   .stop()
                   .bytes(),
               device);

    EXPECT_EQ(device.ID, "");
    EXPECT_FALSE(device.__isset.ID);
    EXPECT_EQ(device.Name, "Frontier");
    EXPECT_TRUE(device.__isset.Name);
    EXPECT_EQ(device.Description, "Flatbed scanner");
}

TEST(Device, SkipsAnUnknownFieldWithNestedStructs)
{
    Device device;
    readRecord(Wire()
                   .field(T_STRUCT, 9)
                   .field(T_STRUCT, 1)
                   .field(T_STRING, 1)
                   .str("inner")
                   .field(T_LIST, 2)
                   .list(T_STRUCT, 1)
                   .field(T_I32, 3)
                   .i32(1)
                   .stop()
                   .stop()
                   .field(T_MAP, 4)
                   .map(T_STRING, T_I64, 1)
                   .str("k")
                   .i64(5)
                   .stop()
                   .field(T_STRING, 1)
                   .str("test:0")
                   .stop()
                   .bytes(),
               device);

    EXPECT_EQ(device.ID, "test:0");
    EXPECT_TRUE(device.__isset.ID);
    EXPECT_FALSE(device.__isset.Name);
}

// Every record read from a struct that holds only the stop marker.
template <class Record> class StopOnly : public ::testing::Test {
};

bool anySet(const Range& r)
{
    return r.__isset.Max || r.__isset.Min || r.__isset.Quant;
}
bool anySet(const DeviceOption& r)
{
    return r.__isset.Mode || r.__isset.Resolution || r.__isset.Brightness || r.__isset.Contrast;
}
bool anySet(const DeviceProperty& r)
{
    return r.__isset.Mode || r.__isset.Resolution || r.__isset.Brightness || r.__isset.Contrast;
}
bool anySet(const Device& r)
{
    return r.__isset.ID || r.__isset.Name || r.__isset.Description || r.__isset.Option ||
           r.__isset.Property;
}
bool anySet(const Auth& r)
{
    return r.__isset.Code || r.__isset.Reserved2 || r.__isset.Reserved3 || r.__isset.Reserved4;
}

using Records = ::testing::Types<Range, DeviceOption, DeviceProperty, Device, Auth>;
TYPED_TEST_SUITE(StopOnly, Records);

TYPED_TEST(StopOnly, ReadsAsTheDefaultRecord)
{
    TypeParam record;
    readRecord(Wire().stop().bytes(), record);

    EXPECT_EQ(record, TypeParam());
    EXPECT_FALSE(anySet(record));
}

TEST(DeviceOption, ReadsModeAsStringsWhateverElementTypeIsAnnounced)
{
    DeviceOption option;
    readRecord(Wire().field(T_LIST, 1).list(T_I32, 2).str("Gray").str("Color").stop().bytes(),
               option);

    EXPECT_EQ(option.Mode, (std::vector<std::string>{"Gray", "Color"}));
    EXPECT_TRUE(option.__isset.Mode);
}

TEST(DeviceOption, EmptyListClearsTheVectorAndSetsTheFlag)
{
    DeviceOption option;
    option.Mode = {"stale"};
    option.Resolution = {1, 2};
    readRecord(
        Wire().field(T_LIST, 1).list(T_STRING, 0).field(T_LIST, 2).list(T_I32, 0).stop().bytes(),
        option);

    EXPECT_TRUE(option.Mode.empty());
    EXPECT_TRUE(option.Resolution.empty());
    EXPECT_TRUE(option.__isset.Mode);
    EXPECT_TRUE(option.__isset.Resolution);
}

TEST(DeviceOption, EmptyListsAreWrittenAsHeadersWithTheirElementType)
{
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

TEST(Range, ReadsFieldsInAnyOrder)
{
    Range range;
    readRecord(Wire()
                   .field(T_I32, 3)
                   .i32(5)
                   .field(T_I32, 1)
                   .i32(100)
                   .field(T_I32, 2)
                   .i32(-100)
                   .stop()
                   .bytes(),
               range);

    EXPECT_EQ(range.Max, 100);
    EXPECT_EQ(range.Min, -100);
    EXPECT_EQ(range.Quant, 5);
    EXPECT_TRUE(range.__isset.Max && range.__isset.Min && range.__isset.Quant);
}

TEST(DeviceProperty, FieldThatComesTwiceKeepsTheLastValue)
{
    DeviceProperty property;
    readRecord(Wire()
                   .field(T_STRING, 1)
                   .str("Gray")
                   .field(T_I32, 2)
                   .i32(75)
                   .field(T_STRING, 1)
                   .str("Color")
                   .stop()
                   .bytes(),
               property);

    EXPECT_EQ(property.Mode, "Color");
    EXPECT_EQ(property.Resolution, 75);
}

TEST(DeviceOption, ListThatComesTwiceHoldsOnlyTheLastOne)
{
    DeviceOption option;
    readRecord(Wire()
                   .field(T_LIST, 2)
                   .list(T_I32, 2)
                   .i32(75)
                   .i32(150)
                   .field(T_LIST, 2)
                   .list(T_I32, 1)
                   .i32(300)
                   .stop()
                   .bytes(),
               option);

    EXPECT_EQ(option.Resolution, std::vector<int32_t>{300});
}

TEST(Device, NestedRecordThatComesTwiceIsReadIntoTheSameMember)
{
    Device device;
    readRecord(Wire()
                   .field(T_STRUCT, 5)
                   .field(T_STRING, 1)
                   .str("Gray")
                   .stop()
                   .field(T_STRUCT, 5)
                   .field(T_I32, 2)
                   .i32(600)
                   .stop()
                   .stop()
                   .bytes(),
               device);

    EXPECT_EQ(device.Property.Mode, "Gray");
    EXPECT_EQ(device.Property.Resolution, 600);
}

TEST(Exception, IsWrittenWithBothFieldsWhateverItsFlags)
{
    Exception error;
    error.Code = -1;
    error.Description = "Error Authcode";
    ASSERT_FALSE(error.__isset.Code || error.__isset.Description);

    EXPECT_EQ(hex(written(error)), hex(Wire()
                                           .field(T_I32, 1)
                                           .i32(-1)
                                           .field(T_STRING, 2)
                                           .str("Error Authcode")
                                           .stop()
                                           .bytes()));
}

TEST(Exception, CopyAndAssignmentCarryFieldsAndFlags)
{
    Exception error;
    error.Code = -1;
    error.Description = "Error Authcode";
    error.__isset.Code = true;
    error.__isset.Description = true;

    const Exception copy(error);
    Exception assigned;
    const Exception& assignedRef = assigned;
    assigned = error;

    for (const Exception* e : {&copy, &assignedRef}) {
        EXPECT_EQ(e->Code, -1);
        EXPECT_EQ(e->Description, "Error Authcode");
        EXPECT_TRUE(e->__isset.Code && e->__isset.Description);
    }
}

} // namespace
} // namespace rpctest
