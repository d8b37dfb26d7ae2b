/*
 * Backs the fake WIA objects with in-memory state: storages read and write a property map,
 * enumerators hand out items or device storages one at a time, a transfer drives a caller's
 * callback through GetNextStream and the end-of-transfer message, and the device manager opens a
 * root item by matching WIA_DIP_DEV_ID. Each pointer handed out gets an AddRef, so a caller that
 * releases everything leaves every count at zero. Enumerators live in their item's or manager's
 * own vector rather than in FakeWorld, which is why leaked() walks those vectors too. Counters and
 * recorded arguments let a test check afterwards which calls were made.
 */
#include "FakeWia.h"

#include <typeinfo>

HRESULT FakeStorage::ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[])
{
    // Counted before the failure check, so failing reads are counted too.
    ++reads;
    // A failing readResult returns before any output slot is initialised.
    if (readResult && FAILED(*readResult))
        return *readResult;
    bool any = false;
    for (ULONG i = 0; i < cpspec; ++i) {
        // Every slot starts VT_EMPTY, so specs that match nothing read back as empty.
        PropVariantInit(&rgpropvar[i]);
        auto it = values.find(rgpspec[i].propid);
        // Specs of any kind other than PRSPEC_PROPID, and ids absent from values, stay VT_EMPTY
        // and don't set any.
        if (rgpspec[i].ulKind != PRSPEC_PROPID || it == values.end())
            continue;
        any = true;
        // A LONG becomes VT_I4; text becomes a newly allocated BSTR, which the caller frees, for
        // example with PropVariantClear.
        if (const LONG* number = std::get_if<LONG>(&it->second)) {
            rgpropvar[i].vt = VT_I4;
            rgpropvar[i].lVal = *number;
        } else {
            const auto& text = std::get<std::u16string>(it->second);
            rgpropvar[i].vt = VT_BSTR;
            rgpropvar[i].bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
        }
    }
    // A successful readResult still overrides the S_OK/S_FALSE choice, after the slots are filled.
    // With values {WIA_IPA_ITEM_NAME: u"Top"}, asking for that id plus an absent one gives S_OK,
    // while asking only for absent ids gives S_FALSE.
    if (readResult)
        return *readResult;
    return any ? S_OK : S_FALSE;
}

HRESULT FakeStorage::WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                   const PROPVARIANT rgpropvar[], PROPID propidNameFirst)
{
    // Recorded even when writeResult fails; the vectors copy the PROPSPEC and PROPVARIANT structs,
    // not any strings they point to.
    Write write{{rgpspec, rgpspec + cpspec}, {rgpropvar, rgpropvar + cpspec}, propidNameFirst};
    writes.push_back(write);
    // Each written value is taken as lVal, matching the integers-only rule of Write.
    if (SUCCEEDED(writeResult)) {
        for (ULONG i = 0; i < cpspec; ++i)
            values[rgpspec[i].propid] = rgpropvar[i].lVal;
    }
    return writeResult;
}

HRESULT FakeEnumItems::Next(ULONG cElt, IWiaItem2** ppIWiaItem2, ULONG* pcEltFetched)
{
    ++nextCalls;
    // Only one item per call is accepted, with a null fetched count.
    if (cElt != 1 || pcEltFetched)
        return E_INVALIDARG;
    *ppIWiaItem2 = nullptr;
    // Past the end the output stays null and S_FALSE repeats on every further call.
    if (m_next >= m_items.size())
        return S_FALSE;
    IWiaItem2* item = m_items[m_next++];
    // The caller owns this reference; leaked() reports the item until it is released.
    item->AddRef();
    *ppIWiaItem2 = item;
    return S_OK;
}

HRESULT FakeTransfer::Download(LONG lFlags, IWiaTransferCallback* callback)
{
    ++downloads;
    lastFlags = lFlags;
    // Held for the whole call and released on both return paths.
    callback->AddRef();
    if (behaviour.asksForStream) {
        BSTR name = SysAllocStringLen(behaviour.itemName.data(), UINT(behaviour.itemName.size()));
        BSTR fullName =
            SysAllocStringLen(behaviour.fullItemName.data(), UINT(behaviour.fullItemName.size()));
        IStream* stream = nullptr;
        // Kept so a test can see what the callback answered; it stays E_FAIL when no stream was
        // asked for.
        streamResult = callback->GetNextStream(0, name, fullName, &stream);
        SysFreeString(name);
        SysFreeString(fullName);
        // On failure nothing is written and the callback's error is returned instead of
        // behaviour.result.
        if (FAILED(streamResult)) {
            callback->Release();
            return streamResult;
        }
        stream->Write(behaviour.data.data(), ULONG(behaviour.data.size()), nullptr);
        // With data "BM fake image" (13 bytes) and size 4096, the file is 4096 bytes long and
        // holds 13 written bytes.
        if (behaviour.size > behaviour.data.size())
            stream->SetSize(behaviour.size);
        stream->Release();
        // Reports 100 percent and the written byte count, not the enlarged size.
        WiaTransferParams params{WIA_TRANSFER_MSG_END_OF_TRANSFER, 100, behaviour.data.size(),
                                 S_OK};
        callback->TransferCallback(0, &params);
    }
    callback->Release();
    // Returned after a successful write, so a test can make a download fail once its file exists.
    return behaviour.result;
}

HRESULT FakeItem::QueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IWiaPropertyStorage) {
        ++storageQueries;
        if (!storage) {
            *ppv = nullptr;
            // A configurable error lets tests answer the storage query with codes other than
            // E_NOINTERFACE.
            return storageQueryFailure;
        }
        // Forwarded, so the reference is taken on the storage, not on the item.
        return storage->QueryInterface(riid, ppv);
    }
    if (riid == IID_IWiaTransfer) {
        if (!transfer) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return transfer->QueryInterface(riid, ppv);
    }
    // Any other IID is answered by the item itself for IUnknown and IWiaItem2 only.
    return answer(riid, IID_IWiaItem2, ppv);
}

HRESULT FakeItem::EnumChildItems(const GUID* pCategoryGUID, IEnumWiaItem2** ppIEnumWiaItem2)
{
    if (pCategoryGUID)
        return E_INVALIDARG;
    *ppIEnumWiaItem2 = nullptr;
    if (FAILED(enumResult))
        return enumResult;
    // Each call makes a fresh enumerator over a copy of children taken now. It is kept here so it
    // still exists after the caller's Release, when leaked() checks it.
    enumerators.push_back(std::make_unique<FakeEnumItems>(children));
    enumerators.back()->AddRef();
    *ppIEnumWiaItem2 = enumerators.back().get();
    // A success code other than S_OK comes back together with a valid enumerator.
    return enumResult;
}

HRESULT FakeEnumDevices::Next(ULONG celt, IWiaPropertyStorage** rgelt, ULONG* pceltFetched)
{
    // Same one-at-a-time rule as FakeEnumItems::Next.
    if (celt != 1 || pceltFetched)
        return E_INVALIDARG;
    *rgelt = nullptr;
    if (m_next >= m_devices.size())
        return S_FALSE;
    IWiaPropertyStorage* storage = m_devices[m_next++];
    storage->AddRef();
    *rgelt = storage;
    return S_OK;
}

HRESULT FakeDevMgr::EnumDeviceInfo(LONG lFlags, IEnumWIA_DEV_INFO** ppIEnum)
{
    // Recorded even when the call then fails.
    enumFlags = lFlags;
    *ppIEnum = nullptr;
    if (FAILED(enumResult))
        return enumResult;
    // Snapshot of the device list at call time.
    std::vector<FakeStorage*> infos;
    for (const Device& device : devices)
        infos.push_back(device.info);
    enumerators.push_back(std::make_unique<FakeEnumDevices>(infos));
    enumerators.back()->AddRef();
    *ppIEnum = enumerators.back().get();
    return enumResult;
}

HRESULT FakeDevMgr::CreateDevice(LONG lFlags, BSTR bstrDeviceID, IWiaItem2** ppWiaItem2Root)
{
    if (lFlags != 0 || !ppWiaItem2Root)
        return E_INVALIDARG;
    *ppWiaItem2Root = nullptr;
    // The length comes from SysStringLen, so embedded NULs survive; every requested id is
    // recorded, matched or not.
    const std::u16string id(bstrDeviceID, SysStringLen(bstrDeviceID));
    opened.push_back(id);
    for (const Device& device : devices) {
        auto it = device.info->values.find(WIA_DIP_DEV_ID);
        // std::get throws bad_variant_access if a device's id was stored as an integer.
        if (it == device.info->values.end() || std::get<std::u16string>(it->second) != id)
            continue;
        // The first device with the id decides the result.
        if (!device.root)
            return WIA_ERROR_OFFLINE;
        if (FAILED(device.createResult))
            return device.createResult;
        device.root->AddRef();
        *ppWiaItem2Root = device.root;
        // A successful createResult is returned as it is, with the root.
        return device.createResult;
    }
    // The root output stays null.
    return WIA_S_NO_DEVICE_AVAILABLE;
}

FakeStorage* FakeWorld::storage(std::map<PROPID, FakeValue> values)
{
    // The world owns the object; the raw pointer stays valid while the world lives.
    FakeStorage* s = make<FakeStorage>();
    s->values = std::move(values);
    return s;
}

FakeItem* FakeWorld::item(LONG type, const std::u16string& name)
{
    FakeItem* i = make<FakeItem>();
    i->type = type;
    // The storage holds only the item name, and the transfer uses the same name, so the download
    // is named after it.
    i->storage = storage({{WIA_IPA_ITEM_NAME, name}});
    i->transfer = make<FakeTransfer>();
    i->transfer->behaviour.itemName = name;
    return i;
}

std::string FakeWorld::leaked() const
{
    // Objects are checked in creation order and the first one holding a reference is named.
    for (const auto& object : m_objects) {
        if (object->refs() != 0)
            return typeid(*object).name() + std::string(" holds ") + std::to_string(object->refs());
        // Enumerators aren't in m_objects, so they are reached through their owners.
        if (auto* item = dynamic_cast<const FakeItem*>(object.get())) {
            for (const auto& e : item->enumerators)
                if (e->refs() != 0)
                    return "a child enumerator holds " + std::to_string(e->refs());
        }
        if (auto* mgr = dynamic_cast<const FakeDevMgr*>(object.get())) {
            for (const auto& e : mgr->enumerators)
                if (e->refs() != 0)
                    return "a device enumerator holds " + std::to_string(e->refs());
        }
    }
    // Empty means every fake and enumerator is back at zero.
    return {};
}
