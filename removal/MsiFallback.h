// The Windows Installer fallback: removing one product's registration from the registry when
// msiexec cannot uninstall it (its package and source are gone), touching no other product's.
#pragma once

#include <windows.h>
#include <mutex>
#include <string>
#include <vector>

namespace RemovalTool {

// {12345678-9ABC-DEF0-1234-56789ABCDEF0} -> 87654321CBA90FED21436587A9CBED0F
std::wstring PackGuid(const std::wstring& code);

using ComponentList = std::vector<std::wstring>;  // packed component codes

// Packed codes of the machine's components that belong to the product (per-machine context).
// The enumeration stops at its end and also after a run of failed indexes.
ComponentList GetProductComponents(const std::wstring& productCode);

// Where the product's components are registered below HKLM: the UserData key and, once found,
// the user id under it. One per edition, kept for the process.
class UserDataSearchCache {
public:
    // The UserData path with the found user id, searching for it with the component when none
    // is known yet; empty when no user id holds the component.
    std::wstring PathFor(const std::wstring& packedComponent);

private:
    std::mutex mutex_;
    std::wstring userId_;
};

// Deletes the product's registration: its Products and Features keys, its value under the
// upgrade code (the key only when no other product remains there), its UserData Products key
// and, under each of its components, its own value (the key only when no other product's
// value remains). Works in the 64-bit view on 64-bit Windows, where Windows Installer keeps it.
void CleanMsiRegistration(const std::wstring& packedProduct, const std::wstring& packedUpgrade,
                          const ComponentList& components, UserDataSearchCache& cache);

// Whether a key or value that CleanMsiRegistration deletes for the product is still there (its
// components' values aside: Windows Installer itself may leave them after an uninstall). A key that
// keeps this process out counts as there; one behind a registry link on the way does not.
bool RegistrationRemains(const std::wstring& packedProduct, const std::wstring& packedUpgrade);

// Deletes the product's own entry of Programs and Features ("Uninstall\{ProductCode}", both
// registry views), which would otherwise stay as a ghost of a product whose registration is
// gone (Wine even takes it for an installed product and skips a later installation). Only a
// code of the form "{...}" (38 characters) is accepted.
void DeleteProductUninstallEntry(const std::wstring& productCode);

}  // namespace RemovalTool
