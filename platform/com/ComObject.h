#pragma once
// Reference counting shared by our COM objects. An object starts with one
// reference, its creator's, and deletes itself when the last one goes, so it
// lives on the heap and is never destroyed directly.

#include "com/Com.h"
#include "com/ComPtr.h"

#include <atomic>
#include <new>
#include <tuple>
#include <utility>

namespace platform {

template <class... Interfaces> class ComObject : public Interfaces... {
    template <class> using IidOf = const IID&;
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // One overrider for the AddRef and Release of every interface.
    ULONG AddRef() override
    {
        return static_cast<ULONG>(m_lRefCount.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    ULONG Release() override
    {
        const LONG left = m_lRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    virtual ~ComObject() = default;

    // The whole of a QueryInterface: iids are the IDs of the object's
    // interfaces in the order the class lists them; IID_IUnknown gives the
    // first. Hands out the interface asked for with a new reference.
    HRESULT queryInterfaces(REFIID riid, void** ppv, IidOf<Interfaces>... iids)
    {
        if (!ppv)
            return E_POINTER;
        void* found = nullptr;
        if (riid == IID_IUnknown)
            found = static_cast<First*>(this);
        else
            (void)((riid == iids && (found = static_cast<Interfaces*>(this))) || ...);
        *ppv = found;
        if (!found)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    std::atomic<LONG> m_lRefCount{1};
};

// A new object holding its creator's reference; null when memory runs out.
template <class T, class... Args> ComPtr<T> makeObject(Args&&... args)
{
    try {
        return ComPtr<T>(new T(std::forward<Args>(args)...));
    } catch (const std::bad_alloc&) {
        return ComPtr<T>();
    }
}

} // namespace platform
