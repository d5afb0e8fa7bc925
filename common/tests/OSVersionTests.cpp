#include <gtest/gtest.h>

#include <cstdio>

#include "common/OSVersion.h"
#include "testsupport/TestSupport.h"

using Common::OSVersion;

namespace {

// Runs the probe in a new process with Wine reporting `wineVersion` to it.
std::pair<int, int> DetectAs(const std::wstring& wineVersion) {
    TestSupport::ScopedReportedVersion reported(L"os_version_probe.exe", wineVersion);
    const auto result = TestSupport::RunAndCapture(L"\"" + TestSupport::BesideThisProgram(L"os_version_probe.exe") + L"\"");
    int version = -1, wow64 = -1;
    std::sscanf(result.output.c_str(), "%d %d", &version, &wow64);
    return {version, wow64};
}

}  // namespace

// Every row of the three tables, and what lies around them, through the tables detection uses.
TEST(OSVersion, ClassifiesWhatWindowsReports) {
    constexpr DWORD nt = VER_PLATFORM_WIN32_NT, win9x = VER_PLATFORM_WIN32_WINDOWS;
    constexpr BYTE workstation = VER_NT_WORKSTATION, server = VER_NT_SERVER, controller = VER_NT_DOMAIN_CONTROLLER;
    const struct {
        DWORD platform;
        BYTE productType;
        unsigned long major, minor;
        OSVersion::WindowsVersion expected;
    } cases[] = {
        {win9x, 0, 4, 0, OSVersion::Windows95},
        {win9x, 0, 4, 10, OSVersion::Windows98},
        {win9x, 0, 4, 90, OSVersion::WindowsMe},
        {nt, workstation, 3, 51, OSVersion::WindowsNT351},
        {nt, workstation, 4, 0, OSVersion::WindowsNT4},
        {nt, workstation, 5, 0, OSVersion::Windows2000},
        {nt, server, 5, 0, OSVersion::Windows2000Server},
        {nt, workstation, 5, 1, OSVersion::WindowsXP},
        {nt, workstation, 5, 2, OSVersion::WindowsXP64},
        {nt, server, 5, 2, OSVersion::WindowsServer2003},
        {nt, workstation, 6, 0, OSVersion::WindowsVista},
        {nt, server, 6, 0, OSVersion::WindowsServer2008},
        {nt, server, 6, 1, OSVersion::WindowsServer2008R2},
        {nt, workstation, 6, 1, OSVersion::Windows7},
        {nt, workstation, 6, 2, OSVersion::Windows8},
        {nt, server, 6, 2, OSVersion::WindowsServer2012},
        {nt, server, 6, 3, OSVersion::WindowsServer2012R2},
        {nt, workstation, 6, 3, OSVersion::Windows81},
        {nt, workstation, 10, 0, OSVersion::Windows10},
        {nt, server, 10, 0, OSVersion::WindowsServer2016},
        {nt, controller, 6, 3, OSVersion::WindowsServer2012R2},  // a domain controller is a server
        {nt, 0, 6, 3, OSVersion::Windows81},  // the basic query, which has no product type
        {nt, workstation, 10, 1, OSVersion::Unlisted},
        {nt, workstation, 11, 0, OSVersion::Unlisted},
        {nt, server, 11, 0, OSVersion::Unlisted},
        {win9x, 0, 5, 0, OSVersion::Unlisted},
        {nt, workstation, 6, 4, OSVersion::Unknown},  // between rows
        {nt, workstation, 7, 0, OSVersion::Unknown},
        {nt, workstation, 3, 0, OSVersion::Unknown},  // below every row
        {nt, server, 5, 1, OSVersion::Unknown},       // XP has no server edition
        {win9x, 0, 4, 1, OSVersion::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "platform " << c.platform << ", type " << int(c.productType) << ", "
                                        << c.major << "." << c.minor);
        const OSVersion::VersionTable* table = OSVersion::TableFor(c.platform, c.productType);
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(c.expected, OSVersion::Classify(*table, {c.major, c.minor}));
    }
    // Exactly those rows.
    EXPECT_EQ(10u, OSVersion::WorkstationTable().size());
    EXPECT_EQ(7u, OSVersion::ServerTable().size());
    EXPECT_EQ(3u, OSVersion::Windows9xTable().size());
    EXPECT_EQ(nullptr, OSVersion::TableFor(VER_PLATFORM_WIN32s, 0));
}

// Detection in a real process, with Wine set to report each version.
TEST(OSVersion, DetectsTheVersionThatWindowsReports) {
    const struct {
        const wchar_t* wineName;
        OSVersion::WindowsVersion expected;
    } cases[] = {
        {L"win10", OSVersion::Windows10},          {L"win81", OSVersion::Windows81},
        {L"win8", OSVersion::Windows8},            {L"vista", OSVersion::WindowsVista},
        {L"winxp", OSVersion::WindowsXP},          {L"win2008", OSVersion::WindowsServer2008},
        {L"win2003", OSVersion::WindowsServer2003},
        // Wine 8.0 swaps the product types of "win7" and "win2008r2" when they are chosen per
        // program, so 6.1 is checked through the prefix's own default (Windows 7) below.
    };
    // One test runs every case: they share the probe's per-program setting.
    const auto fallback = TestSupport::RunAndCapture(L"\"" + TestSupport::BesideThisProgram(L"os_version_probe.exe") + L"\"");
    EXPECT_EQ("14 1", fallback.output.substr(0, 4));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wineName);
        const auto [version, wow64] = DetectAs(c.wineName);
        EXPECT_EQ(static_cast<int>(c.expected), version);
        EXPECT_EQ(1, wow64);  // a 32-bit program on 64-bit Windows
    }
}

TEST(OSVersion, IsWow64InThisProcess) { EXPECT_TRUE(OSVersion::IsWow64()); }
