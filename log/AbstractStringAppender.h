#pragma once

#include "AbstractAppender.h"

#include <QReadWriteLock>
#include <QString>

namespace Nvx::Util {

// An appender that writes each record as text built from a %{...} format.
class AbstractStringAppender : public AbstractAppender {
public:
    AbstractStringAppender();
    ~AbstractStringAppender() override;

    void setFormat(const QString& format);
    virtual QString format() const;

    // Bare qualified name of a compiler function signature.
    static QString shortFunctionName(const char* function);

protected:
    QString formatRecord(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                         const char* function, const QString& category,
                         const QString& message) const;

private:
    QString m_format;
    mutable QReadWriteLock m_formatLock;
};

} // namespace Nvx::Util
