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
    // Appends the record's text as bytes when the record carries a LogTime and its text is all
    // ASCII, which UTF-8 and Latin-1 encode as it is. Otherwise returns false; `out` may then
    // hold part of the text.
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
        QString text;
        std::unique_ptr<TimeFormat> time; // a time token's own format, if it has one
        std::string asciiText;            // `text` as bytes
    };

    void appendValue(QString& out, const Item& item, const LogRecord& record) const;
    bool appendAsciiValue(std::string& out, const Item& item, const LogRecord& record) const;
    void appendTime(QString& out, const TimeFormat& format, const LogRecord& record) const;

    QString m_text;
    std::vector<Item> m_items;
    bool m_asciiTexts = true; // every `text` of the items is ASCII
    TimeFormat m_defaultTime;
};

} // namespace Nvx::Util
