#pragma once

#include <QString>

namespace Nvx::Util {

// Sets up the system's logging: the record format, the log file path and the two appenders.
class LogManager {
public:
    static void setLogFormat(const QString& format);
    static void addConsoleAppender();
    static void addRollingFileAppender();
    static QString logFilePath();

private:
    LogManager();
    static LogManager& self();

    QString m_format;
    QString m_logFilePath;
};

} // namespace Nvx::Util
