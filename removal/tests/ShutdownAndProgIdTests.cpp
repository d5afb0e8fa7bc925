#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "removal/EditionShutdown.h"
#include "removal/ProgIdRemover.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/TestSupport.h"

using namespace RemovalTool;
using namespace RemovalTestUtil;

// The program's path is quoted, so a path with blanks stays one argument.
TEST(ShutdownCommand, QuotesTheProgramPath) {
    EXPECT_EQ(L"\"D:\\X Y\\vexlo.exe\" --command --shutdown-apps --shutdown-complete --shutdown-timeout 10101",
              MakeShutdownCommandLine(L"D:\\X Y\\vexlo.exe"));
}

TEST(FindShutdownProgram, TakesTheInstallFolderWithOrWithoutTrailingBackslash) {
    TestSupport::ScratchFolder scratch;
    const std::wstring folder = scratch.path() + L"\\Apps\\PDF Vexlo 20";
    const std::wstring exe = TestSupport::UniqueName(L"vx") + L".exe";
    CopyStandIn(L"removal_test_waiter.exe", folder + L"\\" + exe);
    TestSupport::ScratchKey key(HKEY_LOCAL_MACHINE, L"Software");
    for (const std::wstring& value : {folder, folder + L"\\"}) {
        TestSupport::SetStringValue(HKEY_LOCAL_MACHINE, key.path(), L"INSTALL_FOLDER", value);
        EXPECT_EQ(folder + L"\\" + exe, FindShutdownProgram(key.path(), exe, {folder})) << value;
        // An installation folder outside the edition's program folders is not run from.
        EXPECT_EQ(L"", FindShutdownProgram(key.path(), exe, {scratch.path() + L"\\Program Files\\PDF Vexlo 20\\"}))
            << value;
    }
    // A folder without the program, and no such process running: nothing to run.
    TestSupport::SetStringValue(HKEY_LOCAL_MACHINE, key.path(), L"INSTALL_FOLDER", scratch.path());
    EXPECT_EQ(L"", FindShutdownProgram(key.path(), exe, {scratch.path() + L"\\"}));
}

// A copy that a user starts from a folder of their own, even one named like the edition, is never
// run by the elevated tool; one in the edition's program folders is.
TEST(FindShutdownProgram, RunningProgramCountsOnlyInsideTheEditionsProgramFolders) {
    TestSupport::ScratchFolder scratch;
    const std::wstring exe = TestSupport::UniqueName(L"vx") + L".exe";
    const std::wstring ownFolder = scratch.path() + L"\\Program Files\\PDF Vexlo 20\\";
    const std::wstring outside = scratch.path() + L"\\Users\\me\\PDF Vexlo 20\\" + exe;
    CopyStandIn(L"removal_test_waiter64.exe", outside);
    auto process = StartProgram(outside);
    const std::wstring missingKey = L"Software\\" + TestSupport::UniqueName(L"NoKey-");
    EXPECT_EQ(L"", FindShutdownProgram(missingKey, exe, {ownFolder}));

    const std::wstring inside = ownFolder + L"X Y\\" + exe;
    CopyStandIn(L"removal_test_waiter64.exe", inside);
    auto insideProcess = StartProgram(inside);
    EXPECT_EQ(0, _wcsicmp(inside.c_str(), FindShutdownProgram(missingKey, exe, {ownFolder}).c_str()));
    ::TerminateProcess(process.get(), 0);
    ::TerminateProcess(insideProcess.get(), 0);
    ::WaitForSingleObject(process.get(), 5000);
    ::WaitForSingleObject(insideProcess.get(), 5000);
}

namespace {

// Where a class is registered: through the merged view as an installer writes it, or in one of
// the trees it merges.
struct ClassPlace {
    const char* name;
    HKEY root;
    const wchar_t* parent;  // of the class key
    REGSAM view;
};
const ClassPlace kClassPlaces[] = {
    {"merged view", HKEY_CLASSES_ROOT, L"", 0},
    {"user's classes", HKEY_CURRENT_USER, L"Software\\Classes\\", 0},
    {"machine's classes", HKEY_LOCAL_MACHINE, L"Software\\Classes\\", KEY_WOW64_64KEY},
};

// Wine's prefix has no HKEY_CURRENT_USER\Software\Classes until a class is registered there: a
// test that makes it takes it away again, once it is empty.
struct UserClassesKeyRestored {
    const bool existed = TestSupport::KeyExists(HKEY_CURRENT_USER, L"Software\\Classes");
    ~UserClassesKeyRestored() {
        if (!existed) ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes");  // fails while not empty
    }
};

// How the user's classes lie: in a plain key, as Wine keeps them, or in their own hive behind the
// link that Windows makes at HKEY_CURRENT_USER\Software\Classes.
struct UserClassesLayout {
    const char* name;
    bool asOnWindows;
};
const UserClassesLayout kUserClassesLayouts[] = {{"plain key", false}, {"Windows' link to the hive", true}};

// The layout while the object lives.
struct UserClassesLaidOut {
    explicit UserClassesLaidOut(const UserClassesLayout& layout) {
        if (layout.asOnWindows) windows = std::make_unique<TestSupport::WindowsUserClassesLayout>();
    }
    // Whether the user's classes hold the key (in the hive where Windows keeps them); the name
    // through HKEY_CURRENT_USER leads there too.
    bool HoldsKey(const std::wstring& path) const {
        return windows ? TestSupport::KeyExists(HKEY_USERS, windows->hive() + L"\\" + path)
                       : TestSupport::KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + path);
    }
    std::unique_ptr<TestSupport::WindowsUserClassesLayout> windows;
};

// A class key with its verbs, a value and another sub-key.
void PlantClass(HKEY root, const std::wstring& key, REGSAM view) {
    TestSupport::SetStringValue(root, key + L"\\shell\\open\\command", L"", L"\"x.exe\" \"%1\"", view);
    TestSupport::CreateKey(root, key + L"\\shell\\print\\command", view);
    TestSupport::SetStringValue(root, key, L"AppUserModelID", L"Vexlo.App", view);
    TestSupport::CreateKey(root, key + L"\\DefaultIcon", view);
}

}  // namespace

TEST(ProgIdRemover, DeletesTheClassKeyWithItsValuesAndVerbs) {
    const UserClassesKeyRestored userClasses;
    for (const UserClassesLayout& layout : kUserClassesLayouts) {
        const UserClassesLaidOut laidOut(layout);
        for (const ClassPlace& place : kClassPlaces) {
            SCOPED_TRACE(std::string(layout.name) + ", " + place.name);
            const std::wstring progId = TestSupport::UniqueName(L"PDF Vexlo Test ");
            PlantClass(place.root, place.parent + progId, place.view);
            ASSERT_TRUE(TestSupport::KeyExists(place.root, place.parent + progId, place.view));
            ProgIdRemover(progId).Remove();
            EXPECT_FALSE(TestSupport::KeyExists(place.root, place.parent + progId, place.view));
            EXPECT_FALSE(TestSupport::KeyExists(HKEY_CLASSES_ROOT, progId));
            EXPECT_FALSE(laidOut.HoldsKey(progId));
            ProgIdRemover(progId).Remove();  // nothing left: no harm
        }
    }
}

// The user's account can make its class key, or a key on the way to a verb, a registry link to
// any key: the class is walked from each tree's own root (the user's from their classes hive,
// where Windows keeps them, not through the link to it), a class key that is a link goes alone,
// and a link on the way stops the deletion of what lies behind it, so the canary keeps its verbs
// and values. Wine's HKEY_CLASSES_ROOT shows the machine's classes only (Windows' merges in the
// user's), so the machine's links are the ones that the merged view followed before.
TEST(ProgIdRemover, ClassesBehindRegistryLinksAreNeverEntered) {
    struct Case {
        const ClassPlace& place;
        const wchar_t* link;  // below the class's parent: the class key, or its "shell" key
    } cases[] = {
        {kClassPlaces[1], L""}, {kClassPlaces[1], L"\\shell"}, {kClassPlaces[2], L""}, {kClassPlaces[2], L"\\shell"},
    };
    const UserClassesKeyRestored userClasses;
    for (const UserClassesLayout& layout : kUserClassesLayouts) {
        const UserClassesLaidOut laidOut(layout);
        for (const Case& c : cases) {
            const ClassPlace& place = c.place;
            SCOPED_TRACE(std::string(layout.name) + ", " + place.name + (*c.link ? ", shell" : ", class key"));
            const std::wstring progId = TestSupport::UniqueName(L"PDF Vexlo Test ");
            const std::wstring classKey = place.parent + progId;
            TestSupport::ScratchKey canary(place.root, L"Software", place.view);
            PlantClass(place.root, canary.path(), place.view);
            if (*c.link) TestSupport::SetStringValue(place.root, classKey, L"AppUserModelID", L"Vexlo.App", place.view);
            const std::wstring target = canary.path() + c.link;
            TestSupport::RegistryLink link(place.root, classKey + c.link,
                                           TestSupport::RegistryNativeName(place.root, target, place.view), place.view);
            ASSERT_TRUE(TestSupport::KeyExists(place.root, classKey + L"\\shell\\open\\command", place.view));

            ProgIdRemover(progId).Remove();

            EXPECT_FALSE(TestSupport::KeyExists(place.root, classKey, place.view));
            EXPECT_FALSE(laidOut.HoldsKey(progId));
            EXPECT_TRUE(TestSupport::ValueExists(place.root, canary.path(), L"AppUserModelID", place.view));
            EXPECT_TRUE(
                TestSupport::ValueExists(place.root, canary.path() + L"\\shell\\open\\command", L"", place.view));
            EXPECT_TRUE(TestSupport::KeyExists(place.root, canary.path() + L"\\shell\\print\\command", place.view));
            EXPECT_TRUE(TestSupport::KeyExists(place.root, canary.path() + L"\\DefaultIcon", place.view));
        }
    }
}
