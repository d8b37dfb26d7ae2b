#pragma once

#include <QString>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

namespace Nvx::Util {

// A fixed text (a piece of a format) kept as UTF-16 and, when it is all ASCII, as bytes, so
// either sink takes it without converting it.
class FixedText {
public:
    FixedText() = default;
    explicit FixedText(QString text) : m_text(std::move(text))
    {
        for (const QChar c : m_text)
            m_ascii = m_ascii && c.unicode() < 0x80;
        if (m_ascii)
            m_bytes = m_text.toLatin1().toStdString();
    }

    const QString& text() const { return m_text; }
    bool isAscii() const { return m_ascii; }
    // The text as bytes when it is all ASCII; empty otherwise.
    const std::string& bytes() const { return m_bytes; }

private:
    QString m_text;
    std::string m_bytes;
    bool m_ascii = true;
};

// The two sinks a record's text is rendered into. Both take the same calls; each append
// returns false when the sink cannot hold that text, which ends the rendering. Sizes count
// characters: UTF-16 units, or bytes of ASCII, one for one.

// Takes the text as UTF-16; takes anything.
class Utf16Sink {
public:
    explicit Utf16Sink(QString& out) : m_out(out) {}

    bool append(const QString& text)
    {
        m_out += text;
        return true;
    }
    bool append(const FixedText& text) { return append(text.text()); }
    // Latin-1 text.
    bool append(std::string_view latin1)
    {
        m_out += QLatin1String(latin1.data(), int(latin1.size()));
        return true;
    }

    qint64 size() const { return m_out.size(); }
    void insertSpaces(qint64 at, qint64 count)
    {
        // As much as a QString can hold; beyond that it fails as QString does.
        if (count > std::numeric_limits<int>::max() - size())
            throw std::bad_alloc();
        const int old = m_out.size();
        m_out.resize(old + int(count));
        QChar* data = m_out.data();
        std::move_backward(data + at, data + old, data + old + count);
        std::fill(data + at, data + at + count, QLatin1Char(' '));
    }

private:
    QString& m_out;
};

// Takes the text as bytes while it is all ASCII, which UTF-8 and Latin-1 encode as it is;
// refuses any other character.
class AsciiSink {
public:
    explicit AsciiSink(std::string& out) : m_out(out) {}

    bool append(const QString& text)
    {
        const size_t start = m_out.size();
        const size_t n = size_t(text.size());
        m_out.resize(start + n);
        const auto* from = reinterpret_cast<const ushort*>(text.constData());
        char* to = &m_out[start];
        ushort seen = 0;
        for (size_t i = 0; i < n; ++i) {
            seen |= from[i];
            to[i] = char(from[i]);
        }
        return seen < 0x80;
    }
    bool append(const FixedText& text)
    {
        if (!text.isAscii())
            return false;
        m_out += text.bytes();
        return true;
    }
    // Latin-1 text.
    bool append(std::string_view latin1)
    {
        unsigned char seen = 0;
        for (const char c : latin1)
            seen |= static_cast<unsigned char>(c);
        if (seen >= 0x80)
            return false;
        m_out += latin1;
        return true;
    }

    qint64 size() const { return qint64(m_out.size()); }
    void insertSpaces(qint64 at, qint64 count) { m_out.insert(size_t(at), size_t(count), ' '); }

private:
    std::string& m_out;
};

// A null-terminated Latin-1 text, null for none, as a sink takes it.
inline std::string_view latin1View(const char* text)
{
    return text ? std::string_view(text, std::strlen(text)) : std::string_view();
}

// Pads what the sink took since `start` to the field of `width` as QString::arg pads "%1"
// with a space as fill: spaces before the value for a positive width, after it for a negative
// one, up to the width's absolute value; a longer value is never cut.
template <typename Sink> void padField(Sink& sink, qint64 start, int width)
{
    const qint64 field = width < 0 ? -qint64(width) : qint64(width);
    const qint64 missing = field - (sink.size() - start);
    if (missing > 0)
        sink.insertSpaces(width > 0 ? start : sink.size(), missing);
}

} // namespace Nvx::Util
