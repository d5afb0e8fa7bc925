// Carries calls from any thread onto the thread of a view's window: the call is stored under a
// lock and a registered message naming it is posted to the window, whose message handling takes
// the call out and runs it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace Common {

// View is the class that derives from the invoker; it offers GetHwnd().
template <typename View>
class Invoker {
public:
    using Call = std::function<void()>;

    Invoker()
        : syncMessage(::RegisterWindowMessageW(L"Common::Invoker<class GuiFramework::HtmlView>::Invokersync")),
          asyncMessage(::RegisterWindowMessageW(L"Common::Invoker<class GuiFramework::HtmlView>::Invokerasync")) {}
    virtual ~Invoker() = default;  // pending calls are dropped without running

    Invoker(const Invoker&) = delete;
    Invoker& operator=(const Invoker&) = delete;

    // True on the thread that owns the view's window.
    bool IsWindowThread() {
        const HWND known = KnownWindow();
        DWORD threadId = windowThreadId.load();
        if (threadId == 0 && known) {
            threadId = ::GetWindowThreadProcessId(known, nullptr);
            windowThreadId.store(threadId);
        }
        return threadId != 0 && ::GetCurrentThreadId() == threadId;
    }

    // Queues the call for the window's thread and returns at once. A call that cannot be posted
    // (no window, or the window is gone) is dropped at once; it would never run.
    void InvokeAsync(Call call) {
        std::lock_guard<std::recursive_mutex> lock(pendingLock);
        auto stored = std::make_shared<Call>(std::move(call));
        const auto key = reinterpret_cast<std::uintptr_t>(stored.get());
        const HWND target = KnownWindow();
        if (!target || !::IsWindow(target)) return;
        pending[key] = stored;
        // Posted while the lock is held, so the entry exists before the message can be taken.
        if (!::PostMessageW(target, asyncMessage, static_cast<WPARAM>(key), kMarker)) pending.erase(key);
    }

    // Number of calls posted and not yet run (for diagnostics and tests).
    std::size_t PendingCount() {
        std::lock_guard<std::recursive_mutex> lock(pendingLock);
        return pending.size();
    }

protected:
    bool IsSyncMessage(UINT message) const { return message == syncMessage; }
    bool IsAsyncMessage(UINT message) const { return message == asyncMessage; }

    // The synchronous path is kept for the message's sake; nothing fills its slot.
    void RunSync() {
        Call call;
        {
            std::lock_guard<std::recursive_mutex> lock(syncLock);
            call = syncCall;
        }
        if (call) call();
    }

    // On the window's thread: takes the call of key out and runs it outside the lock.
    void RunQueued(WPARAM key) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard<std::recursive_mutex> lock(pendingLock);
            const auto found = pending.find(static_cast<std::uintptr_t>(key));
            if (found == pending.end()) return;
            call = std::move(found->second);
            pending.erase(found);
        }
        if (call && *call) (*call)();
    }

    // Forgets the window, so that no call is posted to a destroyed window's recycled handle.
    void ForgetWindow() { window.store(nullptr); }

private:
    static constexpr LPARAM kMarker = 0x1A2B3C4D;

    HWND KnownWindow() {
        HWND known = window.load();
        if (!known) {
            known = static_cast<View*>(this)->GetHwnd();
            if (known) window.store(known);
        }
        return known;
    }

    std::recursive_mutex syncLock;
    Call syncCall;
    std::recursive_mutex pendingLock;
    std::map<std::uintptr_t, std::shared_ptr<Call>> pending;  // keyed by the heap copy's address
    UINT syncMessage;
    UINT asyncMessage;
    std::atomic<DWORD> windowThreadId{0};
    std::atomic<HWND> window{nullptr};
};

}  // namespace Common
