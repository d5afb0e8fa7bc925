// The tool runs elevated from wherever the user saved it, often a Downloads folder where anyone
// may have placed files beside it. Windows looks there first for every DLL that is not one of its
// KnownDLLs; Wine does the same for a DLL set to "native, then builtin", which the test sets for
// each name below. A copy of the program with a DLL planted under each of these names beside it
// must start, show its main window and load none of them.
#include "app/tests/ToolOnScreen.h"
#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// The DLLs that the program uses and Windows does not keep among its KnownDLLs (cmake/DelayLoad.cmake
// in app/CMakeLists.txt names the same).
const wchar_t* const kPlantedNames[] = {
    L"msimg32.dll", L"msi.dll",     L"winhttp.dll",  L"wininet.dll",         L"crypt32.dll",
    L"bcrypt.dll",  L"secur32.dll", L"windowscodecs.dll",
};

// Wine's DLL overrides for one program (by file name) while the object lives: each DLL "native,
// then builtin". A child process started from inside Wine takes its overrides from the registry,
// not from a WINEDLLOVERRIDES that its parent set.
class ScopedNativeFirst {
public:
    ScopedNativeFirst(const std::wstring& programFileName, const std::vector<const wchar_t*>& dllNames)
        : key_(L"Software\\Wine\\AppDefaults\\" + programFileName) {
        for (const wchar_t* name : dllNames) {
            std::wstring base = name;
            base.resize(base.size() - 4);  // without ".dll"
            TestSupport::SetStringValue(HKEY_CURRENT_USER, key_ + L"\\DllOverrides", base, L"native,builtin");
        }
    }
    ~ScopedNativeFirst() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    ScopedNativeFirst(const ScopedNativeFirst&) = delete;
    ScopedNativeFirst& operator=(const ScopedNativeFirst&) = delete;

private:
    std::wstring key_;
};

// The full paths of the modules loaded in a process.
std::vector<std::wstring> ModulesOf(DWORD processId) {
    std::vector<std::wstring> modules;
    const WinCommon::UniqueFileHandle snapshot(
        ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId));
    if (!snapshot) return modules;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32FirstW(snapshot.get(), &entry); more; more = ::Module32NextW(snapshot.get(), &entry))
        modules.push_back(entry.szExePath);
    return modules;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Starts a copy of the program in a folder of its own with the planted DLL under each name beside
// it, each set to load "native, then builtin"; checks that the main window comes and that nothing
// but the program came from that folder, then ends it.
void RunWithPlantedDlls(const std::vector<const wchar_t*>& names) {
    TestSupport::ScratchFolder scratch(L"vexlo-downloads-");
    // A name of its own, so that the overrides reach no other copy of the tool.
    const std::wstring programName = TestSupport::UniqueName(L"VexloPdfRemover-") + L".exe";
    const std::wstring program = scratch.path() + L"\\" + programName;
    ASSERT_TRUE(::CopyFileW(TestSupport::BesideThisProgram(L"..\\VexloPdfRemover.exe").c_str(), program.c_str(), TRUE));
    for (const wchar_t* name : names) {
        ASSERT_TRUE(::CopyFileW(TestSupport::BesideThisProgram(L"app_test_planted_library.dll").c_str(),
                                (scratch.path() + L"\\" + name).c_str(), TRUE))
            << name;
    }
    const ScopedNativeFirst nativeFirst(programName, names);

    const TestSupport::StartedProgram started = TestSupport::StartProgram(L"\"" + program + L"\"");
    ASSERT_TRUE(started.process) << ::GetLastError();
    HWND main = nullptr;
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (!main && ::GetTickCount64() < deadline &&
           ::WaitForSingleObject(started.process.get(), 50) == WAIT_TIMEOUT) {
        const std::vector<HWND> windows = TestSupport::VisibleWindowsOf(started.id);
        if (!windows.empty()) main = windows.front();
    }
    EXPECT_TRUE(main) << "the tool showed no window";
    if (main) {
        // Its page drawn as a user sees it, with whatever the painting loads.
        EXPECT_EQ(ToolOnScreen::WaitForMainPage(main, 30000), "") << "the main page is not drawn";
    }
    const std::vector<std::wstring> modules = ModulesOf(started.id);
    EXPECT_FALSE(modules.empty());
    ::TerminateProcess(started.process.get(), 0);
    ::WaitForSingleObject(started.process.get(), 20000);

    for (const wchar_t* name : names) {
        EXPECT_FALSE(TestSupport::PathExists(scratch.path() + L"\\" + name + L".loaded.txt")) << name;
    }
    // Nothing but the program itself comes from its folder. (Wine names a builtin DLL that it loads
    // in place of a file it found by that file's path: a search that reached the folder shows too.)
    for (const std::wstring& module : modules) {
        if (_wcsicmp(module.c_str(), program.c_str()) != 0) {
            EXPECT_FALSE(StartsWithNoCase(module, scratch.path() + L"\\")) << module;
        }
    }
}

TEST(PlantedLibraries, NoDllBesideTheProgramIsLoadedAndTheToolStillRuns) {
    const struct {
        const char* what;
        std::vector<const wchar_t*> names;
    } cases[] = {
        // Forwards what the program uses of it: a program that imports it at start runs it.
        {"msimg32 alone", {L"msimg32.dll"}},
        {"every DLL the program uses outside the KnownDLLs",
         std::vector<const wchar_t*>(std::begin(kPlantedNames), std::end(kPlantedNames))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunWithPlantedDlls(c.names);
    }
}

}  // namespace
