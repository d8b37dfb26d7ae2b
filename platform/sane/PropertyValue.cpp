/*
 * Converts between UTF-8 strings and BSTRs by way of QString's UTF-16, and builds or reads
 * PROPVARIANTs: text and GUID values that own their memory, and integers read back from 16- and
 * 32-bit types.
 */
#include "sane/PropertyValue.h"

#include <QString>

namespace platform::sane {

Bstr bstrFromUtf8(const std::string& text)
{
    const QString s = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // QString's UTF-16 buffer is reinterpreted as char16_t, with its length counted in UTF-16
    // units, not bytes.
    return makeBstr(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                        static_cast<std::size_t>(s.size())));
}

std::string fromBstr(BSTR text)
{
    const QString s = QString::fromUtf16(text, static_cast<int>(SysStringLen(text)));
    return s.toUtf8().toStdString();
}

HRESULT setText(PROPVARIANT& value, const std::string& text)
{
    PropVariantInit(&value);
    value.bstrVal = bstrFromUtf8(text).release();
    // vt is set only after the allocation succeeds, so on failure the value stays VT_EMPTY.
    if (!value.bstrVal)
        return E_OUTOFMEMORY;
    value.vt = VT_BSTR;
    return S_OK;
}

HRESULT setGuid(PROPVARIANT& value, const GUID& guid)
{
    PropVariantInit(&value);
    value.puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!value.puuid)
        return E_OUTOFMEMORY;
    *value.puuid = guid;
    value.vt = VT_CLSID;
    return S_OK;
}

bool readInteger(const PROPVARIANT& value, LONG& number)
{
    switch (value.vt) {
    case VT_I2:
        number = value.iVal;
        return true;
    case VT_UI2:
        number = value.uiVal;
        return true;
    case VT_I4:
        number = value.lVal;
        return true;
    case VT_UI4:
        // Values above LONG's maximum are refused rather than wrapped: 0x80000000 would otherwise
        // turn negative.
        if (value.ulVal > 0x7FFFFFFFu)
            return false;
        number = static_cast<LONG>(value.ulVal);
        return true;
    default:
        return false;
    }
}

} // namespace platform::sane
