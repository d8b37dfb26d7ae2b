#include "RecordFormat.h"

#include "AbstractStringAppender.h"
#include "LogRecord.h"
#include "Logger.h"

#include <QCoreApplication>
#include <QThread>

#include <charconv>
#include <cstring>

namespace Nvx::Util {

namespace {

const char blanks[] = "                                ";

// Appends the bytes of a Latin-1 text when they are all ASCII.
bool appendAscii(std::string& out, const char* text)
{
    if (!text)
        return true;
    unsigned char seen = 0;
    const char* p = text;
    for (; *p; ++p)
        seen |= static_cast<unsigned char>(*p);
    if (seen >= 0x80)
        return false;
    out.append(text, size_t(p - text));
    return true;
}

// Appends a text narrowed to bytes when it is all ASCII; nothing when it is not.
bool appendAscii(std::string& out, const QString& text)
{
    const size_t start = out.size();
    const size_t n = size_t(text.size());
    out.resize(start + n);
    const auto* from = reinterpret_cast<const ushort*>(text.constData());
    char* to = &out[start];
    ushort seen = 0;
    for (size_t i = 0; i < n; ++i) {
        seen |= from[i];
        to[i] = char(from[i]);
    }
    if (seen < 0x80)
        return true;
    out.resize(start);
    return false;
}

QLatin1String latin1(const char* text)
{
    return QLatin1String(text ? text : "");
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
            m_items.push_back(Item{Token::Text, 0, literal, nullptr, std::string()});
        literal.clear();
    };

    int i = 0;
    while (i < n) {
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

        Item item{Token::Unknown, width, QLatin1Char('%') + name, nullptr, std::string()};
        for (const auto& [tokenName, token] : names) {
            if (name == QLatin1String(tokenName)) {
                item.token = token;
                item.text.clear();
                break;
            }
        }
        if (item.token == Token::Time && i + 1 < n && f.at(i + 1) == QLatin1Char('{')) {
            const int close = f.indexOf(QLatin1Char('}'), i + 3);
            if (close >= 0) {
                item.time = std::make_unique<TimeFormat>(f.mid(i + 2, close - (i + 2)));
                i = close;
            }
        }
        flushLiteral();
        m_items.push_back(std::move(item));
        ++i; // the token's closing '}'
    }
    flushLiteral();

    for (Item& item : m_items) {
        for (const QChar c : item.text)
            m_asciiTexts = m_asciiTexts && c.unicode() < 0x80;
        item.asciiText = item.text.toLatin1().toStdString();
    }
}

void RecordFormat::appendTo(QString& out, const LogRecord& record) const
{
    for (const Item& item : m_items) {
        if (item.token == Token::Text) {
            out += item.text;
            continue;
        }
        // Padded as QString::arg pads "%1": spaces before for a positive width, after for a
        // negative one; a longer value is never cut.
        const int start = out.size();
        appendValue(out, item, record);
        for (int padding = qAbs(item.width) - (out.size() - start); padding > 0;) {
            const QLatin1String spaces = QLatin1String(blanks).left(padding);
            if (item.width > 0)
                out.insert(start, spaces);
            else
                out.append(spaces);
            padding -= spaces.size();
        }
    }
}

void RecordFormat::appendTime(QString& out, const TimeFormat& format, const LogRecord& record) const
{
    if (const LogTime* time = record.logTime()) {
        format.appendTo(out, *time);
        return;
    }
    out += record.timeStamp().toString(format.format());
}

void RecordFormat::appendValue(QString& out, const Item& item, const LogRecord& record) const
{
    switch (item.token) {
    case Token::Text:
    case Token::Unknown:
        out += item.text;
        return;
    case Token::Time: {
        // A format of its own that gives a null text falls back to the default one.
        if (item.time) {
            const int start = out.size();
            if (const LogTime* time = record.logTime()) {
                if (item.time->appendTo(out, *time))
                    return;
            } else {
                const QString text = record.timeStamp().toString(item.time->format());
                if (!text.isNull()) {
                    out += text;
                    return;
                }
            }
            out.truncate(start);
        }
        appendTime(out, m_defaultTime, record);
        return;
    }
    case Token::Type:
        out += Logger::levelToString(record.level());
        return;
    case Token::TypeUpper:
        out += Logger::levelToString(record.level()).toUpper();
        return;
    case Token::TypeOneLower:
        out += Logger::levelToString(record.level()).left(1).toLower();
        return;
    case Token::TypeOneUpper:
        out += Logger::levelToString(record.level()).left(1).toUpper();
        return;
    case Token::FileWhole:
        out += latin1(record.file());
        return;
    case Token::FileName: {
        const char* file = record.file();
        if (!file)
            return;
        const char* slash = std::strrchr(file, '/');
        out += QLatin1String(slash ? slash + 1 : file);
        return;
    }
    case Token::Line: {
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, record.line());
        out += QLatin1String(digits, int(result.ptr - digits));
        return;
    }
    case Token::FunctionWhole:
        out += latin1(record.function());
        return;
    case Token::FunctionShort:
        out += AbstractStringAppender::shortFunctionName(record.function());
        return;
    case Token::Message:
        out += record.message();
        return;
    case Token::Category:
        out += record.category();
        return;
    case Token::Pid:
        out += QString::number(QCoreApplication::applicationPid());
        return;
    case Token::AppName:
        out += QCoreApplication::applicationName();
        return;
    case Token::ThreadId:
        out += QLatin1String("0x") +
               QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
        return;
    }
}

bool RecordFormat::appendAsciiTo(std::string& out, const LogRecord& record) const
{
    if (!m_asciiTexts || !record.logTime())
        return false;
    for (const Item& item : m_items) {
        if (item.token == Token::Text) {
            out += item.asciiText;
            continue;
        }
        const size_t start = out.size();
        if (!appendAsciiValue(out, item, record))
            return false;
        const int padding = qAbs(item.width) - int(out.size() - start);
        if (padding > 0 && item.width > 0)
            out.insert(start, size_t(padding), ' ');
        else if (padding > 0)
            out.append(size_t(padding), ' ');
    }
    return true;
}

bool RecordFormat::appendAsciiValue(std::string& out, const Item& item,
                                    const LogRecord& record) const
{
    switch (item.token) {
    case Token::Text:
    case Token::Unknown:
        out += item.asciiText;
        return true;
    case Token::Time: {
        using Result = TimeFormat::AsciiResult;
        const LogTime& time = *record.logTime();
        if (item.time) {
            const Result result = item.time->appendAsciiTo(out, time);
            if (result != Result::Null)
                return result == Result::Appended;
        }
        return m_defaultTime.appendAsciiTo(out, time) != Result::NotAscii;
    }
    case Token::Type: {
        static const char* const names[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal"};
        const auto level = static_cast<qint32>(record.level());
        if (level >= 0 && level < 6)
            out += names[level];
        return true;
    }
    case Token::FileWhole:
        return appendAscii(out, record.file());
    case Token::FileName: {
        const char* file = record.file();
        const char* slash = file ? std::strrchr(file, '/') : nullptr;
        return appendAscii(out, slash ? slash + 1 : file);
    }
    case Token::Line: {
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, record.line());
        out.append(digits, size_t(result.ptr - digits));
        return true;
    }
    case Token::FunctionWhole:
        return appendAscii(out, record.function());
    case Token::Message:
        return appendAscii(out, record.message());
    case Token::Category:
        return appendAscii(out, record.category());
    default: {
        // The rarer tokens: their text as the other path makes it.
        QString value;
        appendValue(value, item, record);
        return appendAscii(out, value);
    }
    }
}

} // namespace Nvx::Util
