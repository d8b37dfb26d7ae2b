/*
 * Parses a %{name} format text once into a list of items (runs of literal text, and tokens with an
 * optional width and time format), then renders a record by walking that list. The same render
 * serves two sinks: UTF-16 into a QString, and ASCII into a std::string. With the ASCII sink, a
 * refused append stops the walk and reports false so the caller can take the UTF-16 path. Each
 * item's output is padded by padField from the sink size measured before it.
 */
#include "RecordFormat.h"

#include "AbstractStringAppender.h"
#include "LogLevel.h"
#include "LogRecord.h"
#include "TextSink.h"

#include <QCoreApplication>
#include <QThread>

#include <charconv>
#include <cstring>

namespace Nvx::Util {

namespace {

// Appends a time stamp by the format; the record's LogTime when it has one.
template <typename Sink>
TimeFormat::Result appendTime(Sink& sink, const TimeFormat& format, const LogRecord& record)
{
    // A LogTime uses the time format's own rendering. A record built from a QDateTime is converted
    // by QDateTime::toString, and a null result is reported as Null rather than appended.
    if (const LogTime* time = record.logTime())
        return format.appendTo(sink, *time);
    const QString text = record.timeStamp().toString(format.format());
    if (text.isNull())
        return TimeFormat::Result::Null;
    return sink.append(text) ? TimeFormat::Result::Appended : TimeFormat::Result::Refused;
}

template <typename Sink, typename Number>
bool appendNumber(Sink& sink, Number number, int base = 10)
{
    // Twenty-four characters hold any 64-bit value with its sign in base 10 or in base 16.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number, base);
    return sink.append(std::string_view(digits, size_t(result.ptr - digits)));
}

} // namespace

RecordFormat::RecordFormat(const QString& format)
    : m_text(format), m_defaultTime(QStringLiteral("HH:mm:ss.zzz"))
{
    static const std::pair<const char*, Token> names[] = {
        {"time", Token::Time},
        {"type", Token::Type},
        {"Type", Token::TypeUpper},
        {"typeOne", Token::TypeOneLower},
        {"TypeOne", Token::TypeOneUpper},
        {"File", Token::FileWhole},
        {"file", Token::FileName},
        {"line", Token::Line},
        {"Function", Token::FunctionWhole},
        {"function", Token::FunctionShort},
        {"message", Token::Message},
        {"category", Token::Category},
        {"pid", Token::Pid},
        {"appname", Token::AppName},
        {"threadid", Token::ThreadId},
    };

    const QString& f = format;
    const int n = f.size();
    QString literal;
    auto flushLiteral = [&] {
        if (!literal.isEmpty())
            m_items.push_back(Item{Token::Text, 0, FixedText(literal), nullptr});
        literal.clear();
    };

    int i = 0;
    while (i < n) {
        // A '%' among the last two characters is kept as literal text, since no token fits there.
        if (f.at(i) != QLatin1Char('%') || i + 2 >= n) {
            literal += f.at(i);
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
            // For "%{type:-7}", the name ends at ':', and "-7" is read from the dash through the
            // digits, so width is -7; a lone '-' with no digits gives 0.
            if (i < n && f.at(i) == QLatin1Char(':')) {
                ++i;
                if (i < n && (f.at(i).isDigit() || f.at(i).category() == QChar::Punctuation_Dash)) {
                    const int widthStart = i;
                    ++i;
                    while (i < n && f.at(i).isDigit())
                        ++i;
                    width = f.midRef(widthStart, i - widthStart).toInt();
                }
            }
        }

        Item item{Token::Unknown, width, FixedText(), nullptr};
        for (const auto& [tokenName, token] : names) {
            if (name == QLatin1String(tokenName)) {
                item.token = token;
                break;
            }
        }
        // An unknown name is reproduced as '%' and the name, so "%{foo}" renders as "%foo".
        if (item.token == Token::Unknown)
            item.text = FixedText(QLatin1Char('%') + name);
        // In "%{time}{HH:mm}", i sits on the token's '}' at index 6, so '{' is at 7 and the format
        // starts at 8, with the search for its '}' starting at 9. The format becomes "HH:mm", and
        // i moves to its '}' at 13, which the ++i below skips. Without a closing '}', the braces
        // stay literal text and the default time format applies.
        if (item.token == Token::Time && i + 1 < n && f.at(i + 1) == QLatin1Char('{')) {
            const int close = f.indexOf(QLatin1Char('}'), i + 3);
            if (close >= 0) {
                item.time = std::make_unique<TimeFormat>(f.mid(i + 2, close - (i + 2)));
                i = close;
            }
        }
        // Pending literal text is pushed first so the items keep the order of the format text.
        flushLiteral();
        m_items.push_back(std::move(item));
        ++i; // the token's closing '}'
    }
    flushLiteral();
}

void RecordFormat::appendTo(QString& out, const LogRecord& record) const
{
    Utf16Sink sink(out);
    render(sink, record);
}

bool RecordFormat::appendAsciiTo(std::string& out, const LogRecord& record) const
{
    AsciiSink sink(out);
    return render(sink, record);
}

template <typename Sink> bool RecordFormat::render(Sink& sink, const LogRecord& record) const
{
    for (const Item& item : m_items) {
        // The size is taken per item so padding measures that item's output alone.
        const qint64 start = sink.size();
        if (!appendValue(sink, item, record))
            return false;
        padField(sink, start, item.width);
    }
    return true;
}

template <typename Sink>
bool RecordFormat::appendValue(Sink& sink, const Item& item, const LogRecord& record) const
{
    using Result = TimeFormat::Result;
    switch (item.token) {
    case Token::Text:
    case Token::Unknown:
        return sink.append(item.text);
    case Token::Time:
        // A format of its own that gives a null text falls back to the default one.
        if (item.time) {
            const Result result = appendTime(sink, *item.time, record);
            if (result != Result::Null)
                return result == Result::Appended;
        }
        // The default format's Null result still counts as success and leaves the field empty.
        return appendTime(sink, m_defaultTime, record) != Result::Refused;
    case Token::Type:
        return sink.append(latin1View(levelName(record.level())));
    case Token::TypeUpper:
    case Token::TypeOneLower:
    case Token::TypeOneUpper: {
        QByteArray name(levelName(record.level())); // ASCII
        if (item.token != Token::TypeUpper)
            name.truncate(1);
        // For Warning, Type gives "WARNING", typeOne gives "w" and TypeOne gives "W".
        name = item.token == Token::TypeOneLower ? name.toLower() : name.toUpper();
        return sink.append(std::string_view(name.constData(), size_t(name.size())));
    }
    case Token::FileWhole:
        return sink.append(latin1View(record.file()));
    case Token::FileName: {
        // After the last '/'; Latin-1 holds '/' as the same byte.
        const char* file = record.file();
        // For example, "src/log/Logger.cpp" gives "Logger.cpp"; a name without '/' is used whole.
        const char* slash = file ? std::strrchr(file, '/') : nullptr;
        return sink.append(latin1View(slash ? slash + 1 : file));
    }
    case Token::Line:
        return appendNumber(sink, record.line());
    case Token::FunctionWhole:
        return sink.append(latin1View(record.function()));
    case Token::FunctionShort:
        return sink.append(AbstractStringAppender::shortFunctionName(record.function()));
    case Token::Message:
        return sink.append(record.message());
    case Token::Category:
        return sink.append(record.category());
    case Token::Pid:
        return appendNumber(sink, QCoreApplication::applicationPid());
    case Token::AppName:
        return sink.append(QCoreApplication::applicationName());
    case Token::ThreadId:
        // The current QThread's address in lowercase hex after "0x", since std::to_chars writes
        // lowercase digits.
        return sink.append(std::string_view("0x")) &&
               appendNumber(sink, reinterpret_cast<quintptr>(QThread::currentThread()), 16);
    }
    // Reached only for a token value outside the enumerators, and appends nothing.
    return true;
}

} // namespace Nvx::Util
