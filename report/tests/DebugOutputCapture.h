// Collects what this process writes with OutputDebugString while no debugger is attached: the
// object plays the system-wide debug monitor (the shared buffer and the two events that
// OutputDebugString looks for by name) and keeps the texts that came from this process.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "common/UniqueResource.h"

class DebugOutputCapture {
public:
    DebugOutputCapture();  // throws std::runtime_error when the monitor cannot be set up
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Everything this process wrote since the capture began, in order, including what is still
    // on its way to the monitor.
    std::string Text();

private:
    struct ViewTraits {
        using pointer = void*;
        static pointer Invalid() noexcept { return nullptr; }
        static void Close(pointer view) noexcept { ::UnmapViewOfFile(view); }
    };
    static DWORD WINAPI Listen(void* self);

    WinCommon::UniqueHandle bufferReady_;
    WinCommon::UniqueHandle dataReady_;
    WinCommon::UniqueHandle mapping_;
    WinCommon::UniqueResource<ViewTraits> view_;
    WinCommon::UniqueHandle stop_;
    WinCommon::UniqueHandle flushed_;
    WinCommon::UniqueHandle thread_;
    std::mutex lock_;
    std::string text_;
};
