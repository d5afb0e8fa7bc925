// The registry walk of Find over scratch keys of the real (Wine) registry.
#include <gtest/gtest.h>

#include <algorithm>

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

// Links are listed by their own names, once, and never entered: one back to the walked key (which
// would make the walk endless) and one to a key outside it, in the current user's tree and in
// the machine's (this program's default view, the 32-bit one).
TEST(RegistryWalk, ListsEachLinkOnceAndNeverEntersIt) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        const std::wstring parent = root == HKEY_CURRENT_USER ? L"Software\\VexloTests" : L"Software";
        TestSupport::ScratchKey tree(root, parent), canary(root, parent);
        TestSupport::SetStringValue(root, canary.path() + L"\\inside", L"keep", L"canary");
        const std::wstring p = tree.path();
        TestSupport::CreateKey(root, p + L"\\sub");
        TestSupport::RegistryLink loop(root, p + L"\\sub\\loop", TestSupport::RegistryNativeName(root, p));
        TestSupport::RegistryLink out(root, p + L"\\out", TestSupport::RegistryNativeName(root, canary.path()));
        ASSERT_TRUE(TestSupport::KeyExists(root, p + L"\\sub\\loop\\sub\\loop\\out\\inside"));

        FoundKeyList keys;
        std::unordered_set<std::wstring> listed;
        AddRegistryKeyTree(root, p, keys, listed);
        const std::wstring full = RegistryRootName(root) + p;
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (FoundKeyList{full, full + L"\\out", full + L"\\sub", full + L"\\sub\\loop"}));

        FoundKeyList fromLink;  // a link handed over as the key itself
        listed.clear();
        AddRegistryKeyTree(root, p + L"\\out", fromLink, listed);
        EXPECT_EQ(fromLink, FoundKeyList{full + L"\\out"});

        FoundKeyList throughLink;  // a key on the far side of a link is not the tree's: Remove leaves it too
        listed.clear();
        AddRegistryKeyTree(root, p + L"\\out\\inside", throughLink, listed);
        AddRegistryKeyTree(root, p + L"\\sub\\loop\\sub", throughLink, listed);
        EXPECT_EQ(throughLink, FoundKeyList{});
    }
}

TEST(RegistryWalk, RootNames) {
    EXPECT_EQ(RegistryRootName(HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE\\");
    EXPECT_EQ(RegistryRootName(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY), L"HKEY_LOCAL_MACHINE\\");
    EXPECT_EQ(RegistryRootName(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY), L"HKEY_LOCAL_MACHINE (64-bit)\\");
    EXPECT_EQ(RegistryRootName(HKEY_CURRENT_USER), L"HKEY_CURRENT_USER\\");
    EXPECT_EQ(RegistryRootName(HKEY_USERS), L"HKEY_USERS\\");
    EXPECT_EQ(RegistryRootName(HKEY_CLASSES_ROOT), L"HKEY_USERS\\");  // any other root
}

}  // namespace
