#pragma once
// Reference counting shared by our COM objects.

#include "com/Com.h"

#include <atomic>

namespace platform::sane {

template <class... Interfaces> class ComObject : public Interfaces... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

protected:
    virtual ~ComObject() = default;

    ULONG addRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG release()
    {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // Hands out one of the object's interfaces with a new reference.
    template <class Interface> HRESULT answer(void** ppv, Interface* self)
    {
        *ppv = self;
        addRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

} // namespace platform::sane
