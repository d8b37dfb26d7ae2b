#include "TimeFormat.h"

namespace Nvx::Util {

namespace {

// Moves i past a quoted section that starts at i, as QDateTime::toString reads it:
// "''" outside quotes is one quote, "''" inside them too.
void skipQuoted(const QString& format, int& i)
{
    const int n = format.size();
    ++i;
    if (i == n)
        return;
    if (format.at(i) == QLatin1Char('\'')) {
        ++i;
        return;
    }
    while (i < n) {
        if (format.at(i) == QLatin1Char('\'')) {
            if (i + 1 < n && format.at(i + 1) == QLatin1Char('\''))
                i += 2;
            else
                break;
        } else {
            ++i;
        }
    }
    if (i < n)
        ++i;
}

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

QChar unusedPrivateCharacter(const QString& format)
{
    for (ushort c = 0xE000; c < 0xF8FF; ++c) {
        if (!format.contains(QChar(c)))
            return QChar(c);
    }
    return QChar(0xF8FF);
}

} // namespace

TimeFormat::TimeFormat(const QString& format)
    : m_format(format), m_marker(unusedPrivateCharacter(format))
{
    const int n = format.size();
    int i = 0;
    while (i < n) {
        const int start = i;
        if (format.at(i) == QLatin1Char('\'')) {
            skipQuoted(format, i);
            m_marked += format.midRef(start, i - start);
            continue;
        }
        const QChar c = format.at(i);
        while (i < n && format.at(i) == c)
            ++i;
        if (c == QLatin1Char('z')) {
            m_marked += m_marker;
            m_millisecondRuns.push_back(format.mid(start, i - start));
        } else {
            m_marked += format.midRef(start, i - start);
        }
    }
    m_millisecondTexts.resize(m_millisecondRuns.size());
}

void TimeFormat::refreshIfNeeded(const LocalSecond& second) const
{
    if (m_serial == second.serial)
        return;
    m_serial = second.serial;
    m_unsplit = false;
    m_pieces.clear();
    m_asciiPieces.clear();
    m_piecesAscii = false;
    const QString text = second.start.toString(m_marked);
    m_null = text.isNull();
    if (m_millisecondRuns.empty()) {
        m_pieces.push_back(text);
        makeAsciiPieces();
        return;
    }
    // A marker can only come from the format, unless a locale's name or a zone's
    // abbreviation holds one too; then this second is formatted whole for each record.
    int from = 0;
    for (;;) {
        const int at = text.indexOf(m_marker, from);
        if (at < 0)
            break;
        m_pieces.push_back(text.mid(from, at - from));
        from = at + 1;
    }
    m_pieces.push_back(text.mid(from));
    m_unsplit = m_pieces.size() != m_millisecondRuns.size() + 1;
    makeAsciiPieces();
}

void TimeFormat::makeAsciiPieces() const
{
    for (const QString& piece : m_pieces) {
        if (!isAscii(piece))
            return;
        m_asciiPieces.push_back(piece.toLatin1().toStdString());
    }
    m_piecesAscii = true;
}

const QString& TimeFormat::millisecondText(size_t run, int ms) const
{
    std::vector<QString>& texts = m_millisecondTexts[run];
    if (texts.empty())
        texts.resize(1000);
    QString& text = texts[size_t(ms)];
    if (text.isNull()) {
        // A run of 'z' reads nothing but the milliseconds.
        text = QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, ms), Qt::UTC)
                   .toString(m_millisecondRuns[run]);
    }
    return text;
}

bool TimeFormat::appendTo(QString& out, const LogTime& time) const
{
    QMutexLocker locker(&m_mutex);
    refreshIfNeeded(time.second());
    if (m_unsplit) {
        const QString text = time.toDateTime().toString(m_format);
        out += text;
        return !text.isNull();
    }
    if (m_null)
        return false;
    const int ms = time.millisecond();
    out += m_pieces[0];
    for (size_t run = 0; run < m_millisecondRuns.size(); ++run) {
        out += millisecondText(run, ms);
        out += m_pieces[run + 1];
    }
    return true;
}

TimeFormat::AsciiResult TimeFormat::appendAsciiTo(std::string& out, const LogTime& time) const
{
    QMutexLocker locker(&m_mutex);
    refreshIfNeeded(time.second());
    if (m_null)
        return AsciiResult::Null;
    if (m_unsplit || !m_piecesAscii)
        return AsciiResult::NotAscii;
    const size_t start = out.size();
    const int ms = time.millisecond();
    out += m_asciiPieces[0];
    for (size_t run = 0; run < m_millisecondRuns.size(); ++run) {
        for (const QChar c : millisecondText(run, ms)) {
            if (c.unicode() >= 0x80) {
                out.resize(start);
                return AsciiResult::NotAscii;
            }
            out += char(c.unicode());
        }
        out += m_asciiPieces[run + 1];
    }
    return AsciiResult::Appended;
}

} // namespace Nvx::Util
