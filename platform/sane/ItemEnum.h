/*
 * Enumerates a fixed list of child items, owned through ComPtr and walked by a cursor under a
 * mutex.
 */
#pragma once
// The children of an item.

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "wia/Wia.h"

#include <mutex>
#include <vector>

namespace platform::sane {

class ItemEnum final : public ComObject<IEnumWiaItem2> {
public:
    // The default empty list serves items without children, as ImageItem's EnumChildItems makes
    // it.
    explicit ItemEnum(std::vector<ComPtr<IWiaItem2>> items = {}) : m_items(std::move(items)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IEnumWiaItem2);
    }
    HRESULT Next(ULONG cElt, IWiaItem2** ppIWiaItem2, ULONG* pcEltFetched) override;

private:
    ~ItemEnum() override = default;

    std::mutex m_mutex;
    const std::vector<ComPtr<IWiaItem2>> m_items;
    std::size_t m_next = 0;
};

} // namespace platform::sane
