#include "removal/Unregistration.h"

#include <shlwapi.h>
#include <aclapi.h>
#include <sddl.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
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

// The rights that change a file's content or its security, or let it be replaced (deleted, then
// made anew by whoever deleted it). FILE_GENERIC_WRITE and FILE_ALL_ACCESS hold the first two; the
// generic ones map to them.
constexpr ACCESS_MASK kChangeFileRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
// The rights that change a folder's security, and with it what the folder hands down to the files
// made in it afterwards. FILE_ALL_ACCESS holds WRITE_DAC. Creating files and folders is not among
// them: it changes no file that someone else made.
constexpr ACCESS_MASK kChangeSecurityRights = WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// What no allow entry of a DACL may give a SID other than Administrators, SYSTEM and
// TrustedInstaller, and which entries that holds for.
struct GrantRule {
    // false: the entries that apply to the object itself (not inherit-only). true: those that
    // files made in the folder inherit (OBJECT_INHERIT_ACE, inherit-only ones too), in which
    // CREATOR OWNER stands for the file's owner.
    bool handedToFiles;
    ACCESS_MASK rights;
};
const std::vector<GrantRule> kFileRules = {{false, kChangeFileRights}};
const std::vector<GrantRule> kFolderRules = {{false, kChangeSecurityRights}, {true, kChangeFileRights}};

// The kinds of entry that allow: where each keeps the SID that it allows. Every other kind (deny,
// audit, alarm, label) allows nothing.
enum class SidPlace { AfterMask, AfterObjectTypes, Pair };
const struct AllowKind {
    BYTE type;
    SidPlace sid;
} kAllowKinds[] = {
    {ACCESS_ALLOWED_ACE_TYPE, SidPlace::AfterMask},
    {ACCESS_ALLOWED_CALLBACK_ACE_TYPE, SidPlace::AfterMask},
    {ACCESS_ALLOWED_OBJECT_ACE_TYPE, SidPlace::AfterObjectTypes},
    {ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, SidPlace::AfterObjectTypes},
    {ACCESS_ALLOWED_COMPOUND_ACE_TYPE, SidPlace::Pair},  // a server SID acting for a client SID
};

// The one SID that an allow entry of that kind allows; null where it names none that fits in the
// entry, or a pair.
PSID AllowedSid(const ACE_HEADER* ace, SidPlace place) {
    const BYTE* const bytes = reinterpret_cast<const BYTE*>(ace);
    DWORD offset = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
    if (place == SidPlace::Pair) return nullptr;
    if (place == SidPlace::AfterObjectTypes) {
        DWORD flags = 0;
        if (ace->AceSize < offset + sizeof(flags)) return nullptr;
        memcpy(&flags, bytes + offset, sizeof(flags));
        offset += sizeof(flags) + (flags & ACE_OBJECT_TYPE_PRESENT ? sizeof(GUID) : 0) +
                  (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT ? sizeof(GUID) : 0);
    }
    // The SID's fixed part holds its count of sub-authorities, which gives its length.
    if (ace->AceSize < offset + ::GetSidLengthRequired(0)) return nullptr;
    const PSID sid = const_cast<BYTE*>(bytes + offset);
    if (ace->AceSize < offset + ::GetSidLengthRequired(*::GetSidSubAuthorityCount(sid)) || !::IsValidSid(sid))
        return nullptr;
    return sid;
}

bool AppliesUnder(const ACE_HEADER* ace, const GrantRule& rule) {
    // An inherit-only entry is there only to be handed to what a folder creates below it; the
    // access check skips it on the object that holds it.
    return rule.handedToFiles ? (ace->AceFlags & OBJECT_INHERIT_ACE) != 0 : !(ace->AceFlags & INHERIT_ONLY_ACE);
}

// Whether an entry that the rule reads allows a SID other than Administrators, SYSTEM and
// TrustedInstaller one of the rule's rights.
bool GrantsAnother(const ACE_HEADER* ace, const GrantRule& rule) {
    if (!AppliesUnder(ace, rule)) return false;
    const auto kind = std::find_if(std::begin(kAllowKinds), std::end(kAllowKinds),
                                   [&](const AllowKind& allow) { return allow.type == ace->AceType; });
    if (kind == std::end(kAllowKinds)) return false;
    ACCESS_MASK mask = 0;
    if (ace->AceSize < sizeof(ACE_HEADER) + sizeof(mask)) return true;  // cannot be read: judged as a grant
    memcpy(&mask, reinterpret_cast<const BYTE*>(ace) + sizeof(ACE_HEADER), sizeof(mask));
    if (!(mask & rule.rights)) return false;
    // An entry whose one SID cannot be read (or that names a pair) is judged as another's.
    const PSID sid = AllowedSid(ace, kind->sid);
    if (!sid) return true;
    if (rule.handedToFiles && ::IsWellKnownSid(sid, WinCreatorOwnerSid)) return false;  // the file's own owner
    return !IsTrustedOwner(SidText(sid));
}

// Whether a trusted SID owns the object of that security and no entry of its DACL grants another
// SID what one of the rules forbids. No descriptor, no DACL or a NULL DACL: false.
bool OnlyTrustedHold(PSECURITY_DESCRIPTOR security, const std::vector<GrantRule>& rules) {
    if (!security || !::IsValidSecurityDescriptor(security)) return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(security, &owner, &defaulted) || !IsTrustedOwner(SidText(owner))) return false;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted)) return false;
    // No DACL, or a NULL one, lets everyone do everything.
    if (!present || !dacl || !::IsValidAcl(dacl)) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) return false;
        for (const GrantRule& rule : rules)
            if (GrantsAnother(static_cast<const ACE_HEADER*>(ace), rule)) return false;
    }
    return true;
}

// The first `count` components joined as a path below their parent.
std::wstring JoinedPath(const std::vector<std::wstring>& components, size_t count) {
    std::wstring path;
    for (size_t i = 0; i < count; ++i) path += (i ? L"\\" : L"") + components[i];
    return path;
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

WinCommon::UniqueLocalMemory FileSecurityOf(HANDLE file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return WinCommon::UniqueLocalMemory();
    return WinCommon::UniqueLocalMemory(descriptor);
}

WinCommon::UniqueLocalMemory SecurityThroughHandle(HANDLE entry, const std::wstring&) { return FileSecurityOf(entry); }

bool OnlyTrustedMayWrite(PSECURITY_DESCRIPTOR security) { return OnlyTrustedHold(security, kFileRules); }

bool OnlyTrustedMayChangeFolderOrItsFiles(PSECURITY_DESCRIPTOR security) {
    return OnlyTrustedHold(security, kFolderRules);
}

bool UnregisterLibraryOfTrustedOwner(const std::wstring& trustedParent, const std::wstring& libraryPath,
                                     DWORD timeoutMs, const SecurityReader& readSecurity) {
    std::vector<std::wstring> components;
    if (!ComponentsBelow(trustedParent, libraryPath, components) || libraryPath.back() == L'\\') return false;
    const WinCommon::UniqueFileHandle parent(::CreateFileW(trustedParent.c_str(), FILE_LIST_DIRECTORY |
                                                           FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) return false;
    // Every folder on the way is judged through the handle that the walk goes on from.
    const FolderCheck folderPasses = [&](HANDLE folder, size_t reached) {
        return OnlyTrustedMayChangeFolderOrItsFiles(readSecurity(folder, JoinedPath(components, reached)).get());
    };
    EntryReader reader;
    WinCommon::UniqueFileHandle folder;
    if (components.size() > 1 && OpenFolderBelow(parent.get(), {components.begin(), components.end() - 1}, reader,
                                                  folder, READ_CONTROL, folderPasses))
        return false;
    // One handle for the check and the copy, without write sharing: what is judged is what runs.
    WinCommon::UniqueFileHandle library;
    BY_HANDLE_FILE_INFORMATION information{};
    if (OpenListedEntry(folder ? folder.get() : parent.get(), components.back(), GENERIC_READ | READ_CONTROL,
                        FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, reader, library, information, FILE_SHARE_READ))
        return false;
    if (information.nNumberOfLinks != 1) return false;
    if (!OnlyTrustedMayWrite(readSecurity(library.get(), JoinedPath(components, components.size())).get()))
        return false;

    const WinCommon::AdminOnlyFolder copyFolder;
    if (!copyFolder.made()) return false;
    const std::wstring copy = copyFolder.path() + L"\\" + components.back();
    if (!WinCommon::CopyOpenFile(library.get(), copy)) return false;
    return RunProcessAndWait(MakeRegsvr32UnregisterCommandLine(copy), timeoutMs, copyFolder.path());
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
