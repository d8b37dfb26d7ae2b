#pragma once
// Whether the caller of a call in progress is still there, as the service
// hands it to a device it opened. WIA's own service cleans up after a client
// that went away; ours learns of it from this: a scan of a device whose caller
// has gone is cancelled, and the scanner is free for the next call. The
// transfer callback has no part in it (it cannot tell).
//
// Handed over through our own extension of the device's root item
// (IWiaCallerWatch, answered by our device manager's roots), so that the
// service needs no more than the WIA interfaces to reach it.

#include "com/ComPtr.h"
#include "wia/Wia.h"

#include <functional>
#include <utility>

namespace platform {

class CallerWatch {
public:
    // Watches nothing: a caller that never goes (a call over no connection).
    CallerWatch() = default;
    // gone() tells, without waiting, whether the caller has gone; it must stay
    // callable, from any thread, for as long as the device it is given to.
    explicit CallerWatch(std::function<bool()> gone) : m_gone(std::move(gone)) {}

    bool watches() const { return static_cast<bool>(m_gone); }
    bool gone() const { return m_gone && m_gone(); }

private:
    std::function<bool()> m_gone;
};

} // namespace platform

// Our extension of a root item, not one of WIA's interfaces: the caller of
// the calls made through this device (its transfers).
// {685240EC-3310-47DF-A0D9-D8234185AA69}
inline constexpr IID IID_IWiaCallerWatch = {
    0x685240EC, 0x3310, 0x47DF, {0xA0, 0xD9, 0xD8, 0x23, 0x41, 0x85, 0xAA, 0x69}};

struct IWiaCallerWatch : IUnknown {
    // Replaces the watch that the device's transfers consult.
    virtual HRESULT WatchCaller(const platform::CallerWatch& caller) = 0;
};

namespace platform {

// Has the device of root watch caller: S_OK; E_NOINTERFACE (nothing watched)
// for a root of another device manager; E_INVALIDARG for no root.
inline HRESULT watchCaller(IWiaItem2* root, const CallerWatch& caller)
{
    if (!root)
        return E_INVALIDARG;
    ComPtr<IWiaCallerWatch> watch;
    const HRESULT hr = root->QueryInterface(IID_IWiaCallerWatch, watch.putVoid());
    if (FAILED(hr) || !watch)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    return watch->WatchCaller(caller);
}

} // namespace platform
