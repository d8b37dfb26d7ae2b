/*
 * Sends debugger text to the systemd journal at debug priority, after converting it from UTF-16 to
 * UTF-8.
 */
#include "service/DebugOutput.h"

#include <syslog.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <QString>

void OutputDebugStringW(LPCWSTR text)
{
    if (!text)
        return;
    const QByteArray utf8 = QString::fromUtf16(text).toUtf8();
    // The text goes through "%s", so a percent sign in it is printed as it is and is not read as a
    // format.
    sd_journal_print(LOG_DEBUG, "%s", utf8.constData());
}
