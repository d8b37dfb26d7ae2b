#pragma once

#include "AbstractAppender.h"
#include "Logger.h"

#include <cstdio>

namespace Nvx::Util::Test {

// Prints each record it receives to standard output as "level|category|message|function",
// with the category shown as (null) when the record has none; says so when deleted.
class RecordingAppender : public AbstractAppender {
public:
    ~RecordingAppender() override
    {
        std::printf("deleted\n");
        std::fflush(stdout);
    }

protected:
    void append(const QDateTime&, LogLevel level, const char*, int, const char* function,
                const QString& category, const QString& message) override
    {
        const QString line = QStringLiteral("%1|%2|%3|%4\n")
                                 .arg(Logger::levelToString(level),
                                      category.isNull() ? QStringLiteral("(null)") : category,
                                      message, QString::fromLatin1(function));
        std::fputs(line.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
};

} // namespace Nvx::Util::Test
