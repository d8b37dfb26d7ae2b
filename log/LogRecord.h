#pragma once

#include "LogLevel.h"
#include "LogTime.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

class QTextCodec;

namespace Nvx::Util {

// One record on its way through the appenders: the seven values of a record, with the time
// stamp either from the clock cache or as a caller gave it. It refers to the caller's strings
// and lives only for the one write; all appenders of a write share it on the writing thread.
class LogRecord {
public:
    LogRecord(LogTime time, LogLevel level, const char* file, int line, const char* function,
              const QString& category, const QString& message);
    LogRecord(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
              const char* function, const QString& category, const QString& message);

    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    // Null when the caller gave a QDateTime.
    const LogTime* logTime() const { return m_logTime ? &*m_logTime : nullptr; }
    // The time stamp as a local QDateTime, worked out on first use and kept.
    const QDateTime& timeStamp() const;

    LogLevel level() const { return m_level; }
    const char* file() const { return m_file; }
    int line() const { return m_line; }
    const char* function() const { return m_function; }
    const QString& category() const { return m_category; }
    const QString& message() const { return m_message; }

    // The record's text by one format in one encoding, once some appender has made it, for
    // as long as the text it refers to lives; nothing otherwise. Lets appenders with the same
    // format share the work.
    std::optional<std::string_view> formatted(const QString& format, const QTextCodec* codec) const;
    void setFormatted(const QString& format, const QTextCodec* codec, std::string_view text) const;
    // Holds a formatted text for the record when the thread's own buffers are gone (at exit).
    std::string& exitBuffer() const { return m_exitBuffer; }

private:
    std::optional<LogTime> m_logTime;
    mutable std::optional<QDateTime> m_timeStamp;
    LogLevel m_level;
    const char* m_file;
    int m_line;
    const char* m_function;
    const QString& m_category;
    const QString& m_message;

    mutable QString m_formattedBy;
    mutable const QTextCodec* m_formattedCodec = nullptr;
    mutable std::optional<std::string_view> m_formatted;
    mutable std::string m_exitBuffer;
};

} // namespace Nvx::Util
