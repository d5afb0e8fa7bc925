// A view context over the test program's own pages, and a message pump with a time limit.
#pragma once

#include "gui/HtmlGuiLoop.h"
#include "gui/HtmlView.h"
#include "gui/Storage.h"
#include "common/UniqueResource.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>

namespace GuiTest {

inline HtmlViewContext MakeContext(std::shared_ptr<GuiFramework::HtmlGuiLoop> loop) {
    HtmlViewContext context;
    context.instance = ::GetModuleHandleW(nullptr);
    context.guiLoop = std::move(loop);
    context.storage = std::make_shared<GuiFramework::SelfStorage>(context.instance, L"vexlo");
    return context;
}

// Dispatches the calling thread's messages until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start > timeoutMs) return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (!done()) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

// Ends a loop that would otherwise hang the test: after the time limit it posts WM_QUIT to the
// thread that made it and remembers that it had to.
class LoopWatchdog {
public:
    explicit LoopWatchdog(DWORD timeoutMs = 20000) : thread(::GetCurrentThreadId()) {
        worker = std::thread([this, timeoutMs] {
            if (::WaitForSingleObject(stop.get(), timeoutMs) == WAIT_TIMEOUT) {
                fired = true;
                ::PostThreadMessageW(thread, WM_QUIT, 0, 0);
            }
        });
    }
    ~LoopWatchdog() {
        ::SetEvent(stop.get());
        worker.join();
    }
    bool Fired() const { return fired; }

private:
    DWORD thread;
    WinCommon::UniqueHandle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> fired{false};
    std::thread worker;
};

}  // namespace GuiTest
