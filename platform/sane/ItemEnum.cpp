/*
 * Hands out an item's children in order, each with a new reference. Fetching fewer than asked,
 * including none past the end, returns S_FALSE.
 */
#include "sane/ItemEnum.h"

namespace platform::sane {

HRESULT ItemEnum::Next(ULONG cElt, IWiaItem2** ppIWiaItem2, ULONG* pcEltFetched)
{
    if (pcEltFetched)
        *pcEltFetched = 0;
    if (cElt > 0 && !ppIWiaItem2)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    ULONG fetched = 0;
    while (fetched < cElt && m_next < m_items.size())
        ppIWiaItem2[fetched++] = ComPtr<IWiaItem2>(m_items[m_next++]).detach();
    if (pcEltFetched)
        *pcEltFetched = fetched;
    return fetched == cElt ? S_OK : S_FALSE;
}

} // namespace platform::sane
