// Taking the edition's services and COM libraries out of the system's registration, by the
// programs themselves: a service program run with "/unregserver", a library through regsvr32.
#pragma once

#include <windows.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// "C:\...\system32\regsvr32.exe" /u /s "library"
std::wstring MakeRegsvr32UnregisterCommandLine(const std::wstring& libraryPath);
// Unregisters a library with regsvr32 and waits at most timeoutMs (INFINITE for no limit).
void UnregisterLibrary(const std::wstring& libraryPath, DWORD timeoutMs);

// The plug-in libraries the edition installs into its program folders, in unregistration order.
const std::vector<std::wstring>& PluginLibraryNames();
// The statistics library below the edition's common application-data folder.
std::wstring StatisticsLibraryRelativePath();

// Whether a SID (in its text form) is an owner that no standard user can be: Administrators,
// SYSTEM or TrustedInstaller. Standard users may create files in the common application-data
// folder; a library one of them placed there must never be run by the elevated tool.
bool IsTrustedOwner(const std::wstring& sid);
// The text form of a file's owner; empty when it cannot be read.
std::wstring FileOwner(const std::wstring& path);
// Unregisters the library as UnregisterLibrary does, only when its owner (as readOwner reads it)
// is trusted; answers whether regsvr32 was started. Tests hand in their own reader where the
// system cannot give a file the owner they need.
bool UnregisterLibraryOfTrustedOwner(const std::wstring& libraryPath, DWORD timeoutMs,
                                     std::wstring (*readOwner)(const std::wstring& path) = FileOwner);

// What the fallback runs for the edition's services and plug-ins: every service program and
// plug-in library under each of the given program folders (empty folders are skipped).
void UnregisterServicesInFolders(const std::map<std::wstring, std::wstring>& services,
                                 const std::vector<std::wstring>& programFolders);
void UnregisterPluginLibrariesInFolders(const std::vector<std::wstring>& programFolders);

}  // namespace RemovalTool
