/*
 * Keeps the process-wide prompt hooks behind one mutex: the setter swaps new hooks in, and each
 * call copies the hooks under the lock and then calls the copy outside it, so a hook may run long
 * or replace the hooks without deadlock.
 */
#include "removal/RemovalPrompts.h"

#include <mutex>

namespace RemovalTool {

namespace {

std::mutex& PromptsMutex() {
    static std::mutex mutex;
    return mutex;
}

RemovalPrompts& CurrentPrompts() {
    static RemovalPrompts prompts;
    return prompts;
}

RemovalPrompts Snapshot() {
    std::lock_guard<std::mutex> lock(PromptsMutex());
    return CurrentPrompts();
}

}  // namespace

RemovalPrompts SetRemovalPrompts(RemovalPrompts prompts) {
    std::lock_guard<std::mutex> lock(PromptsMutex());
    std::swap(CurrentPrompts(), prompts);
    return prompts;
}

ConfirmableErrorResult ShowConfirmableErrorPopup(unsigned long code) {
    const RemovalPrompts prompts = Snapshot();
    // With no hook set, the default result is returned: answer -1, which is not IDYES.
    if (!prompts.showConfirmableError) return ConfirmableErrorResult{};
    return prompts.showConfirmableError(code);
}

void SendBugReport(std::wstring description, std::wstring productVersion, std::wstring attachmentPath) {
    const RemovalPrompts prompts = Snapshot();
    if (prompts.sendBugReport)
        prompts.sendBugReport(std::move(description), std::move(productVersion), std::move(attachmentPath));
}

}  // namespace RemovalTool
