#include <gtest/gtest.h>

#include "common/Registry.h"
#include "finder/Catalogue.h"
#include "removal/Unregistration.h"
#include "removal/ProcessControl.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/TestSupport.h"

using namespace RemovalTool;
using namespace RemovalTestUtil;
using TestSupport::PathExists;
using TestSupport::ReadFileText;

TEST(ParseServiceImagePath, SplitsProgramAndArgumentsAndExpandsEnvironment) {
    wchar_t windows[MAX_PATH] = {};
    ::GetEnvironmentVariableW(L"SystemRoot", windows, MAX_PATH);
    const std::wstring root = windows;
    struct Case {
        std::wstring imagePath, program, arguments;
    } cases[] = {
        {L"\"C:\\Program Files\\X\\svc.exe\"", L"C:\\Program Files\\X\\svc.exe", L""},
        {L"\"C:\\Program Files\\X\\svc.exe\" -k netsvcs", L"C:\\Program Files\\X\\svc.exe", L"-k netsvcs"},
        {L"C:\\Program Files\\X\\svc.exe -k netsvcs", L"C:\\Program Files\\X\\svc.exe", L"-k netsvcs"},
        {L"C:\\X\\svc.exe", L"C:\\X\\svc.exe", L""},
        {L"\"%SystemRoot%\\svc.exe\" /a", root + L"\\svc.exe", L"/a"},
        {L"  \"C:\\X\\svc.exe\"  ", L"C:\\X\\svc.exe", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        const ServiceCommand command = ParseServiceImagePath(c.imagePath);
        EXPECT_EQ(c.program, command.program) << c.imagePath;
        EXPECT_EQ(c.arguments, command.arguments) << c.imagePath;
    }
}

TEST(UnregistrationCommandLines, QuoteEveryPathAndUseTheSystemFolder) {
    EXPECT_EQ(L"\"C:\\Program Files\\X\\svc.exe\" /unregserver",
              MakeUnregisterServiceCommandLine({L"C:\\Program Files\\X\\svc.exe", L""}));
    EXPECT_EQ(L"\"C:\\X\\svc.exe\" -k a /unregserver", MakeUnregisterServiceCommandLine({L"C:\\X\\svc.exe", L"-k a"}));
    EXPECT_EQ(L"\"" + SystemProgramPath(L"regsvr32.exe") + L"\" /u /s \"C:\\P F\\lib.dll\"",
              MakeRegsvr32UnregisterCommandLine(L"C:\\P F\\lib.dll"));
}

TEST(UnregisterServiceByImagePath, StopsTheServiceAndRunsItsProgramWithUnregserver) {
    TestSupport::ScratchFolder scratch;
    const std::wstring exe = scratch.path() + L"\\Program Folder\\svc.exe";
    CopyStandIn(L"removal_test_service.exe", exe);
    ScratchService service(TestSupport::UniqueName(L"VexloSvc-"), L"\"" + exe + L"\" -k group");
    ASSERT_TRUE(service.Start());

    UnregisterServiceByImagePath(service.name());
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), service.State());
    const std::string record = ReadFileText(exe + L".unregserver.txt");
    EXPECT_NE(std::string::npos, record.find("svc.exe\" -k group /unregserver")) << record;

    // A service whose ImagePath value is gone runs nothing and is not stopped.
    const std::wstring otherExe = scratch.path() + L"\\Other Folder\\svc.exe";
    CopyStandIn(L"removal_test_service.exe", otherExe);
    ScratchService other(TestSupport::UniqueName(L"VexloSvc-"), L"\"" + otherExe + L"\"");
    ASSERT_TRUE(other.Start());
    ASSERT_TRUE(WinCommon::DeleteRegistryValue(HKEY_LOCAL_MACHINE, (ServicesRootKey + L"\\" + other.name()).c_str(),
                                               L"ImagePath", RegistryView::Default));
    UnregisterServiceByImagePath(other.name());
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), other.State());
    EXPECT_FALSE(PathExists(otherExe + L".unregserver.txt"));
}

TEST(UnregisterLibraries, Regsvr32RunsDllUnregisterServerOfEachPresentLibrary) {
    TestSupport::ScratchFolder scratch;
    const std::wstring folder32 = scratch.path() + L"\\Program Files (x86)\\PDF Vexlo\\";
    const std::wstring folder64 = scratch.path() + L"\\Program Files\\PDF Vexlo\\";
    const std::wstring first = PluginLibraryNames().front(), last = PluginLibraryNames().back();
    CopyStandIn(L"removal_test_library.dll", folder64 + first);  // only in the 64-bit folder
    CopyStandIn(L"removal_test_library.dll", folder32 + last);
    UnregisterPluginLibrariesInFolders({folder32, folder64, L""});
    EXPECT_EQ("unregistered\n", ReadFileText(folder64 + first + L".unregistered.txt"));
    EXPECT_EQ("unregistered\n", ReadFileText(folder32 + last + L".unregistered.txt"));
    EXPECT_FALSE(PathExists(folder32 + first + L".unregistered.txt"));
}

TEST(IsTrustedOwner, OnlyAdministratorsSystemAndTrustedInstaller) {
    const struct {
        const wchar_t* sid;
        bool trusted;
    } cases[] = {
        {L"S-1-5-32-544", true},
        {L"S-1-5-18", true},
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},
        {kOrdinaryUserSid, false},
        {L"S-1-5-32-545", false},  // Users
        {L"S-1-1-0", false},       // Everyone
        {L"S-1-5-19", false},      // Local Service
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465", false},
        {L"S-1-5-32-5440", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.trusted, IsTrustedOwner(c.sid)) << c.sid;
}

// A library that a standard user placed where the statistics library lives is never run through
// regsvr32; one that an administrator's installation left there is. Wine 8 does not keep a file's
// owner (SetNamedSecurityInfoW succeeds, and the owner read back is still the Wine user, an
// ordinary account): the ordinary user's case runs for real, the trusted owners through a reader
// that answers them.
TEST(UnregisterLibraryOfTrustedOwner, RunsRegsvr32OnlyForALibraryOfATrustedOwner) {
    TestSupport::ScratchFolder scratch;
    const std::wstring library = scratch.path() + L"\\Installation\\VexloStatistics.dll";
    const std::wstring record = library + L".unregistered.txt";
    CopyStandIn(L"removal_test_library.dll", library);
    SetFileOwner(library, kOrdinaryUserSid);
    const std::wstring owner = FileOwner(library);
    ASSERT_NE(L"", owner);
    if (!IsTrustedOwner(owner)) {
        EXPECT_FALSE(UnregisterLibraryOfTrustedOwner(library, 30000)) << owner;
        EXPECT_FALSE(PathExists(record));
    }

    const struct {
        std::wstring (*reader)(const std::wstring&);
        bool runs;
    } cases[] = {
        {[](const std::wstring&) { return std::wstring(kOrdinaryUserSid); }, false},
        {[](const std::wstring&) { return std::wstring(); }, false},  // the owner cannot be read
        {[](const std::wstring&) { return std::wstring(kAdministratorsSid); }, true},
        {[](const std::wstring&) { return std::wstring(L"S-1-5-18"); }, true},
    };
    for (const auto& c : cases) {
        ::DeleteFileW(record.c_str());
        EXPECT_EQ(c.runs, UnregisterLibraryOfTrustedOwner(library, 30000, c.reader)) << c.runs;
        EXPECT_EQ(c.runs, PathExists(record)) << c.runs;
    }
    EXPECT_EQ(L"", FileOwner(scratch.path() + L"\\missing.dll"));
}
