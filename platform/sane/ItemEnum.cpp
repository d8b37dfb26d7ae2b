#include "sane/ItemEnum.h"

namespace platform::sane {

ItemEnum::ItemEnum(std::vector<IWiaItem2*> items) : m_items(std::move(items))
{
    for (IWiaItem2* item : m_items)
        item->AddRef();
}

ItemEnum::~ItemEnum()
{
    for (IWiaItem2* item : m_items)
        item->Release();
}

HRESULT ItemEnum::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumWiaItem2)
        return answer(ppv, static_cast<IEnumWiaItem2*>(this));
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT ItemEnum::Next(ULONG cElt, IWiaItem2** ppIWiaItem2, ULONG* pcEltFetched)
{
    if (pcEltFetched)
        *pcEltFetched = 0;
    if (cElt > 0 && !ppIWiaItem2)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    ULONG fetched = 0;
    while (fetched < cElt && m_next < m_items.size()) {
        IWiaItem2* item = m_items[m_next++];
        item->AddRef();
        ppIWiaItem2[fetched++] = item;
    }
    if (pcEltFetched)
        *pcEltFetched = fetched;
    return fetched == cElt ? S_OK : S_FALSE;
}

} // namespace platform::sane
