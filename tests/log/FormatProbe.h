#pragma once

#include "AbstractStringAppender.h"

namespace Nvx::Util::Test {

// Gives the tests both formatters of a string appender: to text, and to bytes.
class FormatProbe : public AbstractStringAppender {
public:
    using AbstractStringAppender::formatRecord;

protected:
    void append(const QDateTime&, LogLevel, const char*, int, const char*, const QString&,
                const QString&) override
    {
    }
};

} // namespace Nvx::Util::Test
