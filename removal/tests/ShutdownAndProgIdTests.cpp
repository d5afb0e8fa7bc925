#include <gtest/gtest.h>

#include "removal/EditionShutdown.h"
#include "removal/ProgIdRemover.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/TestSupport.h"

using namespace RemovalTool;
using namespace RemovalTestUtil;

// The program's path is quoted, so a path with blanks stays one argument.
TEST(ShutdownCommand, QuotesTheProgramPath) {
    EXPECT_EQ(L"\"D:\\X Y\\vexlo.exe\" --command --shutdown-apps --shutdown-complete --shutdown-timeout 10101",
              MakeShutdownCommandLine(L"D:\\X Y\\vexlo.exe"));
}

TEST(FindShutdownProgram, TakesTheInstallFolderWithOrWithoutTrailingBackslash) {
    TestSupport::ScratchFolder scratch;
    const std::wstring folder = scratch.path() + L"\\Apps\\PDF Vexlo 20";
    const std::wstring exe = TestSupport::UniqueName(L"vx") + L".exe";
    CopyStandIn(L"removal_test_waiter.exe", folder + L"\\" + exe);
    TestSupport::ScratchKey key(HKEY_LOCAL_MACHINE, L"Software");
    for (const std::wstring& value : {folder, folder + L"\\"}) {
        TestSupport::SetStringValue(HKEY_LOCAL_MACHINE, key.path(), L"INSTALL_FOLDER", value);
        EXPECT_EQ(folder + L"\\" + exe, FindShutdownProgram(key.path(), exe, {folder})) << value;
        // An installation folder outside the edition's program folders is not run from.
        EXPECT_EQ(L"", FindShutdownProgram(key.path(), exe, {scratch.path() + L"\\Program Files\\PDF Vexlo 20\\"}))
            << value;
    }
    // A folder without the program, and no such process running: nothing to run.
    TestSupport::SetStringValue(HKEY_LOCAL_MACHINE, key.path(), L"INSTALL_FOLDER", scratch.path());
    EXPECT_EQ(L"", FindShutdownProgram(key.path(), exe, {scratch.path() + L"\\"}));
}

// A copy that a user starts from a folder of their own, even one named like the edition, is never
// run by the elevated tool; one in the edition's program folders is.
TEST(FindShutdownProgram, RunningProgramCountsOnlyInsideTheEditionsProgramFolders) {
    TestSupport::ScratchFolder scratch;
    const std::wstring exe = TestSupport::UniqueName(L"vx") + L".exe";
    const std::wstring ownFolder = scratch.path() + L"\\Program Files\\PDF Vexlo 20\\";
    const std::wstring outside = scratch.path() + L"\\Users\\me\\PDF Vexlo 20\\" + exe;
    CopyStandIn(L"removal_test_waiter64.exe", outside);
    auto process = StartProgram(outside);
    const std::wstring missingKey = L"Software\\" + TestSupport::UniqueName(L"NoKey-");
    EXPECT_EQ(L"", FindShutdownProgram(missingKey, exe, {ownFolder}));

    const std::wstring inside = ownFolder + L"X Y\\" + exe;
    CopyStandIn(L"removal_test_waiter64.exe", inside);
    auto insideProcess = StartProgram(inside);
    EXPECT_EQ(0, _wcsicmp(inside.c_str(), FindShutdownProgram(missingKey, exe, {ownFolder}).c_str()));
    ::TerminateProcess(process.get(), 0);
    ::TerminateProcess(insideProcess.get(), 0);
    ::WaitForSingleObject(process.get(), 5000);
    ::WaitForSingleObject(insideProcess.get(), 5000);
}

TEST(ProgIdRemover, DeletesTheClassKeyWithItsValuesAndVerbs) {
    const std::wstring progId = TestSupport::UniqueName(L"PDF Vexlo Test ");
    TestSupport::SetStringValue(HKEY_CLASSES_ROOT, progId + L"\\shell\\open\\command", L"", L"\"x.exe\" \"%1\"");
    TestSupport::CreateKey(HKEY_CLASSES_ROOT, progId + L"\\shell\\print\\command");
    TestSupport::SetStringValue(HKEY_CLASSES_ROOT, progId, L"AppUserModelID", L"Vexlo.App");
    TestSupport::CreateKey(HKEY_CLASSES_ROOT, progId + L"\\DefaultIcon");
    ProgIdRemover(progId).Remove();
    EXPECT_FALSE(TestSupport::KeyExists(HKEY_CLASSES_ROOT, progId));
    ProgIdRemover(progId).Remove();  // nothing left: no harm
}
