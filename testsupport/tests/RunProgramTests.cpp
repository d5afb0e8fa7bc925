// How the tests run other programs: RunAndCapture's time limit, which bounds the reading of the
// output too, and RunHostProgram's wait for what a host program does.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/UniqueResource.h"
#include "common/Utf.h"
#include "testsupport/TestSupport.h"

namespace {

std::wstring Holder(const wchar_t* mode) {
    return L"\"" + TestSupport::BesideThisProgram(L"testsupport_pipe_holder.exe") + L"\" " + mode;
}

// The process printed after label ("started 123"), opened to be waited on and ended; none when
// it is not in the output or has gone.
WinCommon::UniqueHandle ProcessNamedAfter(const std::string& output, const std::string& label) {
    const size_t at = output.find(label);
    if (at == std::string::npos) return WinCommon::UniqueHandle();
    const DWORD id = std::strtoul(output.c_str() + at + label.size(), nullptr, 10);
    return WinCommon::UniqueHandle(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
}

}  // namespace

// A program that the child starts with the pipe's write end keeps the pipe open after the child
// has gone: the call answers at the child's exit, with its code and all it printed (more than the
// pipe holds, so some of it was still in the pipe then), and does not wait for that program.
TEST(RunAndCapture, AnswersAtTheChildsExitWhileAProgramItStartedHoldsThePipe) {
    const TestSupport::ProcessResult result = TestSupport::RunAndCapture(Holder(L"spawn"), 60000);
    const WinCommon::UniqueHandle holder = ProcessNamedAfter(result.output, "started ");
    ASSERT_TRUE(holder) << "the program holding the pipe has gone: the call waited for it; output begins "
                        << result.output.substr(0, 100);
    const TestSupport::EndsAtLast endsAtLast(holder.get());
    EXPECT_EQ(::WaitForSingleObject(holder.get(), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(result.exitCode, 7u);
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), 'x'), 200000);
}

// A child that outlives the time limit while it holds the pipe is ended; the call answers
// WAIT_TIMEOUT with what the child had printed.
TEST(RunAndCapture, EndsAChildThatOutlivesTheTimeLimit) {
    const TestSupport::ProcessResult result = TestSupport::RunAndCapture(Holder(L"hold"), 10000);
    EXPECT_EQ(result.exitCode, DWORD(WAIT_TIMEOUT));
    ASSERT_NE(result.output.find("holding "), std::string::npos) << result.output;
    const WinCommon::UniqueHandle child = ProcessNamedAfter(result.output, "holding ");
    if (child) {  // else gone already
        const TestSupport::EndsAtLast endsAtLast(child.get());
        EXPECT_EQ(::WaitForSingleObject(child.get(), 20000), DWORD(WAIT_OBJECT_0)) << "the child was not ended";
    }
}

// Under Wine a host program's process cannot be waited on: the run waits for what it does. This
// one takes a second before it makes a folder, which is there when the run answers.
TEST(RunHostProgram, WaitsForWhatTheProgramDoes) {
    const TestSupport::ScratchFolder scratch;
    const std::wstring made = scratch.path() + L"\\made";
    const std::string hostMade = TestSupport::HostPathOf(made);
    ASSERT_FALSE(hostMade.empty()) << "not running under Wine";
    EXPECT_TRUE(TestSupport::RunHostProgram(L"Z:\\bin\\sh -c \"sleep 1; mkdir '" + WinCommon::ToWide(hostMade) + L"'\"",
                                            [&made] { return TestSupport::PathExists(made); },
                                            L"the folder " + made + L" to appear"));
    EXPECT_TRUE(TestSupport::PathExists(made));
}

// A wait that runs out fails the test, saying what did not come.
TEST(RunHostProgram, FailsTheTestWhenWhatItAwaitsDoesNotCome) {
    EXPECT_NONFATAL_FAILURE(
        EXPECT_FALSE(TestSupport::RunHostProgram(L"Z:\\bin\\true", [] { return false; }, L"a sign of life", 500)),
        "Waited 500 ms for a sign of life after Z:\\bin\\true: it did not happen");
}
