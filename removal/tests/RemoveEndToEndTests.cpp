// Remove on a real installed edition ("PDF Vexlo 2019") in the Wine prefix: its Windows Installer
// modules (one refusing its uninstall with 1603, one whose package and source are gone so that
// msiexec answers 1612), services, programs, libraries, class key, shortcuts, folders and keys,
// a bystander product sharing a component, and a canary folder behind a link.
#include <gtest/gtest.h>

#include <windows.h>
#include <msi.h>

#include <algorithm>
#include <array>

#include "common/Registry.h"
#include "finder/FolderBuilders.h"
#include "finder/IProductFinder.h"
#include "finder/EditionFolders.h"
#include "removal/MsiFallback.h"
#include "removal/MsiexecRunner.h"
#include "removal/ProcessControl.h"
#include "removal/RemovalPrompts.h"
#include "removal/Unregistration.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/SystemOnlyKey.h"
#include "testsupport/TestSupport.h"
#include "testsupport/fixture/EditionFixture.h"

#include "RemovalTestPackages.inc"

using namespace RemovalTool;
using namespace RemovalTestUtil;
using TestSupport::PathExists;
using TestSupport::ReadFileText;
using TestSupport::EditionFixture;

namespace {

constexpr ProductID kEdition = ProductID::PdfVexlo2019;
using T = ProductTraits<kEdition>;

std::wstring PackageFile(const wchar_t* name) { return std::wstring(REMOVAL_TEST_PACKAGES) + L"\\" + name; }

DWORD Msiexec(const std::wstring& arguments) { return EditionFixture::RunMsiexec(arguments); }

// Takes a test package away, with what an interrupted earlier run may have left of it.
void UninstallIfPresent(const wchar_t* productCode) {
    if (::MsiQueryProductStateW(productCode) == INSTALLSTATE_DEFAULT)
        Msiexec(L"/x " + std::wstring(productCode) + L" /qn VEXLOALLOW=1");
    DeleteProductUninstallEntry(productCode);
}

void UninstallTestPackages() {
    for (const wchar_t* code : {k_bystander_ProductCode, k_e24_m3_refuses_ProductCode, k_e24_m1_shared_ProductCode,
                                k_e24_m1_stays_ProductCode, k_e24_m3_stays_ProductCode, k_e24_m1_reboot_ProductCode})
        UninstallIfPresent(code);
}

// What Remove reported through its callbacks and prompts.
struct Observed {
    std::vector<std::wstring> progress;
    std::vector<unsigned long> popupCodes;
    std::vector<std::array<std::wstring, 3>> reports;
    int finishedCalls = 0;
    FailureMap failures;
};

// Sets the prompt hooks for one test and puts the previous ones back.
class Prompts {
public:
    Prompts(Observed& observed, int answer, bool sendLogs) {
        RemovalPrompts prompts;
        prompts.showConfirmableError = [&observed, answer, sendLogs](unsigned long code) {
            observed.popupCodes.push_back(code);
            return ConfirmableErrorResult{answer, sendLogs};
        };
        prompts.sendBugReport = [&observed](std::wstring description, std::wstring version, std::wstring log) {
            observed.reports.push_back({description, version, log});
        };
        previous_ = SetRemovalPrompts(prompts);
    }
    ~Prompts() { SetRemovalPrompts(previous_); }

private:
    RemovalPrompts previous_;
};

ProductFinderRef MakeFinder(Observed& observed) {
    return CreateProductFinder(
        kEdition, [&observed](const std::wstring& text) { observed.progress.push_back(text); },
        [&observed](bool removed, FailureMap& failures) {
            EXPECT_TRUE(removed);
            ++observed.finishedCalls;
            observed.failures = failures;
        });
}

// Runs Find and answers the modules it lists.
FoundProductList FindProducts(const ProductFinderRef& finder) {
    finder->Find();
    FoundProductList products;
    finder->GetFoundProducts(products);
    return products;
}

void FindAndRemove(const ProductFinderRef& finder) {
    FindProducts(finder);
    finder->Remove();
}

// The log files of the tool's folder whose names end in "-uninstall-<product name>.log".
std::vector<std::wstring> UninstallLogs(const std::wstring& productName) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + GetToolFolderName() + L"\\";
    const std::wstring suffix = L"-uninstall-" + productName + L".log";
    std::vector<std::wstring> logs;
    WIN32_FIND_DATAW data;
    WinCommon::UniqueFindHandle find(::FindFirstFileW((folder + L"*" + suffix).c_str(), &data));
    if (find) {
        do logs.push_back(folder + data.cFileName);
        while (::FindNextFileW(find.get(), &data));
    }
    return logs;
}

// Installs the test package from a copy, then deletes the copy and Windows Installer's cached
// package: msiexec then cannot uninstall it and answers 1612.
void InstallWithoutSource(const wchar_t* packageName, const wchar_t* productCode, const std::wstring& scratch) {
    const std::wstring copy = scratch + L"\\" + packageName;
    ASSERT_TRUE(::CopyFileW(PackageFile(packageName).c_str(), copy.c_str(), FALSE));
    ASSERT_EQ(0u, Msiexec(L"/i \"" + copy + L"\" /qn"));
    wchar_t cached[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_EQ(0u, ::MsiGetProductInfoW(productCode, INSTALLPROPERTY_LOCALPACKAGE, cached, &size));
    ::DeleteFileW(cached);
    ::DeleteFileW(copy.c_str());
}

}  // namespace

TEST(RemoveEndToEnd, RemovesEverythingOfTheEditionAndNothingElse) {
    EditionFixture edition(kEdition);
    edition.Install({true, true, true, false, {1, 3}});  // modules 1 and 3 come from the packages here
    TestSupport::ScratchFolder scratch;
    const std::wstring records = scratch.path() + L"\\records";
    ::CreateDirectoryW(records.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"VEXLO_TEST_RECORD_DIR", records.c_str());

    // Modules: 3 refuses its uninstall (1603), 1 lost its package and source (1612) and shares
    // its component with the bystander.
    UninstallTestPackages();
    ASSERT_EQ(0u, Msiexec(L"/i \"" + PackageFile(L"bystander.msi") + L"\" /qn"));
    ASSERT_EQ(0u, Msiexec(L"/i \"" + PackageFile(L"e24_m3_refuses.msi") + L"\" /qn"));
    InstallWithoutSource(L"e24_m1_shared.msi", k_e24_m1_shared_ProductCode, scratch.path());

    // Services under the edition's names, run by the recording stand-in from the program folder.
    const std::wstring programFolder = GetProductProgramFilesFolder<kEdition>();
    std::vector<std::wstring> serviceNames;
    for (const auto& [name, exe] : T::services) {
        CopyStandIn(L"removal_test_service.exe", programFolder + exe);
        TestSupport::DeleteService(name);
        serviceNames.push_back(name);
    }
    std::vector<std::unique_ptr<ScratchService>> services;
    bool first = true;
    for (const auto& [name, exe] : T::services) {
        const std::wstring image = L"\"" + programFolder + exe + L"\"" + (first ? L" -k vexlo" : L"");
        services.push_back(std::make_unique<ScratchService>(name, image));
        ASSERT_TRUE(services.back()->Start());
        first = false;
    }
    // A running service that depends on the main one (Wine does not report dependents; their
    // order is checked in ProcessControlTests).
    CopyStandIn(L"removal_test_service.exe", scratch.path() + L"\\dependent\\dependent.exe");
    ScratchService dependent(TestSupport::UniqueName(L"VexloDependent-"), L"\"" + scratch.path() + L"\\dependent\\dependent.exe\"");
    dependent.Start();

    // Programs inside the edition's folder, and one of a filtered name outside it.
    std::vector<WinCommon::UniqueHandle> inside;
    for (const std::wstring& exe : {T::mainExe, T::creatorExe, T::statsExe}) {
        CopyStandIn(L"removal_test_waiter.exe", programFolder + L"bin\\" + exe);
        inside.push_back(StartProgram(programFolder + L"bin\\" + exe));
    }
    CopyStandIn(L"removal_test_waiter.exe", scratch.path() + L"\\Other\\" + T::creatorExe);
    WinCommon::UniqueHandle outside = StartProgram(scratch.path() + L"\\Other\\" + T::creatorExe);

    // Libraries: the statistics library and one plug-in.
    const std::wstring statistics = GetProductCommonAppDataFolder<kEdition>() + StatisticsLibraryRelativePath();
    CopyStandIn(L"removal_test_library.dll", statistics);
    // An elevated installation leaves it owned by Administrators, and then regsvr32 runs it. Wine
    // keeps no owner but the Wine user's (an ordinary account): there it is not run.
    SetFileOwner(statistics, kAdministratorsSid);
    const bool statisticsTrusted = IsTrustedOwner(FileOwner(statistics));
    CopyStandIn(L"removal_test_library.dll", programFolder + PluginLibraryNames().front());

    // Class key, Programs-menu shortcut, a read-only file, a file held open, a canary behind a link.
    TestSupport::SetStringValue(HKEY_CLASSES_ROOT, T::productName + L"\\shell\\open\\command", L"", L"vexlo.exe");
    TestSupport::SetStringValue(HKEY_CLASSES_ROOT, T::productName, L"AppUserModelID", L"Vexlo.2019");
    TestSupport::WriteFileText(GetProductProgramsFolder<kEdition>() + L"Uninstall " + T::productName + L".lnk", "lnk");
    const std::wstring readOnly = programFolder + L"data\\readonly.dat";
    TestSupport::WriteFileText(readOnly, "read only");
    ::SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    const std::wstring held = GetProductCommonAppDataFolder<kEdition>() + L"held.dat";
    TestSupport::WriteFileText(held, "held");
    WinCommon::UniqueFileHandle heldHandle(
        ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const std::wstring canary = scratch.path() + L"\\canary";
    ::CreateDirectoryW(canary.c_str(), nullptr);
    TestSupport::WriteFileText(canary + L"\\keep.txt", "canary");
    TestSupport::HostSymlink link(programFolder + L"bin\\canary-link", canary);
    ASSERT_TRUE(link.made());

    OwnPendingRenames own({readOnly, held});
    Observed observed;
    {
        Prompts prompts(observed, IDYES, true);
        FindAndRemove(MakeFinder(observed));
    }
    heldHandle.reset();

    // The road: modules from the highest key down, the refused one forced, the lost one cleaned.
    const std::vector<std::wstring> expectedProgress = {
        L"Uninstalling: OCR module X64",
        L"Stopping services...",
        L"Removing component's references for OCR module X64",
        L"Uninstalling: Main module X64",
        L"Uninstalling: OCR module",
        L"Stopping services...",
        L"Removing component's references for OCR module",
        L"Uninstalling: Main module",
        L"Removing files...",
        L"Removing registry keys...",
    };
    const std::vector<std::wstring> progress(observed.progress.begin() + 2, observed.progress.end());  // after Find's
    EXPECT_EQ(expectedProgress, progress);
    EXPECT_EQ(std::vector<unsigned long>{1603}, observed.popupCodes);
    ASSERT_EQ(1u, observed.reports.size());
    EXPECT_EQ(L"Error during uninstall modules", observed.reports[0][0]);
    EXPECT_EQ(L"21.3.24.7", observed.reports[0][1]);
    EXPECT_TRUE(PathExists(observed.reports[0][2])) << observed.reports[0][2];
    EXPECT_EQ(1, observed.finishedCalls);

    // Logs under the right names, one per msiexec run at least.
    for (const wchar_t* name : {L"PDF Vexlo 24 refusing module 3", L"PDF Vexlo 24 test module 2",
                                L"PDF Vexlo 24 shared module 1", L"PDF Vexlo 24 test module 0"})
        EXPECT_FALSE(UninstallLogs(name).empty()) << name;
    const auto refusingLogs = UninstallLogs(L"PDF Vexlo 24 refusing module 3");
    EXPECT_NE(refusingLogs.end(), std::find(refusingLogs.begin(), refusingLogs.end(), observed.reports[0][2]));

    // Failures: the read-only file (refused with 5, staged and scheduled at restart from there,
    // never by its own name: listed as waiting for the restart), the held file (32, not scheduled).
    EXPECT_EQ(RemovalTool::kDeletedAtRestart, observed.failures[readOnly]);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), observed.failures[held]);
    const std::vector<std::wstring> staged = own.Staged();
    EXPECT_EQ(2u, staged.size());  // the read-only file, then the staging folder
    if (!staged.empty()) {
        EXPECT_EQ("read only", ReadFileText(staged.front()));
    }
    EXPECT_EQ(std::vector<std::wstring>{}, own.ScheduledUnderTheirNames());
    EXPECT_FALSE(PathExists(readOnly));

    // Find finds nothing of the edition but what Remove reported as failed.
    Observed after;
    ProductFinderRef again = MakeFinder(after);
    again->Find();
    FoundProductList products;
    again->GetFoundProducts(products);
    EXPECT_TRUE(products.empty());
    FoundFileList files;
    again->GetFoundFiles(files);
    for (const std::wstring& file : files) EXPECT_EQ(1u, observed.failures.count(file)) << file;
    FoundKeyList keys;
    again->GetFoundRegistryKeys(keys);
    EXPECT_TRUE(keys.empty()) << (keys.empty() ? std::wstring() : keys.front());
    EXPECT_FALSE(TestSupport::KeyExists(HKEY_CLASSES_ROOT, T::productName));

    // Programs, services and libraries.
    for (const auto& process : inside) EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.get(), 5000));
    EXPECT_TRUE(IsRunning(outside.get()));
    for (const auto& service : services) EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), service->State());
    for (const auto& [name, exe] : T::services) {
        const std::string record = ReadFileText(records + L"\\" + exe + L".unregserver.txt");
        EXPECT_NE(std::string::npos, record.find("/unregserver")) << name;
    }
    EXPECT_NE(std::string::npos,
              ReadFileText(records + L"\\" + T::services.begin()->second + L".unregserver.txt").find("\" -k vexlo /unregserver"));
    EXPECT_EQ(statisticsTrusted ? "unregistered\n" : "", ReadFileText(records + L"\\VexloStatistics.dll.unregistered.txt"));
    EXPECT_FALSE(ReadFileText(records + L"\\" + PluginLibraryNames().front() + L".unregistered.txt").empty());

    // The bystander keeps its registration, including its value under the shared component.
    EXPECT_EQ(INSTALLSTATE_DEFAULT, ::MsiQueryProductStateW(k_bystander_ProductCode));
    const ComponentList bystanderComponents = GetProductComponents(k_bystander_ProductCode);
    ASSERT_EQ(1u, bystanderComponents.size());
    EXPECT_TRUE(TestSupport::ValueExists(
        HKEY_LOCAL_MACHINE,
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\" +
            bystanderComponents[0],
        PackGuid(k_bystander_ProductCode), KEY_WOW64_64KEY));
    EXPECT_EQ(0u, Msiexec(L"/x " + std::wstring(k_bystander_ProductCode) + L" /qn"));

    // The canary behind the link is untouched.
    EXPECT_EQ("canary", ReadFileText(canary + L"\\keep.txt"));

    // Clean-up of the services (what the restart would take goes with own).
    ::SetEnvironmentVariableW(L"VEXLO_TEST_RECORD_DIR", nullptr);
    for (auto& process : inside) ::TerminateProcess(process.get(), 0);
    ::TerminateProcess(outside.get(), 0);
    ::WaitForSingleObject(outside.get(), 5000);
    UninstallTestPackages();
    TestSupport::RemoveTree(L"C:\\ProgramData\\Vexlo Fixture\\Removal Refusing");
    TestSupport::RemoveTree(L"C:\\ProgramData\\Vexlo Fixture\\Removal Shared");
}

TEST(RemoveEndToEnd, AnswerNoAbortsWithTheExitCodeAndRunsNothingAfter) {
    EditionFixture edition(kEdition);
    edition.Install({true, true, true, false, {1, 2, 3}});
    UninstallTestPackages();
    ASSERT_EQ(0u, Msiexec(L"/i \"" + PackageFile(L"e24_m3_refuses.msi") + L"\" /qn"));

    Observed observed;
    bool thrown = false;
    {
        Prompts prompts(observed, IDNO, true);
        ProductFinderRef finder = MakeFinder(observed);
        try {
            FindAndRemove(finder);
        } catch (unsigned int code) {
            thrown = true;
            EXPECT_EQ(1603u, code);
        }
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(0, observed.finishedCalls);
    EXPECT_TRUE(observed.reports.empty());
    EXPECT_EQ((std::vector<std::wstring>{L"Searching in file system...", L"Searching in registry...",
                                         L"Uninstalling: OCR module X64"}),
              observed.progress);
    // The main module (a lower key), the folders and the keys all stay.
    const auto& modules = edition.Modules();
    ASSERT_EQ(1u, modules.size());
    EXPECT_EQ(INSTALLSTATE_DEFAULT, ::MsiQueryProductStateW(modules[0].productCode.c_str()));
    EXPECT_TRUE(PathExists(GetProductProgramFilesFolder<kEdition>()));
    EXPECT_TRUE(WinCommon::RegistryKeyExists(HKEY_LOCAL_MACHINE, T::uninstallKey));

    UninstallTestPackages();
    EXPECT_NE(INSTALLSTATE_DEFAULT, ::MsiQueryProductStateW(k_e24_m3_refuses_ProductCode));
}

TEST(RemoveEndToEnd, PublisherFolderStaysWhileAnotherEditionOfThePublisherIsInstalled) {
    EditionFixture edition(kEdition);
    edition.Install({false, true, true, false, {}});
    const std::wstring publisher = GetPublisherAppDataFolder<kEdition>();
    const std::wstring ownAppData = GetProductAppDataFolder<kEdition>();
    ASSERT_TRUE(PathExists(publisher));
    // "PDF Vexlo 2020" (same publisher) still has its uninstall entry.
    const std::wstring otherEntry = ProductTraits<ProductID::PdfVexlo2020>::uninstallKey;
    const bool otherWasThere = WinCommon::RegistryKeyExists(HKEY_LOCAL_MACHINE, otherEntry);
    TestSupport::CreateKey(HKEY_LOCAL_MACHINE, otherEntry);

    Observed first;
    FindAndRemove(MakeFinder(first));
    EXPECT_EQ(1, first.finishedCalls);
    EXPECT_FALSE(PathExists(ownAppData));
    EXPECT_TRUE(PathExists(publisher));

    if (!otherWasThere) WinCommon::DeleteRegistryKeyRecursive(HKEY_LOCAL_MACHINE, otherEntry);
    if (otherWasThere) return;
    Observed second;
    FindAndRemove(MakeFinder(second));
    EXPECT_FALSE(PathExists(publisher));
}

TEST(RemoveEndToEnd, AnotherEditionsManagerModuleIsLeftAlone) {
    constexpr ProductID kOld = ProductID::PdfVexlo2016;
    EditionFixture edition(kOld);
    edition.Install({true, false, false, true, {1, 2, 3}});  // main module, and a 2017 Manager
    Observed observed;
    ProductFinderRef finder = CreateProductFinder(
        kOld, [&observed](const std::wstring& text) { observed.progress.push_back(text); },
        [&observed](bool, FailureMap&) { ++observed.finishedCalls; });
    FindAndRemove(finder);

    // The Manager's text comes before the check that passes it over, as for every module.
    EXPECT_EQ((std::vector<std::wstring>{L"Searching in file system...", L"Searching in registry...",
                                         L"Uninstalling: PDF Vexlo 2016 Manager", L"Uninstalling: Main module",
                                         L"Removing files...", L"Removing registry keys..."}),
              observed.progress);
    EXPECT_EQ(1, observed.finishedCalls);
    for (const auto& module : edition.Modules()) {
        const bool manager = module.name == ProductTraits<kOld>::managerName;
        EXPECT_EQ(manager, ::MsiQueryProductStateW(module.productCode.c_str()) == INSTALLSTATE_DEFAULT) << module.key;
    }
}

// 2017 with the Manager module (and its running service) of another edition: the Manager stays
// installed, so its service, its service key and its folder stay too.
TEST(RemoveEndToEnd, AnotherEditionsManagerKeepsItsServiceAndServiceKey) {
    constexpr ProductID k2017 = ProductID::PdfVexlo2017;
    using T17 = ProductTraits<k2017>;
    EditionFixture edition(k2017);
    edition.Install({true, true, true, true, {1, 2, 3}});  // main module, and a Manager of another major
    const std::wstring managerExe = GetManagerFolder<k2017>() + L"VexloManagerService.exe";
    CopyStandIn(L"removal_test_service.exe", managerExe);
    TestSupport::DeleteService(T17::managerName);
    ScratchService manager(T17::managerName, QuoteArgument(managerExe));
    ASSERT_TRUE(manager.Start());
    const std::wstring managerKey = ServicesRootKey + L"\\" + T17::managerName;

    Observed observed;
    ProductFinderRef finder = CreateProductFinder(
        k2017, [&observed](const std::wstring& text) { observed.progress.push_back(text); },
        [&observed](bool, FailureMap&) { ++observed.finishedCalls; });
    FindAndRemove(finder);
    EXPECT_EQ(1, observed.finishedCalls);

    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), manager.State());
    EXPECT_TRUE(TestSupport::ValueExists(HKEY_LOCAL_MACHINE, managerKey, L"ImagePath"));
    EXPECT_TRUE(PathExists(managerExe));
    // The edition's own service keys go as before.
    for (const std::wstring& name : {T17::productName, T17::productName + L" Creator"})
        EXPECT_FALSE(TestSupport::KeyExists(HKEY_LOCAL_MACHINE, ServicesRootKey + L"\\" + name)) << name;
}

namespace {

// Installs the edition's main module of that key from the fixture's package, with the install
// location that Windows Installer then reports for it ("ARPINSTALLLOCATION").
void InstallMainModuleAt(int key, const std::wstring& location) {
    for (const auto& package : EditionFixture::Packages()) {
        if (package.edition != static_cast<int>(kEdition) || package.moduleKey != key) continue;
        ASSERT_EQ(0u, Msiexec(L"/i \"" + EditionFixture::PackagePath(package) + L"\" /qn ARPINSTALLLOCATION=\"" +
                              location + L"\""));
        ASSERT_EQ(location, GetRelatedProductProperty(T::upgradeCodes.at(key), L"InstallLocation"));
        return;
    }
    FAIL() << "no package for module " << key;
}

// A running stand-in of the edition's main program ("vexlo.exe", the name every edition uses).
struct MainProgram {
    MainProgram(const wchar_t* standIn, const std::wstring& folder, bool ends)
        : path(folder + L"\\" + T::mainExe), ends(ends) {
        CopyStandIn(standIn, path);
        process = StartProgram(path);
    }
    std::wstring path;
    bool ends;
    WinCommon::UniqueHandle process;
};

void ExpectEndedOnlyTheOwn(std::vector<MainProgram>& programs) {
    for (MainProgram& program : programs) {
        const bool ended = ::WaitForSingleObject(program.process.get(), program.ends ? 5000 : 0) == WAIT_OBJECT_0;
        EXPECT_EQ(program.ends, ended) << program.path;
        ::TerminateProcess(program.process.get(), 0);
        ::WaitForSingleObject(program.process.get(), 5000);
    }
}

// The main modules installed into folders of the edition's own, each with a file: the 64-bit one
// into a folder named after the product in the scratch folder, the other inside the edition's
// Program Files folder.
struct OwnInstallLocations {
    std::wstring x64, main;
};
OwnInstallLocations InstallMainModulesInOwnLocations(const TestSupport::ScratchFolder& scratch) {
    const OwnInstallLocations own{scratch.path() + L"\\Apps64\\" + T::productName,
                                  GetProductProgramFilesFolder<kEdition>() + L"Main"};
    InstallMainModuleAt(MainModuleX64Key<kEdition>(), own.x64);
    InstallMainModuleAt(0, own.main);
    TestSupport::CreateFolders(own.x64 + L"\\data");
    TestSupport::WriteFileText(own.x64 + L"\\data\\x.txt", "x");
    TestSupport::CreateFolders(own.main);
    TestSupport::WriteFileText(own.main + L"\\m.txt", "m");
    return own;
}

}  // namespace

// The usual layout: the main modules installed into folders of the edition's own (one named after
// the product outside the usual places, one inside the edition's Program Files folder). Both go,
// and the edition's "vexlo.exe" ends there and in its Program Files folders of both bitnesses,
// while another edition's and a user's copy of "vexlo.exe" keep running.
TEST(RemoveEndToEnd, OwnInstallLocationsAreDeletedAndOnlyTheEditionsMainProgramEnds) {
    EditionFixture edition(kEdition);
    edition.Install({false, true, true, false, {}});
    TestSupport::ScratchFolder scratch;
    const OwnInstallLocations own = InstallMainModulesInOwnLocations(scratch);
    const std::wstring& x64Location = own.x64;
    const std::wstring& mainLocation = own.main;

    const std::wstring otherEdition = GetProgramFiles64Root() + L"\\" + ProductTraits<ProductID::PdfVexlo2020>::productName;
    const bool otherEditionWasThere = PathExists(otherEdition);
    std::vector<MainProgram> programs;
    programs.emplace_back(L"removal_test_waiter.exe", GetProductProgramFilesFolder<kEdition>() + L"bin", true);
    programs.emplace_back(L"removal_test_waiter64.exe", GetProductProgramFiles64Folder<kEdition>() + L"bin", true);
    programs.emplace_back(L"removal_test_waiter64.exe", x64Location, true);
    programs.emplace_back(L"removal_test_waiter64.exe", otherEdition, false);
    programs.emplace_back(L"removal_test_waiter.exe", scratch.path() + L"\\My Programs", false);

    Observed observed;
    FindAndRemove(MakeFinder(observed));
    EXPECT_EQ(1, observed.finishedCalls);
    ExpectEndedOnlyTheOwn(programs);
    EXPECT_FALSE(PathExists(x64Location));
    EXPECT_FALSE(PathExists(mainLocation));
    EXPECT_TRUE(PathExists(scratch.path() + L"\\Apps64"));
    if (!otherEditionWasThere) TestSupport::RemoveTree(otherEdition);
}

// Install locations that are not the edition's own survive with everything in them: a folder
// shared with another program, a relative value (it would name a folder below the tool's current
// folder), and a folder below the Windows folder even when it is named after the product.
TEST(RemoveEndToEnd, InstallLocationsThatAreNotTheEditionsOwnSurvive) {
    TestSupport::ScratchFolder scratch;
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring belowWindows = std::wstring(windows) + L"\\" + TestSupport::UniqueName(L"vexlo-test-");
    const std::wstring shared = scratch.path() + L"\\Tools";
    const std::wstring workingFolder = scratch.path() + L"\\cwd";
    struct Case {
        std::wstring x64Location, mainLocation;
        std::vector<std::wstring> survivors;  // files that must stay
    } cases[] = {
        {shared, L"data", {shared + L"\\other-tool.exe", workingFolder + L"\\data\\keep.txt"}},
        {belowWindows + L"\\" + T::productName, belowWindows + L"\\drivers",
         {belowWindows + L"\\" + T::productName + L"\\keep.txt", belowWindows + L"\\drivers\\keep.sys"}},
    };
    for (const Case& c : cases) {
        EditionFixture edition(kEdition);
        edition.Install({false, true, true, false, {}});
        InstallMainModuleAt(MainModuleX64Key<kEdition>(), c.x64Location);
        InstallMainModuleAt(0, c.mainLocation);
        for (const std::wstring& file : c.survivors) {
            TestSupport::CreateFolders(file.substr(0, file.find_last_of(L'\\')));
            TestSupport::WriteFileText(file, "not the edition's");
        }
        // Another program's "vexlo.exe" in the shared folder keeps running.
        MainProgram bystander(L"removal_test_waiter64.exe", c.x64Location, false);

        Observed observed;
        {
            const TestSupport::ScopedCurrentFolder inWorkingFolder(workingFolder);
            FindAndRemove(MakeFinder(observed));
        }

        EXPECT_EQ(1, observed.finishedCalls);
        for (const std::wstring& file : c.survivors) EXPECT_EQ("not the edition's", ReadFileText(file)) << file;
        EXPECT_FALSE(PathExists(GetProductProgramFilesFolder<kEdition>()));  // the edition's own still go
        std::vector<MainProgram> programs;
        programs.push_back(std::move(bystander));
        ExpectEndedOnlyTheOwn(programs);
    }
    TestSupport::RemoveTree(belowWindows);
}

// A library that a standard user placed as the statistics library is not run through regsvr32,
// and still goes with the edition's folder.
TEST(RemoveEndToEnd, StatisticsLibraryOfAnOrdinaryUserIsNotRunButDeleted) {
    EditionFixture edition(kEdition);
    edition.Install({false, true, true, false, {}});
    TestSupport::ScratchFolder records;
    ::SetEnvironmentVariableW(L"VEXLO_TEST_RECORD_DIR", records.path().c_str());
    const std::wstring statistics = GetProductCommonAppDataFolder<kEdition>() + StatisticsLibraryRelativePath();
    CopyStandIn(L"removal_test_library.dll", statistics);
    SetFileOwner(statistics, kOrdinaryUserSid);
    ASSERT_FALSE(IsTrustedOwner(FileOwner(statistics)));

    Observed observed;
    FindAndRemove(MakeFinder(observed));
    ::SetEnvironmentVariableW(L"VEXLO_TEST_RECORD_DIR", nullptr);
    EXPECT_EQ(1, observed.finishedCalls);
    EXPECT_FALSE(PathExists(records.path() + L"\\VexloStatistics.dll.unregistered.txt"));
    EXPECT_FALSE(PathExists(statistics));
}

// A read-only file in a folder that standard users may write (the edition's ProgramData folder)
// is refused with 5 and goes at the next restart. What is scheduled is the file itself, moved to
// a folder that only administrators can write: replacing its folder by a link to another place
// after the removal does not lead the restart there. `wineboot -r` carries out the scheduled
// deletions in the test's prefix.
TEST(RemoveEndToEnd, ARefusedFileGoesAtTheRestartAndALinkPutInItsPlaceLeadsNowhere) {
    for (const bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "folder swapped for a link after the removal" : "nothing swapped");
        EditionFixture edition(kEdition);
        edition.Install({false, true, true, false, {}});
        const std::wstring commonAppData = GetProductCommonAppDataFolder<kEdition>();
        const std::wstring refused = commonAppData + L"x\\f";
        TestSupport::CreateFolders(commonAppData + L"x");
        TestSupport::WriteFileText(refused, "edition");
        ::SetFileAttributesW(refused.c_str(), FILE_ATTRIBUTE_READONLY);
        OwnPendingRenames own({refused});

        Observed observed;
        FindAndRemove(MakeFinder(observed));
        EXPECT_EQ(RemovalTool::kDeletedAtRestart, observed.failures[refused]);
        const std::vector<std::wstring> staged = own.Staged();
        ASSERT_EQ(2u, staged.size());
        const std::wstring stagedFile = staged.front(), stagingFolder = staged.back();
        EXPECT_EQ("edition", ReadFileText(stagedFile));

        // A standard user puts a link to a folder of theirs where x was.
        TestSupport::ScratchFolder canary(L"vexlo-canary-");
        TestSupport::WriteFileText(canary.path() + L"\\f", "canary");
        std::unique_ptr<TestSupport::HostSymlink> link;
        if (swap) {
            TestSupport::CreateFolders(commonAppData);
            link = std::make_unique<TestSupport::HostSymlink>(commonAppData + L"x", canary.path());
            ASSERT_TRUE(link->made());
        }

        // The restart, with only this removal's entries in the value.
        const TestSupport::ProcessResult restart = own.Restart();
        EXPECT_TRUE(restart.started);
        EXPECT_FALSE(PathExists(stagedFile));
        EXPECT_FALSE(PathExists(stagingFolder));
        if (!swap) {
            EXPECT_FALSE(PathExists(refused));
        }
        EXPECT_EQ("canary", ReadFileText(canary.path() + L"\\f"));

        link.reset();
        TestSupport::RemoveTree(stagingFolder);
        TestSupport::RemoveTree(commonAppData);
    }
}

// The main module's install location lies below a link that a standard user made in the edition's
// ProgramData folder (j, to a folder of theirs). Neither the install location's deletion nor the
// ProgramData folder's, which meets the link in its listing, reaches what the link leads to.
TEST(RemoveEndToEnd, AnInstallLocationBelowALinkIsNotDeletedThroughIt) {
    EditionFixture edition(kEdition);
    edition.Install({false, true, true, false, {}});
    const std::wstring commonAppData = GetProductCommonAppDataFolder<kEdition>();
    TestSupport::ScratchFolder canary(L"vexlo-canary-");
    const std::vector<std::wstring> canaryFiles = {canary.path() + L"\\keep.txt", canary.path() + L"\\Data\\keep.txt"};
    TestSupport::CreateFolders(canary.path() + L"\\Data");
    for (const std::wstring& file : canaryFiles) TestSupport::WriteFileText(file, "canary");
    TestSupport::CreateFolders(commonAppData);
    auto link = std::make_unique<TestSupport::HostSymlink>(commonAppData + L"j", canary.path());
    ASSERT_TRUE(link->made());
    const std::wstring location = commonAppData + L"j\\Data";
    InstallMainModuleAt(0, location);

    Observed observed;
    FindAndRemove(MakeFinder(observed));
    EXPECT_EQ(1, observed.finishedCalls);
    for (const std::wstring& file : canaryFiles) EXPECT_EQ("canary", ReadFileText(file)) << file;
    EXPECT_EQ(kLinkNotFollowed, observed.failures[location + L"\\"]);
    for (const auto& failure : observed.failures)
        EXPECT_EQ(0u, failure.first.rfind(commonAppData, 0)) << failure.first;  // nothing else failed
    link.reset();
    TestSupport::RemoveTree(commonAppData);
}

// 2017 with another edition's Manager module installed but no Manager service: the Manager is
// left alone, and so is the folder its module installed, with everything in it.
TEST(RemoveEndToEnd, AnotherEditionsManagerFolderStaysWithoutItsService) {
    constexpr ProductID k2017 = ProductID::PdfVexlo2017;
    EditionFixture edition(k2017);
    edition.Install({true, true, true, true, {1, 2, 3}});  // main module, and a Manager of another major
    TestSupport::DeleteService(ProductTraits<k2017>::managerName);
    ASSERT_FALSE(ServiceExists(ProductTraits<k2017>::managerName.c_str()));
    const std::wstring managerFolder = GetManagerFolder<k2017>();

    int finishedCalls = 0;
    FindAndRemove(CreateProductFinder(k2017, [](const std::wstring&) {}, [&](bool, FailureMap&) { ++finishedCalls; }));
    EXPECT_EQ(1, finishedCalls);
    for (const wchar_t* entry : {L"readme.txt", L"bin\\app.dll", L"bin\\plugins\\plugin.dll", L"data\\"})
        EXPECT_TRUE(PathExists(managerFolder + entry)) << entry;
    EXPECT_FALSE(PathExists(GetProductProgramFilesFolder<k2017>()));  // the edition's own folders still go
}

namespace {

// A key of Find's list: its root, view and path, from the root name Find gives it.
struct ListedKey {
    HKEY root;
    REGSAM view;
    std::wstring path;
};

ListedKey ParseListedKey(const std::wstring& name) {
    const std::pair<const wchar_t*, ListedKey> roots[] = {
        {L"HKEY_LOCAL_MACHINE (64-bit)\\", {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, {}}},
        {L"HKEY_LOCAL_MACHINE\\", {HKEY_LOCAL_MACHINE, 0, {}}},
        {L"HKEY_CURRENT_USER\\", {HKEY_CURRENT_USER, 0, {}}},
        {L"HKEY_USERS\\", {HKEY_USERS, 0, {}}},
    };
    for (const auto& [prefix, key] : roots) {
        if (name.rfind(prefix, 0) != 0) continue;
        ListedKey listed = key;
        listed.path = name.substr(wcslen(prefix));
        return listed;
    }
    ADD_FAILURE() << "a key of no known root: " << name;
    return {nullptr, 0, name};
}

}  // namespace

// The list the user confirms is the list that goes: every file, folder and key that Find lists is
// gone after Remove, and what Remove deletes beyond the edition's usual places (its own install
// locations, the key's 64-bit view) is on the list, once.
TEST(RemoveEndToEnd, FindListsWhatRemoveDeletes) {
    EditionFixture edition(kEdition);
    edition.Install({false, true, true, false, {}});
    TestSupport::ScratchFolder scratch;
    const OwnInstallLocations own = InstallMainModulesInOwnLocations(scratch);
    const std::wstring& x64Location = own.x64;
    const std::wstring& mainLocation = own.main;

    Observed observed;
    ProductFinderRef finder = MakeFinder(observed);
    finder->Find();
    FoundFileList files;
    FoundKeyList keys;
    finder->GetFoundFiles(files);
    finder->GetFoundRegistryKeys(keys);
    const std::vector<std::wstring> ownLocationEntries = {x64Location + L"\\", x64Location + L"\\data\\",
                                                          x64Location + L"\\data\\x.txt", mainLocation + L"\\",
                                                          mainLocation + L"\\m.txt"};
    for (const std::wstring& entry : ownLocationEntries)
        EXPECT_EQ(1, std::count(files.begin(), files.end(), entry)) << entry;
    const std::wstring key64 = L"HKEY_LOCAL_MACHINE (64-bit)\\Software\\" + T::productName;
    for (const wchar_t* relative : {L"", L"\\Settings", L"\\Settings\\Recent", L"\\Plugins"})
        EXPECT_EQ(1, std::count(keys.begin(), keys.end(), key64 + relative)) << relative;
    ASSERT_TRUE(TestSupport::KeyExists(HKEY_LOCAL_MACHINE, L"Software\\" + T::productName, KEY_WOW64_64KEY));

    FoundProductList products;
    finder->GetFoundProducts(products);
    finder->Remove();
    EXPECT_EQ(1, observed.finishedCalls);
    for (const std::wstring& file : files) EXPECT_FALSE(PathExists(file)) << file;
    for (const std::wstring& name : keys) {
        const ListedKey key = ParseListedKey(name);
        if (key.root) {
            EXPECT_FALSE(TestSupport::KeyExists(key.root, key.path, key.view)) << name;
        }
    }
}

namespace {

bool ProductInstalled(const wchar_t* productCode) {
    return ::MsiQueryProductStateW(productCode) == INSTALLSTATE_DEFAULT;
}

// Takes the test packages away at the end of a case, however it ended: a package installed without
// its source is uninstalled from the package itself, and what a cleaned registration left in the
// packages' folders goes too.
class TestPackagesGone {
public:
    explicit TestPackagesGone(const wchar_t* sourceGonePackage = nullptr) : sourceGonePackage(sourceGonePackage) {
        UninstallTestPackages();
    }
    ~TestPackagesGone() {
        if (sourceGonePackage) Msiexec(L"/x \"" + PackageFile(sourceGonePackage) + L"\" /qn VEXLOALLOW=1");
        UninstallTestPackages();
        const std::wstring fixture = L"C:\\ProgramData\\Vexlo Fixture";
        for (const wchar_t* folder : {L"Removal Refusing", L"Removal Shared", L"Removal Stays 1", L"Removal Stays 3",
                                      L"Removal Restarting"})
            TestSupport::RemoveTree(fixture + L"\\" + folder);
        ::RemoveDirectoryW(fixture.c_str());  // when nothing else of the fixtures is left there
    }
    TestPackagesGone(const TestPackagesGone&) = delete;
    TestPackagesGone& operator=(const TestPackagesGone&) = delete;

private:
    const wchar_t* sourceGonePackage;
};

}  // namespace

// A second product under the upgrade code of a module (listed after it, so Find records the
// module) is not the module: when the module's uninstall fails and Remove cleans its registration,
// the clean-up's own msiexec run does not reach the second product, which stays installed. Both
// roads to the clean-up: the package and source gone (1612), and a refusal (1603) forced with "Yes".
TEST(RemoveEndToEnd, TheCleanUpOfAModuleLeavesAnotherProductOfItsUpgradeCodeInstalled) {
    struct Case {
        const char* name;
        int key;
        const wchar_t* package;
        const wchar_t* productCode;
        bool withoutSource;  // package and source gone: 1612
        const wchar_t* secondPackage;
        const wchar_t* secondProductCode;
        std::vector<unsigned long> popupCodes;
    } const cases[] = {
        {"package and source gone", 1, L"e24_m1_shared.msi", k_e24_m1_shared_ProductCode, true,
         L"e24_m1_stays.msi", k_e24_m1_stays_ProductCode, {}},
        {"refused and forced", 3, L"e24_m3_refuses.msi", k_e24_m3_refuses_ProductCode, false,
         L"e24_m3_stays.msi", k_e24_m3_stays_ProductCode, {1603}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditionFixture edition(kEdition);
        edition.Install({false, true, true, false, {}});
        TestSupport::ScratchFolder scratch;
        const TestPackagesGone gone(c.withoutSource ? c.package : nullptr);
        if (c.withoutSource) {
            InstallWithoutSource(c.package, c.productCode, scratch.path());
        } else {
            ASSERT_EQ(0u, Msiexec(L"/i \"" + PackageFile(c.package) + L"\" /qn"));
        }
        ASSERT_EQ(0u, Msiexec(L"/i \"" + PackageFile(c.secondPackage) + L"\" /qn"));

        Observed observed;
        {
            Prompts prompts(observed, IDYES, false);
            ProductFinderRef finder = MakeFinder(observed);
            const FoundProductList products = FindProducts(finder);
            ASSERT_EQ(1u, products.size());
            ASSERT_EQ(c.productCode, products[0].at(1));  // the second product is not listed
            finder->Remove();
        }
        EXPECT_EQ(c.popupCodes, observed.popupCodes);
        const std::wstring moduleName = T::moduleNames.at(c.key);
        EXPECT_NE(observed.progress.end(), std::find(observed.progress.begin(), observed.progress.end(),
                                                     L"Removing component's references for " + moduleName));
        EXPECT_EQ(1, observed.finishedCalls);
        EXPECT_FALSE(ProductInstalled(c.productCode));
        EXPECT_TRUE(ProductInstalled(c.secondProductCode));
    }
}

// A module whose uninstall asks for a restart (msiexec removes it and answers 3010) is uninstalled:
// no popup, no clean-up, and Remove goes on to its end. The finished callback lists the module with
// 3010, as what waits for the restart; nothing is scheduled at the restart under its name.
TEST(RemoveEndToEnd, AModuleWhoseUninstallAsksForTheRestartIsUninstalledAndListedAsWaitingForIt) {
    EditionFixture edition(kEdition);
    edition.Install({false, true, true, false, {}});
    const TestPackagesGone gone;
    ASSERT_EQ(0u, Msiexec(L"/i \"" + PackageFile(L"e24_m1_reboot.msi") + L"\" /qn"));
    const std::wstring moduleName = T::moduleNames.at(1);

    Observed observed;
    {
        Prompts prompts(observed, IDYES, false);
        FindAndRemove(MakeFinder(observed));
    }
    EXPECT_TRUE(observed.popupCodes.empty());
    const std::vector<std::wstring> progress(observed.progress.begin() + 2, observed.progress.end());  // after Find's
    EXPECT_EQ((std::vector<std::wstring>{L"Uninstalling: " + moduleName, L"Removing files...",
                                         L"Removing registry keys..."}),
              progress);
    EXPECT_EQ(1, observed.finishedCalls);
    EXPECT_EQ((FailureMap{{ModuleEntry(moduleName), RemovalTool::kDeletedAtRestart}}), observed.failures);
    EXPECT_FALSE(ProductInstalled(k_e24_m1_reboot_ProductCode));
    EXPECT_FALSE(PathExists(L"C:\\ProgramData\\Vexlo Fixture\\Removal Restarting\\shared.txt"));
    EXPECT_FALSE(PathExists(GetProductProgramFilesFolder<kEdition>()));
    // Nothing of the edition, its module or the module's folder is scheduled for the restart.
    for (const std::wstring& name : {T::productName, moduleName, std::wstring(L"Vexlo Fixture\\Removal Restarting")})
        EXPECT_EQ(std::vector<std::wstring>{}, PendingNaming(name)) << name;
}

namespace {

const std::wstring kInstallerUserData = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\";

// Moves root\from (64-bit view) with everything below it to root\to; false when it could not.
bool MoveKey64(const std::wstring& from, const std::wstring& to) {
    WinCommon::UniqueRegKey source = WinCommon::OpenRegistryKey(HKEY_LOCAL_MACHINE, from, KEY_READ | KEY_WOW64_64KEY);
    if (!source) return false;
    WinCommon::UniqueRegKey target;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                          target.put(), nullptr) != ERROR_SUCCESS) {
        target.release();
        return false;
    }
    return ::RegCopyTreeW(source.get(), nullptr, target.get()) == ERROR_SUCCESS &&
           WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, from, true) == ERROR_SUCCESS;
}

// Module 1's package installed for the machine, then laid out as a product installed per user
// for another account: its product key under the machine's classes moved aside, and its UserData
// key moved from the machine's id (S-1-5-18) under another user's. Windows answers ABSENT for such
// a product and Wine -1, msiexec cannot uninstall it, and its upgrade code still lists it, so Find
// does. With `keyRefusesCleanUp`, the moved UserData key lets only SYSTEM in: the clean-up of the
// registration cannot take it. When the object goes, nothing of the product is left: its
// registration (the keys moved aside, the other user's id, its components' values), its uninstall
// entry and its cached package (its files go with TestPackagesGone).
class InstalledForAnotherAccount {
public:
    explicit InstalledForAnotherAccount(bool keyRefusesCleanUp)
        : packed_(PackGuid(k_e24_m1_shared_ProductCode)),
          aside_(L"Software\\" + TestSupport::UniqueName(L"VexloAside-")),
          otherUser_(kInstallerUserData + TestSupport::UniqueName(L"S-1-5-21-")),
          keyRefusesCleanUp_(keyRefusesCleanUp) {
        if (Msiexec(L"/i \"" + PackageFile(L"e24_m1_shared.msi") + L"\" /qn") != 0)
            throw std::runtime_error("the package did not install");
        components_ = GetProductComponents(k_e24_m1_shared_ProductCode);
        wchar_t cached[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (::MsiGetProductInfoW(k_e24_m1_shared_ProductCode, INSTALLPROPERTY_LOCALPACKAGE, cached, &size) == 0)
            cachedPackage_ = cached;
        if (!MoveKey64(L"Software\\Classes\\Installer\\Products\\" + packed_, aside_ + L"\\" + packed_) ||
            !MoveKey64(kInstallerUserData + L"S-1-5-18\\Products\\" + packed_, otherUserProduct()))
            throw std::runtime_error("the registration could not be moved");
        if (keyRefusesCleanUp_ &&
            TestSupport::SetKeyDacl(HKEY_LOCAL_MACHINE, otherUserProduct(), KEY_WOW64_64KEY, L"D:P(A;;KA;;;SY)") != 0)
            throw std::runtime_error("the key's DACL could not be set");
    }
    ~InstalledForAnotherAccount() {
        if (keyRefusesCleanUp_)  // the key's owner may always change its DACL
            TestSupport::SetKeyDacl(HKEY_LOCAL_MACHINE, otherUserProduct(), KEY_WOW64_64KEY, L"D:(A;;KA;;;WD)");
        WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, aside_, true);
        WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, otherUser_, true);
        UserDataSearchCache cache;
        CleanMsiRegistration(packed_, PackGuid(T::upgradeCodes.at(1)), components_, cache);
        DeleteProductUninstallEntry(k_e24_m1_shared_ProductCode);
        if (!cachedPackage_.empty()) ::DeleteFileW(cachedPackage_.c_str());
    }
    InstalledForAnotherAccount(const InstalledForAnotherAccount&) = delete;
    InstalledForAnotherAccount& operator=(const InstalledForAnotherAccount&) = delete;

private:
    std::wstring otherUserProduct() const { return otherUser_ + L"\\Products\\" + packed_; }

    std::wstring packed_, aside_, otherUser_;
    bool keyRefusesCleanUp_;
    ComponentList components_;
    std::wstring cachedPackage_;
};

}  // namespace

// A module whose product is still registered but not installed for this account (installed for
// another one) is never taken for uninstalled: msiexec runs on its product code and its error
// (1605 under Wine) opens the popup. "No" stops Remove with the code. "Yes" cleans its registration
// and the removal goes on, and a new Find lists the module no more; when a key of its registration
// refuses the clean-up, its uninstall still fails and the module is listed with msiexec's code.
TEST(RemoveEndToEnd, AModuleInstalledForAnotherAccountIsAskedAboutNeverSkipped) {
    struct Case {
        const char* name;
        int answer;
        bool keyRefusesCleanUp;
    } const cases[] = {
        {"Yes: its registration is cleaned", IDYES, false},
        {"No: Remove stops with the code", IDNO, false},
        {"Yes, but a key of its registration refuses the clean-up", IDYES, true},
    };
    const std::wstring moduleName = T::moduleNames.at(1);
    constexpr unsigned long kUnknownProduct = ERROR_UNKNOWN_PRODUCT;  // msiexec's answer under Wine: 1605
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditionFixture edition(kEdition);
        edition.Install({false, true, true, false, {}});
        const TestPackagesGone gone;
        const InstalledForAnotherAccount layout(c.keyRefusesCleanUp);
        ASSERT_NE(INSTALLSTATE_DEFAULT, ::MsiQueryProductStateW(k_e24_m1_shared_ProductCode));

        Observed observed;
        std::vector<unsigned int> thrown;
        {
            Prompts prompts(observed, c.answer, false);
            ProductFinderRef finder = MakeFinder(observed);
            const FoundProductList products = FindProducts(finder);
            ASSERT_EQ(1u, products.size());
            ASSERT_EQ(k_e24_m1_shared_ProductCode, products[0].at(1));
            try {
                finder->Remove();
            } catch (unsigned int code) {
                thrown.push_back(code);
            }
        }
        EXPECT_EQ(std::vector<unsigned long>{kUnknownProduct}, observed.popupCodes);
        if (c.answer == IDNO) {
            EXPECT_EQ(std::vector<unsigned int>{kUnknownProduct}, thrown);
            EXPECT_EQ(0, observed.finishedCalls);
            continue;
        }
        EXPECT_TRUE(thrown.empty());
        EXPECT_EQ(1, observed.finishedCalls);
        EXPECT_NE(observed.progress.end(), std::find(observed.progress.begin(), observed.progress.end(),
                                                     L"Removing component's references for " + moduleName));
        const FailureMap moduleLeft = {{ModuleEntry(moduleName), kUnknownProduct}};
        EXPECT_EQ(c.keyRefusesCleanUp ? moduleLeft : FailureMap{}, observed.failures);

        Observed after;
        EXPECT_TRUE(FindProducts(MakeFinder(after)).empty());
    }
}

namespace {

// A key made for a test with the keys on its way that were not there; they go when the object
// goes, the keys on the way only while empty (another test's keys may have come meanwhile).
class MadeKey {
public:
    MadeKey(HKEY root, const std::wstring& path, REGSAM view) : root_(root), view_(view) {
        const auto parent = [](const std::wstring& key) {
            const std::wstring::size_type cut = key.find_last_of(L'\\');
            return cut == std::wstring::npos ? std::wstring() : key.substr(0, cut);
        };
        for (std::wstring way = path; !way.empty() && !TestSupport::KeyExists(root, way, view); way = parent(way))
            made_.push_back(way);
        TestSupport::CreateKey(root, path, view);
    }
    ~MadeKey() {
        if (made_.empty()) return;
        if (view_)
            WinCommon::DeleteRegistryKeyRecursiveEx(root_, made_.front(), view_ == KEY_WOW64_64KEY);
        else
            WinCommon::DeleteRegistryKeyRecursive(root_, made_.front());
        for (const std::wstring& key : made_) ::RegDeleteKeyExW(root_, key.c_str(), view_, 0);  // only while empty
    }
    MadeKey(const MadeKey&) = delete;
    MadeKey& operator=(const MadeKey&) = delete;

private:
    HKEY root_;
    REGSAM view_;
    std::vector<std::wstring> made_;  // deepest first
};

}  // namespace

// What keeps a product registered, so that msiexec runs on it and answers for it: each place of
// its registration that the clean-up deletes, alone (a key that keeps this process out too). Not
// another product's value under the upgrade code, nor a value of the product under a component,
// which Windows Installer itself may leave after an uninstall. A made-up product in the real keys.
TEST(IsProductRegistered, EachPlaceThatTheCleanUpDeletesKeepsTheProductRegistered) {
    const std::wstring product = L"{" + TestSupport::UniqueName(L"") + L"}";
    const std::wstring upgrade = L"{" + TestSupport::UniqueName(L"") + L"}";
    const std::wstring packed = PackGuid(product), packedUpgrade = PackGuid(upgrade);
    const std::wstring classes = L"Software\\Classes\\Installer\\";
    const std::wstring upgradeCodes = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";
    const std::wstring otherUser = kInstallerUserData + TestSupport::UniqueName(L"S-1-5-21-");
    struct Case {
        const char* name;
        HKEY root;
        REGSAM view;
        std::wstring key;
        std::wstring value;  // empty: the key alone
        bool systemOnly;
        bool registered;
    } const cases[] = {
        {"machine's product key", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, classes + L"Products\\" + packed, L"", false, true},
        {"machine's features key", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, classes + L"Features\\" + packed, L"", false, true},
        {"user's product key", HKEY_CURRENT_USER, 0, classes + L"Products\\" + packed, L"", false, true},
        {"user's features key", HKEY_CURRENT_USER, 0, classes + L"Features\\" + packed, L"", false, true},
        {"value under the classes' upgrade code", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY,
         classes + L"UpgradeCodes\\" + packedUpgrade, packed, false, true},
        {"value under the installer's upgrade code (a related product)", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY,
         upgradeCodes + packedUpgrade, packed, false, true},
        {"product key under another user's id", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, otherUser + L"\\Products\\" + packed,
         L"", false, true},
        {"that key letting only SYSTEM in", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, otherUser + L"\\Products\\" + packed,
         L"", true, true},
        {"another product's value under the upgrade code", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY,
         upgradeCodes + packedUpgrade, PackGuid(L"{" + TestSupport::UniqueName(L"") + L"}"), false, false},
        {"the product's value under a component", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY,
         kInstallerUserData + L"S-1-5-18\\Components\\" + PackGuid(L"{" + TestSupport::UniqueName(L"") + L"}"), packed,
         false, false},
    };
    EXPECT_FALSE(IsProductRegistered(product, upgrade));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const MadeKey made(c.root, c.key, c.view);
            if (!c.value.empty()) TestSupport::SetStringValue(c.root, c.key, c.value, L"", c.view);
            if (c.systemOnly) {
                ASSERT_EQ(0, TestSupport::SetKeyDacl(c.root, c.key, c.view, L"D:P(A;;KA;;;SY)"));
                EXPECT_FALSE(TestSupport::KeyExists(c.root, c.key, c.view));  // to this process's eyes
            }
            EXPECT_EQ(c.registered, IsProductRegistered(product, upgrade));
            if (c.systemOnly) TestSupport::SetKeyDacl(c.root, c.key, c.view, L"D:(A;;KA;;;WD)");
        }
        EXPECT_FALSE(IsProductRegistered(product, upgrade));
        EXPECT_FALSE(TestSupport::KeyExists(c.root, c.key, c.view));
    }
}
