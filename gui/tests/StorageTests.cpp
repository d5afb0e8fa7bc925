/*
 * Checks the two storages that serve page files. SelfStorage maps a relative path under its root
 * name onto the program's embedded resources, matching case-insensitively with or without a
 * leading slash, and answers anything it cannot serve with an item of size 0 and null data.
 * FileSystemStorage joins paths under a folder root and throws: std::invalid_argument for any path
 * that would leave the root, and some exception for missing or empty files. The fixture builds
 * that folder with one file placed outside the root as the target of escape attempts.
 */
#include "gui/Storage.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using GuiFramework::FileSystemStorage;
using GuiFramework::SelfStorage;

namespace {

// Copies the item's bytes into a string; an item of size 0 gives an empty string.
std::string Text(const std::shared_ptr<GuiFramework::IStorageItem>& item) {
    return std::string(reinterpret_cast<const char*>(item->GetData()), item->GetSize());
}

}  // namespace

// The test program embeds "/VEXLO/PAGE.HTM", "/VEXLO/STYLES/STYLE.CSS" and an empty
// "/VEXLO/EMPTY.BIN" as RT_HTML resources.
TEST(SelfStorage, FindsResourcesWhateverTheCaseAndLeadingSlash) {
    SelfStorage storage(::GetModuleHandleW(nullptr), L"vexlo");
    for (const wchar_t* path : {L"page.htm", L"/page.htm", L"PAGE.HTM", L"/Page.Htm"}) {
        const auto item = storage.Open(path);
        ASSERT_NE(0u, item->GetSize()) << path;
        EXPECT_EQ(0u, Text(item).find("<html><head><title>Test Page</title>")) << path;
    }
    EXPECT_EQ("body { margin: 0 }\n", Text(storage.Open(L"styles/style.css")));
    EXPECT_EQ("body { margin: 0 }\n", Text(storage.Open(L"/styles/style.css")));
}

TEST(SelfStorage, AnswersAnEmptyItemForWhatItCannotServe) {
    SelfStorage storage(::GetModuleHandleW(nullptr), L"vexlo");
    // Naming the root again in the path does not reach the page; empty.bin is embedded but has no
    // bytes, so it reads the same as a missing one.
    for (const wchar_t* path : {L"", L"missing.htm", L"empty.bin", L"/vexlo/page.htm"}) {
        const auto item = storage.Open(path);
        // The answer is never a null pointer, only an empty item.
        ASSERT_TRUE(item) << path;
        EXPECT_EQ(0u, item->GetSize()) << path;
        EXPECT_EQ(nullptr, item->GetData()) << path;
    }
    SelfStorage otherRoot(::GetModuleHandleW(nullptr), L"other");
    // The same resource is not found under a different root name.
    EXPECT_EQ(0u, otherRoot.Open(L"page.htm")->GetSize());
}

class FileSystemStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::CreateDirectoryW((folder.path() + L"\\pages").c_str(), nullptr);
        ::CreateDirectoryW((folder.path() + L"\\pages\\styles").c_str(), nullptr);
        TestSupport::WriteFileText(folder.path() + L"\\pages\\styles\\a.css", "a { }");
        TestSupport::WriteFileText(folder.path() + L"\\pages\\index.htm", "<p>index</p>");
        // secret.txt sits in the scratch folder, one level above the root, as the target of the
        // escape attempts below.
        TestSupport::WriteFileText(folder.path() + L"\\secret.txt", "secret");
        TestSupport::WriteFileText(folder.path() + L"\\pages\\empty.htm", "");
        // Every path in the tests below is opened relative to the pages folder.
        storage.SetRoot(folder.path() + L"\\pages");
    }
    TestSupport::ScratchFolder folder;
    FileSystemStorage storage;
};

TEST_F(FileSystemStorageTest, JoinsPathsUnderTheRoot) {
    // Forward slashes, backslashes, a leading separator and a "." element all lead to the same
    // file.
    for (const wchar_t* path : {L"styles/a.css", L"/styles/a.css", L"\\styles\\a.css", L"styles/./a.css"})
        EXPECT_EQ("a { }", Text(storage.Open(path))) << path;
    EXPECT_EQ("<p>index</p>", Text(storage.Open(L"index.htm")));

    // A root given with "." and ".." elements is resolved once.
    FileSystemStorage other;
    // styles\..\. resolves back to pages, so the usual relative paths still work.
    other.SetRoot(folder.path() + L"\\pages\\styles\\..\\.");
    EXPECT_EQ("a { }", Text(other.Open(L"styles/a.css")));
}

TEST_F(FileSystemStorageTest, ThrowsForMissingAndEmptyFiles) {
    EXPECT_ANY_THROW(storage.Open(L"missing.htm"));
    // An empty file throws just as a missing one does, unlike SelfStorage, which answers an empty
    // item.
    EXPECT_ANY_THROW(storage.Open(L"empty.htm"));
}

TEST_F(FileSystemStorageTest, RefusesPathsOutsideTheRoot) {
    const std::wstring secret = folder.path() + L"\\secret.txt";
    // Each form reaches outside the root: parent elements, the absolute path, that path forced
    // onto drive C:, a drive-relative name, UNC and device-prefixed paths, and an alternate data
    // stream name.
    for (const std::wstring& path :
         {std::wstring(L"../secret.txt"), std::wstring(L"..\\secret.txt"), std::wstring(L"styles/../../secret.txt"),
          std::wstring(L"/../secret.txt"), secret, L"C:" + secret.substr(2), std::wstring(L"C:secret.txt"),
          std::wstring(L"\\\\localhost\\c$\\windows\\win.ini"), std::wstring(L"//server/share/x"),
          std::wstring(L"\\\\?\\") + secret, std::wstring(L"index.htm:stream")}) {
        // The wide path is narrowed character by character only to label a failure.
        EXPECT_THROW(storage.Open(path), std::invalid_argument) << std::string(path.begin(), path.end());
    }
    // Names that merely contain dots stay inside.
    TestSupport::WriteFileText(folder.path() + L"\\pages\\..a", "dots");
    // "..a" is a plain file name, not a parent element, so it is served.
    EXPECT_EQ("dots", Text(storage.Open(L"..a")));
}
