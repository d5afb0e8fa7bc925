#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/OSVersion.h"
#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "common/Utf.h"

namespace TestSupport {
namespace {

std::wstring CurrentUserSid() {
    WinCommon::UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) throw std::runtime_error("no token");
    alignas(TOKEN_USER) BYTE buffer[512];
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size))
        throw std::runtime_error("no token user");
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
        throw std::runtime_error("no SID text");
    WinCommon::UniqueLocalMemory owner(text);
    return text;
}

}  // namespace

std::wstring UniqueName(const std::wstring& prefix) {
    GUID guid{};
    ::CoCreateGuid(&guid);
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    std::wstring name(text);
    return prefix + name.substr(1, name.size() - 2);
}

void CreateKey(HKEY root, const std::wstring& path, REGSAM viewFlag) {
    WinCommon::UniqueRegKey key;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | viewFlag, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("RegCreateKeyExW failed");
}

void SetStringValue(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value,
                    REGSAM viewFlag) {
    WinCommon::UniqueRegKey key;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | viewFlag, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS ||
        ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write registry value");
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM viewFlag) {
    WinCommon::UniqueRegKey key;
    return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | viewFlag, key.put()) == ERROR_SUCCESS;
}

bool ValueExists(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM viewFlag) {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | viewFlag, key.put()) != ERROR_SUCCESS) return false;
    return ::RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

ScratchKey::ScratchKey(HKEY root, const std::wstring& parent, REGSAM viewFlag)
    : root_(root), path_(parent + L"\\" + UniqueName(L"VexloTest-")), viewFlag_(viewFlag) {
    CreateKey(root_, path_, viewFlag_);
}

ScratchKey::~ScratchKey() {
    ::RegDeleteTreeW(root_, path_.c_str());  // default view
    if (viewFlag_) {
        WinCommon::DeleteRegistryKeyRecursiveEx(root_, path_, viewFlag_ == KEY_WOW64_64KEY);
    }
}

std::wstring RegistryNativeName(HKEY root, const std::wstring& path, REGSAM viewFlag) {
    if (root == HKEY_CURRENT_USER) return L"\\Registry\\User\\" + CurrentUserSid() + L"\\" + path;
    if (root == HKEY_USERS) return L"\\Registry\\User\\" + path;
    if (root != HKEY_LOCAL_MACHINE) throw std::invalid_argument("root without a native name here");
    const std::wstring software = L"Software\\", classes = L"Software\\Classes\\";
    const bool view32 = viewFlag == KEY_WOW64_32KEY || (viewFlag == 0 && Common::OSVersion::IsWow64());
    // Both views share the machine's classes (Windows 7 and later, and Wine), but for a few kinds
    // such as CLSID and Interface, which no test here names.
    if (view32 && _wcsnicmp(path.c_str(), classes.c_str(), classes.size()) == 0)
        return L"\\Registry\\Machine\\" + path;
    if (view32 && _wcsnicmp(path.c_str(), software.c_str(), software.size()) == 0)
        return L"\\Registry\\Machine\\Software\\Wow6432Node\\" + path.substr(software.size());
    return L"\\Registry\\Machine\\" + path;
}

RegistryLink::RegistryLink(HKEY root, const std::wstring& path, const std::wstring& target, REGSAM viewFlag)
    : root_(root), path_(path), viewFlag_(viewFlag) {
    WinCommon::UniqueRegKey link;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                          KEY_ALL_ACCESS | KEY_CREATE_LINK | viewFlag, nullptr, link.put(), nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create registry link");
    // The target's name without a terminator, as the native API stores it.
    if (::RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                         static_cast<DWORD>(target.size() * sizeof(wchar_t))) != ERROR_SUCCESS) {
        WinCommon::DeleteOpenKey(link.get());
        throw std::runtime_error("cannot set registry link target");
    }
}

RegistryLink::~RegistryLink() {
    const WinCommon::UniqueRegKey link =
        WinCommon::OpenRegistryKeyOrLink(root_, path_, KEY_READ | DELETE | viewFlag_);
    if (link && WinCommon::IsRegistryLink(link.get())) WinCommon::DeleteOpenKey(link.get());
}

namespace {

// HKEY_CURRENT_USER\Software, from which the user's classes key is handled as itself: the
// registry walks from HKEY_CURRENT_USER would start its path at the hive instead.
WinCommon::UniqueRegKey OpenUserSoftware() {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open HKEY_CURRENT_USER\\Software");
    return key;
}

// The user's classes key as itself (a link is not followed); empty when there is none.
WinCommon::UniqueRegKey OpenUserClassesKey(HKEY software, REGSAM access) {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(software, L"Classes", REG_OPTION_OPEN_LINK, access, key.put()) != ERROR_SUCCESS)
        key.release();
    return key;
}

bool HoldsAnything(HKEY key) {
    DWORD subKeys = 0, values = 0;
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr) == ERROR_SUCCESS &&
           subKeys + values != 0;
}

// Whether this program runs under Wine: Wine's ntdll exports wine_get_version, Windows' does not.
bool RunsUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Copies into `to` what it lacks of `from`: the values whose names it does not hold and the
// sub-keys it does not have, and so on down the sub-keys that both have. A value that both hold
// keeps what `to` has, or takes what `from` has when replaceValues; no key or value of `to` is
// deleted. A sub-key that is a registry link is copied as a link to the same target and never
// followed, and nothing is merged into or out of a link. Answers the first Win32 code that is not
// success.
LSTATUS MergeKeepingLinks(HKEY from, HKEY to, bool replaceValues) {
    DWORD maxName = 0, maxData = 0;
    LSTATUS status = ::RegQueryInfoKeyW(from, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                                        &maxData, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return status;
    std::vector<wchar_t> name(maxName + 1);
    std::vector<BYTE> data(maxData + 1);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = maxName + 1, dataSize = maxData + 1, type = REG_NONE;
        status = ::RegEnumValueW(from, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return status;
        if (!replaceValues) {
            status = ::RegQueryValueExW(to, name.data(), nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_SUCCESS) continue;  // `to` has its own
            if (status != ERROR_FILE_NOT_FOUND) return status;
        }
        status = ::RegSetValueExW(to, name.data(), 0, type, data.data(), dataSize);
        if (status != ERROR_SUCCESS) return status;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t child[256];
        DWORD childLength = 256;
        status = ::RegEnumKeyExW(from, index, child, &childLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        WinCommon::UniqueRegKey source, target;
        status = ::RegOpenKeyExW(from, child, REG_OPTION_OPEN_LINK, KEY_READ, source.put());
        if (status != ERROR_SUCCESS) return status;
        const bool link = WinCommon::IsRegistryLink(source.get());
        // Read and write, no more: a key that may not be deleted can still be merged into.
        status = ::RegOpenKeyExW(to, child, REG_OPTION_OPEN_LINK, KEY_READ | KEY_WRITE, target.put());
        if (status == ERROR_SUCCESS) {
            if (link || WinCommon::IsRegistryLink(target.get())) continue;
        } else if (status == ERROR_FILE_NOT_FOUND) {
            status = ::RegCreateKeyExW(to, child, 0, nullptr, link ? REG_OPTION_CREATE_LINK : 0,
                                       KEY_ALL_ACCESS | (link ? KEY_CREATE_LINK : 0), nullptr, target.put(), nullptr);
            if (status != ERROR_SUCCESS) return status;
        } else {
            return status;
        }
        status = MergeKeepingLinks(source.get(), target.get(), replaceValues);  // a new link's one value is its target
        if (status != ERROR_SUCCESS) return status;
    }
}

// Puts the user's classes back in a plain key: the link goes, the stand-in's contents are merged
// into the plain key (made when it is missing and the stand-in held something, or keepPlainKey),
// and only then the stand-in goes. A run stopped half-way through emptying the plain key or
// filling it again leaves part of the classes in each: what the plain key lacks is taken from the
// stand-in, which is never deleted while it may hold the only copy. Where both hold a value, the
// plain key's stays: it is the one the stand-in was copied from. Links inside are copied as links,
// never followed.
void PutBackPlainUserClasses(const std::wstring& hive, bool keepPlainKey) {
    const WinCommon::UniqueRegKey software = OpenUserSoftware();
    if (WinCommon::UniqueRegKey classes = OpenUserClassesKey(software.get(), KEY_READ | DELETE);
        classes && WinCommon::IsRegistryLink(classes.get()) && WinCommon::DeleteOpenKey(classes.get()) != ERROR_SUCCESS)
        throw std::runtime_error("cannot delete the user's classes link");
    WinCommon::UniqueRegKey standIn;
    if (::RegOpenKeyExW(HKEY_USERS, hive.c_str(), 0, KEY_READ, standIn.put()) != ERROR_SUCCESS) return;
    WinCommon::UniqueRegKey plain = OpenUserClassesKey(software.get(), KEY_READ | KEY_WRITE);
    if (!plain && (keepPlainKey || HoldsAnything(standIn.get())) &&
        ::RegCreateKeyExW(software.get(), L"Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, plain.put(), nullptr) !=
            ERROR_SUCCESS)
        plain.release();
    if (!plain && HoldsAnything(standIn.get()))
        throw std::runtime_error("cannot open the user's classes to put them back");  // the stand-in keeps them
    if (plain && MergeKeepingLinks(standIn.get(), plain.get(), false) != ERROR_SUCCESS)
        throw std::runtime_error("cannot put the user's classes back");  // the stand-in keeps them
    standIn.reset();
    WinCommon::DeleteRegistryKeyRecursive(HKEY_USERS, hive);
}

}  // namespace

WindowsUserClassesLayout::WindowsUserClassesLayout() : hive_(CurrentUserSid() + L"_Classes") {
    // On Windows the link is the system's own and the hive holds the user's real classes: this
    // layout would delete the one and empty the other.
    if (!RunsUnderWine())
        throw std::runtime_error(
            "WindowsUserClassesLayout runs only under Wine: on Windows it would delete the system's link "
            "HKEY_CURRENT_USER\\Software\\Classes and empty the user's classes hive");
    PutBackPlainUserClasses(hive_, false);
    try {
        const WinCommon::UniqueRegKey software = OpenUserSoftware();
        WinCommon::UniqueRegKey standIn;
        if (::RegCreateKeyExW(HKEY_USERS, hive_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, standIn.put(),
                              nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create the stand-in for the user's classes hive");
        if (const WinCommon::UniqueRegKey plain = OpenUserClassesKey(software.get(), KEY_READ)) {
            plainKeyExisted_ = true;
            if (MergeKeepingLinks(plain.get(), standIn.get(), true) != ERROR_SUCCESS)
                throw std::runtime_error("cannot copy the user's classes");
        }
        if (plainKeyExisted_) {
            // From a handle, not from HKEY_CURRENT_USER: the key itself, and links inside it alone.
            WinCommon::DeleteRegistryKeyRecursive(software.get(), L"Classes");
            if (OpenUserClassesKey(software.get(), KEY_READ)) throw std::runtime_error("cannot empty the user's classes");
        }
        WinCommon::UniqueRegKey link;
        if (::RegCreateKeyExW(software.get(), L"Classes", 0, nullptr, REG_OPTION_CREATE_LINK,
                              KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, link.put(), nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create the user's classes link");
        const std::wstring target = RegistryNativeName(HKEY_USERS, hive_);
        if (::RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                             static_cast<DWORD>(target.size() * sizeof(wchar_t))) != ERROR_SUCCESS)
            throw std::runtime_error("cannot set the user's classes link");
    } catch (...) {
        PutBackPlainUserClasses(hive_, plainKeyExisted_);
        throw;
    }
}

WindowsUserClassesLayout::~WindowsUserClassesLayout() {
    try {
        PutBackPlainUserClasses(hive_, plainKeyExisted_);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
}

ScratchFolder::ScratchFolder(const std::wstring& prefix) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + UniqueName(prefix);
    if (!::CreateDirectoryW(path_.c_str(), nullptr)) throw std::runtime_error("cannot create scratch folder");
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

void RemoveTree(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileW(path.c_str());
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {  // never into a link
        WIN32_FIND_DATAW data;
        WinCommon::UniqueFindHandle find(::FindFirstFileW((path + L"\\*").c_str(), &data));
        if (find) {
            do {
                const std::wstring name = data.cFileName;
                if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
            } while (::FindNextFileW(find.get(), &data));
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

void WriteFileText(const std::wstring& path, const std::string& text) {
    WinCommon::UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw std::runtime_error("cannot create file");
    DWORD written = 0;
    if (!text.empty() && !::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        throw std::runtime_error("cannot write file");
}

std::string ReadFileText(const std::wstring& path) {
    WinCommon::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return std::string();
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

EndsAtLast::~EndsAtLast() {
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, 20000);
    }
}

void PostClick(HWND window, int x, int y) {
    const LPARAM at = MAKELPARAM(x, y);
    ::PostMessageW(window, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(window, WM_LBUTTONUP, 0, at);
}

void PostKey(HWND window, UINT key) {
    ::PostMessageW(window, WM_KEYDOWN, key, 1);
    ::PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!done()) {
        if (::GetTickCount64() > end) return false;
        ::Sleep(100);
    }
    return true;
}

bool ClickUntil(const std::function<void()>& click, const std::function<bool()>& begun, DWORD waitMs) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        click();
        if (WaitUntil(begun, waitMs)) return true;
    }
    return false;
}

namespace {

// What CreateProcessW handed back, owned. Under Wine a host program comes back with no process
// handle and the rest not filled in (the thread's "handle" can be the number of another handle of
// this process): then nothing is taken.
StartedProgram Own(const PROCESS_INFORMATION& started) {
    StartedProgram program;
    if (!started.hProcess) return program;
    program.process.reset(started.hProcess);
    program.thread.reset(started.hThread);
    program.id = started.dwProcessId;
    return program;
}

// Starts a command line with this process's standard handles; false when it does not start.
bool Start(std::wstring commandLine, StartedProgram& program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    program = Own(started);
    return true;
}

}  // namespace

StartedProgram StartProgram(std::wstring commandLine) {
    StartedProgram program;
    Start(std::move(commandLine), program);
    return program;
}

namespace {
struct WindowSearch {
    DWORD processId;
    std::vector<HWND> visible;
};
BOOL CALLBACK CollectVisibleWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && ::IsWindowVisible(window)) search->visible.push_back(window);
    return TRUE;
}
}  // namespace

std::vector<HWND> VisibleWindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    ::EnumWindows(&CollectVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.visible;
}

bool PathExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void CreateFolders(const std::wstring& folder) {
    std::wstring path = folder;
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    const int result = ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS && result != ERROR_FILE_EXISTS)
        throw std::runtime_error("cannot create a folder: " + std::to_string(result));
}

void DeleteService(const std::wstring& name) {
    WinCommon::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    WinCommon::UniqueServiceHandle service(::OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS status{};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 50 && ::QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
         ++i)
        ::Sleep(100);
    ::DeleteService(service.get());
}

namespace {

// Appends what the pipe holds now, without waiting for more. False once every write end has
// closed: then the rest is read to its end, which can no longer block.
bool ReadWhatThePipeHolds(HANDLE pipe, std::string& output) {
    char buffer[4096];
    DWORD available = 0, read = 0;
    if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        while (available > 0 &&
               ::ReadFile(pipe, buffer, available < sizeof(buffer) ? available : sizeof(buffer), &read, nullptr) &&
               read > 0) {
            output.append(buffer, read);
            available -= read < available ? read : available;
        }
        return true;
    }
    while (::ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) output.append(buffer, read);
    return false;
}

}  // namespace

ProcessResult RunAndCapture(const std::wstring& commandLine, DWORD timeoutMs) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    WinCommon::UniqueHandle readEnd, writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 1 << 16)) {
        result.exitCode = ::GetLastError();
        return result;
    }
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info)) {
        result.exitCode = ::GetLastError();
        return result;
    }
    result.started = true;
    const StartedProgram child = Own(info);
    const HANDLE process = child.process.get();
    writeEnd.reset();  // the child (and whatever inherits from it) holds the only write ends now

    // A blocking read would last as long as any write end stays open, which a program started by
    // the child can keep long after the child has gone: the pipe is read as it fills, between
    // short waits for the child's exit.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    bool pipeOpen = true;
    for (;;) {
        if (pipeOpen) pipeOpen = ReadWhatThePipeHolds(readEnd.get(), result.output);
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        const DWORD waited = ::WaitForSingleObject(process, pipeOpen && left > 10 ? 10 : left);
        if (waited == WAIT_OBJECT_0) {
            if (pipeOpen) ReadWhatThePipeHolds(readEnd.get(), result.output);  // what it wrote just before its exit
            ::GetExitCodeProcess(process, &result.exitCode);
            return result;
        }
        if (waited == WAIT_FAILED) {
            result.exitCode = WAIT_FAILED;
            return result;
        }
        if (left == 0) {
            ::TerminateProcess(process, 1);
            if (pipeOpen) ReadWhatThePipeHolds(readEnd.get(), result.output);
            result.exitCode = WAIT_TIMEOUT;
            return result;
        }
    }
}

bool RunHostProgram(const std::wstring& commandLine, const std::function<bool()>& done, const std::wstring& awaited,
                    DWORD timeoutMs) {
    StartedProgram started;  // nothing to wait on under Wine
    if (!Start(commandLine, started)) {
        ADD_FAILURE() << "Cannot start " << commandLine << ": error " << ::GetLastError();
        return false;
    }
    if (WaitUntil(done, timeoutMs)) return true;
    ADD_FAILURE() << "Waited " << timeoutMs << " ms for " << awaited << " after " << commandLine
                  << ": it did not happen";
    return false;
}

ScopedReportedVersion::ScopedReportedVersion(const std::wstring& programFileName, const std::wstring& wineVersion)
    : key_(L"Software\\Wine\\AppDefaults\\" + programFileName) {
    SetStringValue(HKEY_CURRENT_USER, key_, L"Version", wineVersion);
}

ScopedReportedVersion::~ScopedReportedVersion() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

std::string HostPathOf(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return std::string();
    char* unixPath = toUnix(path.c_str());
    if (!unixPath) return std::string();
    std::string result(unixPath);
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
    return result;
}

namespace {

std::wstring HostArgument(const std::string& hostPath) { return L" \"" + WinCommon::ToWide(hostPath) + L"\""; }

}  // namespace

HostSymlink::HostSymlink(const std::wstring& link, const std::wstring& target) : link_(link) {
    const std::string hostTarget = HostPathOf(target), hostLink = HostPathOf(link);
    if (hostTarget.empty() || hostLink.empty()) return;
    made_ = RunHostProgram(L"Z:\\bin\\ln -s" + HostArgument(hostTarget) + HostArgument(hostLink),
                           [this] { return PathExists(link_); }, L"the link " + link_ + L" to appear");
}

HostSymlink::~HostSymlink() {
    if (!made_) return;
    const std::string hostLink = HostPathOf(link_);
    if (hostLink.empty()) return;
    RunHostProgram(L"Z:\\bin\\rm -f" + HostArgument(hostLink), [this] { return !PathExists(link_); },
                   L"the link " + link_ + L" to go");
}

std::wstring BesideThisProgram(const std::wstring& fileName) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.find_last_of(L'\\') + 1) + fileName;
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::wstring& folder) {
    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    previous_ = previous;
    set_ = ::SetCurrentDirectoryW(folder.c_str()) != FALSE;
}

ScopedCurrentFolder::~ScopedCurrentFolder() { ::SetCurrentDirectoryW(previous_.c_str()); }

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const std::wstring& name, const wchar_t* value) : name_(name) {
    const DWORD needed = ::GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (needed > 0) {
        std::wstring text(needed, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(name_.c_str(), &text[0], needed);
        hadValue_ = length < needed;
        if (hadValue_) previous_ = text.substr(0, length);
    }
    ::SetEnvironmentVariableW(name_.c_str(), value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    ::SetEnvironmentVariableW(name_.c_str(), hadValue_ ? previous_.c_str() : nullptr);
}

}  // namespace TestSupport
