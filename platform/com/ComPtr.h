// A small owning interface pointer: one reference, released on every path.
#pragma once

#include "platform/com/Unknown.h"

#include <utility>

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit ComPtr(T* p) : ptr(p)
    {
        if (ptr) ptr->AddRef();
    }
    ComPtr(const ComPtr& o) : ptr(o.ptr)
    {
        if (ptr) ptr->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr o) noexcept
    {
        std::swap(ptr, o.ptr);
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr Attach(T* p)
    {
        ComPtr c;
        c.ptr = p;
        return c;
    }
    T* Detach() { return std::exchange(ptr, nullptr); }
    void Reset()
    {
        if (T* p = std::exchange(ptr, nullptr)) p->Release();
    }

    // For out parameters: releases what is held and hands out the slot.
    T** Put()
    {
        Reset();
        return &ptr;
    }
    void** PutVoid()
    {
        Reset();
        return reinterpret_cast<void**>(&ptr);
    }

    T* Get() const { return ptr; }
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>& out) const
    {
        return ptr ? ptr->QueryInterface(iid, out.PutVoid()) : E_POINTER;
    }

private:
    T* ptr = nullptr;
};
