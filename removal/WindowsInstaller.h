// The five Windows Installer operations the tool uses, named by their role. They are bound by
// export name through msi.dll's import library (not by ordinal), and keep the installer's own
// arguments and results: a status (0 is success, anything else a failure) or a state.
#pragma once

#include <windows.h>
#include <msi.h>

namespace RemovalTool {

// ProductCode of related product `index` of an upgrade code into buffer (39 characters).
UINT EnumRelatedProductCode(const wchar_t* upgradeCode, DWORD reserved, DWORD index, wchar_t* buffer);

// Product property into buffer (or only its length, with a null buffer). size is in characters:
// the capacity on input, the length without the terminator on output.
UINT QueryProductProperty(const wchar_t* productCode, const wchar_t* property, wchar_t* buffer, DWORD* size);

// Installation state of a product for the current user or the machine: 5 (INSTALLSTATE_DEFAULT)
// while it is installed, 1 while only advertised, 2 (INSTALLSTATE_ABSENT) while it is registered
// but not installed for this account (installed for another one, or its registration broken), -1
// when Windows Installer finds no registration of it.
INSTALLSTATE QueryProductState(const wchar_t* productCode);

// Component code number `index` of all components on the machine into buffer (39 characters);
// 259 (ERROR_NO_MORE_ITEMS) past the last one.
UINT EnumComponentCode(DWORD index, wchar_t* buffer);

// State of one component of a product in the given context; 0, 5 and 234 mean the component
// belongs to the product.
UINT QueryComponentState(const wchar_t* productCode, const wchar_t* userSid, DWORD context,
                         const wchar_t* componentCode, INSTALLSTATE* state);

}  // namespace RemovalTool
