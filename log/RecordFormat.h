#pragma once

#include "TimeFormat.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Nvx::Util {

class LogRecord;

// A record format (text with %{...} tokens) read once, ready to turn records into text.
// Safe to use from any thread.
class RecordFormat {
public:
    explicit RecordFormat(const QString& format);

    RecordFormat(const RecordFormat&) = delete;
    RecordFormat& operator=(const RecordFormat&) = delete;

    const QString& text() const { return m_text; }

    // Appends the record's text.
    void appendTo(QString& out, const LogRecord& record) const;
    // Appends the record's text as bytes when it is all ASCII, which UTF-8 and Latin-1 encode
    // as it is. Otherwise returns false; `out` may then hold part of the text.
    bool appendAsciiTo(std::string& out, const LogRecord& record) const;

private:
    enum class Token {
        Text, // literal text, in `text`
        Time,
        Type,
        TypeUpper,
        TypeOneLower,
        TypeOneUpper,
        FileWhole,
        FileName,
        Line,
        FunctionWhole,
        FunctionShort,
        Message,
        Category,
        Pid,
        AppName,
        ThreadId,
        Unknown, // '%' and the name, in `text`
    };
    struct Item {
        Token token;
        int width = 0;
        FixedText text;                   // for Text and Unknown
        std::unique_ptr<TimeFormat> time; // a time token's own format, if it has one
    };

    // The one renderer of both forms: appends to a sink of TextSink.h, false when it refused.
    template <typename Sink> bool render(Sink& sink, const LogRecord& record) const;
    template <typename Sink>
    bool appendValue(Sink& sink, const Item& item, const LogRecord& record) const;

    QString m_text;
    std::vector<Item> m_items;
    TimeFormat m_defaultTime;
};

} // namespace Nvx::Util
