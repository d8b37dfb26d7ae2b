/*
 * Holds one process-wide pair of settings, the record format and the log file path, made on first
 * use, and hands them to each appender it creates and registers with the global logger. Because
 * the format is copied into each appender when it is made, setLogFormat affects only appenders
 * added after it.
 */
#include "LogManager.h"

#include "ConsoleAppender.h"
#include "Logger.h"
#include "RollingFileAppender.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <memory>

namespace Nvx::Util {

LogManager::LogManager()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::CacheLocation);
    // No cache location at all: fall back to the temporary directory.
    const QString cacheDir = locations.isEmpty() ? QDir::tempPath() : locations.first();
    if (!QDir(cacheDir).exists())
        QDir().mkpath(cacheDir);

    const QString fileName = QStringLiteral("%1.log").arg(QCoreApplication::applicationName());
    // For an application named Viewer and a cache directory /home/u/.cache/Viewer, the path is
    // /home/u/.cache/Viewer/Viewer.log, with the platform's separator between directory and file.
    m_logFilePath = QStringLiteral("%1%2%3").arg(cacheDir, QString(QDir::separator()), fileName);
    m_format = QStringLiteral(
        "%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-7}] [%{file:-20} %{function:-35} %{line}] "
        "%{message}\n");
}

LogManager& LogManager::self()
{
    static LogManager manager;
    return manager;
}

void LogManager::setLogFormat(const QString& format)
{
    self().m_format = format;
}

void LogManager::addConsoleAppender()
{
    LogManager& manager = self();
    auto appender = std::make_unique<ConsoleAppender>();
    appender->setFormat(manager.m_format);
    // The logger takes ownership, so the unique_ptr gives up the appender only on handing it over.
    loggerInstance()->registerAppender(appender.release());
}

void LogManager::addRollingFileAppender()
{
    LogManager& manager = self();
    auto appender = std::make_unique<RollingFileAppender>(manager.m_logFilePath);
    appender->setFormat(manager.m_format);
    appender->setMaxFileCount(5);
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);
    loggerInstance()->registerAppender(appender.release());
}

QString LogManager::logFilePath()
{
    return QDir::toNativeSeparators(self().m_logFilePath);
}

} // namespace Nvx::Util
