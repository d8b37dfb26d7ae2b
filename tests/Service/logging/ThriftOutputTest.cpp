// Thrift's own messages as paced log lines: each kind on its own, a flood of
// one kind a line a minute, unknown messages one kind together, long ones cut.
#include "logging/ThriftOutput.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <thrift/TOutput.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = ThriftOutput::Clock;
using std::chrono::seconds;

class ThriftOutputTest : public ::testing::Test {
protected:
    Clock::time_point now;
    QStringList lines;
    ThriftOutput output{[this](const QString& line) { lines << line; }, [this] { return now; }};
};

TEST_F(ThriftOutputTest, EachKindIsPacedOnItsOwn)
{
    // Messages the library gives a server under a flood, with the one kind
    // each falls into (same number, same kind).
    const struct {
        const char* message;
        int kind;
    } messages[] = {
        {"TConnectedClient processing exception: Negative length", 0},
        {"TConnectedClient processing exception: MaxMessageSize reached", 0},
        {"TConnectedClient died: write() send(): Broken pipe", 1},
        {"TConnectedClient output close failed: Transport endpoint is not connected", 2},
        {"TConnectedClient input close failed: Bad file descriptor", 3},
        {"TSocket::write_partial() send() <Host: 127.0.0.2 Port: 40000>: Broken pipe", 4},
        {"TSocket::write_partial() send() <Host: 127.0.0.3 Port: 40001>: Connection reset by "
         "peer",
         4},
        {"TSocket::read() recv() <Host: 127.0.0.2 Port: 40002>: Connection reset by peer", 5},
        {"TSocket::setNoDelay() setsockopt() <Host: 127.0.0.2 Port: 4>: Invalid argument", 6},
        {"TServerTransport died: accept() failed", 7},
        {"something nobody expected", 8},
        {"TConnectedClient", 8}, // a known text only as a whole prefix
        {"", 8},
    };
    constexpr int kinds = 9;
    std::vector<int> firstOfKind(kinds, -1);
    for (int i = 0; i < static_cast<int>(std::size(messages)); ++i) {
        const std::size_t kind = ThriftOutput::kindOf(messages[i].message);
        int& first = firstOfKind[messages[i].kind];
        if (first < 0)
            first = i;
        EXPECT_EQ(kind, ThriftOutput::kindOf(messages[first].message)) << messages[i].message;
        for (int other = 0; other < kinds; ++other) {
            if (other == messages[i].kind || firstOfKind[other] < 0)
                continue;
            EXPECT_NE(kind, ThriftOutput::kindOf(messages[firstOfKind[other]].message))
                << messages[i].message;
        }
    }

    // A thousand rounds of all of them within a minute: the first of each
    // kind goes out, the rest are held back.
    for (int round = 0; round < 1000; ++round) {
        for (const auto& message : messages)
            output.write(message.message);
    }
    ASSERT_EQ(lines.size(), kinds);
    for (int kind = 0; kind < kinds; ++kind)
        EXPECT_EQ(lines[kind], QString("Thrift: ") + messages[firstOfKind[kind]].message);

    // A minute on, the next of a kind carries the count of its held back.
    now += seconds(60);
    output.write("TConnectedClient died: again");
    output.write("TConnectedClient died: and again");
    ASSERT_EQ(lines.size(), kinds + 1);
    EXPECT_EQ(lines.back(), "Thrift: TConnectedClient died: again (999 more since the last such "
                            "line)");
}

TEST_F(ThriftOutputTest, ALongMessageIsCut)
{
    const std::string message = "TConnectedClient died: " + std::string(100000, 'x');
    output.write(message);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0],
              "Thrift: " + QString::fromStdString(message.substr(0, ThriftOutput::kMaxMessage)));
}

TEST(ThriftOutputInstalled, TheLibrarysMessagesReachTheLog)
{
    installThriftOutput();
    servicetest::LogCapture::clear();
    apache::thrift::GlobalOutput.perror("TSocket::write_partial() send() <Host: 127.0.0.9 Port: 1>",
                                        EPIPE);
    apache::thrift::GlobalOutput.printf("TSocket::read() THRIFT_EAGAIN (timed out) after %f ms",
                                        5.0);
    const QStringList logged = servicetest::LogCapture::linesWith("Thrift: ");
    ASSERT_EQ(logged.size(), 2) << servicetest::LogCapture::lines().join('\n').toStdString();
    EXPECT_TRUE(logged[0].endsWith(
        "Thrift: TSocket::write_partial() send() <Host: 127.0.0.9 Port: 1>: Broken pipe"))
        << logged[0].toStdString();
    EXPECT_TRUE(logged[1].endsWith("Thrift: TSocket::read() THRIFT_EAGAIN (timed out) after "
                                   "5.000000 ms"))
        << logged[1].toStdString();
}

} // namespace
