// Both processors through the servers' transport and protocol: the bytes of
// every method's replies and failures, what a handler is given, and the
// answer to an unknown method.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "FakeHandlers.h"
#include "MemoryConnection.h"
#include "RecordIo.h"
#include "Requests.h"

namespace rpctest {
namespace {

using sane::wia::Device;

// One connection to either service, over handlers that the test controls.
struct Server {
    // The initializer uses manager and configHandler. It works only because those members are
    // declared, and so initialized, before connection.
    explicit Server(Service service)
        : connection(service == Service::Manager
                         ? std::shared_ptr<apache::thrift::TProcessor>(
                               std::make_shared<sane::wia::ManagerProcessor>(manager))
                         : std::make_shared<config::ConfigProcessor>(configHandler))
    {
    }

    // Sends one request, requires the connection to survive serving it, and returns the reply
    // bytes.
    std::string call(const std::string& request)
    {
        connection.send(request);
        EXPECT_TRUE(connection.serve());
        return connection.takeReply();
    }

    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
    // Both fakes always exist, but only the one matching the service is wired into the connection.
    // The calls() of the other stays zero.
    std::shared_ptr<FakeConfig> configHandler = std::make_shared<FakeConfig>();
    MemoryConnection connection;
};

// A declared exception travels in field 1 of the result struct, with Code at id 1 and Description
// at id 2. The inner stop closes only the exception struct.
std::string errField(int32_t code, const std::string& description)
{
    return Wire()
        .field(T_STRUCT, 1)
        .field(T_I32, 1)
        .i32(code)
        .field(T_STRING, 2)
        .str(description)
        .stop()
        .bytes();
}

// The binary layout of an application exception: message text at field 1, type at field 2. The
// tests use type 0 for an undeclared handler failure and type 1 for an unknown method.
std::string applicationException(const std::string& name, int32_t seqid, int32_t type,
                                 const std::string& text)
{
    return Wire()
        .message(name, T_EXCEPTION, seqid)
        .field(T_STRING, 1)
        .str(text)
        .field(T_I32, 2)
        .i32(type)
        .stop()
        .bytes();
}

std::string reply(const std::string& name, int32_t seqid, const std::string& fields)
{
    // Closes the result struct after the given fields. A void method's reply is therefore just the
    // header and one stop.
    return Wire().message(name, T_REPLY, seqid).raw(fields).stop().bytes();
}

std::string authField(const std::string& code)
{
    // Argument 1 is the auth struct with its code at field 1. The stop closes the auth struct
    // only, so callers must still close the argument struct.
    return Wire().field(T_STRUCT, 1).field(T_STRING, 1).str(code).stop().bytes();
}

std::string setDevicePropertyCall(int32_t seqid)
{
    // Arguments: auth at 1, device id at 2, and at 3 a property struct with Mode and Resolution.
    // The two stops close the property and then the arguments.
    return Wire()
        .message("SetDeviceProperty", T_CALL, seqid)
        .raw(authField("1234"))
        .field(T_STRING, 2)
        .str("test:0")
        .field(T_STRUCT, 3)
        .field(T_STRING, 1)
        .str("Gray")
        .field(T_I32, 2)
        .i32(150)
        .stop()
        .stop()
        .bytes();
}

std::string fetchImageCall(const Device& device, int32_t seqid)
{
    return Wire()
        .message("FetchImage", T_CALL, seqid)
        .raw(authField("1234"))
        .field(T_STRUCT, 2)
        .raw(written(device))
        .stop()
        .bytes();
}

std::string emptyCall(const std::string& name, int32_t seqid)
{
    return Wire().message(name, T_CALL, seqid).stop().bytes();
}

Device device(const std::string& id)
{
    Device d;
    d.ID = id;
    d.Name = "Scanner " + id;
    d.Option.Mode = {"Color"};
    d.Option.Resolution = {300};
    d.Property.Mode = "Color";
    d.Property.Resolution = 300;
    return d;
}

sane::wia::Exception authError()
{
    sane::wia::Exception e;
    e.Code = -1;
    e.Description = "Error Authcode";
    return e;
}

config::ConfigException configError()
{
    config::ConfigException e;
    e.Code = 7;
    e.Description = "no settings";
    return e;
}

// One method case. arrange sets up the fake handlers before the call, request builds the call
// bytes, and reply builds the exact bytes expected back.
struct MethodCase {
    const char* name;
    Service service;
    std::function<void(Server&)> arrange;
    std::function<std::string()> request;
    std::function<std::string()> reply;
};

// Lets the test framework print a case by its name rather than by raw bytes, since the
// std::function members have no printer.
void PrintTo(const MethodCase& c, std::ostream* os)
{
    *os << c.name;
}

const MethodCase kMethodCases[] = {
    {"ListDeviceReturnsDevices", Service::Manager,
     [](Server& s) {
         // A successful result is written at field 0. The reply must therefore hold a two-element
         // struct list containing exactly these devices' bytes.
         s.manager->devices = {device("a"), device("b")};
     },
     [] { return listDeviceCall("1234", 11); },
     [] {
         return reply("ListDevice", 11,
                      Wire()
                          .field(T_LIST, 0)
                          .list(T_STRUCT, 2)
                          .raw(written(device("a")))
                          .raw(written(device("b")))
                          .bytes());
     }},
    {"ListDeviceReturnsNoDevice", Service::Manager, [](Server&) {},
     [] { return listDeviceCall("1234", -12); },
     [] { return reply("ListDevice", -12, Wire().field(T_LIST, 0).list(T_STRUCT, 0).bytes()); }},
    {"ListDeviceThrowsDeclared", Service::Manager,
     [](Server& s) { s.manager->failure = [] { throw authError(); }; },
     [] { return listDeviceCall("wrong", 13); },
     [] { return reply("ListDevice", 13, errField(-1, "Error Authcode")); }},
    {"ListDeviceThrowsStdException", Service::Manager,
     [](Server& s) { s.manager->failure = [] { throw std::runtime_error("scanner gone"); }; },
     [] { return listDeviceCall("1234", 14); },
     [] { return applicationException("ListDevice", 14, 0, "scanner gone"); }},
    {"SetDevicePropertyReturns", Service::Manager, [](Server&) {},
     [] { return setDevicePropertyCall(21); }, [] { return reply("SetDeviceProperty", 21, ""); }},
    {"SetDevicePropertyThrowsDeclared", Service::Manager,
     [](Server& s) { s.manager->failure = [] { throw authError(); }; },
     [] { return setDevicePropertyCall(22); },
     [] { return reply("SetDeviceProperty", 22, errField(-1, "Error Authcode")); }},
    {"SetDevicePropertyThrowsWithoutText", Service::Manager,
     [](Server& s) { s.manager->failure = [] { throw std::runtime_error(""); }; },
     [] { return setDevicePropertyCall(23); },
     [] { return applicationException("SetDeviceProperty", 23, 0, ""); }},
    {"FetchImageReturnsImage", Service::Manager,
     [](Server& s) { s.manager->image = std::string("Qk0\0\xff", 5); },
     [] { return fetchImageCall(device("a"), 0x7fffffff); },
     [] {
         return reply("FetchImage", 0x7fffffff,
                      Wire().field(T_STRING, 0).str(std::string("Qk0\0\xff", 5)).bytes());
     }},
    {"FetchImageReturnsEmptyImage", Service::Manager, [](Server&) {},
     [] { return fetchImageCall(device("a"), 32); },
     [] { return reply("FetchImage", 32, Wire().field(T_STRING, 0).str("").bytes()); }},
    {"FetchImageThrowsDeclared", Service::Manager,
     [](Server& s) { s.manager->failure = [] { throw authError(); }; },
     [] { return fetchImageCall(device("a"), 33); },
     [] { return reply("FetchImage", 33, errField(-1, "Error Authcode")); }},
    {"FetchImageThrowsBadAlloc", Service::Manager,
     [](Server& s) { s.manager->failure = [] { throw std::bad_alloc(); }; },
     [] { return fetchImageCall(device("a"), 34); },
     [] { return applicationException("FetchImage", 34, 0, std::bad_alloc().what()); }},
    {"GetAllReturnsMapInKeyByteOrder", Service::Config,
     [](Server& s) {
         // The handler's insertion order is mixed. The expected reply lists keys by byte value:
         // "Auth" before "Authcode" as a prefix, and the 0xc3 lead byte after every ASCII key.
         s.configHandler->settings = {{"Host", "h"},
                                      {"Authcode", "1234"},
                                      {"\xc3\xa9t\xc3\xa9", "e"},
                                      {"Zeta", "z"},
                                      {"Auth", "a"}};
     },
     [] { return emptyCall("GetAll", 41); },
     [] {
         return reply("GetAll", 41,
                      Wire()
                          .field(T_MAP, 0)
                          .map(T_STRING, T_STRING, 5)
                          .str("Auth")
                          .str("a")
                          .str("Authcode")
                          .str("1234")
                          .str("Host")
                          .str("h")
                          .str("Zeta")
                          .str("z")
                          .str("\xc3\xa9t\xc3\xa9")
                          .str("e")
                          .bytes());
     }},
    {"GetAllReturnsEmptyMap", Service::Config, [](Server&) {},
     [] { return emptyCall("GetAll", 42); },
     [] { return reply("GetAll", 42, Wire().field(T_MAP, 0).map(T_STRING, T_STRING, 0).bytes()); }},
    {"GetAllThrowsDeclared", Service::Config,
     [](Server& s) { s.configHandler->failure = [] { throw configError(); }; },
     [] { return emptyCall("GetAll", 43); },
     [] { return reply("GetAll", 43, errField(7, "no settings")); }},
    {"InfoReturnsMap", Service::Config,
     [](Server& s) {
         s.configHandler->info = {{"Host", "127.0.0.1"}};
     },
     [] { return emptyCall("Info", 51); },
     [] {
         return reply("Info", 51,
                      Wire()
                          .field(T_MAP, 0)
                          .map(T_STRING, T_STRING, 1)
                          .str("Host")
                          .str("127.0.0.1")
                          .bytes());
     }},
    {"InfoThrowsDeclared", Service::Config,
     [](Server& s) { s.configHandler->failure = [] { throw configError(); }; },
     [] { return emptyCall("Info", 52); },
     [] { return reply("Info", 52, errField(7, "no settings")); }},
    {"InfoThrowsStdException", Service::Config,
     [](Server& s) { s.configHandler->failure = [] { throw std::runtime_error("no network"); }; },
     [] { return emptyCall("Info", 53); },
     [] { return applicationException("Info", 53, 0, "no network"); }},
    {"SetAllReturns", Service::Config, [](Server&) {},
     [] {
         // A void method that succeeds answers with an empty result struct.
         return setAllCall({{"Authcode", "1234"}}, 61);
     },
     [] { return reply("SetAll", 61, ""); }},
    {"SetAllThrowsDeclared", Service::Config,
     [](Server& s) { s.configHandler->failure = [] { throw configError(); }; },
     [] {
         return setAllCall({{"Authcode", "1234"}}, 62);
     },
     [] { return reply("SetAll", 62, errField(7, "no settings")); }},
    {"SetAllThrowsOutOfRange", Service::Config,
     [](Server& s) {
         // The text of any std::exception, here std::out_of_range, is carried through unchanged.
         s.configHandler->failure = [] { throw std::out_of_range("invalid map<K, T> key"); };
     },
     [] {
         return setAllCall({{"Other", "x"}}, 63);
     },
     [] { return applicationException("SetAll", 63, 0, "invalid map<K, T> key"); }},
};

class Method : public ::testing::TestWithParam<MethodCase> {};

TEST_P(Method, RepliesUnderItsNameAndSequenceId)
{
    const MethodCase& c = GetParam();
    Server server(c.service);
    c.arrange(server);

    // Comparing hex dumps makes a mismatch show which bytes differ.
    EXPECT_EQ(hex(server.call(c.request())), hex(c.reply()));
}

TEST_P(Method, KeepsServingTheConnectionAfterwards)
{
    const MethodCase& c = GetParam();
    Server server(c.service);
    c.arrange(server);
    server.call(c.request());
    // arrange runs again so the second call meets the same handler setup. Even a failed first call
    // must leave the connection able to serve an identical reply.
    c.arrange(server);

    EXPECT_EQ(hex(server.call(c.request())), hex(c.reply()));
}

INSTANTIATE_TEST_SUITE_P(Processors, Method, ::testing::ValuesIn(kMethodCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManagerProcessor, HandsTheArgumentsToTheHandler)
{
    Server server(Service::Manager);
    server.call(fetchImageCall(device("test:1"), 1));
    // lastCall is read after each call, because the next call replaces it.
    const auto fetch = server.manager->lastCall();
    server.call(setDevicePropertyCall(2));
    const auto set = server.manager->lastCall();

    EXPECT_EQ(fetch.method, "FetchImage");
    EXPECT_EQ(fetch.auth.Code, "1234");
    EXPECT_EQ(fetch.device, device("test:1"));
    EXPECT_EQ(set.method, "SetDeviceProperty");
    EXPECT_EQ(set.auth.Code, "1234");
    EXPECT_EQ(set.deviceId, "test:0");
    EXPECT_EQ(set.property.Mode, "Gray");
    EXPECT_EQ(set.property.Resolution, 150);
}

struct UnknownName {
    Service service;
    std::string name;
};

// The quotes make leading or trailing spaces and the empty name visible in test output.
void PrintTo(const UnknownName& u, std::ostream* os)
{
    *os << '"' << u.name << '"';
}

class UnknownMethod : public ::testing::TestWithParam<UnknownName> {};

TEST_P(UnknownMethod, IsAnsweredWithTheNameAsSentAndTheConnectionGoesOn)
{
    const UnknownName& c = GetParam();
    Server server(c.service);
    // The follow-up call is sent in the same bytes as the unknown call. It is answered correctly
    // only if the unknown call's arguments were skipped exactly.
    const std::string next =
        c.service == Service::Manager ? listDeviceCall("1234", 100) : emptyCall("GetAll", 100);
    const std::string expectedNext =
        c.service == Service::Manager
            ? reply("ListDevice", 100, Wire().field(T_LIST, 0).list(T_STRUCT, 0).bytes())
            : reply("GetAll", 100, Wire().field(T_MAP, 0).map(T_STRING, T_STRING, 0).bytes());
    // Arguments of any shape, which must be skipped whole.
    server.connection.send(Wire()
                               .message(c.name, T_CALL, 99)
                               .raw(authField("1234"))
                               .field(T_LIST, 2)
                               .list(T_I32, 2)
                               .i32(1)
                               .i32(2)
                               .stop()
                               .bytes() +
                           next);

    ASSERT_TRUE(server.connection.serve());
    EXPECT_EQ(hex(server.connection.takeReply()),
              hex(applicationException(c.name, 99, 1, "Invalid method name: '" + c.name + "'")));
    ASSERT_TRUE(server.connection.serve());
    EXPECT_EQ(hex(server.connection.takeReply()), hex(expectedNext));
    // Only the follow-up call may reach a handler; the unknown method must not.
    EXPECT_EQ(server.manager->calls() + server.configHandler->calls(), 1);
}

INSTANTIATE_TEST_SUITE_P(Processors, UnknownMethod,
                         ::testing::Values(UnknownName{Service::Manager, "fetchImage"},
                                           UnknownName{Service::Manager, "FETCHIMAGE"},
                                           UnknownName{Service::Manager, "FetchImage "},
                                           UnknownName{Service::Manager, " FetchImage"},
                                           UnknownName{Service::Manager, "Manager.FetchImage"},
                                           UnknownName{Service::Manager, ""},
                                           UnknownName{Service::Manager, "GetAll"},
                                           UnknownName{Service::Config, "getall"},
                                           UnknownName{Service::Config, "GetAll "},
                                           UnknownName{Service::Config, "Config.GetAll"},
                                           UnknownName{Service::Config, "ListDevice"}));

TEST(Processors, OnewayMessageIsAnsweredLikeACall)
{
    Server manager(Service::Manager);
    Server config(Service::Config);
    config.configHandler->info = {{"Host", "127.0.0.1"}};

    // A oneway message still gets a normal reply, under the sequence id it carried.
    EXPECT_EQ(hex(manager.call(
                  Wire().message("ListDevice", T_ONEWAY, 8).raw(authField("1234")).stop().bytes())),
              hex(reply("ListDevice", 8, Wire().field(T_LIST, 0).list(T_STRUCT, 0).bytes())));
    EXPECT_EQ(hex(config.call(Wire().message("Info", T_ONEWAY, 9).stop().bytes())),
              hex(reply("Info", 9,
                        Wire()
                            .field(T_MAP, 0)
                            .map(T_STRING, T_STRING, 1)
                            .str("Host")
                            .str("127.0.0.1")
                            .bytes())));
}

TEST(Processors, AcceptsAHeaderWithoutTheVersionWord)
{
    Server server(Service::Manager);
    // An old-style header: name length 10, which is the byte count of "ListDevice", then the name,
    // the message type byte, and sequence id 4.
    const std::string request =
        Wire().i32(10).raw("ListDevice").byte(T_CALL).i32(4).raw(authField("1234")).stop().bytes();

    EXPECT_EQ(hex(server.call(request)),
              hex(reply("ListDevice", 4, Wire().field(T_LIST, 0).list(T_STRUCT, 0).bytes())));
}

} // namespace
} // namespace rpctest
