#pragma once
// The transfer callback: gives a download its stream, a file in the user's
// temporary directory named after the item, and logs its progress.

#include "com/ComObject.h"
#include "wia/Wia.h"

class WiaTransferCallback final : public platform::ComObject<IWiaTransferCallback> {
public:
    WiaTransferCallback();

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return queryInterfaces(riid, ppvObject, IID_IWiaTransferCallback);
    }

    HRESULT TransferCallback(LONG lFlags, WiaTransferParams* pWiaTransferParams) override;
    HRESULT GetNextStream(LONG lFlags, BSTR bstrItemName, BSTR bstrFullItemName,
                          IStream** ppDestination) override;

    using ComObject::m_lRefCount; // 1 after construction
    const WCHAR* const m_pszExtension;
    // Path of the stream that the last GetNextStream named; empty at first.
    WCHAR m_szFileName[1024];

private:
    ~WiaTransferCallback() override = default; // goes away through Release
};
