#pragma once
// Our WIA 2: the device manager, devices as item trees, their property
// storages and the transfer of an item's image into a stream.

#include "com/PropVariant.h"
#include "com/Stream.h"
#include "wia/WiaDef.h"

struct IWiaItem2;
struct IWiaTransferCallback;

// {F0C9E2F8-0D36-4DE6-94F1-8A4B79697999}
inline constexpr CLSID CLSID_WiaDevMgr2 = {0xF0C9E2F8, 0x0D36, 0x4DE6,
                                           {0x94, 0xF1, 0x8A, 0x4B, 0x79, 0x69, 0x79, 0x99}};
// {49D9B6F6-0A07-46F4-9062-111B8BFBFC4F}
inline constexpr IID IID_IWiaDevMgr2 = {0x49D9B6F6, 0x0A07, 0x46F4,
                                        {0x90, 0x62, 0x11, 0x1B, 0x8B, 0xFB, 0xFC, 0x4F}};
// {4BC1B291-057D-45B8-BBB3-07703C0389E3}
inline constexpr IID IID_IEnumWIA_DEV_INFO = {0x4BC1B291, 0x057D, 0x45B8,
                                              {0xBB, 0xB3, 0x07, 0x70, 0x3C, 0x03, 0x89, 0xE3}};
// {C55C4F0A-2DC3-43C3-8F4F-E842E59C9B79}
inline constexpr IID IID_IWiaPropertyStorage = {0xC55C4F0A, 0x2DC3, 0x43C3,
                                                {0x8F, 0x4F, 0xE8, 0x42, 0xE5, 0x9C, 0x9B, 0x79}};
// {D1666687-05EC-4516-937C-704E063E7E39}
inline constexpr IID IID_IWiaItem2 = {0xD1666687, 0x05EC, 0x4516,
                                      {0x93, 0x7C, 0x70, 0x4E, 0x06, 0x3E, 0x7E, 0x39}};
// {AAF2EA8A-3396-4451-B848-4899E77EBFFF}
inline constexpr IID IID_IEnumWiaItem2 = {0xAAF2EA8A, 0x3396, 0x4451,
                                          {0xB8, 0x48, 0x48, 0x99, 0xE7, 0x7E, 0xBF, 0xFF}};
// {B4A4047A-C0FC-412B-AC4B-E4EAFDC756B7}
inline constexpr IID IID_IWiaTransfer = {0xB4A4047A, 0xC0FC, 0x412B,
                                         {0xAC, 0x4B, 0xE4, 0xEA, 0xFD, 0xC7, 0x56, 0xB7}};
// {1221DB62-F3D8-11D4-825D-00104B3646C0}
inline constexpr IID IID_IWiaTransferCallback = {0x1221DB62, 0xF3D8, 0x11D4,
                                                 {0x82, 0x5D, 0x00, 0x10, 0x4B, 0x36, 0x46, 0xC0}};
// {A236C1B8-0577-4153-AD2F-E5CC7D7AFC7D}
inline constexpr GUID WiaImgFmt_BMP = {0xA236C1B8, 0x0577, 0x4153,
                                       {0xAD, 0x2F, 0xE5, 0xCC, 0x7D, 0x7A, 0xFC, 0x7D}};

// Property values of a device or an item.
struct IWiaPropertyStorage : IUnknown {
    // One value per spec, VT_EMPTY where the object lacks the property.
    // S_FALSE when it has none of them.
    virtual HRESULT ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) = 0;
    // Writes the values; specs named by string get IDs from propidNameFirst on.
    virtual HRESULT WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                  const PROPVARIANT rgpropvar[], PROPID propidNameFirst) = 0;
};

// Lists devices: one property storage per device.
struct IEnumWIA_DEV_INFO : IUnknown {
    // S_OK with celt storages, S_FALSE when fewer were left.
    virtual HRESULT Next(ULONG celt, IWiaPropertyStorage** rgelt, ULONG* pceltFetched) = 0;
};

// Lists the children of an item.
struct IEnumWiaItem2 : IUnknown {
    virtual HRESULT Next(ULONG cElt, IWiaItem2** ppIWiaItem2, ULONG* pcEltFetched) = 0;
};

// One node of a device's item tree (the root is the device itself). Also
// answers QueryInterface for IWiaPropertyStorage and, when it can be scanned,
// IWiaTransfer.
struct IWiaItem2 : IUnknown {
    virtual HRESULT GetItemType(LONG* pItemType) = 0;
    virtual HRESULT EnumChildItems(const GUID* pCategoryGUID, IEnumWiaItem2** ppIEnumWiaItem2) = 0;
};

struct IWiaDevMgr2 : IUnknown {
    virtual HRESULT EnumDeviceInfo(LONG lFlags, IEnumWIA_DEV_INFO** ppIEnum) = 0;
    // Opens a device by its WIA_DIP_DEV_ID and gives its root item.
    virtual HRESULT CreateDevice(LONG lFlags, BSTR bstrDeviceID, IWiaItem2** ppWiaItem2Root) = 0;
};

struct WiaTransferParams {
    LONG lMessage;
    LONG lPercentComplete;
    ULONG64 ulTransferredBytes;
    HRESULT hrErrorStatus;
};

// Told by a transfer where to write and how it goes.
struct IWiaTransferCallback : IUnknown {
    virtual HRESULT TransferCallback(LONG lFlags, WiaTransferParams* pWiaTransferParams) = 0;
    virtual HRESULT GetNextStream(LONG lFlags, BSTR bstrItemName, BSTR bstrFullItemName,
                                  IStream** ppDestination) = 0;
};

struct IWiaTransfer : IUnknown {
    // Scans the item and writes its image into the stream that the callback
    // gives. S_OK, S_FALSE when no data came, or a failure code.
    virtual HRESULT Download(LONG lFlags, IWiaTransferCallback* pIWiaTransferCallback) = 0;
};
