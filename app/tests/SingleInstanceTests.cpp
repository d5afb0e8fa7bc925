// Only one copy of the tool runs: a second process finds the named mutex, shows nothing and
// ends with 0 at once, and the first copy keeps its mutex.
#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct FindWindowsOf {
    DWORD processId;
    int visible = 0;
};

BOOL CALLBACK CountVisible(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<FindWindowsOf*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && ::IsWindowVisible(window)) ++search->visible;
    return TRUE;
}

TEST(SingleInstance, SecondCopyEndsAtOnceWithoutWindowAndLeavesTheMutexOwned) {
    WinCommon::UniqueHandle mutex(::CreateMutexA(nullptr, TRUE, "Vexlo PDF Remover Mutex"));
    ASSERT_TRUE(mutex);
    ASSERT_NE(::GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "another copy of the tool runs";

    const TestSupport::StartedProgram started = TestSupport::StartProgram(
        L"\"" + TestSupport::BesideThisProgram(L"..\\VexloPdfRemover.exe") + L"\"");
    ASSERT_TRUE(started.process);
    const WinCommon::UniqueHandle& process = started.process;

    FindWindowsOf search{started.id};
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (::WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
        ::EnumWindows(&CountVisible, reinterpret_cast<LPARAM>(&search));
        if (::GetTickCount64() > deadline) {
            ::TerminateProcess(process.get(), 99);
            FAIL() << "the second copy did not end";
        }
    }
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(search.visible, 0);

    // Still ours: another thread cannot take it.
    DWORD waited = 0;
    std::thread([&] { waited = ::WaitForSingleObject(mutex.get(), 0); }).join();
    EXPECT_EQ(waited, DWORD(WAIT_TIMEOUT));
    ::ReleaseMutex(mutex.get());
}

}  // namespace
