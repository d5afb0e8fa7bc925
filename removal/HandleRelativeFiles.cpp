/*
 * Opens, creates, lists and deletes file-system entries relative to an already open folder handle,
 * using the native NtCreateFile and NtQueryDirectoryFile calls and turning NT status into Win32
 * codes. Every open adds FILE_OPEN_REPARSE_POINT, so a junction or link is opened as itself.
 * OpenListedEntry pairs a listing of one name with an open of that name, and accepts the handle
 * only when its volume and file index match the listing. OpenFolderBelow chains these steps one
 * component at a time, after ComponentsBelow has split and vetted the path.
 */
#include "removal/HandleRelativeFiles.h"

// The native directory query, declared with C linkage so that its ntdll export can be called.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS informationClass, BOOLEAN returnSingleEntry,
                                               PUNICODE_STRING fileName, BOOLEAN restartScan);

namespace RemovalTool {

namespace {

// The result borrows the storage of name without copying it, so it is valid only while name lives
// unchanged. Its lengths are in bytes and exclude a terminator.
UNICODE_STRING CountedName(const std::wstring& name) {
    UNICODE_STRING counted;
    counted.Buffer = const_cast<wchar_t*>(name.data());
    counted.Length = counted.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    return counted;
}

// SYNCHRONIZE together with FILE_SYNCHRONOUS_IO_NONALERT makes the handle usable for synchronous
// queries such as the one in EntryReader::Next. FILE_OPEN_REPARSE_POINT opens a link itself rather
// than its target.
DWORD OpenOrCreateInFolder(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                           ULONG options, PSECURITY_DESCRIPTOR security, WinCommon::UniqueFileHandle& opened) {
    UNICODE_STRING unicodeName = CountedName(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent, security);
    IO_STATUS_BLOCK io;
    const NTSTATUS status = ::NtCreateFile(opened.put(), access | SYNCHRONIZE, &attributes, &io, nullptr,
                                           FILE_ATTRIBUTE_NORMAL, share, disposition,
                                           options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // A failed status becomes a Win32 code, which callers compare with ERROR_FILE_NOT_FOUND and
    // the like; 0 means the entry was opened.
    if (status < 0) {
        opened.release();
        return ::RtlNtStatusToDosError(status);
    }
    return 0;
}

bool IsDots(const std::wstring& name) { return name == L"." || name == L".."; }

// Refuses an empty name, ".", "..", and any name holding a separator, a colon or a wildcard, so
// one component can only name a single entry directly inside its parent.
bool IsPlainComponent(const std::wstring& name) {
    return !name.empty() && !IsDots(name) && name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

}  // namespace

DWORD OpenInFolder(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options,
                   WinCommon::UniqueFileHandle& opened, ULONG share) {
    return OpenOrCreateInFolder(parent, name, access, share, FILE_OPEN, options, nullptr, opened);
}

DWORD CreateFolderIn(HANDLE parent, const std::wstring& name, ACCESS_MASK access, PSECURITY_DESCRIPTOR security,
                     WinCommon::UniqueFileHandle& created) {
    // FILE_CREATE fails when the name exists already, so an existing folder or link is never taken
    // over.
    return OpenOrCreateInFolder(parent, name, access, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE, security, created);
}

// The entry goes when its last handle closes. The system refuses this for a folder that is not
// empty.
bool SetDeleteDisposition(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition));
}

// Both 2 and 3 count as not found, so callers can treat a vanished entry as already gone.
bool IsNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // zero times stay as they are
    // Attributes of 0 leave them unchanged, so an entry whose only attribute was read-only (0x1,
    // cleared to 0) is sent as FILE_ATTRIBUTE_NORMAL instead.
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic));
}

bool ClearReadOnly(HANDLE file, DWORD attributes) { return SetAttributes(file, attributes & ~FILE_ATTRIBUTE_READONLY); }

DWORD DeleteLinkInFolder(HANDLE folder, const std::wstring& name) {
    WinCommon::UniqueFileHandle link;
    if (const DWORD code = OpenInFolder(folder, name, DELETE | FILE_READ_ATTRIBUTES, 0, link))
        return IsNotFound(code) ? kLinkNotFollowed : code;  // a link whose target is gone, under Wine
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(link.get(), FileBasicInfo, &basic, sizeof(basic))) return ::GetLastError();
    // The check is made on the opened handle, so an entry that turned into a plain file or folder
    // after the listing is left in place and answered with kLinkNotFollowed.
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return kLinkNotFollowed;
    return SetDeleteDisposition(link.get()) ? 0 : ::GetLastError();
}

// Matches only a handle that is not a link and lies on the same volume with the same 64-bit file
// index the listing gave. For example, a FileId with HighPart 1 and LowPart 0x20 must show
// nFileIndexHigh 1 and nFileIndexLow 0x20.
bool IsListedEntry(HANDLE handle, DWORD volume, const LARGE_INTEGER& listedId, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(handle, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           info.dwVolumeSerialNumber == volume && info.nFileIndexHigh == static_cast<DWORD>(listedId.HighPart) &&
           info.nFileIndexLow == listedId.LowPart;
}

// With name, the query asks for that single entry; restart begins the listing again from its
// start. Each call returns one entry in the shared buffer and the next call overwrites it, so
// callers copy the name, attributes and ID first.
const FILE_ID_BOTH_DIR_INFORMATION* EntryReader::Next(HANDLE folder, bool restart, const std::wstring* name) {
    UNICODE_STRING pattern{};
    if (name) pattern = CountedName(*name);
    IO_STATUS_BLOCK io;
    const NTSTATUS status = ::NtQueryDirectoryFile(
        folder, nullptr, nullptr, nullptr, &io, buffer_.data(), kBytes,
        static_cast<FILE_INFORMATION_CLASS>(FileIdBothDirectoryInformation), TRUE, name ? &pattern : nullptr, restart);
    if (status < 0) {
        lastError_ = ::RtlNtStatusToDosError(status);
        return nullptr;
    }
    lastError_ = 0;
    return reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer_.data());
}

DWORD OpenListedEntry(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options, EntryReader& reader,
                      WinCommon::UniqueFileHandle& opened, BY_HANDLE_FILE_INFORMATION& info, ULONG share) {
    // The parent's volume is read first, because the listed file ID is only compared on that
    // volume.
    if (!::GetFileInformationByHandle(parent, &info)) return ::GetLastError();
    const DWORD volume = info.dwVolumeSerialNumber;
    const FILE_ID_BOTH_DIR_INFORMATION* entry = reader.Next(parent, true, &name);
    // A name query that finds nothing ends with ERROR_NO_MORE_FILES, which is answered as
    // ERROR_FILE_NOT_FOUND so that IsNotFound covers it.
    if (!entry) return reader.lastError() == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : reader.lastError();
    const DWORD attributes = entry->FileAttributes;
    const LARGE_INTEGER id = entry->FileId;
    // A listed link is refused before anything is opened.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kLinkNotFollowed;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // FILE_DIRECTORY_FILE requires a folder and FILE_NON_DIRECTORY_FILE a non-folder; with neither
    // flag, any kind of entry passes.
    if ((options & FILE_DIRECTORY_FILE) ? !folder : (options & FILE_NON_DIRECTORY_FILE) && folder)
        return ERROR_DIRECTORY;
    if (const DWORD code = OpenInFolder(parent, name, access, options, opened, share)) return code;
    if (!IsListedEntry(opened.get(), volume, id, info)) {
        // Not the entry that was listed: a link or another entry took its name meanwhile.
        opened.reset();
        return kLinkNotFollowed;
    }
    return 0;
}

DWORD OpenFolderBelow(HANDLE parent, const std::vector<std::wstring>& components, EntryReader& reader,
                      WinCommon::UniqueFileHandle& folder, ACCESS_MASK moreAccess, const FolderCheck& passes) {
    const ACCESS_MASK access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | moreAccess;
    HANDLE current = parent;
    WinCommon::UniqueFileHandle walked;
    for (size_t i = 0; i < components.size(); ++i) {
        WinCommon::UniqueFileHandle next;
        BY_HANDLE_FILE_INFORMATION info;
        if (const DWORD code = OpenListedEntry(current, components[i], access, FILE_DIRECTORY_FILE, reader, next, info))
            return code;
        // The check gets the new handle and its depth counted from 1. A refusal ends the walk with
        // ERROR_ACCESS_DENIED.
        if (passes && !passes(next.get(), i + 1)) return ERROR_ACCESS_DENIED;
        // Each step replaces the handle of the level above, and current follows the new one.
        walked = std::move(next);
        current = walked.get();
    }
    if (current == parent) return ERROR_BAD_PATHNAME;  // no component: the parent is not handed out
    folder = std::move(walked);
    return 0;
}

// The prefix is compared ordinally, ignoring case. For example, "C:\P\" and "c:\p\A\B\" give "A"
// and "B": the trailing backslash ends the loop without adding an empty component, while a doubled
// backslash yields an empty one and is refused.
bool ComponentsBelow(const std::wstring& trustedParent, const std::wstring& path, std::vector<std::wstring>& out) {
    if (trustedParent.empty() || trustedParent.back() != L'\\' || path.size() <= trustedParent.size() ||
        ::CompareStringOrdinal(path.c_str(), static_cast<int>(trustedParent.size()), trustedParent.c_str(),
                               static_cast<int>(trustedParent.size()), TRUE) != CSTR_EQUAL)
        return false;
    size_t start = trustedParent.size();
    while (start < path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        if (!IsPlainComponent(out.back())) return false;
        start = end + 1;
    }
    return !out.empty();
}

}  // namespace RemovalTool
