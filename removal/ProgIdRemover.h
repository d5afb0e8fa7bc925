// Deleting the edition's file-type class (its ProgID key under HKEY_CLASSES_ROOT, that is, under
// the current user's and the machine's Software\Classes).
#pragma once

#include <string>

#include "common/OSVersion.h"

namespace RemovalTool {

struct ProgIdRemover {
    explicit ProgIdRemover(std::wstring progIdName) : progId(std::move(progIdName)) {}

    // Deletes the class key (AppUserModelID first on Windows 7 and later) from the user's and the
    // machine's classes, never through a registry link, and tells the shell that file
    // associations changed.
    void Remove() const;

    std::wstring progId;
    Common::OSVersion os;
};

}  // namespace RemovalTool
