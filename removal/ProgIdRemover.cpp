#include "removal/ProgIdRemover.h"

#include <windows.h>
#include <shlobj.h>

#include "common/Registry.h"
#include "finder/FindSteps.h"

namespace RemovalTool {

namespace {

// The class trees that HKEY_CLASSES_ROOT merges, each walked from its own root: the current
// user's, which code in the user's account writes (a link there must not lead the deletions
// elsewhere, as it would through the merged view), and the machine's, in the 64-bit view where
// Windows keeps the classes that both views share. The registry walks start the user's tree at
// the user's classes hive, since its name here is a link that Windows made to that hive.
struct ClassesTree {
    HKEY root;
    const wchar_t* path;
};
const ClassesTree kClassesTrees[] = {
    {HKEY_CURRENT_USER, L"Software\\Classes\\"},
    {HKEY_LOCAL_MACHINE, L"Software\\Classes\\"},
};

}  // namespace

FailureMap ProgIdRemover::Remove() const {
    FailureMap left;
    // An empty name would address the class tree itself.
    if (!progId.empty()) {
        const bool windows7OrLater = os.GetVersion() >= Common::OSVersion::Windows7;
        for (const ClassesTree& tree : kClassesTrees) {
            const std::wstring key = tree.path + progId;
            if (windows7OrLater)
                WinCommon::DeleteRegistryValue(tree.root, key.c_str(), L"AppUserModelID", RegistryView::Registry64);
            WinCommon::DeleteRegistryKeyRecursiveEx(tree.root, key + L"\\shell\\open", true);
            WinCommon::DeleteRegistryKeyRecursiveEx(tree.root, key + L"\\shell\\print", true);
            // The verbs are in the class key: whatever of them is left, the class key is too.
            if (const LSTATUS status = WinCommon::DeleteRegistryKeyRecursiveEx(tree.root, key, true))
                left.emplace(RegistryRootName(tree.root, KEY_WOW64_64KEY) + key, static_cast<DWORD>(status));
        }
    }
    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH | SHCNF_FLUSHNOWAIT, nullptr, nullptr);
    return left;
}

}  // namespace RemovalTool
