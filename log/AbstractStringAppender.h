#pragma once

#include "AbstractAppender.h"

#include <QMutex>
#include <QReadWriteLock>
#include <QString>

#include <memory>
#include <string_view>

class QTextCodec;

namespace Nvx::Util {

class RecordFormat;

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

    // The record's text by format(), encoded by the codec (Latin-1 without one), as
    // QTextCodec::fromUnicode gives it. If an earlier appender of the same record has made it
    // with the same format and codec, that text is taken. The text lives in a buffer of the
    // calling thread: it stays valid until the thread's next formatRecord.
    std::string_view formatRecord(const LogRecord& record, const QTextCodec* codec) const;

private:
    // The format read from its text: the stored one, or the one last read for another text.
    std::shared_ptr<const RecordFormat> recordFormat(const QString& text) const;

    QString m_format;
    std::shared_ptr<const RecordFormat> m_recordFormat; // m_format, read
    mutable QReadWriteLock m_formatLock;
    mutable QMutex m_otherFormatMutex;
    mutable std::shared_ptr<const RecordFormat> m_otherFormat;
};

} // namespace Nvx::Util
