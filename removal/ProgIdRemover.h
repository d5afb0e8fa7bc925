// Deleting the edition's file-type class (its ProgID key under HKEY_CLASSES_ROOT, that is, under
// the current user's and the machine's Software\Classes).
#pragma once

#include <string>

#include "common/OSVersion.h"
#include "removal/FileTree.h"  // FailureMap

namespace RemovalTool {

struct ProgIdRemover {
    explicit ProgIdRemover(std::wstring progIdName) : progId(std::move(progIdName)) {}

    // Deletes the class key (AppUserModelID first on Windows 7 and later) from the user's and the
    // machine's classes, never through a registry link, and tells the shell that file
    // associations changed. Answers the class keys that are still there, each named as Find names
    // keys ("HKEY_CURRENT_USER\Software\Classes\<name>", "HKEY_LOCAL_MACHINE (64-bit)\...") with
    // the code of the refusal that left it.
    FailureMap Remove() const;

    std::wstring progId;
    Common::OSVersion os;
};

}  // namespace RemovalTool
