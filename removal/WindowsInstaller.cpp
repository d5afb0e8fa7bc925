/*
 * Forwards each role-named installer call to the matching wide-character msi.dll function, passing
 * every argument through and returning its status or state unchanged, so callers read the
 * installer's own codes.
 */
#include "removal/WindowsInstaller.h"

namespace RemovalTool {

UINT EnumRelatedProductCode(const wchar_t* upgradeCode, DWORD reserved, DWORD index, wchar_t* buffer) {
    return ::MsiEnumRelatedProductsW(upgradeCode, reserved, index, buffer);
}

UINT QueryProductProperty(const wchar_t* productCode, const wchar_t* property, wchar_t* buffer, DWORD* size) {
    return ::MsiGetProductInfoW(productCode, property, buffer, size);
}

INSTALLSTATE QueryProductState(const wchar_t* productCode) { return ::MsiQueryProductStateW(productCode); }

UINT EnumComponentCode(DWORD index, wchar_t* buffer) { return ::MsiEnumComponentsW(index, buffer); }

UINT QueryComponentState(const wchar_t* productCode, const wchar_t* userSid, DWORD context,
                         const wchar_t* componentCode, INSTALLSTATE* state) {
    // The context comes in as a plain DWORD and is cast to MSIINSTALLCONTEXT unchecked, so callers
    // must pass one of the installer's context values.
    return ::MsiQueryComponentStateW(productCode, userSid, static_cast<MSIINSTALLCONTEXT>(context), componentCode,
                                     state);
}

}  // namespace RemovalTool
