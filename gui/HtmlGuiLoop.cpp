#include "gui/HtmlGuiLoop.h"

namespace GuiFramework {

namespace {

// One queue per process, made on first use and kept to process exit.
class ProcessTaskQueue {
public:
    ProcessTaskQueue() { ::InitializeCriticalSection(&lock); }
    ~ProcessTaskQueue() { ::DeleteCriticalSection(&lock); }
    ProcessTaskQueue(const ProcessTaskQueue&) = delete;
    ProcessTaskQueue& operator=(const ProcessTaskQueue&) = delete;

    static ProcessTaskQueue& Get() {
        static ProcessTaskQueue queue;
        return queue;
    }

    void Append(QueuedTask* task) {
        task->next = nullptr;
        ::EnterCriticalSection(&lock);
        if (last) last->next = task;
        else first = task;
        last = task;
        ::LeaveCriticalSection(&lock);
    }

    // Runs every queued element with the lock released, so a task may use the queue itself.
    void Drain() {
        ::EnterCriticalSection(&lock);
        while (QueuedTask* task = first) {
            first = task->next;
            if (!first) last = nullptr;
            ::LeaveCriticalSection(&lock);
            task->RunTask();
            task->Destroy();
            ::EnterCriticalSection(&lock);
        }
        ::LeaveCriticalSection(&lock);
    }

private:
    QueuedTask* first = nullptr;
    QueuedTask* last = nullptr;
    CRITICAL_SECTION lock;
};

}  // namespace

void AppendProcessTask(QueuedTask* task) { ProcessTaskQueue::Get().Append(task); }

HtmlGuiLoop::~HtmlGuiLoop() {
    // Waits for a thread that still holds the count's lock.
    std::lock_guard<std::recursive_mutex> wait(windowLock);
}

void HtmlGuiLoop::Run() {
    ProcessTaskQueue& queue = ProcessTaskQueue::Get();
    loopThreadId.store(::GetCurrentThreadId());
    {
        // The last window may have gone before the thread was known; a message makes the
        // count be tested.
        std::lock_guard<std::recursive_mutex> lock(windowLock);
        if (windowCount == 0) ::PostThreadMessageW(loopThreadId.load(), WM_NULL, 0, 0);
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        queue.Drain();
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
        {
            std::lock_guard<std::recursive_mutex> lock(windowLock);
            if (windowCount == 0) {
                ::PostQuitMessage(0);
                continue;
            }
        }
        std::shared_ptr<IGuiTask> task;
        {
            std::lock_guard<std::recursive_mutex> lock(taskLock);
            if (tasks.empty()) continue;
            task = tasks.front();
            tasks.pop_front();
        }
        if (task) task->Execute();
    }
    loopThreadId.store(0);
}

void HtmlGuiLoop::AddWindow() {
    std::lock_guard<std::recursive_mutex> lock(windowLock);
    ++windowCount;
}

void HtmlGuiLoop::RemoveWindow() {
    std::lock_guard<std::recursive_mutex> lock(windowLock);
    --windowCount;
    // GetMessageW would otherwise wait on for a message that never comes when the last window
    // went on another thread (a popup on a worker) or inside a modal loop.
    if (windowCount == 0) {
        if (const DWORD thread = loopThreadId.load()) ::PostThreadMessageW(thread, WM_NULL, 0, 0);
    }
}

void HtmlGuiLoop::Post(std::shared_ptr<IGuiTask> task) {
    std::lock_guard<std::recursive_mutex> lock(taskLock);
    tasks.push_back(std::move(task));
}

int HtmlGuiLoop::GetWindowCount() {
    std::lock_guard<std::recursive_mutex> lock(windowLock);
    return windowCount;
}

}  // namespace GuiFramework
