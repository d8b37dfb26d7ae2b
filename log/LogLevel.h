#pragma once

#include <QtGlobal>

namespace Nvx::Util {

// Severity of a log record; records below an appender's threshold are dropped.
enum class LogLevel : qint32 {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
};

// The level's name as records show it (ASCII); null for a value outside the levels.
inline const char* levelName(LogLevel level)
{
    static const char* const names[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal"};
    const auto value = static_cast<qint32>(level);
    return value >= 0 && value < qint32(sizeof names / sizeof *names) ? names[value] : nullptr;
}

} // namespace Nvx::Util
