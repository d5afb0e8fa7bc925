/*
 * Finds the edition's main program and runs it with a shut-down command, waiting a bounded time
 * for it to finish. The program's path comes from the INSTALL_FOLDER value of the installation key
 * under HKEY_LOCAL_MACHINE, or else from a running process found in the program folders. A path is
 * only answered when it exists. ShutdownProductApps chains the lookup to MakeShutdownCommandLine
 * and RunProcessAndWait, and runs nothing when the lookup answers empty.
 */
#include "removal/EditionShutdown.h"

#include <windows.h>

#include <boost/format.hpp>

#include "common/Registry.h"
#include "finder/Catalogue.h"
#include "finder/PathSafety.h"
#include "removal/ProcessControl.h"

namespace RemovalTool {

namespace {

// The limit in milliseconds that is passed to RunProcessAndWait. The timeout argument on the
// command line is a separate value.
constexpr DWORD kShutdownWaitMs = 20202;

// An empty path counts as missing before any file-system call is made. Any existing entry counts,
// whether it is a file or a folder.
bool Exists(const std::wstring& path) {
    return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::wstring FindShutdownProgram(const std::wstring& installationKey, const std::wstring& mainExe,
                                 const std::vector<std::wstring>& programFolders) {
    std::wstring folder;
    // The value is read only when both the key and the value exist. Otherwise folder stays empty,
    // and Exists rejects it below.
    if (!installationKey.empty() && WinCommon::RegistryKeyExists(HKEY_LOCAL_MACHINE, installationKey) &&
        WinCommon::RegistryValueExists(HKEY_LOCAL_MACHINE, installationKey, L"INSTALL_FOLDER"))
        WinCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, installationKey, L"INSTALL_FOLDER", folder, KEY_READ);

    std::wstring program;
    if (Exists(folder)) {
        // A separator is added only when the folder lacks one, so "C:\App\" and "C:\App" both give
        // "C:\App\" followed by mainExe.
        const wchar_t last = folder.back();
        program = folder + (last == L'\\' || last == L'/' ? L"" : L"\\") + mainExe;
    }
    // The elevated tool runs no program from outside the edition's own program folders.
    if (!Exists(program) || !IsPathInFolders(program, programFolders))
        program = FindProcessInFolders(mainExe.c_str(), programFolders);
    // An empty or vanished result of the fallback becomes an empty answer.
    return Exists(program) ? program : std::wstring();
}

std::wstring MakeShutdownCommandLine(const std::wstring& program) {
    return (boost::wformat(L"%s --command --shutdown-apps --shutdown-complete --shutdown-timeout 10101") %
            QuoteArgument(program))
        .str();
}

void ShutdownProductApps(const std::wstring& installationKey, const std::wstring& mainExe,
                         const std::vector<std::wstring>& programFolders) {
    const std::wstring program = FindShutdownProgram(installationKey, mainExe, programFolders);
    // The result of RunProcessAndWait is not looked at.
    if (!program.empty()) RunProcessAndWait(MakeShutdownCommandLine(program), kShutdownWaitMs);
}

}  // namespace RemovalTool

namespace RemovalTool {

// The extra removal step of "PDF Vexlo 20" as the catalogue holds it.
void ShutdownProductApps(const std::vector<std::wstring>& programFolders) {
    using T = ProductTraits<ProductID::PdfVexlo20>;
    ShutdownProductApps(T::installationKey, T::mainExe, programFolders);
}

}  // namespace RemovalTool
