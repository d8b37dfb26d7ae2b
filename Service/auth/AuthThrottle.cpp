#include "auth/AuthThrottle.h"

#include <algorithm>

namespace {

const QString sharedName = QStringLiteral("other addresses");
const QString allName = QStringLiteral("several addresses");

using Clock = AuthThrottle::Clock;

// Generic cell rate: a budget that answers freeFailures at once, then one per
// interval. The earliest answer it allows to a failure wanted at `wanted`;
// the bound holds over any span even when `wanted` does not only grow.
Clock::time_point earliest(Clock::time_point dueAt, Clock::duration interval, int freeFailures,
                           Clock::time_point wanted)
{
    return std::max(wanted, dueAt - interval * std::max(freeFailures - 1, 0));
}

// The budget's next due time once an answer goes at `answerAt`.
Clock::time_point afterAnswer(Clock::time_point dueAt, Clock::duration interval,
                              Clock::time_point answerAt)
{
    return std::max(dueAt, answerAt) + interval;
}

QString seconds(AuthThrottle::Clock::duration d)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

} // namespace

AuthThrottle::AuthThrottle(const Limits& limits)
    : m_limits(limits), m_shared(limits.summaryInterval), m_all(limits.summaryInterval)
{
}

AuthThrottle::Verdict AuthThrottle::recordFailure(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<QString> lines;
    if (now - m_lastSweep >= m_limits.summaryInterval) {
        forgetIdle(now, lines);
        m_lastSweep = now;
    }
    auto found = m_entries.find(address);
    if (found == m_entries.end()) {
        if (m_entries.size() >= m_limits.maxAddresses)
            forgetIdle(now, lines);
        if (m_entries.size() < m_limits.maxAddresses) {
            Entry fresh(m_limits.summaryInterval);
            fresh.dueAt = now;
            found = m_entries.emplace(address, fresh).first;
        }
    }
    Verdict verdict;
    if (found != m_entries.end()) {
        verdict = charge(QString::fromStdString(address), found->second, now);
    } else {
        // Too many addresses at once: the rest are paced together.
        if (!m_sharedUsed) {
            m_shared = Entry(m_limits.summaryInterval);
            m_shared.dueAt = now;
            m_sharedUsed = true;
        }
        verdict = charge(sharedName, m_shared, now);
    }
    lines.insert(lines.end(), verdict.lines.begin(), verdict.lines.end());
    verdict.lines = std::move(lines);
    return verdict;
}

AuthThrottle::Clock::time_point AuthThrottle::takeTurn(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point answerAt =
        earliest(m_all.dueAt, m_limits.allInterval, m_limits.allFreeFailures, now);
    m_all.dueAt = afterAnswer(m_all.dueAt, m_limits.allInterval, answerAt);
    return answerAt;
}

std::size_t AuthThrottle::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

// The address's pace, as a generic cell rate. A failure is logged each while
// both the address and all addresses have free ones left; otherwise it is
// counted in the summary of the address, or of all addresses when the
// address still had free ones.
AuthThrottle::Verdict AuthThrottle::charge(const QString& name, Entry& entry, Clock::time_point now)
{
    Verdict verdict;
    verdict.answerAt = earliest(entry.dueAt, m_limits.interval, m_limits.freeFailures, now);
    entry.dueAt = afterAnswer(entry.dueAt, m_limits.interval, verdict.answerAt);

    if (entry.logged < m_limits.freeFailures) {
        ++entry.logged;
        if (m_all.logged < m_limits.allFreeFailures) {
            ++m_all.logged;
            return verdict;
        }
        verdict.logEach = false;
        count(QStringLiteral("Wrong auth codes from %1: further ones are logged once per %2 s"),
              allName, m_all, now, verdict.lines);
        return verdict;
    }
    verdict.logEach = false;
    count(QStringLiteral("Wrong auth codes from %1: further ones are answered "
                         "after a delay and logged once per %2 s"),
          name, entry, now, verdict.lines);
    return verdict;
}

// Counts a failure that is not logged each: a notice the first time, then a
// summary at most once per summary interval.
void AuthThrottle::count(const QString& notice, const QString& name, Entry& entry,
                         Clock::time_point now, std::vector<QString>& lines) const
{
    if (entry.summary.fresh()) {
        entry.summary.sent(now);
        lines.push_back(notice.arg(name, seconds(m_limits.summaryInterval)));
    }
    entry.summary.hold();
    if (entry.summary.due(now))
        summarise(name, entry, now, lines);
}

void AuthThrottle::summarise(const QString& name, Entry& entry, Clock::time_point now,
                             std::vector<QString>& lines) const
{
    if (entry.summary.held() == 0)
        return;
    const QString span = seconds(entry.summary.sinceLast(now));
    lines.push_back(QStringLiteral("Refused %1 more wrong auth codes from %2 in %3 s")
                        .arg(entry.summary.sent(now))
                        .arg(name, span));
}

void AuthThrottle::forgetIdle(Clock::time_point now, std::vector<QString>& lines)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.dueAt + m_limits.forgetAfter <= now) {
            summarise(QString::fromStdString(it->first), it->second, now, lines);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    if (m_sharedUsed && m_shared.dueAt + m_limits.forgetAfter <= now) {
        summarise(sharedName, m_shared, now, lines);
        m_sharedUsed = false;
    }
    if (m_all.logged > 0 && m_all.dueAt + m_limits.forgetAfter <= now) {
        summarise(allName, m_all, now, lines);
        m_all = Entry(m_limits.summaryInterval);
    }
}
