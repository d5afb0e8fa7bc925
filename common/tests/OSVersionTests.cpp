#include <gtest/gtest.h>

#include <cstdio>

#include "common/OSVersion.h"
#include "testsupport/TestSupport.h"

using Common::OSVersion;

namespace {

OSVersion::VersionTable WorkstationTable() {
    return {{{3, 51}, OSVersion::WindowsNT351}, {{4, 0}, OSVersion::WindowsNT4}, {{5, 0}, OSVersion::Windows2000},
            {{5, 1}, OSVersion::WindowsXP},     {{5, 2}, OSVersion::WindowsXP64}, {{6, 0}, OSVersion::WindowsVista},
            {{6, 1}, OSVersion::Windows7},      {{6, 2}, OSVersion::Windows8},   {{6, 3}, OSVersion::Windows81},
            {{10, 0}, OSVersion::Windows10}};
}

// Runs the probe in a new process with Wine reporting `wineVersion` to it.
std::pair<int, int> DetectAs(const std::wstring& wineVersion) {
    TestSupport::ScopedReportedVersion reported(L"os_version_probe.exe", wineVersion);
    const auto result = TestSupport::RunAndCapture(L"\"" + TestSupport::BesideThisProgram(L"os_version_probe.exe") + L"\"");
    int version = -1, wow64 = -1;
    std::sscanf(result.output.c_str(), "%d %d", &version, &wow64);
    return {version, wow64};
}

}  // namespace

TEST(OSVersion, ClassifiesListedUnlistedAndUnknownPairs) {
    const auto table = WorkstationTable();
    const struct {
        unsigned long major, minor;
        OSVersion::WindowsVersion expected;
    } cases[] = {
        {10, 0, OSVersion::Windows10}, {6, 1, OSVersion::Windows7}, {10, 1, OSVersion::Unlisted},
        {11, 0, OSVersion::Unlisted},  {6, 4, OSVersion::Unknown},  {7, 0, OSVersion::Unknown},
        {3, 0, OSVersion::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        EXPECT_EQ(c.expected, OSVersion::Classify(table, {c.major, c.minor}));
    }
}

TEST(OSVersion, CallersTestsFollowTheEnumerationOrder) {
    // Server 2008 R2 counts as Vista or later but not as Windows 7 or later.
    EXPECT_GT(OSVersion::WindowsServer2008R2, OSVersion::WindowsServer2003);
    EXPECT_FALSE(OSVersion::WindowsServer2008R2 > OSVersion::WindowsServer2008R2);
    EXPECT_GT(OSVersion::WindowsServer2012, OSVersion::WindowsServer2008R2);
    EXPECT_GT(OSVersion::Unlisted, OSVersion::Windows81);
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
