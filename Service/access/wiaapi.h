#pragma once
// The service's access to WIA 2: the device manager, device listing, property
// reading and the transfer of a scan into a temporary file.

#include "access/PropertyMap.h"
#include "access/WiaDevice.h"
#include "com/Bstr.h"
#include "sane_wia_types.h"
#include "wia/Wia.h"

#include <string>
#include <vector>

HRESULT CreateWiaDeviceManager(IWiaDevMgr2** ppWiaDevMgr);
HRESULT CreateWiaDevice(IWiaDevMgr2* pWiaDevMgr, BSTR bstrDeviceID, IWiaItem2** ppWiaDevice);
// Appends every local device with its device and image item properties.
HRESULT EnumerateWiaDevices(IWiaDevMgr2* pWiaDevMgr, std::vector<WiaDevice>& devices);
HRESULT ReadWiaDeviceProperties(IWiaPropertyStorage* pWiaPropertyStorage, PropertyMap& properties);
// Reads the properties of every image item below the root into one map.
HRESULT ReadDeviceItemPropertys(IWiaItem2* pWiaItemRoot, PropertyMap& properties);
HRESULT ReadWiaItemProperties(IWiaPropertyStorage* pWiaPropertyStorage, PropertyMap& properties);
// Scans every image item below the root with the given settings; path gets the
// last item's file.
HRESULT FetchImage(const sane::wia::DeviceProperty& property, IWiaItem2* pWiaItemRoot,
                   std::u16string& path);
// Changes nothing; always S_OK.
HRESULT ApplyDeviceProperty(IWiaItem2* pWiaItemRoot, const sane::wia::DeviceProperty& property);
