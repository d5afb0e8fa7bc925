// The extra removal step of "PDF Vexlo 20": its installed main program is asked to close the
// product's applications before the removal ends processes.
#pragma once

#include <string>

namespace RemovalTool {

// The main program to run: INSTALL_FOLDER of the installation key joined with mainExe when that
// exists, else the image path of a running mainExe inside a folder named productName; empty
// when neither is found.
std::wstring FindShutdownProgram(const std::wstring& installationKey, const std::wstring& mainExe,
                                 const std::wstring& productName);
// "program" --command --shutdown-apps --shutdown-complete --shutdown-timeout 10101
std::wstring MakeShutdownCommandLine(const std::wstring& program);

// Runs the shut-down command and waits for it at most 20202 ms; reports nothing.
void ShutdownProductApps(const std::wstring& installationKey, const std::wstring& mainExe,
                         const std::wstring& productName);

}  // namespace RemovalTool
