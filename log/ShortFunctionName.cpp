/*
 * Cuts a compiler's function signature down to its qualified name, working on a byte copy. In
 * order, it drops a trailing template-parameter note, a lambda part, the argument lists, the
 * return type and the template arguments. For example, "static int ns::Foo<T>::bar(int) [with T =
 * double]" comes out as "ns::Foo::bar".
 */
#include "AbstractStringAppender.h"

#include <QByteArray>
#include <QRegExp>

namespace Nvx::Util {

namespace {

bool firstOccurrenceEndsAt(const QByteArray& text, const char* needle, int end)
{
    // Only the first occurrence counts; a later one ending at end does not.
    const int at = text.indexOf(needle);
    return at >= 0 && at + int(qstrlen(needle)) - 1 == end;
}

// Position of the '(' that matches the ')' at closing, or -1.
int matchingOpenParen(const QByteArray& text, int closing)
{
    int depth = 1;
    // Stops at 1, so a '(' at the very start is never matched and the caller returns the text as
    // it is.
    for (int p = closing - 1; p >= 1; --p) {
        if (text.at(p) == ')')
            ++depth;
        else if (text.at(p) == '(' && --depth == 0)
            return p;
    }
    return -1;
}

} // namespace

QString AbstractStringAppender::shortFunctionName(const char* function)
{
    QByteArray text(function);
    if (text.isEmpty())
        return QString(QLatin1String(""));

    // Trailing "[with T = ...]" of a template.
    if (text.endsWith(']')) {
        // Truncates at each '[' met going left, so the leftmost one past the start wins.
        for (int p = text.size() - 2; p >= 1; --p) {
            if (text.at(p) == '[')
                text.truncate(p);
        }
    }

    static const QRegExp lambdaPattern(QStringLiteral("::<lambda\\(.*\\)>"), Qt::CaseSensitive,
                                       QRegExp::RegExp);
    QRegExp lambda(lambdaPattern);
    // Latin-1 maps each byte to one character, so the match position and length index the bytes
    // too.
    const int lambdaAt = lambda.indexIn(QString::fromLatin1(text));
    const bool isLambda = lambdaAt >= 0;
    if (isLambda)
        text.remove(lambdaAt, lambda.matchedLength());

    text.replace("operator ", "operator");

    // Argument lists, including those of a returned function pointer.
    for (;;) {
        const int closing = text.lastIndexOf(')');
        if (closing < 0)
            return QString::fromLatin1(text);
        const int opening = matchingOpenParen(text, closing);
        if (opening < 0)
            return QString::fromLatin1(text);
        text.truncate(opening);
        // A name ending in ')' here returns a function pointer: "void (*ns::f(int))(double)"
        // becomes "*ns::f(int)", and its own argument list goes on the next round.
        if (text.endsWith(')') && !firstOccurrenceEndsAt(text, "operator()", text.size() - 1)) {
            text.remove(0, text.indexOf('(') + 1);
            text.chop(1);
            continue;
        }
        break;
    }

    // q is taken before "::lambda" is added, so the return-type scan below never looks at that
    // part.
    int q = text.size() - 1;
    if (isLambda)
        text.append("::lambda");

    // Operator names keep their own brackets.
    if (firstOccurrenceEndsAt(text, "operator()", q))
        q -= 2;
    else if (firstOccurrenceEndsAt(text, "operator<", q) ||
             firstOccurrenceEndsAt(text, "operator>", q))
        q -= 1;
    else if (firstOccurrenceEndsAt(text, "operator<=", q) ||
             firstOccurrenceEndsAt(text, "operator>=", q))
        q -= 2;

    // Return type and calling convention end at the last space outside brackets.
    int parenDepth = 0;
    int angleDepth = 0;
    for (int p = q; p >= 0; --p) {
        // A bracket closed more often than opened leaves the text as it is.
        if (parenDepth < 0 || angleDepth < 0)
            return QString::fromLatin1(text);
        const char c = text.at(p);
        if (c == ')')
            ++parenDepth;
        else if (c == '(')
            --parenDepth;
        else if (c == '>')
            ++angleDepth;
        else if (c == '<')
            --angleDepth;
        else if (c == ' ' && parenDepth == 0 && angleDepth == 0) {
            text.remove(0, p + 1);
            break;
        }
    }

    // Drops the pointer and reference marks of a return type, such as the "*" left in "*ns::f".
    while (text.startsWith('*') || text.startsWith('&'))
        text.remove(0, 1);

    // Template arguments.
    while (text.contains('>') && text.contains('<')) {
        const int closing = text.lastIndexOf('>');
        int depth = 1;
        int opening = -1;
        for (int p = closing - 1; p >= 1; --p) {
            if (text.at(p) == '>')
                ++depth;
            else if (text.at(p) == '<' && --depth == 0) {
                opening = p;
                break;
            }
        }
        if (opening < 0)
            break;
        // Removes the pair ending at the last '>', outermost first: "Foo<Bar<int>>::baz" loses
        // "<Bar<int>>".
        text.remove(opening, closing - opening + 1);
    }

    return QString::fromLatin1(text);
}

} // namespace Nvx::Util
