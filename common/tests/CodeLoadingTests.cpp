// Where the elevated tool takes code from: DLLs from the system folder only, and files it hands to
// a program that loads them from a folder that only administrators and SYSTEM can write.
#include "common/AdminOnlyFolder.h"
#include "common/SystemLibraries.h"
#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    ::GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

TEST(LoadSystemLibrary, LoadsFromTheSystemFolderAndRefusesANameWithAFolder) {
    const HMODULE msi = WinCommon::LoadSystemLibrary("msi.dll");
    ASSERT_TRUE(msi) << ::GetLastError();
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(msi, path, MAX_PATH);
    EXPECT_EQ(0, _wcsicmp((SystemFolder() + L"\\msi.dll").c_str(), path)) << path;
    ::FreeLibrary(msi);

    for (const char* name : {"..\\msi.dll", "C:\\Windows\\System32\\msi.dll", "sub/msi.dll", "C:msi.dll", ""}) {
        EXPECT_FALSE(WinCommon::LoadSystemLibrary(name)) << name;
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), ::GetLastError()) << name;
    }
    EXPECT_FALSE(WinCommon::LoadSystemLibrary("vexlo-no-such-library.dll"));
}

// Made fresh in the Windows folder's Temp with a protected DACL for SYSTEM and Administrators
// alone; gone, with what was put in it, when the object goes.
TEST(AdminOnlyFolder, IsNewProtectedForAdministratorsAndSystemAndGoesWithItsFiles) {
    std::wstring path;
    {
        const WinCommon::AdminOnlyFolder folder;
        ASSERT_TRUE(folder.made()) << folder.error();
        path = folder.path();
        wchar_t windows[MAX_PATH] = {};
        ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
        const std::wstring expectedStart = std::wstring(windows) + L"\\Temp\\" + WinCommon::AdminOnlyFolder::NamePrefix();
        EXPECT_EQ(0, _wcsnicmp(path.c_str(), expectedStart.c_str(), expectedStart.size())) << path;

        // Wine 8 does not keep the security given to CreateDirectoryW: it reports its default
        // (SYSTEM and the Wine user) for every folder. There the folder's own DACL is not compared;
        // the descriptor the folder is made with is checked below.
        if (TestSupport::HostPathOf(path).empty()) {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            ASSERT_EQ(DWORD(ERROR_SUCCESS),
                      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              nullptr, nullptr, &descriptor));
            const WinCommon::UniqueLocalMemory descriptorOwner(descriptor);
            wchar_t* text = nullptr;
            ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                               DACL_SECURITY_INFORMATION, &text, nullptr));
            const WinCommon::UniqueLocalMemory textOwner(text);
            EXPECT_EQ(std::wstring(WinCommon::AdminOnlyFolder::SecurityDescriptor()), text);
        }

        TestSupport::WriteFileText(path + L"\\copy.dll", "copy");
        TestSupport::WriteFileText(path + L"\\other.txt", "other");
        // Each object makes a folder of its own.
        const WinCommon::AdminOnlyFolder second;
        ASSERT_TRUE(second.made());
        EXPECT_NE(path, second.path());
    }
    EXPECT_FALSE(TestSupport::PathExists(path));
}

// The descriptor the folder is made with: nothing inherited from the parent (where standard
// users may create), full access for SYSTEM and Administrators on the folder and everything in
// it, and no one else.
TEST(AdminOnlyFolder, SecurityDescriptorIsProtectedAndGrantsOnlySystemAndAdministrators) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(WinCommon::AdminOnlyFolder::SecurityDescriptor(),
                                                                       SDDL_REVISION_1, &descriptor, nullptr));
    const WinCommon::UniqueLocalMemory descriptorOwner(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(2u, dacl->AceCount);
    const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
        EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, ace->Header.AceFlags);
        EXPECT_EQ(DWORD(FILE_ALL_ACCESS), ace->Mask);
        EXPECT_TRUE(::IsWellKnownSid(&ace->SidStart, expected[i])) << i;
    }
}

TEST(CopyOpenFile, CopiesTheOpenFileFromItsStartAndNeverOverwrites) {
    TestSupport::ScratchFolder scratch;
    const std::wstring source = scratch.path() + L"\\source.bin";
    std::string content(200000, 'x');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
    TestSupport::WriteFileText(source, content);
    const WinCommon::UniqueFileHandle file(
        ::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    char first[10];
    DWORD read = 0;
    ASSERT_TRUE(::ReadFile(file.get(), first, sizeof first, &read, nullptr));  // moved on: the copy starts over

    EXPECT_TRUE(WinCommon::CopyOpenFile(file.get(), scratch.path() + L"\\copy.bin"));
    EXPECT_EQ(content, TestSupport::ReadFileText(scratch.path() + L"\\copy.bin"));

    TestSupport::WriteFileText(scratch.path() + L"\\there.bin", "there");
    EXPECT_FALSE(WinCommon::CopyOpenFile(file.get(), scratch.path() + L"\\there.bin"));
    EXPECT_EQ("there", TestSupport::ReadFileText(scratch.path() + L"\\there.bin"));
}

}  // namespace
