// How the removal reaches the user and the bug-tracking service when a module fails: the
// confirmable-error popup and the bug report. The application sets both once at start-up
// (tests set their own answers); until then the popup answers "no answer", which aborts.
#pragma once

#include <functional>
#include <string>

// The answer of the confirmable-error popup.
struct ConfirmableErrorResult {
    int answer = -1;        // IDYES 6, IDNO 7, IDCLOSE 8, -1 when the dialog ended otherwise
    bool sendLogs = true;   // the "#sendlogs" checkbox
};

namespace RemovalTool {

struct RemovalPrompts {
    // ShowConfirmableErrorPopup(code)
    std::function<ConfirmableErrorResult(unsigned long code)> showConfirmableError;
    // SendBugReport(description, productVersion, attachmentPath)
    std::function<void(std::wstring, std::wstring, std::wstring)> sendBugReport;
};

// Replaces the hooks; returns the previous ones so a test can put them back.
RemovalPrompts SetRemovalPrompts(RemovalPrompts prompts);

ConfirmableErrorResult ShowConfirmableErrorPopup(unsigned long code);
void SendBugReport(std::wstring description, std::wstring productVersion, std::wstring attachmentPath);

}  // namespace RemovalTool
