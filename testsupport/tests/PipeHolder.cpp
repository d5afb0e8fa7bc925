// A child for the tests of RunAndCapture that keeps its output pipe open:
//   hold   prints "holding <its id>", then holds the pipe (two minutes at most, so that a failed
//          test leaves nothing running for long);
//   spawn  starts "hold" with its own standard handles inherited, prints "started <that one's id>"
//          and kBlock letters x after it, and exits with 7 at once.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
constexpr size_t kBlock = 200000;  // more than the pipe holds: some is still in it at the exit
}

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"hold") {
        std::printf("holding %lu\n", ::GetCurrentProcessId());
        std::fflush(stdout);
        ::Sleep(120000);
        return 0;
    }
    if (mode != L"spawn") return 1;
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" hold";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return 2;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    std::printf("started %lu\n", started.dwProcessId);
    const std::string block(kBlock, 'x');
    std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
    return 7;
}
