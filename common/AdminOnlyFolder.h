// A private folder of the elevated tool that only administrators and SYSTEM can write: for a file
// that the tool must hand to a program which loads it, where a standard user can neither change
// the file nor place a DLL beside it.
#pragma once

#include <windows.h>

#include <string>

namespace WinCommon {

class AdminOnlyFolder {
public:
    // Creates a new folder of a fresh name in the Windows folder's Temp, with a protected DACL
    // that grants full access to SYSTEM and Administrators alone. A folder of that name that is
    // already there (made by someone else) is never taken. Check made() before use.
    AdminOnlyFolder();
    // Deletes the files in it and the folder; what is still in use (a program that did not end)
    // is deleted at the next restart.
    ~AdminOnlyFolder();
    AdminOnlyFolder(const AdminOnlyFolder&) = delete;
    AdminOnlyFolder& operator=(const AdminOnlyFolder&) = delete;

    bool made() const { return !path_.empty(); }
    const std::wstring& path() const { return path_; }  // no trailing backslash; empty when not made
    DWORD error() const { return error_; }              // why it was not made

    // The SDDL text of the folder's security: what a test compares with what it reads back.
    static const wchar_t* SecurityDescriptor();
    // The prefix of every such folder's name, in <Windows>\Temp.
    static const wchar_t* NamePrefix();

private:
    std::wstring path_;
    DWORD error_ = ERROR_SUCCESS;
};

// A GUID's text ("{...}") that nobody can foresee, for a name that must not be there before the
// tool makes it; empty when none could be made.
std::wstring NewGuidText();

// Copies the bytes of an open file, from its start, into a new file at path (which must not exist
// yet); false (GetLastError tells why) when it cannot, with no partial file left behind.
bool CopyOpenFile(HANDLE source, const std::wstring& path);

}  // namespace WinCommon
