/*
 * Runs msiexec to uninstall one product, quietly and with a verbose log in the tool's folder under
 * the temporary folder, but only while some trace of the product's registration remains.
 * UninstallProductIfRegistered builds the log path first, asks IsProductRegistered, then starts
 * the command from MakeUninstallCommandLine and waits for it. IsProductRegistered checks three
 * things in turn: Windows Installer's view of the product's state, the related products of its
 * upgrade code, and the registry places that MsiFallback's clean-up deletes. Log names are built
 * from the local time, a word and a cleaned product name.
 */
#include "removal/MsiexecRunner.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "common/UniqueResource.h"
#include "common/WinException.h"
#include "removal/MsiFallback.h"
#include "removal/ProcessControl.h"
#include "removal/WindowsInstaller.h"

namespace RemovalTool {

namespace {

// Room for a code in its "{...}" form of 38 characters plus the terminator.
constexpr DWORD kCodeChars = 39;
constexpr DWORD kProductNameChars = 520;
constexpr DWORD kPropertyChars = 260;

std::wstring TickCountText() { return std::to_wstring(::GetTickCount()); }

// Index 0 asks only for the first related product.
bool FirstRelatedProduct(const std::wstring& upgradeCode, wchar_t (&productCode)[kCodeChars]) {
    return EnumRelatedProductCode(upgradeCode.c_str(), 0, 0, productCode) == ERROR_SUCCESS;
}

// The product's name for its log file's name; the tick count when it has none.
std::wstring ProductNameForLog(const std::wstring& productCode) {
    if (productCode.empty()) return TickCountText();
    wchar_t name[kProductNameChars] = {};
    DWORD size = kProductNameChars;
    if (QueryProductProperty(productCode.c_str(), L"ProductName", name, &size) != ERROR_SUCCESS) return TickCountText();
    // On success size holds the characters copied, without the terminator; the clamp keeps the
    // string inside the buffer.
    return std::wstring(name, std::min<DWORD>(size, kProductNameChars - 1));
}

constexpr const wchar_t* kModuleEntryStart = L"Windows Installer module: ";

// The code packed as the registration names it; empty for anything but a code of 32 hex digits.
std::wstring PackedCode(const std::wstring& code) {
    // PackGuid hands back its stripped text unchanged when that is not 32 characters long, so the
    // length and hex checks reject it: "{ABC}" packs to "ABC" and gives an empty result.
    const std::wstring packed = PackGuid(code);
    const bool hex = packed.size() == 32 && std::all_of(packed.begin(), packed.end(), [](wchar_t c) {
                         return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
                     });
    return hex ? packed : std::wstring();
}

// Whether the product code is among the related products of the upgrade code (all of them).
bool IsRelatedProduct(const std::wstring& upgradeCode, const std::wstring& productCode) {
    if (upgradeCode.empty()) return false;
    wchar_t related[kCodeChars] = {};
    // Any failure of the enumeration ends the loop, the end of the list included.
    for (DWORD index = 0; EnumRelatedProductCode(upgradeCode.c_str(), 0, index, related) == ERROR_SUCCESS; ++index) {
        // Forces a terminator, so the comparison below never reads past the buffer.
        related[kCodeChars - 1] = L'\0';
        // Compared without letter case, so a lower-case code matches the registered upper-case
        // one.
        if (::CompareStringOrdinal(related, -1, productCode.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
    }
    return false;
}

}  // namespace

std::wstring GetToolFolderName() { return L"Vexlo PDF Remover"; }

std::wstring GetToolTempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    // A length above the buffer means GetTempPathW needed a larger buffer and copied nothing
    // usable.
    if (length == 0 || length > MAX_PATH)
        WINCOMMON_THROW_WIN_ERROR(length == 0 ? ::GetLastError() : ERROR_BUFFER_OVERFLOW);
    std::wstring folder(buffer, length);
    // The backslash is added only if missing, so the folder name is always joined with exactly
    // one.
    if (folder.back() != L'\\') folder += L'\\';
    return folder + GetToolFolderName();
}

std::wstring FormatLogTime(const std::tm& localTime) {
    std::wostringstream stream;
    // The locale takes ownership of the facet, which gives the form
    // year.month.day_hour.minute.second.
    stream.imbue(std::locale(stream.getloc(),
                             new boost::posix_time::wtime_facet(L"%Y.%m.%d_%H.%M.%S")));
    stream << boost::posix_time::ptime_from_tm(localTime);
    return stream.str();
}

std::wstring MakeSafeFileNamePart(const std::wstring& text) {
    std::wstring safe;
    safe.reserve(text.size());
    for (wchar_t c : text) {
        const bool refused = c < 0x20 || wcschr(L"<>:\"/\\|?*", c) != nullptr;
        safe += refused ? L'_' : c;
    }
    // Each ".." becomes one "_" until none is left: "a....b" becomes "a_..b" and then "a__b".
    for (std::wstring::size_type at; (at = safe.find(L"..")) != std::wstring::npos;) safe.replace(at, 2, L"_");
    return safe;
}

std::wstring MakeLogFileName(const std::wstring& word, const std::wstring& productName) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_s(&local, &now) != 0) throw std::runtime_error("could not convert calendar time to local time");
    // For example "<time>-uninstall-<product name>.log".
    return (boost::wformat(L"%1%-%2%-%3%.log") % FormatLogTime(local) % word % MakeSafeFileNamePart(productName))
        .str();
}

std::wstring MakeMsiLogPath(const std::wstring& word, const std::wstring& productName) {
    const std::filesystem::path folder = GetToolTempFolder();
    try {
        // A failure is swallowed here, and the path is still returned.
        if (!std::filesystem::exists(folder)) std::filesystem::create_directory(folder);
    } catch (const std::exception&) {
        // msiexec then cannot write its log and says so by its own exit code.
    }
    return (folder / MakeLogFileName(word, productName)).wstring();
}

// The path is quoted, so a temporary folder with spaces reaches msiexec as one argument.
std::wstring MakeLogOption(const std::wstring& logPath) { return (boost::wformat(L" /lva \"%1%\" ") % logPath).str(); }

std::wstring MakeUninstallCommandLine(const std::wstring& productCode, const std::wstring& logPath,
                                      bool restartManagerProperties) {
    const std::wstring msiexec = QuoteArgument(SystemProgramPath(L"msiexec.exe"));
    // The Restart Manager properties are added only when the caller asks for them.
    if (restartManagerProperties)
        return (boost::wformat(L"%1% /quiet /norestart /uninstall %2% %3% %4%") % msiexec % productCode %
                L" MSIRESTARTMANAGERCONTROL=0 MSIRMSHUTDOWN=2 " % MakeLogOption(logPath))
            .str();
    return (boost::wformat(L"%1% /quiet /norestart /uninstall %2% %3%") % msiexec % productCode %
            MakeLogOption(logPath))
        .str();
}

std::wstring GetRelatedProductProperty(const std::wstring& upgradeCode, const wchar_t* property) {
    wchar_t productCode[kCodeChars] = {};
    if (!FirstRelatedProduct(upgradeCode, productCode)) return std::wstring();
    wchar_t value[kPropertyChars] = {};
    DWORD size = kPropertyChars;
    if (QueryProductProperty(productCode, property, value, &size) != ERROR_SUCCESS) return std::wstring();
    return std::wstring(value);
}

bool IsProductRegistered(const std::wstring& productCode, const std::wstring& upgradeCode) {
    if (productCode.empty()) return false;
    // Any state but "unknown" is a product that Windows Installer knows: installed or advertised
    // here, or ABSENT (installed for another account, or its registration broken).
    const INSTALLSTATE state = QueryProductState(productCode.c_str());
    // INSTALLSTATE_INVALIDARG is treated like unknown: it does not prove that the product is
    // known.
    if (state != INSTALLSTATE_UNKNOWN && state != INSTALLSTATE_INVALIDARG) return true;
    if (IsRelatedProduct(upgradeCode, productCode)) return true;
    const std::wstring packedProduct = PackedCode(productCode);
    // The registry is searched only with a well-formed packed product code. A malformed upgrade
    // code packs to empty, and the places under the upgrade code are then skipped.
    if (packedProduct.empty()) return false;
    return RegistrationRemains(packedProduct, PackedCode(upgradeCode));
}

UninstallResult UninstallProductIfRegistered(const std::wstring& productCode, const std::wstring& upgradeCode,
                                             bool restartManagerProperties) {
    UninstallResult result;
    // The path is made before the check, so the result carries it even when msiexec does not run;
    // this also creates the folder.
    result.logPath = MakeMsiLogPath(L"uninstall", ProductNameForLog(productCode));
    if (!IsProductRegistered(productCode, upgradeCode)) return result;

    DWORD exitCode = 0;
    if (!RunProcessForExitCode(MakeUninstallCommandLine(productCode, result.logPath, restartManagerProperties),
                               INFINITE, exitCode))
        exitCode = kMsiexecNotStarted;
    result.exitCode = exitCode;
    return result;
}

bool UninstalledAwaitingRestart(unsigned long exitCode) {
    return exitCode == ERROR_SUCCESS_REBOOT_REQUIRED || exitCode == ERROR_SUCCESS_REBOOT_INITIATED;
}

std::wstring ModuleEntry(const std::wstring& moduleName) { return kModuleEntryStart + moduleName; }

std::wstring ModuleOfEntry(const std::wstring& entry) {
    const std::wstring start = kModuleEntryStart;
    // An entry that does not start with the prefix gives an empty name.
    return entry.compare(0, start.size(), start) == 0 ? entry.substr(start.size()) : std::wstring();
}

}  // namespace RemovalTool
