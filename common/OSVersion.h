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

    // Classifies a reported version the way detection does: the pair itself, a pair above
    // every listed one (Unlisted), or Unknown.
    static WindowsVersion Classify(const VersionTable& table, VersionPair pair);

private:
    // Entry points of RtlGetVersion, looked up once per kind of query.
    struct GetOSVersionInfo {
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
        RtlGetVersionFn basic = nullptr;
        RtlGetVersionFn extended = nullptr;
    };

    void Query(bool extended);

    VersionTable workstation_;
    VersionTable server_;
    VersionTable windows9x_;
    OSVERSIONINFOEXW info_;
    WindowsVersion version_ = Unknown;
    std::shared_ptr<GetOSVersionInfo> getInfo_;
};

}  // namespace Common
