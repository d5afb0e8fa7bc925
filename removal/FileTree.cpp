#include "removal/FileTree.h"

#include <winternl.h>

#include <utility>
#include <vector>

#include "common/UniqueResource.h"
#include "removal/RestartStaging.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS informationClass, BOOLEAN returnSingleEntry,
                                               PUNICODE_STRING fileName, BOOLEAN restartScan);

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

bool IsNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

void RecordFailure(FailureMap& failures, const std::wstring& path, DWORD code) {
    failures.emplace(path, code);  // the first code recorded for a path stays
}

constexpr ACCESS_MASK kWalkAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kFolderAccess = kWalkAccess | DELETE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

BeforeDescentHook beforeDescent = nullptr;

// Opens `name` inside the open folder `parent`, never following a link at that name (a link is
// opened as itself). Answers the Win32 code of the failure, or 0.
DWORD OpenInFolder(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options,
                   WinCommon::UniqueFileHandle& opened) {
    UNICODE_STRING unicodeName;
    unicodeName.Buffer = const_cast<wchar_t*>(name.data());
    unicodeName.Length = unicodeName.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io;
    const NTSTATUS status =
        ::NtCreateFile(opened.put(), access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        opened.release();
        return ::RtlNtStatusToDosError(status);
    }
    return 0;
}

bool SetDeleteDisposition(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition));
}

// Whether the open handle is the entry that a listing showed: same volume and file ID, and not a
// link (Windows opens a link as itself and shows the reparse point; Wine opens a host link's
// target instead, whose file ID differs from the one listed).
bool IsListedEntry(HANDLE handle, DWORD volume, const LARGE_INTEGER& listedId, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(handle, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           info.dwVolumeSerialNumber == volume && info.nFileIndexHigh == static_cast<DWORD>(listedId.HighPart) &&
           info.nFileIndexLow == listedId.LowPart;
}

// One entry of a folder's listing at a time, in one buffer that the whole walk reuses: a folder is
// left for a sub-folder and taken up again where it stopped, since its handle keeps the place.
class EntryReader {
public:
    // The next entry of the open folder (the first one when restart is set), or null at the end or
    // when the folder cannot be listed. With a name, the entry of that name (and the handle keeps
    // that name as its pattern, so it is not listed afterwards).
    const FILE_ID_BOTH_DIR_INFORMATION* Next(HANDLE folder, bool restart, const std::wstring* name = nullptr) {
        UNICODE_STRING pattern{};
        if (name) {
            pattern.Buffer = const_cast<wchar_t*>(name->data());
            pattern.Length = pattern.MaximumLength = static_cast<USHORT>(name->size() * sizeof(wchar_t));
        }
        IO_STATUS_BLOCK io;
        const NTSTATUS status = ::NtQueryDirectoryFile(
            folder, nullptr, nullptr, nullptr, &io, buffer_.data(), kBytes,
            static_cast<FILE_INFORMATION_CLASS>(FileIdBothDirectoryInformation), TRUE, name ? &pattern : nullptr,
            restart);
        return status == 0 ? reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer_.data()) : nullptr;
    }

private:
    // One entry with the longest name a file system gives (255 characters) fits with room to spare.
    static constexpr ULONG kBytes = 4096;
    std::vector<LONGLONG> buffer_ = std::vector<LONGLONG>(kBytes / sizeof(LONGLONG));  // aligned for the entry
};

// A name that the walk may open inside a folder: one component, no pattern and no stream.
bool IsPlainComponent(const std::wstring& name) {
    return !name.empty() && !IsDots(name) && name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

// The components of folder below trustedParent (both end in a backslash; compared without letter
// case); false when folder does not lie below it or a component is not a plain name.
bool ComponentsBelow(const std::wstring& trustedParent, const std::wstring& folder, std::vector<std::wstring>& out) {
    if (trustedParent.empty() || trustedParent.back() != L'\\' || folder.size() <= trustedParent.size() ||
        ::CompareStringOrdinal(folder.c_str(), static_cast<int>(trustedParent.size()), trustedParent.c_str(),
                               static_cast<int>(trustedParent.size()), TRUE) != CSTR_EQUAL)
        return false;
    size_t start = trustedParent.size();
    while (start < folder.size()) {
        size_t end = folder.find(L'\\', start);
        if (end == std::wstring::npos) end = folder.size();
        out.push_back(folder.substr(start, end - start));
        if (!IsPlainComponent(out.back())) return false;
        start = end + 1;
    }
    return !out.empty();
}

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
        for (size_t i = 0; i < components.size(); ++i) {
            const std::wstring& name = components[i];
            const FILE_ID_BOTH_DIR_INFORMATION* entry = reader_.Next(parent, true, &name);
            if (!entry) return;  // not there: nothing to delete
            const DWORD attributes = entry->FileAttributes;
            const LARGE_INTEGER id = entry->FileId;
            const bool last = i + 1 == components.size();
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // The folder itself goes as a link; a link further up keeps everything below it.
                if (last)
                    DeleteLink(parent, name, folder);
                else
                    RecordFailure(failures_, folder, kLinkNotFollowed);
                return;
            }
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                RecordFailure(failures_, folder, ERROR_DIRECTORY);
                return;
            }
            if (last) {
                DeleteFrom(parent, name, id, folder);
                return;
            }
            WinCommon::UniqueFileHandle next;
            DWORD code = OpenInFolder(parent, name, kWalkAccess, FILE_DIRECTORY_FILE, next);
            if (!code && !IsListedEntry(next.get(), volume_, id, info)) code = kLinkNotFollowed;
            if (code) {
                if (!IsNotFound(code)) RecordFailure(failures_, folder, code);
                return;
            }
            walked = std::move(next);
            parent = walked.get();
        }
    }

private:
    // One folder of the walk: its handle, the length of its path (with the trailing backslash) in
    // the walk's path, and whether it may go itself.
    struct Level {
        WinCommon::UniqueFileHandle folder;
        size_t pathLength = 0;
        bool deletable = true;
        bool listing = false;  // its listing has begun
    };

    // Opens the listed plain folder `name` of parent for the deletion (without the right to delete
    // it when that is refused: its contents may still go). Answers the failure's code, or 0.
    DWORD OpenListedFolder(HANDLE parent, const std::wstring& name, const LARGE_INTEGER& listedId, Level& level) {
        level.deletable = true;
        DWORD code = OpenInFolder(parent, name, kFolderAccess, FILE_DIRECTORY_FILE, level.folder);
        if (code == ERROR_ACCESS_DENIED) {
            level.deletable = false;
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
            const FILE_ID_BOTH_DIR_INFORMATION* entry = reader_.Next(level.folder.get(), !level.listing);
            level.listing = true;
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

    // The folder itself goes through the handle the walk listed it with, once its contents are done.
    void FinishFolder(Level& level, const std::wstring& path) {
        const DWORD code =
            !level.deletable ? ERROR_ACCESS_DENIED : SetDeleteDisposition(level.folder.get()) ? 0 : ::GetLastError();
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
                FILE_BASIC_INFO basic{};  // zero times stay as they are
                basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
                if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
                ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof(basic));
                if (!SetDeleteDisposition(file.get())) code = ::GetLastError();
            }
        } else {
            code = OpenInFolder(parent, name, DELETE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, file);
        }
        if (!code || IsNotFound(code)) return;
        RecordFailure(failures_, path, code);
        if (code == ERROR_ACCESS_DENIED && staging_) Stage(parent, name, listedId);
    }

    // Hands a file refused with "access denied" to the staging, through a handle that is the file
    // the listing showed (never a link that took its name since).
    void Stage(HANDLE parent, const std::wstring& name, const LARGE_INTEGER& listedId) {
        WinCommon::UniqueFileHandle file;
        if (OpenInFolder(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_NON_DIRECTORY_FILE,
                         file) &&
            OpenInFolder(parent, name, DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, file))
            return;
        BY_HANDLE_FILE_INFORMATION info;
        if (IsListedEntry(file.get(), volume_, listedId, info)) staging_->Stage(file.get(), info.dwFileAttributes);
    }

    // A junction or symbolic link goes as itself, through a handle that shows the link. Wine opens
    // a host link's target even when the link itself is asked for, and deleting through that handle
    // would delete the target: there the link stays and is recorded.
    void DeleteLink(HANDLE parent, const std::wstring& name, const std::wstring& path) {
        WinCommon::UniqueFileHandle link;
        DWORD code = OpenInFolder(parent, name, DELETE | FILE_READ_ATTRIBUTES, 0, link);
        if (!code) {
            FILE_BASIC_INFO basic{};
            if (!::GetFileInformationByHandleEx(link.get(), FileBasicInfo, &basic, sizeof(basic)))
                code = ::GetLastError();
            else if (!(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                code = kLinkNotFollowed;
            else if (!SetDeleteDisposition(link.get()))
                code = ::GetLastError();
        } else if (IsNotFound(code)) {
            code = kLinkNotFollowed;  // a link whose target is gone cannot be opened under Wine
        }
        if (code) RecordFailure(failures_, path, code);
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

void CollectFiles(const std::wstring& folder, FoundFileList& out) {
    if (FolderIsLink(folder)) {
        out.push_back(folder);
        return;
    }
    CollectFolder(folder, out);
}

}  // namespace RemovalTool
