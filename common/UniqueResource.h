// Small owners for Win32 handles: one generic template and a one-line alias per resource.
#pragma once

#include <windows.h>
#include <utility>

namespace WinCommon {

// Traits: `pointer` type, `Invalid()` value and `Close(pointer)`.
template <typename Traits>
class UniqueResource {
public:
    using pointer = typename Traits::pointer;

    UniqueResource() noexcept = default;
    explicit UniqueResource(pointer value) noexcept : value_(value) {}
    ~UniqueResource() { reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }

    pointer release() noexcept { return std::exchange(value_, Traits::Invalid()); }

    // Closes the held value, keeping the thread's last error as the caller left it.
    void reset(pointer value = Traits::Invalid()) noexcept {
        if (value_ != Traits::Invalid()) {
            const DWORD lastError = ::GetLastError();
            Traits::Close(value_);
            ::SetLastError(lastError);
        }
        value_ = value;
    }

    // For out-parameters: closes what is held and hands out the slot.
    pointer* put() noexcept {
        reset();
        return &value_;
    }

private:
    pointer value_ = Traits::Invalid();
};

namespace Detail {
struct HandleNullTraits {
    using pointer = HANDLE;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::CloseHandle(value); }
};
// CreateFile and CreateToolhelp32Snapshot fail with INVALID_HANDLE_VALUE, not null.
struct HandleInvalidTraits {
    using pointer = HANDLE;
    static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(pointer value) noexcept { ::CloseHandle(value); }
};
struct FindTraits {
    using pointer = HANDLE;
    static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(pointer value) noexcept { ::FindClose(value); }
};
struct RegKeyTraits {
    using pointer = HKEY;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::RegCloseKey(value); }
};
struct ServiceTraits {
    using pointer = SC_HANDLE;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::CloseServiceHandle(value); }
};
struct LocalMemoryTraits {
    using pointer = HLOCAL;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::LocalFree(value); }
};
struct GlobalMemoryTraits {
    using pointer = HGLOBAL;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::GlobalFree(value); }
};
struct CompatibleDcTraits {
    using pointer = HDC;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::DeleteDC(value); }
};
// Regions, bitmaps, fonts, brushes and pens all go back through DeleteObject.
template <typename Handle>
struct DeleteObjectTraits {
    using pointer = Handle;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::DeleteObject(value); }
};
// WinHTTP and WinINet handles are both HINTERNET (a void*). Their headers cannot share a
// translation unit, so each Close lives in a file of its own and this header needs neither.
struct WinHttpTraits {
    using pointer = void*;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept;  // WinHttpCloseHandle
};
struct InternetTraits {
    using pointer = void*;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept;  // InternetCloseHandle
};
}  // namespace Detail

using UniqueHandle = UniqueResource<Detail::HandleNullTraits>;         // process, thread, event, mutex
using UniqueFileHandle = UniqueResource<Detail::HandleInvalidTraits>;  // files, Toolhelp snapshots
using UniqueFindHandle = UniqueResource<Detail::FindTraits>;
using UniqueRegKey = UniqueResource<Detail::RegKeyTraits>;
using UniqueServiceHandle = UniqueResource<Detail::ServiceTraits>;
using UniqueLocalMemory = UniqueResource<Detail::LocalMemoryTraits>;
using UniqueGlobalMemory = UniqueResource<Detail::GlobalMemoryTraits>;
using UniqueRegion = UniqueResource<Detail::DeleteObjectTraits<HRGN>>;
using UniqueCompatibleDc = UniqueResource<Detail::CompatibleDcTraits>;  // CreateCompatibleDC
using UniqueGdiObject = UniqueResource<Detail::DeleteObjectTraits<HGDIOBJ>>;  // bitmaps, fonts, brushes, pens
using UniqueWinHttpHandle = UniqueResource<Detail::WinHttpTraits>;
using UniqueInternetHandle = UniqueResource<Detail::InternetTraits>;  // WinINet

// A window's DC (GetDC; null for the screen), released to that window.
class WindowDc {
public:
    explicit WindowDc(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
    ~WindowDc() {
        if (dc_) ::ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// One WM_PAINT's DC (BeginPaint), ended with EndPaint, also when the painting throws.
class PaintDc {
public:
    explicit PaintDc(HWND window) noexcept : window_(window), dc_(::BeginPaint(window, &paint_)) {}
    ~PaintDc() {
        if (dc_) ::EndPaint(window_, &paint_);
    }
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;
    HDC get() const noexcept { return dc_; }
    // The part of the client area to paint.
    const RECT& Area() const noexcept { return paint_.rcPaint; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// An object selected into a DC for a scope: the one it replaced goes back at the end.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace WinCommon
