#include "removal/EditionShutdown.h"

#include <windows.h>

#include <boost/format.hpp>

#include "common/Registry.h"
#include "finder/Catalogue.h"
#include "removal/ProcessControl.h"

namespace RemovalTool {

namespace {

constexpr DWORD kShutdownWaitMs = 20202;

bool Exists(const std::wstring& path) {
    return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::wstring FindShutdownProgram(const std::wstring& installationKey, const std::wstring& mainExe,
                                 const std::wstring& productName) {
    std::wstring folder;
    if (!installationKey.empty() && WinCommon::RegistryKeyExists(HKEY_LOCAL_MACHINE, installationKey) &&
        WinCommon::RegistryValueExists(HKEY_LOCAL_MACHINE, installationKey, L"INSTALL_FOLDER"))
        WinCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, installationKey, L"INSTALL_FOLDER", folder, KEY_READ);

    std::wstring program;
    if (Exists(folder)) {
        const wchar_t last = folder.back();
        program = folder + (last == L'\\' || last == L'/' ? L"" : L"\\") + mainExe;
    }
    if (!Exists(program)) {
        program.clear();
        TerminateProcessesByName(mainExe.c_str(), true, productName.c_str(), &program);
    }
    return Exists(program) ? program : std::wstring();
}

std::wstring MakeShutdownCommandLine(const std::wstring& program) {
    return (boost::wformat(L"%s --command --shutdown-apps --shutdown-complete --shutdown-timeout 10101") %
            QuoteArgument(program))
        .str();
}

void ShutdownProductApps(const std::wstring& installationKey, const std::wstring& mainExe,
                         const std::wstring& productName) {
    const std::wstring program = FindShutdownProgram(installationKey, mainExe, productName);
    if (!program.empty()) RunProcessAndWait(MakeShutdownCommandLine(program), kShutdownWaitMs);
}

}  // namespace RemovalTool

namespace RemovalTool {

// The extra removal step of "PDF Vexlo 20" as the catalogue holds it.
void ShutdownProductApps() {
    using T = ProductTraits<ProductID::PdfVexlo20>;
    ShutdownProductApps(T::installationKey, T::mainExe, T::productName);
}

}  // namespace RemovalTool
