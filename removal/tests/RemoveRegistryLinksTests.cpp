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
    const wchar_t* listedAs;  // the name Find lists it by; null when Find does not walk that view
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
         RegistryNativeName(HKEY_LOCAL_MACHINE, kSoftware, KEY_WOW64_64KEY), nullptr},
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
        if (!link.listedAs) continue;
        EXPECT_EQ(1, std::count(keys.begin(), keys.end(), std::wstring(link.listedAs))) << link.listedAs;
    }
    // Nothing behind a link: the edition's keys and the links, each once.
    FoundKeyList expected = edition.Keys();
    for (const PlantedLink& link : planted)
        if (link.listedAs) expected.push_back(link.listedAs);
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

}  // namespace
