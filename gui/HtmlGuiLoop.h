// The message loop of the GUI thread: counts live view windows and ends when the last is gone.
#pragma once

#include "gui/LoopInterfaces.h"

#include <windows.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace GuiFramework {

class HtmlGuiLoop : public IGuiLoop {
public:
    HtmlGuiLoop() = default;
    ~HtmlGuiLoop() override;
    HtmlGuiLoop(const HtmlGuiLoop&) = delete;
    HtmlGuiLoop& operator=(const HtmlGuiLoop&) = delete;

    void Run() override;
    void AddWindow() override;
    // When the count reaches 0 the loop's thread is woken, so the loop ends also when the last
    // window goes on another thread.
    void RemoveWindow() override;
    // Does not wake the loop: the task runs after some later message has been dispatched.
    void Post(std::shared_ptr<IGuiTask> task) override;

    int GetWindowCount();

private:
    int windowCount = 0;
    std::recursive_mutex windowLock;
    std::list<std::shared_ptr<IGuiTask>> tasks;
    std::recursive_mutex taskLock;
    std::atomic<DWORD> loopThreadId{0};
};

// An element of the process-wide task queue, which Run drains before every message it
// dispatches.
class QueuedTask {
public:
    virtual void Destroy() { delete this; }
    virtual void RunTask() = 0;
    QueuedTask* next = nullptr;

protected:
    virtual ~QueuedTask() = default;
};

// Appends a task at the end of the process-wide queue; the queue owns it from then on.
void AppendProcessTask(QueuedTask* task);

}  // namespace GuiFramework
