#include "sane/RootItem.h"

#include "sane/DeviceInfo.h"
#include "sane/ImageItem.h"
#include "sane/ItemEnum.h"
#include "sane/ItemName.h"
#include "sane/PropertyReader.h"
#include "sane/PropertyValue.h"

#include <new>

namespace platform::sane {

namespace {

// The child's name on a device without a "source" option.
constexpr const char* kSingleSource = "Scan";

std::string rootName(const OpenedDevice& device)
{
    return imageItemName(device.info().name, "Root");
}

} // namespace

RootItem::RootItem(std::shared_ptr<OpenedDevice> device) : m_device(std::move(device)) {}

RootItem::~RootItem()
{
    for (IWiaItem2* child : m_children)
        child->Release();
}

HRESULT RootItem::create(std::shared_ptr<OpenedDevice> device, IWiaItem2** root)
{
    *root = nullptr;
    auto* item = new (std::nothrow) RootItem(device);
    if (!item)
        return E_OUTOFMEMORY;
    // One child: the source the device is set to, which cannot be chosen.
    const StringOption& source = device->capabilities().source;
    const std::string name =
        imageItemName(device->info().name,
                      source.present && !source.value.empty() ? source.value : kSingleSource);
    auto* child = new (std::nothrow) ImageItem(device, name, rootName(*device) + '\\' + name);
    if (!child) {
        item->Release();
        return E_OUTOFMEMORY;
    }
    item->m_children.push_back(child);
    *root = item;
    return S_OK;
}

HRESULT RootItem::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IWiaItem2)
        return answer(ppv, static_cast<IWiaItem2*>(this));
    if (riid == IID_IWiaPropertyStorage)
        return answer(ppv, static_cast<IWiaPropertyStorage*>(this));
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT RootItem::GetItemType(LONG* pItemType)
{
    if (!pItemType)
        return E_POINTER;
    *pItemType = WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice;
    return S_OK;
}

HRESULT RootItem::EnumChildItems(const GUID*, IEnumWiaItem2** ppIEnumWiaItem2)
{
    if (!ppIEnumWiaItem2)
        return E_POINTER;
    *ppIEnumWiaItem2 = new (std::nothrow) ItemEnum(m_children);
    return *ppIEnumWiaItem2 ? S_OK : E_OUTOFMEMORY;
}

HRESULT RootItem::ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[])
{
    return readProperties(cpspec, rgpspec, rgpropvar, [this](PROPID id, PROPVARIANT& value) {
        if (id == WIA_IPA_ITEM_NAME || id == WIA_IPA_FULL_ITEM_NAME)
            return setText(value, rootName(*m_device));
        return readDeviceInfo(m_device->info(), id, value);
    });
}

HRESULT RootItem::WriteMultiple(ULONG, const PROPSPEC[], const PROPVARIANT[], PROPID)
{
    return STG_E_ACCESSDENIED;
}

} // namespace platform::sane
