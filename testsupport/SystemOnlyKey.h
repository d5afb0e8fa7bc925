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
        WinCommon::UniqueRegKey key;
        LSTATUS status = ::RegOpenKeyExW(root_, path_.c_str(), 0, WRITE_DAC | view_, key.put());
        if (status != ERROR_SUCCESS) key.release();
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (status == ERROR_SUCCESS &&
            !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
            status = static_cast<LSTATUS>(::GetLastError());
        const WinCommon::UniqueLocalMemory owner(descriptor);
        if (status == ERROR_SUCCESS) status = ::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
        if (status != ERROR_SUCCESS)
            throw std::runtime_error("cannot set the key's DACL: error " + std::to_string(status));
    }

    HKEY root_;
    std::wstring path_;
    REGSAM view_;
    std::wstring cleanUp_;
};

}  // namespace TestSupport
