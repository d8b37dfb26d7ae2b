#pragma once

#include "LogLevel.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace Nvx::Util {

class AbstractAppender;
class LogTime;
class LoggerPrivate;

// The process-wide logger: Qt messages become records for the registered appenders.
class Logger {
public:
    Logger();
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    static QString levelToString(LogLevel level);

    // The process-wide logger, created (and the Qt message handler installed) on first use.
    static Logger* instance();

    // Takes ownership of the appender.
    void registerAppender(AbstractAppender* appender);

    void write(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
               const char* function, const char* category, const QString& message);

private:
    friend void handleQtMessage(QtMsgType type, const QMessageLogContext& context,
                                const QString& message);

    template <typename Time>
    void writeRecord(Time time, LogLevel level, const char* file, int line, const char* function,
                     const char* category, const QString& message);

    std::unique_ptr<LoggerPrivate> d;
};

Logger* loggerInstance();

void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

void destroyGlobalLogger();

} // namespace Nvx::Util
