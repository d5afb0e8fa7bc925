// The edition's folder builders over given shell answers: the shell's failure cannot be made on
// request under Wine (or Windows), so these tests hand the builders their own answers.
#include <gtest/gtest.h>

#include "common/OSVersion.h"
#include "finder/FolderBuilders.h"

namespace {

using namespace RemovalTool;

// Stands for a shell query that fails for every folder.
std::wstring FailingFolder(int) { return L""; }
// Answers of a 64-bit Windows as a 32-bit process sees them: the program folder is the x86 one,
// and any CSIDL not listed here gets an empty answer.
std::wstring Windows64Folder(int csidl) {
    switch (csidl) {
    case CSIDL_PROGRAM_FILES: return L"C:\\Program Files (x86)";
    case CSIDL_COMMON_APPDATA: return L"C:\\ProgramData";
    case CSIDL_APPDATA: return L"C:\\Users\\u\\AppData\\Roaming";
    case CSIDL_COMMON_PROGRAMS: return L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_COMMON_DESKTOPDIRECTORY: return L"C:\\Users\\Public\\Desktop";
    }
    return L"";
}
// The program folder's parent also ends in " (x86)", to show which occurrence EraseX86Suffix
// removes.
std::wstring MovedProgramFiles(int csidl) {
    return csidl == CSIDL_PROGRAM_FILES ? L"D:\\Apps (x86)\\Program Files (x86)" : Windows64Folder(csidl);
}
bool Yes() { return true; }
bool No() { return false; }

// Each ShellAccess pairs a folder query with a WOW64 query; only kWindows32 answers that the
// process is not under WOW64.
constexpr ShellAccess kFailingShell{&FailingFolder, &Yes};
constexpr ShellAccess kWindows64{&Windows64Folder, &Yes};
constexpr ShellAccess kWindows32{&Windows64Folder, &No};  // same answers, not under WOW64
constexpr ShellAccess kMoved{&MovedProgramFiles, &Yes};

// Every path-giving builder of one edition, by name.
template <ProductID N>
std::vector<std::pair<const char*, std::wstring>> AllPaths(const ShellAccess& shell) {
    // The order here is the order of the expected list in PathsOn64BitWindows.
    return {
        {"ProgramFiles", GetProductProgramFilesFolder<N>(shell)},
        {"ProgramFiles64", GetProductProgramFiles64Folder<N>(shell)},
        {"CommonAppData", GetProductCommonAppDataFolder<N>(shell)},
        {"AppData", GetProductAppDataFolder<N>(shell)},
        {"Programs", GetProductProgramsFolder<N>(shell)},
        {"Publisher", GetPublisherAppDataFolder<N>(shell)},
        {"Manager", GetManagerFolder<N>(shell)},
        {"QuickLaunch", GetQuickLaunchFolder(shell)},
        {"Desktop", GetCommonDesktopFolder(shell)},
        {"DesktopShortcut", GetDesktopShortcutPath<N>(shell)},
        {"QuickLaunchShortcut", GetQuickLaunchShortcutPath<N>(shell)},
    };
}

TEST(FolderBuilders, FailedShellQueryGivesNoPathAtAll) {
    // Never "\PDF Vexlo 2016.lnk" or a bare "PDF Vexlo 2016.lnk" in the current folder.
    for (const auto& [name, path] : AllPaths<ProductID::PdfVexlo2016>(kFailingShell)) EXPECT_EQ(path, L"") << name;
    // The same holds for PdfVexlo20, with its other publisher and no Manager.
    for (const auto& [name, path] : AllPaths<ProductID::PdfVexlo20>(kFailingShell)) EXPECT_EQ(path, L"") << name;
}

TEST(FolderBuilders, PathsOn64BitWindows) {
    const auto paths = AllPaths<ProductID::PdfVexlo2016>(kWindows64);
    // Folders end in a backslash except the desktop, which comes back as the shell gave it; the
    // 64-bit folder is the x86 one without " (x86)", and the Quick Launch folder lies under the
    // roaming AppData.
    const std::vector<std::wstring> expected = {
        L"C:\\Program Files (x86)\\PDF Vexlo 2016\\",
        L"C:\\Program Files\\PDF Vexlo 2016\\",
        L"C:\\ProgramData\\PDF Vexlo 2016\\",
        L"C:\\Users\\u\\AppData\\Roaming\\PDF Vexlo 2016\\",
        L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\PDF Vexlo 2016\\",
        L"C:\\Users\\u\\AppData\\Roaming\\Qentara\\",
        L"C:\\Program Files (x86)\\PDF Vexlo 2016 Manager\\",
        L"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\",
        L"C:\\Users\\Public\\Desktop",
        L"C:\\Users\\Public\\Desktop\\PDF Vexlo 2016.lnk",
        L"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\PDF Vexlo 2016.lnk",
    };
    ASSERT_EQ(paths.size(), expected.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(paths[i].second, expected[i]) << paths[i].first;
}

TEST(FolderBuilders, EditionDifferences) {
    // Editions without a Manager module get no Manager folder.
    EXPECT_EQ(GetManagerFolder<ProductID::PdfVexlo2019>(kWindows64), L"");
    EXPECT_EQ(GetManagerFolder<ProductID::PdfVexlo20>(kWindows64), L"");
    EXPECT_EQ(GetManagerFolder<ProductID::PdfVexlo2018>(kWindows64), L"C:\\Program Files (x86)\\PDF Vexlo 2018 Manager\\");
    EXPECT_EQ(GetPublisherAppDataFolder<ProductID::PdfVexlo20>(kWindows64),
              L"C:\\Users\\u\\AppData\\Roaming\\Halvoria Software\\");
    // The registry key needs no shell: it is "Software\" followed by the product name.
    EXPECT_EQ(GetProductRegistryKey<ProductID::PdfVexlo20>(), L"Software\\PDF Vexlo 20");
    EXPECT_EQ(GetProductRegistryKey<ProductID::PdfVexlo2017>(), L"Software\\PDF Vexlo 2017");
}

TEST(FolderBuilders, ProgramFiles64) {
    // Outside WOW64 there is no separate 64-bit folder, while the 32-bit one is built as before.
    EXPECT_EQ(GetProductProgramFiles64Folder<ProductID::PdfVexlo2016>(kWindows32), L"");
    EXPECT_EQ(GetProductProgramFilesFolder<ProductID::PdfVexlo2016>(kWindows32),
              L"C:\\Program Files (x86)\\PDF Vexlo 2016\\");
    // The first " (x86)" is the one dropped, so the parent's suffix goes and the folder keeps its
    // own.
    EXPECT_EQ(GetProductProgramFiles64Folder<ProductID::PdfVexlo2016>(kMoved),
              L"D:\\Apps\\Program Files (x86)\\PDF Vexlo 2016\\");
}

TEST(FolderBuilders, EraseX86Suffix) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\Program Files (x86)", L"C:\\Program Files"},
        {L"C:\\Program Files", L"C:\\Program Files"},
        {L"D:\\Apps (x86)\\Program Files (x86)", L"D:\\Apps\\Program Files (x86)"},
        {L"C:\\Program Files (X86)", L"C:\\Program Files (X86)"},  // case-sensitive
        {L"", L""},
    };
    // Text without the suffix, including empty text, comes back unchanged.
    for (const auto& c : cases) {
        std::wstring path = c.in;
        EraseX86Suffix(path);
        EXPECT_EQ(path, c.out);
    }
}

TEST(FolderBuilders, RealShellGivesFullPaths) {
    const std::wstring programFiles = GetProductProgramFilesFolder<ProductID::PdfVexlo2016>();
    // Checked first so that the substrings below stay in range.
    ASSERT_GT(programFiles.size(), 3u);
    EXPECT_EQ(programFiles.substr(1, 2), L":\\");
    // The 16 characters are "\PDF Vexlo 2016\": one backslash, the 14-character name and another
    // backslash.
    EXPECT_EQ(programFiles.substr(programFiles.size() - 16), L"\\PDF Vexlo 2016\\");
    // Under WOW64 the 64-bit program folder is the same folder without " (x86)".
    std::wstring x86 = programFiles;
    EraseX86Suffix(x86);
    // The expected value depends on whether this test process itself runs under WOW64.
    EXPECT_EQ(GetProductProgramFiles64Folder<ProductID::PdfVexlo2016>(), Common::OSVersion::IsWow64() ? x86 : L"");
    const std::wstring desktop = GetCommonDesktopFolder();
    ASSERT_FALSE(desktop.empty());
    // The desktop folder is given without a trailing backslash, unlike the product folders.
    EXPECT_NE(desktop.back(), L'\\');
}

}  // namespace
