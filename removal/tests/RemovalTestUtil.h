// Small helpers of the removal tests: stand-in programs copied under chosen names and started,
// services created and deleted (the general file and service helpers are in TestSupport).
#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "common/UniqueResource.h"

namespace RemovalTestUtil {

// Copies a stand-in from beside the test program ("removal_test_waiter.exe", ...) to path,
// creating the folders on the way.
void CopyStandIn(const std::wstring& standIn, const std::wstring& path);

// Starts a program (no arguments) and waits until its image path can be read; the handle lets
// the test see whether it still runs.
WinCommon::UniqueHandle StartProgram(const std::wstring& path);
bool IsRunning(HANDLE process);

// Sets a file's owner to the SID given in text form; false when the system refuses it.
bool SetFileOwner(const std::wstring& path, const std::wstring& sid);
// An owner that a standard user's file has: a user account of the machine, not an administrator.
inline const wchar_t kOrdinaryUserSid[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";
inline const wchar_t kAdministratorsSid[] = L"S-1-5-32-544";

// The sources of PendingFileRenameOperations; with removeContaining, the pairs whose source
// contains the text are taken out of the value.
std::vector<std::wstring> PendingRenames(const std::wstring& removeContaining = std::wstring());

// What the removal's staging folders carry in their names.
std::wstring StagingMarker();
// The staged paths in PendingFileRenameOperations, without their "\??\" (the value is left as it
// is), less those in `before` (another test's removal in this prefix may have left its own).
std::vector<std::wstring> StagedPending(const std::vector<std::wstring>& before = {});
// Takes the paths away as the restart would: each file (read-only or not), each empty folder.
void TakeAsTheRestartWould(const std::vector<std::wstring>& paths);

// Keeps PendingFileRenameOperations as it is now and puts it back when the object goes (a restart
// of the test's prefix carries out whatever the value holds then).
class SavedPendingRenames {
public:
    SavedPendingRenames();
    ~SavedPendingRenames();
    SavedPendingRenames(const SavedPendingRenames&) = delete;
    SavedPendingRenames& operator=(const SavedPendingRenames&) = delete;
    // Leaves only the pairs whose source contains the text in the value.
    void KeepOnly(const std::wstring& containing);

private:
    std::vector<BYTE> saved_;
    bool existed_ = false;
};

// A service of the Service Control Manager, own process, demand start, deleted (after a stop)
// when the object goes.
class ScratchService {
public:
    ScratchService(const std::wstring& name, const std::wstring& imagePath);
    ~ScratchService();
    ScratchService(const ScratchService&) = delete;
    ScratchService& operator=(const ScratchService&) = delete;
    bool Start();  // waits until it runs
    DWORD State() const;
    const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
};

}  // namespace RemovalTestUtil
