// The layout of the user's classes as Windows has them (testsupport's WindowsUserClassesLayout),
// which the tests of the user's classes rely on: a run stopped anywhere on the way in or out of it,
// or one whose emptying of the plain key fails half-way, loses nothing of the prefix's classes.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "testsupport/SystemOnlyKey.h"
#include "testsupport/TestSupport.h"

namespace {

const std::wstring kUserClasses = L"Software\\Classes";

// Everything below a key, by path relative to it ("" for the key itself): each key's values with
// their types and data. A link is recorded with its one value and never followed.
struct KeyContents {
    bool link = false;
    std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>> values;
    bool operator==(const KeyContents& other) const { return link == other.link && values == other.values; }
};
using Tree = std::map<std::wstring, KeyContents>;

void ReadTree(HKEY key, const std::wstring& path, Tree& tree) {
    KeyContents& contents = tree[path];
    contents.link = WinCommon::IsRegistryLink(key);
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD nameLength = 16384, type = REG_NONE, size = 0;
        if (::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::vector<BYTE> data(size);
        nameLength = 16384;
        if (::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        data.resize(size);
        contents.values[name] = {type, data};
    }
    if (contents.link) return;
    for (DWORD index = 0;; ++index) {
        wchar_t child[256];
        DWORD childLength = 256;
        if (::RegEnumKeyExW(key, index, child, &childLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        WinCommon::UniqueRegKey sub;
        if (::RegOpenKeyExW(key, child, REG_OPTION_OPEN_LINK, KEY_READ, sub.put()) != ERROR_SUCCESS) {
            tree[(path.empty() ? L"" : path + L"\\") + child + L" (cannot be read)"];
            continue;
        }
        ReadTree(sub.get(), (path.empty() ? L"" : path + L"\\") + child, tree);
    }
}

// The user's classes as they lie in the plain key HKEY_CURRENT_USER\Software\Classes (itself, not
// followed when it is a link); empty when there is none.
Tree ReadUserClasses() {
    Tree tree;
    WinCommon::UniqueRegKey classes;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kUserClasses.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, classes.put()) ==
        ERROR_SUCCESS)
        ReadTree(classes.get(), L"", tree);
    return tree;
}

// Writes the tree below root\at, adding to what is there (parents sort before their children).
void WriteTree(HKEY root, const std::wstring& at, const Tree& tree) {
    for (const auto& [path, contents] : tree) {
        WinCommon::UniqueRegKey key;
        const DWORD options = contents.link ? REG_OPTION_CREATE_LINK : 0;
        if (::RegCreateKeyExW(root, (path.empty() ? at : at + L"\\" + path).c_str(), 0, nullptr, options,
                              KEY_READ | KEY_WRITE | (contents.link ? KEY_CREATE_LINK : 0), nullptr, key.put(),
                              nullptr) != ERROR_SUCCESS)
            continue;
        for (const auto& [name, value] : contents.values)
            ::RegSetValueExW(key.get(), name.c_str(), 0, value.first, value.second.data(),
                             static_cast<DWORD>(value.second.size()));
    }
}

// What `after` lost or gained against `before`, one line each.
std::vector<std::wstring> Differences(const Tree& before, const Tree& after) {
    std::vector<std::wstring> lines;
    for (const auto& [path, contents] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            lines.push_back(L"lost key " + path);
        } else if (!(found->second == contents)) {
            lines.push_back(L"changed values of " + path);
        }
    }
    for (const auto& [path, contents] : after)
        if (before.find(path) == before.end()) lines.push_back(L"new key " + path);
    return lines;
}

bool UserClassesKeyIsLink() {
    const WinCommon::UniqueRegKey classes = WinCommon::OpenRegistryKeyOrLink(HKEY_CURRENT_USER, L"Software", KEY_READ);
    WinCommon::UniqueRegKey key;
    return classes &&
           ::RegOpenKeyExW(classes.get(), L"Classes", REG_OPTION_OPEN_LINK, KEY_READ, key.put()) == ERROR_SUCCESS &&
           WinCommon::IsRegistryLink(key.get());
}

// Marker classes planted in the user's plain classes key under a scratch name, and the prefix's
// classes as they then are. When the object goes, the classes are put back as they were, from
// that record, whatever a failing layout did to them, and the marker goes.
class PlantedClasses {
public:
    explicit PlantedClasses(const std::wstring& hive) : hive_(hive) {
        const std::wstring key = kUserClasses + L"\\" + marker;
        TestSupport::SetStringValue(HKEY_CURRENT_USER, key, L"", L"Vexlo test marker");
        TestSupport::SetStringValue(HKEY_CURRENT_USER, key, L"AppUserModelID", L"Vexlo.Test");
        TestSupport::SetStringValue(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", L"", L"\"x.exe\" \"%1\"");
        TestSupport::CreateKey(HKEY_CURRENT_USER, key + L"\\shell\\print\\command");
        TestSupport::SetStringValue(HKEY_CURRENT_USER, key + L"\\DefaultIcon", L"", L"x.exe,0");
    }
    ~PlantedClasses() {
        PutBack();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, (kUserClasses + L"\\" + marker).c_str());
        if (!existed_) ::RegDeleteKeyW(HKEY_CURRENT_USER, kUserClasses.c_str());  // fails while not empty
    }
    PlantedClasses(const PlantedClasses&) = delete;
    PlantedClasses& operator=(const PlantedClasses&) = delete;

    // Takes the record of the classes as they are now.
    void Record() { before = ReadUserClasses(); }
    // The classes as recorded, in the plain key; no link and no stand-in left.
    void PutBack() const {
        if (const WinCommon::UniqueRegKey software =
                WinCommon::OpenRegistryKeyOrLink(HKEY_CURRENT_USER, L"Software", KEY_READ)) {
            WinCommon::UniqueRegKey link;
            if (::RegOpenKeyExW(software.get(), L"Classes", REG_OPTION_OPEN_LINK, KEY_READ | DELETE, link.put()) ==
                    ERROR_SUCCESS &&
                WinCommon::IsRegistryLink(link.get()))
                WinCommon::DeleteOpenKey(link.get());
        }
        WriteTree(HKEY_CURRENT_USER, kUserClasses, before);
        WinCommon::DeleteRegistryKeyRecursive(HKEY_USERS, hive_);
    }

    const std::wstring marker = TestSupport::UniqueName(L"VexloTest-");
    Tree before;

private:
    const bool existed_ = TestSupport::KeyExists(HKEY_CURRENT_USER, kUserClasses);
    std::wstring hive_;
};

// What a run stopped at one point of the layout's way in or out leaves, made from the plain key
// that holds everything (the stand-in for the hive is `hive`, the marker's key `marker`).
struct Interruption {
    const char* name;
    void (*arrange)(const std::wstring& hive, const std::wstring& marker, const Tree& classes);
};

void DeletePlainKey() { ASSERT_EQ(ERROR_SUCCESS, ::RegDeleteTreeW(HKEY_CURRENT_USER, kUserClasses.c_str())); }

void LinkToStandIn(const std::wstring& hive) {
    WinCommon::UniqueRegKey link;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kUserClasses.c_str(), 0, nullptr,
                                               REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr,
                                               link.put(), nullptr));
    const std::wstring target = TestSupport::RegistryNativeName(HKEY_USERS, hive);
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                                              reinterpret_cast<const BYTE*>(target.data()),
                                              static_cast<DWORD>(target.size() * sizeof(wchar_t))));
}

const Interruption kInterruptions[] = {
    {"the plain key emptied half-way",
     [](const std::wstring& hive, const std::wstring& marker, const Tree& classes) {
         WriteTree(HKEY_USERS, hive, classes);
         const std::wstring key = kUserClasses + L"\\" + marker;
         ASSERT_EQ(ERROR_SUCCESS, ::RegDeleteTreeW(HKEY_CURRENT_USER, (key + L"\\shell").c_str()));
         // By name from HKEY_CURRENT_USER, not by the tool's walks: those would start at the stand-in.
         WinCommon::UniqueRegKey plain;
         ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, plain.put()));
         ASSERT_EQ(ERROR_SUCCESS, ::RegDeleteValueW(plain.get(), L"AppUserModelID"));
     }},
    {"the plain key filled again half-way",
     [](const std::wstring& hive, const std::wstring& marker, const Tree& classes) {
         WriteTree(HKEY_USERS, hive, classes);
         ASSERT_EQ(ERROR_SUCCESS, ::RegDeleteTreeW(HKEY_CURRENT_USER, (kUserClasses + L"\\" + marker).c_str()));
     }},
    {"the plain key emptied, no link yet",
     [](const std::wstring& hive, const std::wstring&, const Tree& classes) {
         WriteTree(HKEY_USERS, hive, classes);
         DeletePlainKey();
     }},
    {"the link in place",
     [](const std::wstring& hive, const std::wstring&, const Tree& classes) {
         WriteTree(HKEY_USERS, hive, classes);
         DeletePlainKey();
         LinkToStandIn(hive);
     }},
    {"the stand-in filled half-way",
     [](const std::wstring& hive, const std::wstring& marker, const Tree& classes) {
         WriteTree(HKEY_USERS, hive, classes);
         ASSERT_EQ(ERROR_SUCCESS, ::RegDeleteTreeW(HKEY_USERS, (hive + L"\\" + marker + L"\\shell").c_str()));
     }},
};

// The name of the stand-in for the user's classes hive, from one plain round trip of the layout.
std::wstring StandInName() { return TestSupport::WindowsUserClassesLayout().hive(); }

// A key whose DACL denies everyone the right to delete it (and lets them read, write and change
// the DACL), so that the layout's emptying of the plain key stops half-way; deletable again when
// the object goes. Wine deletes a key whose DACL merely grants no DELETE: the deny entry is needed.
class UndeletableKey {
public:
    explicit UndeletableKey(const std::wstring& path) : path_(path) {
        TestSupport::CreateKey(HKEY_CURRENT_USER, path_);
        SetDacl(L"D:P(D;;SD;;;WD)(A;;KRKWWD;;;WD)");
    }
    ~UndeletableKey() { SetDacl(L"D:(A;;KA;;;WD)"); }
    UndeletableKey(const UndeletableKey&) = delete;
    UndeletableKey& operator=(const UndeletableKey&) = delete;

private:
    void SetDacl(const wchar_t* sddl) const {
        ASSERT_EQ(ERROR_SUCCESS, TestSupport::SetKeyDacl(HKEY_CURRENT_USER, path_, 0, sddl));
    }
    std::wstring path_;
};

}  // namespace

// Whatever point a run was stopped at, the next layout takes up the classes where they lie and
// puts them all back in the plain key when it goes: the stand-in is merged into the plain key
// before it is deleted, never deleted while it holds the only copy.
TEST(WindowsUserClassesLayout, MendsAnInterruptedRunWithoutLosingTheUsersClasses) {
    const std::wstring hive = StandInName();
    PlantedClasses planted(hive);
    planted.Record();
    ASSERT_EQ(1u, planted.before.count(planted.marker + L"\\shell\\open\\command"));
    for (const Interruption& interruption : kInterruptions) {
        SCOPED_TRACE(interruption.name);
        interruption.arrange(hive, planted.marker, planted.before);
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_NO_THROW({
            const TestSupport::WindowsUserClassesLayout layout;
            // Laid out, the marker lies in the stand-in, and the user's classes lead there.
            EXPECT_TRUE(TestSupport::KeyExists(HKEY_USERS, hive + L"\\" + planted.marker + L"\\shell\\open\\command"));
            EXPECT_TRUE(UserClassesKeyIsLink());
        });
        EXPECT_FALSE(UserClassesKeyIsLink());
        EXPECT_FALSE(TestSupport::KeyExists(HKEY_USERS, hive));
        EXPECT_EQ(std::vector<std::wstring>{}, Differences(planted.before, ReadUserClasses()));
        planted.PutBack();  // the next row starts from the classes as recorded, whatever this one did
    }
}

// The plain key cannot be emptied (a key in it may not be deleted): the layout refuses, and the
// classes it had already deleted come back from the stand-in before the stand-in goes.
TEST(WindowsUserClassesLayout, AnEmptyingThatFailsHalfWayLosesNothing) {
    const std::wstring hive = StandInName();
    PlantedClasses planted(hive);
    const UndeletableKey undeletable(kUserClasses + L"\\" + planted.marker + L"\\Undeletable");
    planted.Record();
    ASSERT_EQ(1u, planted.before.count(planted.marker + L"\\Undeletable"));
    try {
        const TestSupport::WindowsUserClassesLayout layout;
        ADD_FAILURE() << "laid out over a key that cannot be deleted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("cannot empty the user's classes", error.what());
    }
    EXPECT_FALSE(UserClassesKeyIsLink());
    EXPECT_FALSE(TestSupport::KeyExists(HKEY_USERS, hive));
    EXPECT_EQ(std::vector<std::wstring>{}, Differences(planted.before, ReadUserClasses()));
}
