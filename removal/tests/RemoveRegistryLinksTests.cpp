// Find and Remove on an installed edition whose registry keys hold registry symbolic links: links
// back to the edition's own key (in the current user's tree and in both views of the machine's)
// and links to canary keys outside the edition.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "finder/IProductFinder.h"
#include "finder/ProductFinder.h"
#include "testsupport/TestSupport.h"
#include "testsupport/fixture/EditionFixture.h"

namespace {

constexpr ProductID kEdition = ProductID::PdfVexlo2019;
using T = ProductTraits<kEdition>;

const std::wstring kSoftware = L"Software\\" + T::productName;

// Where a link goes and which key it points at.
struct PlantedLink {
    HKEY root;
    REGSAM view;
    std::wstring path;    // below root
    std::wstring target;  // native name
    const wchar_t* listedAs;  // the name Find lists it by
};

TEST(RemoveRegistryLinks, FindListsEachLinkOnceAndRemoveDeletesOnlyTheLinks) {
    TestSupport::EditionFixture edition(kEdition);
    edition.Install({false, false, true, false, {}});  // the edition's keys only

    TestSupport::ScratchKey userCanary(HKEY_CURRENT_USER, L"Software");
    TestSupport::ScratchKey machineCanary(HKEY_LOCAL_MACHINE, L"Software");  // this program's (32-bit) view
    TestSupport::SetStringValue(HKEY_CURRENT_USER, userCanary.path(), L"keep", L"canary");
    TestSupport::SetStringValue(HKEY_CURRENT_USER, userCanary.path() + L"\\inside", L"keep", L"canary");
    TestSupport::SetStringValue(HKEY_LOCAL_MACHINE, machineCanary.path() + L"\\inside", L"keep", L"canary");

    using TestSupport::RegistryNativeName;
    const PlantedLink planted[] = {
        {HKEY_CURRENT_USER, 0, kSoftware + L"\\Settings\\loop", RegistryNativeName(HKEY_CURRENT_USER, kSoftware),
         L"HKEY_CURRENT_USER\\Software\\PDF Vexlo 2019\\Settings\\loop"},
        {HKEY_CURRENT_USER, 0, kSoftware + L"\\Plugins\\canary",
         RegistryNativeName(HKEY_CURRENT_USER, userCanary.path()),
         L"HKEY_CURRENT_USER\\Software\\PDF Vexlo 2019\\Plugins\\canary"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kSoftware + L"\\Settings\\loop",
         RegistryNativeName(HKEY_LOCAL_MACHINE, kSoftware, KEY_WOW64_32KEY),
         L"HKEY_LOCAL_MACHINE\\Software\\PDF Vexlo 2019\\Settings\\loop"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kSoftware + L"\\canary",
         RegistryNativeName(HKEY_LOCAL_MACHINE, machineCanary.path(), KEY_WOW64_32KEY),
         L"HKEY_LOCAL_MACHINE\\Software\\PDF Vexlo 2019\\canary"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kSoftware + L"\\Settings\\loop",
         RegistryNativeName(HKEY_LOCAL_MACHINE, kSoftware, KEY_WOW64_64KEY),
         L"HKEY_LOCAL_MACHINE (64-bit)\\Software\\PDF Vexlo 2019\\Settings\\loop"},
    };
    std::vector<std::unique_ptr<TestSupport::RegistryLink>> links;
    for (const PlantedLink& link : planted) {
        links.push_back(std::make_unique<TestSupport::RegistryLink>(link.root, link.path, link.target, link.view));
        ASSERT_TRUE(TestSupport::KeyExists(link.root, link.path, link.view));  // it leads to its target
    }

    int finishedCalls = 0;
    ProductFinderRef finder = RemovalTool::CreateProductFinder(
        kEdition, [](const std::wstring&) {}, [&finishedCalls](bool, FailureMap&) { ++finishedCalls; });
    finder->Find();
    FoundKeyList keys;
    finder->GetFoundRegistryKeys(keys);
    for (const PlantedLink& link : planted) {
        EXPECT_EQ(1, std::count(keys.begin(), keys.end(), std::wstring(link.listedAs))) << link.listedAs;
    }
    // Nothing behind a link: the edition's keys and the links, each once.
    FoundKeyList expected = edition.Keys();
    for (const PlantedLink& link : planted) expected.push_back(link.listedAs);
    std::sort(expected.begin(), expected.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(expected, keys);

    FoundProductList products;
    finder->GetFoundProducts(products);
    finder->Remove();
    EXPECT_EQ(1, finishedCalls);

    for (const PlantedLink& link : planted) {
        EXPECT_FALSE(TestSupport::KeyExists(link.root, kSoftware, link.view));
    }
    EXPECT_TRUE(TestSupport::ValueExists(HKEY_CURRENT_USER, userCanary.path(), L"keep"));
    EXPECT_TRUE(TestSupport::ValueExists(HKEY_CURRENT_USER, userCanary.path() + L"\\inside", L"keep"));
    EXPECT_TRUE(TestSupport::ValueExists(HKEY_LOCAL_MACHINE, machineCanary.path() + L"\\inside", L"keep"));
}

// The edition's file-type class in the user's classes made a link to a canary key with verbs, and
// the machine's class holding a link on the way to its verbs: Remove deletes the links and the
// class, and the canaries keep their verbs and values. The user's classes lie in a plain key, as
// in Wine, and in their own hive behind the link that Windows makes at
// HKEY_CURRENT_USER\Software\Classes.
TEST(RemoveRegistryLinks, ClassKeysBehindLinksAreNeverEntered) {
    const bool userClassesExisted = TestSupport::KeyExists(HKEY_CURRENT_USER, L"Software\\Classes");
    const std::wstring classKey = L"Software\\Classes\\" + T::productName;
    for (const bool asOnWindows : {false, true}) {
        SCOPED_TRACE(asOnWindows ? "Windows' link to the user's classes hive" : "plain user's classes key");
        std::unique_ptr<TestSupport::WindowsUserClassesLayout> windows;
        if (asOnWindows) windows = std::make_unique<TestSupport::WindowsUserClassesLayout>();
        TestSupport::EditionFixture edition(kEdition);
        edition.Install({false, false, true, false, {}});
        struct Canary {
            HKEY root;
            REGSAM view;
            const wchar_t* linkBelowClass;  // where the link stands: the class key itself, or its "shell"
        } canaries[] = {{HKEY_CURRENT_USER, 0, L""}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"\\shell"}};
        std::vector<std::unique_ptr<TestSupport::ScratchKey>> canaryKeys;
        std::vector<std::unique_ptr<TestSupport::RegistryLink>> links;
        for (const Canary& canary : canaries) {
            canaryKeys.push_back(std::make_unique<TestSupport::ScratchKey>(canary.root, L"Software", canary.view));
            const std::wstring& canaryKey = canaryKeys.back()->path();
            TestSupport::SetStringValue(canary.root, canaryKey, L"AppUserModelID", L"canary", canary.view);
            TestSupport::SetStringValue(canary.root, canaryKey + L"\\shell\\open\\command", L"", L"canary",
                                        canary.view);
            TestSupport::CreateKey(canary.root, canaryKey + L"\\shell\\print", canary.view);
            if (*canary.linkBelowClass) TestSupport::CreateKey(canary.root, classKey, canary.view);
            links.push_back(std::make_unique<TestSupport::RegistryLink>(
                canary.root, classKey + canary.linkBelowClass,
                TestSupport::RegistryNativeName(canary.root, canaryKey + canary.linkBelowClass, canary.view),
                canary.view));
            ASSERT_TRUE(TestSupport::KeyExists(canary.root, classKey + L"\\shell\\open\\command", canary.view));
        }

        ProductFinderRef finder = RemovalTool::CreateProductFinder(
            kEdition, [](const std::wstring&) {}, [](bool, FailureMap&) {});
        finder->Find();
        FoundProductList products;
        finder->GetFoundProducts(products);
        finder->Remove();

        for (std::size_t i = 0; i < std::size(canaries); ++i) {
            const Canary& canary = canaries[i];
            const std::wstring& canaryKey = canaryKeys[i]->path();
            EXPECT_FALSE(TestSupport::KeyExists(canary.root, classKey, canary.view)) << i;
            EXPECT_TRUE(TestSupport::ValueExists(canary.root, canaryKey, L"AppUserModelID", canary.view)) << i;
            EXPECT_TRUE(TestSupport::ValueExists(canary.root, canaryKey + L"\\shell\\open\\command", L"", canary.view))
                << i;
            EXPECT_TRUE(TestSupport::KeyExists(canary.root, canaryKey + L"\\shell\\print", canary.view)) << i;
        }
        if (windows) {
            EXPECT_FALSE(TestSupport::KeyExists(HKEY_USERS, windows->hive() + L"\\" + T::productName));
        }
    }
    if (!userClassesExisted) ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes");  // only while empty
}

}  // namespace
