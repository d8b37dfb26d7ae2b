/*
 * Implements the WIA transfer callback for one download. GetNextStream builds a path in the
 * temporary directory from the item name and the extension, keeps it in m_szFileName and returns a
 * stream on that file; TransferCallback only logs the messages it recognizes. The caller reads
 * m_szFileName after Download returns.
 */
#include "access/cwiatransfercallback.h"

#include "com/Bstr.h"
#include "shell/Shell.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <string>

namespace {

constexpr std::size_t kPathCapacity = 1024;

QString toQString(BSTR text)
{
    return QString::fromUtf16(text, int(SysStringLen(text)));
}

// The item name as a file name: a separator or a zero unit in it would reach
// another directory or cut the path, so both become '_'.
std::u16string fileNameOf(BSTR itemName)
{
    // A null BSTR gives an empty name, since SysStringLen of null is 0.
    std::u16string name(itemName ? itemName : u"", SysStringLen(itemName));
    for (char16_t& c : name) {
        if (c == u'/' || c == u'\0')
            c = u'_';
    }
    return name;
}

} // namespace

// The extension is always "BMP"; the name buffer is zeroed, so it reads as empty until
// GetNextStream fills it.
WiaTransferCallback::WiaTransferCallback() : m_pszExtension(u"BMP"), m_szFileName{} {}

HRESULT WiaTransferCallback::TransferCallback(LONG /*lFlags*/,
                                              WiaTransferParams* pWiaTransferParams)
{
    // Every message, and a null one, gets S_OK, so the transfer is never stopped from here.
    if (!pWiaTransferParams)
        return S_OK;
    switch (pWiaTransferParams->lMessage) {
    case WIA_TRANSFER_MSG_STATUS:
        qDebug() << "WIA_TRANSFER_MSG_STATUS";
        break;
    case WIA_TRANSFER_MSG_END_OF_STREAM:
        qDebug() << "WIA_TRANSFER_MSG_END_OF_STREAM";
        break;
    case WIA_TRANSFER_MSG_END_OF_TRANSFER:
        qDebug() << "WIA_TRANSFER_MSG_END_OF_TRANSFER";
        qDebug() << "m_szFileName" << QString::fromUtf16(m_szFileName);
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT WiaTransferCallback::GetNextStream(LONG lFlags, BSTR bstrItemName, BSTR bstrFullItemName,
                                           IStream** ppDestination)
{
    qDebug() << "Call GetNextStream" << lFlags << toQString(bstrItemName)
             << toQString(bstrFullItemName) << static_cast<void*>(ppDestination);
    if (!ppDestination) {
        qDebug() << "GetNextStream() was called with invalid parameters" << E_INVALIDARG;
        return E_INVALIDARG;
    }
    *ppDestination = nullptr;

    WCHAR tempPath[kPathCapacity];
    const DWORD tempLength = GetTempPathW(kPathCapacity, tempPath);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so a
    // result of kPathCapacity or more means the path did not fit.
    if (tempLength == 0 || tempLength >= kPathCapacity) {
        qDebug() << "Failed to get the temporary directory" << tempLength;
        return E_FAIL;
    }

    // "<temp dir><item name>.<extension>", cut to what the buffer holds.
    std::u16string path(tempPath, tempLength);
    path += fileNameOf(bstrItemName);
    path += u'.';
    path += m_pszExtension;
    // A temporary directory of "C:\Tmp\" (7 units) and item "Scan" give "C:\Tmp\Scan.BMP", 15
    // units. A path longer than 1023 units is cut, perhaps inside the extension, which leaves room
    // for the terminator.
    path.resize(std::min(path.size(), kPathCapacity - 1));
    path.copy(m_szFileName, path.size());
    m_szFileName[path.size()] = 0;

    qDebug() << "Save transfer file to " << QString::fromUtf16(m_szFileName);
    // STGM_CREATE replaces an existing file of that name, so a later download of an item with the
    // same name writes over the earlier file.
    const HRESULT hr =
        SHCreateStreamOnFileW(m_szFileName, STGM_CREATE | STGM_READWRITE, ppDestination);
    if (FAILED(hr)) {
        qDebug() << "Failed to Create a Stream on File " << QString::fromUtf16(m_szFileName) << hr;
        *ppDestination = nullptr;
    }
    return hr;
}
