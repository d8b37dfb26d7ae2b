/*
 * Keeps one global logger behind a read-write lock; it is created on first use together with the
 * Qt message handler and deleted by a post routine when the core application goes away. Each Qt
 * message becomes a level and category and is written under the read lock, so deletion waits for
 * writes in progress. writeRecord builds one LogRecord that each registered appender gets in turn
 * under the logger's mutex. A record that cannot reach appenders is printed as a plain line on
 * standard error, and a Fatal record aborts the process afterwards.
 */
#include "Logger.h"

#include "AbstractAppender.h"
#include "AbstractStringAppender.h"
#include "LogRecord.h"
#include "LogTime.h"

#include <QCoreApplication>
#include <QMutex>
#include <QReadWriteLock>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace Nvx::Util {

class LoggerPrivate {
public:
    std::vector<std::unique_ptr<AbstractAppender>> appenders;
    QMutex mutex;
};

namespace {

QReadWriteLock globalLock;
// Owned here; deleted by destroyGlobalLogger when the core application goes away.
Logger* globalLogger = nullptr;
// Set by the first write that found no appenders, so the notice is printed once per process.
std::atomic<bool> noAppendersReported{false};

void printLine(const QByteArray& text)
{
    std::fputs(text.constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

LogLevel levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogLevel::Debug;
    case QtWarningMsg:
        return LogLevel::Warning;
    case QtCriticalMsg:
        return LogLevel::Error;
    case QtFatalMsg:
        return LogLevel::Fatal;
    case QtInfoMsg:
        return LogLevel::Info;
    }
    // Any type value outside the five named ones is treated as a warning.
    return LogLevel::Warning;
}

} // namespace

Logger::Logger() : d(std::make_unique<LoggerPrivate>()) {}

Logger::~Logger()
{
    // Appenders are destroyed one by one in registration order while the mutex keeps writers out.
    QMutexLocker locker(&d->mutex);
    for (auto& appender : d->appenders)
        appender.reset();
    d->appenders.clear();
}

QString Logger::levelToString(LogLevel level)
{
    return QString::fromLatin1(levelName(level));
}

Logger* Logger::instance()
{
    {
        // Once the logger exists, readers run side by side. The write lock below is taken only
        // while it is still missing, and the check is repeated under it because another thread may
        // have created it in between.
        QReadLocker locker(&globalLock);
        if (globalLogger)
            return globalLogger;
    }

    QWriteLocker locker(&globalLock);
    if (!globalLogger) {
        globalLogger = new Logger;
        qInstallMessageHandler(handleQtMessage);
        qAddPostRoutine(destroyGlobalLogger);
    }
    return globalLogger;
}

Logger* loggerInstance()
{
    return Logger::instance();
}

void Logger::registerAppender(AbstractAppender* appender)
{
    QMutexLocker locker(&d->mutex);
    for (const auto& registered : d->appenders) {
        // The same pointer twice is refused by identity, and the call returns without taking it.
        if (registered.get() == appender) {
            printLine("Trying to register appender that was already registered");
            return;
        }
    }
    d->appenders.emplace_back(appender);
}

void Logger::write(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                   const char* function, const char* category, const QString& message)
{
    writeRecord(timeStamp, level, file, line, function, category, message);
}

// Time is a QDateTime a caller gave or the LogTime the message handler took.
template <typename Time>
void Logger::writeRecord(Time time, LogLevel level, const char* file, int line,
                         const char* function, const char* category, const QString& message)
{
    QMutexLocker locker(&d->mutex);

    const QString categoryName = QString::fromLatin1(category);
    bool written = false;
    // Only the default category, which arrives here as an empty name, reaches the appenders; any
    // named one is printed as a plain line instead.
    if (categoryName.isEmpty()) {
        if (!d->appenders.empty()) {
            // One record, so one time stamp and one text per format, for all appenders.
            const LogRecord record(std::move(time), level, file, line, function, categoryName,
                                   message);
            for (const auto& appender : d->appenders)
                appender->write(record);
            written = true;
        } else if (!noAppendersReported.exchange(true)) {
            printLine("No appenders registered with logger");
        }
    } else {
        printLine("No appenders assotiated with category " + categoryName.toLocal8Bit());
    }

    if (!written) {
        // The level is padded with spaces on the right to seven columns, so Info gives "[Info   ]
        // <name> text".
        const QString text =
            QStringLiteral("[%1] <%2> %3")
                .arg(QStringLiteral("%1").arg(levelToString(level), -7, QLatin1Char(' ')),
                     AbstractStringAppender::shortFunctionName(function), message);
        printLine(text.toLocal8Bit());
    }

    if (level == LogLevel::Fatal)
        std::abort();
}

void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const LogLevel level = levelOf(type);
    // Latin-1 text equals "default" exactly when its bytes do.
    const char* category = context.category && std::strcmp(context.category, "default") == 0
                               ? nullptr
                               : context.category;

    // The global lock is held for reading across the write, so the logger cannot be
    // destroyed under a record another thread is writing.
    for (;;) {
        {
            QReadLocker locker(&globalLock);
            if (globalLogger) {
                globalLogger->writeRecord(LogTime::now(), level, context.file, context.line,
                                          context.function, category, message);
                return;
            }
        }
        // A read lock cannot be turned into a write lock, so the logger is created under
        // instance()'s write lock, and the loop then writes under a fresh read lock.
        Logger::instance();
    }
}

void destroyGlobalLogger()
{
    QWriteLocker locker(&globalLock);
    delete globalLogger;
    globalLogger = nullptr;
}

} // namespace Nvx::Util
