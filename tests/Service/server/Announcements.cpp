/*
 * Builds the table of forged Thrift calls, each paired with the service meant to receive it and
 * the TProtocolException type its refusal should carry. Each request is built on demand by a
 * lambda with the Wire builder: a valid message header and field path leading to one count, length
 * or nesting depth that is too large or negative. Cases cover lists, maps and strings in known
 * fields, the same shapes inside a field the server must skip, method names with and without the
 * version word, and deep nesting.
 */
#include "Announcements.h"

#include <climits>

namespace rpctest {
namespace {

using apache::thrift::protocol::TProtocolException;

// INT32_MIN's bit pattern is 2^31 as unsigned, but read as a signed size it is negative, hence
// NEGATIVE_SIZE; INT32_MAX and the smaller positive counts expect SIZE_LIMIT.
constexpr int32_t kMinusTwoToThe31 = INT32_MIN; // 2^31 as the wire's signed word
constexpr int32_t kLargest = INT32_MAX;         // 2^31 - 1
constexpr int32_t kTwoToThe30 = 1 << 30;
constexpr int32_t kHundredMillion = 100000000;

std::string modeList(int32_t count)
{
    // Only one element follows the announced count, so the expected refusal has to come from the
    // count itself rather than from the input running out.
    return Wire()
        .message("FetchImage", T_CALL, 1)
        .field(T_STRUCT, 2) // device
        .field(T_STRUCT, 4) // Option
        .field(T_LIST, 1)   // Mode
        .list(T_STRING, count)
        .str("Color")
        .bytes();
}

std::string resolutionList(int32_t count)
{
    return Wire()
        .message("FetchImage", T_CALL, 1)
        .field(T_STRUCT, 2)
        .field(T_STRUCT, 4)
        .field(T_LIST, 2) // Resolution
        .list(T_I32, count)
        .i32(300)
        .bytes();
}

std::string settingsMap(int32_t count)
{
    return Wire()
        .message("SetAll", T_CALL, 1)
        .field(T_MAP, 1)
        .map(T_STRING, T_STRING, count)
        .str("Authcode")
        .bytes();
}

std::string authCode(int32_t length)
{
    // The length word is written with i32 instead of str, so it can disagree with the three bytes
    // that follow; -1 is 4 GiB as unsigned but negative as signed.
    return Wire()
        .message("ListDevice", T_CALL, 1)
        .field(T_STRUCT, 1)
        .field(T_STRING, 1)
        .i32(length)
        .raw("abc")
        .bytes();
}

std::string unknownField(Wire& payload)
{
    // Puts the payload as the remaining bytes of ListDevice's first struct argument, right after
    // that struct's field header.
    return Wire().message("ListDevice", T_CALL, 1).field(T_STRUCT, 1).raw(payload.bytes()).bytes();
}

std::string skippedList(int32_t count)
{
    Wire payload;
    payload.field(T_LIST, 9).list(T_I64, count).i64(1);
    return unknownField(payload);
}

std::string skippedString(int32_t length)
{
    Wire payload;
    payload.field(T_STRING, 9).i32(length).raw("abc");
    return unknownField(payload);
}

// An i32-to-i32 map under field 7 of GetAll, followed by a single key/value pair.
std::string skippedMapInGetAll(int32_t count)
{
    return Wire()
        .message("GetAll", T_CALL, 1)
        .field(T_MAP, 7)
        .map(T_I32, T_I32, count)
        .i32(1)
        .i32(2)
        .bytes();
}

std::string methodName(int32_t length)
{
    // 0x80010001 is the binary protocol's strict version word with message type 1, a call, in its
    // low byte, so the next word is read as the method name's length.
    return Wire().i32(static_cast<int32_t>(0x80010001)).i32(length).raw("List").bytes();
}

// Old-style header without the version word: the first word is the name's length.
std::string unversionedMethodName(int32_t length)
{
    return Wire().i32(length).raw("List").bytes();
}

// Each field header opens another struct and none is ever closed, so depth 100000 asks for that
// many nested levels.
std::string nestedStructs(int depth)
{
    Wire payload;
    for (int i = 0; i < depth; ++i)
        payload.field(T_STRUCT, 9);
    return unknownField(payload);
}

std::string nestedLists(int depth)
{
    Wire payload;
    payload.field(T_LIST, 9);
    // Each list header announces one element of type list, so the next header is that element, and
    // the chain nests depth lists.
    for (int i = 0; i < depth; ++i)
        payload.list(T_LIST, 1);
    return unknownField(payload);
}

// Each entry gives a name for gtest output, the service to send to, a request builder and the
// refusal expected.
const std::vector<Announcement> kAnnouncements = {
    {"ModeList2Pow31", Service::Manager, [] { return modeList(kMinusTwoToThe31); },
     TProtocolException::NEGATIVE_SIZE},
    {"ModeList2Pow31Minus1", Service::Manager, [] { return modeList(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"ModeList2Pow30", Service::Manager, [] { return modeList(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"ModeList100Million", Service::Manager, [] { return modeList(kHundredMillion); },
     TProtocolException::SIZE_LIMIT},
    {"ResolutionList2Pow31", Service::Manager, [] { return resolutionList(kMinusTwoToThe31); },
     TProtocolException::NEGATIVE_SIZE},
    {"ResolutionList2Pow31Minus1", Service::Manager, [] { return resolutionList(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"ResolutionList2Pow30", Service::Manager, [] { return resolutionList(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"ResolutionList100Million", Service::Manager, [] { return resolutionList(kHundredMillion); },
     TProtocolException::SIZE_LIMIT},
    {"SettingsMap2Pow31", Service::Config, [] { return settingsMap(kMinusTwoToThe31); },
     TProtocolException::NEGATIVE_SIZE},
    {"SettingsMap2Pow31Minus1", Service::Config, [] { return settingsMap(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"SettingsMap2Pow30", Service::Config, [] { return settingsMap(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"SettingsMap100Million", Service::Config, [] { return settingsMap(kHundredMillion); },
     TProtocolException::SIZE_LIMIT},
    {"String4GiB", Service::Manager, [] { return authCode(-1); },
     TProtocolException::NEGATIVE_SIZE},
    {"String2GiB", Service::Manager, [] { return authCode(kMinusTwoToThe31); },
     TProtocolException::NEGATIVE_SIZE},
    {"String2Pow31Minus1", Service::Manager, [] { return authCode(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"String1GiB", Service::Manager, [] { return authCode(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"String100Million", Service::Manager, [] { return authCode(kHundredMillion); },
     TProtocolException::SIZE_LIMIT},
    {"String1MiB", Service::Manager, [] { return authCode(1 << 20); },
     TProtocolException::SIZE_LIMIT},
    {"StringLimitPlus1", Service::Manager, [] { return authCode(kMaxStringSize + 1); },
     TProtocolException::SIZE_LIMIT},
    {"SkippedList2Pow30", Service::Manager, [] { return skippedList(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"SkippedString2Pow31Minus1", Service::Manager, [] { return skippedString(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"SkippedMap2Pow30", Service::Config, [] { return skippedMapInGetAll(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"SkippedMapContainerLimitPlus1", Service::Config,
     [] { return skippedMapInGetAll(kMaxContainerSize + 1); }, TProtocolException::SIZE_LIMIT},
    {"MethodName2Pow31Minus1", Service::Manager, [] { return methodName(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"UnversionedMethodName2Pow30", Service::Config,
     [] { return unversionedMethodName(kTwoToThe30); }, TProtocolException::SIZE_LIMIT},
    {"NestedStructs100000", Service::Manager, [] { return nestedStructs(100000); },
     TProtocolException::DEPTH_LIMIT},
    {"NestedLists100000", Service::Manager, [] { return nestedLists(100000); },
     TProtocolException::DEPTH_LIMIT},
};

} // namespace

// Returns the one static table, so every caller sees the same entries in the same order.
const std::vector<Announcement>& announcements()
{
    return kAnnouncements;
}

} // namespace rpctest
