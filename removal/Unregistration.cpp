#include "removal/Unregistration.h"

#include <shlwapi.h>
#include <aclapi.h>
#include <sddl.h>

#include <boost/format.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/AdminOnlyFolder.h"
#include "common/Registry.h"
#include "common/SystemFolders.h"
#include "common/UniqueResource.h"
#include "finder/Catalogue.h"
#include "removal/HandleRelativeFiles.h"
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

bool StepsOut(const std::wstring& path) {
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find_first_of(L"\\/", start), path.size());
        if (path.compare(start, end - start, L"..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The process's environment with PATH naming only the system folder and the Windows folder, as a
// block for CreateProcessW: DLLs that a program does not find in the system folders are never
// looked for in the other folders of the machine's or the user's PATH.
std::vector<wchar_t> EnvironmentWithSystemPath() {
    std::vector<wchar_t> block;
    const std::unique_ptr<wchar_t, BOOL(WINAPI*)(wchar_t*)> current(::GetEnvironmentStringsW(),
                                                                     ::FreeEnvironmentStringsW);
    if (current) {
        for (const wchar_t* entry = current.get(); *entry; entry += wcslen(entry) + 1) {
            if (_wcsnicmp(entry, L"PATH=", 5) == 0) continue;
            block.insert(block.end(), entry, entry + wcslen(entry) + 1);
        }
    }
    const std::wstring path =
        L"PATH=" + WinCommon::SystemFolderPath() + L";" + WinCommon::WindowsFolderPath();
    block.insert(block.end(), path.c_str(), path.c_str() + path.size() + 1);
    block.push_back(L'\0');
    return block;
}

// Starts a command line in the given current folder, with EnvironmentWithSystemPath, and waits up
// to timeoutMs; false when it cannot be started.
bool RunInFolderAndWait(const std::wstring& commandLine, const std::wstring& folder, DWORD timeoutMs) {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');  // CreateProcessW may write into its command line
    std::vector<wchar_t> environment = EnvironmentWithSystemPath();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          environment.data(), folder.c_str(), &startup, &info))
        return false;
    const WinCommon::UniqueHandle process(info.hProcess), thread(info.hThread);
    ::WaitForSingleObject(process.get(), timeoutMs);
    return true;
}

}  // namespace

std::wstring ResolveServiceProgramPath(const std::wstring& program) {
    if (program.empty()) return std::wstring();
    const auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (program.size() >= 2 && program[1] == L':')  // "C:\..." is full, "C:svc.exe" is not
        return program.size() >= 3 && isSeparator(program[2]) ? program : std::wstring();
    if (isSeparator(program[0]))  // "\\server\..." and "\\?\..." are full, "\x\svc.exe" is not
        return program.size() >= 2 && isSeparator(program[1]) ? program : std::wstring();
    if (StepsOut(program)) return std::wstring();
    const bool bareName = program.find_first_of(L"\\/") == std::wstring::npos;
    const std::wstring base = bareName ? WinCommon::SystemFolderPath() : WinCommon::WindowsFolderPath();
    return base.empty() ? std::wstring() : base + L"\\" + program;
}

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
        if (EndsWithExe(candidate) || FileExists(ResolveServiceProgramPath(candidate))) {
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
    ServiceCommand command = ParseServiceImagePath(imagePath);
    command.program = ResolveServiceProgramPath(command.program);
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

namespace {

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &text)) return std::wstring();
    WinCommon::UniqueLocalMemory textOwner(text);
    return text;
}

}  // namespace

std::wstring FileOwner(const std::wstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return std::wstring();
    WinCommon::UniqueLocalMemory descriptorOwner(descriptor);
    return SidText(owner);
}

std::wstring FileOwnerOf(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return std::wstring();
    WinCommon::UniqueLocalMemory descriptorOwner(descriptor);
    return SidText(owner);
}

bool UnregisterLibraryOfTrustedOwner(const std::wstring& trustedParent, const std::wstring& libraryPath,
                                     DWORD timeoutMs, std::wstring (*readOwner)(HANDLE file)) {
    std::vector<std::wstring> components;
    if (!ComponentsBelow(trustedParent, libraryPath, components) || libraryPath.back() == L'\\') return false;
    const WinCommon::UniqueFileHandle parent(::CreateFileW(trustedParent.c_str(), FILE_LIST_DIRECTORY |
                                                           FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) return false;
    EntryReader reader;
    WinCommon::UniqueFileHandle folder;
    if (components.size() > 1 &&
        OpenFolderBelow(parent.get(), {components.begin(), components.end() - 1}, reader, folder))
        return false;
    // One handle for the check and the copy, without write sharing: what is judged is what runs.
    WinCommon::UniqueFileHandle library;
    BY_HANDLE_FILE_INFORMATION information{};
    if (OpenListedEntry(folder ? folder.get() : parent.get(), components.back(), GENERIC_READ | READ_CONTROL,
                        FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, reader, library, information, FILE_SHARE_READ))
        return false;
    if (information.nNumberOfLinks != 1) return false;
    if (!IsTrustedOwner(readOwner(library.get()))) return false;

    const WinCommon::AdminOnlyFolder copyFolder;
    if (!copyFolder.made()) return false;
    const std::wstring copy = copyFolder.path() + L"\\" + components.back();
    if (!WinCommon::CopyOpenFile(library.get(), copy)) return false;
    return RunInFolderAndWait(MakeRegsvr32UnregisterCommandLine(copy), copyFolder.path(), timeoutMs);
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
