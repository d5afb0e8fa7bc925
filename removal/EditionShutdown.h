// The extra removal step of "PDF Vexlo 20": its installed main program is asked to close the
// product's applications before the removal ends processes.
#pragma once

#include <string>
#include <vector>

namespace RemovalTool {

// The main program to run: INSTALL_FOLDER of the installation key joined with mainExe when that
// exists, else the image path of a running mainExe; either only when it lies in one of the
// edition's program folders (a copy that a user starts from a folder of their own is never run
// by the elevated tool). Empty when none is found.
std::wstring FindShutdownProgram(const std::wstring& installationKey, const std::wstring& mainExe,
                                 const std::vector<std::wstring>& programFolders);
// "program" --command --shutdown-apps --shutdown-complete --shutdown-timeout 10101, the program's
// path in double quotes (a path with blanks must stay one argument).
std::wstring MakeShutdownCommandLine(const std::wstring& program);

// Runs the shut-down command and waits for it at most 20202 ms; reports nothing.
void ShutdownProductApps(const std::wstring& installationKey, const std::wstring& mainExe,
                         const std::vector<std::wstring>& programFolders);

}  // namespace RemovalTool
