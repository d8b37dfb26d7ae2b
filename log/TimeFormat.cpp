/*
 * Lets a Qt date-time format be worked out once per second. The constructor swaps each run of 'z'
 * for a marker character. refreshIfNeeded formats a new local second with that marked format and
 * cuts the text at the markers. appendTo appends the pieces with cached millisecond texts between
 * them, all under one mutex. When the cut gives the wrong number of pieces, each record is
 * formatted whole.
 */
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
    // A quote right after the opening one is an escaped quote and ends the section at once.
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

QChar unusedPrivateCharacter(const QString& format)
{
    // If every character from U+E000 to U+F8FE occurs in the format, U+F8FF is returned unchecked.
    // Any extra marker then gives more pieces than runs, which refreshIfNeeded treats as unsplit.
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
        // Groups a run of one character: "hh:mm:ss.zzz" becomes "hh:mm:ss." plus the marker, with
        // "zzz" as the run.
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
    m_pieces.clear();
    const QString text = second.start.toString(m_marked);
    m_null = text.isNull();
    // A marker can only come from the format, unless a locale's name or a zone's
    // abbreviation holds one too; then this second is formatted whole for each record.
    int from = 0;
    // With no runs there is no split, so a marker coming from a locale name cannot cut the text.
    if (!m_millisecondRuns.empty()) {
        for (int at = text.indexOf(m_marker); at >= 0; at = text.indexOf(m_marker, from)) {
            m_pieces.emplace_back(text.mid(from, at - from));
            from = at + 1;
        }
    }
    m_pieces.emplace_back(text.mid(from));
    // For "hh:mm:ss.zzz" at 09:05:30 the text is "09:05:30." followed by a marker, giving the
    // pieces "09:05:30." and "", one more than the runs.
    m_unsplit = m_pieces.size() != m_millisecondRuns.size() + 1;
}

const FixedText& TimeFormat::millisecondText(size_t run, int ms) const
{
    std::vector<FixedText>& texts = m_millisecondTexts[run];
    // 1000 entries per run, one for each millisecond from 0 to 999; a null text marks an entry not
    // yet made.
    if (texts.empty())
        texts.resize(1000);
    FixedText& text = texts[size_t(ms)];
    if (text.text().isNull()) {
        // A run of 'z' reads nothing but the milliseconds.
        text = FixedText(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, ms), Qt::UTC)
                             .toString(m_millisecondRuns[run]));
    }
    return text;
}

template <typename Sink>
TimeFormat::Result TimeFormat::appendTo(Sink& sink, const LogTime& time) const
{
    QMutexLocker locker(&m_mutex);
    refreshIfNeeded(time.second());
    if (m_unsplit) {
        const QString text = time.toDateTime().toString(m_format);
        if (text.isNull())
            return Result::Null;
        return sink.append(text) ? Result::Appended : Result::Refused;
    }
    if (m_null)
        return Result::Null;
    const int ms = time.millisecond();
    // A refusal ends the text early, and the sink may already hold part of it.
    if (!sink.append(m_pieces[0]))
        return Result::Refused;
    for (size_t run = 0; run < m_millisecondRuns.size(); ++run) {
        if (!sink.append(millisecondText(run, ms)) || !sink.append(m_pieces[run + 1]))
            return Result::Refused;
    }
    return Result::Appended;
}

template TimeFormat::Result TimeFormat::appendTo(Utf16Sink&, const LogTime&) const;
template TimeFormat::Result TimeFormat::appendTo(AsciiSink&, const LogTime&) const;

} // namespace Nvx::Util
