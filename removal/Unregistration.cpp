#include "removal/Unregistration.h"

#include <shlwapi.h>
#include <aclapi.h>
#include <sddl.h>

#include <boost/format.hpp>

#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "finder/Catalogue.h"
#include "removal/ProcessControl.h"

namespace RemovalTool {

namespace {

std::wstring ExpandEnvironment(const std::wstring& text) {
    const DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::wstring expanded(needed, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(text.c_str(), &expanded[0], needed);
    if (written == 0 || written > needed) return text;
    expanded.resize(written - 1);
    return expanded;
}

std::wstring TrimBlanks(const std::wstring& text) {
    const auto first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return std::wstring();
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EndsWithExe(const std::wstring& text) {
    return text.size() >= 4 && _wcsicmp(text.c_str() + text.size() - 4, L".exe") == 0;
}

}  // namespace

ServiceCommand ParseServiceImagePath(const std::wstring& imagePath) {
    const std::wstring text = TrimBlanks(ExpandEnvironment(imagePath));
    ServiceCommand command;
    if (text.empty()) return command;
    if (text[0] == L'"') {
        const auto close = text.find(L'"', 1);
        command.program = text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        if (close != std::wstring::npos) command.arguments = TrimBlanks(text.substr(close + 1));
        return command;
    }
    // Unquoted: the shortest prefix ending at a blank that names an ".exe" (an existing one, or
    // the whole text), so "C:\Program Files\X\svc.exe -k" is not read as "C:\Program".
    for (auto blank = text.find(L' '); blank != std::wstring::npos; blank = text.find(L' ', blank + 1)) {
        const std::wstring candidate = text.substr(0, blank);
        if (EndsWithExe(candidate) || FileExists(candidate)) {
            command.program = candidate;
            command.arguments = TrimBlanks(text.substr(blank + 1));
            return command;
        }
    }
    command.program = text;
    return command;
}

std::wstring MakeUnregisterServiceCommandLine(const ServiceCommand& command) {
    std::wstring line = QuoteArgument(command.program);
    if (!command.arguments.empty()) line += L" " + command.arguments;
    return line + L" /unregserver";
}

void UnregisterServiceExe(const std::wstring& serviceName, const std::wstring& exePath) {
    StopService(serviceName.c_str());
    ServiceCommand command;
    command.program = exePath;
    RunProcessAndWait(MakeUnregisterServiceCommandLine(command), INFINITE);
}

void UnregisterServiceByImagePath(const std::wstring& serviceName) {
    const std::wstring key = (boost::wformat(L"%1%\\%2%") % ServicesRootKey % serviceName).str();
    std::wstring imagePath;
    WinCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, key, L"ImagePath", imagePath, KEY_READ);
    if (imagePath.empty()) return;
    const ServiceCommand command = ParseServiceImagePath(imagePath);
    if (command.program.empty()) return;
    StopService(serviceName.c_str());
    RunProcessAndWait(MakeUnregisterServiceCommandLine(command), INFINITE);
}

std::wstring MakeRegsvr32UnregisterCommandLine(const std::wstring& libraryPath) {
    return QuoteArgument(SystemProgramPath(L"regsvr32.exe")) + L" /u /s " + QuoteArgument(libraryPath);
}

void UnregisterLibrary(const std::wstring& libraryPath, DWORD timeoutMs) {
    RunProcessAndWait(MakeRegsvr32UnregisterCommandLine(libraryPath), timeoutMs);
}

const std::vector<std::wstring>& PluginLibraryNames() {
    static const std::vector<std::wstring> names = {
        L"VexloDocument.dll",          // document object (ActiveX document)
        L"VexloPreviewHandler.dll",    // shell preview handler
        L"VexloCreatorBHO.dll",        // creator's browser helper object
        L"VexloCreatorBrowser.dll",    // creator's browser plug-in
        L"VexloCreatorWord.dll",       // creator's add-in: word processor
        L"VexloCreatorExcel.dll",      // spreadsheet
        L"VexloCreatorOutlook.dll",    // mail client
        L"VexloCreatorPowerPoint.dll", // presentation program
        L"VexloCreatorPublisher.dll",  // desktop publishing
        L"VexloCreatorShellExt.dll",   // creator's shell context-menu extension
        L"VexloShellExt.dll",          // shell context-menu extension
    };
    return names;
}

std::wstring StatisticsLibraryRelativePath() { return L"Installation\\VexloStatistics.dll"; }

bool IsTrustedOwner(const std::wstring& sid) {
    static const wchar_t* const trusted[] = {
        L"S-1-5-32-544",  // Administrators
        L"S-1-5-18",      // SYSTEM
        L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
    };
    for (const wchar_t* known : trusted)
        if (_wcsicmp(sid.c_str(), known) == 0) return true;
    return false;
}

std::wstring FileOwner(const std::wstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return std::wstring();
    WinCommon::UniqueLocalMemory descriptorOwner(descriptor);
    wchar_t* text = nullptr;
    if (!owner || !::ConvertSidToStringSidW(owner, &text)) return std::wstring();
    WinCommon::UniqueLocalMemory textOwner(text);
    return text;
}

bool UnregisterLibraryOfTrustedOwner(const std::wstring& libraryPath, DWORD timeoutMs,
                                     std::wstring (*readOwner)(const std::wstring& path)) {
    if (!IsTrustedOwner(readOwner(libraryPath))) return false;
    UnregisterLibrary(libraryPath, timeoutMs);
    return true;
}

void UnregisterServicesInFolders(const std::map<std::wstring, std::wstring>& services,
                                 const std::vector<std::wstring>& programFolders) {
    for (const auto& [name, exe] : services) {
        if (name.empty()) continue;
        for (const std::wstring& folder : programFolders) {
            // Without a folder the bare name would be looked up along the search path.
            if (folder.empty() || exe.empty()) continue;
            const std::wstring path = folder + exe;
            if (FileExists(path))
                UnregisterServiceExe(name, path);
            else
                StopService(name.c_str());
        }
    }
}

void UnregisterPluginLibrariesInFolders(const std::vector<std::wstring>& programFolders) {
    for (const std::wstring& name : PluginLibraryNames()) {
        for (const std::wstring& folder : programFolders) {
            if (folder.empty()) continue;  // never the bare name relative to the current folder
            const std::wstring path = folder + name;
            if (::PathFileExistsW(path.c_str())) UnregisterLibrary(path, INFINITE);
        }
    }
}

}  // namespace RemovalTool
