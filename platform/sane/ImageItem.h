#pragma once
// The image item of a device: the source the device is set to, which can be
// read, set up and transferred.

#include "com/ComObject.h"
#include "sane/OpenedDevice.h"
#include "sane/ScanSettings.h"
#include "wia/Wia.h"

#include <memory>
#include <mutex>
#include <string>

namespace platform::sane {

class ImageItem final : public ComObject<IWiaItem2, IWiaPropertyStorage, IWiaTransfer> {
public:
    ImageItem(std::shared_ptr<OpenedDevice> device, std::string name, std::string fullName);

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IWiaItem2, IID_IWiaPropertyStorage, IID_IWiaTransfer);
    }

    HRESULT GetItemType(LONG* pItemType) override;
    HRESULT EnumChildItems(const GUID* pCategoryGUID, IEnumWiaItem2** ppIEnumWiaItem2) override;

    HRESULT ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) override;
    // Takes X/Y resolution, brightness, contrast and data type (0 line-art,
    // 2 grey, 3 colour). S_OK, or WIA_S_VALUE_ADJUSTED when a value had to
    // change to one the device accepts; E_INVALIDARG (nothing written) for
    // any other property or a value that is no integer.
    HRESULT WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                          PROPID propidNameFirst) override;

    HRESULT Download(LONG lFlags, IWiaTransferCallback* pIWiaTransferCallback) override;

private:
    HRESULT readProperty(PROPID id, const ScanSettings& settings, PROPVARIANT& value) const;

    const std::shared_ptr<OpenedDevice> m_device;
    const std::string m_name;
    const std::string m_fullName;
    mutable std::mutex m_mutex;
    ScanSettings m_settings; // guarded by m_mutex
};

} // namespace platform::sane
