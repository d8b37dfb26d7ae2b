#pragma once
// Fake WIA objects for the tests. A FakeWorld owns them all; their Release
// never deletes, so a test can check afterwards that every reference the code
// took was given back (refs() == 0).

#include "wia/Wia.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class FakeBase {
public:
    virtual ~FakeBase() = default;
    LONG refs() const { return m_refs; }

protected:
    std::atomic<LONG> m_refs{0};
};

template <class Interface> class FakeCom : public Interface, public FakeBase {
public:
    ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG Release() override { return static_cast<ULONG>(--m_refs); }

protected:
    // Answers for IUnknown and iid with this object.
    HRESULT answer(REFIID riid, const IID& iid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == iid) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

// A property value of a fake: an integer or a text.
using FakeValue = std::variant<LONG, std::u16string>;

class FakeStorage : public FakeCom<IWiaPropertyStorage> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return answer(riid, IID_IWiaPropertyStorage, ppv);
    }
    // S_OK when any requested property is held, S_FALSE when none is, or
    // readResult when set.
    HRESULT ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) override;
    HRESULT WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                          PROPID propidNameFirst) override;

    std::map<PROPID, FakeValue> values;
    std::optional<HRESULT> readResult;
    HRESULT writeResult = S_OK;

    struct Write {
        std::vector<PROPSPEC> specs;
        std::vector<PROPVARIANT> values; // integers only
        PROPID nameFirst;
    };
    std::vector<Write> writes;
    int reads = 0;
};

class FakeItem;

class FakeEnumItems : public FakeCom<IEnumWiaItem2> {
public:
    explicit FakeEnumItems(std::vector<FakeItem*> items) : m_items(std::move(items)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return answer(riid, IID_IEnumWiaItem2, ppv);
    }
    HRESULT Next(ULONG cElt, IWiaItem2** ppIWiaItem2, ULONG* pcEltFetched) override;

    int nextCalls = 0;

private:
    std::vector<FakeItem*> m_items;
    std::size_t m_next = 0;
};

// How a fake transfer behaves.
struct FakeDownload {
    std::u16string itemName = u"Top";
    std::u16string fullItemName = u"0000\\Root\\Top";
    bool asksForStream = true;
    std::string data = "BM fake image";
    // When larger than data, the stream is then set to this size (the file
    // holds a hole: large, but quick to make).
    std::uint64_t size = 0;
    HRESULT result = S_OK;
};

class FakeTransfer : public FakeCom<IWiaTransfer> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return answer(riid, IID_IWiaTransfer, ppv);
    }
    // Asks the callback for a stream (when configured), writes the data,
    // reports the end of the transfer and returns the configured result.
    HRESULT Download(LONG lFlags, IWiaTransferCallback* pIWiaTransferCallback) override;

    FakeDownload behaviour;
    int downloads = 0;
    LONG lastFlags = -1;
    HRESULT streamResult = E_FAIL;
};

class FakeItem : public FakeCom<IWiaItem2> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    HRESULT GetItemType(LONG* pItemType) override
    {
        *pItemType = type;
        return S_OK;
    }
    HRESULT EnumChildItems(const GUID* pCategoryGUID, IEnumWiaItem2** ppIEnumWiaItem2) override;

    LONG type = 0;
    FakeStorage* storage = nullptr;   // answers IID_IWiaPropertyStorage when set
    FakeTransfer* transfer = nullptr; // answers IID_IWiaTransfer when set
    HRESULT storageQueryFailure = E_NOINTERFACE;
    std::vector<FakeItem*> children;
    HRESULT enumResult = S_OK;
    std::vector<std::unique_ptr<FakeEnumItems>> enumerators;
    int storageQueries = 0;
};

class FakeEnumDevices : public FakeCom<IEnumWIA_DEV_INFO> {
public:
    explicit FakeEnumDevices(std::vector<FakeStorage*> devices) : m_devices(std::move(devices)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return answer(riid, IID_IEnumWIA_DEV_INFO, ppv);
    }
    HRESULT Next(ULONG celt, IWiaPropertyStorage** rgelt, ULONG* pceltFetched) override;

private:
    std::vector<FakeStorage*> m_devices;
    std::size_t m_next = 0;
};

class FakeDevMgr : public FakeCom<IWiaDevMgr2> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return answer(riid, IID_IWiaDevMgr2, ppv);
    }
    HRESULT EnumDeviceInfo(LONG lFlags, IEnumWIA_DEV_INFO** ppIEnum) override;
    HRESULT CreateDevice(LONG lFlags, BSTR bstrDeviceID, IWiaItem2** ppWiaItem2Root) override;

    struct Device {
        FakeStorage* info;
        FakeItem* root; // null: CreateDevice fails
        HRESULT createResult = S_OK;
    };
    std::vector<Device> devices;
    HRESULT enumResult = S_OK;
    LONG enumFlags = -1;
    std::vector<std::u16string> opened; // device IDs CreateDevice was asked for
    std::vector<std::unique_ptr<FakeEnumDevices>> enumerators;
};

// Owns every fake of a test.
class FakeWorld {
public:
    template <class T> T* make()
    {
        auto object = std::make_unique<T>();
        T* raw = object.get();
        m_objects.push_back(std::move(object));
        return raw;
    }
    FakeStorage* storage(std::map<PROPID, FakeValue> values);
    // A child item of the given type with a storage and a transfer.
    FakeItem* item(LONG type, const std::u16string& name);

    // Names the first fake (by kind) that still holds a reference, or "".
    std::string leaked() const;

private:
    std::vector<std::unique_ptr<FakeBase>> m_objects;
};

constexpr LONG kScannable = WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer;
