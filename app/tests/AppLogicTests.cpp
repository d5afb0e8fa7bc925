// The parts of the tool that need no window: the result HTML, the Windows Installer texts and
// the popups' messages, the %TEMP% folder on exit, and the forced restart.
#include "app/MsiErrorText.h"
#include "app/Popups.h"
#include "app/ResultHtml.h"
#include "app/SystemActions.h"

#include "common/UniqueResource.h"
#include "removal/MsiexecRunner.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// One product row, two file paths and one key. Backslashes and spaces pass through unchanged, so
// the expected string shows every path exactly as given.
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
    // With nothing found, the result is the empty string. BuildNotDeletedHtml, by contrast, always
    // keeps a heading.
    EXPECT_EQ(App::BuildFoundReferencesHtml({}, {}, {}), L"");
    EXPECT_EQ(App::BuildFoundReferencesHtml({}, {}, {L"HKEY_USERS\\.DEFAULT\\Software\\PDF Vexlo 20"}),
              L"<p>Registry keys found:</p><p class=\"path\">HKEY_USERS\\.DEFAULT\\Software\\PDF Vexlo 20</p>");
    // A row of two strings makes the version lookup at index 2 throw.
    EXPECT_THROW(App::BuildFoundReferencesHtml({{L"Main module", L"{code}"}}, {}, {}), std::out_of_range);
}

// Names come from the machine: whatever they hold shows as text and never becomes markup.
TEST(ResultHtml, NamesCodesPathsAndKeysAreEscaped) {
    // "&amp;" becomes "&amp;amp;": escaping is not idempotent, so text that already looks escaped
    // still shows literally.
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
        // The same raw string fills all three product fields and one file path. With no keys, no
        // keys block follows.
        EXPECT_EQ(App::BuildFoundReferencesHtml({{c.raw, c.raw, c.raw}}, {c.raw}, {}),
                  L"<p><span>" + c.escaped + L" found:</span><span>product code:</span>" + c.escaped +
                      L" <span>version</span> " + c.escaped + L"</p><p>Files and folders found:</p><p class=\"path\">" +
                      c.escaped + L"</p>");
        // Each raw string, used as a failure's key with code 5, lists under the files heading with
        // the same escaping.
        EXPECT_EQ(App::BuildNotDeletedHtml({{c.raw, 5}}),
                  L"<p>Files which have not been deleted:</p><p><span class=\"path\">" + c.escaped +
                      L".</span> <span class=\"error-code\">Error code: 5.</span></p>");
    }
}

TEST(ResultHtml, NotDeletedListIsInPathOrderWithCodes) {
    // The map is given "b" before "a", but std::map orders its keys, so "C:\a.txt" with 5 lists
    // first.
    EXPECT_EQ(App::BuildNotDeletedHtml({{L"C:\\b.txt", 32}, {L"C:\\a.txt", 5}}),
              L"<p>Files which have not been deleted:</p>"
              L"<p><span class=\"path\">C:\\a.txt.</span> <span class=\"error-code\">Error code: 5.</span></p>"
              L"<p><span class=\"path\">C:\\b.txt.</span> <span class=\"error-code\">Error code: 32.</span></p>");
}

// A module whose uninstall waits for the restart is listed by its display name under its own
// heading, after the files; a name that looks like markup stays text.
TEST(ResultHtml, ModulesThatWaitForTheRestartFollowTheFilesUnderTheirOwnHeading) {
    // The three cases: a module alone, with no files heading; a module and a file; and a file with
    // 3010, which stays among the files because only a module entry moves by its code.
    const std::wstring files = L"<p>Files which have not been deleted:</p>";
    const std::wstring modules = L"<p>Modules which finish uninstalling after restarting:</p>";
    const std::wstring file = L"<p><span class=\"path\">C:\\a.txt.</span> <span class=\"error-code\">Error code: 3010.</span></p>";
    struct Case {
        std::map<std::wstring, DWORD> failures;
        std::wstring html;
    } const cases[] = {
        {{{RemovalTool::ModuleEntry(L"OCR module"), 3010}},
         modules + L"<p><span class=\"path\">OCR module.</span> <span class=\"error-code\">Error code: 3010.</span></p>"},
        {{{RemovalTool::ModuleEntry(L"<b>x&y"), 3010}, {L"C:\\a.txt", 3010}},
         files + file + modules +
             L"<p><span class=\"path\">&lt;b&gt;x&amp;y.</span> <span class=\"error-code\">Error code: 3010.</span></p>"},
        {{{L"C:\\a.txt", 3010}}, files + file},
    };
    // The module whose name looks like markup lists under the restart heading, escaped, after the
    // file's block.
    for (const auto& c : cases) EXPECT_EQ(App::BuildNotDeletedHtml(c.failures), c.html);
}

// A module left installed (forced out, but its uninstall still failed) is listed by its display name
// with msiexec's code under a heading of its own, after the files and before the modules that the
// restart completes: never as one that the restart completes.
TEST(ResultHtml, ModulesLeftInstalledFollowTheFilesUnderTheirOwnHeading) {
    // 1605 and 1603 leave a module installed, while 3010 moves it under the restart heading. The
    // blocks always come in the order files, left, at restart.
    const std::wstring files = L"<p>Files which have not been deleted:</p>";
    const std::wstring left = L"<p>Modules which have not been uninstalled:</p>";
    const std::wstring atRestart = L"<p>Modules which finish uninstalling after restarting:</p>";
    const auto line = [](const std::wstring& name, DWORD code) {
        return L"<p><span class=\"path\">" + name + L".</span> <span class=\"error-code\">Error code: " +
               std::to_wstring(code) + L".</span></p>";
    };
    struct Case {
        std::map<std::wstring, DWORD> failures;
        std::wstring html;
    } const cases[] = {
        {{{RemovalTool::ModuleEntry(L"OCR module"), 1605}}, left + line(L"OCR module", 1605)},
        {{{RemovalTool::ModuleEntry(L"OCR module"), 1605},
          {RemovalTool::ModuleEntry(L"Main module"), 3010},
          {L"C:\\a.txt", 32}},
         files + line(L"C:\\a.txt", 32) + left + line(L"OCR module", 1605) + atRestart + line(L"Main module", 3010)},
        {{{RemovalTool::ModuleEntry(L"<b>x&y"), 1603}}, left + line(L"&lt;b&gt;x&amp;y", 1603)},
    };
    // Each case compares the whole output, so a stray or missing heading fails the test.
    for (const auto& c : cases) EXPECT_EQ(App::BuildNotDeletedHtml(c.failures), c.html);
}

TEST(MsiErrorText, ListedCodesHaveTheirTextsAndOthersNone) {
    // Each listed code maps to its own full sentence.
    EXPECT_EQ(GetMsiErrorText(1603), L"Fatal error during installation.");
    EXPECT_EQ(GetMsiErrorText(1601),
              L"The Windows Installer Service could not be accessed. This can occur if the Windows Installer is not "
              L"correctly installed.");
    EXPECT_EQ(GetMsiErrorText(1631), L"The Windows Installer service failed to start. Contact your support personnel.");
    EXPECT_EQ(GetMsiErrorText(1645),
              L"The Windows Installer does not permit installation from a Remote Desktop Connection.");
    // Unlisted codes, including 0 and the largest 32-bit value, give the empty string. Streaming
    // the code names the failing one.
    for (unsigned long code : {0ul, 1600ul, 1602ul, 1606ul, 1611ul, 1614ul, 1621ul, 1626ul, 1634ul, 1642ul, 1646ul,
                               0xFFFFFFFFul}) {
        EXPECT_EQ(GetMsiErrorText(code), L"") << code;
    }
}

TEST(MsiErrorText, PopupMessageHasTheTextOrTheGenericLineThenTheCode) {
    // A listed code's own text replaces the generic line, and a "<br>" still separates it from
    // "Code:".
    EXPECT_EQ(MakeErrorMessage(1603, L"Uninstallation error.<br>"), L"Fatal error during installation.<br>Code: 1603");
    // Code 0 has no text, so the generic line, with its own "<br>", is shown before the code.
    EXPECT_EQ(MakeErrorMessage(0, L"Installation error.<br>"), L"Installation error.<br>Code: 0");
    // The largest 32-bit code prints as an unsigned number, not as -1.
    EXPECT_EQ(MakeErrorMessage(4294967295ul, L"Uninstallation error.<br>"),
              L"Uninstallation error.<br>Code: 4294967295");
}

// %TEMP% is pointed at a scratch folder for the length of a test.
class TempFolderTest : public ::testing::Test {
protected:
    // GetTempPathW consults TMP before TEMP, so both are pointed at the scratch folder. The change
    // holds for this process only.
    void SetUp() override {
        ::SetEnvironmentVariableW(L"TMP", scratch.path().c_str());
        ::SetEnvironmentVariableW(L"TEMP", scratch.path().c_str());
    }
    TestSupport::ScratchFolder scratch;
};

TEST_F(TempFolderTest, ExitDeletesTheToolsFolderWithItsLogs) {
    const std::wstring folder = scratch.path() + L"\\Vexlo PDF Remover";
    // The tool's folder name is appended to the scratch path with one backslash between them.
    EXPECT_EQ(App::GetToolTempFolder(), folder);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::CreateDirectoryW((folder + L"\\nested").c_str(), nullptr);
    TestSupport::WriteFileText(folder + L"\\Uninstall_PDF Vexlo 2021.log", "log");
    TestSupport::WriteFileText(folder + L"\\nested\\more.log", "log");
    // A file next to the tool's folder checks that only the tool's own folder is removed.
    TestSupport::WriteFileText(scratch.path() + L"\\bystander.txt", "stays");

    App::DeleteTempFolder();

    // The folder, its nested folder and both logs are all gone.
    EXPECT_EQ(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(::GetFileAttributesW((scratch.path() + L"\\bystander.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // The second call finds no folder, and the attribute check returns before any deletion.
    App::DeleteTempFolder();  // absent: nothing happens
}

LUID ShutdownPrivilege() {
    LUID luid{};
    ::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &luid);
    return luid;
}

// The first call only reports the size needed. The buffer has at least one byte, so data() is
// never null.
bool IsPrivilegeEnabled(HANDLE token, LUID luid) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    if (!::GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
        // LUID has no equality operator, so both halves are compared.
        if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart)
            return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    // A privilege missing from the token counts as not enabled.
    return false;
}

// What ForceReboot may be handed as its process's token.
enum class TokenGiven {
    None,                // opening the token fails with access denied
    Copy,                // a copy of this process's token, which holds the privilege
    CopyWithoutRight,    // a copy from which the privilege was deleted
    NotAToken,           // an event's handle
};

// A copy of this process's primary token, with or without SeShutdownPrivilege.
HANDLE CopyOfProcessToken(bool withShutdownRight) {
    // The process's own token is opened with full access, so that it can be duplicated or
    // restricted.
    WinCommon::UniqueHandle own;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, own.put())) return nullptr;
    HANDLE copy = nullptr;
    if (withShutdownRight) {
        ::DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &copy);
    } else {
        LUID_AND_ATTRIBUTES deleted{ShutdownPrivilege(), 0};
        ::CreateRestrictedToken(own.get(), 0, 0, nullptr, 1, &deleted, 0, nullptr, &copy);
    }
    // When either call fails, copy stays null and the caller sees the failure as a null handle.
    return copy;
}

// ForceReboot's own checks, followed through its calls: real token calls on copies of this
// process's token (the process itself keeps its privileges), never the real restart.
TEST(Reboot, ForceRebootEnablesTheRightAndRestartsOnlyWhenEveryStepSucceeded) {
    struct Case {
        const char* name;
        TokenGiven token;
        BOOL exitAnswer;
        DWORD exitError;
        DWORD expected;  // kAdjustError: whatever the real adjustment answered
        bool restartAsked;
    };
    // This marker stands for the adjustment's own error. An event handle's failure code is left to
    // the system, so the test compares against whatever was reported.
    constexpr DWORD kAdjustError = 0xFFFFFFFF;
    // Open fails with access denied; the right is missing; the handle is not a token; Windows
    // refuses the restart; the restart is accepted. The fake exitWindowsEx never calls the real
    // one.
    const Case cases[] = {
        {"the token cannot be opened", TokenGiven::None, TRUE, 0, ERROR_ACCESS_DENIED, false},
        {"the token lacks the right", TokenGiven::CopyWithoutRight, TRUE, 0, ERROR_NOT_ALL_ASSIGNED, false},
        {"the handle is not a token", TokenGiven::NotAToken, TRUE, 0, kAdjustError, false},
        {"Windows refuses the restart", TokenGiven::Copy, FALSE, ERROR_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD,
         true},
        {"the restart is accepted", TokenGiven::Copy, TRUE, 0, ERROR_SUCCESS, true},
    };
    const LUID shutdown = ShutdownPrivilege();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test keeps its own handle, so the token can still be inspected after ForceReboot is
        // done with its duplicate.
        WinCommon::UniqueHandle kept;  // the test's own handle of what ForceReboot was given
        DWORD openAccess = 0;
        int adjustCalls = 0;
        DWORD adjustError = ERROR_SUCCESS;
        TOKEN_PRIVILEGES requested{};
        std::vector<std::pair<UINT, DWORD>> restarts;

        // The table starts from the system's calls, so the privilege adjustment really runs on the
        // copied token.
        App::RebootCalls calls = App::RebootCalls::System();
        calls.openProcessToken = [&](HANDLE process, DWORD access, HANDLE* token) {
            EXPECT_EQ(process, ::GetCurrentProcess());
            openAccess = access;
            if (c.token == TokenGiven::None) {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            // The process keeps its privileges: only a copy, or an event handle, is ever handed
            // over.
            kept.reset(c.token == TokenGiven::NotAToken ? ::CreateEventW(nullptr, TRUE, FALSE, nullptr)
                                                        : CopyOfProcessToken(c.token == TokenGiven::Copy));
            // When making the handle failed, the last error left by that call is what ForceReboot
            // reports.
            if (!kept) return FALSE;
            // ForceReboot gets its own duplicate handle with the same access, separate from the
            // one the test keeps.
            return ::DuplicateHandle(::GetCurrentProcess(), kept.get(), ::GetCurrentProcess(), token, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS);
        };
        // The real adjustment is kept before the table entry is replaced, so the wrapper calls it
        // rather than itself.
        const auto adjust = calls.adjustTokenPrivileges;
        calls.adjustTokenPrivileges = [&](HANDLE token, TOKEN_PRIVILEGES* privileges) {
            ++adjustCalls;
            requested = *privileges;
            const BOOL adjusted = adjust(token, privileges);
            adjustError = ::GetLastError();
            ::SetLastError(adjustError);
            return adjusted;
        };
        calls.exitWindowsEx = [&](UINT flags, DWORD reason) {
            restarts.emplace_back(flags, reason);
            ::SetLastError(c.exitError);
            return c.exitAnswer;
        };

        const DWORD result = App::ForceReboot(calls);

        // The requested access is checked in every case, including the one where opening fails.
        EXPECT_EQ(openAccess, DWORD(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY));
        if (c.expected == kAdjustError) {
            EXPECT_NE(adjustError, DWORD(ERROR_SUCCESS));
            EXPECT_EQ(result, adjustError);
        } else {
            EXPECT_EQ(result, c.expected);
        }
        // The adjustment runs once unless the token could not be opened.
        EXPECT_EQ(adjustCalls, c.token == TokenGiven::None ? 0 : 1);
        // The request names exactly one privilege, SeShutdownPrivilege, marked enabled.
        if (adjustCalls == 1) {
            EXPECT_EQ(requested.PrivilegeCount, 1u);
            EXPECT_EQ(requested.Privileges[0].Attributes, DWORD(SE_PRIVILEGE_ENABLED));
            EXPECT_EQ(requested.Privileges[0].Luid.LowPart, shutdown.LowPart);
            EXPECT_EQ(requested.Privileges[0].Luid.HighPart, shutdown.HighPart);
        }
        // A restart is asked for only when the adjustment succeeded cleanly, with the reboot and
        // force flags and reason 0.
        if (c.restartAsked) {
            ASSERT_EQ(restarts.size(), 1u);
            EXPECT_EQ(restarts[0].first, UINT(EWX_REBOOT | EWX_FORCE));
            EXPECT_EQ(restarts[0].second, 0u);
            // The copy now has the right enabled, which shows that the real adjustment took effect
            // before the restart was asked for.
            EXPECT_TRUE(IsPrivilegeEnabled(kept.get(), shutdown));
        } else {
            // An earlier failed step means ExitWindowsEx is never reached.
            EXPECT_TRUE(restarts.empty());
        }
    }
}

}  // namespace
