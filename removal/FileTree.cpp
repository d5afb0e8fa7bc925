#include "removal/FileTree.h"

#include <utility>
#include <vector>

#include "common/UniqueResource.h"
#include "removal/HandleRelativeFiles.h"
#include "removal/RestartStaging.h"

namespace RemovalTool {
namespace {

bool IsDots(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool IsDots(const std::wstring& name) { return name == L"." || name == L".."; }

// A folder entry that is a junction, symbolic link or mount point: it carries the directory
// attribute, but its contents belong to another place.
bool IsFolderLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::wstring WithoutTrailingSeparator(const std::wstring& folder) {
    if (!folder.empty() && folder.back() == L'\\') return folder.substr(0, folder.size() - 1);
    return folder;
}

// The caller's folder itself may be a link; then only the link counts.
bool FolderIsLink(const std::wstring& folder) {
    const DWORD attributes = ::GetFileAttributesW(WithoutTrailingSeparator(folder).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && IsFolderLink(attributes);
}

// Basic information without short names, fetched in large batches: the fastest listing.
WinCommon::UniqueFindHandle OpenListing(const std::wstring& folder, WIN32_FIND_DATAW& data) {
    const std::wstring pattern = folder + L"*";
    WinCommon::UniqueFindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                        FindExSearchNameMatch, nullptr,
                                                        FIND_FIRST_EX_LARGE_FETCH));
    if (!find && ::GetLastError() == ERROR_INVALID_PARAMETER)  // systems without these options
        find.reset(::FindFirstFileW(pattern.c_str(), &data));
    return find;
}

void RecordFailure(FailureMap& failures, const std::wstring& path, DWORD code) {
    failures.emplace(path, code);  // the first code recorded for a path stays
}

constexpr ACCESS_MASK kWalkAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kFolderAccess = kWalkAccess | DELETE;

BeforeDescentHook beforeDescent = nullptr;
ListingFailureHook listingFailure = nullptr;

// The deletion of one tree. Every folder is entered only through a handle whose own attributes
// show a plain folder and whose file ID is the one the parent's listing showed for that name:
// a folder replaced by a junction or link after the listing is never entered. Every entry is
// opened relative to its parent's handle and deleted through its own handle, so nothing is
// resolved again by path once the walk holds a folder. The walk keeps an explicit stack of small
// records, one per level, and one listing buffer, so a deep tree costs no more than its path.
class TreeDeletion {
public:
    TreeDeletion(FailureMap& failures, bool clearReadOnly, RestartStaging* staging)
        : failures_(failures), clearReadOnly_(clearReadOnly), staging_(staging) {}

    // Reaches folder from the open trusted parent one component at a time, then deletes it.
    void Run(HANDLE trustedParent, const std::vector<std::wstring>& components, const std::wstring& folder) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(trustedParent, &info)) {
            RecordFailure(failures_, folder, ::GetLastError());
            return;
        }
        volume_ = info.dwVolumeSerialNumber;
        WinCommon::UniqueFileHandle walked;
        HANDLE parent = trustedParent;
        if (components.size() > 1) {
            // A link on the way keeps everything below it.
            const std::vector<std::wstring> above(components.begin(), components.end() - 1);
            if (const DWORD code = OpenFolderBelow(trustedParent, above, reader_, walked)) {
                if (!IsNotFound(code)) RecordFailure(failures_, folder, code);
                return;
            }
            parent = walked.get();
        }
        const std::wstring& name = components.back();
        const FILE_ID_BOTH_DIR_INFORMATION* entry = reader_.Next(parent, true, &name);
        if (!entry) {
            const DWORD code = reader_.lastError();
            if (!IsNotFound(code) && code != ERROR_NO_MORE_FILES) RecordFailure(failures_, folder, code);
            return;  // not there: nothing to delete
        }
        const DWORD attributes = entry->FileAttributes;
        const LARGE_INTEGER id = entry->FileId;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            DeleteLink(parent, name, folder);  // the folder itself goes as a link
        else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            RecordFailure(failures_, folder, ERROR_DIRECTORY);
        else
            DeleteFrom(parent, name, id, folder);
    }

private:
    // One folder of the walk: its handle, the length of its path (with the trailing backslash) in
    // the walk's path, and why it may not go itself (0 when it may).
    struct Level {
        WinCommon::UniqueFileHandle folder;
        size_t pathLength = 0;
        DWORD refusal = 0;
        bool listing = false;  // its listing has begun
    };

    // Opens the listed plain folder `name` of parent for the deletion. When the right to delete it
    // is refused (5), or it is held open without delete sharing (32, such as a console's current
    // folder), it is opened for listing only: its contents still go. Answers the failure's code, or 0.
    DWORD OpenListedFolder(HANDLE parent, const std::wstring& name, const LARGE_INTEGER& listedId, Level& level) {
        level.refusal = 0;
        DWORD code = OpenInFolder(parent, name, kFolderAccess, FILE_DIRECTORY_FILE, level.folder);
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            level.refusal = code;
            code = OpenInFolder(parent, name, kWalkAccess, FILE_DIRECTORY_FILE, level.folder);
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!code && !IsListedEntry(level.folder.get(), volume_, listedId, info)) {
            // Not the folder that was listed: a link or another folder took its name meanwhile.
            level.folder.reset();
            code = kLinkNotFollowed;
        }
        return code;
    }

    // Deletes the listed folder `name` of parent and everything below it, depth first.
    void DeleteFrom(HANDLE parent, const std::wstring& name, const LARGE_INTEGER& listedId, std::wstring path) {
        std::vector<Level> levels(1);
        levels.back().pathLength = path.size();
        if (const DWORD code = OpenListedFolder(parent, name, listedId, levels.back())) {
            if (!IsNotFound(code)) RecordFailure(failures_, path, code);
            return;
        }
        while (!levels.empty()) {
            Level& level = levels.back();
            path.resize(level.pathLength);
            const FILE_ID_BOTH_DIR_INFORMATION* entry = Next(level, path);
            if (!entry) {
                FinishFolder(level, path);
                levels.pop_back();
                continue;
            }
            const std::wstring entryName(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (IsDots(entryName)) continue;
            const DWORD attributes = entry->FileAttributes;
            const LARGE_INTEGER id = entry->FileId;
            path += entryName;
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                DeleteLink(level.folder.get(), entryName, (attributes & FILE_ATTRIBUTE_DIRECTORY) ? path + L'\\' : path);
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                path += L'\\';
                if (beforeDescent) beforeDescent(path);
                Level sub;
                sub.pathLength = path.size();
                if (const DWORD code = OpenListedFolder(level.folder.get(), entryName, id, sub)) {
                    if (!IsNotFound(code)) RecordFailure(failures_, path, code);
                } else {
                    levels.push_back(std::move(sub));  // `level` is not used after this
                }
            } else {
                DeleteFile(level.folder.get(), entryName, path, attributes, id);
            }
        }
    }

    // The next entry of the level's folder, or null at its end. A listing that fails otherwise is
    // recorded with its code: the folder is not taken for empty.
    const FILE_ID_BOTH_DIR_INFORMATION* Next(Level& level, const std::wstring& path) {
        const DWORD injected = listingFailure ? listingFailure(path) : 0;
        const FILE_ID_BOTH_DIR_INFORMATION* entry = injected ? nullptr : reader_.Next(level.folder.get(), !level.listing);
        level.listing = true;
        const DWORD code = injected ? injected : entry ? 0 : reader_.lastError();
        if (code && code != ERROR_NO_MORE_FILES && code != ERROR_FILE_NOT_FOUND) RecordFailure(failures_, path, code);
        return entry;
    }

    // The folder itself goes through the handle the walk listed it with, once its contents are done.
    void FinishFolder(Level& level, const std::wstring& path) {
        const DWORD code =
            level.refusal ? level.refusal : SetDeleteDisposition(level.folder.get()) ? 0 : ::GetLastError();
        level.folder.reset();
        if (code && !IsNotFound(code)) RecordFailure(failures_, path, code);
    }

    void DeleteFile(HANDLE parent, const std::wstring& name, const std::wstring& path, DWORD attributes,
                    const LARGE_INTEGER& listedId) {
        WinCommon::UniqueFileHandle file;
        DWORD code = 0;
        if (clearReadOnly_ && (attributes & FILE_ATTRIBUTE_READONLY)) {
            code = OpenInFolder(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_NON_DIRECTORY_FILE, file);
            if (!code) {
                ClearReadOnly(file.get(), attributes);
                if (!SetDeleteDisposition(file.get())) code = ::GetLastError();
            }
        } else {
            code = OpenInFolder(parent, name, DELETE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, file);
        }
        if (!code || IsNotFound(code)) return;
        if (code == ERROR_ACCESS_DENIED && staging_ && Stage(parent, name, path, listedId)) code = kDeletedAtRestart;
        RecordFailure(failures_, path, code);
    }

    // Hands a file refused with "access denied" to the staging, through a handle that is the file
    // the listing showed (never a link that took its name since). Without the right to change its
    // attributes the file is still handed over: the staging moves it unless it is read-only.
    // Answers whether it was staged.
    bool Stage(HANDLE parent, const std::wstring& name, const std::wstring& path, const LARGE_INTEGER& listedId) {
        WinCommon::UniqueFileHandle file;
        if (OpenInFolder(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_NON_DIRECTORY_FILE,
                         file) &&
            OpenInFolder(parent, name, DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, file))
            return false;
        BY_HANDLE_FILE_INFORMATION info;
        return IsListedEntry(file.get(), volume_, listedId, info) &&
               staging_->Stage(file.get(), info.dwFileAttributes, path);
    }

    // A junction or symbolic link goes as itself; one that stays is recorded.
    void DeleteLink(HANDLE parent, const std::wstring& name, const std::wstring& path) {
        if (const DWORD code = DeleteLinkInFolder(parent, name)) RecordFailure(failures_, path, code);
    }

    FailureMap& failures_;
    const bool clearReadOnly_;
    RestartStaging* const staging_;
    DWORD volume_ = 0;  // of the trusted parent: the walk does not leave it
    EntryReader reader_;
};

void CollectFolder(const std::wstring& folder, FoundFileList& out) {
    WIN32_FIND_DATAW data;
    WinCommon::UniqueFindHandle find = OpenListing(folder, data);
    if (find) {
        do {
            if (IsDots(data.cFileName)) continue;
            std::wstring path = folder + data.cFileName;
            if (IsFolderLink(data.dwFileAttributes)) {
                path += L'\\';  // listed like a folder, never entered
                out.push_back(std::move(path));
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                path += L'\\';
                CollectFolder(path, out);
            } else {
                out.push_back(std::move(path));
            }
        } while (::FindNextFileW(find.get(), &data));
    }
    out.push_back(folder);
}

}  // namespace

bool AnythingWaitsForRestart(const FailureMap& failures) {
    for (const auto& failure : failures)
        if (failure.second == kDeletedAtRestart) return true;
    return false;
}

void DeleteTreeBelow(const std::wstring& trustedParent, const std::wstring& folder, FailureMap& failures,
                     bool clearReadOnly, RestartStaging* staging) {
    std::vector<std::wstring> components;
    if (!ComponentsBelow(trustedParent, folder, components)) {
        RecordFailure(failures, folder, ERROR_BAD_PATHNAME);
        return;
    }
    WinCommon::UniqueFileHandle parent(::CreateFileW(trustedParent.c_str(), kWalkAccess, kShareAll, nullptr,
                                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) {
        const DWORD code = ::GetLastError();
        if (!IsNotFound(code)) RecordFailure(failures, folder, code);
        return;
    }
    TreeDeletion(failures, clearReadOnly, staging).Run(parent.get(), components, folder);
}

void DeleteTree(const std::wstring& folder, FailureMap& failures, bool clearReadOnly) {
    const size_t parentEnd = WithoutTrailingSeparator(folder).find_last_of(L'\\');
    if (parentEnd == std::wstring::npos) {
        RecordFailure(failures, folder, ERROR_BAD_PATHNAME);
        return;
    }
    DeleteTreeBelow(folder.substr(0, parentEnd + 1), folder, failures, clearReadOnly);
}

BeforeDescentHook SetBeforeDescentHook(BeforeDescentHook hook) { return std::exchange(beforeDescent, hook); }

ListingFailureHook SetListingFailureHook(ListingFailureHook hook) { return std::exchange(listingFailure, hook); }

void CollectFiles(const std::wstring& folder, FoundFileList& out) {
    if (FolderIsLink(folder)) {
        out.push_back(folder);
        return;
    }
    CollectFolder(folder, out);
}

}  // namespace RemovalTool
