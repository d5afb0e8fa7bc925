#include <gtest/gtest.h>

#include <iterator>

#include "common/Registry.h"
#include "finder/ProductFinderImpl.h"
#include "removal/RemovePipeline.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/TestSupport.h"

using namespace RemovalTool;

TEST(PlanFolderDeletions, SkipsMissingAndUnsafeFoldersAndAddsTheBackslash) {
    TestSupport::ScratchFolder scratch;
    const std::wstring edition = scratch.path() + L"\\PDF Vexlo Test";
    ::CreateDirectoryW(edition.c_str(), nullptr);
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    std::vector<FolderDeletion> candidates = {{L"", false},          {edition, false},
                                              {scratch.path() + L"\\missing\\", false},
                                              {L"C:\\", false},       {windows, false},
                                              {edition + L"\\..\\", true}};
    // A folder that is itself a link (made on the host side; the row is left out where it cannot be).
    const std::wstring target = scratch.path() + L"\\Link Target";
    ::CreateDirectoryW(target.c_str(), nullptr);
    const std::wstring linked = scratch.path() + L"\\PDF Vexlo Linked";
    TestSupport::HostSymlink link(linked, target);
    if (link.made()) candidates.push_back({linked, false});

    const std::vector<PlannedFolderDeletion> plan =
        PlanFolderDeletions(candidates, {std::wstring(windows) + L"\\", scratch.path() + L"\\"});
    ASSERT_EQ(1u, plan.size());
    EXPECT_EQ(edition + L"\\", plan[0].folder);
    EXPECT_EQ(scratch.path() + L"\\", plan[0].trustedParent);  // the protected folder that holds it
}

TEST(KillPassTargets, CatalogueExecutablesInOrderWithTheirFilters) {
    using T36 = ProductTraits<ProductID::PdfVexlo20>;
    const auto targets36 = KillPassTargets<ProductID::PdfVexlo20>();
    ASSERT_EQ(6u, targets36.size());
    const std::wstring expected36[][2] = {{T36::launcherExe, L""},          {T36::trayExe, L"PDF Vexlo 20"},
                                          {L"vexlo.exe", L""},               {L"PDFVexlo20.exe", L""},
                                          {T36::creatorExe, L"PDF Vexlo 20"}, {T36::statsExe, L"PDF Vexlo 20"}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(expected36[i][0], targets36[i].exeName);
        EXPECT_EQ(expected36[i][1], targets36[i].folderFilter);
        // Only the main program, whose name every edition shares, is looked for in the edition's
        // own program folders.
        EXPECT_EQ(i == 2, targets36[i].inProgramFolders) << i;
    }
    const auto targets9 = KillPassTargets<ProductID::PdfVexlo2016>();  // no launcher, no tray
    ASSERT_EQ(4u, targets9.size());
    EXPECT_EQ(L"vexlo.exe", targets9[0].exeName);
    EXPECT_EQ(L"PDF_Vexlo_2016_Installer.exe", targets9[1].exeName);
    EXPECT_EQ(L"PDF Vexlo 2016", targets9[3].folderFilter);
    EXPECT_EQ(3, MainModuleX64Key<ProductID::PdfVexlo20>());
    EXPECT_EQ(2, MainModuleX64Key<ProductID::PdfVexlo2019>());
}

TEST(ServiceKeysToDelete, KeepsTheManagersKeyOnlyWhileAnotherEditionsManagerStays) {
    const std::vector<std::wstring> keys17 = {L"PDF Vexlo 2018 Manager", L"PDF Vexlo 2018", L"PDF Vexlo 2018 Creator"};
    struct Case {
        std::vector<std::wstring> names;
        std::wstring managerName;
        bool managerLeftAlone;
        std::vector<std::wstring> expected;
    } cases[] = {
        {keys17, L"PDF Vexlo 2018 Manager", false, keys17},
        {keys17, L"PDF Vexlo 2018 Manager", true, {L"PDF Vexlo 2018", L"PDF Vexlo 2018 Creator"}},
        // Without a Manager in the edition nothing is kept, whatever the flag says.
        {{L"PDF Vexlo 2019", L"PDF Vexlo 2019 Creator"}, L"", true, {L"PDF Vexlo 2019", L"PDF Vexlo 2019 Creator"}},
        {{}, L"PDF Vexlo 2016 Manager", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ServiceKeysToDelete(c.names, c.managerName, c.managerLeftAlone)) << c.managerLeftAlone;
}

// Names that are not one key's name: empty or backslashes alone name the Services key itself once
// joined to it, a NUL first ends the name there for the system, and a backslash inside reaches a
// key below another service. The plan refuses each, and the path a deletion is handed is none.
const std::wstring kNotOneKeysNames[] = {
    L"", L"\\", L"\\\\", L"\\PDF Vexlo Test", L"PDF Vexlo Test\\", L"Other Service\\Parameters",
    std::wstring(L"\0PDF Vexlo Test", 15),
};

TEST(ServiceKeysToDelete, RefusesANameThatIsNotOneKeysName) {
    for (size_t i = 0; i < std::size(kNotOneKeysNames); ++i) {
        const std::wstring& name = kNotOneKeysNames[i];
        EXPECT_EQ(std::vector<std::wstring>{L"PDF Vexlo Test"},
                  ServiceKeysToDelete({name, L"PDF Vexlo Test"}, L"PDF Vexlo Test Manager", false))
            << i;
        EXPECT_EQ(L"", ServiceKeyPath(ServicesRootKey, name)) << i;
    }
    EXPECT_EQ(ServicesRootKey + L"\\PDF Vexlo Test", ServiceKeyPath(ServicesRootKey, L"PDF Vexlo Test"));
}

// Even a name that got past the plan never makes the deletion of the service keys reach the
// Services key or another service's key. A scratch key stands in for Services, so that a fault
// here cannot empty the prefix's own.
TEST(ServiceKeyPath, TheDeletionNeverReachesTheServicesKeyOrAnotherServicesKey) {
    const TestSupport::ScratchKey services(HKEY_CURRENT_USER, L"Software");
    const std::wstring own = services.path() + L"\\PDF Vexlo Test", other = services.path() + L"\\Other Service";
    TestSupport::CreateKey(HKEY_CURRENT_USER, own);
    TestSupport::SetStringValue(HKEY_CURRENT_USER, other + L"\\Parameters", L"ServiceDll", L"other.dll");
    for (size_t i = 0; i < std::size(kNotOneKeysNames); ++i) {
        WinCommon::DeleteRegistryKeyRecursive(HKEY_CURRENT_USER, ServiceKeyPath(services.path(), kNotOneKeysNames[i]));
        EXPECT_TRUE(TestSupport::KeyExists(HKEY_CURRENT_USER, services.path())) << i;
        EXPECT_TRUE(TestSupport::KeyExists(HKEY_CURRENT_USER, own)) << i;
        EXPECT_TRUE(TestSupport::ValueExists(HKEY_CURRENT_USER, other + L"\\Parameters", L"ServiceDll")) << i;
    }
    WinCommon::DeleteRegistryKeyRecursive(HKEY_CURRENT_USER, ServiceKeyPath(services.path(), L"PDF Vexlo Test"));
    EXPECT_FALSE(TestSupport::KeyExists(HKEY_CURRENT_USER, own));
    EXPECT_TRUE(TestSupport::KeyExists(HKEY_CURRENT_USER, other + L"\\Parameters"));
}

// The install locations come first, the 64-bit main module's before the 32-bit one's, and only
// when they are the edition's own.
TEST(EditionFolderCandidates, OwnInstallLocationsFirstTheX64OneBeforeThe32BitOne) {
    constexpr ProductID N = ProductID::PdfVexlo2019;
    const std::wstring x64 = L"D:\\Apps64\\PDF Vexlo 2019", x86 = L"D:\\Apps\\PDF Vexlo 2019\\";
    auto folders = EditionFolderCandidates<N>(x64, x86, false);
    ASSERT_LE(3u, folders.size());
    EXPECT_EQ(x64, folders[0].folder);
    EXPECT_EQ(x86, folders[1].folder);
    EXPECT_EQ(GetProductCommonAppDataFolder<N>(), folders[2].folder);

    folders = EditionFolderCandidates<N>(L"D:\\Tools\\", L"data", false);
    EXPECT_EQ(L"", folders[0].folder);
    EXPECT_EQ(L"", folders[1].folder);
}
