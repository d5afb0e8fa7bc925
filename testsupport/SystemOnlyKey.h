// A registry key that lets only SYSTEM in while the object lives, as a product's SYSTEM service
// may leave one: this process can neither open, list nor delete it. Wine keeps and enforces a
// key's DACL (a file's it does not), so a test sees the refusals that Windows gives.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <stdexcept>
#include <string>

#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

namespace TestSupport {

// Gives root\path (in the view, 0 for the default one) the DACL that sddl describes; the Win32 code.
inline LSTATUS SetKeyDacl(HKEY root, const std::wstring& path, REGSAM view, const wchar_t* sddl) {
    WinCommon::UniqueRegKey key;
    if (const LSTATUS status = ::RegOpenKeyExW(root, path.c_str(), 0, WRITE_DAC | view, key.put())) {
        key.release();
        return status;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return static_cast<LSTATUS>(::GetLastError());
    const WinCommon::UniqueLocalMemory owner(descriptor);
    return ::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
}

class SystemOnlyKey {
public:
    // Creates root\path in the view (with the keys on the way) and gives it a protected DACL that
    // lets only SYSTEM in. When the object goes, the key lets everyone in again and the tree at
    // cleanUp (the key itself when empty) is deleted.
    SystemOnlyKey(HKEY root, std::wstring path, REGSAM view = 0, std::wstring cleanUp = std::wstring())
        : root_(root), path_(std::move(path)), view_(view), cleanUp_(cleanUp.empty() ? path_ : std::move(cleanUp)) {
        CreateKey(root_, path_, view_);
        SetDacl(L"D:P(A;;KA;;;SY)");
    }
    ~SystemOnlyKey() {
        try {
            // The key's owner may always change its DACL (as root in Wine too): everyone back in.
            SetDacl(L"D:(A;;KA;;;WD)");
        } catch (...) {
        }
        if (view_ == 0)
            WinCommon::DeleteRegistryKeyRecursive(root_, cleanUp_);
        else
            WinCommon::DeleteRegistryKeyRecursiveEx(root_, cleanUp_, view_ == KEY_WOW64_64KEY);
    }
    SystemOnlyKey(const SystemOnlyKey&) = delete;
    SystemOnlyKey& operator=(const SystemOnlyKey&) = delete;

    const std::wstring& path() const { return path_; }

private:
    void SetDacl(const wchar_t* sddl) const {
        if (const LSTATUS status = SetKeyDacl(root_, path_, view_, sddl))
            throw std::runtime_error("cannot set the key's DACL: error " + std::to_string(status));
    }

    HKEY root_;
    std::wstring path_;
    REGSAM view_;
    std::wstring cleanUp_;
};

}  // namespace TestSupport
