// Listing and deleting folder trees on Wine's real file system.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/UniqueResource.h"
#include "removal/FileTree.h"
#include "testsupport/TestSupport.h"

namespace {

using RemovalTool::CollectFiles;
using RemovalTool::DeleteTree;
using TestSupport::ScratchFolder;
using TestSupport::WriteFileText;

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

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
    EXPECT_FALSE(Exists(tree.a));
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
            EXPECT_FALSE(Exists(tree.a));
        } else {
            EXPECT_EQ(failures, (FailureMap{{tree.a, ERROR_DIR_NOT_EMPTY},
                                            {tree.a + L"B\\", ERROR_DIR_NOT_EMPTY},
                                            {locked, ERROR_ACCESS_DENIED}}));
            EXPECT_FALSE(Exists(tree.a + L"f.txt"));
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

}  // namespace
