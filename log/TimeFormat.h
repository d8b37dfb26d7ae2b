#pragma once

#include "LogTime.h"
#include "TextSink.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <vector>

namespace Nvx::Util {

// A Qt date-time format (QDateTime::toString) ready for many records: what a local second
// gives is worked out once per second, and only the milliseconds are added per record.
// Safe to use from any thread.
class TimeFormat {
public:
    explicit TimeFormat(const QString& format);

    TimeFormat(const TimeFormat&) = delete;
    TimeFormat& operator=(const TimeFormat&) = delete;

    const QString& format() const { return m_format; }

    enum class Result {
        Appended,
        Null,    // the text would be null; nothing was appended
        Refused, // the sink refused the text
    };
    // Appends time.toDateTime().toString(format()) to a sink of TextSink.h.
    template <typename Sink> Result appendTo(Sink& sink, const LogTime& time) const;

private:
    void refreshIfNeeded(const LocalSecond& second) const;
    const FixedText& millisecondText(size_t run, int ms) const;

    QString m_format;
    // The format with each run of 'z' (the milliseconds) replaced by m_marker, a character
    // that the format itself does not hold.
    QString m_marked;
    QChar m_marker;
    std::vector<QString> m_millisecondRuns;

    mutable QMutex m_mutex;       // guards the rest
    mutable quint64 m_serial = 0; // LocalSecond the pieces belong to
    mutable bool m_null = false;
    mutable bool m_unsplit = false;          // the second's text did not split at the markers
    mutable std::vector<FixedText> m_pieces; // the second's text around the millisecond runs
    mutable std::vector<std::vector<FixedText>> m_millisecondTexts; // [run][ms], made on demand
};

} // namespace Nvx::Util
