// The tool's main window: the choice of an edition, FIND REFERENCES and REMOVE ALL with their
// worker threads, the results, the restart offer and the exit.
#pragma once

#include "finder/IProductFinder.h"
#include "gui/HtmlCompositeView.h"
#include "removal/FileTree.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace App {

// Makes the finder of the chosen edition: RemovalTool::CreateProductFinder unless a test put its
// own in place (to hold a search at a known point). Returns the previous factory.
using FinderFactory =
    std::function<ProductFinderRef(ProductID, const ProgressCallback&, const FinishedCallback&)>;
FinderFactory SetFinderFactory(FinderFactory factory);

// Runs as the very last step of every Find or Remove worker thread, after the worker has let go
// of the window; a test holds a worker there to see that nothing of the window is left on it.
// Empty by default. Returns the previous hook.
using WorkerExitHook = std::function<void()>;
WorkerExitHook SetWorkerExitHook(WorkerExitHook hook);

}  // namespace App

// The main window as the popups see it (spelled so).
class IMainFarme {
public:
    virtual ~IMainFarme() = default;
    // Closes the main window; from any thread.
    virtual void Close() = 0;
};

// A worker never outlives what it reports to: each worker holds a reference to the window
// object, a close asked for while a worker runs or a popup is open (the exit question's "Yes",
// the system's close command, the close after an aborted removal) waits until the worker has
// ended and every popup is answered, "#state" says so meanwhile, and the tool's %TEMP% folder is
// deleted only then, when no msiexec writes to it any more. A worker lets go of its reference
// before it stops counting as running, so that whoever waits for the workers on the window's
// thread keeps the last reference and the window's objects are destroyed there.
class MainFrame : public GuiFramework::HtmlCompositeView,
                  public IMainFarme,
                  public std::enable_shared_from_this<MainFrame> {
public:
    // Builds the window (hidden) with its page; the object must be owned by a shared pointer.
    // Throws std::runtime_error when the window cannot be made or the page is missing from the
    // context's storage.
    static std::shared_ptr<MainFrame> Create(const HtmlViewContext& context);
    explicit MainFrame(HtmlViewContext context);
    ~MainFrame() override;

    BOOL OnControlEvent(KitElement element, KitControlEventParams* record) override;
    // A queued call that failed is told in "#state"; the controls come back at once when no worker
    // runs, else when the last worker has ended, unless a later step has set them by then.
    void OnQueuedCallFailed(std::exception_ptr error) noexcept override;
    // A paint that failed is told in "#state" too; the controls stay as they are.
    LRESULT OnPaintFailed(KitNmPaintFailed* record) override;

    void SelectProduct(int productId);
    void RunFind();
    void ShowFoundReferences();
    void SetStateText(const std::wstring& text);
    void OnFinished(bool removed, FailureMap& failures);
    void Close() override;

    void RunRemove();
    void ShowNotDeleted(FailureMap& failures);

    // True while a Find or Remove worker runs.
    bool IsBusy();
    // Blocks until no worker runs (the exit path, after the window is gone).
    void WaitForWorkers();
    // Workers started since the window was made.
    int StartedWorkers();
    // A popup owned by the window opens or is answered (any thread).
    void PopupOpened();
    void PopupClosed() noexcept;

    static const wchar_t* const kPage;
    // The status when the restart question cannot be shown.
    static const wchar_t* const kRestartNeededText;
    // What "#state" shows in front of the status while a close waits.
    static const wchar_t* const kClosingNotice;
    // What "#state" shows in front of the description of a queued call that failed.
    static const wchar_t* const kFailedStepText;

private:
    class CloseGuard;

    void StartFind();
    void StartRemove();
    void OnCloseClicked();
    void StartWorker(void (MainFrame::*work)());
    // The worker's last call on the window: hands in the worker's reference, which is dropped
    // before the worker stops counting as running.
    void WorkerEnded(std::shared_ptr<MainFrame> self) noexcept;
    // On the window's thread after a worker has ended: the controls that a failed step left to
    // it come back, and a close that waited for it runs.
    void AfterWorkerEnded();
    // Gives the controls back when a failed step left them disabled and no worker runs any more.
    void GiveBackOwedControls() noexcept;
    void ShowFailedStep(const std::wstring& description);
    void RunDeferredClose();
    // True while a close must wait: a worker runs or a popup is open.
    bool MustHoldClose();
    void HoldClose();
    void ShowStateText();
    void RestoreReadyState();
    void OnFindFailed();
    // Shows the error popup from a worker; when even that fails, the status line takes the error
    // after `what`. True when the popup was shown. Never throws.
    bool TellWorkerError(const wchar_t* what, DWORD code) noexcept;
    // Enables or disables the three controls of a Find or Remove at once.
    void SetControls(bool product, bool find, bool remove);
    void OfferRestart();
    // Sets the status; when a close waits to take the window away, also tells it in a plain
    // message box that the user answers before the window goes.
    void TellBeforeClose(const std::wstring& text);

    ProductFinderRef finder;
    FoundProductList products;
    FoundFileList files;
    FoundKeyList registryKeys;

    std::mutex workerLock;
    std::condition_variable workersDone;
    int runningWorkers = 0;
    int startedWorkers = 0;
    int openPopups = 0;
    // Window thread only.
    bool closePending = false;
    bool deleteTempFolderOnClose = false;
    // A queued step failed while a worker ran, and no step has set the controls since.
    bool controlsOwed = false;
    std::wstring stateText;  // the last status text, without the closing notice
};

// Counts a popup of the main window as open for its life, so that a close waits for its answer.
// Does nothing without a main window.
class OpenPopupScope {
public:
    explicit OpenPopupScope(std::shared_ptr<MainFrame> frame);
    ~OpenPopupScope();
    OpenPopupScope(const OpenPopupScope&) = delete;
    OpenPopupScope& operator=(const OpenPopupScope&) = delete;

private:
    std::shared_ptr<MainFrame> frame;
};
