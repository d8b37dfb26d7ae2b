// Lists, sets and maps whose element, key or value type codes are unusual:
// the codes are not compared, a field's own reader reads the elements, a
// skipped container is skipped by its count, and an unknown method is
// answered as such.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>

#include "FakeHandlers.h"
#include "MemoryConnection.h"
#include "Requests.h"
#include "server/ProtocolLimits.h"

namespace rpctest {
namespace {

using apache::thrift::protocol::T_SET;
using apache::thrift::protocol::TProtocolException;

// How the server answers a case.
enum class Answer {
    Reply,         // the method's reply; the handler saw the elements
    InvalidMethod, // "Invalid method name"
    Closed,        // no reply, the connection ends (an element that cannot be skipped)
};

enum class Where {
    ModeList,          // FetchImage: Device.Option.Mode, read as strings
    ResolutionList,    // FetchImage: Device.Option.Resolution, read as i32
    SettingsMapKey,    // SetAll: settings, key code unusual
    SettingsMapValue,  // SetAll: settings, value code unusual
    SkippedList,       // ListDevice: extra field 9
    SkippedSet,        // ListDevice: extra field 9
    SkippedMap,        // ListDevice: extra field 9, key and value codes unusual
    UnknownMethodList, // a method neither service has
    UnknownMethodSet,
    UnknownMethodMap,
};

const char* nameOf(Where where)
{
    switch (where) {
    case Where::ModeList:
        return "ModeList";
    case Where::ResolutionList:
        return "ResolutionList";
    case Where::SettingsMapKey:
        return "SettingsMapKey";
    case Where::SettingsMapValue:
        return "SettingsMapValue";
    case Where::SkippedList:
        return "SkippedList";
    case Where::SkippedSet:
        return "SkippedSet";
    case Where::SkippedMap:
        return "SkippedMap";
    case Where::UnknownMethodList:
        return "UnknownMethodList";
    case Where::UnknownMethodSet:
        return "UnknownMethodSet";
    case Where::UnknownMethodMap:
        return "UnknownMethodMap";
    }
    return "?";
}

struct TypeCodeCase {
    Where where;
    int8_t code;
    int32_t count;
    Answer answer;
};

std::string caseName(const TypeCodeCase& c)
{
    const std::string code =
        c.code < 0 ? "Minus" + std::to_string(-c.code) : std::to_string(c.code);
    return std::string(nameOf(c.where)) + "Code" + code + "Count" + std::to_string(c.count);
}

void PrintTo(const TypeCodeCase& c, std::ostream* os)
{
    *os << caseName(c);
}

TType typeCode(int8_t code)
{
    return static_cast<TType>(code);
}

bool isConfig(Where where)
{
    return where == Where::SettingsMapKey || where == Where::SettingsMapValue;
}

Wire& authField(Wire& wire)
{
    return wire.field(T_STRUCT, 1).field(T_STRING, 1).str("1234").stop();
}

// `count` elements that the field's own reader (or a skip of `code`) reads.
Wire& strings(Wire& wire, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        wire.str(std::string(1, static_cast<char>('a' + i)));
    return wire;
}

std::string request(const TypeCodeCase& c)
{
    const TType code = typeCode(c.code);
    Wire wire;
    switch (c.where) {
    case Where::ModeList:
        wire.message("FetchImage", T_CALL, 7);
        authField(wire).field(T_STRUCT, 2).field(T_STRUCT, 4).field(T_LIST, 1).list(code, c.count);
        strings(wire, c.count).stop().stop();
        break;
    case Where::ResolutionList:
        wire.message("FetchImage", T_CALL, 7);
        authField(wire).field(T_STRUCT, 2).field(T_STRUCT, 4).field(T_LIST, 2).list(code, c.count);
        for (int32_t i = 0; i < c.count; ++i)
            wire.i32(300 + i);
        wire.stop().stop();
        break;
    case Where::SettingsMapKey:
    case Where::SettingsMapValue:
        wire.message("SetAll", T_CALL, 7).field(T_MAP, 1);
        if (c.where == Where::SettingsMapKey)
            wire.map(code, T_STRING, c.count);
        else
            wire.map(T_STRING, code, c.count);
        for (int32_t i = 0; i < c.count; ++i)
            wire.str("Authcode" + std::to_string(i)).str("v" + std::to_string(i));
        break;
    case Where::SkippedList:
    case Where::SkippedSet:
    case Where::SkippedMap:
    case Where::UnknownMethodList:
    case Where::UnknownMethodSet:
    case Where::UnknownMethodMap: {
        const bool unknown = c.where >= Where::UnknownMethodList;
        wire.message(unknown ? "Scan" : "ListDevice", T_CALL, 7);
        authField(wire);
        if (c.where == Where::SkippedList || c.where == Where::UnknownMethodList)
            wire.field(T_LIST, 9).list(code, c.count);
        else if (c.where == Where::SkippedSet || c.where == Where::UnknownMethodSet)
            wire.field(T_SET, 9).list(code, c.count); // a set's header is a list's
        else
            wire.field(T_MAP, 9).map(code, code, c.count);
        const bool isMap = c.where == Where::SkippedMap || c.where == Where::UnknownMethodMap;
        strings(wire, isMap ? 2 * c.count : c.count);
        break;
    }
    }
    return wire.stop().bytes();
}

std::vector<TypeCodeCase> cases()
{
    // Codes that Thrift's size check did not know, and one it knows.
    const int8_t codes[] = {5, 7, 9, 16, 17, 18, 100, -1, -128, 11};
    std::vector<TypeCodeCase> all;
    for (const int8_t code : codes) {
        for (const Where where : {Where::ModeList, Where::ResolutionList, Where::SettingsMapKey,
                                  Where::SettingsMapValue}) {
            all.push_back({where, code, 0, Answer::Reply});
            all.push_back({where, code, 2, Answer::Reply});
        }
        for (const Where where : {Where::SkippedList, Where::SkippedSet, Where::SkippedMap}) {
            all.push_back({where, code, 0, Answer::Reply});
            // Only a known code can be skipped element by element.
            all.push_back({where, code, 2, code == 11 ? Answer::Reply : Answer::Closed});
        }
        for (const Where where :
             {Where::UnknownMethodList, Where::UnknownMethodSet, Where::UnknownMethodMap}) {
            all.push_back({where, code, 0, Answer::InvalidMethod});
            all.push_back({where, code, 2, code == 11 ? Answer::InvalidMethod : Answer::Closed});
        }
    }
    return all;
}

struct Header {
    std::string name;
    apache::thrift::protocol::TMessageType type;
    std::string text; // of an exception reply
};

Header headerOf(const std::string& reply, int32_t expectedSeqid = 7)
{
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t*>(reply.data()),
                  static_cast<uint32_t>(reply.size()));
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    Header header;
    int32_t seqid = 0;
    protocol.readMessageBegin(header.name, header.type, seqid);
    EXPECT_EQ(seqid, expectedSeqid);
    if (header.type == T_EXCEPTION) {
        apache::thrift::TApplicationException error;
        error.read(&protocol);
        header.text = error.what();
    }
    return header;
}

class UnusualTypeCode : public ::testing::TestWithParam<TypeCodeCase> {};

TEST_P(UnusualTypeCode, IsAnsweredAsTheCallReads)
{
    const TypeCodeCase& c = GetParam();
    auto manager = std::make_shared<FakeManager>();
    auto configHandler = std::make_shared<FakeConfig>();
    MemoryConnection connection(isConfig(c.where)
                                    ? std::shared_ptr<apache::thrift::TProcessor>(
                                          std::make_shared<config::ConfigProcessor>(configHandler))
                                    : std::make_shared<sane::wia::ManagerProcessor>(manager));
    connection.send(request(c));

    if (c.answer == Answer::Closed) {
        try {
            connection.serve();
            ADD_FAILURE() << "the message was served";
        } catch (const TProtocolException& e) {
            EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA) << e.what();
        }
        EXPECT_EQ(connection.takeReply(), "");
        EXPECT_EQ(manager->calls() + configHandler->calls(), 0);
        return;
    }

    ASSERT_TRUE(connection.serve());
    const Header header = headerOf(connection.takeReply());
    if (c.answer == Answer::InvalidMethod) {
        EXPECT_EQ(header.type, T_EXCEPTION);
        EXPECT_EQ(header.text, "Invalid method name: 'Scan'");
        EXPECT_EQ(manager->calls(), 0);
    } else {
        EXPECT_EQ(header.type, T_REPLY);
        EXPECT_EQ(manager->calls() + configHandler->calls(), 1);
    }

    // What the field's own reader made of the elements.
    const sane::wia::DeviceOption option = manager->lastCall().device.Option;
    switch (c.where) {
    case Where::ModeList:
        EXPECT_EQ(option.Mode,
                  (c.count ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{}));
        break;
    case Where::ResolutionList:
        EXPECT_EQ(option.Resolution,
                  (c.count ? std::vector<int32_t>{300, 301} : std::vector<int32_t>{}));
        break;
    case Where::SettingsMapKey:
    case Where::SettingsMapValue:
        EXPECT_EQ(configHandler->lastSettings(),
                  (c.count ? Settings{{"Authcode0", "v0"}, {"Authcode1", "v1"}} : Settings{}));
        break;
    default:
        break;
    }

    // The connection reads the next call from its first byte.
    connection.send(isConfig(c.where) ? setAllCall({{"Authcode", "x"}}, 8)
                                      : listDeviceCall("1234", 8));
    EXPECT_TRUE(connection.serve());
    EXPECT_EQ(headerOf(connection.takeReply(), 8).type, T_REPLY);
}

INSTANTIATE_TEST_SUITE_P(Wire, UnusualTypeCode, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return caseName(info.param); });

// Unusual codes do not lift the bound on counts: one above it is refused
// before anything is allocated for it.
TEST(UnusualTypeCodeCount, AboveTheContainerBoundIsRefused)
{
    for (const int8_t code : {5, 17, -1}) {
        for (const bool isMap : {false, true}) {
            MemoryConnection connection(
                std::make_shared<sane::wia::ManagerProcessor>(std::make_shared<FakeManager>()));
            Wire wire;
            wire.message("FetchImage", T_CALL, 7);
            authField(wire).field(T_STRUCT, 2).field(T_STRUCT, 4);
            if (isMap)
                wire.field(T_MAP, 9).map(typeCode(code), typeCode(code), kMaxContainerSize + 1);
            else
                wire.field(T_LIST, 1).list(typeCode(code), kMaxContainerSize + 1);
            connection.send(wire.bytes());
            try {
                connection.serve();
                ADD_FAILURE() << "served, code " << int(code);
            } catch (const TProtocolException& e) {
                EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT) << int(code);
            }
        }
    }
}

} // namespace
} // namespace rpctest
