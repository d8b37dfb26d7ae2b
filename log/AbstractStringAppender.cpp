#include "AbstractStringAppender.h"

#include "Logger.h"

#include <QCoreApplication>
#include <QThread>

namespace Nvx::Util {

namespace {

const QString defaultTimeFormat = QStringLiteral("HH:mm:ss.zzz");

// The value of one token; a null name or one outside the table is echoed after '%'.
QString tokenValue(const QString& name, const QDateTime& timeStamp, LogLevel level,
                   const char* file, int line, const char* function, const QString& category,
                   const QString& message)
{
    if (name == QLatin1String("type"))
        return Logger::levelToString(level);
    if (name == QLatin1String("Type"))
        return Logger::levelToString(level).toUpper();
    if (name == QLatin1String("typeOne"))
        return Logger::levelToString(level).left(1).toLower();
    if (name == QLatin1String("TypeOne"))
        return Logger::levelToString(level).left(1).toUpper();
    if (name == QLatin1String("File"))
        return QString::fromLatin1(file);
    if (name == QLatin1String("file"))
        return QString::fromLatin1(file).section(QLatin1Char('/'), -1);
    if (name == QLatin1String("line"))
        return QString::number(line);
    if (name == QLatin1String("Function"))
        return QString::fromLatin1(function);
    if (name == QLatin1String("function"))
        return AbstractStringAppender::shortFunctionName(function);
    if (name == QLatin1String("message"))
        return message;
    if (name == QLatin1String("category"))
        return category;
    if (name == QLatin1String("pid"))
        return QString::number(QCoreApplication::applicationPid());
    if (name == QLatin1String("appname"))
        return QCoreApplication::applicationName();
    if (name == QLatin1String("threadid"))
        return QLatin1String("0x") +
               QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
    if (name == QLatin1String("time"))
        return timeStamp.toString(defaultTimeFormat);
    return QLatin1Char('%') + name;
}

} // namespace

AbstractStringAppender::AbstractStringAppender()
    : m_format(QStringLiteral(
          "%{time}{yyyy-MM-ddTHH:mm:ss.zzz} [%{type:-7}] <%{function}> %{message}\n"))
{
}

AbstractStringAppender::~AbstractStringAppender() = default;

void AbstractStringAppender::setFormat(const QString& format)
{
    QWriteLocker locker(&m_formatLock);
    m_format = format;
}

QString AbstractStringAppender::format() const
{
    QReadLocker locker(&m_formatLock);
    return m_format;
}

QString AbstractStringAppender::formatRecord(const QDateTime& timeStamp, LogLevel level,
                                             const char* file, int line, const char* function,
                                             const QString& category, const QString& message) const
{
    const QString f = format();
    const int n = f.size();
    QString result;
    result.reserve(n + message.size() + 64);

    int i = 0;
    while (i < n) {
        if (f.at(i) != QLatin1Char('%') || i + 2 >= n) {
            result.append(f.at(i));
            ++i;
            continue;
        }

        // A token: the character after '%' (normally '{') is skipped unseen.
        i += 2;
        QString name;
        int width = 0;
        if (f.at(i).isLetter()) {
            const int start = i;
            while (i < n && f.at(i).isLetter())
                ++i;
            name = f.mid(start, i - start);
            if (i < n && f.at(i) == QLatin1Char(':')) {
                ++i;
                if (i < n && (f.at(i).isDigit() || f.at(i).category() == QChar::Punctuation_Dash)) {
                    const int widthStart = i;
                    ++i;
                    while (i < n && f.at(i).isDigit())
                        ++i;
                    width = f.mid(widthStart, i - widthStart).toInt();
                }
            }
        }

        QString value;
        if (name == QLatin1String("time")) {
            if (i + 1 < n && f.at(i + 1) == QLatin1Char('{')) {
                const int close = f.indexOf(QLatin1Char('}'), i + 3);
                if (close >= 0) {
                    value = timeStamp.toString(f.mid(i + 2, close - (i + 2)));
                    i = close;
                }
            }
            if (value.isNull())
                value = timeStamp.toString(defaultTimeFormat);
        } else {
            value = tokenValue(name, timeStamp, level, file, line, function, category, message);
        }

        result.append(QStringLiteral("%1").arg(value, width, QLatin1Char(' ')));
        ++i; // the token's closing '}'
    }
    return result;
}

} // namespace Nvx::Util
