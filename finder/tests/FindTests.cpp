// Find against editions installed for real: Windows Installer packages through msiexec, files,
// shortcuts and registry keys (testsupport/fixture). Every case takes the "msi" lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/Registry.h"
#include "common/Utf.h"
#include "finder/Catalogue.h"
#include "finder/FolderBuilders.h"
#include "finder/IProductFinder.h"
#include "finder/ProductFinder.h"
#include "testsupport/TestSupport.h"
#include "testsupport/fixture/EditionFixture.h"

namespace {

using RemovalTool::CreateProductFinder;
using TestSupport::EditionFixture;

struct FindResult {
    std::vector<std::wstring> progress;
    FoundProductList products;
    FoundFileList files;
    FoundKeyList keys;
    bool managerMatches = false;
};

// One finder of an edition, run as the main window runs it.
class FinderRun {
public:
    explicit FinderRun(ProductID id)
        : id_(id), finder_(CreateProductFinder(id, [this](const std::wstring& text) { result_.progress.push_back(text); },
                                              [this](bool, FailureMap&) { ++removals_; })) {}

    FindResult Find() {
        result_ = FindResult();
        finder_->Find();
        finder_->GetFoundProducts(result_.products);
        finder_->GetFoundFiles(result_.files);
        finder_->GetFoundRegistryKeys(result_.keys);
        result_.managerMatches = ManagerMatches();
        return result_;
    }

    // Remove after the last Find, as the main window runs it; answers how often it finished.
    int Remove() {
        finder_->Remove();
        return removals_;
    }

private:
    template <ProductID N>
    bool ManagerMatchesOf() const {
        return static_cast<RemovalTool::ProductFinder<N>*>(finder_.get())->ManagerMatches();
    }
    bool ManagerMatches() const {
        switch (id_) {
        case ProductID::PdfVexlo2016: return ManagerMatchesOf<ProductID::PdfVexlo2016>();
        case ProductID::PdfVexlo2017: return ManagerMatchesOf<ProductID::PdfVexlo2017>();
        case ProductID::PdfVexlo2018: return ManagerMatchesOf<ProductID::PdfVexlo2018>();
        case ProductID::PdfVexlo2019: return ManagerMatchesOf<ProductID::PdfVexlo2019>();
        case ProductID::PdfVexlo2020: return ManagerMatchesOf<ProductID::PdfVexlo2020>();
        case ProductID::PdfVexlo2021: return ManagerMatchesOf<ProductID::PdfVexlo2021>();
        case ProductID::PdfVexlo20: return ManagerMatchesOf<ProductID::PdfVexlo20>();
        }
        return false;
    }

    ProductID id_;
    FindResult result_;
    int removals_ = 0;
    ProductFinderRef finder_;
};

std::vector<std::wstring> Sorted(std::vector<std::wstring> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Whether Find listed the same paths or keys as expected, in any order; when not, what it left out
// and what it listed beyond them, each on a line of its own and all of them.
::testing::AssertionResult SameEntries(const std::vector<std::wstring>& found, const std::vector<std::wstring>& expected) {
    const std::vector<std::wstring> listed = Sorted(found), wanted = Sorted(expected);
    std::vector<std::wstring> missing, extra;
    std::set_difference(wanted.begin(), wanted.end(), listed.begin(), listed.end(), std::back_inserter(missing));
    std::set_difference(listed.begin(), listed.end(), wanted.begin(), wanted.end(), std::back_inserter(extra));
    if (missing.empty() && extra.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << listed.size() << " listed, " << wanted.size() << " expected";
    const struct {
        const char* what;
        const std::vector<std::wstring>& entries;
    } parts[] = {{"missing: ", missing}, {"extra:   ", extra}};
    for (const auto& part : parts)
        for (const std::wstring& entry : part.entries) failure << "\n  " << part.what << WinCommon::ToUtf8(entry);
    return failure;
}

// "X\a.txt" and "X\sub\" both have the parent "X\".
std::wstring ParentOf(const std::wstring& path) {
    const std::size_t end = path.size() - (path.back() == L'\\' ? 2 : 1);
    return path.substr(0, path.find_last_of(L'\\', end) + 1);
}

std::size_t RankOfPrefix(const std::vector<std::wstring>& orderedPrefixes, const std::wstring& path) {
    for (std::size_t i = 0; i < orderedPrefixes.size(); ++i)
        if (path.rfind(orderedPrefixes[i], 0) == 0) return i;
    return orderedPrefixes.size();
}

void ExpectProducts(const FindResult& found, const EditionFixture& edition, bool managerListed) {
    FoundProductList expected;
    for (const TestSupport::InstalledModule& module : edition.Modules()) {
        if (module.name == edition.Places().managerName && !managerListed) continue;
        expected.push_back({module.name, module.productCode, module.version});
    }
    std::sort(expected.begin(), expected.end(), [&edition](const FoundProductRow& a, const FoundProductRow& b) {
        auto keyOf = [&edition](const FoundProductRow& row) {
            for (const auto& module : edition.Modules())
                if (module.productCode == row[1]) return module.key;
            return -1;
        };
        return keyOf(a) < keyOf(b);
    });
    EXPECT_EQ(found.products, expected);
}

void ExpectFiles(const FindResult& found, const EditionFixture& edition) {
    ASSERT_TRUE(SameEntries(found.files, edition.Files()));
    const TestSupport::EditionPlaces& places = edition.Places();
    // Shortcuts last: desktop, then Quick Launch.
    ASSERT_GE(found.files.size(), 2u);
    EXPECT_EQ(found.files[found.files.size() - 2], places.desktopShortcut);
    EXPECT_EQ(found.files.back(), places.quickLaunchShortcut);
    // Candidate folders one after another in ordinal order, each folder after its contents.
    const std::vector<std::wstring> folders = Sorted(places.folders);
    std::size_t previousRank = 0;
    for (std::size_t i = 0; i + 2 < found.files.size(); ++i) {
        const std::wstring& path = found.files[i];
        const std::size_t rank = RankOfPrefix(folders, path);
        EXPECT_GE(rank, previousRank) << WinCommon::ToUtf8(path);
        previousRank = rank;
        if (path.back() == L'\\') {
            EXPECT_EQ(path.size() - 1, path.find_last_of(L'\\')) << WinCommon::ToUtf8(path);
        }
        const auto parent = std::find(found.files.begin(), found.files.end(), ParentOf(path));
        if (parent != found.files.end()) {
            EXPECT_GT(parent - found.files.begin(), static_cast<long>(i)) << WinCommon::ToUtf8(path);
        }
    }
}

void ExpectKeys(const FindResult& found, const EditionFixture& edition) {
    ASSERT_TRUE(SameEntries(found.keys, edition.Keys()));
    const TestSupport::EditionPlaces& places = edition.Places();
    // Default user first, then the uninstall entry, the service keys in reverse, HKLM's 64-bit view,
    // HKLM, HKCU last.
    std::vector<std::wstring> groups = {L"HKEY_USERS\\", L"HKEY_LOCAL_MACHINE\\" + places.uninstallKey};
    for (auto name = places.serviceKeyNames.rbegin(); name != places.serviceKeyNames.rend(); ++name)
        groups.push_back(L"HKEY_LOCAL_MACHINE\\" + ServicesRootKey + L"\\" + *name);
    groups.push_back(L"HKEY_LOCAL_MACHINE (64-bit)\\Software\\");
    groups.push_back(L"HKEY_LOCAL_MACHINE\\Software\\");
    groups.push_back(L"HKEY_CURRENT_USER\\");
    std::size_t previousRank = 0;
    for (std::size_t i = 0; i < found.keys.size(); ++i) {
        const std::wstring& key = found.keys[i];
        const std::size_t rank = RankOfPrefix(groups, key);
        EXPECT_GE(rank, previousRank) << WinCommon::ToUtf8(key);
        previousRank = rank;
        const std::wstring parent = key.substr(0, key.find_last_of(L'\\'));
        const auto at = std::find(found.keys.begin(), found.keys.end(), parent);
        if (at != found.keys.end()) {
            EXPECT_GT(at - found.keys.begin(), static_cast<long>(i)) << WinCommon::ToUtf8(key);
        }
    }
}

void ExpectNothingFound(const FindResult& found) {
    EXPECT_TRUE(found.products.empty());
    EXPECT_TRUE(found.files.empty());
    EXPECT_TRUE(found.keys.empty());
    EXPECT_TRUE(found.managerMatches);
}

const std::vector<std::wstring> kProgressTexts = {L"Searching in file system...", L"Searching in registry..."};

// The publisher's folder is shared by the editions of one publisher, and whether another of them
// is on the machine decides how much of it Find lists: what an earlier run left of another edition
// (its modules, program folder or uninstall entry, or its part of the folder) would change the
// list. A test killed at its time limit leaves its edition installed, its clean-up never run. The
// cases hold the editions' locks: they take the publisher's other editions away first.
void RemoveOtherEditionsOfThePublisher(ProductID id) {
    const std::wstring publisher = Catalogue::Record(id).publisherName;
    if (publisher.empty()) return;
    for (ProductID other : AllProductIDs)
        if (other != id && publisher == Catalogue::Record(other).publisherName) EditionFixture(other).Uninstall();
}

// Installs the whole edition, finds exactly it, takes it away and finds nothing of it.
void FindWholeEdition(ProductID id) {
    RemoveOtherEditionsOfThePublisher(id);
    EditionFixture edition(id);
    FinderRun finder(id);
    edition.Install();
    // Near misses that are not the edition's: another shortcut beside its own.
    const std::wstring decoy = edition.Places().desktopShortcut.substr(0, edition.Places().desktopShortcut.size() - 4) +
                               L" Help.lnk";
    TestSupport::WriteFileText(decoy, "decoy");

    const FindResult found = finder.Find();
    ::DeleteFileW(decoy.c_str());
    EXPECT_EQ(found.progress, kProgressTexts);
    EXPECT_TRUE(found.managerMatches);
    ExpectProducts(found, edition, true);
    ExpectFiles(found, edition);
    ExpectKeys(found, edition);

    edition.Uninstall();
    const FindResult afterwards = finder.Find();  // the same finder starts again from nothing
    EXPECT_EQ(afterwards.progress, kProgressTexts);
    ExpectNothingFound(afterwards);
}

TEST(FindInstalledEdition, WithManagerModule2016) { FindWholeEdition(ProductID::PdfVexlo2016); }

TEST(FindInstalledEdition, WithoutManagerModule20) { FindWholeEdition(ProductID::PdfVexlo20); }

TEST(FindInstalledEdition, ManagerOfAnotherMajorVersionIsNotTheEditions) {
    RemoveOtherEditionsOfThePublisher(ProductID::PdfVexlo2017);
    EditionFixture edition(ProductID::PdfVexlo2017);
    TestSupport::EditionOptions options;
    options.files = false;
    options.registry = false;
    options.otherManagerMajor = true;
    options.skipModules = {1, 3};
    edition.Install(options);
    const FindResult found = FinderRun(ProductID::PdfVexlo2017).Find();
    EXPECT_FALSE(found.managerMatches);
    ExpectProducts(found, edition, false);
    ASSERT_EQ(found.products.size(), 2u);  // Main module and Main module X64
    EXPECT_TRUE(found.files.empty());
    EXPECT_TRUE(found.keys.empty());
}

// Whether a key that Find lists under its root's name ("HKEY_LOCAL_MACHINE (64-bit)\...") exists.
bool ListedKeyExists(const std::wstring& listed) {
    const struct {
        const wchar_t* rootName;
        HKEY root;
        REGSAM view;
    } roots[] = {{L"HKEY_LOCAL_MACHINE (64-bit)\\", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                 {L"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE, 0},
                 {L"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER, 0},
                 {L"HKEY_USERS\\", HKEY_USERS, 0}};
    for (const auto& root : roots) {
        const std::wstring prefix = root.rootName;
        if (listed.rfind(prefix, 0) == 0)
            return TestSupport::KeyExists(root.root, listed.substr(prefix.size()), root.view);
    }
    ADD_FAILURE() << "no root in " << WinCommon::ToUtf8(listed);
    return false;
}

// Find lists what Remove deletes, and nothing that it keeps. Beside the Manager module of another
// edition (another major version of the shared Manager), Remove keeps the Manager's folder and its
// service key: Find leaves them out, and everything it does list is gone after Remove.
TEST(FindInstalledEdition, ListsWhatRemoveDeletesBesideAnotherEditionsManager) {
    constexpr ProductID id = ProductID::PdfVexlo2017;
    RemoveOtherEditionsOfThePublisher(id);
    EditionFixture edition(id);
    TestSupport::EditionOptions options;
    options.otherManagerMajor = true;
    edition.Install(options);
    const std::wstring managerFolder = RemovalTool::GetManagerFolder<id>();
    const std::wstring managerKey =
        L"HKEY_LOCAL_MACHINE\\" + ServicesRootKey + L"\\" + edition.Places().managerName;
    ASSERT_FALSE(managerFolder.empty());
    ASSERT_TRUE(std::count(edition.Keys().begin(), edition.Keys().end(), managerKey));  // planted

    FinderRun finder(id);
    const FindResult found = finder.Find();
    EXPECT_FALSE(found.managerMatches);
    FoundFileList kept;
    FoundFileList listedFiles;
    for (const std::wstring& path : edition.Files())
        (path.rfind(managerFolder, 0) == 0 ? kept : listedFiles).push_back(path);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(SameEntries(found.files, listedFiles));
    FoundKeyList listedKeys;
    std::copy_if(edition.Keys().begin(), edition.Keys().end(), std::back_inserter(listedKeys),
                 [&managerKey](const std::wstring& key) { return key != managerKey; });
    EXPECT_TRUE(SameEntries(found.keys, listedKeys));

    ASSERT_EQ(1, finder.Remove());
    for (const std::wstring& path : found.files) EXPECT_FALSE(TestSupport::PathExists(path)) << WinCommon::ToUtf8(path);
    for (const std::wstring& key : found.keys) EXPECT_FALSE(ListedKeyExists(key)) << WinCommon::ToUtf8(key);
    for (const std::wstring& path : kept) EXPECT_TRUE(TestSupport::PathExists(path)) << WinCommon::ToUtf8(path);
    EXPECT_TRUE(ListedKeyExists(managerKey));
}

TEST(FindInstalledEdition, NothingOfAnAbsentEdition) {
    for (ProductID id : {ProductID::PdfVexlo2018, ProductID::PdfVexlo2019}) {
        RemoveOtherEditionsOfThePublisher(id);
        EditionFixture(id).Uninstall();
        ExpectNothingFound(FinderRun(id).Find());
    }
}

}  // namespace
