// A connection's activity record: what renews its idle time, and the pause
// of a call that its server ends by closing the connection.
#include "server/ConnectionActivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

namespace rpctest {
namespace {

using Activity = ConnectionActivity;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What a call leaves on its connection's activity record: only one that got
// its reply without being marked failed renews the idle time; such a call, and
// one that passed the auth check, make the connection one that has succeeded.
TEST(ConnectionActivity, OnlyACallThatSucceedsRenewsTheIdleTime)
{
    const Activity::Clock::time_point accepted{std::chrono::seconds(100)};
    const Activity::Clock::time_point replied{std::chrono::seconds(150)};
    struct Case {
        const char* what;
        std::function<void(Activity&)> call;
        bool renews;
        bool succeeded;
    };
    const std::vector<Case> cases = {
        {"replied",
         [&](Activity& a) {
             a.callStarted();
             EXPECT_TRUE(a.inCall());
             a.callReplied(replied);
         },
         true, true},
        {"past the auth check, then replied",
         [&](Activity& a) {
             a.callStarted();
             a.callAuthorized();
             EXPECT_TRUE(a.hasSucceeded());
             EXPECT_TRUE(a.inCall());
             a.callReplied(replied);
         },
         true, true},
        {"past the auth check, then failed (its handler)",
         [&](Activity& a) {
             a.callStarted();
             a.callAuthorized();
             a.callFailed();
             a.callReplied(replied);
         },
         false, true},
        {"refused, then replied",
         [&](Activity& a) {
             a.callStarted();
             a.callFailed();
             EXPECT_FALSE(a.inCall());
             EXPECT_TRUE(a.inFailedCall());
             a.callReplied(replied);
         },
         false, false},
        {"read, never replied", [&](Activity& a) { a.callStarted(); }, false, false},
        {"nothing marked (an unknown method)", [&](Activity&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Activity activity(accepted);
        c.call(activity);
        activity.callEnded();
        EXPECT_EQ(activity.idleSince(), c.renews ? replied : accepted);
        EXPECT_EQ(activity.hasSucceeded(), c.succeeded);
        EXPECT_FALSE(activity.inCall());
        EXPECT_FALSE(activity.inFailedCall());
    }
}

TEST(ConnectionActivity, APauseEndsAtItsDeadlineOrWhenTheConnectionCloses)
{
    Activity activity;
    const auto start = Activity::Clock::now();
    EXPECT_TRUE(activity.pauseUntil(start + milliseconds(50)));
    EXPECT_GE(Activity::Clock::now() - start, milliseconds(50));

    std::future<bool> paused = std::async(std::launch::async, [&] {
        return activity.pauseUntil(Activity::Clock::now() + seconds(60));
    });
    EXPECT_EQ(paused.wait_for(milliseconds(100)), std::future_status::timeout);
    activity.close();
    ASSERT_EQ(paused.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_FALSE(paused.get());
    // Closed stays closed: a later pause does not wait.
    EXPECT_FALSE(activity.pauseUntil(Activity::Clock::now() + seconds(60)));
}

} // namespace
} // namespace rpctest
