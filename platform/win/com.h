// COM basics: IUnknown, a counted interface pointer and a base for
// implementations. Interfaces are abstract classes; an object frees itself
// when its last reference is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/win/windef.h"

using ULONG = uint32_t;

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualIID(const IID& a, const IID& b) {
    return IsEqualGUID(a, b);
}

constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
  public:
    // On success *out holds a new reference; on failure *out is nullptr
    // (E_NOINTERFACE for an interface the object does not have, E_POINTER for
    // a nil out).
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    // Both return the new count; the count is only a hint for debugging.
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    // Objects end through Release, never through delete from outside.
    virtual ~IUnknown() = default;
};

// A counted reference to an interface. Copying adds a reference, destruction
// and Reset release one. Not thread-safe itself (the objects' counts are).
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Shares p: adds a reference of its own.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) {
            p_->AddRef();
        }
    }
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) {
            p_->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    template <class U>
    ComPtr(const ComPtr<U>& other) : p_(other.Get()) {
        if (p_) {
            p_->AddRef();
        }
    }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) {
        if (other.p_) {
            other.p_->AddRef();
        }
        T* old = p_;
        p_ = other.p_;
        if (old) {
            old->Release();
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            T* old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            if (old) {
                old->Release();
            }
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Takes over a reference the caller already owns (no AddRef).
    void Attach(T* p) {
        T* old = p_;
        p_ = p;
        if (old) {
            old->Release();
        }
    }
    // Hands the reference to the caller (no Release) and becomes empty.
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void Reset() {
        T* old = p_;
        p_ = nullptr;
        if (old) {
            old->Release();
        }
    }
    // For out parameters: releases what is held and gives the slot to fill.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &p_;
    }
    // The same for calls that take void** (QueryInterface, DirectDrawCreateEx).
    void** ReleaseAndGetVoidAddressOf() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }
    // Asks the held object for another interface.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>& out) const {
        if (!p_) {
            out.Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(iid, out.ReleaseAndGetVoidAddressOf());
    }

  private:
    T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) {
    return a.Get() == nullptr;
}

// Base for an implementation of one interface (Interface derives from
// IUnknown). The count starts at 1: the creator holds the first reference.
// QueryInterface stays with the implementation; QueryOwn answers the common
// case of IUnknown plus the object's own interface.
template <class Interface>
class ComObject : public Interface {
  public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    HRESULT QueryOwn(REFIID iid, const IID& own, void** out) {
        if (!out) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, own) || IsEqualIID(iid, IID_IUnknown)) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

  private:
    std::atomic<ULONG> refs_{1};
};
