/*
 * Sending restarts the count; note builds on due, hold and sent.
 */
#include "logging/PacedLine.h"

long long PacedLine::sent(Clock::time_point now)
{
    started_ = true;
    last_ = now;
    const long long before = held_;
    held_ = 0;
    return before;
}

std::optional<QString> PacedLine::note(Clock::time_point now, const QString& line)
{
    if (!due(now)) {
        hold();
        return std::nullopt;
    }
    const long long before = sent(now);
    if (before == 0)
        return line;
    // Example: with 3 held back, the line gains " (3 more since the last such line)".
    return QString("%1 (%2 more since the last such line)").arg(line).arg(before);
}
