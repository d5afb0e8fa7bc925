// Linked into every test program: the process does not end while one of its threads is still
// starting. GoogleTest starts a watcher thread for the main thread's first thread-local value,
// when the first test begins; a test that takes no time lets the process end while that thread
// is still being set up, and Wine (8.0) then crashes the whole process in the half-made thread
// ("Segmentation fault" after the test has passed). A thread is set up once it runs its first
// Windows code, the loader's thread-attach callbacks; at exit the process waits until every
// thread it has has got that far.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>

#include "common/UniqueResource.h"

namespace {

// Filled from the loader's callback, which may not allocate: a fixed table under a slim lock.
constexpr size_t kMaxThreads = 4096;
SRWLOCK gLock = SRWLOCK_INIT;
DWORD gStarted[kMaxThreads];
size_t gStartedCount = 0;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH) return;
    ::AcquireSRWLockExclusive(&gLock);
    if (gStartedCount < kMaxThreads) gStarted[gStartedCount++] = ::GetCurrentThreadId();
    ::ReleaseSRWLockExclusive(&gLock);
}

bool HasStarted(DWORD threadId) {
    ::AcquireSRWLockShared(&gLock);
    bool found = gStartedCount == kMaxThreads;  // a full table stops the check rather than the exit
    for (size_t i = 0; i < gStartedCount && !found; ++i) found = gStarted[i] == threadId;
    ::ReleaseSRWLockShared(&gLock);
    return found;
}

// Whether every other thread of the process has reached its first Windows code.
bool AllThreadsStarted() {
    WinCommon::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return true;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != ::GetCurrentProcessId() || entry.th32ThreadID == ::GetCurrentThreadId())
            continue;
        if (!HasStarted(entry.th32ThreadID)) return false;
    }
    return true;
}

void WaitForThreadStarts() {
    // A thread that never runs Windows code (none is known) costs this limit, not a hang.
    for (int waited = 0; waited < 5000 && !AllThreadsStarted(); ++waited) ::Sleep(1);
}

const int gRegistered = (std::atexit(&WaitForThreadStarts), 0);

}  // namespace

// The loader calls the program's thread callbacks from its TLS directory on every new thread.
extern "C" __attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK vexloThreadStartCallback =
    &OnThreadEvent;
