// Wrong auth codes over TCP: paced per peer address, however many
// connections they come over, and kept to one budget for all addresses
// together, while a right code is never held up.
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace servicetest;
using Clock = std::chrono::steady_clock;

constexpr const char* code = "Throttle-Code-3";

// Whether a ListDevice with given fails with "Error Authcode", code -1.
bool refused(const Connection<sane::wia::ManagerClient>& manager, const std::string& given)
{
    std::vector<sane::wia::Device> devices;
    try {
        manager->ListDevice(devices, authWith(given));
    } catch (const sane::wia::Exception& e) {
        return e.Code == -1 && e.Description == "Error Authcode";
    }
    return false;
}

bool waitForLogLine(const QString& text, std::chrono::seconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (LogCapture::linesWith(text).isEmpty()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(AuthThrottleEndToEnd, WrongCodesFromOneAddressAreSlowedWhileARightCodePasses)
{
    setAuthcode(code);
    LogCapture::clear();

    // 4 connections from 127.0.0.1 try 6 wrong codes each, as fast as the
    // service answers. 5 are free; the other 19 take a quarter second each.
    constexpr int connections = 4;
    constexpr int triesEach = 6;
    std::atomic<int> answered{0};
    std::atomic<int> wrongAnswers{0};
    const auto start = Clock::now();
    std::vector<std::thread> guessers;
    for (int c = 0; c < connections; ++c) {
        guessers.emplace_back([&, c] {
            auto manager = connectManagerFrom("127.0.0.1");
            for (int i = 0; i < triesEach; ++i) {
                if (!refused(*manager, "guess-" + std::to_string(c) + "-" + std::to_string(i)))
                    ++wrongAnswers;
                ++answered;
            }
        });
    }

    // Once the free failures are used up, later ones queue up behind each other.
    const bool slowed = waitForLogLine("Wrong auth codes from 127.0.0.1", std::chrono::seconds(60));
    EXPECT_TRUE(slowed);

    // A right code from the same address passes at once, before the queue has
    // drained; a wrong code from another address is not held up either.
    {
        auto manager = connectManagerFrom("127.0.0.1");
        std::vector<sane::wia::Device> devices;
        EXPECT_NO_THROW((*manager)->ListDevice(devices, authWith(code)));
    }
    EXPECT_LT(answered.load(), connections * triesEach);
    {
        auto other = connectManagerFrom("127.0.0.2");
        EXPECT_TRUE(refused(*other, "guess-elsewhere"));
    }
    EXPECT_LT(answered.load(), connections * triesEach);

    for (auto& guesser : guessers)
        guesser.join();
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(wrongAnswers.load(), 0);
    // At most 4 wrong answers a second past the 5 free ones.
    EXPECT_GE(elapsed, std::chrono::milliseconds((connections * triesEach - 5) * 250));

    // The log grew by the 5 free failures, one from the other address and one
    // notice; the rest wait for the summary.
    EXPECT_EQ(LogCapture::linesWith("Error Authcode").size(), 6);
    EXPECT_EQ(LogCapture::linesWith("127.0.0.1").size(), 1);
    EXPECT_EQ(LogCapture::linesWith("Refused").size(), 0);
}

// Wrong codes from 40 addresses, three connections each, for 4 s: all of
// them together get no more than the budget of all addresses (10 at once,
// then 20 a second), while a right code from another address passes at once.
TEST(AuthThrottleEndToEnd, WrongCodesFromManyAddressesKeepToOneBudget)
{
    setAuthcode(code);
    {
        auto manager = connectManagerFrom("127.0.0.1");
        std::vector<sane::wia::Device> devices;
        ASSERT_NO_THROW((*manager)->ListDevice(devices, authWith(code)));
    }
    LogCapture::clear();

    constexpr int addresses = 40;
    constexpr int connectionsEach = 3;
    const auto flood = std::chrono::seconds(4);
    std::mutex answersMutex;
    std::vector<Clock::time_point> answers;
    std::atomic<int> notRefused{0};
    const auto start = Clock::now();
    std::vector<std::thread> guessers;
    for (int a = 0; a < addresses; ++a) {
        const std::string source = "127.0.0." + std::to_string(a + 2);
        for (int c = 0; c < connectionsEach; ++c) {
            guessers.emplace_back([&, source] {
                auto manager = connectManagerFrom(source.c_str());
                while (Clock::now() - start < flood) {
                    if (!refused(*manager, "guess"))
                        ++notRefused;
                    const std::lock_guard<std::mutex> lock(answersMutex);
                    answers.push_back(Clock::now());
                }
            });
        }
    }

    std::this_thread::sleep_for(std::chrono::seconds(2));
    {
        const auto asked = Clock::now();
        auto manager = connectManagerFrom("127.0.0.1");
        std::vector<sane::wia::Device> devices;
        EXPECT_NO_THROW((*manager)->ListDevice(devices, authWith(code)));
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    }

    for (auto& guesser : guessers)
        guesser.join();
    EXPECT_EQ(notRefused.load(), 0);
    std::sort(answers.begin(), answers.end());
    ASSERT_FALSE(answers.empty());
    // Two answers of slack for the time between the service and the client.
    const auto allowed = [](Clock::duration span) {
        return 10 + static_cast<int>(span / std::chrono::milliseconds(50)) + 2;
    };
    const auto span = answers.back() - start;
    EXPECT_LE(static_cast<int>(answers.size()), allowed(span));
    std::size_t first = 0;
    for (std::size_t last = 0; last < answers.size(); ++last) {
        while (answers[last] - answers[first] > std::chrono::seconds(1))
            ++first;
        EXPECT_LE(static_cast<int>(last - first + 1), allowed(std::chrono::seconds(1)));
    }
    // The budget is used, not starved: the flood keeps it busy.
    EXPECT_GE(static_cast<int>(answers.size()), 40);

    // The first 10 are logged each; the others are counted, with notices.
    EXPECT_EQ(LogCapture::linesWith("Error Authcode").size(), 10);
    EXPECT_EQ(LogCapture::linesWith("Wrong auth codes from several addresses").size(), 1);
    // At most one notice per address, besides, and no summary yet.
    EXPECT_LE(LogCapture::linesWith("auth codes").size(), 1 + addresses);
}

} // namespace
