// Where files that cannot be deleted now wait for the next restart. Scheduling a file by its own
// name would let the Session Manager, at the restart and as SYSTEM, delete whatever that name
// leads to by then: a standard user who can write in one of the folders on the way can replace a
// folder by a link in the meantime. So each such file is first moved, through the handle the
// removal checked, into a folder that the removal creates inside Program Files (where standard
// users cannot create anything) with a security descriptor of its own that lets only SYSTEM and
// Administrators in; it is scheduled there, under a name of the removal's choosing, and the folder
// after it. A file on another volume cannot be moved there: it stays, unscheduled, and keeps the
// code of its refusal in the failures. Only what is scheduled is recorded as kDeletedAtRestart,
// the one code for which the window offers the restart.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/UniqueResource.h"
#include "removal/FileTree.h"

namespace RemovalTool {

class RestartStaging {
public:
    // The staging folder is made, inside parent (ending in a backslash; Program Files when empty),
    // with the first file that needs it.
    explicit RestartStaging(std::wstring parent = std::wstring());
    // Schedules what is staged and not yet scheduled, so nothing moved stays behind for good.
    ~RestartStaging();
    RestartStaging(const RestartStaging&) = delete;
    RestartStaging& operator=(const RestartStaging&) = delete;

    // Moves the open file (opened with DELETE access, and FILE_WRITE_ATTRIBUTES to clear its
    // read-only attribute, which would keep it at the restart too) into the staging folder; path
    // is the name it had, under which the failures list it. A read-only file is moved only once
    // that attribute is cleared, and gets it back when the move fails. False when it cannot be
    // moved: it then stays where it is, as it was.
    bool Stage(HANDLE file, DWORD attributes, const std::wstring& path);

    // Schedules each staged file, then the staging folder, for deletion at the next restart. A
    // file whose scheduling fails is recorded in failures, under the name it had, with that code
    // in place of kDeletedAtRestart.
    void ScheduleDeleteAtRestart(FailureMap& failures);

    // Full paths of the staged files, in the order they came, and of the folder (with its trailing
    // backslash; empty until it is made).
    const std::vector<std::wstring>& staged() const { return staged_; }
    // The names the staged files had, one for each of staged().
    const std::vector<std::wstring>& originalPaths() const { return originalPaths_; }
    const std::wstring& folder() const { return folderPath_; }

private:
    bool MakeFolder();
    void Schedule(FailureMap* failures);

    std::wstring parent_;
    std::wstring folderPath_;
    WinCommon::UniqueFileHandle folder_;
    std::vector<std::wstring> staged_;
    std::vector<std::wstring> originalPaths_;  // of staged_, one each
    size_t scheduled_ = 0;
    bool failed_ = false;  // the folder could not be made: nothing is staged
};

// Test seam: called with a read-only file's path (the name it had) before its read-only attribute
// is cleared for the move; a code other than 0 is taken as the clearing's failure.
// Under Wine, where the tests run as root, the clearing is never refused, even through a handle
// without FILE_WRITE_ATTRIBUTES. None in the program. Answers the previous.
using ReadOnlyClearingHook = DWORD (*)(const std::wstring& path);
ReadOnlyClearingHook SetReadOnlyClearingHook(ReadOnlyClearingHook hook);

// What the removals of this process left waiting for the next restart is told again by each later
// one until that restart (which ends the process): the user may decline the restart and remove
// again, and the later removal finds nothing of it where the staged files were. Adds to failures,
// with kDeletedAtRestart, each entry that an earlier call remembered and that still waits (its
// staged file is still there, or it has no staged file, such as a module whose uninstall asked for
// the restart), without replacing what failures holds under that name; then remembers each entry of
// failures with kDeletedAtRestart, with the file that staging staged for it, if any. Removals run
// on worker threads: the calls may overlap.
void KeepTellingWhatWaitsForRestart(FailureMap& failures, const RestartStaging& staging);

}  // namespace RemovalTool
