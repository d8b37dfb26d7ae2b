#pragma once
// One local WIA device as the listing found it: its device properties and
// those of its image items.

#include "access/PropertyMap.h"
#include "sane_wia_types.h"

#include <memory>

class WiaDevice {
public:
    // Takes copies of all entries of properties.
    explicit WiaDevice(const PropertyMap& properties);
    WiaDevice(const WiaDevice& other);
    WiaDevice(WiaDevice&& other) noexcept = default;
    WiaDevice& operator=(const WiaDevice& other);
    WiaDevice& operator=(WiaDevice&& other) noexcept = default;
    ~WiaDevice() = default;

    // The record a client sees for this device.
    sane::wia::Device toDevice() const;

    // The device's properties (empty for a moved-from object).
    const PropertyMap& properties() const;

private:
    std::unique_ptr<PropertyMap> m_properties;
};
