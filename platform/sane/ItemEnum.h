#pragma once
// The children of an item.

#include "com/ComObject.h"
#include "wia/Wia.h"

#include <mutex>
#include <vector>

namespace platform::sane {

class ItemEnum final : public ComObject<IEnumWiaItem2> {
public:
    // Takes a reference to each item.
    explicit ItemEnum(std::vector<IWiaItem2*> items);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    HRESULT Next(ULONG cElt, IWiaItem2** ppIWiaItem2, ULONG* pcEltFetched) override;

private:
    ~ItemEnum() override;

    std::mutex m_mutex;
    std::vector<IWiaItem2*> m_items;
    std::size_t m_next = 0;
};

} // namespace platform::sane
