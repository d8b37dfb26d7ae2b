/*
 * Builds the record from either a LogTime or a QDateTime, keeping only the one given. It caches
 * both the derived local time stamp and one formatted text, together with the format and codec
 * that made it.
 */
#include "LogRecord.h"

#include <utility>

namespace Nvx::Util {

LogRecord::LogRecord(LogTime time, LogLevel level, const char* file, int line, const char* function,
                     const QString& category, const QString& message)
    : m_logTime(std::move(time)), m_level(level), m_file(file), m_line(line), m_function(function),
      m_category(category), m_message(message)
{
}

LogRecord::LogRecord(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                     const char* function, const QString& category, const QString& message)
    : m_timeStamp(timeStamp), m_level(level), m_file(file), m_line(line), m_function(function),
      m_category(category), m_message(message)
{
}

const QDateTime& LogRecord::timeStamp() const
{
    // For a record built from a QDateTime, m_timeStamp is already set, so the empty m_logTime is
    // never reached.
    if (!m_timeStamp)
        m_timeStamp = m_logTime->toDateTime();
    return *m_timeStamp;
}

std::optional<std::string_view> LogRecord::formatted(const QString& format,
                                                     const QTextCodec* codec) const
{
    // Codecs match by pointer and formats by full text; any difference means the caller formats
    // afresh.
    if (m_formatted && m_formattedCodec == codec && m_formattedBy == format)
        return m_formatted;
    return std::nullopt;
}

void LogRecord::setFormatted(const QString& format, const QTextCodec* codec,
                             std::string_view text) const
{
    m_formattedBy = format;
    m_formattedCodec = codec;
    m_formatted = text;
}

} // namespace Nvx::Util
