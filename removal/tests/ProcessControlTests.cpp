#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "common/Utf.h"
#include "removal/EditionShutdown.h"
#include "removal/ProcessControl.h"
#include "removal/Unregistration.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/TestSupport.h"

using namespace RemovalTool;
using namespace RemovalTestUtil;
using TestSupport::PathExists;
using TestSupport::ReadFileText;

namespace {

// Two stand-ins of one unique name: one inside a folder named like the edition, one outside.
struct TwoProcesses {
    TestSupport::ScratchFolder scratch;
    std::wstring exeName = TestSupport::UniqueName(L"vx") + L".exe";
    std::wstring inside = scratch.path() + L"\\PDF Vexlo Test\\bin\\" + exeName;
    std::wstring outside = scratch.path() + L"\\Other\\" + exeName;
    WinCommon::UniqueHandle insideProcess, outsideProcess;

    TwoProcesses() {
        CopyStandIn(L"removal_test_waiter.exe", inside);
        CopyStandIn(L"removal_test_waiter.exe", outside);
        insideProcess = StartProgram(inside);
        outsideProcess = StartProgram(outside);
    }
    ~TwoProcesses() {
        ::TerminateProcess(insideProcess.get(), 0);
        ::TerminateProcess(outsideProcess.get(), 0);
        ::WaitForSingleObject(insideProcess.get(), 5000);
        ::WaitForSingleObject(outsideProcess.get(), 5000);
    }
};

}  // namespace

TEST(TerminateProcessesByName, EndsOnlyTheProcessInsideTheFilteredFolder) {
    TwoProcesses p;
    EXPECT_TRUE(TerminateProcessesByName(p.exeName.c_str(), false, L"PDF Vexlo Test", nullptr));
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(p.insideProcess.get(), 5000));
    EXPECT_TRUE(IsRunning(p.outsideProcess.get()));
}

TEST(TerminateProcessesByName, FindOnlyCountsOnlyTheProcessInsideTheFolderAndEndsNothing) {
    TwoProcesses p;
    std::wstring image = L"unchanged";
    EXPECT_FALSE(TerminateProcessesByName(p.exeName.c_str(), true, L"No Such Edition", &image));
    EXPECT_EQ(L"unchanged", image);

    EXPECT_TRUE(TerminateProcessesByName(p.exeName.c_str(), true, L"PDF Vexlo Test", &image));
    EXPECT_EQ(_wcsicmp(p.inside.c_str(), image.c_str()), 0) << image;
    EXPECT_TRUE(IsRunning(p.insideProcess.get()));
    EXPECT_TRUE(IsRunning(p.outsideProcess.get()));
}

TEST(TerminateProcessesByName, NameDifferingInLetterCaseMatchesNothing) {
    TwoProcesses p;
    std::wstring upper = p.exeName;
    for (auto& c : upper) c = towupper(c);
    EXPECT_TRUE(TerminateProcessesByName(upper.c_str(), false, nullptr, nullptr));
    EXPECT_FALSE(TerminateProcessesByName(upper.c_str(), true, nullptr, nullptr));
    EXPECT_TRUE(IsRunning(p.insideProcess.get()));
    EXPECT_TRUE(IsRunning(p.outsideProcess.get()));
}

// Every edition's main program has one name: only copies inside the edition's own folders end,
// 32-bit and 64-bit alike (this 32-bit process reads a 64-bit one's image path too).
TEST(TerminateProcessesInFolders, EndsOnlyTheProgramsInsideTheFoldersOfEitherBitness) {
    TestSupport::ScratchFolder scratch;
    const std::wstring exeName = TestSupport::UniqueName(L"vx") + L".exe";
    const std::wstring own = scratch.path() + L"\\Own Program\\";
    struct Case {
        const wchar_t* standIn;
        std::wstring path;
        bool ends;
    } cases[] = {
        {L"removal_test_waiter.exe", own + L"bin\\" + exeName, true},
        {L"removal_test_waiter64.exe", own + L"x64\\" + exeName, true},
        {L"removal_test_waiter.exe", scratch.path() + L"\\Mine\\" + exeName, false},
        // A folder whose name begins like the own one is not inside it.
        {L"removal_test_waiter64.exe", scratch.path() + L"\\Own Program 2\\" + exeName, false},
    };
    std::vector<WinCommon::UniqueHandle> processes;
    for (const Case& c : cases) {
        CopyStandIn(c.standIn, c.path);
        processes.push_back(StartProgram(c.path));
        EXPECT_EQ(0, _wcsicmp(c.path.c_str(), GetProcessImagePath(::GetProcessId(processes.back().get())).c_str()))
            << c.path;
    }
    EXPECT_EQ(L"", FindProcessInFolders(exeName.c_str(), {scratch.path() + L"\\Nobody\\"}));
    EXPECT_NE(L"", FindProcessInFolders(exeName.c_str(), {own}));

    TerminateProcessesInFolders(exeName.c_str(), {own});
    for (size_t i = 0; i < processes.size(); ++i) {
        const bool ended = ::WaitForSingleObject(processes[i].get(), cases[i].ends ? 5000 : 0) == WAIT_OBJECT_0;
        EXPECT_EQ(cases[i].ends, ended) << cases[i].path;
        ::TerminateProcess(processes[i].get(), 0);
        ::WaitForSingleObject(processes[i].get(), 5000);
    }
}

// A program whose image path is longer than MAX_PATH: read whole, and judged by all of it. The
// folders are made through "\\?\" paths, which the file API takes at any length.
TEST(TerminateProcessesInFolders, ReadsImagePathsLongerThanMaxPath) {
    TestSupport::ScratchFolder scratch;
    const std::wstring own = scratch.path() + L"\\Own Program";
    std::wstring folder = own;
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
    while (folder.size() < 300) {
        folder += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
    }
    const std::wstring exeName = TestSupport::UniqueName(L"vx") + L".exe";
    const std::wstring path = folder + L"\\" + exeName;
    ASSERT_TRUE(::CopyFileW(TestSupport::BesideThisProgram(L"removal_test_waiter64.exe").c_str(),
                            (L"\\\\?\\" + path).c_str(), FALSE));
    // Wine 8 starts no program from a path this long (CreateProcessW fails with and without the
    // "\\?\" form); Windows does, and there the case runs.
    std::wstring line = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    bool started = false;
    DWORD error = 0;
    for (const std::wstring& application : {path, L"\\\\?\\" + path}) {
        started = ::CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info);
        if (started) break;
        error = ::GetLastError();
    }
    if (!started) {
        TestSupport::RemoveTree(L"\\\\?\\" + own);
        GTEST_SKIP() << "this system starts no program from a path of " << path.size() << " characters: " << error;
    }
    WinCommon::UniqueHandle thread(info.hThread);
    WinCommon::UniqueHandle process(info.hProcess);
    for (int i = 0; i < 200 && GetProcessImagePath(info.dwProcessId).empty(); ++i) ::Sleep(50);
    std::wstring image = GetProcessImagePath(::GetProcessId(process.get()));
    if (image.rfind(L"\\\\?\\", 0) == 0) image.erase(0, 4);
    EXPECT_EQ(path, image);

    // A folder that shares the first MAX_PATH characters but not the whole path.
    TerminateProcessesInFolders(exeName.c_str(), {folder.substr(0, folder.size() - 41) + L"\\other\\"});
    EXPECT_TRUE(IsRunning(process.get()));
    TerminateProcessesInFolders(exeName.c_str(), {own + L"\\"});
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.get(), 5000));
    TestSupport::RemoveTree(L"\\\\?\\" + own);
}

namespace {

// The kill passes' seam: the first open of one process ID gives that process, every later open of
// the same ID gives a bystander, as when the ID passes to another process in between. Wine hands
// no ID to another process while its first holder runs, so only a seam shows this.
struct ReusedProcessId {
    static inline DWORD id = 0;
    static inline HANDLE bystander = nullptr;
    static inline int opens = 0;

    static HANDLE WINAPI Open(DWORD access, BOOL inheritHandle, DWORD processId) {
        if (processId != id || opens++ == 0) return ::OpenProcess(access, inheritHandle, processId);
        HANDLE copy = nullptr;
        ::DuplicateHandle(::GetCurrentProcess(), bystander, ::GetCurrentProcess(), &copy, access, inheritHandle, 0);
        return copy;
    }
};

}  // namespace

// The process judged by its image path is the one ended, through the handle the path was read
// from: a process that took over its ID in between keeps running.
TEST(TerminateProcesses, EndTheProcessWhosePathWasReadNeverTheNextHolderOfItsId) {
    const struct {
        const char* name;
        void (*terminate)(const std::wstring& exeName, const std::wstring& ownFolder);
    } passes[] = {
        {"in the edition's folders",
         [](const std::wstring& exeName, const std::wstring& ownFolder) {
             TerminateProcessesInFolders(exeName.c_str(), {ownFolder}, &ReusedProcessId::Open);
         }},
        {"by name in a folder of the edition's name",
         [](const std::wstring& exeName, const std::wstring&) {
             TerminateProcessesByName(exeName.c_str(), false, L"PDF Vexlo Test", nullptr, &ReusedProcessId::Open);
         }},
    };
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.name);
        TestSupport::ScratchFolder scratch;
        const std::wstring exeName = TestSupport::UniqueName(L"vx") + L".exe";
        const std::wstring ownFolder = scratch.path() + L"\\PDF Vexlo Test\\";
        CopyStandIn(L"removal_test_waiter.exe", ownFolder + exeName);
        CopyStandIn(L"removal_test_waiter.exe", scratch.path() + L"\\Mine\\other.exe");
        WinCommon::UniqueHandle own = StartProgram(ownFolder + exeName);
        WinCommon::UniqueHandle bystander = StartProgram(scratch.path() + L"\\Mine\\other.exe");
        ReusedProcessId::id = ::GetProcessId(own.get());
        ReusedProcessId::bystander = bystander.get();
        ReusedProcessId::opens = 0;

        pass.terminate(exeName, ownFolder);
        EXPECT_EQ(1, ReusedProcessId::opens);
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(own.get(), 5000));
        EXPECT_TRUE(IsRunning(bystander.get()));
        for (HANDLE process : {own.get(), bystander.get()}) {
            ::TerminateProcess(process, 0);
            ::WaitForSingleObject(process, 5000);
        }
    }
}

TEST(RunProcess, ProgramThatCannotStartAnswersFalse) {
    DWORD code = 77;
    EXPECT_FALSE(RunProcessForExitCode(L"\"C:\\no such folder\\none.exe\"", 1000, code));
    EXPECT_EQ(77u, code);
    EXPECT_FALSE(RunProcess(L"\"C:\\no such folder\\none.exe\""));
    EXPECT_FALSE(RunProcessAndWait(L"\"C:\\no such folder\\none.exe\"", 1000));
}

namespace {

std::wstring EnvironmentValue(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name, &value[0], size));
    return value;
}

const wchar_t kMarker[] = L"removal_test_marker_library.dll";

}  // namespace

// Every program that the removal starts runs in the system folder with only the system folders on
// its PATH. The tool is typically started from a folder that standard users can write, which is
// then its current folder, and PATH may name such folders: a DLL that a started program imports and
// that lies neither beside it nor in the system folders would be loaded from there, as
// administrator. Each starter runs something that imports the marker library: regsvr32 a plug-in
// library, the service program with /unregserver and the shut-down program a program. The marker
// lies beside what is run (loaded, as Windows looks there first: the program did run), only in the
// tool's current folder, or only in a folder first on PATH (never loaded from either).
TEST(StartedPrograms, LoadNoDllFromTheToolsCurrentFolderOrPath) {
    TestSupport::ScratchFolder scratch;
    const std::wstring programs = scratch.path() + L"\\Program Files\\PDF Vexlo", programFolder = programs + L"\\";
    const std::wstring current = scratch.path() + L"\\Downloads", onPath = scratch.path() + L"\\On Path";
    const std::wstring records = scratch.path() + L"\\records";
    for (const std::wstring& folder : {programs, current, onPath, records}) TestSupport::CreateFolders(folder);
    const std::wstring loaded = records + L"\\" + kMarker + L".loaded.txt";
    const TestSupport::ScopedEnvironmentVariable markerDir(L"VEXLO_TEST_MARKER_DIR", records.c_str());
    const TestSupport::ScopedEnvironmentVariable path(L"PATH", (onPath + L";" + EnvironmentValue(L"PATH")).c_str());
    const TestSupport::ScopedCurrentFolder currentFolder(current);
    ASSERT_TRUE(currentFolder.set());

    // The fixture: a program started as the tool was (same folder, same environment) finds the
    // marker in either place.
    const std::wstring plain = scratch.path() + L"\\Elsewhere\\importing.exe";
    CopyStandIn(L"removal_test_importing_program.exe", plain);
    for (const std::wstring& folder : {current, onPath}) {
        CopyStandIn(kMarker, folder + L"\\" + kMarker);
        const TestSupport::StartedProgram started = TestSupport::StartProgram(L"\"" + plain + L"\"");
        ASSERT_TRUE(started.process);
        ::WaitForSingleObject(started.process.get(), 30000);
        ASSERT_TRUE(PathExists(loaded)) << WinCommon::ToUtf8(folder);
        ::DeleteFileW(loaded.c_str());
        ::DeleteFileW((folder + L"\\" + kMarker).c_str());
    }

    const std::wstring exe = TestSupport::UniqueName(L"vx") + L".exe";
    const struct {
        const char* name;
        std::function<void()> run;
    } starters[] = {
        {"regsvr32 on a plug-in library",
         [&] {
             CopyStandIn(L"removal_test_importing_library.dll", programFolder + PluginLibraryNames().front());
             UnregisterPluginLibrariesInFolders({programFolder});
         }},
        {"the service's program with /unregserver",
         [&] {
             CopyStandIn(L"removal_test_importing_program.exe", programFolder + exe);
             const ScratchService service(TestSupport::UniqueName(L"VexloSvc-"), L"\"" + programFolder + exe + L"\"");
             UnregisterServiceByImagePath(service.name());
         }},
        {"the shut-down program",
         [&] {
             CopyStandIn(L"removal_test_importing_program.exe", programFolder + exe);
             const TestSupport::ScratchKey key(HKEY_LOCAL_MACHINE, L"Software");
             TestSupport::SetStringValue(HKEY_LOCAL_MACHINE, key.path(), L"INSTALL_FOLDER", programFolder);
             ShutdownProductApps(key.path(), exe, {programFolder});
         }},
    };
    const struct {
        const char* name;
        std::wstring folder;
        bool loaded;
    } placements[] = {
        {"beside it", programs, true},
        {"in the tool's current folder", current, false},
        {"in a folder first on PATH", onPath, false},
    };
    for (const auto& starter : starters) {
        for (const auto& placement : placements) {
            SCOPED_TRACE(testing::Message() << starter.name << ", the DLL " << placement.name);
            const std::wstring marker = placement.folder + L"\\" + kMarker;
            CopyStandIn(kMarker, marker);
            starter.run();
            EXPECT_EQ(placement.loaded, PathExists(loaded));
            ::DeleteFileW(loaded.c_str());
            ::DeleteFileW(marker.c_str());
        }
    }
}

TEST(SystemProgramPath, NamesTheProgramInTheSystemFolder) {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(std::wstring(system) + L"\\msiexec.exe", SystemProgramPath(L"msiexec.exe"));
    EXPECT_TRUE(PathExists(SystemProgramPath(L"msiexec.exe")));
    EXPECT_TRUE(PathExists(SystemProgramPath(L"regsvr32.exe")));
}

// A service of the real Service Control Manager, run by the recording stand-in.
TEST(StopService, StopsARunningServiceAndAnswersFalseForAnUnknownOne) {
    TestSupport::ScratchFolder scratch;
    const std::wstring exe = scratch.path() + L"\\Service Folder\\svc.exe";
    CopyStandIn(L"removal_test_service.exe", exe);
    ScratchService service(TestSupport::UniqueName(L"VexloSvc-"), L"\"" + exe + L"\"");
    ASSERT_TRUE(service.Start());
    EXPECT_TRUE(ServiceExists(service.name().c_str()));
    EXPECT_TRUE(StopService(service.name().c_str()));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), service.State());
    EXPECT_TRUE(StopService(service.name().c_str()));  // already stopped: at once

    const std::wstring unknown = TestSupport::UniqueName(L"NoSuchService-");
    EXPECT_FALSE(ServiceExists(unknown.c_str()));
    EXPECT_FALSE(StopService(unknown.c_str()));
    EXPECT_FALSE(StopService(nullptr));
    EXPECT_FALSE(ServiceExists(nullptr));
}

// Wine's manager reports no dependents and stops a service whose dependent still runs, so the
// order "dependents first" and the time budget are checked against a scripted manager.
namespace {

struct FakeService {
    const wchar_t* name;
    DWORD state;
    DWORD waitHint;
    bool stopsWhenAsked;
    DWORD pendingTurnsInto = 0;  // when set, a STOP_PENDING report is followed by this state
};

struct FakeManager {
    explicit FakeManager(std::vector<FakeService> all) : services(std::move(all)) {}
    std::vector<FakeService> services;  // [0] is the service being stopped
    std::vector<std::wstring> stopOrder;
    DWORD now = 0;
    DWORD sleeps = 0;
    bool dependentsStopped = false;
};

FakeManager* g_fake = nullptr;

FakeService* Find(SC_HANDLE handle) {
    const size_t index = reinterpret_cast<size_t>(handle) - 1;
    return index < g_fake->services.size() ? &g_fake->services[index] : nullptr;
}

BOOL WINAPI FakeQuery(SC_HANDLE handle, SERVICE_STATUS* status) {
    FakeService* service = Find(handle);
    *status = SERVICE_STATUS{};
    status->dwCurrentState = service->state;
    status->dwWaitHint = service->waitHint;
    if (service->state == SERVICE_STOP_PENDING && service->pendingTurnsInto != 0)
        service->state = std::exchange(service->pendingTurnsInto, 0);
    return TRUE;
}

BOOL WINAPI FakeControl(SC_HANDLE handle, DWORD, SERVICE_STATUS* status) {
    FakeService* service = Find(handle);
    g_fake->stopOrder.push_back(service->name);
    service->state = service->stopsWhenAsked ? SERVICE_STOPPED : SERVICE_STOP_PENDING;
    *status = SERVICE_STATUS{};
    status->dwCurrentState = SERVICE_STOP_PENDING;  // the stop shows in the next query
    status->dwWaitHint = service->waitHint;
    return TRUE;
}

BOOL WINAPI FakeEnumDependents(SC_HANDLE, DWORD, ENUM_SERVICE_STATUSW* buffer, DWORD size, DWORD* needed,
                               DWORD* count) {
    const DWORD dependents = static_cast<DWORD>(g_fake->services.size() - 1);
    *count = 0;
    *needed = dependents * sizeof(ENUM_SERVICE_STATUSW);
    if (dependents == 0) return TRUE;
    if (size < *needed) {
        ::SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    for (DWORD i = 0; i < dependents; ++i)
        buffer[i].lpServiceName = const_cast<wchar_t*>(g_fake->services[i + 1].name);
    *count = dependents;
    return TRUE;
}

SC_HANDLE WINAPI FakeOpen(SC_HANDLE, const wchar_t* name, DWORD) {
    for (size_t i = 0; i < g_fake->services.size(); ++i)
        if (wcscmp(g_fake->services[i].name, name) == 0) return reinterpret_cast<SC_HANDLE>(i + 1);
    return nullptr;
}

BOOL WINAPI FakeClose(SC_HANDLE) { return TRUE; }

void WINAPI FakeSleep(DWORD ms) {
    g_fake->now += ms;
    ++g_fake->sleeps;
}

DWORD WINAPI FakeTickCount() { return g_fake->now; }

ServiceControlCalls FakeCalls() {
    ServiceControlCalls calls;
    calls.queryStatus = FakeQuery;
    calls.control = FakeControl;
    calls.enumDependents = FakeEnumDependents;
    calls.openService = FakeOpen;
    calls.closeService = FakeClose;
    calls.sleep = FakeSleep;
    calls.tickCount = FakeTickCount;
    return calls;
}

DWORD StopFake(FakeManager& fake, DWORD limit) {
    g_fake = &fake;
    const DWORD result = StopServiceAndDependents(reinterpret_cast<SC_HANDLE>(1), nullptr, limit, FakeCalls());
    g_fake = nullptr;
    return result;
}

}  // namespace

TEST(StopServiceAndDependents, StopsActiveDependentsBeforeTheService) {
    FakeManager fake(std::vector<FakeService>{{L"Main", SERVICE_RUNNING, 100, true},
                     {L"First dependent", SERVICE_RUNNING, 100, true},
                     {L"Second dependent", SERVICE_RUNNING, 100, true}});
    EXPECT_EQ(0u, StopFake(fake, 3000));
    EXPECT_EQ((std::vector<std::wstring>{L"First dependent", L"Second dependent", L"Main"}), fake.stopOrder);
}

TEST(StopServiceAndDependents, AlreadyStoppedAnswersAtOnceWithoutControl) {
    FakeManager fake(std::vector<FakeService>{{L"Main", SERVICE_STOPPED, 0, true}});
    EXPECT_EQ(0u, StopFake(fake, 3000));
    EXPECT_TRUE(fake.stopOrder.empty());
    EXPECT_EQ(0u, fake.sleeps);
}

// A stop under way that ends with the service running again is not taken for a stop.
TEST(StopServiceAndDependents, PendingStopThatEndsRunningIsStoppedAgain) {
    FakeManager fake(std::vector<FakeService>{{L"Main", SERVICE_STOP_PENDING, 100, true, SERVICE_RUNNING}});
    EXPECT_EQ(0u, StopFake(fake, 3000));
    EXPECT_EQ((std::vector<std::wstring>{L"Main"}), fake.stopOrder);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), fake.services[0].state);
}

TEST(StopServiceAndDependents, HugeOrZeroWaitHintCannotOutlastTheBudget) {
    for (DWORD hint : {0xFFFFFFFFu, 0u}) {
        FakeManager fake(std::vector<FakeService>{{L"Main", SERVICE_RUNNING, hint, false}});
        EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), StopFake(fake, 3000)) << hint;
        EXPECT_LE(fake.now, 3000u + 10u) << hint;  // the budget, plus at most one short wait
        EXPECT_LT(fake.sleeps, 400u) << hint;       // no busy loop either
    }
}
