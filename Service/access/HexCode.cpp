#include "access/HexCode.h"

// Formats an HRESULT as base-16 text through QString::arg, after widening it to qint64.
QString hexCode(HRESULT hr)
{
    return QString("%1").arg(static_cast<qint64>(hr), 0, 16);
}
