// The GUI thread's message loop and the tasks handed to it.
#pragma once

#include <memory>

namespace GuiFramework {

class IGuiTask {
public:
    virtual ~IGuiTask() = default;
    virtual void Execute() = 0;
};

class IGuiLoop {
public:
    virtual ~IGuiLoop() = default;
    // Pumps the calling thread's messages until the loop ends.
    virtual void Run() = 0;
    // One more / one less live view window.
    virtual void AddWindow() = 0;
    virtual void RemoveWindow() = 0;
    // Queues the task for the loop's thread; callable from any thread.
    virtual void Post(std::shared_ptr<IGuiTask> task) = 0;
};

}  // namespace GuiFramework
