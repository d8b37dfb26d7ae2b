#pragma once
// The root item of an opened device, with its one image child.

#include "com/ComObject.h"
#include "sane/OpenedDevice.h"
#include "wia/Wia.h"

#include <memory>
#include <vector>

namespace platform::sane {

class RootItem final : public ComObject<IWiaItem2, IWiaPropertyStorage> {
public:
    // A root item with one reference, or a failure code.
    static HRESULT create(std::shared_ptr<OpenedDevice> device, IWiaItem2** root);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetItemType(LONG* pItemType) override;
    HRESULT EnumChildItems(const GUID* pCategoryGUID, IEnumWiaItem2** ppIEnumWiaItem2) override;

    // The device's information properties and the root's own names.
    HRESULT ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) override;
    HRESULT WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                          PROPID propidNameFirst) override;

private:
    explicit RootItem(std::shared_ptr<OpenedDevice> device);
    ~RootItem() override;

    const std::shared_ptr<OpenedDevice> m_device;
    std::vector<IWiaItem2*> m_children; // one reference each
};

} // namespace platform::sane
