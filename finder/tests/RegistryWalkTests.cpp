// The registry walk of Find over scratch keys of the real (Wine) registry.
#include <gtest/gtest.h>

#include "finder/FindSteps.h"
#include "testsupport/TestSupport.h"

namespace {

using RemovalTool::AddRegistryKeyTree;
using RemovalTool::RegistryRootName;

TEST(RegistryWalk, ParentsFirstInEnumerationOrderWithoutDuplicates) {
    TestSupport::ScratchKey scratch(HKEY_CURRENT_USER, L"Software");
    const std::wstring p = scratch.path();
    for (const wchar_t* key : {L"\\A\\X", L"\\B"}) TestSupport::CreateKey(HKEY_CURRENT_USER, p + key);

    FoundKeyList keys;
    std::unordered_set<std::wstring> listed;
    AddRegistryKeyTree(HKEY_CURRENT_USER, p, keys, listed);
    const std::wstring full = L"HKEY_CURRENT_USER\\" + p;
    const FoundKeyList expected = {full, full + L"\\A", full + L"\\A\\X", full + L"\\B"};
    EXPECT_EQ(keys, expected);

    AddRegistryKeyTree(HKEY_CURRENT_USER, p + L"\\A", keys, listed);  // all listed already
    EXPECT_EQ(keys, expected);
    AddRegistryKeyTree(HKEY_CURRENT_USER, p + L"\\Missing", keys, listed);
    EXPECT_EQ(keys, expected);
}

TEST(RegistryWalk, RootNames) {
    EXPECT_EQ(RegistryRootName(HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE\\");
    EXPECT_EQ(RegistryRootName(HKEY_CURRENT_USER), L"HKEY_CURRENT_USER\\");
    EXPECT_EQ(RegistryRootName(HKEY_USERS), L"HKEY_USERS\\");
    EXPECT_EQ(RegistryRootName(HKEY_CLASSES_ROOT), L"HKEY_USERS\\");  // any other root
}

}  // namespace
