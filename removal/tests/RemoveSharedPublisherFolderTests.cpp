// Find and Remove of one edition while another edition of the same publisher is installed: the
// publisher's AppData folder is shared, and both show and take only the edition's own part of it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "common/Utf.h"
#include "finder/IProductFinder.h"
#include "removal/FileTree.h"
#include "testsupport/TestSupport.h"
#include "testsupport/fixture/EditionFixture.h"

namespace {

bool StartsWith(const std::wstring& text, const std::wstring& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(SharedPublisherFolder, FindListsAndRemoveTakesOnlyTheEditionsOwnPart) {
    // Two editions of "Qentara", each with its files and keys (no modules: their places suffice
    // to make an edition count as installed).
    TestSupport::EditionFixture other(ProductID::PdfVexlo2020);
    TestSupport::EditionFixture edition(ProductID::PdfVexlo2019);
    other.Install({false, true, true, false, {}});
    edition.Install({false, true, true, false, {}});
    const std::wstring publisher = edition.Places().publisherFolder;
    const std::wstring own = edition.Places().ownPublisherFolder;
    ASSERT_FALSE(publisher.empty());
    ASSERT_EQ(publisher, other.Places().publisherFolder);

    ProductFinderRef finder = RemovalTool::CreateProductFinder(
        ProductID::PdfVexlo2019, [](const std::wstring&) {}, [](bool, FailureMap&) {});
    finder->Find();
    FoundFileList listed;
    finder->GetFoundFiles(listed);
    for (const std::wstring& path : listed) {
        if (StartsWith(path, publisher)) {
            EXPECT_TRUE(StartsWith(path, own)) << WinCommon::ToUtf8(path);
        }
    }
    for (const std::wstring& path : {own, own + L"settings.ini"})
        EXPECT_EQ(1, std::count(listed.begin(), listed.end(), path)) << WinCommon::ToUtf8(path);

    FoundFileList publisherContents;  // everything of the shared folder, before the removal
    RemovalTool::CollectFiles(publisher, publisherContents);

    FoundProductList products;
    finder->GetFoundProducts(products);
    finder->Remove();

    // The list that was shown is the list that went, and nothing else of the shared folder.
    for (const std::wstring& path : listed) EXPECT_FALSE(TestSupport::PathExists(path)) << WinCommon::ToUtf8(path);
    for (const std::wstring& path : publisherContents) {
        if (!StartsWith(path, own)) {
            EXPECT_TRUE(TestSupport::PathExists(path)) << WinCommon::ToUtf8(path);
        }
    }
    for (const std::wstring& path : other.Files()) {
        EXPECT_TRUE(TestSupport::PathExists(path)) << WinCommon::ToUtf8(path);
    }
}

}  // namespace
