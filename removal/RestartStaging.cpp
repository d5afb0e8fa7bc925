#include "removal/RestartStaging.h"

#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

#include "common/AdminOnlyFolder.h"
#include "finder/FolderBuilders.h"
#include "removal/HandleRelativeFiles.h"
#include "removal/MsiexecRunner.h"

namespace RemovalTool {

namespace {

std::wstring ProgramFilesFolder() {
    const std::wstring folder = QuerySpecialFolder(CSIDL_PROGRAM_FILES);
    return folder.empty() ? folder : folder + L'\\';
}

// A name nobody can foresee, so that nothing of that name is there before the removal makes it.
std::wstring StagingFolderName() {
    const std::wstring guid = WinCommon::NewGuidText();
    return guid.empty() ? guid : GetToolFolderName() + L" pending deletion " + guid;
}

// What earlier removals of this process left waiting for the restart: by the name the failures
// list it under, the staged file that waits (empty when nothing was staged for it).
struct WaitsForRestart {
    std::mutex lock;
    std::map<std::wstring, std::wstring> stagedAs;
};

WaitsForRestart& EarlierWaits() {
    static WaitsForRestart waits;
    return waits;
}

bool StillWaits(const std::wstring& staged) {
    return staged.empty() || ::GetFileAttributesW(staged.c_str()) != INVALID_FILE_ATTRIBUTES;
}

ReadOnlyClearingHook readOnlyClearing = nullptr;

bool ClearReadOnlyOf(HANDLE file, DWORD attributes, const std::wstring& path) {
    if (const DWORD refused = readOnlyClearing ? readOnlyClearing(path) : 0) {
        ::SetLastError(refused);
        return false;
    }
    return ClearReadOnly(file, attributes);
}

}  // namespace

RestartStaging::RestartStaging(std::wstring parent) : parent_(std::move(parent)) {}

RestartStaging::~RestartStaging() {
    if (staged_.empty()) {
        // Made but not needed: it goes now, through its own handle.
        if (folder_) SetDeleteDisposition(folder_.get());
        return;
    }
    Schedule(nullptr);
}

bool RestartStaging::MakeFolder() {
    if (folder_) return true;
    if (failed_) return false;
    failed_ = true;  // until it is made
    if (parent_.empty()) parent_ = ProgramFilesFolder();
    const std::wstring name = StagingFolderName();
    if (parent_.empty() || name.empty()) return false;
    WinCommon::UniqueFileHandle parent(::CreateFileW(parent_.c_str(), FILE_ADD_SUBDIRECTORY | SYNCHRONIZE, kShareAll,
                                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) return false;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(WinCommon::AdminOnlyFolder::SecurityDescriptor(), SDDL_REVISION_1, &security, nullptr))
        return false;
    WinCommon::UniqueLocalMemory securityMemory(security);

    // Created, never opened: a folder of that name that is already there is not used.
    if (CreateFolderIn(parent.get(), name, FILE_ADD_FILE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE,
                       security, folder_))
        return false;
    folderPath_ = parent_ + name + L"\\";
    failed_ = false;
    return true;
}

bool RestartStaging::Stage(HANDLE file, DWORD attributes, const std::wstring& path) {
    if (!MakeFolder()) return false;
    // A read-only file would stay at the restart too, for good, in the staging folder: it is
    // moved only once its read-only attribute is off.
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !ClearReadOnlyOf(file, attributes, path)) return false;
    const std::wstring name = std::to_wstring(staged_.size() + 1);
    const size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<BYTE> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes + sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = folder_.get();
    rename->FileNameLength = static_cast<ULONG>(nameBytes);
    name.copy(rename->FileName, name.size());
    IO_STATUS_BLOCK io;
    if (::NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation) < 0) {
        if (readOnly) SetAttributes(file, attributes);  // it stays where it is, as it was
        return false;
    }
    staged_.push_back(folderPath_ + name);
    originalPaths_.push_back(path);
    return true;
}

void RestartStaging::ScheduleDeleteAtRestart(FailureMap& failures) { Schedule(&failures); }

void RestartStaging::Schedule(FailureMap* failures) {
    if (scheduled_ == staged_.size()) return;
    for (; scheduled_ < staged_.size(); ++scheduled_) {
        if (!::MoveFileExW(staged_[scheduled_].c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) && failures)
            (*failures)[originalPaths_[scheduled_]] = ::GetLastError();
    }
    const std::wstring folder = folderPath_.substr(0, folderPath_.size() - 1);
    ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

ReadOnlyClearingHook SetReadOnlyClearingHook(ReadOnlyClearingHook hook) { return std::exchange(readOnlyClearing, hook); }

void KeepTellingWhatWaitsForRestart(FailureMap& failures, const RestartStaging& staging) {
    std::map<std::wstring, std::wstring> stagedNow;
    for (size_t i = 0; i < staging.staged().size(); ++i) stagedNow.emplace(staging.originalPaths()[i], staging.staged()[i]);
    WaitsForRestart& waits = EarlierWaits();
    const std::lock_guard<std::mutex> guard(waits.lock);
    for (auto earlier = waits.stagedAs.begin(); earlier != waits.stagedAs.end();) {
        if (!StillWaits(earlier->second)) {
            earlier = waits.stagedAs.erase(earlier);
            continue;
        }
        failures.emplace(earlier->first, kDeletedAtRestart);  // what this run found there stays
        ++earlier;
    }
    for (const auto& [name, code] : failures) {
        if (code != kDeletedAtRestart) continue;
        const auto now = stagedNow.find(name);
        if (now != stagedNow.end())
            waits.stagedAs[name] = now->second;
        else
            waits.stagedAs.emplace(name, std::wstring());  // an earlier one keeps its staged file
    }
}

}  // namespace RemovalTool
