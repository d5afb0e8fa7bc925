#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/AdminOnlyFolder.h"
#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "common/Utf.h"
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

namespace {

std::wstring FolderOf(UINT(WINAPI* getFolder)(wchar_t*, UINT)) {
    wchar_t folder[MAX_PATH] = {};
    getFolder(folder, MAX_PATH);
    return folder;
}

}  // namespace

TEST(ResolveServiceProgramPath, ARelativePathLiesInTheWindowsOrSystemFolderAndNeverOnTheSearchPath) {
    const std::wstring windows = FolderOf(::GetSystemWindowsDirectoryW), system = FolderOf(::GetSystemDirectoryW);
    const struct {
        std::wstring program, resolved;
    } cases[] = {
        {L"C:\\Program Files\\X\\svc.exe", L"C:\\Program Files\\X\\svc.exe"},
        {L"\\\\server\\share\\svc.exe", L"\\\\server\\share\\svc.exe"},
        {L"\\\\?\\C:\\X\\svc.exe", L"\\\\?\\C:\\X\\svc.exe"},
        {L"system32\\svc.exe", windows + L"\\system32\\svc.exe"},
        {L"Vexlo\\bin\\svc.exe", windows + L"\\Vexlo\\bin\\svc.exe"},
        {L"svc.exe", system + L"\\svc.exe"},
        {L"C:svc.exe", L""},            // relative to the current folder of drive C
        {L"\\Vexlo\\svc.exe", L""},     // relative to the current drive's root
        {L"..\\svc.exe", L""},          // out of the Windows folder
        {L"x\\..\\..\\svc.exe", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.resolved, ResolveServiceProgramPath(c.program)) << c.program;
}

// The service manager reads a relative ImagePath in the system's own folders; the tool must not
// run a program of that name from its own folder or its current folder, where CreateProcessW
// would look first. Each case places the stand-in where the service manager looks and a decoy
// where the search path would find it.
TEST(UnregisterServiceByImagePath, ARelativeImagePathRunsTheProgramOfTheSystemFoldersNotOneOnTheSearchPath) {
    const std::wstring windows = FolderOf(::GetSystemWindowsDirectoryW), system = FolderOf(::GetSystemDirectoryW);
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    const std::wstring folder = TestSupport::UniqueName(L"vexlo-svc-");
    const std::wstring bare = TestSupport::UniqueName(L"vexlo-svc-") + L".exe";
    const std::wstring underCurrent = std::wstring(current) + L"\\" + folder;
    const std::wstring underWindows = windows + L"\\" + folder;
    const struct {
        std::wstring imagePath, program, decoy;
        std::vector<std::wstring> made;  // removed after the case
    } cases[] = {
        // A relative path with a folder: below the Windows folder, not below the current folder.
        {folder + L"\\svc.exe -k group", underWindows + L"\\svc.exe", underCurrent + L"\\svc.exe",
         {underWindows, underCurrent}},
        // A bare name: in the system folder, not beside the running program.
        {bare, system + L"\\" + bare, TestSupport::BesideThisProgram(bare),
         {system + L"\\" + bare, system + L"\\" + bare + L".unregserver.txt", TestSupport::BesideThisProgram(bare),
          TestSupport::BesideThisProgram(bare + L".unregserver.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.imagePath);
        CopyStandIn(L"removal_test_service.exe", c.program);
        CopyStandIn(L"removal_test_service.exe", c.decoy);
        {
            ScratchService service(TestSupport::UniqueName(L"VexloSvc-"), c.imagePath);
            UnregisterServiceByImagePath(service.name());
        }
        EXPECT_NE(std::string::npos, ReadFileText(c.program + L".unregserver.txt").find("/unregserver"));
        EXPECT_FALSE(PathExists(c.decoy + L".unregserver.txt"));
        for (const std::wstring& path : c.made) TestSupport::RemoveTree(path);
    }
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

namespace {

// A security descriptor made from its SDDL text, as the system hands one out (LocalFree frees it).
WinCommon::UniqueLocalMemory SecurityFromSddl(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        ADD_FAILURE() << "SDDL not read: " << WinCommon::ToUtf8(sddl) << ", error " << ::GetLastError();
    return WinCommon::UniqueLocalMemory(descriptor);
}

// A folder's DACL as the common application-data folder hands it down to one that an administrator
// makes there: full control for SYSTEM and Administrators, and for the creator of what is made
// below (inherit-only); Users may read and run, and create files and folders (containers only).
const wchar_t kOrdinaryFolderDacl[] =
    L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)(A;OICI;FRFX;;;BU)(A;CI;0x116;;;BU)";

bool IsFolder(HANDLE entry) {
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileInformationByHandle(entry, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Wine keeps no owner set on a file or folder, and of a DACL only what the Unix mode can hold: the
// security that the check is to see is handed to it through the reader. The library's comes from
// fileSecurity; a folder's from its SDDL in `folders`, by its path below the trusted parent (an
// empty one: none can be read), and for a folder not named there an administrator's ordinary
// installation's. Each folder's handle must let its real security be read, as the system's reader
// needs.
SecurityReader ReaderOf(std::function<WinCommon::UniqueLocalMemory()> fileSecurity,
                        std::map<std::wstring, std::wstring> folders = {}) {
    return [fileSecurity, folders](HANDLE entry, const std::wstring& path) {
        if (!IsFolder(entry)) return fileSecurity();
        EXPECT_TRUE(FileSecurityOf(entry)) << "no READ_CONTROL on " << WinCommon::ToUtf8(path);
        const auto named = folders.find(path);
        if (named == folders.end()) return SecurityFromSddl(std::wstring(L"O:BA") + kOrdinaryFolderDacl);
        return named->second.empty() ? WinCommon::UniqueLocalMemory() : SecurityFromSddl(named->second);
    };
}

SecurityReader Reads(const std::wstring& sddl, std::map<std::wstring, std::wstring> folders = {}) {
    return ReaderOf([sddl] { return SecurityFromSddl(sddl); }, std::move(folders));
}

// Full control for SYSTEM, Administrators and TrustedInstaller alone; Users may read and run.
const wchar_t kTrustedWriteOnly[] =
    L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    L"(A;;FRFX;;;BU)";

// A library as an administrator's installation leaves it.
const SecurityReader kTrustedSecurity = Reads(std::wstring(L"O:BA") + kTrustedWriteOnly);

// An allow entry as its bytes: of an object kind with the object types that objectFlags names
// present, of a callback kind with application data after the SID.
std::vector<BYTE> AllowEntry(BYTE type, ACCESS_MASK mask, const wchar_t* sidText, DWORD objectFlags = 0) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(sidText, &sid)) ADD_FAILURE() << "no SID " << WinCommon::ToUtf8(sidText);
    const WinCommon::UniqueLocalMemory sidOwner(sid);
    const auto append = [](std::vector<BYTE>& to, const void* bytes, size_t size) {
        to.insert(to.end(), static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
    };
    std::vector<BYTE> entry(sizeof(ACE_HEADER));
    append(entry, &mask, sizeof(mask));
    const bool object = type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    if (object) {
        append(entry, &objectFlags, sizeof(objectFlags));
        const GUID someType = {0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
        for (DWORD present : {ACE_OBJECT_TYPE_PRESENT, ACE_INHERITED_OBJECT_TYPE_PRESENT})
            if (objectFlags & present) append(entry, &someType, sizeof(someType));
    }
    append(entry, sid, sid ? ::GetLengthSid(sid) : 0);
    if (type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE)
        append(entry, "artx", 4);  // the start of a conditional expression
    const ACE_HEADER header{type, 0, static_cast<WORD>(entry.size())};
    memcpy(entry.data(), &header, sizeof(header));
    return entry;
}

// Wine's SDDL reader gives "D:NO_ACCESS_CONTROL" a DACL that lets no one in rather than a NULL
// DACL, and refuses object and callback entries: such descriptors are put together here. Owned by Administrators, with a NULL DACL, or
// with the trusted DACL and one more entry.
WinCommon::UniqueLocalMemory BuiltSecurity(bool nullDacl, const std::vector<BYTE>& extraEntry = {}) {
    const WinCommon::UniqueLocalMemory trusted = SecurityFromSddl(std::wstring(L"O:BA") + kTrustedWriteOnly);
    PSID owner = nullptr;
    PACL trustedDacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (!trusted || !::GetSecurityDescriptorOwner(trusted.get(), &owner, &defaulted) ||
        !::GetSecurityDescriptorDacl(trusted.get(), &present, &trustedDacl, &defaulted) || !trustedDacl)
        return WinCommon::UniqueLocalMemory();
    std::vector<BYTE> aclBytes(trustedDacl->AclSize + extraEntry.size());
    const PACL dacl = reinterpret_cast<PACL>(aclBytes.data());
    bool built = ::InitializeAcl(dacl, static_cast<DWORD>(aclBytes.size()), ACL_REVISION_DS) != FALSE;
    for (DWORD i = 0; built && i < trustedDacl->AceCount; ++i) {
        void* ace = nullptr;
        built = ::GetAce(trustedDacl, i, &ace) &&
                ::AddAce(dacl, ACL_REVISION_DS, MAXDWORD, ace, static_cast<const ACE_HEADER*>(ace)->AceSize);
    }
    if (built && !extraEntry.empty())
        built = ::AddAce(dacl, ACL_REVISION_DS, MAXDWORD, const_cast<BYTE*>(extraEntry.data()),
                         static_cast<DWORD>(extraEntry.size()));
    SECURITY_DESCRIPTOR absolute{};
    built = built && ::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) &&
            ::SetSecurityDescriptorOwner(&absolute, owner, FALSE) &&
            ::SetSecurityDescriptorDacl(&absolute, TRUE, nullDacl ? nullptr : dacl, FALSE);
    DWORD size = 0;
    if (built) ::MakeSelfRelativeSD(&absolute, nullptr, &size);
    WinCommon::UniqueLocalMemory selfRelative(size ? ::LocalAlloc(LMEM_FIXED, size) : nullptr);
    if (!selfRelative || !::MakeSelfRelativeSD(&absolute, selfRelative.get(), &size)) {
        ADD_FAILURE() << "descriptor not built: error " << ::GetLastError();
        return WinCommon::UniqueLocalMemory();
    }
    return selfRelative;
}

SecurityReader Builds(bool nullDacl, const std::vector<BYTE>& extraEntry = {}) {
    return ReaderOf([nullDacl, extraEntry] { return BuiltSecurity(nullDacl, extraEntry); });
}

std::wstring OwnerText(PSECURITY_DESCRIPTOR security) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    wchar_t* text = nullptr;
    if (!security || !::GetSecurityDescriptorOwner(security, &owner, &defaulted) || !owner ||
        !::ConvertSidToStringSidW(owner, &text))
        return std::wstring();
    const WinCommon::UniqueLocalMemory textOwner(text);
    return text;
}

}  // namespace

// A library that a standard user placed where the statistics library lives is never run through
// regsvr32; one that an administrator's installation left there is. Wine 8 does not keep a file's
// owner (SetNamedSecurityInfoW succeeds, and the owner read back is still the Wine user, an
// ordinary account): the ordinary user's case runs for real, the trusted owners through a security
// reader that answers them (with a DACL that lets only the trusted SIDs write).
TEST(UnregisterLibraryOfTrustedOwner, RunsRegsvr32OnlyForALibraryOfATrustedOwner) {
    TestSupport::ScratchFolder scratch;
    const std::wstring library = scratch.path() + L"\\Installation\\VexloStatistics.dll";
    // regsvr32 runs a copy in a folder that is gone afterwards: the record is kept here.
    const TestSupport::ScopedEnvironmentVariable records(L"VEXLO_TEST_RECORD_DIR", scratch.path().c_str());
    const std::wstring record = scratch.path() + L"\\VexloStatistics.dll.unregistered.txt";
    CopyStandIn(L"removal_test_library.dll", library);
    SetFileOwner(library, kOrdinaryUserSid);
    const std::wstring owner = FileOwner(library);
    ASSERT_NE(L"", owner);
    {
        // The real reader reads the owner (and the DACL) through the handle that is checked and copied.
        const WinCommon::UniqueFileHandle open(::CreateFileW(library.c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                                             OPEN_EXISTING, 0, nullptr));
        const WinCommon::UniqueLocalMemory security = FileSecurityOf(open.get());
        ASSERT_TRUE(security);
        EXPECT_EQ(owner, OwnerText(security.get()));
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        EXPECT_TRUE(::GetSecurityDescriptorDacl(security.get(), &present, &dacl, &defaulted) && present);
    }
    if (!IsTrustedOwner(owner)) {
        EXPECT_FALSE(UnregisterLibraryOfTrustedOwner(scratch.path() + L"\\", library, 30000)) << owner;
        EXPECT_FALSE(PathExists(record));
    }

    const struct {
        const char* name;
        SecurityReader reader;
        bool runs;
    } cases[] = {
        {"an ordinary user owns it", Reads(std::wstring(L"O:") + kOrdinaryUserSid + kTrustedWriteOnly), false},
        {"its security cannot be read", ReaderOf([] { return WinCommon::UniqueLocalMemory(); }), false},
        {"Administrators own it", Reads(std::wstring(L"O:BA") + kTrustedWriteOnly), true},
        {"SYSTEM owns it", Reads(std::wstring(L"O:SY") + kTrustedWriteOnly), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(record.c_str());
        EXPECT_EQ(c.runs, UnregisterLibraryOfTrustedOwner(scratch.path() + L"\\", library, 30000, c.reader));
        EXPECT_EQ(c.runs, PathExists(record));
    }
    EXPECT_EQ(L"", FileOwner(scratch.path() + L"\\missing.dll"));
    for (const wchar_t* notALibrary : {L"missing.dll", L"Installation"})
        EXPECT_FALSE(UnregisterLibraryOfTrustedOwner(scratch.path() + L"\\", scratch.path() + L"\\" + notALibrary, 30000,
                                                     kTrustedSecurity));
}

// The owner does not say who may write the file: a product that lets users write its folder under
// the common application-data folder hands that right down to the administrator-owned library in
// it, and a standard user could then rewrite the code that the elevated tool runs. The library is
// run only when no allow entry lets anyone but SYSTEM, Administrators and TrustedInstaller change
// its content or its security. Every case is owned by Administrators; Wine keeps neither that owner
// nor these DACLs on a file, so the check is handed each descriptor through the reader (and the
// library's folder as an administrator's installation leaves it).
TEST(UnregisterLibraryOfTrustedOwner, RunsOnlyALibraryThatNoOneButTheTrustedSidsMayWrite) {
    TestSupport::ScratchFolder scratch;
    const std::wstring library = scratch.path() + L"\\Installation\\VexloStatistics.dll";
    const TestSupport::ScopedEnvironmentVariable records(L"VEXLO_TEST_RECORD_DIR", scratch.path().c_str());
    const std::wstring record = scratch.path() + L"\\VexloStatistics.dll.unregistered.txt";
    CopyStandIn(L"removal_test_library.dll", library);
    const std::wstring trusted = L"O:BA" + std::wstring(kTrustedWriteOnly);
    const DWORD bothObjectTypes = ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;
    const struct {
        const char* name;
        SecurityReader reader;
        bool runs;
    } cases[] = {
        {"only the trusted SIDs may write", Reads(trusted), true},
        // A deny entry grants nothing; an inherit-only one is only handed down by a folder and
        // does not apply to the file.
        {"Everyone is denied writing, Users' full control is inherit-only",
         Reads(trusted + L"(D;;FW;;;WD)(A;IO;FA;;;BU)"), true},
        {"Users may write", Reads(trusted + L"(A;;FRFWFXSD;;;BU)"), false},
        {"Everyone may write", Reads(trusted + L"(A;;FW;;;WD)"), false},
        {"Authenticated Users have generic all", Reads(trusted + L"(A;;GA;;;AU)"), false},
        {"a NULL DACL", Builds(true), false},
        {"no DACL", Reads(L"O:BA"), false},
        {"Users may write data", Reads(trusted + L"(A;;0x2;;;BU)"), false},
        {"Users may append data", Reads(trusted + L"(A;;0x4;;;BU)"), false},
        {"Users may change the DACL", Reads(trusted + L"(A;;WD;;;BU)"), false},
        {"Users may take ownership", Reads(trusted + L"(A;;WO;;;BU)"), false},
        {"Users have generic write", Reads(trusted + L"(A;;GW;;;BU)"), false},
        {"a user account may write", Reads(trusted + L"(A;;FW;;;" + kOrdinaryUserSid + L")"), false},
        {"a callback entry lets Users write",
         Builds(false, AllowEntry(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_GENERIC_WRITE, L"S-1-5-32-545")), false},
        {"an object entry lets Users write",
         Builds(false, AllowEntry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_GENERIC_WRITE, L"S-1-5-32-545",
                                  ACE_OBJECT_TYPE_PRESENT)),
         false},
        {"a callback object entry lets Users write",
         Builds(false, AllowEntry(ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, FILE_GENERIC_WRITE, L"S-1-5-32-545",
                                  bothObjectTypes)),
         false},
        // The SID of an object entry lies after the object types that it holds.
        {"an object entry lets SYSTEM write",
         Builds(false, AllowEntry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_ALL_ACCESS, L"S-1-5-18", bothObjectTypes)),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(record.c_str());
        EXPECT_EQ(c.runs, UnregisterLibraryOfTrustedOwner(scratch.path() + L"\\", library, 30000, c.reader));
        EXPECT_EQ(c.runs, PathExists(record));
    }
}

// The library's own security does not say who could change it: a standard user may make the
// product's folder under the common application-data folder before the installation and give
// themself full control there to be handed down; the installation then makes the library, owned by
// Administrators, with that right, and the user rewrites it and gives it a protected DACL that lets
// only the trusted SIDs write. The library is run only when every folder from the product's folder
// down is owned by a trusted SID, lets no one else change its DACL or owner, and hands no one else
// a right on its files that changes them; and when no one else may delete the library. What the
// common application-data folder hands down to an administrator's folder (CREATOR OWNER's full
// control for what is made below, Users' right to create files and folders) changes no file that
// an administrator made. Wine keeps neither owners nor these DACLs: each folder's security and the
// library's are handed to the check through the reader, by their paths below the trusted parent.
TEST(UnregisterLibraryOfTrustedOwner, RunsOnlyWhenNoFolderOnItsWayCanHaveLetAnotherChangeIt) {
    TestSupport::ScratchFolder scratch;
    const std::wstring trusted = scratch.path() + L"\\";
    const std::wstring library = trusted + L"Product\\Installation\\VexloStatistics.dll";
    const TestSupport::ScopedEnvironmentVariable records(L"VEXLO_TEST_RECORD_DIR", scratch.path().c_str());
    const std::wstring record = scratch.path() + L"\\VexloStatistics.dll.unregistered.txt";
    CopyStandIn(L"removal_test_library.dll", library);
    const std::wstring product = L"Product", installation = L"Product\\Installation";
    const std::wstring ordinary = std::wstring(L"O:BA") + kOrdinaryFolderDacl;
    // The library as the installation leaves it, and as the user leaves it after rewriting it.
    const std::wstring file = std::wstring(L"O:BA") + kTrustedWriteOnly;
    const std::wstring madeClean = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)";
    const struct {
        const char* name;
        std::map<std::wstring, std::wstring> folders;  // those not named: as the installation leaves them
        std::wstring file;
        bool runs;
    } cases[] = {
        {"an administrator's ordinary installation", {}, file, true},
        {"a standard user owns the product's folder",
         {{product, std::wstring(L"O:") + kOrdinaryUserSid + kOrdinaryFolderDacl}}, file, false},
        // Inherit-only, as the user set it on the folder that they made: the folders and the file
        // below got it, and the user has since given them clean DACLs with it.
        {"the product's folder hands Users full control, the library made clean since",
         {{product, ordinary + L"(A;OICIIO;FA;;;BU)"}}, madeClean, false},
        {"Users may change the Installation folder's DACL", {{installation, ordinary + L"(A;;WD;;;BU)"}}, file, false},
        {"Users may delete the library", {}, file + L"(A;;SD;;;BU)", false},
        {"the Installation folder hands Users write on its files (inherit-only)",
         {{installation, ordinary + L"(A;OIIO;FW;;;BU)"}}, file, false},
        {"the Installation folder hands Users delete on its files (inherit-only)",
         {{installation, ordinary + L"(A;OIIO;SD;;;BU)"}}, file, false},
        {"the product's folder's security cannot be read", {{product, L""}}, file, false},
        // Handed to sub-folders only, never to a file.
        {"the Installation folder hands Users full control on its sub-folders",
         {{installation, ordinary + L"(A;CIIO;FA;;;BU)"}}, file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(record.c_str());
        EXPECT_EQ(c.runs, UnregisterLibraryOfTrustedOwner(trusted, library, 30000, Reads(c.file, c.folders)));
        EXPECT_EQ(c.runs, PathExists(record));
    }
}

// regsvr32 loads a library with the library's own folder first in the DLL search, and standard
// users may create files in the statistics library's folder. A DLL the library imports, planted
// beside it, is not loaded: regsvr32 runs a copy in an admin-only folder of the tool (its current
// folder too, with only the system folders on its PATH), and that folder is gone afterwards. The
// library that imports the planted DLL then fails to load (nothing is unregistered); one without
// such an import is unregistered from its copy.
TEST(UnregisterLibraryOfTrustedOwner, RunsACopyInAnAdminOnlyFolderSoADllPlantedBesideTheLibraryIsNotLoaded) {
    TestSupport::ScratchFolder scratch;
    const std::wstring folder = scratch.path() + L"\\Installation\\";
    const std::wstring library = folder + L"VexloStatistics.dll";
    const std::wstring records = scratch.path() + L"\\records";
    TestSupport::CreateFolders(records);
    const TestSupport::ScopedEnvironmentVariable recordDir(L"VEXLO_TEST_RECORD_DIR", records.c_str());
    const TestSupport::ScopedEnvironmentVariable markerDir(L"VEXLO_TEST_MARKER_DIR", records.c_str());
    const std::wstring unregistered = records + L"\\VexloStatistics.dll.unregistered.txt";
    const std::wstring loaded = records + L"\\removal_test_marker_library.dll.loaded.txt";
    CopyStandIn(L"removal_test_marker_library.dll", folder + L"removal_test_marker_library.dll");

    // The fixture: loaded from its own folder, as regsvr32 loads it, the library pulls the planted DLL in.
    CopyStandIn(L"removal_test_importing_library.dll", library);
    {
        const HMODULE module = ::LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_TRUE(module) << ::GetLastError();
        ::FreeLibrary(module);
    }
    ASSERT_TRUE(PathExists(loaded));
    ASSERT_TRUE(::DeleteFileW(loaded.c_str()));

    const struct {
        const wchar_t* standIn;
        std::string record;
    } cases[] = {
        {L"removal_test_importing_library.dll", ""},
        {L"removal_test_library.dll", "unregistered\n"},
    };
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::string adminOnly =
        WinCommon::ToUtf8(std::wstring(windows) + L"\\Temp\\" + WinCommon::AdminOnlyFolder::NamePrefix());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.standIn);
        CopyStandIn(c.standIn, library);
        EXPECT_TRUE(UnregisterLibraryOfTrustedOwner(scratch.path() + L"\\", library, 30000, kTrustedSecurity));
        EXPECT_FALSE(PathExists(loaded));
        EXPECT_EQ(c.record, ReadFileText(unregistered));
        if (!c.record.empty()) {
            // Run from its copy in an admin-only folder of the tool, which is gone now.
            const std::string from = ReadFileText(records + L"\\VexloStatistics.dll.from.txt");
            EXPECT_EQ(0, _strnicmp(from.c_str(), adminOnly.c_str(), adminOnly.size())) << from;
            const std::string copyFolder = from.substr(0, from.find_last_of('\\'));
            EXPECT_GT(copyFolder.size(), adminOnly.size());
            EXPECT_FALSE(PathExists(WinCommon::ToWide(copyFolder))) << copyFolder;
        }
        EXPECT_TRUE(PathExists(library));
        TestSupport::RemoveTree(records);
        TestSupport::CreateFolders(records);
    }
}

// The statistics library is judged through a handle reached from the trusted parent one component
// at a time. A hard link carries its target's owner (on Windows 7 and 8.1 a standard user may make
// one to a system library): a file with a second name is not run. Nor is anything reached through
// a junction or link on the way (a host link under Wine, made natively), nor a library that is
// itself a link. The security reader answers "only trusted SIDs may write" throughout, as a system
// library's would, and for each folder as an administrator's installation leaves it.
TEST(UnregisterLibraryOfTrustedOwner, NeitherAHardLinkNorALinkOnTheWayIsRun) {
    TestSupport::ScratchFolder scratch, elsewhere{L"vexlo-elsewhere-"};
    const std::wstring trusted = scratch.path() + L"\\";
    const std::wstring library = trusted + L"Product\\Installation\\VexloStatistics.dll";
    const std::wstring records = elsewhere.path() + L"\\records";
    TestSupport::CreateFolders(records);
    const TestSupport::ScopedEnvironmentVariable recordDir(L"VEXLO_TEST_RECORD_DIR", records.c_str());
    const std::wstring record = records + L"\\VexloStatistics.dll.unregistered.txt";
    // What the links lead to: a library of that name in a folder of its own.
    const std::wstring target = elsewhere.path() + L"\\Installation\\VexloStatistics.dll";
    CopyStandIn(L"removal_test_library.dll", target);

    const struct Case {
        const char* name;
        std::wstring linkAt;  // a host link there to the target's folder; empty: none
        bool hardLink;        // the library is a second name of the target
        bool runs;
    } cases[] = {
        {"a plain library", L"", false, true},
        {"a hard link", L"", true, false},
        {"a link at the product's folder", trusted + L"Product", false, false},
        {"a link at Installation", trusted + L"Product\\Installation", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestSupport::HostSymlink> link;
        if (!c.linkAt.empty()) {
            TestSupport::CreateFolders(c.linkAt.substr(0, c.linkAt.find_last_of(L'\\')));
            const std::wstring to = c.linkAt.size() == (trusted + L"Product").size()
                                        ? elsewhere.path()
                                        : elsewhere.path() + L"\\Installation";
            link = std::make_unique<TestSupport::HostSymlink>(c.linkAt, to);
            if (!link->made()) {
                ADD_FAILURE() << "no host link here";
                continue;
            }
        } else if (c.hardLink) {
            TestSupport::CreateFolders(trusted + L"Product\\Installation");
            ASSERT_TRUE(::CreateHardLinkW(library.c_str(), target.c_str(), nullptr)) << ::GetLastError();
        } else {
            CopyStandIn(L"removal_test_library.dll", library);
        }
        ASSERT_TRUE(PathExists(library));
        ::DeleteFileW(record.c_str());
        EXPECT_EQ(c.runs, UnregisterLibraryOfTrustedOwner(trusted, library, 30000, kTrustedSecurity));
        EXPECT_EQ(c.runs, PathExists(record));
        link.reset();
        TestSupport::RemoveTree(trusted + L"Product");
        EXPECT_TRUE(PathExists(target));
    }
}
