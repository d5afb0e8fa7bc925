// The system's own folders, as the system names them (never from the environment, which the
// user who starts the tool controls).
#pragma once

#include <string>

namespace WinCommon {

// The system folder ("C:\Windows\system32" for this process) and the Windows folder, without a
// trailing backslash; empty when the system cannot give them.
std::wstring SystemFolderPath();
std::wstring WindowsFolderPath();

}  // namespace WinCommon
