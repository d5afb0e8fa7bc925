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
    // is the name it had, under which the failures list it. False when it cannot be moved: it then
    // stays where it is.
    bool Stage(HANDLE file, DWORD attributes, const std::wstring& path);

    // Schedules each staged file, then the staging folder, for deletion at the next restart. A
    // file whose scheduling fails is recorded in failures, under the name it had, with that code
    // in place of kDeletedAtRestart.
    void ScheduleDeleteAtRestart(FailureMap& failures);

    // Full paths of the staged files, in the order they came, and of the folder (with its trailing
    // backslash; empty until it is made).
    const std::vector<std::wstring>& staged() const { return staged_; }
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

}  // namespace RemovalTool
