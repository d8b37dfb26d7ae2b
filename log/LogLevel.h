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

} // namespace Nvx::Util
