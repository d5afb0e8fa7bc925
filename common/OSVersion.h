// Windows version detection through RtlGetVersion, classified into an ordered enumeration.
#pragma once

#include <windows.h>
#include <map>
#include <memory>
#include <utility>

namespace Common {

class OSVersion {
public:
    // Callers compare against members, so the numbers and their order are fixed.
    enum WindowsVersion {
        Unknown = 0,
        Windows95 = 1,
        Windows98 = 2,
        WindowsMe = 3,
        WindowsNT351 = 4,
        WindowsNT4 = 5,
        Windows2000 = 6,
        Windows2000Server = 7,
        WindowsXP = 8,
        WindowsXP64 = 9,
        WindowsServer2003 = 10,
        WindowsVista = 11,
        WindowsServer2008 = 12,
        WindowsServer2008R2 = 13,
        Windows7 = 14,
        Windows8 = 15,
        WindowsServer2012 = 16,
        WindowsServer2012R2 = 17,
        Windows81 = 18,
        Windows10 = 19,
        WindowsServer2016 = 20,
        Unlisted = 21,
    };

    using VersionPair = std::pair<unsigned long, unsigned long>;  // (major, minor)
    using VersionTable = std::map<VersionPair, WindowsVersion>;

    OSVersion();

    WindowsVersion GetVersion() const { return version_; }
    static bool IsWow64();

    // The tables that detection classifies by: NT workstations, NT servers (domain controllers
    // included) and Windows 9x.
    static const VersionTable& WorkstationTable();
    static const VersionTable& ServerTable();
    static const VersionTable& Windows9xTable();
    // The table for a reported platform id and product type; none for a platform that is
    // neither NT nor 9x.
    static const VersionTable* TableFor(DWORD platformId, BYTE productType);
    // Classifies a reported version the way detection does: the pair's row, Unlisted for a pair
    // above every row, else Unknown.
    static WindowsVersion Classify(const VersionTable& table, VersionPair pair);

private:
    // Entry points of RtlGetVersion, looked up once per kind of query.
    struct GetOSVersionInfo {
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
        RtlGetVersionFn basic = nullptr;
        RtlGetVersionFn extended = nullptr;
    };

    void Query(bool extended);

    OSVERSIONINFOEXW info_;
    WindowsVersion version_ = Unknown;
    std::shared_ptr<GetOSVersionInfo> getInfo_;
};

}  // namespace Common
