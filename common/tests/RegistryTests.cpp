#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "common/Utf.h"
#include "testsupport/SystemOnlyKey.h"
#include "testsupport/TestSupport.h"

using namespace WinCommon;
using TestSupport::CreateKey;
using TestSupport::KeyExists;
using TestSupport::ScratchKey;

namespace {

const std::wstring kUserParent = L"Software\\VexloTests";

void SetRawValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
                 DWORD size) {
    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, key.put()));
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size));
}

}  // namespace

TEST(Registry, RecursiveDeletionRemovesAThreeLevelTree) {
    ScratchKey scratch(HKEY_CURRENT_USER, kUserParent);
    const std::wstring& root = scratch.path();
    for (const wchar_t* child : {L"\\a\\a1\\a11", L"\\a\\a1\\a12", L"\\a\\a2", L"\\b", L"\\c\\c1"})
        CreateKey(HKEY_CURRENT_USER, root + child);
    TestSupport::SetStringValue(HKEY_CURRENT_USER, root + L"\\a\\a1", L"v", L"x");

    DeleteRegistryKeyRecursive(HKEY_CURRENT_USER, root);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, root));
}

TEST(Registry, RecursiveDeletionOfAMissingKeyTouchesNothing) {
    ScratchKey scratch(HKEY_CURRENT_USER, kUserParent);
    DeleteRegistryKeyRecursive(HKEY_CURRENT_USER, scratch.path() + L"\\missing");
    DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, L"Software\\" + TestSupport::UniqueName(L"Missing-"), true);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, scratch.path()));
}

// The 64-bit view's tree goes; the key of the same name in the 32-bit view stays.
TEST(Registry, ViewAwareDeletionKeepsTheOtherView) {
    const std::wstring path = L"Software\\" + TestSupport::UniqueName(L"VexloViews-");
    CreateKey(HKEY_LOCAL_MACHINE, path + L"\\child\\grandchild", KEY_WOW64_64KEY);
    CreateKey(HKEY_LOCAL_MACHINE, path + L"\\child32", KEY_WOW64_32KEY);

    // The 32-bit process sees the 32-bit view by default.
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, path + L"\\child32"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, path + L"\\child"));

    DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, path, true);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path + L"\\child32", KEY_WOW64_32KEY));

    DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, path, false);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY));
}

TEST(Registry, EnumerationListsDirectSubKeysOrNull) {
    ScratchKey scratch(HKEY_CURRENT_USER, kUserParent);
    EXPECT_EQ(nullptr, EnumRegistrySubKeys(HKEY_CURRENT_USER, scratch.path()));  // no sub-key: null
    EXPECT_EQ(nullptr, EnumRegistrySubKeys(HKEY_CURRENT_USER, scratch.path() + L"\\missing"));

    CreateKey(HKEY_CURRENT_USER, scratch.path() + L"\\one\\deeper");
    CreateKey(HKEY_CURRENT_USER, scratch.path() + L"\\two");
    const auto names = EnumRegistrySubKeys(HKEY_CURRENT_USER, scratch.path());
    ASSERT_NE(nullptr, names);
    EXPECT_EQ((SubKeyList{L"one", L"two"}), *names);
}

TEST(Registry, KeyExistsSeesOnlyTheDefaultView) {
    const std::wstring path = L"Software\\" + TestSupport::UniqueName(L"VexloOnly64-");
    CreateKey(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY);
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, path));
    DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, path, true);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY));
}

// Given a view, existence and enumeration look there; the default view has nothing of the key.
TEST(Registry, ExistenceAndEnumerationInAGivenView) {
    const std::wstring path = L"Software\\" + TestSupport::UniqueName(L"VexloIn64-");
    CreateKey(HKEY_LOCAL_MACHINE, path + L"\\child", KEY_WOW64_64KEY);

    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, path + L"\\child", KEY_WOW64_64KEY));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, path + L"\\child", KEY_WOW64_32KEY));
    const auto names = EnumRegistrySubKeys(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY);
    ASSERT_NE(nullptr, names);
    EXPECT_EQ((SubKeyList{L"child"}), *names);
    EXPECT_EQ(nullptr, EnumRegistrySubKeys(HKEY_LOCAL_MACHINE, path));
    EXPECT_TRUE(static_cast<bool>(OpenRegistryKey(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WOW64_64KEY)));
    EXPECT_FALSE(static_cast<bool>(OpenRegistryKey(HKEY_LOCAL_MACHINE, path, KEY_READ)));

    DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, path, true);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY));
}

TEST(Registry, ValueDeletionAndExistence) {
    ScratchKey scratch(HKEY_CURRENT_USER, kUserParent);
    TestSupport::SetStringValue(HKEY_CURRENT_USER, scratch.path(), L"present", L"x");

    EXPECT_TRUE(RegistryValueExists(HKEY_CURRENT_USER, scratch.path(), L"present"));
    EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, scratch.path(), L"absent"));
    EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, scratch.path() + L"\\missing", L"present"));

    EXPECT_FALSE(DeleteRegistryValue(HKEY_CURRENT_USER, scratch.path().c_str(), L"absent", RegistryView::Default));
    EXPECT_FALSE(DeleteRegistryValue(HKEY_CURRENT_USER, (scratch.path() + L"\\missing").c_str(), L"present",
                                     RegistryView::Default));
    EXPECT_TRUE(DeleteRegistryValue(HKEY_CURRENT_USER, scratch.path().c_str(), L"present", RegistryView::Default));
    EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, scratch.path(), L"present"));
}

TEST(Registry, ViewFlags) {
    EXPECT_EQ(0u, RegistryViewFlag(RegistryView::Default));
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_64KEY), RegistryViewFlag(RegistryView::Registry64));
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_32KEY), RegistryViewFlag(RegistryView::Registry32));
    EXPECT_EQ(0u, RegistryViewFlag(static_cast<RegistryView>(7)));
}

struct StringReadCase {
    const char* name;
    DWORD type;
    std::wstring data;     // bytes written: data's characters
    bool withTerminator;   // plus a terminating zero
    bool expected;
    std::wstring expectedValue;  // "unchanged" keeps the sentinel
};

TEST(Registry, ReadStringCases) {
    const std::wstring sentinel = L"unchanged";
    const StringReadCase cases[] = {
        {"plain text", REG_SZ, L"C:\\Program Files\\PDF Vexlo 20\\", true, true, L"C:\\Program Files\\PDF Vexlo 20\\"},
        {"no terminator", REG_SZ, L"abc", false, true, L"abc"},
        {"empty with terminator", REG_SZ, L"", true, true, L""},
        {"zero bytes", REG_SZ, L"", false, true, sentinel},
        {"type plays no part", REG_EXPAND_SZ, L"%SystemRoot%\\x.exe", true, true, L"%SystemRoot%\\x.exe"},
        {"stops at first zero", REG_MULTI_SZ, std::wstring(L"one\0two", 7), true, true, L"one"},
    };
    ScratchKey scratch(HKEY_CURRENT_USER, kUserParent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring bytes = c.data;
        if (c.withTerminator) bytes.push_back(L'\0');
        SetRawValue(HKEY_CURRENT_USER, scratch.path(), L"v", c.type, bytes.data(),
                    static_cast<DWORD>(bytes.size() * sizeof(wchar_t)));
        std::wstring value = sentinel;
        EXPECT_EQ(c.expected, ReadRegistryString(HKEY_CURRENT_USER, scratch.path(), L"v", value, KEY_READ));
        EXPECT_EQ(c.expectedValue, value);
    }
    std::wstring value = sentinel;
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, scratch.path(), L"absent", value, KEY_READ));
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, scratch.path() + L"\\missing", L"v", value, KEY_READ));
    EXPECT_EQ(sentinel, value);
}

namespace {

// A tree of three levels holding registry links: one back to the tree's own root, one to a
// canary key outside the tree, one to the canary's childless sub-key (which a deletion by name
// would take), and one below a sub-key; and the canary with its values.
struct TreeWithLinks {
    ScratchKey tree;
    ScratchKey canary;
    std::vector<std::unique_ptr<TestSupport::RegistryLink>> links;

    TreeWithLinks(HKEY root, const std::wstring& parent, REGSAM view)
        : tree(root, parent, view), canary(root, parent, view) {
        TestSupport::SetStringValue(root, canary.path(), L"keep", L"canary", view);
        TestSupport::SetStringValue(root, canary.path() + L"\\leaf", L"keep", L"canary leaf", view);
        CreateKey(root, tree.path() + L"\\sub\\deeper", view);
        const std::wstring canaryName = TestSupport::RegistryNativeName(root, canary.path(), view);
        const std::pair<const wchar_t*, std::wstring> made[] = {
            {L"\\loop", TestSupport::RegistryNativeName(root, tree.path(), view)},
            {L"\\toCanary", canaryName},
            {L"\\toLeaf", canaryName + L"\\leaf"},
            {L"\\sub\\toCanary", canaryName},
        };
        for (const auto& [link, target] : made)
            links.push_back(std::make_unique<TestSupport::RegistryLink>(root, tree.path() + link, target, view));
    }

    void ExpectCanaryIntact(HKEY root, REGSAM view) const {
        EXPECT_TRUE(TestSupport::ValueExists(root, canary.path(), L"keep", view));
        EXPECT_TRUE(TestSupport::ValueExists(root, canary.path() + L"\\leaf", L"keep", view));
    }
};

struct LinkDeletionCase {
    const char* name;
    HKEY root;
    const wchar_t* parent;
    REGSAM view;
    LSTATUS (*deleteTree)(HKEY root, const std::wstring& path);
    RegistryView valueView;
};

const LinkDeletionCase kLinkDeletionCases[] = {
    {"current user, default view", HKEY_CURRENT_USER, L"Software\\VexloTests", 0,
     [](HKEY root, const std::wstring& path) { return DeleteRegistryKeyRecursive(root, path); }, RegistryView::Default},
    {"machine, 64-bit view", HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_64KEY,
     [](HKEY root, const std::wstring& path) { return DeleteRegistryKeyRecursiveEx(root, path, true); },
     RegistryView::Registry64},
    {"machine, 32-bit view", HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_32KEY,
     [](HKEY root, const std::wstring& path) { return DeleteRegistryKeyRecursiveEx(root, path, false); },
     RegistryView::Registry32},
    // The way to the machine's classes in the 32-bit view passes "Software\\Wow6432Node\\Classes", a
    // link that Windows (and Wine alike) makes to "Software\\Classes\\Wow6432Node".
    {"machine's classes, 32-bit view", HKEY_LOCAL_MACHINE, L"Software\\Classes", KEY_WOW64_32KEY,
     [](HKEY root, const std::wstring& path) { return DeleteRegistryKeyRecursiveEx(root, path, false); },
     RegistryView::Registry32},
    {"machine's classes, 64-bit view", HKEY_LOCAL_MACHINE, L"Software\\Classes", KEY_WOW64_64KEY,
     [](HKEY root, const std::wstring& path) { return DeleteRegistryKeyRecursiveEx(root, path, true); },
     RegistryView::Registry64},
};

}  // namespace

// Every recursive deletion deletes the links in the tree themselves and never what they point at;
// a link handed over as the key to delete goes alone too.
TEST(Registry, RecursiveDeletionDeletesLinksNeverTheirTargets) {
    for (const LinkDeletionCase& c : kLinkDeletionCases) {
        SCOPED_TRACE(c.name);
        TreeWithLinks keys(c.root, c.parent, c.view);
        ASSERT_TRUE(KeyExists(c.root, keys.tree.path() + L"\\loop\\loop\\sub", c.view));  // the links work

        EXPECT_EQ(ERROR_SUCCESS, c.deleteTree(c.root, keys.tree.path() + L"\\toCanary"));
        EXPECT_FALSE(KeyExists(c.root, keys.tree.path() + L"\\toCanary", c.view));
        keys.ExpectCanaryIntact(c.root, c.view);

        EXPECT_EQ(ERROR_SUCCESS, c.deleteTree(c.root, keys.tree.path()));
        EXPECT_FALSE(KeyExists(c.root, keys.tree.path(), c.view));
        keys.ExpectCanaryIntact(c.root, c.view);
    }
}

// A key named through a link on the way (at any level) is not deleted, nor is a value deleted
// from it or from a key that is itself a link: the deletions reach their key from the root one
// component at a time, each opened as itself, and stop at the first link.
TEST(Registry, DeletionsStopAtALinkOnTheWay) {
    for (const LinkDeletionCase& c : kLinkDeletionCases) {
        SCOPED_TRACE(c.name);
        TreeWithLinks keys(c.root, c.parent, c.view);
        for (const wchar_t* throughLink :
             {L"\\toCanary\\leaf", L"\\sub\\toCanary\\leaf", L"\\loop\\toCanary\\leaf", L"\\loop\\sub"}) {
            SCOPED_TRACE(ToUtf8(throughLink));
            const std::wstring path = keys.tree.path() + throughLink;
            ASSERT_TRUE(KeyExists(c.root, path, c.view));  // the name leads somewhere
            EXPECT_EQ(681, c.deleteTree(c.root, path));    // ERROR_STOPPED_ON_SYMLINK: it stays
            EXPECT_TRUE(KeyExists(c.root, path, c.view));
            keys.ExpectCanaryIntact(c.root, c.view);
        }
        ::SetLastError(0);
        EXPECT_FALSE(DeleteRegistryValue(c.root, (keys.tree.path() + L"\\toCanary\\leaf").c_str(), L"keep",
                                         c.valueView));
        EXPECT_EQ(681u, ::GetLastError());  // ERROR_STOPPED_ON_SYMLINK
        EXPECT_FALSE(DeleteRegistryValue(c.root, (keys.tree.path() + L"\\toCanary").c_str(), L"keep", c.valueView));
        keys.ExpectCanaryIntact(c.root, c.view);
        // The tree's own keys still go by the same names.
        EXPECT_TRUE(KeyExists(c.root, keys.tree.path() + L"\\sub\\deeper", c.view));
        c.deleteTree(c.root, keys.tree.path() + L"\\sub\\deeper");
        EXPECT_FALSE(KeyExists(c.root, keys.tree.path() + L"\\sub\\deeper", c.view));
    }
}

TEST(Registry, LinksAreKnownOnlyWhenOpenedAsThemselves) {
    TreeWithLinks keys(HKEY_CURRENT_USER, kUserParent, 0);
    const std::wstring link = keys.tree.path() + L"\\toCanary";
    const UniqueRegKey asLink = OpenRegistryKeyOrLink(HKEY_CURRENT_USER, link, KEY_READ);
    ASSERT_TRUE(static_cast<bool>(asLink));
    EXPECT_TRUE(IsRegistryLink(asLink.get()));
    DWORD subKeys = 1;
    ASSERT_EQ(ERROR_SUCCESS, ::RegQueryInfoKeyW(asLink.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, subKeys);  // the canary's "leaf" is not the link's own

    const UniqueRegKey followed = OpenRegistryKey(HKEY_CURRENT_USER, link, KEY_READ);
    ASSERT_TRUE(static_cast<bool>(followed));
    EXPECT_FALSE(IsRegistryLink(followed.get()));
    const UniqueRegKey plain = OpenRegistryKeyOrLink(HKEY_CURRENT_USER, keys.tree.path() + L"\\sub", KEY_READ);
    ASSERT_TRUE(static_cast<bool>(plain));
    EXPECT_FALSE(IsRegistryLink(plain.get()));

    // A link before the key named last: nothing is opened.
    ::SetLastError(0);
    EXPECT_FALSE(static_cast<bool>(OpenRegistryKeyOrLink(HKEY_CURRENT_USER, link + L"\\leaf", KEY_READ)));
    EXPECT_EQ(681u, ::GetLastError());  // ERROR_STOPPED_ON_SYMLINK
    EXPECT_TRUE(static_cast<bool>(OpenRegistryKey(HKEY_CURRENT_USER, link + L"\\leaf", KEY_READ)));
}

// A deletion answers what it left: the code of the refusal while the key is still there (a key
// below it that lets only SYSTEM in refuses this process with 5; Wine enforces a key's DACL),
// and 0 once the key is gone or when it was not there. What could go below it went.
TEST(Registry, RecursiveDeletionAnswersWhatItLeft) {
    for (const LinkDeletionCase& c : kLinkDeletionCases) {
        SCOPED_TRACE(c.name);
        ScratchKey tree(c.root, c.parent, c.view);
        CreateKey(c.root, tree.path() + L"\\settings\\deeper", c.view);
        {
            const TestSupport::SystemOnlyKey licence(c.root, tree.path() + L"\\licence", c.view);
            EXPECT_EQ(ERROR_ACCESS_DENIED, c.deleteTree(c.root, tree.path()));
            EXPECT_TRUE(KeyExists(c.root, tree.path(), c.view));
            EXPECT_FALSE(KeyExists(c.root, tree.path() + L"\\settings", c.view));
            EXPECT_EQ(ERROR_ACCESS_DENIED, c.deleteTree(c.root, licence.path()));  // the key itself
        }
        EXPECT_EQ(ERROR_SUCCESS, c.deleteTree(c.root, tree.path()));
        EXPECT_FALSE(KeyExists(c.root, tree.path(), c.view));
        EXPECT_EQ(ERROR_SUCCESS, c.deleteTree(c.root, tree.path()));  // not there: nothing left
        EXPECT_EQ(ERROR_SUCCESS, c.deleteTree(c.root, tree.path() + L"\\missing\\deeper"));
    }
}
