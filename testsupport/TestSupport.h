// Helpers for tests that work on the real machine: unique scratch names, scratch registry keys
// and folders that remove themselves, and child processes with captured output.
#pragma once

#include <windows.h>

#include "common/UniqueResource.h"
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

// A name no other test or run uses: prefix + a fresh GUID.
std::wstring UniqueName(const std::wstring& prefix);

// A registry key under root (created in the given view flag) that is deleted with its tree
// when the object goes.
class ScratchKey {
public:
    ScratchKey(HKEY root, const std::wstring& parent, REGSAM viewFlag = 0);
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    HKEY root() const { return root_; }
    const std::wstring& path() const { return path_; }  // relative to root

private:
    HKEY root_;
    std::wstring path_;
    REGSAM viewFlag_;
};

// Creates key path (and parents) in the view, with an optional string value.
void CreateKey(HKEY root, const std::wstring& path, REGSAM viewFlag = 0);
void SetStringValue(HKEY root, const std::wstring& path, const std::wstring& name,
                    const std::wstring& value, REGSAM viewFlag = 0);
bool KeyExists(HKEY root, const std::wstring& path, REGSAM viewFlag = 0);
// Whether the key holds a value of that name (the default value for an empty name).
bool ValueExists(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM viewFlag = 0);

// The native (NT) name of a key, as a registry symbolic link names its target:
// "\\Registry\\Machine\\..." (with "Software\\Wow6432Node" for the 32-bit view of HKLM\\Software, which
// is also this 32-bit program's default view, but not for its classes, which both views share),
// "\\Registry\\User\\<SID>\\..." for HKCU.
std::wstring RegistryNativeName(HKEY root, const std::wstring& path, REGSAM viewFlag = 0);

// A registry symbolic link at root\\path (in the view) to the key of the native name `target`;
// the link itself (never its target) is deleted when the object goes.
class RegistryLink {
public:
    RegistryLink(HKEY root, const std::wstring& path, const std::wstring& target, REGSAM viewFlag = 0);
    ~RegistryLink();
    RegistryLink(const RegistryLink&) = delete;
    RegistryLink& operator=(const RegistryLink&) = delete;

private:
    HKEY root_;
    std::wstring path_;
    REGSAM viewFlag_;
};

// HKEY_CURRENT_USER\Software\Classes laid out as Windows has it while the object lives: a registry
// link to the user's classes hive, HKEY_USERS\<SID>_Classes, which Windows' profile service loads
// and links there. Wine keeps the user's classes in a plain key and loads no such hive, so a key
// of that name stands in for the hive and takes over what the plain key held. When the object
// goes, the plain key comes back with it (or none, when there was none before). The constructor
// first mends what an interrupted run left (the link, the stand-in, part of the classes in each),
// merging the stand-in into the plain key before it deletes the stand-in, so that one broken run
// loses none of the user's classes and does not break them for every test after it in the prefix.
// It refuses (throws) anywhere but under Wine: on Windows the link and the hive are the system's
// and the user's own. Tests that lay this out or write the user's classes share the ctest lock "msi".
class WindowsUserClassesLayout {
public:
    WindowsUserClassesLayout();
    ~WindowsUserClassesLayout();
    WindowsUserClassesLayout(const WindowsUserClassesLayout&) = delete;
    WindowsUserClassesLayout& operator=(const WindowsUserClassesLayout&) = delete;
    // The stand-in for the hive, below HKEY_USERS.
    const std::wstring& hive() const { return hive_; }

private:
    std::wstring hive_;
    bool plainKeyExisted_ = false;
};

// A folder under %TEMP% that is deleted with everything in it when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::wstring& prefix = L"vexlo-test-");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::wstring& path() const { return path_; }  // no trailing backslash

private:
    std::wstring path_;
};

void WriteFileText(const std::wstring& path, const std::string& text);
// The file's bytes; empty when it cannot be read.
std::string ReadFileText(const std::wstring& path);
bool PathExists(const std::wstring& path);
// Creates a full path's folder and its parents (a trailing backslash is allowed); throws when it
// cannot be made. A folder already there is fine.
void CreateFolders(const std::wstring& folder);
void RemoveTree(const std::wstring& path);

// Stops a service of the Service Control Manager (waiting a few seconds for the stop) and deletes
// it; nothing when there is no service of that name.
void DeleteService(const std::wstring& name);

// A program started without waiting for it; its handles close with the object.
struct StartedProgram {
    WinCommon::UniqueHandle process, thread;
    DWORD id = 0;
};
// Starts a command line; no process handle when it does not start.
StartedProgram StartProgram(std::wstring commandLine);
// The process's visible top-level windows, in the system's order.
std::vector<HWND> VisibleWindowsOf(DWORD processId);

// Ends the process when the scope ends if it still runs, so that a test that stops half-way leaves
// no program of its own behind.
class EndsAtLast {
public:
    explicit EndsAtLast(HANDLE process) : process_(process) {}
    ~EndsAtLast();
    EndsAtLast(const EndsAtLast&) = delete;
    EndsAtLast& operator=(const EndsAtLast&) = delete;

private:
    HANDLE process_;
};

// A left click posted at a point of another process's window (the tool's windows have no frame:
// window and client coordinates are the same), and a key.
void PostClick(HWND window, int x, int y);
void PostKey(HWND window, UINT key);

// Waits up to the time limit for done, checking every 100 ms.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Posts the click, then waits for what it begins; up to five tries, for input that a window busy
// with its start or a popup's closing may drop.
bool ClickUntil(const std::function<void()>& click, const std::function<bool()>& begun, DWORD waitMs);

struct ProcessResult {
    // WAIT_TIMEOUT when it had to be ended; WAIT_FAILED when its process cannot be waited on (a
    // host program under Wine: see RunHostProgram); the error when it did not start.
    DWORD exitCode = 0;
    std::string output;  // standard output and error together
    bool started = false;
};
// Runs a command line and captures what it prints, until the program exits or, at most, until
// timeoutMs have passed; then it is ended. The time limit bounds the whole call, the reading too:
// a program that the child starts and that inherits the pipe does not hold the call once the child
// has exited (what the child printed before its exit is all there).
ProcessResult RunAndCapture(const std::wstring& commandLine, DWORD timeoutMs = 60000);

// Runs a host (Unix) program, such as L"Z:\\bin\\ln -s ...", and waits up to timeoutMs for what
// it does: under Wine its process cannot be waited on (CreateProcessW answers TRUE, but the
// handle answers WAIT_FAILED at once while the program may still be running), so the caller says
// what shows that it is done. When that does not come in time, or the program does not start, the
// test fails with a message naming `awaited` (what was waited for), and the answer is false.
bool RunHostProgram(const std::wstring& commandLine, const std::function<bool()>& done, const std::wstring& awaited,
                    DWORD timeoutMs = 20000);

// Makes Wine report a Windows version ("win7", "win10", "win81", "vista", ...) to every new process
// of one program (by file name) while the object lives. The version is read at process start, so
// a behaviour that depends on it is tested in a child process of that name.
class ScopedReportedVersion {
public:
    ScopedReportedVersion(const std::wstring& programFileName, const std::wstring& wineVersion);
    ~ScopedReportedVersion();
    ScopedReportedVersion(const ScopedReportedVersion&) = delete;
    ScopedReportedVersion& operator=(const ScopedReportedVersion&) = delete;

private:
    std::wstring key_;
};

// The host's (Unix) path of a Windows path, through Wine's wine_get_unix_file_name; empty when
// not running under Wine or the path has no host form.
std::string HostPathOf(const std::wstring& path);

// A symbolic link made on the host side. Wine cannot make one from inside (CreateSymbolicLinkW
// does nothing there) but shows a host link to a folder as a folder with the reparse-point
// attribute, as Windows shows a junction or a directory link. The host's own ln and rm do the work
// (Wine runs a program that is not a Windows one natively); the link goes with the object. The
// test fails when the link does not appear, or does not go, in time.
class HostSymlink {
public:
    HostSymlink(const std::wstring& link, const std::wstring& target);
    ~HostSymlink();
    HostSymlink(const HostSymlink&) = delete;
    HostSymlink& operator=(const HostSymlink&) = delete;
    bool made() const { return made_; }

private:
    std::wstring link_;
    bool made_ = false;
};

// Full path of a file beside the running test program.
std::wstring BesideThisProgram(const std::wstring& fileName);

// This process's current folder, set while the object lives.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::wstring& folder);
    ~ScopedCurrentFolder();
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
    bool set() const { return set_; }

private:
    std::wstring previous_;
    bool set_ = false;
};

// An environment variable of this process (which programs it starts inherit) set, or removed for
// a null value, while the object lives; then put back as it was.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const std::wstring& name, const wchar_t* value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
    // The value before; empty when there was none.
    const std::wstring& previous() const { return previous_; }

private:
    std::wstring name_;
    std::wstring previous_;
    bool hadValue_ = false;
};

}  // namespace TestSupport
