// The parts of the tool that need no window: the result HTML, the Windows Installer texts and
// the popups' messages, the %TEMP% folder on exit, and the reboot seam.
#include "app/MsiErrorText.h"
#include "app/Popups.h"
#include "app/ResultHtml.h"
#include "app/SystemActions.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ResultHtml, ListsProductsFilesAndKeysInTheWindowsFormat) {
    const std::vector<std::vector<std::wstring>> products = {
        {L"Main module", L"{11111111-2222-3333-4444-555555555555}", L"21.0.1.7"}};
    const std::wstring html = App::BuildFoundReferencesHtml(
        products, {L"C:\\Program Files\\PDF Vexlo 2021\\vexlo.exe", L"C:\\Program Files\\PDF Vexlo 2021\\"},
        {L"HKEY_CURRENT_USER\\Software\\PDF Vexlo 2021"});
    EXPECT_EQ(html,
              L"<p><span>Main module found:</span><span>product code:</span>{11111111-2222-3333-4444-555555555555} "
              L"<span>version</span> 21.0.1.7</p>"
              L"<p>Files and folders found:</p>"
              L"<p class=\"path\">C:\\Program Files\\PDF Vexlo 2021\\vexlo.exe</p>"
              L"<p class=\"path\">C:\\Program Files\\PDF Vexlo 2021\\</p>"
              L"<p>Registry keys found:</p>"
              L"<p class=\"path\">HKEY_CURRENT_USER\\Software\\PDF Vexlo 2021</p>");
}

TEST(ResultHtml, EmptyBlocksAreLeftOutAndShortRowsAreRejected) {
    EXPECT_EQ(App::BuildFoundReferencesHtml({}, {}, {}), L"");
    EXPECT_EQ(App::BuildFoundReferencesHtml({}, {}, {L"HKEY_USERS\\.DEFAULT\\Software\\PDF Vexlo 20"}),
              L"<p>Registry keys found:</p><p class=\"path\">HKEY_USERS\\.DEFAULT\\Software\\PDF Vexlo 20</p>");
    EXPECT_THROW(App::BuildFoundReferencesHtml({{L"Main module", L"{code}"}}, {}, {}), std::out_of_range);
}

// Names come from the machine: whatever they hold shows as text and never becomes markup.
TEST(ResultHtml, NamesCodesPathsAndKeysAreEscaped) {
    struct Case {
        std::wstring raw, escaped;
    } const cases[] = {
        {L"<b>x&y", L"&lt;b&gt;x&amp;y"},
        {L"a\"b", L"a&quot;b"},
        {L"&amp;", L"&amp;amp;"},
        {L"plain \\ path", L"plain \\ path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(App::EscapeHtml(c.raw), c.escaped);
        EXPECT_EQ(App::BuildFoundReferencesHtml({{c.raw, c.raw, c.raw}}, {c.raw}, {}),
                  L"<p><span>" + c.escaped + L" found:</span><span>product code:</span>" + c.escaped +
                      L" <span>version</span> " + c.escaped + L"</p><p>Files and folders found:</p><p class=\"path\">" +
                      c.escaped + L"</p>");
        EXPECT_EQ(App::BuildNotDeletedHtml({{c.raw, 5}}),
                  L"<p>Files which have not been deleted:</p><p><span class=\"path\">" + c.escaped +
                      L".</span> <span class=\"error-code\">Error code: 5.</span></p>");
    }
}

TEST(ResultHtml, NotDeletedListIsInPathOrderWithCodes) {
    EXPECT_EQ(App::BuildNotDeletedHtml({{L"C:\\b.txt", 32}, {L"C:\\a.txt", 5}}),
              L"<p>Files which have not been deleted:</p>"
              L"<p><span class=\"path\">C:\\a.txt.</span> <span class=\"error-code\">Error code: 5.</span></p>"
              L"<p><span class=\"path\">C:\\b.txt.</span> <span class=\"error-code\">Error code: 32.</span></p>");
}

TEST(MsiErrorText, ListedCodesHaveTheirTextsAndOthersNone) {
    EXPECT_EQ(GetMsiErrorText(1603), L"Fatal error during installation.");
    EXPECT_EQ(GetMsiErrorText(1601),
              L"The Windows Installer Service could not be accessed. This can occur if the Windows Installer is not "
              L"correctly installed.");
    EXPECT_EQ(GetMsiErrorText(1631), L"The Windows Installer service failed to start. Contact your support personnel.");
    EXPECT_EQ(GetMsiErrorText(1645),
              L"The Windows Installer does not permit installation from a Remote Desktop Connection.");
    for (unsigned long code : {0ul, 1600ul, 1602ul, 1606ul, 1611ul, 1614ul, 1621ul, 1626ul, 1634ul, 1642ul, 1646ul,
                               0xFFFFFFFFul}) {
        EXPECT_EQ(GetMsiErrorText(code), L"") << code;
    }
}

TEST(MsiErrorText, PopupMessageHasTheTextOrTheGenericLineThenTheCode) {
    EXPECT_EQ(MakeErrorMessage(1603, L"Uninstallation error.<br>"), L"Fatal error during installation.<br>Code: 1603");
    EXPECT_EQ(MakeErrorMessage(0, L"Installation error.<br>"), L"Installation error.<br>Code: 0");
    EXPECT_EQ(MakeErrorMessage(4294967295ul, L"Uninstallation error.<br>"),
              L"Uninstallation error.<br>Code: 4294967295");
}

// %TEMP% is pointed at a scratch folder for the length of a test.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::SetEnvironmentVariableW(L"TMP", scratch.path().c_str());
        ::SetEnvironmentVariableW(L"TEMP", scratch.path().c_str());
    }
    TestSupport::ScratchFolder scratch;
};

TEST_F(TempFolderTest, ExitDeletesTheToolsFolderWithItsLogs) {
    const std::wstring folder = scratch.path() + L"\\Vexlo PDF Remover";
    EXPECT_EQ(App::GetToolTempFolder(), folder);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::CreateDirectoryW((folder + L"\\nested").c_str(), nullptr);
    TestSupport::WriteFileText(folder + L"\\Uninstall_PDF Vexlo 2021.log", "log");
    TestSupport::WriteFileText(folder + L"\\nested\\more.log", "log");
    TestSupport::WriteFileText(scratch.path() + L"\\bystander.txt", "stays");

    App::DeleteTempFolder();

    EXPECT_EQ(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(::GetFileAttributesW((scratch.path() + L"\\bystander.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    App::DeleteTempFolder();  // absent: nothing happens
}

TEST(Reboot, TheSeamReplacesTheRestartAndReportsItsResult) {
    int calls = 0;
    const auto previous = App::SetRebootAction([&calls] {
        ++calls;
        return DWORD(ERROR_PRIVILEGE_NOT_HELD);
    });
    EXPECT_EQ(App::RunRebootAction(), DWORD(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(calls, 1);
    App::SetRebootAction(previous);
}

}  // namespace
