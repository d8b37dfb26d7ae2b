#include "auth/AuthThrottle.h"

#include <algorithm>

namespace {

const QString sharedName = QStringLiteral("other addresses");

QString seconds(AuthThrottle::Clock::duration d)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

} // namespace

AuthThrottle::AuthThrottle(const Limits& limits) : m_limits(limits) {}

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
            Entry fresh;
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
            m_shared = Entry();
            m_shared.dueAt = now;
            m_sharedUsed = true;
        }
        verdict = charge(sharedName, m_shared, now);
    }
    lines.insert(lines.end(), verdict.lines.begin(), verdict.lines.end());
    verdict.lines = std::move(lines);
    return verdict;
}

std::size_t AuthThrottle::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

// Generic cell rate: each failure moves dueAt one interval on; the first
// freeFailures fit in the tolerance and are answered at once.
AuthThrottle::Verdict AuthThrottle::charge(const QString& name, Entry& entry, Clock::time_point now)
{
    const Clock::duration tolerance = m_limits.interval * std::max(m_limits.freeFailures - 1, 0);
    Verdict verdict;
    verdict.answerAt = std::max(now, entry.dueAt - tolerance);
    entry.dueAt = std::max(entry.dueAt, now) + m_limits.interval;

    if (entry.logged < m_limits.freeFailures) {
        ++entry.logged;
        return verdict;
    }
    verdict.logEach = false;
    if (!entry.noticed) {
        entry.noticed = true;
        entry.summaryStart = now;
        verdict.lines.push_back(
            QStringLiteral("Wrong auth codes from %1: further ones are answered "
                           "after a delay and logged once per %2 s")
                .arg(name, seconds(m_limits.summaryInterval)));
    }
    ++entry.unlogged;
    if (now - entry.summaryStart >= m_limits.summaryInterval)
        summarise(name, entry, now, verdict.lines);
    return verdict;
}

void AuthThrottle::summarise(const QString& name, Entry& entry, Clock::time_point now,
                             std::vector<QString>& lines) const
{
    if (entry.unlogged == 0)
        return;
    lines.push_back(QStringLiteral("Refused %1 more wrong auth codes from %2 in %3 s")
                        .arg(entry.unlogged)
                        .arg(name, seconds(now - entry.summaryStart)));
    entry.unlogged = 0;
    entry.summaryStart = now;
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
}
