#include "removal/ProgIdRemover.h"

#include <windows.h>
#include <shlobj.h>

#include "common/Registry.h"

namespace RemovalTool {

void ProgIdRemover::Remove() const {
    // An empty name would address HKEY_CLASSES_ROOT itself.
    if (!progId.empty()) {
        if (os.GetVersion() >= Common::OSVersion::Windows7)
            WinCommon::DeleteRegistryValue(HKEY_CLASSES_ROOT, progId.c_str(), L"AppUserModelID", RegistryView::Default);
        WinCommon::DeleteRegistryKeyRecursive(HKEY_CLASSES_ROOT, progId + L"\\shell\\open");
        WinCommon::DeleteRegistryKeyRecursive(HKEY_CLASSES_ROOT, progId + L"\\shell\\print");
        WinCommon::DeleteRegistryKeyRecursive(HKEY_CLASSES_ROOT, progId);
    }
    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH | SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

}  // namespace RemovalTool
