// The application object: starts the HTML engine kit, fills the creation record of every view
// and keeps the main window.
#pragma once

#include "gui/HtmlViewContext.h"
#include "gui/HtmlViewHolder.h"
#include "gui/StorageInterfaces.h"
#include "removal/RemovalPrompts.h"
#include "report/BugReport.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

class MainFrame;

class ViewHolderImpl : public GuiFramework::HtmlViewHolder {
public:
    ViewHolderImpl() = default;
    ~ViewHolderImpl() override;
    ViewHolderImpl(const ViewHolderImpl&) = delete;
    ViewHolderImpl& operator=(const ViewHolderImpl&) = delete;

    // Starts the kit and the loop, fills the context, builds the main window and shows it.
    void Init() override;
    // The storage over the module's RT_HTML resources with the root "vexlo"; made once.
    std::shared_ptr<GuiFramework::IStorage> GetStorage();

    // Read by the popups (from any thread; neither changes after start-up).
    HtmlViewContext GetContext() const { return context; }
    std::shared_ptr<MainFrame> GetMainFrame() const { return mainFrame; }

private:
    std::shared_ptr<GuiFramework::IStorage> storage;
    std::shared_ptr<MainFrame> mainFrame;
    HtmlViewContext context;
};

// The process-wide application object, made on first use and destroyed at process exit.
// Throws std::logic_error "Dead Reference Detected" when asked after it was destroyed.
ViewHolderImpl& GetViewHolder();

namespace App {

// The status text while the bug report is sent.
extern const wchar_t* const kSendingReportText;
// The title of the plain message boxes that the tool shows where its own pages cannot be.
extern const wchar_t* const kToolTitle;

// The removal's prompts of the program: the confirmable-error popup, and the bug report through
// sendReport to the service that config names. The status line announces the report only when
// it is really sent, that is when config names a service; otherwise sendReport only notes that
// nothing was sent and the status line keeps the removal's step.
using SendReport = std::function<void(const BugTrackerConfig& config, std::wstring description, std::wstring version,
                                      std::wstring attachment)>;
RemovalTool::RemovalPrompts MakeRemovalPrompts(BugTrackerConfig config, SendReport sendReport);

// The program after the single-instance test. StartApplication sets the removal's prompts and
// builds the application object and the main window; RunUntilClosed runs the loop and returns
// when the last window is gone and no worker of the main window runs any more.
void StartApplication(HINSTANCE instance);
void RunUntilClosed();

// What went wrong, for the user: the system's text and code of a Win32 failure ("... (error N)"),
// else the exception's own text.
std::wstring DescribeError(std::exception_ptr error);

// Both as the entry runs them: 0 when the program ends normally; an exception (a missing page, a
// window that cannot be made) is told in a plain message box and answered with 1.
int RunProgram(HINSTANCE instance);

// The single-instance mutex; null when this process must not run (another copy runs, or the
// mutex could not be made). The handle is kept for the life of the process.
HANDLE ClaimSingleInstance();

}  // namespace App
