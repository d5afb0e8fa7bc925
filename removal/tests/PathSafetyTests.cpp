/*
 * Checks the path rules that decide which folders the remover may delete or count as a product's
 * own. These cover protected system places and their ancestors, folder-path normalisation, whether
 * an install location belongs to a product, whether a file lies inside given folders, and which
 * listed folder another folder is reached from. Folder names are compared whole and without letter
 * case. Relative, drive-relative, driveless rooted and UNC paths are refused wherever the tests
 * give them.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include "finder/PathSafety.h"
#include "testsupport/TestSupport.h"

using namespace RemovalTool;

namespace {
// The buffer starts zeroed, so a folder the shell cannot find gives an empty string.
std::wstring Special(int csidl) {
    wchar_t path[MAX_PATH] = {};
    ::SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
    return path;
}
std::wstring ShortName(const std::wstring& path) {
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD length = ::GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small;
    // either way the long path is kept.
    return length && length < MAX_PATH ? std::wstring(shortPath, length) : path;
}
}  // namespace

TEST(IsDeletableEditionFolder, RefusesSystemPlacesAndTheirAncestors) {
    const auto guarded = ProtectedFolders();
    const std::wstring programFiles = Special(CSIDL_PROGRAM_FILES);
    const std::wstring profile = Special(CSIDL_PROFILE);
    const std::wstring refused[] = {
        L"", L"C:\\", L"C:", L"c:\\\\", L"D:\\", Special(CSIDL_WINDOWS), Special(CSIDL_WINDOWS) + L"\\",
        Special(CSIDL_SYSTEM), programFiles, programFiles + L"\\", programFiles + L"\\.\\",
        programFiles + L"\\PDF Vexlo\\..", L"C:\\Program Files", profile, profile + L"\\", L"C:\\users\\",
        Special(CSIDL_COMMON_APPDATA), Special(CSIDL_APPDATA), L"\\\\server\\share\\PDF Vexlo\\",
        // The same places by their short names, as an installer may have stored them.
        ShortName(programFiles), ShortName(programFiles) + L"\\", ShortName(Special(CSIDL_COMMON_APPDATA)),
    };
    for (const std::wstring& path : refused) EXPECT_FALSE(IsDeletableEditionFolder(path, guarded)) << path;

    // A folder one level below a protected place, or outside them all, may be deleted.
    const std::wstring allowed[] = {
        programFiles + L"\\PDF Vexlo 2019\\", programFiles + L"\\PDF Vexlo 2019",
        Special(CSIDL_COMMON_APPDATA) + L"\\PDF Vexlo 2019\\", Special(CSIDL_APPDATA) + L"\\Qentara\\",
        L"C:\\Apps\\PDF Vexlo 20\\",
    };
    for (const std::wstring& path : allowed) EXPECT_TRUE(IsDeletableEditionFolder(path, guarded)) << path;
}

// Forward slashes become backslashes, repeated separators collapse and .. is resolved; a root
// keeps its one backslash and empty input stays empty.
TEST(NormalizeFolderPath, GivesTheFullPathWithOneTrailingBackslash) {
    EXPECT_EQ(L"C:\\Apps\\X\\", NormalizeFolderPath(L"C:\\Apps\\X"));
    EXPECT_EQ(L"C:\\Apps\\X\\", NormalizeFolderPath(L"C:/Apps/X//"));
    EXPECT_EQ(L"C:\\Apps\\", NormalizeFolderPath(L"C:\\Apps\\X\\.."));
    EXPECT_EQ(L"C:\\", NormalizeFolderPath(L"C:\\"));
    EXPECT_EQ(L"", NormalizeFolderPath(L""));
}

TEST(IsOwnInstallLocation, OnlyTheEditionsFoldersOrAFolderNamedAfterTheProduct) {
    const std::vector<std::wstring> own = {L"C:\\Program Files (x86)\\PDF Vexlo 2019\\",
                                           L"C:\\Program Files\\PDF Vexlo 2019\\",
                                           L"C:\\ProgramData\\PDF Vexlo 2019\\"};
    const std::vector<std::wstring> system = {L"C:\\windows\\", L"C:\\windows\\system32\\"};
    // A location is own when it lies in a listed own folder (matched without case, as the Main
    // subfolder shows) or when its last folder name equals the whole product name. It is never own
    // when relative, drive-relative, driveless, UNC, a root, empty or under a system folder.
    struct Case {
        const wchar_t* location;
        const wchar_t* product;
        bool own;
    } cases[] = {
        {L"C:\\Program Files\\PDF Vexlo 2019\\", L"PDF Vexlo 2019", true},
        {L"C:\\Program Files\\PDF Vexlo 2019", L"PDF Vexlo 2019", true},
        {L"c:\\program files (x86)\\pdf vexlo 2019\\Main\\", L"PDF Vexlo 2019", true},
        {L"D:\\Apps\\PDF Vexlo 2019\\", L"PDF Vexlo 2019", true},
        {L"D:\\Apps\\pdf vexlo 2019", L"PDF Vexlo 2019", true},
        // A folder shared with other programs, or a user's own folder.
        {L"C:\\Tools\\", L"PDF Vexlo 2019", false},
        {L"C:\\Users\\me\\Downloads\\", L"PDF Vexlo 2019", false},
        {L"C:\\Program Files\\", L"PDF Vexlo 2019", false},
        {L"C:\\Program Files\\PDF Vexlo 2019\\..\\", L"PDF Vexlo 2019", false},
        {L"C:\\Program Files\\PDF Vexlo 2019 Tools\\", L"PDF Vexlo 2019", false},
        // "PDF Vexlo 20" is the beginning of other editions' names: their folders are not its own.
        {L"D:\\Apps\\PDF Vexlo 2019\\", L"PDF Vexlo 20", false},
        {L"C:\\Program Files\\PDF Vexlo 2019\\", L"PDF Vexlo 20", true},  // listed as own above
        // Relative values name a folder only through the current folder.
        {L".", L"PDF Vexlo 2019", false},
        {L"data", L"PDF Vexlo 2019", false},
        {L"PDF Vexlo 2019", L"PDF Vexlo 2019", false},
        {L"C:PDF Vexlo 2019", L"PDF Vexlo 2019", false},
        {L"\\PDF Vexlo 2019\\", L"PDF Vexlo 2019", false},
        {L"\\\\server\\share\\PDF Vexlo 2019\\", L"PDF Vexlo 2019", false},
        // Nothing below the Windows folder, whatever its name.
        {L"C:\\windows\\system32\\drivers\\", L"PDF Vexlo 2019", false},
        {L"C:\\Windows\\PDF Vexlo 2019\\", L"PDF Vexlo 2019", false},
        {L"C:\\", L"PDF Vexlo 2019", false},
        {L"", L"PDF Vexlo 2019", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.own, IsOwnInstallLocation(c.location, own, c.product, system)) << c.location << L" / " << c.product;
}

TEST(IsPathInFolders, ComparesWholeFolderNamesWithoutLetterCase) {
    const std::vector<std::wstring> folders = {L"C:\\Program Files\\PDF Vexlo 2019\\", L"D:\\Apps\\PDF Vexlo 2019"};
    struct Case {
        const wchar_t* path;
        bool inside;
    } cases[] = {
        {L"C:\\Program Files\\PDF Vexlo 2019\\vexlo.exe", true},
        {L"c:\\program files\\pdf vexlo 2019\\bin\\vexlo.exe", true},
        {L"D:\\Apps\\PDF Vexlo 2019\\vexlo.exe", true},
        {L"\\\\?\\D:\\Apps\\PDF Vexlo 2019\\vexlo.exe", true},
        {L"C:\\Program Files\\PDF Vexlo 2020\\vexlo.exe", false},
        {L"C:\\Program Files\\PDF Vexlo 20190\\vexlo.exe", false},
        {L"C:\\Users\\me\\PDF Vexlo 2019\\vexlo.exe", false},
        {L"C:\\Program Files\\PDF Vexlo 2019\\.\\bin\\vexlo.exe", true},
        // Begins with the folder's name but steps out of it.
        {L"C:\\Program Files\\PDF Vexlo 2019\\..\\..\\Users\\me\\vexlo.exe", false},
        {L"C:\\Program Files\\PDF Vexlo 2019\\..\\vexlo.exe", false},
        {L"", false},
        {L"vexlo.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.inside, IsPathInFolders(c.path, folders)) << c.path;
    EXPECT_FALSE(IsPathInFolders(L"C:\\x\\vexlo.exe", {}));
    // Empty, root and relative entries in the folder list contain nothing.
    EXPECT_FALSE(IsPathInFolders(L"C:\\x\\vexlo.exe", {L"", L"C:\\", L"data"}));
}

TEST(TrustedParentOf, TheDeepestTrustedFolderThatHoldsTheFolderElseItsDrivesRoot) {
    const std::vector<std::wstring> trusted = {L"C:\\Program Files\\", L"C:\\ProgramData\\", L"C:\\Users\\me\\",
                                               L"C:\\Users\\me\\AppData\\Roaming\\"};
    // The result is the deepest listed folder that strictly contains the folder, in the list's own
    // spelling (c:\programdata gives C:\ProgramData\), else the drive's root. A listed folder
    // itself maps to its root, and a root, UNC or relative path gives empty.
    struct Case {
        const wchar_t* folder;
        const wchar_t* parent;
    } cases[] = {
        {L"C:\\Program Files\\PDF Vexlo 2019\\", L"C:\\Program Files\\"},
        {L"c:\\programdata\\PDF Vexlo 2019\\j\\Data\\", L"C:\\ProgramData\\"},
        {L"C:\\Users\\me\\AppData\\Roaming\\Qentara\\PDF Vexlo 2019\\", L"C:\\Users\\me\\AppData\\Roaming\\"},
        {L"C:\\Users\\me\\Tools\\", L"C:\\Users\\me\\"},
        // Install locations outside the system's places are reached from the drive's root.
        {L"D:\\Apps\\PDF Vexlo 2019\\", L"D:\\"},
        {L"C:\\Program Files Extra\\PDF Vexlo 2019\\", L"C:\\"},
        {L"C:\\Program Files\\", L"C:\\"},  // a trusted folder itself is reached from above it
        {L"C:\\", L""},
        {L"\\\\server\\share\\PDF Vexlo 2019\\", L""},
        {L"PDF Vexlo 2019\\", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.parent, TrustedParentOf(c.folder, trusted)) << c.folder;
}
