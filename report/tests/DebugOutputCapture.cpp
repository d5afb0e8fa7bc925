#include "report/tests/DebugOutputCapture.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr DWORD kBufferSize = 4096;  // the process id, then the text and its zero
// Written by Text(): texts reach the monitor one at a time in order, so once this one has come,
// everything written before it has too.
const char kFlushMarker[] = "\x01 debug output capture: flush \x01";

}  // namespace

DebugOutputCapture::DebugOutputCapture() {
    bufferReady_.reset(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"));
    dataReady_.reset(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"));
    mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER"));
    if (mapping_) view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, kBufferSize));
    stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    flushed_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!bufferReady_ || !dataReady_ || !view_ || !stop_ || !flushed_) throw std::runtime_error("cannot set up the debug monitor");
    thread_.reset(::CreateThread(nullptr, 0, &DebugOutputCapture::Listen, this, 0, nullptr));
    if (!thread_) throw std::runtime_error("cannot start the debug monitor");
}

DebugOutputCapture::~DebugOutputCapture() {
    ::SetEvent(stop_.get());
    ::WaitForSingleObject(thread_.get(), INFINITE);
}

std::string DebugOutputCapture::Text() {
    ::OutputDebugStringA(kFlushMarker);
    ::WaitForSingleObject(flushed_.get(), 10000);  // a monitor that died leaves the text as it is
    std::lock_guard<std::mutex> lock(lock_);
    return text_;
}

DWORD WINAPI DebugOutputCapture::Listen(void* self) {
    auto& capture = *static_cast<DebugOutputCapture*>(self);
    const HANDLE waits[] = {capture.dataReady_.get(), capture.stop_.get()};
    for (;;) {
        ::SetEvent(capture.bufferReady_.get());
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
        const char* buffer = static_cast<const char*>(capture.view_.get());
        DWORD writer = 0;
        std::memcpy(&writer, buffer, sizeof writer);
        // Other processes of the prefix may write too; only this one's texts count.
        if (writer != ::GetCurrentProcessId()) continue;
        const char* text = buffer + sizeof writer;
        if (std::strcmp(text, kFlushMarker) == 0) {
            ::SetEvent(capture.flushed_.get());
            continue;
        }
        try {
            std::lock_guard<std::mutex> lock(capture.lock_);
            capture.text_.append(text, strnlen(text, kBufferSize - sizeof writer));
        } catch (...) {
            return 1;  // out of memory: the test sees the text cut short
        }
    }
}
