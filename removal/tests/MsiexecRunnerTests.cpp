/*
 * Checks how an uninstall through msiexec is prepared: the exact command line, and the log file's
 * time stamp and name with characters a file name cannot hold replaced. It also checks the path
 * taken for a product that is not registered, where only the log folder under the temp folder
 * appears.
 */
#include <gtest/gtest.h>

#include <regex>

#include "removal/MsiexecRunner.h"
#include "removal/ProcessControl.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/TestSupport.h"

using namespace RemovalTool;

TEST(MsiexecCommandLine, HasTheExactFormWithAndWithoutRestartManagerProperties) {
    const std::wstring msiexec = L"\"" + SystemProgramPath(L"msiexec.exe") + L"\"";
    const std::wstring code = L"{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
    // Spacing is part of the expected form: two spaces follow the code, three precede /lva when
    // the Restart Manager properties are present, and a space ends the line.
    EXPECT_EQ(msiexec + L" /quiet /norestart /uninstall " + code +
                  L"  MSIRESTARTMANAGERCONTROL=0 MSIRMSHUTDOWN=2   /lva \"C:\\T\\a b.log\" ",
              MakeUninstallCommandLine(code, L"C:\\T\\a b.log", true));
    EXPECT_EQ(msiexec + L" /quiet /norestart /uninstall " + code + L"  /lva \"C:\\T\\a b.log\" ",
              MakeUninstallCommandLine(code, L"C:\\T\\a b.log", false));
}

TEST(LogFileName, TimeStampWordAndSafeProductName) {
    std::tm time{};
    // tm_year counts years since 1900 and tm_mon counts months from zero, hence the subtraction
    // and the 0. Every field of the result is zero-padded.
    time.tm_year = 2026 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 2;
    time.tm_hour = 3;
    time.tm_min = 4;
    time.tm_sec = 5;
    EXPECT_EQ(L"2026.01.02_03.04.05", FormatLogTime(time));

    const struct {
        std::wstring name, safe;
    } cases[] = {
        {L"PDF Vexlo 2019", L"PDF Vexlo 2019"},
        {L"a\\b/c:d\"e", L"a_b_c_d_e"},
        {L"..\\..\\evil", L"____evil"},
        {L"x<y>z|?*", L"x_y_z___"},
        {L"v1.2...3", L"v1.2_.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.safe, MakeSafeFileNamePart(c.name)) << c.name;

    // The time part follows the clock, so only its shape is matched.
    const std::wstring name = MakeLogFileName(L"uninstall", L"PDF: Vexlo");
    EXPECT_TRUE(std::regex_match(name, std::wregex(L"\\d{4}\\.\\d\\d\\.\\d\\d_\\d\\d\\.\\d\\d\\.\\d\\d-uninstall-PDF_ Vexlo\\.log")))
        << name;
}

TEST(UninstallProductIfRegistered, AProductNotRegisteredAnswersZeroWithALogPathInTheToolFolder) {
    // A %TEMP% of its own: the tool's program, which other tests run, deletes its folder under
    // the shared one when it ends.
    const TestSupport::ScratchFolder scratch;
    // GetTempPathW reads TMP before TEMP, so both point at the scratch folder.
    const TestSupport::ScopedEnvironmentVariable tmpVariable(L"TMP", scratch.path().c_str()),
        tempVariable(L"TEMP", scratch.path().c_str());
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    ASSERT_EQ(scratch.path() + L"\\", temp);
    EXPECT_EQ(std::wstring(temp) + L"Vexlo PDF Remover", GetToolTempFolder());
    const std::wstring upgrade = L"{00000000-1111-2222-3333-444455556667}";
    // An empty code and an unregistered one must both give exit code 0 and a log path inside the
    // tool's folder; the folder is created but the log file is not.
    for (const std::wstring& product : {std::wstring(), std::wstring(L"{00000000-1111-2222-3333-444455556666}")}) {
        EXPECT_FALSE(IsProductRegistered(product, upgrade));
        const UninstallResult result = UninstallProductIfRegistered(product, upgrade, true);
        EXPECT_EQ(0u, result.exitCode);
        const std::wstring folder = std::wstring(temp) + L"Vexlo PDF Remover\\";
        EXPECT_EQ(0, _wcsnicmp(folder.c_str(), result.logPath.c_str(), folder.size())) << result.logPath;
        EXPECT_TRUE(TestSupport::PathExists(folder));
        EXPECT_FALSE(TestSupport::PathExists(result.logPath));
    }
    EXPECT_EQ(L"", GetRelatedProductProperty(L"{00000000-1111-2222-3333-444455556666}", L"InstallLocation"));
}
