#pragma once
// The root item of an opened device, with its one image child.

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "sane/OpenedDevice.h"
#include "wia/CallerWatch.h"
#include "wia/Wia.h"

#include <memory>
#include <vector>

namespace platform::sane {

class RootItem final : public ComObject<IWiaItem2, IWiaPropertyStorage, IWiaCallerWatch> {
public:
    // A root item with one reference, or a failure code.
    static HRESULT create(std::shared_ptr<OpenedDevice> device, IWiaItem2** root);

    // The root over its one child; create() makes both.
    RootItem(std::shared_ptr<OpenedDevice> device, ComPtr<IWiaItem2> child);

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IWiaItem2, IID_IWiaPropertyStorage,
                               IID_IWiaCallerWatch);
    }

    HRESULT GetItemType(LONG* pItemType) override;
    HRESULT EnumChildItems(const GUID* pCategoryGUID, IEnumWiaItem2** ppIEnumWiaItem2) override;

    // The device's information properties and the root's own names.
    HRESULT ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) override;
    HRESULT WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                          PROPID propidNameFirst) override;

    // For the transfers of the device's image item.
    HRESULT WatchCaller(const CallerWatch& caller) override;

private:
    ~RootItem() override = default;

    const std::shared_ptr<OpenedDevice> m_device;
    const std::vector<ComPtr<IWiaItem2>> m_children;
};

} // namespace platform::sane
