// Only one copy of the tool runs: a second process finds the named mutex, shows nothing and
// ends with 0 at once, and the first copy keeps its mutex.
#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(SingleInstance, SecondCopyEndsAtOnceWithoutWindowAndLeavesTheMutexOwned) {
    WinCommon::UniqueHandle mutex(::CreateMutexA(nullptr, TRUE, "Vexlo PDF Remover Mutex"));
    ASSERT_TRUE(mutex);
    ASSERT_NE(::GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "another copy of the tool runs";

    const TestSupport::StartedProgram started = TestSupport::StartProgram(
        L"\"" + TestSupport::BesideThisProgram(L"..\\VexloPdfRemover.exe") + L"\"");
    ASSERT_TRUE(started.process);
    const WinCommon::UniqueHandle& process = started.process;

    size_t visibleWindows = 0;  // seen over the copy's whole life
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (::WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
        visibleWindows += TestSupport::VisibleWindowsOf(started.id).size();
        if (::GetTickCount64() > deadline) {
            ::TerminateProcess(process.get(), 99);
            FAIL() << "the second copy did not end";
        }
    }
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(visibleWindows, 0u);

    // Still ours: another thread cannot take it.
    DWORD waited = 0;
    std::thread([&] { waited = ::WaitForSingleObject(mutex.get(), 0); }).join();
    EXPECT_EQ(waited, DWORD(WAIT_TIMEOUT));
    ::ReleaseMutex(mutex.get());
}

}  // namespace
