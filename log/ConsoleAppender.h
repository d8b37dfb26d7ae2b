#pragma once

#include "AbstractStringAppender.h"

namespace Nvx::Util {

// Writes each record to the standard error stream.
class ConsoleAppender : public AbstractStringAppender {
public:
    ConsoleAppender();
    ~ConsoleAppender() override;

    // QT_MESSAGE_PATTERN, when set and not empty, wins over the stored format.
    QString format() const override;

protected:
    void append(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                const char* function, const QString& category, const QString& message) override;
    void appendRecord(const LogRecord& record) override;
};

} // namespace Nvx::Util
