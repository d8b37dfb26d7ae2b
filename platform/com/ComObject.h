#pragma once
// Reference counting shared by our COM objects. An object starts with one
// reference, its creator's, and deletes itself when the last one goes, so it
// lives on the heap and is never destroyed directly.

#include "com/Com.h"

#include <atomic>

namespace platform {

template <class... Interfaces> class ComObject : public Interfaces... {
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

    // Hands out one of the object's interfaces with a new reference.
    template <class Interface> HRESULT answer(void** ppv, Interface* self)
    {
        *ppv = self;
        AddRef();
        return S_OK;
    }

    std::atomic<LONG> m_lRefCount{1};
};

} // namespace platform
