// Small helpers of the removal tests: stand-in programs copied under chosen names and started,
// services created and deleted (the general file and service helpers are in TestSupport).
#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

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

// Takes the paths away as the restart would: each file (read-only or not), each empty folder.
void TakeAsTheRestartWould(const std::vector<std::wstring>& paths);

// PendingFileRenameOperations is one value for the whole prefix, and the tests beside each other
// share it: each counts, checks and takes only its own entries there, never "what is new" nor
// "everything of the staging folders", and every test that writes or reads the value, or whose
// code under test may schedule a deletion at the restart, holds the ctest lock
// "vexlo_restart_list".

// The paths (without their "\??\") that the value schedules and that contain the text.
std::vector<std::wstring> PendingNaming(const std::wstring& text);

// A test's own entries of the value: those of the staging folders that its removals made (given,
// or found through the test's files that went there: a move keeps a file's identity), and its
// files scheduled under their own names. When the object goes, they leave the value, and what
// they name goes as the restart would take it.
class OwnPendingRenames {
public:
    // The files that the test's removal may stage or schedule, known now, while they are where
    // the test put them; a file that is not there is left out.
    explicit OwnPendingRenames(const std::vector<std::wstring>& files = {});
    ~OwnPendingRenames();
    OwnPendingRenames(const OwnPendingRenames&) = delete;
    OwnPendingRenames& operator=(const OwnPendingRenames&) = delete;

    // A staging folder of the test's own (with or without its trailing backslash).
    void AddStagingFolder(const std::wstring& folder);
    // The scheduled paths in the test's staging folders, in the value's order: each staged file,
    // then its folder.
    std::vector<std::wstring> Staged();
    // The test's files that the value schedules under their own names.
    std::vector<std::wstring> ScheduledUnderTheirNames() const;
    // The restart (`wineboot -r`, which carries out the whole value) on the test's own entries
    // only: the others are out of the value meanwhile and come back after it.
    TestSupport::ProcessResult Restart();

private:
    struct OwnFile {
        std::wstring path;
        DWORD volume, indexHigh, indexLow;  // what a move on the volume keeps
    };
    void FindStagingFolders();
    bool IsInOwnFolder(const std::wstring& path) const;
    bool IsOwn(const std::wstring& path) const;

    std::vector<OwnFile> files_;
    std::vector<std::wstring> folders_;  // without their trailing backslash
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
