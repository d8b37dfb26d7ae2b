#pragma once
// Slows down auth code guessing: per peer address, wrong codes past the first
// few are answered only at a fixed pace, however many connections they come
// over, and are summarised in the log instead of a line each. All addresses
// together share one more budget, so that more addresses do not buy more
// answers.

#include "logging/PacedLine.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class AuthThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // Wrong codes answered at once (and logged each) from a fresh address.
        int freeFailures = 5;
        // Past those, one wrong answer per interval per address.
        Clock::duration interval = std::chrono::milliseconds(250);
        // Every wrong answer, an address's free ones included, also takes a
        // turn in the budget of all addresses together: allFreeFailures at
        // once, then one per allInterval. Over any span T there are at most
        // allFreeFailures + T / allInterval wrong answers, however many
        // addresses they come from. allFreeFailures is also the most failures
        // logged each before the rest go into one summary for all addresses.
        int allFreeFailures = 10;
        Clock::duration allInterval = std::chrono::milliseconds(50);
        // Refused attempts past the first few: one log line per address at most
        // this often.
        Clock::duration summaryInterval = std::chrono::seconds(60);
        // An address is forgotten this long after its last delayed answer was due.
        Clock::duration forgetAfter = std::chrono::seconds(60);
        // Addresses remembered at once; beyond that, new ones share one entry.
        std::size_t maxAddresses = 4096;
    };

    // What to do with one failed check.
    struct Verdict {
        // Answer no earlier than this.
        Clock::time_point answerAt;
        // Log the failure as usual (one of the first few from this address).
        bool logEach = true;
        // Lines to log now: notices and summaries, possibly of other addresses.
        std::vector<QString> lines;
    };

    AuthThrottle() : AuthThrottle(Limits()) {}
    explicit AuthThrottle(const Limits& limits);

    AuthThrottle(const AuthThrottle&) = delete;
    AuthThrottle& operator=(const AuthThrottle&) = delete;

    // Records a failed check from address at now. Thread-safe. Post-condition:
    // answers to failures of one address (or of the shared entry) are due at
    // least one interval apart once its free failures are used up.
    Verdict recordFailure(const std::string& address, Clock::time_point now);

    // The turn in the budget of all addresses of a failure whose answer is
    // due (answerAt above) at now: answer no earlier than the time returned.
    // Thread-safe. Taken when the address's pace allows the answer, so that
    // one address's waiting answers do not hold up the others.
    Clock::time_point takeTurn(Clock::time_point now);

    // Addresses remembered now (the shared entry not counted).
    std::size_t size() const;

private:
    struct Entry {
        explicit Entry(Clock::duration summaryInterval) : summary(summaryInterval) {}
        // When the next failure would be answered with no free ones left;
        // at or before now means nothing is owed.
        Clock::time_point dueAt;
        int logged = 0;
        // The notice, then the summaries: each failure not logged each is
        // held back and counted in the next summary.
        PacedLine summary;
    };

    Verdict charge(const QString& name, Entry& entry, Clock::time_point now);
    void count(const QString& notice, const QString& name, Entry& entry, Clock::time_point now,
               std::vector<QString>& lines) const;
    void summarise(const QString& name, Entry& entry, Clock::time_point now,
                   std::vector<QString>& lines) const;
    void forgetIdle(Clock::time_point now, std::vector<QString>& lines);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    Entry m_shared;
    bool m_sharedUsed = false;
    // The budget of all addresses together (its turns), and the failures
    // counted in its summary: free ones of an address once allFreeFailures
    // have been logged.
    Entry m_all;
    // Idle addresses are swept out (and their counts logged) once per
    // summary interval, and whenever the table is full.
    Clock::time_point m_lastSweep;
};
