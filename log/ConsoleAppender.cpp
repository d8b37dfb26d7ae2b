#include "ConsoleAppender.h"

#include "LogRecord.h"

#include <QTextCodec>

#include <cstdio>

namespace Nvx::Util {

ConsoleAppender::ConsoleAppender()
{
    setFormat(QStringLiteral("[%{type:-7}] <%{function}> %{message}\n"));
}

ConsoleAppender::~ConsoleAppender() = default;

QString ConsoleAppender::format() const
{
    // Asked for every record; the test spares the copy while the variable is unset.
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        return AbstractStringAppender::format();
    const QString pattern = QString::fromLocal8Bit(qgetenv("QT_MESSAGE_PATTERN"));
    if (!pattern.isEmpty())
        return pattern + QLatin1Char('\n');
    return AbstractStringAppender::format();
}

void ConsoleAppender::append(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                             const char* function, const QString& category, const QString& message)
{
    appendRecord(LogRecord(timeStamp, level, file, line, function, category, message));
}

void ConsoleAppender::appendRecord(const LogRecord& record)
{
    // The local 8-bit encoding, as QString::toLocal8Bit gives it.
    const std::string_view text = formatRecord(record, QTextCodec::codecForLocale());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace Nvx::Util
