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
// A file's or folder's security descriptor with its owner and DACL, read through an open handle
// (which needs READ_CONTROL); empty when it cannot be read.
WinCommon::UniqueLocalMemory FileSecurityOf(HANDLE file);
// Whether only Administrators, SYSTEM and TrustedInstaller may change a file of that security, its
// content or its security, or replace it: its owner is one of them (IsTrustedOwner), and no allow
// entry of its DACL (of any allowing kind) grants anyone else the right to write or append data, to
// write the DACL or the owner, to delete the file, nor GENERIC_WRITE or GENERIC_ALL. The owner alone
// says nothing of who may write: a product that lets users write its folder hands that right down
// to the files in it. An inherit-only entry does not apply to the file and grants nothing; deny
// entries grant nothing; an entry whose SID cannot be read is judged as another's. No descriptor,
// no DACL or a NULL DACL (everyone may do everything): false.
bool OnlyTrustedMayWrite(PSECURITY_DESCRIPTOR security);
// Whether a folder of that security cannot have let anyone but Administrators, SYSTEM and
// TrustedInstaller change a file that one of them made in it: its owner is one of them (an owner
// may always rewrite the folder's DACL), no allow entry that applies to the folder itself grants
// anyone else WRITE_DAC, WRITE_OWNER or GENERIC_ALL (with which they could hand themselves rights
// on the files made afterwards), and no allow entry that files inherit (OBJECT_INHERIT_ACE,
// inherit-only ones too) grants anyone else a right that OnlyTrustedMayWrite refuses on the file: a
// file made in the folder got that right when it was made, and whoever held it may have rewritten
// the file and then its DACL. In an inherited entry CREATOR OWNER stands for the file's owner, who
// must be trusted anyway. The right to create files and folders is no reason to refuse: it changes
// no file that someone else made. Entries are read as OnlyTrustedMayWrite reads them.
bool OnlyTrustedMayChangeFolderOrItsFiles(PSECURITY_DESCRIPTOR security);

// How the security of the statistics library and of each folder on its way is read: through the
// entry's open handle, which has READ_CONTROL; pathBelowParent names the entry below the trusted
// parent ("PDF Vexlo\Installation"). Wine keeps no owner set on a file or folder, and of a DACL
// only what the Unix mode can hold: tests hand in their own descriptor for each entry.
using SecurityReader =
    std::function<WinCommon::UniqueLocalMemory(HANDLE entry, const std::wstring& pathBelowParent)>;
// The system's reader: FileSecurityOf the handle, whatever its path.
WinCommon::UniqueLocalMemory SecurityThroughHandle(HANDLE entry, const std::wstring& pathBelowParent);

// Unregisters a library that lies in a folder standard users can write (the statistics library),
// only when neither it nor any folder on its way can have let anyone but trusted SIDs change it:
// OnlyTrustedMayWrite of the library's security and OnlyTrustedMayChangeFolderOrItsFiles of each
// folder's below trustedParent (each read by readSecurity through the handle that the walk holds).
// A folder that a standard user made before the installation, and gave themself an inheritable
// entry in, hands their rights to the library that the installation makes in it; with them they
// can rewrite the library and then give it a clean DACL, which the file's own check would pass.
// The library is reached from trustedParent (a folder of the system's own, ending in a backslash,
// that libraryPath lies below: the common application-data folder) one component at a time, as the
// folder deletion reaches its folders: a junction or link on the way, or the library itself as a
// link, and it is not run. Nor is a file with more than one name: a hard link carries its target's
// security, so a standard user could give a system library that name. regsvr32 loads the library
// with its folder first in the DLL search, so it is not run there: the checked file is copied
// through the same handle into a new admin-only folder of the tool (see WinCommon::AdminOnlyFolder),
// regsvr32 runs on the copy with that folder as its current folder (RunProcessAndWait), waiting at
// most timeoutMs, and the folder goes afterwards. A DLL that the library would load from its own
// folder is thus not found (its unregistration fails rather than running it). Answers whether
// regsvr32 was started.
bool UnregisterLibraryOfTrustedOwner(const std::wstring& trustedParent, const std::wstring& libraryPath,
                                     DWORD timeoutMs, const SecurityReader& readSecurity = SecurityThroughHandle);

// What the fallback runs for the edition's services and plug-ins: every service program and
// plug-in library under each of the given program folders (empty folders are skipped).
void UnregisterServicesInFolders(const std::map<std::wstring, std::wstring>& services,
                                 const std::vector<std::wstring>& programFolders);
void UnregisterPluginLibrariesInFolders(const std::vector<std::wstring>& programFolders);

}  // namespace RemovalTool
