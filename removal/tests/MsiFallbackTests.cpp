/*
 * Checks the Installer-registry helpers against real keys. PackGuid must turn a braced product
 * code into the packed form the Installer keys use. CleanMsiRegistration must remove one product's
 * entries from the machine-wide and per-user Installer keys while another product's entries stay.
 * GetProductComponents must give nothing for a code nothing has registered. The registry tests
 * write made-up products, run the cleanup, check what is gone and what survives, then delete the
 * leftovers themselves.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/Registry.h"
#include "removal/MsiFallback.h"
#include "testsupport/TestSupport.h"

using namespace RemovalTool;
using TestSupport::CreateKey;
using TestSupport::KeyExists;
using TestSupport::SetStringValue;
using TestSupport::ValueExists;

// The first group's eight digits are reversed (12345678 becomes 87654321), and so are the next two
// groups (9ABC to CBA9, DEF0 to 0FED). The last sixteen digits keep their order but swap within
// each pair (1234 to 2143). Letter case is kept, as the lowercase case shows.
TEST(PackGuid, ReversesTheGroupsAndSwapsThePairs) {
    EXPECT_EQ(L"87654321CBA90FED21436587A9CBED0F", PackGuid(L"{12345678-9ABC-DEF0-1234-56789ABCDEF0}"));
    EXPECT_EQ(L"fedcba9843218765badc0e0f10203040", PackGuid(L"{89abcdef-1234-5678-abcd-e0f001020304}"));
}

namespace {

// A made-up registration in the real Installer keys (64-bit view), under unique codes.
std::wstring PackedCode() {
    // Each role in a test gets its own name from UniqueName, used as the body of a braced code and
    // then packed.
    std::wstring guid = TestSupport::UniqueName(L"");
    return PackGuid(L"{" + guid + L"}");
}

// Every key goes through the 64-bit view, so a 32-bit build of the tests sees the same Installer
// keys as a 64-bit process.
const REGSAM kView = KEY_WOW64_64KEY;
const std::wstring kClasses = L"Software\\Classes\\Installer\\";
const std::wstring kUserData = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\";
const std::wstring kUpgrades = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";

}  // namespace

TEST(CleanMsiRegistration, RemovesOnlyThisProductsRegistration) {
    // product owns one upgrade code and one component alone, and shares a second upgrade code and
    // a second component with bystander. What only product holds must go outright; where bystander
    // also has a value, only product's value may go.
    const std::wstring product = PackedCode(), bystander = PackedCode(), upgrade = PackedCode(),
                       sharedUpgrade = PackedCode(), own = PackedCode(), shared = PackedCode();
    const std::wstring userId = TestSupport::UniqueName(L"S-1-5-21-");
    const std::wstring user = kUserData + userId;

    CreateKey(HKEY_LOCAL_MACHINE, kClasses + L"Products\\" + product, kView);
    CreateKey(HKEY_LOCAL_MACHINE, kClasses + L"Features\\" + product, kView);
    CreateKey(HKEY_LOCAL_MACHINE, kClasses + L"Products\\" + bystander, kView);
    SetStringValue(HKEY_LOCAL_MACHINE, kClasses + L"UpgradeCodes\\" + upgrade, product, L"", kView);
    SetStringValue(HKEY_LOCAL_MACHINE, kUpgrades + upgrade, product, L"", kView);
    SetStringValue(HKEY_LOCAL_MACHINE, kClasses + L"UpgradeCodes\\" + sharedUpgrade, product, L"", kView);
    SetStringValue(HKEY_LOCAL_MACHINE, kClasses + L"UpgradeCodes\\" + sharedUpgrade, bystander, L"", kView);
    CreateKey(HKEY_LOCAL_MACHINE, user + L"\\Products\\" + product + L"\\InstallProperties", kView);
    CreateKey(HKEY_LOCAL_MACHINE, user + L"\\Products\\" + bystander, kView);
    // Under a component key the value name is a packed product code and the data a file path; own
    // has product as its only client, shared has both.
    SetStringValue(HKEY_LOCAL_MACHINE, user + L"\\Components\\" + own, product, L"C:\\a.dll", kView);
    SetStringValue(HKEY_LOCAL_MACHINE, user + L"\\Components\\" + shared, product, L"C:\\b.dll", kView);
    SetStringValue(HKEY_LOCAL_MACHINE, user + L"\\Components\\" + shared, bystander, L"C:\\b.dll", kView);

    // One cache serves both calls, and the second call runs after the first has already removed
    // the product's UserData keys.
    UserDataSearchCache cache;
    CleanMsiRegistration(product, upgrade, {own, shared}, cache);
    // With no components given, this call must still take product's value out of sharedUpgrade and
    // leave bystander's value there.
    CleanMsiRegistration(product, sharedUpgrade, {}, cache);

    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"Products\\" + product, kView));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"Features\\" + product, kView));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"UpgradeCodes\\" + upgrade, kView));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUpgrades + upgrade, kView));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, user + L"\\Products\\" + product, kView));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, user + L"\\Components\\" + own, kView));
    // The bystander keeps everything: its product keys, its upgrade-code value, its component.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"Products\\" + bystander, kView));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, user + L"\\Products\\" + bystander, kView));
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, kClasses + L"UpgradeCodes\\" + sharedUpgrade, bystander, kView));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kClasses + L"UpgradeCodes\\" + sharedUpgrade, product, kView));
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, user + L"\\Components\\" + shared, bystander, kView));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, user + L"\\Components\\" + shared, product, kView));

    // The test removes what it expects to survive, so no made-up entries stay in the Installer
    // keys; deleting user also takes bystander's UserData product and the shared component.
    WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, kClasses + L"Products\\" + bystander, true);
    WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, kClasses + L"UpgradeCodes\\" + sharedUpgrade, true);
    WinCommon::DeleteRegistryKeyRecursiveEx(HKEY_LOCAL_MACHINE, user, true);
}

// HKEY_CLASSES_ROOT\Installer merges in the user's part, which the user's classes hold: it goes
// whether those lie in a plain key (Wine) or in their own hive behind the link that Windows makes
// at HKEY_CURRENT_USER\Software\Classes. A key of the product that is itself a link goes alone,
// and its target keeps what it holds; another product's keys stay.
TEST(CleanMsiRegistration, RemovesTheUsersPartFromTheUsersClasses) {
    // Remembered so that the end removes Software\Classes only if this test created it.
    const bool userClassesExisted = KeyExists(HKEY_CURRENT_USER, L"Software\\Classes");
    const std::wstring userInstaller = L"Software\\Classes\\Installer\\";
    // The same checks run once with the user's classes as a plain key and once with the Windows
    // layout, where WindowsUserClassesLayout supplies the hive under HKEY_USERS behind the link.
    for (const bool asOnWindows : {false, true}) {
        SCOPED_TRACE(asOnWindows ? "Windows' link to the hive" : "plain key");
        std::unique_ptr<TestSupport::WindowsUserClassesLayout> windows;
        if (asOnWindows) windows = std::make_unique<TestSupport::WindowsUserClassesLayout>();
        const std::wstring product = PackedCode(), linked = PackedCode(), bystander = PackedCode();
        // canary lies outside Installer, and its SourceList value keep must outlive the cleanup
        // even though a product key points at it.
        TestSupport::ScratchKey canary(HKEY_CURRENT_USER, L"Software");
        SetStringValue(HKEY_CURRENT_USER, canary.path() + L"\\SourceList", L"keep", L"canary");
        // product's keys get a value and a SourceList subkey, so removing them takes more than
        // deleting an empty key.
        for (const wchar_t* part : {L"Products\\", L"Features\\"}) {
            SetStringValue(HKEY_CURRENT_USER, userInstaller + part + product, L"ProductName", L"x");
            CreateKey(HKEY_CURRENT_USER, userInstaller + part + product + L"\\SourceList");
            CreateKey(HKEY_CURRENT_USER, userInstaller + part + bystander);
        }
        // linked's Products key is a registry link to canary, so the SourceList asserted next is
        // really canary's. Deleting linked must remove the link alone and not walk into canary.
        TestSupport::RegistryLink link(HKEY_CURRENT_USER, userInstaller + L"Products\\" + linked,
                                       TestSupport::RegistryNativeName(HKEY_CURRENT_USER, canary.path()));
        ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, userInstaller + L"Products\\" + linked + L"\\SourceList"));

        UserDataSearchCache cache;
        CleanMsiRegistration(product, L"", {}, cache);
        CleanMsiRegistration(linked, L"", {}, cache);

        for (const wchar_t* part : {L"Products\\", L"Features\\"}) {
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, userInstaller + part + product)) << part;
            if (windows) {
                // In the Windows layout the product must also be gone from the hive itself, not
                // only from the view through HKEY_CURRENT_USER.
                EXPECT_FALSE(KeyExists(HKEY_USERS, windows->hive() + L"\\Installer\\" + part + product));
            }
            EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, userInstaller + part + bystander)) << part;
            // The bystander goes right after its check so the emptied parent keys can be deleted
            // below.
            WinCommon::DeleteRegistryKeyRecursive(HKEY_CURRENT_USER, userInstaller + part + bystander);
        }
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, userInstaller + L"Products\\" + linked));
        EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, canary.path() + L"\\SourceList", L"keep"));
        for (const wchar_t* emptied : {L"Software\\Classes\\Installer\\Products", L"Software\\Classes\\Installer\\Features",
                                       L"Software\\Classes\\Installer"})
            ::RegDeleteKeyW(HKEY_CURRENT_USER, emptied);  // only while empty
    }
    if (!userClassesExisted) ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes");  // only while empty
}

// A braced code that no product registered gives an empty list.
TEST(GetProductComponents, UnknownProductHasNoComponents) {
    EXPECT_TRUE(GetProductComponents(L"{00000000-1111-2222-3333-444455556666}").empty());
}
