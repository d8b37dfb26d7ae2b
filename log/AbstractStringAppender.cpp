#include "AbstractStringAppender.h"

#include "LogRecord.h"
#include "RecordFormat.h"

#include <QTextCodec>

#include <string>

namespace Nvx::Util {

namespace {

constexpr int utf8Mib = 106;

// Buffers for record texts, kept from record to record so their capacity is reused. A record
// formatted while the thread's own objects are destroyed (at exit) finds the flag set and
// uses buffers of its own.
thread_local bool threadBuffersGone = false;
struct ThreadBuffers {
    QString text;
    std::string bytes;
    ~ThreadBuffers() { threadBuffersGone = true; }
};
thread_local ThreadBuffers threadBuffers;

} // namespace

AbstractStringAppender::AbstractStringAppender()
{
    setFormat(
        QStringLiteral("%{time}{yyyy-MM-ddTHH:mm:ss.zzz} [%{type:-7}] <%{function}> %{message}\n"));
}

AbstractStringAppender::~AbstractStringAppender() = default;

void AbstractStringAppender::setFormat(const QString& format)
{
    auto recordFormat = std::make_shared<const RecordFormat>(format);
    QWriteLocker locker(&m_formatLock);
    m_format = format;
    m_recordFormat = std::move(recordFormat);
}

QString AbstractStringAppender::format() const
{
    QReadLocker locker(&m_formatLock);
    return m_format;
}

std::shared_ptr<const RecordFormat> AbstractStringAppender::recordFormat(const QString& text) const
{
    {
        QReadLocker locker(&m_formatLock);
        if (m_recordFormat->text() == text)
            return m_recordFormat;
    }
    QMutexLocker locker(&m_otherFormatMutex);
    if (!m_otherFormat || m_otherFormat->text() != text)
        m_otherFormat = std::make_shared<const RecordFormat>(text);
    return m_otherFormat;
}

QString AbstractStringAppender::formatRecord(const QDateTime& timeStamp, LogLevel level,
                                             const char* file, int line, const char* function,
                                             const QString& category, const QString& message) const
{
    const LogRecord record(timeStamp, level, file, line, function, category, message);
    QString text;
    recordFormat(format())->appendTo(text, record);
    return text;
}

std::string_view AbstractStringAppender::formatRecord(const LogRecord& record,
                                                      const QTextCodec* codec) const
{
    const QString formatText = format();
    if (const auto done = record.formatted(formatText, codec))
        return *done;

    std::string& bytes = threadBuffersGone ? record.exitBuffer() : threadBuffers.bytes;
    const std::shared_ptr<const RecordFormat> recordFormat = this->recordFormat(formatText);

    // Most records are ASCII from end to end, which UTF-8 encodes as it is: then the bytes are
    // made directly. Anything else goes through the codec.
    bytes.clear();
    if (!(codec && codec->mibEnum() == utf8Mib && recordFormat->appendAsciiTo(bytes, record))) {
        QString exitText;
        QString& text = threadBuffersGone ? exitText : threadBuffers.text;
        text.resize(0);
        recordFormat->appendTo(text, record);
        const QByteArray encoded = codec ? codec->fromUnicode(text) : text.toLatin1();
        bytes.assign(encoded.constData(), size_t(encoded.size()));
    }

    const std::string_view view(bytes);
    record.setFormatted(formatText, codec, view);
    return view;
}

} // namespace Nvx::Util
