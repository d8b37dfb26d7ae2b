#pragma once
// The transfer callback: gives a download its stream, a file in the user's
// temporary directory named after the item, and logs its progress.

#include "wia/Wia.h"

#include <atomic>

class WiaTransferCallback final : public IWiaTransferCallback {
public:
    WiaTransferCallback();

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TransferCallback(LONG lFlags, WiaTransferParams* pWiaTransferParams) override;
    HRESULT GetNextStream(LONG lFlags, BSTR bstrItemName, BSTR bstrFullItemName,
                          IStream** ppDestination) override;

    std::atomic<LONG> m_lRefCount;
    const WCHAR* const m_pszExtension;
    // Path of the stream that the last GetNextStream named; empty at first.
    WCHAR m_szFileName[1024];

private:
    ~WiaTransferCallback() = default; // goes away through Release
};
