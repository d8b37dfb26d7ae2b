/*
 * Wraps the WIA 2 API: creates the device manager and devices, lists local devices with their
 * device properties and the properties of their scannable items, and downloads scans. The listing
 * and FetchImage both walk a root item's children through forEachScannableChild, which enumerates
 * and releases them; the two visitors differ in what they do with each child and in which result
 * stops the walk. Each storage is read with one ReadMultiple, and the values are copied into a
 * PropertyMap.
 */
#include "access/wiaapi.h"

#include "access/HexCode.h"
#include "access/cwiatransfercallback.h"
#include "com/ComPtr.h"

#include <QDebug>
#include <QString>

#include <array>

namespace {

// Read from each device's storage in one call; values[i] answers kDeviceProperties[i].
constexpr std::array<PROPID, 16> kDeviceProperties = {
    WIA_DIP_DEV_ID,      WIA_DIP_VEND_DESC,      WIA_DIP_DEV_DESC,    WIA_DIP_DEV_TYPE,
    WIA_DIP_PORT_NAME,   WIA_DIP_DEV_NAME,       WIA_DIP_SERVER_NAME, WIA_DIP_REMOTE_DEV_ID,
    WIA_DIP_UI_CLSID,    WIA_DIP_HW_CONFIG,      WIA_DIP_BAUDRATE,    WIA_DIP_STI_GEN_CAPABILITIES,
    WIA_DIP_WIA_VERSION, WIA_DIP_DRIVER_VERSION, WIA_DIP_PNP_ID,      WIA_DIP_STI_DRIVER_VERSION,
};

// WIA_DPS_PAGE_SIZE stands twice; the map keeps one entry.
constexpr std::array<PROPID, 27> kItemProperties = {
    WIA_IPA_ITEM_NAME,
    WIA_IPA_FULL_ITEM_NAME,
    WIA_IPA_ITEM_TIME,
    WIA_IPA_DATATYPE,
    WIA_IPA_DEPTH,
    WIA_IPA_PREFERRED_FORMAT,
    WIA_IPA_FORMAT,
    WIA_IPA_FILENAME_EXTENSION,
    WIA_IPA_PIXELS_PER_LINE,
    WIA_DPS_TRANSPARENCY_STATUS,
    WIA_IPS_BRIGHTNESS,
    WIA_IPS_CONTRAST,
    WIA_IPS_CUR_INTENT,
    WIA_IPS_DESKEW_X,
    WIA_IPS_DESKEW_Y,
    WIA_DPS_PAGE_SIZE,
    WIA_IPS_XRES,
    WIA_IPS_YRES,
    WIA_DPS_OPTICAL_XRES,
    WIA_DPS_OPTICAL_YRES,
    WIA_DPS_PREVIEW,
    WIA_DPS_PAGE_HEIGHT,
    WIA_DPS_PAGE_WIDTH,
    WIA_IPS_MIN_VERTICAL_SIZE,
    WIA_IPS_MAX_VERTICAL_SIZE,
    WIA_DPS_DOCUMENT_HANDLING_SELECT,
    WIA_DPS_PAGE_SIZE,
};

// A child must carry all three type bits, not just one.
constexpr LONG kScannableItem = WiaItemTypeImage | WiaItemTypeTransfer | WiaItemTypeFile;

PROPSPEC specOf(PROPID id)
{
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    return spec;
}

// A child that is at once an image, a file and transferable.
bool isScannable(IWiaItem2* item)
{
    if (!item)
        return false;
    // type starts at 0, so a child whose type is not written back is skipped.
    LONG type = 0;
    item->GetItemType(&type);
    return (type & kScannableItem) == kScannableItem;
}

template <std::size_t N>
HRESULT readProperties(IWiaPropertyStorage* storage, const std::array<PROPID, N>& ids,
                       PropertyMap& properties)
{
    if (!storage)
        return E_INVALIDARG;
    // specs and values are parallel arrays: values[i] is the answer for ids[i].
    std::array<PROPSPEC, N> specs;
    for (std::size_t i = 0; i < N; ++i)
        specs[i] = specOf(ids[i]);
    std::array<PROPVARIANT, N> values;
    const platform::PropVariantArray read(values.data(), N);
    const HRESULT hr = storage->ReadMultiple(N, specs.data(), values.data());
    if (FAILED(hr))
        return hr;

    qDebug() << "Succeesfully read " << int(N) << "property";
    // set deep-copies each value, so properties shares no memory with values; a repeated id keeps
    // the later value.
    for (std::size_t i = 0; i < N; ++i)
        properties.set(ids[i], values[i]);
    return hr;
}

// Writes the scan settings to an item; a failed write is only logged.
void writeSettings(IWiaPropertyStorage* storage, const sane::wia::DeviceProperty& property)
{
    // Only "Gray" selects grayscale; every other mode selects WIA_DATA_COLOR.
    const LONG dataType = property.Mode == "Gray" ? WIA_DATA_GRAYSCALE : WIA_DATA_COLOR;
    const PROPSPEC specs[] = {specOf(WIA_IPS_XRES), specOf(WIA_IPS_YRES),
                              specOf(WIA_IPS_BRIGHTNESS), specOf(WIA_IPS_CONTRAST),
                              specOf(WIA_IPA_DATATYPE)};
    // Resolution goes to both X and Y, so the scan has the same resolution in both directions.
    const PROPVARIANT values[] = {
        platform::longValue(property.Resolution), platform::longValue(property.Resolution),
        platform::longValue(property.Brightness), platform::longValue(property.Contrast),
        platform::longValue(dataType)};
    qDebug() << "set wia" << property.Resolution << property.Brightness << property.Contrast
             << QString::fromStdString(property.Mode);
    // The count 5 must match both arrays. The result is only logged, so the download goes on with
    // whatever settings the item accepted.
    const HRESULT hr = storage->WriteMultiple(5, specs, values, WIA_IPA_FIRST);
    qDebug() << "pWiaItemPropertys->WriteMultiple" << hexCode(hr);
}

// Downloads one item into the file that the callback names.
HRESULT download(IWiaTransfer* transfer, std::u16string& path)
{
    const ComPtr<WiaTransferCallback> callback(new WiaTransferCallback());
    const HRESULT hr = transfer->Download(0, callback.get());
    if (hr == S_OK)
        qDebug() << "pWiaTransfer->Download() on file item SUCCEEDED";
    else if (hr == S_FALSE)
        qDebug() << "pWiaTransfer->Download() on file item returned S_FALSE. File may be empty"
                 << hr;
    else if (FAILED(hr))
        qDebug() << "pWiaTransfer->Download() on file item failed" << hexCode(hr);
    // The path is read even when the download fails: it is the last name GetNextStream built, or
    // empty if it was never called.
    path = callback->m_szFileName;
    return hr;
}

// Walks the root's children in order and hands each scannable one to visit,
// with its property storage (null when it has none) and the result of asking
// for it. The walk goes on while visit returns S_OK and ends with the first
// other result (S_FALSE when the children run out, as Next gives it), logging
// as each child and the enumerator are let go.
template <class Visit> HRESULT forEachScannableChild(IWiaItem2* root, Visit visit)
{
    ComPtr<IEnumWiaItem2> enumItems;
    HRESULT hr = root->EnumChildItems(nullptr, enumItems.put());
    if (FAILED(hr))
        return hr;

    // A null enumerator ends the walk before any child is asked for.
    while (hr == S_OK && enumItems) {
        ComPtr<IWiaItem2> child;
        hr = enumItems->Next(1, child.put(), nullptr);
        if (hr != S_OK)
            break;
        if (isScannable(child.get())) {
            ComPtr<IWiaPropertyStorage> storage;
            const HRESULT queried =
                child->QueryInterface(IID_IWiaPropertyStorage, storage.putVoid());
            qDebug() << "pChildWiaItem->QueryInterface" << queried
                     << static_cast<void*>(storage.get());
            hr = visit(child.get(), storage, queried);
        }
        qDebug() << "pChildWiaItem->Release";
        // Each child is released before Next is asked for the following one.
        child.reset();
    }
    qDebug() << "pEnumWiaItem->Release";
    enumItems.reset();
    return hr;
}

} // namespace

HRESULT CreateWiaDeviceManager(IWiaDevMgr2** ppWiaDevMgr)
{
    if (!ppWiaDevMgr)
        return E_INVALIDARG;
    *ppWiaDevMgr = nullptr;
    // The device manager is requested from a local server process, not loaded into this one; the
    // out pointer was nulled first, so a failure leaves no stale pointer.
    return CoCreateInstance(CLSID_WiaDevMgr2, nullptr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr2,
                            reinterpret_cast<void**>(ppWiaDevMgr));
}

HRESULT CreateWiaDevice(IWiaDevMgr2* pWiaDevMgr, BSTR bstrDeviceID, IWiaItem2** ppWiaDevice)
{
    if (!pWiaDevMgr || !bstrDeviceID || !ppWiaDevice)
        return E_INVALIDARG;
    *ppWiaDevice = nullptr;
    return pWiaDevMgr->CreateDevice(0, bstrDeviceID, ppWiaDevice);
}

HRESULT EnumerateWiaDevices(IWiaDevMgr2* pWiaDevMgr, std::vector<WiaDevice>& devices)
{
    if (!pWiaDevMgr)
        return E_INVALIDARG;
    ComPtr<IEnumWIA_DEV_INFO> enumDevices;
    // Only devices on this machine are enumerated.
    HRESULT hr = pWiaDevMgr->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, enumDevices.put());
    if (FAILED(hr))
        return hr;

    while (hr == S_OK && enumDevices) {
        ComPtr<IWiaPropertyStorage> storage;
        hr = enumDevices->Next(1, storage.put(), nullptr);
        if (hr != S_OK)
            break;

        PropertyMap properties;
        hr = ReadWiaDeviceProperties(storage.get(), properties);

        const platform::Bstr deviceId = platform::makeBstr(properties.text(WIA_DIP_DEV_ID));
        if (deviceId) {
            ComPtr<IWiaItem2> root;
            // A root item is created only to read its items' properties, and it is released at the
            // end of this block.
            if (pWiaDevMgr->CreateDevice(0, deviceId.get(), root.put()) == S_OK)
                ReadDeviceItemPropertys(root.get(), properties);
        }
        // A device is listed even when its item properties could not be read.
        devices.emplace_back(properties);
    }
    enumDevices.reset();
    // S_FALSE from Next means no more devices, and the caller sees it as S_OK.
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT ReadWiaDeviceProperties(IWiaPropertyStorage* pWiaPropertyStorage, PropertyMap& properties)
{
    return readProperties(pWiaPropertyStorage, kDeviceProperties, properties);
}

HRESULT ReadWiaItemProperties(IWiaPropertyStorage* pWiaPropertyStorage, PropertyMap& properties)
{
    return readProperties(pWiaPropertyStorage, kItemProperties, properties);
}

HRESULT ReadDeviceItemPropertys(IWiaItem2* pWiaItemRoot, PropertyMap& properties)
{
    if (!pWiaItemRoot)
        return E_INVALIDARG;
    return forEachScannableChild(
        pWiaItemRoot, [&](IWiaItem2*, ComPtr<IWiaPropertyStorage>& storage, HRESULT queried) {
            // All scannable children merge into one map, so for an id that several children have,
            // the last child's value stays.
            if (storage) {
                ReadWiaItemProperties(storage.get(), properties);
                storage.reset();
            }
            // Returning queried means a failed storage query ends the walk with that error, while
            // success moves on to the next child.
            return queried;
        });
}

HRESULT FetchImage(const sane::wia::DeviceProperty& property, IWiaItem2* pWiaItemRoot,
                   std::u16string& path)
{
    if (!pWiaItemRoot)
        return E_INVALIDARG;
    return forEachScannableChild(
        pWiaItemRoot, [&](IWiaItem2* child, ComPtr<IWiaPropertyStorage>& storage, HRESULT) {
            if (storage) {
                writeSettings(storage.get(), property);
                storage.reset();
            }

            qDebug() << "Start Transfer Image";
            ComPtr<IWiaTransfer> transfer;
            HRESULT hr = child->QueryInterface(IID_IWiaTransfer, transfer.putVoid());
            // A success that still leaves a null pointer is treated as a missing interface.
            if (SUCCEEDED(hr) && !transfer)
                hr = E_NOINTERFACE;
            if (FAILED(hr)) {
                qDebug() << "pIWiaItem2->QueryInterface failed on IID_IWiaTransfer" << hr;
                return hr;
            }
            // S_OK moves on, so with several scannable children each is downloaded and path ends
            // as the last one's file. A normal end returns Next's S_FALSE, and with no scannable
            // child path is left as it was.
            hr = download(transfer.get(), path);
            qDebug() << "pWiaTransfer->Release";
            transfer.reset();
            return hr;
        });
}

HRESULT ApplyDeviceProperty(IWiaItem2* /*pWiaItemRoot*/,
                            const sane::wia::DeviceProperty& /*property*/)
{
    // Changes nothing and reports success; settings reach a device only through writeSettings
    // during FetchImage.
    return S_OK;
}
