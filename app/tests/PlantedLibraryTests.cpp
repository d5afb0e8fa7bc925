// The tool runs elevated from wherever the user saved it, often a Downloads folder where anyone
// may have placed files beside it. Windows looks there first for every DLL that is not one of its
// KnownDLLs; Wine does the same for a DLL set to "native, then builtin" in WINEDLLOVERRIDES, which
// the test sets for each name below. A copy of the program with a DLL planted under each of these
// names beside it must start, show its main window and load none of them.
#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

// The DLLs that the program uses and Windows does not keep among its KnownDLLs (cmake/DelayLoad.cmake
// in app/CMakeLists.txt names the same).
const wchar_t* const kPlantedNames[] = {
    L"msimg32.dll", L"msi.dll",     L"winhttp.dll",  L"wininet.dll",         L"crypt32.dll",
    L"bcrypt.dll",  L"secur32.dll", L"windowscodecs.dll",
};

std::wstring CurrentValue(const wchar_t* name) {
    wchar_t value[4096] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? value : L"";
}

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

TEST(PlantedLibraries, NoDllBesideTheProgramIsLoadedAndTheToolStillRuns) {
    TestSupport::ScratchFolder scratch(L"vexlo-downloads-");
    const std::wstring program = scratch.path() + L"\\VexloPdfRemover.exe";
    ASSERT_TRUE(::CopyFileW(TestSupport::BesideThisProgram(L"..\\VexloPdfRemover.exe").c_str(), program.c_str(), TRUE));
    std::wstring overridden;
    for (const wchar_t* name : kPlantedNames) {
        const std::wstring planted = scratch.path() + L"\\" + name;
        ASSERT_TRUE(::CopyFileW(TestSupport::BesideThisProgram(L"app_test_planted_library.dll").c_str(),
                                planted.c_str(), TRUE))
            << name;
        std::wstring base = name;
        base.resize(base.size() - 4);  // ".dll"
        overridden += (overridden.empty() ? L"" : L",") + base;
    }
    // Wine's own settings from the test's start (no Mono, no Gecko) stay.
    const std::wstring inherited = CurrentValue(L"WINEDLLOVERRIDES");
    const std::wstring overrides = (inherited.empty() ? L"" : inherited + L";") + overridden + L"=n,b";
    const TestSupport::ScopedEnvironmentVariable nativeFirst(L"WINEDLLOVERRIDES", overrides.c_str());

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
        ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        ::Sleep(1000);  // its page painted, with whatever the painting loads
    }
    const std::vector<std::wstring> modules = ModulesOf(started.id);
    EXPECT_FALSE(modules.empty());
    ::TerminateProcess(started.process.get(), 0);
    ::WaitForSingleObject(started.process.get(), 20000);

    for (const wchar_t* name : kPlantedNames) {
        EXPECT_FALSE(TestSupport::PathExists(scratch.path() + L"\\" + name + L".loaded.txt")) << name;
    }
    // Nothing but the program itself comes from its folder.
    for (const std::wstring& module : modules) {
        if (_wcsicmp(module.c_str(), program.c_str()) != 0) {
            EXPECT_FALSE(StartsWithNoCase(module, scratch.path() + L"\\")) << module;
        }
    }
}

}  // namespace
