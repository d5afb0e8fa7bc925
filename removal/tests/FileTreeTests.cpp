// Listing and deleting folder trees on Wine's real file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <winternl.h>

#include "common/UniqueResource.h"
#include "removal/FileTree.h"
#include "removal/RestartStaging.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/TestSupport.h"

namespace {

using RemovalTool::CollectFiles;
using RemovalTool::DeleteTree;
using TestSupport::PathExists;
using TestSupport::ScratchFolder;
using TestSupport::WriteFileText;


std::size_t IndexOf(const FoundFileList& list, const std::wstring& path) {
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), path) - list.begin());
}

// A\ holding f.txt and B\ with g.txt, inside a scratch folder.
struct SmallTree {
    ScratchFolder scratch;
    std::wstring a = scratch.path() + L"\\A\\";
    SmallTree() {
        ::CreateDirectoryW(a.c_str(), nullptr);
        ::CreateDirectoryW((a + L"B").c_str(), nullptr);
        WriteFileText(a + L"f.txt", "f");
        WriteFileText(a + L"B\\g.txt", "g");
    }
};

TEST(CollectFiles, ListsEachFolderAfterItsContents) {
    SmallTree tree;
    FoundFileList out = {L"earlier"};
    CollectFiles(tree.a, out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], L"earlier");
    EXPECT_EQ(out.back(), tree.a);
    // B's listing is contiguous: g.txt then B\, wherever f.txt falls.
    const std::size_t g = IndexOf(out, tree.a + L"B\\g.txt");
    EXPECT_EQ(out.at(g + 1), tree.a + L"B\\");
    EXPECT_LT(IndexOf(out, tree.a + L"f.txt"), out.size() - 1);
}

TEST(CollectFiles, MissingOrEmptyFolderListsOnlyItself) {
    ScratchFolder scratch;
    for (const std::wstring& folder : {scratch.path() + L"\\missing\\", scratch.path() + L"\\"}) {
        FoundFileList out;
        CollectFiles(folder, out);
        EXPECT_EQ(out, FoundFileList{folder});
    }
}

TEST(DeleteTree, DeletesEverythingAndRecordsNothing) {
    SmallTree tree;
    FailureMap failures;
    DeleteTree(tree.a, failures, false);
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(PathExists(tree.a));
    DeleteTree(tree.a, failures, false);  // gone already: nothing to record
    EXPECT_TRUE(failures.empty());
}

TEST(DeleteTree, ReadOnlyFileFailsUnlessCleared) {
    for (bool clearReadOnly : {false, true}) {
        SmallTree tree;
        const std::wstring locked = tree.a + L"B\\g.txt";
        ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
        FailureMap failures;
        DeleteTree(tree.a, failures, clearReadOnly);
        if (clearReadOnly) {
            EXPECT_TRUE(failures.empty());
            EXPECT_FALSE(PathExists(tree.a));
        } else {
            EXPECT_EQ(failures, (FailureMap{{tree.a, ERROR_DIR_NOT_EMPTY},
                                            {tree.a + L"B\\", ERROR_DIR_NOT_EMPTY},
                                            {locked, ERROR_ACCESS_DENIED}}));
            EXPECT_FALSE(PathExists(tree.a + L"f.txt"));
            ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

TEST(DeleteTree, FileInUseIsRecordedAndTheFirstCodeStays) {
    SmallTree tree;
    const std::wstring busy = tree.a + L"f.txt";
    {
        WinCommon::UniqueFileHandle open(::CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(open);
        FailureMap failures = {{busy, 1234}};  // recorded by an earlier, overlapping call
        DeleteTree(tree.a, failures, false);
        EXPECT_EQ(failures.at(busy), 1234u);
        EXPECT_EQ(failures.at(tree.a), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
        FailureMap fresh;
        DeleteTree(tree.a, fresh, false);
        EXPECT_EQ(fresh.at(busy), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
}

// An edition folder E\ with a file and a link L to a canary folder outside it.
struct TreeWithLink {
    ScratchFolder canary{L"vexlo-canary-"};
    ScratchFolder scratch;
    std::wstring edition = scratch.path() + L"\\E\\";
    std::wstring canaryFile = canary.path() + L"\\keep.txt";
    std::wstring canaryNested = canary.path() + L"\\inner\\keep-too.txt";
    std::unique_ptr<TestSupport::HostSymlink> link;

    TreeWithLink() {
        ::CreateDirectoryW(edition.c_str(), nullptr);
        WriteFileText(edition + L"a.txt", "a");
        WriteFileText(canaryFile, "canary");
        ::CreateDirectoryW((canary.path() + L"\\inner").c_str(), nullptr);
        WriteFileText(canaryNested, "canary");
        link = std::make_unique<TestSupport::HostSymlink>(edition + L"L", canary.path());
    }
    bool CanaryIntact() const { return PathExists(canaryFile) && PathExists(canaryNested); }
};

TEST(FolderLinks, CollectFilesListsTheLinkButNeverEntersIt) {
    TreeWithLink tree;
    if (!tree.link->made()) GTEST_SKIP() << "no host link here";
    ASSERT_EQ(::GetFileAttributesW((tree.edition + L"L").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
              static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
    FoundFileList out;
    CollectFiles(tree.edition, out);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (FoundFileList{tree.edition, tree.edition + L"L\\", tree.edition + L"a.txt"}));

    FoundFileList throughLink;
    CollectFiles(tree.edition + L"L\\", throughLink);  // a link handed over as the folder itself
    EXPECT_EQ(throughLink, FoundFileList{tree.edition + L"L\\"});
}

TEST(FolderLinks, DeleteTreeRemovesOnlyTheLinkNeverItsTarget) {
    TreeWithLink tree;
    if (!tree.link->made()) GTEST_SKIP() << "no host link here";
    FailureMap failures;
    DeleteTree(tree.edition + L"L\\", failures, true);  // the link as the folder itself
    DeleteTree(tree.edition, failures, true);
    EXPECT_TRUE(tree.CanaryIntact());
    EXPECT_FALSE(PathExists(tree.edition + L"a.txt"));
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.first.rfind(tree.edition, 0), 0u) << "outside the edition's folder";
    }
    // Windows removes the link itself. Wine follows a host link in RemoveDirectoryW and refuses
    // to remove it; then the link is recorded as a failure, still without touching its target.
    if (PathExists(tree.edition + L"L")) {
        EXPECT_EQ(failures.count(tree.edition + L"L\\"), 1u);
    }
}

// The seam between the listing and the descent: a standard user who owns a folder inside the tree
// replaces a sub-folder by a link to another place after the deletion listed it. The deletion
// must not enter it. On Windows the folder's own handle shows the link (it is opened as a reparse
// point); Wine opens the host link's target instead, and the file ID that differs from the
// listed one gives the swap away.
struct SwapOnDescent {
    std::wstring watched;    // the sub-folder to swap, ending in "\"
    std::wstring movedTo;    // where the real sub-folder goes
    std::wstring linkTarget;
    std::unique_ptr<TestSupport::HostSymlink> link;
    int calls = 0;
};
SwapOnDescent* swapState = nullptr;

void SwapWatchedFolder(const std::wstring& folder) {
    ++swapState->calls;
    if (folder != swapState->watched || swapState->link) return;
    const std::wstring name = folder.substr(0, folder.size() - 1);
    if (!::MoveFileW(name.c_str(), swapState->movedTo.c_str())) return;
    swapState->link = std::make_unique<TestSupport::HostSymlink>(name, swapState->linkTarget);
}

TEST(FolderLinks, AFolderSwappedForALinkAfterTheListingIsNotEntered) {
    TreeWithLink tree;  // its link L is left out here: the swapped folder is the link under test
    tree.link.reset();
    const std::wstring sub = tree.edition + L"S\\";
    ::CreateDirectoryW(sub.c_str(), nullptr);
    WriteFileText(sub + L"own.txt", "own");
    SwapOnDescent state{sub, tree.scratch.path() + L"\\moved", tree.canary.path(), nullptr, 0};
    swapState = &state;
    const RemovalTool::BeforeDescentHook previous = RemovalTool::SetBeforeDescentHook(&SwapWatchedFolder);

    FailureMap failures;
    DeleteTree(tree.edition, failures, false);
    RemovalTool::SetBeforeDescentHook(previous);
    swapState = nullptr;

    if (!state.link || !state.link->made()) GTEST_SKIP() << "no host link here";
    EXPECT_EQ(1, state.calls);
    EXPECT_TRUE(tree.CanaryIntact());
    EXPECT_TRUE(PathExists(state.movedTo + L"\\own.txt"));  // the real folder, moved away, was not reached
    EXPECT_FALSE(PathExists(tree.edition + L"a.txt"));
    // Windows removes the link; Wine refuses (it follows host links) and the link is recorded.
    if (PathExists(tree.edition + L"S")) {
        EXPECT_EQ(1u, failures.count(sub));
    }
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.first.rfind(tree.edition, 0), 0u) << "outside the edition's folder";
    }
}

}  // namespace

namespace {

// scratch\E\j\Data\ reached from scratch\, with the component at linkLevel (1: E, 2: j, 3: Data)
// a host link to a canary folder that holds what would lie below it (or nothing at all).
struct LinkOnTheWay {
    ScratchFolder canary{L"vexlo-canary-"};
    ScratchFolder scratch;
    std::wstring trusted = scratch.path() + L"\\";
    std::wstring folder = trusted + L"E\\j\\Data\\";
    std::vector<std::wstring> canaryFiles;
    std::unique_ptr<TestSupport::HostSymlink> link;

    LinkOnTheWay(int linkLevel, bool emptyCanary) {
        const wchar_t* components[] = {L"E", L"j", L"Data"};
        std::wstring real = trusted, inCanary = canary.path() + L"\\";
        for (int level = 1; level <= 3; ++level) {
            if (level < linkLevel) {
                real += std::wstring(components[level - 1]) + L"\\";
                ::CreateDirectoryW(real.c_str(), nullptr);
            } else if (level > linkLevel) {
                inCanary += std::wstring(components[level - 1]) + L"\\";
                if (!emptyCanary) ::CreateDirectoryW(inCanary.c_str(), nullptr);
            }
        }
        if (!emptyCanary) {
            canaryFiles = {canary.path() + L"\\keep.txt", inCanary + L"keep-too.txt"};
            for (const std::wstring& file : canaryFiles) WriteFileText(file, "canary");
        }
        link = std::make_unique<TestSupport::HostSymlink>(real + components[linkLevel - 1], canary.path());
    }
    bool CanaryIntact() const {
        for (const std::wstring& file : canaryFiles)
            if (!PathExists(file)) return false;
        return PathExists(canary.path());
    }
};

}  // namespace

// A link anywhere on the way to the folder: nothing below it is deleted and the folder is recorded.
// A link that is the folder itself (and one met in a listing) goes as a link on Windows; Wine
// cannot delete a host link alone (deleting it removes its target), so there it stays, recorded.
TEST(FolderLinks, ALinkOnTheWayToTheFolderKeepsWhatItLeadsTo) {
    const struct Case {
        int linkLevel;
        bool emptyCanary;
    } cases[] = {{1, false}, {2, false}, {3, false}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "link at level " << c.linkLevel << (c.emptyCanary ? ", empty" : ""));
        LinkOnTheWay tree(c.linkLevel, c.emptyCanary);
        if (!tree.link->made()) GTEST_SKIP() << "no host link here";
        FailureMap failures;
        RemovalTool::DeleteTreeBelow(tree.trusted, tree.folder, failures, true);
        EXPECT_TRUE(tree.CanaryIntact());
        if (c.linkLevel < 3 || PathExists(tree.folder.substr(0, tree.folder.size() - 1))) {
            EXPECT_EQ(failures, (FailureMap{{tree.folder, RemovalTool::kLinkNotFollowed}}));
        }
        // The edition's folder with the link inside it: the link is met in the listing.
        FailureMap outer;
        if (c.linkLevel > 1) RemovalTool::DeleteTreeBelow(tree.trusted, tree.trusted + L"E\\", outer, true);
        EXPECT_TRUE(tree.CanaryIntact());
        for (const auto& failure : outer) {
            EXPECT_EQ(failure.first.rfind(tree.trusted + L"E\\", 0), 0u) << "outside the edition's folder";
        }
    }
}

TEST(DeleteTreeBelow, AFolderOutsideTheTrustedParentIsRefused) {
    SmallTree tree;
    FailureMap failures;
    RemovalTool::DeleteTreeBelow(tree.a + L"B\\", tree.a, failures, false);
    RemovalTool::DeleteTreeBelow(tree.scratch.path() + L"\\", tree.a + L"..\\A\\", failures, false);
    EXPECT_EQ(failures, (FailureMap{{tree.a, ERROR_BAD_PATHNAME}, {tree.a + L"..\\A\\", ERROR_BAD_PATHNAME}}));
    EXPECT_TRUE(PathExists(tree.a + L"B\\g.txt"));
    RemovalTool::DeleteTreeBelow(tree.scratch.path() + L"\\", tree.a, failures, false);
    EXPECT_FALSE(PathExists(tree.a));
}

namespace {

// A chain scratch\deep\d\d\...\d made through handles, as deep as Wine lets it go (the host's
// path length limit) or `levels`, whichever comes first. Answers the depth made.
int MakeDeepChain(const std::wstring& top, int levels) {
    ::CreateDirectoryW(top.c_str(), nullptr);
    WinCommon::UniqueFileHandle parent(::CreateFileW(top.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, 7, nullptr,
                                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    int depth = 0;
    for (; parent && depth < levels; ++depth) {
        wchar_t name[] = L"d";
        UNICODE_STRING unicodeName{2, 2, name};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent.get(), nullptr);
        IO_STATUS_BLOCK io;
        WinCommon::UniqueFileHandle child;
        if (::NtCreateFile(child.put(), FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &io, nullptr, 0, 7,
                           FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0) < 0) {
            child.release();
            break;
        }
        parent = std::move(child);
    }
    return depth;
}

struct DeepDeletion {
    std::wstring folder;
    FailureMap failures;
};

__attribute__((noinline)) void DeleteWithTheStackLeft(DeepDeletion& deletion) {
    DeleteTree(deletion.folder, deletion.failures, false);
}

// Wine gives every thread at least 1 MB of stack, whatever it asks for: the thread first takes
// all but 64 KB of it, and the deletion runs on what a 64 KB thread would have.
DWORD WINAPI DeleteDeepTree(void* context) {
    using StackLimits = void(WINAPI*)(PULONG_PTR, PULONG_PTR);
    const auto limits = reinterpret_cast<StackLimits>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
    ULONG_PTR low = 0, high = 0;
    if (limits) limits(&low, &high);
    const ULONG_PTR here = reinterpret_cast<ULONG_PTR>(&low);
    constexpr ULONG_PTR kLeft = 64 * 1024;
    if (low && here - low > 2 * kLeft) {
        volatile char* taken = static_cast<volatile char*>(__builtin_alloca(here - low - kLeft));
        taken[0] = 0;
    }
    DeleteWithTheStackLeft(*static_cast<DeepDeletion*>(context));
    return 0;
}

}  // namespace

// The walk's memory does not grow with the depth beyond a small record per level: a tree deeper
// than a small stack could hold one recursion frame per level of goes on a thread with 64 KB of
// stack. (The recursive walk, with a 64 KB listing buffer per level, overflowed it at 300 levels.)
// Wine's host paths end at 4096 bytes, about 2,000 levels here; the chain stops at 600 because
// each handle-relative open under Wine resolves the whole host path, so making and deleting the
// chain takes time that grows with the square of its depth.
TEST(DeleteTree, ADeepTreeGoesOnAThreadWithASmallStack) {
    ScratchFolder scratch;
    const std::wstring top = scratch.path() + L"\\deep";
    const int depth = MakeDeepChain(top, 600);
    ASSERT_EQ(600, depth);
    DeepDeletion deletion{top + L"\\", {}};
    WinCommon::UniqueHandle thread(
        ::CreateThread(nullptr, 64 * 1024, &DeleteDeepTree, &deletion, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread.get(), INFINITE));
    DWORD exitCode = 1;
    ::GetExitCodeThread(thread.get(), &exitCode);
    EXPECT_EQ(0u, exitCode);
    EXPECT_TRUE(deletion.failures.empty()) << deletion.failures.size();
    EXPECT_FALSE(PathExists(top));
}

// A folder held open without delete sharing (as a console's current folder is on Windows) answers
// 32 when the walk opens it for deletion: its contents still go, and the folder is listed with 32.
TEST(DeleteTree, AFolderHeldWithoutDeleteSharingLosesItsContentsAndIsListedWith32) {
    SmallTree tree;
    const std::wstring held = tree.a + L"B\\";
    const WinCommon::UniqueFileHandle holder(::CreateFileW(held.c_str(), FILE_LIST_DIRECTORY,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(holder) << ::GetLastError();
    FailureMap failures;
    DeleteTree(tree.a, failures, false);
    EXPECT_FALSE(PathExists(held + L"g.txt"));
    EXPECT_FALSE(PathExists(tree.a + L"f.txt"));
    EXPECT_TRUE(PathExists(held));
    EXPECT_EQ(failures.at(held), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(failures.count(held + L"g.txt"), 0u);
}

namespace {

const std::wstring* failingListing = nullptr;

DWORD FailTheWatchedListing(const std::wstring& folder) {
    return failingListing && folder == *failingListing ? ERROR_IO_DEVICE : 0;
}

}  // namespace

// A listing that fails with anything but "no more files" is recorded with its code; the folder is
// not taken for empty or for gone. Nothing below it goes (its entries are not known).
TEST(DeleteTree, AListingThatFailsIsRecordedWithItsCode) {
    SmallTree tree;
    const std::wstring unlisted = tree.a + L"B\\";
    failingListing = &unlisted;
    const RemovalTool::ListingFailureHook previous = RemovalTool::SetListingFailureHook(&FailTheWatchedListing);
    FailureMap failures;
    DeleteTree(tree.a, failures, false);
    RemovalTool::SetListingFailureHook(previous);
    failingListing = nullptr;
    EXPECT_EQ(failures.at(unlisted), static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_TRUE(PathExists(unlisted + L"g.txt"));
    EXPECT_FALSE(PathExists(tree.a + L"f.txt"));
}

namespace {

// A drive letter of the test's prefix that leads to a host folder on another file system (tmpfs),
// as a second volume is on Windows: a file there cannot be moved into Program Files. The letter
// and the folder go with the object; the test fails when either does not come, or go, in time.
class SecondDrive {
public:
    SecondDrive() {
        wchar_t prefix[MAX_PATH] = {};
        if (!::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH)) return;
        const DWORD used = ::GetLogicalDrives();
        wchar_t letter = 0;
        for (wchar_t candidate = L'Q'; candidate <= L'Y' && !letter; ++candidate)
            if (!(used & (1u << (candidate - L'A')))) letter = candidate;
        if (!letter) return;
        drive_ = std::wstring(1, letter) + L":\\";
        // Wine's process ids repeat from one prefix to the next: a name no other run uses.
        hostFolder_ = L"/dev/shm/" + TestSupport::UniqueName(L"vexlo-second-drive-");
        folder_ = L"Z:" + hostFolder_;
        std::replace(folder_.begin(), folder_.end(), L'/', L'\\');
        hostLink_ = std::wstring(prefix) + L"/dosdevices/" + wchar_t(letter - L'A' + L'a') + L":";
        if (!TestSupport::RunHostProgram(L"Z:\\bin\\mkdir -p \"" + hostFolder_ + L"\"",
                                         [this] { return PathExists(folder_); },
                                         L"the folder " + folder_ + L" to appear"))
            return;
        linkRun_ = true;
        if (TestSupport::RunHostProgram(L"Z:\\bin\\ln -s \"" + hostFolder_ + L"\" \"" + hostLink_ + L"\"",
                                        [this] { return PathExists(drive_); }, L"the drive " + drive_ + L" to appear"))
            root_ = drive_;
    }
    ~SecondDrive() {
        // Also what did not appear in time: it may still come.
        if (linkRun_)
            TestSupport::RunHostProgram(L"Z:\\bin\\rm -f \"" + hostLink_ + L"\"",
                                        [this] { return !PathExists(drive_); }, L"the drive " + drive_ + L" to go");
        if (!hostFolder_.empty())
            TestSupport::RunHostProgram(L"Z:\\bin\\rm -rf \"" + hostFolder_ + L"\"",
                                        [this] { return !PathExists(folder_); }, L"the folder " + folder_ + L" to go");
    }
    SecondDrive(const SecondDrive&) = delete;
    SecondDrive& operator=(const SecondDrive&) = delete;
    const std::wstring& root() const { return root_; }  // "Q:\", empty when it could not be made

private:
    std::wstring drive_, folder_, hostFolder_, hostLink_, root_;
    bool linkRun_ = false;
};

// What a restart would have taken (the staged files, then their folder), and the case's own
// folder with the refused file that may still be there.
void TakeWhatTheRestartWould(const std::vector<std::wstring>& staged, const std::wstring& refused,
                             const std::wstring& edition) {
    RemovalTestUtil::TakeAsTheRestartWould(staged);
    ::SetFileAttributesW(refused.c_str(), FILE_ATTRIBUTE_NORMAL);
    TestSupport::RemoveTree(edition.substr(0, edition.size() - 1));
}

}  // namespace

// The restart is offered only for what is really scheduled. A file refused with access denied is
// staged and scheduled when it can be moved into the staging folder; one on another volume, or
// one whose staging fails (here: the staging folder cannot be made), stays where it is, is listed
// as not removed with its refusal's code, and offers no restart.
TEST(RestartStaging, OnlyWhatIsScheduledWaitsForTheRestart) {
    SecondDrive second;
    ScratchFolder scratch;
    const struct Case {
        const char* name;
        std::wstring trusted;      // where the edition's folder E\ lies; empty: skipped
        std::wstring stagingIn;    // the staging folder's parent; empty: Program Files
        bool scheduled;
    } cases[] = {
        {"same volume", scratch.path() + L"\\", L"", true},
        {"the staging fails", scratch.path() + L"\\", scratch.path() + L"\\missing\\", false},
        {"another volume", second.root(), L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trusted.empty()) {
            ADD_FAILURE() << "no second drive could be made";
            continue;
        }
        const std::wstring edition = c.trusted + L"E\\", refused = edition + L"refused.dat";
        TestSupport::CreateFolders(edition);
        WriteFileText(refused, "refused");
        ASSERT_TRUE(::SetFileAttributesW(refused.c_str(), FILE_ATTRIBUTE_READONLY));
        FailureMap failures;
        std::vector<std::wstring> staged;
        RemovalTestUtil::OwnPendingRenames own;
        {
            RemovalTool::RestartStaging staging(c.stagingIn);
            RemovalTool::DeleteTreeBelow(c.trusted, edition, failures, false, &staging);
            staging.ScheduleDeleteAtRestart(failures);
            own.AddStagingFolder(staging.folder());
            staged = staging.staged();
            if (!staged.empty()) staged.push_back(staging.folder().substr(0, staging.folder().size() - 1));
        }
        EXPECT_EQ(own.Staged(), staged);  // what the restart is to delete: the staged file, then its folder
        EXPECT_EQ(c.scheduled, RemovalTool::AnythingWaitsForRestart(failures));
        EXPECT_EQ(failures.at(refused), c.scheduled ? RemovalTool::kDeletedAtRestart : DWORD(ERROR_ACCESS_DENIED));
        EXPECT_EQ(c.scheduled, !PathExists(refused));
        if (!c.scheduled) {  // as it was, its read-only attribute included
            EXPECT_EQ(::GetFileAttributesW(refused.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
        }
        EXPECT_EQ(staged.size(), c.scheduled ? 2u : 0u);
        if (!staged.empty()) {  // read-only, the restart would not delete it
            EXPECT_EQ(::GetFileAttributesW(staged.front().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        }
        TakeWhatTheRestartWould(staged, refused, edition);
    }
}

namespace {

DWORD RefuseTheClearing(const std::wstring&) { return ERROR_ACCESS_DENIED; }

}  // namespace

// A read-only file goes to the staging folder only once its read-only attribute is cleared: with
// it, the restart would not delete it and it would stay there for good while listed as waiting.
// When the attribute cannot be cleared (the right to change it is refused), it stays where it is,
// as it was, listed with its refusal and scheduled for nothing. Under Wine, where the tests run as
// root, the clearing is never refused: the refusal comes through the seam.
TEST(RestartStaging, AReadOnlyFileIsStagedOnlyWithoutItsReadOnlyAttribute) {
    ScratchFolder scratch;
    for (const bool clearingRefused : {false, true}) {
        SCOPED_TRACE(clearingRefused ? "clearing refused" : "clearing allowed");
        const std::wstring trusted = scratch.path() + L"\\", edition = trusted + L"E\\", refused = edition + L"refused.dat";
        TestSupport::CreateFolders(edition);
        WriteFileText(refused, "refused");
        ASSERT_TRUE(::SetFileAttributesW(refused.c_str(), FILE_ATTRIBUTE_READONLY));
        const RemovalTool::ReadOnlyClearingHook previous =
            RemovalTool::SetReadOnlyClearingHook(clearingRefused ? &RefuseTheClearing : nullptr);
        FailureMap failures;
        std::vector<std::wstring> staged;
        std::wstring stagingFolder;
        RemovalTestUtil::OwnPendingRenames own;
        {
            RemovalTool::RestartStaging staging;
            RemovalTool::DeleteTreeBelow(trusted, edition, failures, false, &staging);
            staging.ScheduleDeleteAtRestart(failures);
            own.AddStagingFolder(staging.folder());
            staged = staging.staged();
            stagingFolder = staging.folder();
            if (!staged.empty()) staged.push_back(stagingFolder);
        }
        RemovalTool::SetReadOnlyClearingHook(previous);

        if (clearingRefused) {
            EXPECT_EQ(failures.at(refused), DWORD(ERROR_ACCESS_DENIED));
            EXPECT_FALSE(RemovalTool::AnythingWaitsForRestart(failures));
            EXPECT_TRUE(staged.empty());
            EXPECT_EQ(own.Staged(), std::vector<std::wstring>{});  // nothing of its staging folder is scheduled
            EXPECT_FALSE(!stagingFolder.empty() && PathExists(stagingFolder)) << "the unused staging folder stays";
            EXPECT_TRUE(PathExists(refused));
            EXPECT_EQ(::GetFileAttributesW(refused.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
        } else {
            EXPECT_EQ(failures.at(refused), RemovalTool::kDeletedAtRestart);
            EXPECT_FALSE(PathExists(refused));
            EXPECT_EQ(staged.size(), 2u);  // the file, then the staging folder
            const DWORD stagedAttributes =
                staged.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(staged.front().c_str());
            EXPECT_NE(stagedAttributes, INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ(stagedAttributes & FILE_ATTRIBUTE_READONLY, 0u);
        }
        TakeWhatTheRestartWould(staged, refused, edition);
    }
}

// A later removal in the same process keeps telling what an earlier one left waiting for the
// restart: a staged file, as long as it is still where it was staged, and an entry without a
// staged file (a module whose uninstall asked for the restart) until the restart ends the process.
// What the later removal records under the same name stays as it recorded it.
TEST(RestartStaging, ALaterRemovalKeepsTellingWhatStillWaitsForTheRestart) {
    ScratchFolder scratch;
    RemovalTestUtil::OwnPendingRenames own;
    const std::wstring trusted = scratch.path() + L"\\", edition = trusted + L"E\\", refused = edition + L"refused.dat";
    const std::wstring module = L"Main module (restart required)";
    TestSupport::CreateFolders(edition);
    WriteFileText(refused, "refused");
    ASSERT_TRUE(::SetFileAttributesW(refused.c_str(), FILE_ATTRIBUTE_READONLY));
    std::vector<std::wstring> staged;
    {
        FailureMap first{{module, RemovalTool::kDeletedAtRestart}};
        RemovalTool::RestartStaging staging;
        RemovalTool::DeleteTreeBelow(trusted, edition, first, false, &staging);
        staging.ScheduleDeleteAtRestart(first);
        RemovalTool::KeepTellingWhatWaitsForRestart(first, staging);
        EXPECT_EQ(first, (FailureMap{{module, RemovalTool::kDeletedAtRestart}, {refused, RemovalTool::kDeletedAtRestart}}));
        own.AddStagingFolder(staging.folder());
        staged = staging.staged();
        if (!staged.empty()) staged.push_back(staging.folder());
    }
    ASSERT_EQ(staged.size(), 2u);

    const struct Case {
        const char* name;
        FailureMap found;     // what the later removal recorded itself
        FailureMap expected;  // what it tells
    } cases[] = {
        {"nothing of its own", {}, {{module, RemovalTool::kDeletedAtRestart}, {refused, RemovalTool::kDeletedAtRestart}}},
        {"its own code under the name",
         {{refused, ERROR_SHARING_VIOLATION}, {edition, ERROR_DIR_NOT_EMPTY}},
         {{module, RemovalTool::kDeletedAtRestart}, {refused, ERROR_SHARING_VIOLATION}, {edition, ERROR_DIR_NOT_EMPTY}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailureMap later = c.found;
        const RemovalTool::RestartStaging nothingStaged;
        RemovalTool::KeepTellingWhatWaitsForRestart(later, nothingStaged);
        EXPECT_EQ(later, c.expected);
    }

    RemovalTestUtil::TakeAsTheRestartWould(staged);
    FailureMap afterTheStagedFileWent;
    const RemovalTool::RestartStaging nothingStaged;
    RemovalTool::KeepTellingWhatWaitsForRestart(afterTheStagedFileWent, nothingStaged);
    EXPECT_EQ(afterTheStagedFileWent, (FailureMap{{module, RemovalTool::kDeletedAtRestart}}));
    TestSupport::RemoveTree(edition.substr(0, edition.size() - 1));
}
