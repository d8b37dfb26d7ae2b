#include "ConsoleAppender.h"

#include <cstdio>

namespace Nvx::Util {

ConsoleAppender::ConsoleAppender()
{
    setFormat(QStringLiteral("[%{type:-7}] <%{function}> %{message}\n"));
}

ConsoleAppender::~ConsoleAppender() = default;

QString ConsoleAppender::format() const
{
    const QString pattern = QString::fromLocal8Bit(qgetenv("QT_MESSAGE_PATTERN"));
    if (!pattern.isEmpty())
        return pattern + QLatin1Char('\n');
    return AbstractStringAppender::format();
}

void ConsoleAppender::append(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                             const char* function, const QString& category, const QString& message)
{
    const QByteArray text =
        formatRecord(timeStamp, level, file, line, function, category, message).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace Nvx::Util
