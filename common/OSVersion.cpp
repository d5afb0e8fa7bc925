/*
 * Finds the running Windows version by calling RtlGetVersion from ntdll and classifying its major
 * and minor numbers in one of three tables chosen by platform id and product type. The constructor
 * queries the basic record first and, for anything above NT 4, the extended one, whose product
 * type can move the classification to the server table. The entry points found are kept in a
 * shared record, so each kind of query runs at most once per object. IsWow64 stands apart and asks
 * kernel32 about the current process.
 */
#include "common/OSVersion.h"

namespace Common {

const OSVersion::VersionTable& OSVersion::WorkstationTable() {
    static const VersionTable table{{{3, 51}, WindowsNT351}, {{4, 0}, WindowsNT4},  {{5, 0}, Windows2000},
                                    {{5, 1}, WindowsXP},     {{5, 2}, WindowsXP64}, {{6, 0}, WindowsVista},
                                    {{6, 1}, Windows7},      {{6, 2}, Windows8},    {{6, 3}, Windows81},
                                    {{10, 0}, Windows10}};
    return table;
}

const OSVersion::VersionTable& OSVersion::ServerTable() {
    static const VersionTable table{{{5, 0}, Windows2000Server},   {{5, 2}, WindowsServer2003},
                                    {{6, 0}, WindowsServer2008},   {{6, 1}, WindowsServer2008R2},
                                    {{6, 2}, WindowsServer2012},   {{6, 3}, WindowsServer2012R2},
                                    {{10, 0}, WindowsServer2016}};
    return table;
}

const OSVersion::VersionTable& OSVersion::Windows9xTable() {
    static const VersionTable table{{{4, 0}, Windows95}, {{4, 10}, Windows98}, {{4, 90}, WindowsMe}};
    return table;
}

const OSVersion::VersionTable* OSVersion::TableFor(DWORD platformId, BYTE productType) {
    switch (platformId) {
    case VER_PLATFORM_WIN32_WINDOWS: return &Windows9xTable();
    case VER_PLATFORM_WIN32_NT:
        // A workstation, or the zero product type of the basic record, picks the workstation
        // table.
        return productType == VER_NT_DOMAIN_CONTROLLER || productType == VER_NT_SERVER ? &ServerTable()
                                                                                      : &WorkstationTable();
    default: return nullptr;
    }
}

OSVersion::OSVersion() : info_{} {
    info_.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    Query(false);
    // Only the extended record tells a server from a workstation.
    if (version_ > WindowsNT4) {
        info_.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
        Query(true);
    }
}

OSVersion::WindowsVersion OSVersion::Classify(const VersionTable& table, VersionPair pair) {
    const auto found = table.find(pair);
    if (found != table.end()) return found->second;
    // Only pairs above the table's highest row count as Unlisted: on the workstation table (11, 0)
    // gives Unlisted, while (5, 3), between rows, gives Unknown.
    if (!table.empty() && pair > table.rbegin()->first) return Unlisted;
    return Unknown;
}

void OSVersion::Query(bool extended) {
    if (!getInfo_) getInfo_ = std::make_shared<GetOSVersionInfo>();
    if (getInfo_->basic && getInfo_->extended) return;

    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return;
    // A reference to the slot, so the lookup below is stored in the shared record; the slot stays
    // set even when the call then fails, so that kind is not tried again.
    GetOSVersionInfo::RtlGetVersionFn& entry = extended ? getInfo_->extended : getInfo_->basic;
    if (entry) return;  // each kind of query runs once per object
    entry = reinterpret_cast<GetOSVersionInfo::RtlGetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (!entry) return;
    // OSVERSIONINFOEXW starts with the fields of OSVERSIONINFOW, and dwOSVersionInfoSize, set by
    // the constructor, tells the call how much of info_ to fill. A nonzero status leaves version_
    // as it was.
    if (entry(reinterpret_cast<OSVERSIONINFOW*>(&info_)) != 0) return;

    // The basic record leaves the product type zero, so an NT server is first taken for a
    // workstation; the extended query looks it up again.
    const VersionTable* table = TableFor(info_.dwPlatformId, info_.wProductType);
    if (!table) return;
    version_ = Classify(*table, {info_.dwMajorVersion, info_.dwMinorVersion});
}

bool OSVersion::IsWow64() {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32");
    if (!kernel32) return false;
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    // Looked up at run time; false is answered when kernel32 lacks the export or the call fails.
    const auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "IsWow64Process")));
    if (!isWow64Process) return false;
    BOOL wow64 = FALSE;
    if (!isWow64Process(::GetCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}

}  // namespace Common
