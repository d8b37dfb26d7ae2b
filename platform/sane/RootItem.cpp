/*
 * Builds the WIA root item of an opened device with its single image child, and answers the root's
 * type, enumeration and property calls. create() names the child after the device's current
 * source, or "Scan" without one, under the root's name. Reads give the root's own name for both
 * name properties and device information for the rest; writes are refused. A caller watch given to
 * the root is stored on the shared OpenedDevice, where the child's transfers find it.
 */
#include "sane/RootItem.h"

#include "sane/DeviceInfo.h"
#include "sane/ImageItem.h"
#include "sane/ItemEnum.h"
#include "sane/ItemName.h"
#include "sane/PropertyReader.h"
#include "sane/PropertyValue.h"

namespace platform::sane {

namespace {

// The child's name on a device without a "source" option.
constexpr const char* kSingleSource = "Scan";

std::string rootName(const OpenedDevice& device)
{
    return imageItemName(device.info().name, "Root");
}

} // namespace

RootItem::RootItem(std::shared_ptr<OpenedDevice> device, ComPtr<IWiaItem2> child)
    : m_device(std::move(device)), m_children{std::move(child)}
{
}

HRESULT RootItem::create(std::shared_ptr<OpenedDevice> device, IWiaItem2** root)
{
    *root = nullptr;
    // One child: the source the device is set to, which cannot be chosen.
    const StringOption& source = device->capabilities().source;
    // Example: with source set to "Flatbed", the child's full name is the root's name, a
    // backslash, then imageItemName of the device and "Flatbed".
    const std::string name =
        imageItemName(device->info().name,
                      source.present && !source.value.empty() ? source.value : kSingleSource);
    ComPtr<IWiaItem2> child = makeObject<ImageItem>(device, name, rootName(*device) + '\\' + name);
    if (!child)
        return E_OUTOFMEMORY;
    *root = makeObject<RootItem>(std::move(device), std::move(child)).detach();
    return *root ? S_OK : E_OUTOFMEMORY;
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
    *ppIEnumWiaItem2 = makeObject<ItemEnum>(m_children).detach();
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

HRESULT RootItem::WatchCaller(const CallerWatch& caller)
{
    m_device->watchCaller(caller);
    return S_OK;
}

} // namespace platform::sane
