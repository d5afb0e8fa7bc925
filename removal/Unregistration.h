// Taking the edition's services and COM libraries out of the system's registration, by the
// programs themselves: a service program run with "/unregserver", a library through regsvr32.
#pragma once

#include <windows.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/UniqueResource.h"

namespace RemovalTool {

// A service's ImagePath split into its program and its arguments, environment strings expanded.
struct ServiceCommand {
    std::wstring program;
    std::wstring arguments;  // as written after the program, without the separating blanks
};
ServiceCommand ParseServiceImagePath(const std::wstring& imagePath);

// The command line that makes a service program unregister itself:
// "program" [arguments] /unregserver
std::wstring MakeUnregisterServiceCommandLine(const ServiceCommand& command);

// Stops the service, then runs its program with "/unregserver" and waits for it.
void UnregisterServiceExe(const std::wstring& serviceName, const std::wstring& exePath);
// The same through the program that the service's own key names in "ImagePath".
void UnregisterServiceByImagePath(const std::wstring& serviceName);

// The full path of a service's program as the service manager reads it. A relative path is never
// looked up along the search path (which starts with the elevated tool's own folder and the
// current folder): one with a folder part lies below the Windows folder ("system32\svc.exe"), a
// bare file name in the system folder, where the service manager itself lives. Empty for a path
// that names no file of a known place: a drive-relative ("C:svc.exe") or root-relative
// ("\x\svc.exe") one, or one that steps out with "..".
std::wstring ResolveServiceProgramPath(const std::wstring& program);

// "C:\...\system32\regsvr32.exe" /u /s "library"
std::wstring MakeRegsvr32UnregisterCommandLine(const std::wstring& libraryPath);
// Unregisters a library with regsvr32 and waits at most timeoutMs (INFINITE for no limit).
void UnregisterLibrary(const std::wstring& libraryPath, DWORD timeoutMs);

// The plug-in libraries the edition installs into its program folders, in unregistration order.
const std::vector<std::wstring>& PluginLibraryNames();
// The statistics library below the edition's common application-data folder.
std::wstring StatisticsLibraryRelativePath();

// Whether a SID (in its text form) is one that no standard user can be: Administrators, SYSTEM or
// TrustedInstaller. Standard users may create files in the common application-data folder; a
// library one of them placed there must never be run by the elevated tool.
bool IsTrustedOwner(const std::wstring& sid);
// The text form of a file's owner; empty when it cannot be read.
std::wstring FileOwner(const std::wstring& path);
// A file's security descriptor with its owner and DACL, read through an open handle (which needs
// READ_CONTROL); empty when it cannot be read.
WinCommon::UniqueLocalMemory FileSecurityOf(HANDLE file);
// Whether only Administrators, SYSTEM and TrustedInstaller may change a file of that security, its
// content or its security: its owner is one of them (IsTrustedOwner), and no allow entry of its
// DACL (of any allowing kind) grants anyone else the right to write or append data, to write the
// DACL or the owner, nor GENERIC_WRITE or GENERIC_ALL. The owner alone says nothing of who may
// write: a product that lets users write its folder hands that right down to the files in it. An
// inherit-only entry does not apply to the file and grants nothing; deny entries grant nothing. No
// descriptor, no DACL or a NULL DACL (everyone may do everything): false.
bool OnlyTrustedMayWrite(PSECURITY_DESCRIPTOR security);

// How the statistics library's security is read through its open handle. Wine keeps no owner set on
// a file and of a DACL only what the Unix mode can hold: tests hand in their own descriptors.
using SecurityReader = std::function<WinCommon::UniqueLocalMemory(HANDLE file)>;

// Unregisters a library that lies in a folder standard users can write (the statistics library),
// only when it is a plain file that only trusted SIDs may write (OnlyTrustedMayWrite of what
// readSecurity reads through the open handle). The library is reached from trustedParent (a folder
// of the system's own, ending in a backslash, that libraryPath lies below: the common
// application-data folder) one component at a time, as the folder deletion reaches its folders: a
// junction or link on the way, or the library itself as a link, and it is not run. Nor is a file
// with more than one name: a hard link carries its target's security, so a standard user could give
// a system library that name. regsvr32 loads the library with its folder first in the DLL search, so
// it is not run there: the checked file is copied through the same handle into a new admin-only
// folder of the tool (see WinCommon::AdminOnlyFolder), regsvr32 runs on the copy with that folder as
// its current folder (RunProcessAndWait), waiting at most timeoutMs, and the folder goes afterwards.
// A DLL that the library would load from its own folder is thus not found (its unregistration fails
// rather than running it). Answers whether regsvr32 was started.
bool UnregisterLibraryOfTrustedOwner(const std::wstring& trustedParent, const std::wstring& libraryPath,
                                     DWORD timeoutMs, const SecurityReader& readSecurity = FileSecurityOf);

// What the fallback runs for the edition's services and plug-ins: every service program and
// plug-in library under each of the given program folders (empty folders are skipped).
void UnregisterServicesInFolders(const std::map<std::wstring, std::wstring>& services,
                                 const std::vector<std::wstring>& programFolders);
void UnregisterPluginLibrariesInFolders(const std::vector<std::wstring>& programFolders);

}  // namespace RemovalTool
