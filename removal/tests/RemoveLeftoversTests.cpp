// Find and Remove on an installed edition that holds what Remove cannot delete: sub-keys that let
// only SYSTEM in (as a product's SYSTEM service may leave a licence key) below every key that
// Remove deletes, read-only shortcuts and a shortcut held open. What stays is in the failures
// under the name Find lists it by, with the code Windows answered, and waits for no restart.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/UniqueResource.h"
#include "common/Utf.h"
#include "finder/FindSteps.h"
#include "finder/FolderBuilders.h"
#include "finder/IProductFinder.h"
#include "finder/ProductFinder.h"
#include "finder/RemovalPlan.h"
#include "removal/FileTree.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/SystemOnlyKey.h"
#include "testsupport/TestSupport.h"
#include "testsupport/fixture/EditionFixture.h"

namespace {

constexpr ProductID kEdition = ProductID::PdfVexlo2019;
using T = ProductTraits<kEdition>;

// A sub-key that lets only SYSTEM in, below a key that Remove deletes.
struct LockedPlace {
    HKEY root;
    REGSAM view;
    std::wstring key;         // the key Remove deletes, below root
    std::wstring listedAs;    // the name of that key in Find's list and in the failures
    bool findListsIt;         // the class keys are not in Find's list
};

std::vector<LockedPlace> LockedPlaces(const TestSupport::EditionPlaces& places) {
    const std::wstring software = L"Software\\" + T::productName;
    const std::wstring classes = L"Software\\Classes\\" + T::productName;
    std::vector<LockedPlace> locked = {
        {HKEY_CURRENT_USER, 0, software, L"HKEY_CURRENT_USER\\" + software, true},
        {HKEY_LOCAL_MACHINE, 0, software, L"HKEY_LOCAL_MACHINE\\" + software, true},
        {HKEY_USERS, 0, L".DEFAULT\\" + software, L"HKEY_USERS\\.DEFAULT\\" + software, true},
        {HKEY_LOCAL_MACHINE, 0, places.uninstallKey, L"HKEY_LOCAL_MACHINE\\" + places.uninstallKey, true},
        {HKEY_CURRENT_USER, 0, classes, L"HKEY_CURRENT_USER\\" + classes, false},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, classes, L"HKEY_LOCAL_MACHINE (64-bit)\\" + classes, false},
    };
    if (RemovalTool::DeletesMachineKeyIn64BitView())
        locked.push_back({HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, software, L"HKEY_LOCAL_MACHINE (64-bit)\\" + software,
                          true});
    for (const std::wstring& service : places.serviceKeyNames) {
        const std::wstring key = ServicesRootKey + L"\\" + service;
        locked.push_back({HKEY_LOCAL_MACHINE, 0, key, L"HKEY_LOCAL_MACHINE\\" + key, true});
    }
    return locked;
}

// A shortcut of the edition made read-only, or held open without delete sharing (32).
struct ShortcutCase {
    std::wstring path;
    bool readOnly;
    bool held;
};

TEST(RemoveLeftovers, WhatStaysIsListedUnderItsFoundNameAndReadOnlyShortcutsGo) {
    TestSupport::EditionFixture edition(kEdition);
    edition.Install({false, true, true, false, {}});  // files and keys; no modules

    const std::vector<LockedPlace> places = LockedPlaces(edition.Places());
    std::vector<std::unique_ptr<TestSupport::SystemOnlyKey>> locks;
    for (const LockedPlace& place : places) {
        TestSupport::CreateKey(place.root, place.key + L"\\Settings", place.view);  // one that goes
        locks.push_back(std::make_unique<TestSupport::SystemOnlyKey>(place.root, place.key + L"\\Licence", place.view,
                                                                    place.findListsIt ? L"" : place.key));
        ASSERT_FALSE(static_cast<bool>(
            WinCommon::OpenRegistryKey(place.root, locks.back()->path(), KEY_READ | place.view)));  // enforced
    }

    const std::wstring programsShortcut =
        RemovalTool::GetProductProgramsFolder<kEdition>() + L"Uninstall " + T::productName + L".lnk";
    TestSupport::WriteFileText(programsShortcut, "shortcut");
    const ShortcutCase shortcuts[] = {
        {edition.Places().desktopShortcut, true, false},
        {programsShortcut, true, false},
        {edition.Places().quickLaunchShortcut, false, true},
    };
    WinCommon::UniqueFileHandle held;
    for (const ShortcutCase& shortcut : shortcuts) {
        ASSERT_FALSE(shortcut.path.empty());
        if (shortcut.readOnly) {
            ASSERT_TRUE(::SetFileAttributesW(shortcut.path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        if (shortcut.held)
            held.reset(::CreateFileW(shortcut.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    }
    ASSERT_TRUE(static_cast<bool>(held));
    std::vector<std::wstring> shortcutPaths;
    for (const ShortcutCase& shortcut : shortcuts) shortcutPaths.push_back(shortcut.path);
    RemovalTestUtil::OwnPendingRenames own(shortcutPaths);

    FailureMap failures;
    int finishedCalls = 0;
    ProductFinderRef finder = RemovalTool::CreateProductFinder(
        kEdition, [](const std::wstring&) {},
        [&](bool, FailureMap& reported) {
            ++finishedCalls;
            failures = reported;
        });
    finder->Find();
    FoundKeyList keys;
    FoundFileList files;
    finder->GetFoundRegistryKeys(keys);
    finder->GetFoundFiles(files);
    for (const LockedPlace& place : places) {
        if (place.findListsIt) {
            EXPECT_EQ(1, std::count(keys.begin(), keys.end(), place.listedAs)) << WinCommon::ToUtf8(place.listedAs);
        }
    }
    for (const ShortcutCase& shortcut : shortcuts)
        EXPECT_EQ(1, std::count(files.begin(), files.end(), shortcut.path)) << WinCommon::ToUtf8(shortcut.path);

    FoundProductList products;
    finder->GetFoundProducts(products);
    finder->Remove();
    held.reset();
    ASSERT_EQ(1, finishedCalls);

    // Every key that stays, with the code of the refusal, and the shortcut held open: nothing else.
    FailureMap expected;
    for (const LockedPlace& place : places) expected.emplace(place.listedAs, ERROR_ACCESS_DENIED);
    expected.emplace(edition.Places().quickLaunchShortcut, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(expected, failures);
    EXPECT_FALSE(RemovalTool::AnythingWaitsForRestart(failures));
    // Nothing of the edition scheduled for the restart: no shortcut staged or scheduled by its name.
    EXPECT_EQ(std::vector<std::wstring>{}, own.Staged());
    EXPECT_EQ(std::vector<std::wstring>{}, own.ScheduledUnderTheirNames());
    EXPECT_EQ(std::vector<std::wstring>{}, RemovalTestUtil::PendingNaming(T::productName));

    for (const LockedPlace& place : places) {
        EXPECT_TRUE(TestSupport::KeyExists(place.root, place.key, place.view)) << WinCommon::ToUtf8(place.listedAs);
        EXPECT_FALSE(TestSupport::KeyExists(place.root, place.key + L"\\Settings", place.view))
            << WinCommon::ToUtf8(place.listedAs);
    }
    for (const ShortcutCase& shortcut : shortcuts) {
        EXPECT_EQ(shortcut.held, TestSupport::PathExists(shortcut.path)) << WinCommon::ToUtf8(shortcut.path);
        ::SetFileAttributesW(shortcut.path.c_str(), FILE_ATTRIBUTE_NORMAL);  // for the fixture's clean-up
    }
}

}  // namespace
