#include "app/MainFrame.h"

#include "app/HeldElement.h"
#include "app/Popups.h"
#include "app/ResultHtml.h"
#include "app/SystemActions.h"
#include "app/ViewHolder.h"
#include "common/Utf.h"
#include "common/WinException.h"
#include "gui/Strategies.h"

#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// The Win32 code an exception carries, else the thread's last error.
DWORD ErrorCodeOf(std::exception_ptr error) {
    const DWORD lastError = ::GetLastError();
    try {
        std::rethrow_exception(error);
    } catch (const boost::exception& e) {
        if (const DWORD* code = boost::get_error_info<WinCommon::win_error_>(e)) return *code;
    } catch (...) {
    }
    return lastError;
}

// The select's value: its integer, or the number its text holds.
int ProductValue(const KitValue& value) {
    int number = 0;
    if (KitValueIntData(&value, &number) == KitOk) return number;
    const wchar_t* chars = nullptr;
    UINT count = 0;
    if (KitValueStringData(&value, &chars, &count) != KitOk || !chars) return 0;
    try {
        return std::stoi(std::wstring(chars, count));
    } catch (const std::exception&) {
        return 0;
    }
}

std::mutex finderFactoryLock;
std::mutex workerExitHookLock;

App::WorkerExitHook& CurrentWorkerExitHook() {
    static App::WorkerExitHook hook;
    return hook;
}

void RunWorkerExitHook() noexcept {
    try {
        App::WorkerExitHook hook;
        {
            std::lock_guard<std::mutex> lock(workerExitHookLock);
            hook = CurrentWorkerExitHook();
        }
        if (hook) hook();
    } catch (...) {
        // A test's hook; nothing of the window is left to tell.
    }
}

App::FinderFactory& CurrentFinderFactory() {
    static App::FinderFactory factory = RemovalTool::CreateProductFinder;
    return factory;
}

ProductFinderRef MakeFinder(ProductID id, const ProgressCallback& progress, const FinishedCallback& finished) {
    App::FinderFactory factory;
    {
        std::lock_guard<std::mutex> lock(finderFactoryLock);
        factory = CurrentFinderFactory();
    }
    return factory(id, progress, finished);
}

bool IsProductId(int value) {
    return std::any_of(std::begin(AllProductIDs), std::end(AllProductIDs),
                       [value](ProductID id) { return static_cast<int>(id) == value; });
}

}  // namespace

// Holds back every close of the window while a worker runs or a popup is open; the close is
// carried out when the last worker has ended and the last popup is answered.
class MainFrame::CloseGuard : public GuiFramework::HtmlViewStrategyDummy {
public:
    explicit CloseGuard(MainFrame& frame) : frame(frame) {}
    LRESULT OnMessage(HWND, UINT message, WPARAM, LPARAM, BOOL* handled) override {
        if (message == WM_CLOSE && frame.MustHoldClose()) {
            frame.HoldClose();
            *handled = TRUE;
        }
        return 0;
    }

private:
    MainFrame& frame;
};

const wchar_t* const MainFrame::kPage = L"removal-tool-dialog.htm";
const wchar_t* const MainFrame::kRestartNeededText =
    L"Some files have not been deleted. Restart the computer to finish the removal.";
const wchar_t* const MainFrame::kClosingNotice = L"The tool will close when the current task ends.";
const wchar_t* const MainFrame::kFailedStepText = L"An error stopped the last step:";

std::shared_ptr<MainFrame> MainFrame::Create(const HtmlViewContext& context) {
    return std::make_shared<MainFrame>(context);
}

MainFrame::MainFrame(HtmlViewContext context) : HtmlCompositeView(kPage, context) {
    // Without its page the window would open empty, with nothing to click.
    const auto page = context.storage ? context.storage->Open(kPage) : nullptr;
    if (!page || page->GetSize() == 0) throw std::runtime_error("The page removal-tool-dialog.htm is missing.");
    ModifyStyle(false, 0xF0000);
    AddStrategy(GetViewHolder().CreateMoveStrategy());
    AddStrategy(std::make_shared<CloseGuard>(*this));
    RestoreReadyState();
}

MainFrame::~MainFrame() = default;

void MainFrame::SetControls(bool product, bool find, bool remove) {
    controlsOwed = false;  // a step that sets them settles what a failed one left
    const std::pair<const char*, bool> controls[] = {
        {"#product", product}, {"#find-reference", find}, {"#remove-all", remove}};
    for (const auto& [selector, enabled] : controls)
        Select(selector).SetState(KitStateDisabled, enabled ? UINT(KitStateDisabled) : 0u, true);
}

BOOL MainFrame::OnControlEvent(KitElement element, KitControlEventParams* record) {
    if (!record) return FALSE;
    HeldElement held(element);
    if (record->cmd == KitButtonClick) {
        if (held.Matches(".close-btn")) {
            OnCloseClicked();
        } else if (held.Matches(".minimize-btn")) {
            Minimize();
        } else if (held.Matches("#find-reference")) {
            StartFind();
        } else if (held.Matches("#remove-all")) {
            StartRemove();
        }
    } else if (record->cmd == KitSelectionChanged) {
        RestoreReadyState();
        SetStateText(L"");
        Select(".remove-list").ClearText();
    }
    return FALSE;
}

void MainFrame::OnQueuedCallFailed(std::exception_ptr error) noexcept {
    HtmlView::OnQueuedCallFailed(error);
    try {
        ShowFailedStep(App::DescribeError(error));
    } catch (...) {
        // The page itself fails: the debugger output has it, the window goes on.
    }
    // A completion that failed half-way may have left the controls disabled. Its worker may still
    // count as running (it queued the completion and has not ended yet): then the controls come
    // back when the last worker has ended.
    controlsOwed = true;
    GiveBackOwedControls();
}

LRESULT MainFrame::OnPaintFailed(KitNmPaintFailed* record) {
    HtmlView::OnPaintFailed(record);
    ShowFailedStep(WinCommon::ToWide(record && record->what ? record->what : "unknown exception"));
    return 0;
}

void MainFrame::ShowFailedStep(const std::wstring& description) {
    SetStateText(std::wstring(kFailedStepText) + L" " + description);
}

void MainFrame::GiveBackOwedControls() noexcept {
    try {
        if (!controlsOwed || IsBusy()) return;
        RestoreReadyState();
    } catch (...) {
        // The page itself fails: the window goes on without its controls.
    }
    controlsOwed = false;
}

// ---- FIND REFERENCES ----

void MainFrame::StartFind() {
    SetControls(false, false, false);
    SetStateText(L"");
    files.clear();
    products.clear();
    registryKeys.clear();
    try {
        ElementSet product = Select("#product");
        KitValueHolder value;
        const bool read = KitControlValue(product.elements.at(0), value.get()) == KitOk;
        const int productId = read ? ProductValue(*value.get()) : 0;
        if (!IsProductId(productId)) {
            // No edition chosen: nothing to search; the user picks one and clicks again.
            RestoreReadyState();
            SetStateText(L"Select a PDF Vexlo version first.");
            return;
        }
        SelectProduct(productId);
        StartWorker(&MainFrame::RunFind);
    } catch (...) {
        RestoreReadyState();
        throw;
    }
}

void MainFrame::SelectProduct(int productId) {
    FinishedCallback finished = [this](bool removed, FailureMap& failures) { OnFinished(removed, failures); };
    ProgressCallback progress = [this](const std::wstring& text) { SetStateText(text); };
    finder = MakeFinder(static_cast<ProductID>(productId), progress, finished);
}

void MainFrame::RunFind() {
    try {
        finder->Find();
        finder->GetFoundProducts(products);
        finder->GetFoundFiles(files);
        finder->GetFoundRegistryKeys(registryKeys);
        FailureMap none;
        OnFinished(false, none);
    } catch (...) {
        // The search failed: say so and give the controls back instead of ending the process.
        TellWorkerError(L"The search failed. ", ErrorCodeOf(std::current_exception()));
        try {
            InvokeAsync([this] { OnFindFailed(); });
        } catch (...) {
            // Out of memory: the controls stay disabled, the process goes on.
        }
    }
}

bool MainFrame::TellWorkerError(const wchar_t* what, DWORD code) noexcept {
    try {
        ShowErrorPopup(code);
        return true;
    } catch (...) {
        // The popup cannot be made either (no owner, no window objects left): the status line
        // carries the error instead.
    }
    try {
        SetStateText(what + MakeErrorStatusText(code));
    } catch (...) {
    }
    return false;
}

void MainFrame::OnFindFailed() {
    products.clear();
    files.clear();
    registryKeys.clear();
    RestoreReadyState();
}

void MainFrame::RestoreReadyState() { SetControls(true, true, false); }

void MainFrame::ShowFoundReferences() {
    ElementSet list = Select(".remove-list");
    list.ClearText();
    list.AppendHtml(App::BuildFoundReferencesHtml(products, files, registryKeys));
    const bool found = !products.empty() || !files.empty() || !registryKeys.empty();
    if (!found) SetStateText(L"No references found.");
    SetControls(true, true, found);
}

void MainFrame::SetStateText(const std::wstring& text) {
    if (!IsWindowThread()) {
        InvokeAsync([this, text] { SetStateText(text); });
        return;
    }
    stateText = text;
    ShowStateText();
}

void MainFrame::ShowStateText() {
    std::wstring shown = stateText;
    if (closePending) shown = std::wstring(kClosingNotice) + (stateText.empty() ? L"" : L" " + stateText);
    ElementSet state = Select("#state");
    KitValueHolder value;
    KitValueWriteString(value.get(), shown.c_str(), static_cast<UINT>(shown.size()), 0);
    KitPutControlValue(state.elements.at(0), value.get());
}

void MainFrame::OnFinished(bool removed, FailureMap& failures) {
    if (!IsWindowThread()) {
        FailureMap copy = failures;
        InvokeAsync([this, removed, copy]() mutable { OnFinished(removed, copy); });
        return;
    }
    if (!removed) {
        SetStateText(L"");
        ShowFoundReferences();
        return;
    }
    if (failures.empty()) {
        SetStateText(L"Removing completed.");
    } else {
        SetStateText(L"Some files have not been deleted.");
        ShowNotDeleted(failures);
        const bool accessDenied = std::any_of(failures.begin(), failures.end(),
                                              [](const auto& entry) { return entry.second == ERROR_ACCESS_DENIED; });
        if (accessDenied) OfferRestart();
    }
    // What failed can be removed again.
    SetControls(true, true, !failures.empty());
}

void MainFrame::Close() {
    if (IsWindowThread()) {
        GuiFramework::IgnoreExitStrategy::CloseWindow(GetHwnd());
        return;
    }
    InvokeAsync([this] { Close(); });
}

// ---- REMOVE ALL ----

void MainFrame::StartRemove() {
    SetControls(false, false, false);
    Select(".remove-list").ClearText();
    try {
        StartWorker(&MainFrame::RunRemove);
    } catch (...) {
        // No worker: the removal can be asked for again.
        SetControls(true, true, true);
        throw;
    }
}

void MainFrame::RunRemove() {
    if (!finder) return;
    DWORD code = ERROR_SUCCESS;
    try {
        finder->Remove();
        return;
    } catch (unsigned int exitCode) {
        code = exitCode;
    } catch (...) {
        code = ErrorCodeOf(std::current_exception());
    }
    try {
        if (TellWorkerError(L"The removal stopped. ", code)) {
            Close();
        } else {
            // The error is in the status line; the removal can be asked for again.
            InvokeAsync([this] { SetControls(true, true, true); });
        }
    } catch (...) {
        // Out of memory: the window stays as it is, the process goes on.
    }
}

void MainFrame::ShowNotDeleted(FailureMap& failures) {
    ElementSet list = Select(".remove-list");
    list.ClearText();
    list.AppendHtml(App::BuildNotDeletedHtml(failures));
}

void MainFrame::OfferRestart() {
    // The question, the restart attempt and what the user is told of it count as one popup: a
    // close held meanwhile waits until the user has seen the outcome.
    const OpenPopupScope asking(weak_from_this().lock());
    int answer = -1;
    try {
        answer = ShowRestartPopup();
    } catch (...) {
        // The question cannot be shown; nothing may leave the window's message handling.
        TellBeforeClose(kRestartNeededText);
        return;
    }
    if (answer != IDYES) return;
    if (const DWORD error = App::RunRebootAction(); error != ERROR_SUCCESS) {
        TellBeforeClose(L"The computer could not be restarted (error " + std::to_wstring(error) +
                        L"). Restart it to finish the removal.");
    }
}

void MainFrame::TellBeforeClose(const std::wstring& text) {
    SetStateText(text);
    // The held close would take the status line away at once.
    if (closePending) ::MessageBoxW(GetHwnd(), text.c_str(), App::kToolTitle, MB_OK | MB_ICONWARNING);
}

// ---- exit and workers ----

void MainFrame::OnCloseClicked() {
    if (ShowConfirmExitPopup() != IDYES) return;
    if (MustHoldClose()) {
        // The exit follows when the running Find or Remove has ended.
        deleteTempFolderOnClose = true;
        HoldClose();
        return;
    }
    App::DeleteTempFolder();
    Close();
}

void MainFrame::StartWorker(void (MainFrame::*work)()) {
    auto self = shared_from_this();
    {
        std::lock_guard<std::mutex> lock(workerLock);
        ++runningWorkers;
        ++startedWorkers;
    }
    try {
        std::thread([self, work]() mutable {
            try {
                (self.get()->*work)();
            } catch (...) {
                // Each worker tells its own errors; whatever is left must not end the process.
            }
            MainFrame* const frame = self.get();
            frame->WorkerEnded(std::move(self));
            RunWorkerExitHook();
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lock(workerLock);
        --runningWorkers;
        throw;
    }
}

void MainFrame::WorkerEnded(std::shared_ptr<MainFrame> self) noexcept {
    std::lock_guard<std::mutex> lock(workerLock);
    --runningWorkers;
    // The controls that a failed step left to this worker come back, and a close that waited for
    // it runs; posted under the lock, so that it is on its way once the worker no longer counts.
    // The worker's reference keeps the object alive for this call; when the window is gone
    // already, the call is dropped.
    try {
        InvokeAsync([this] { AfterWorkerEnded(); });
    } catch (...) {
        // Out of memory: the close follows the next close or popup answer.
    }
    // Dropped while the lock keeps the count from being seen: the thread that waits for the
    // workers (the exit on the window's thread) or the application object still holds the
    // window, so this is never the last reference, and the window's objects are released on
    // the window's thread, never here while the process exits.
    self.reset();
    workersDone.notify_all();
}

void MainFrame::AfterWorkerEnded() {
    GiveBackOwedControls();
    RunDeferredClose();
}

void MainFrame::HoldClose() {
    closePending = true;
    ShowStateText();
}

void MainFrame::RunDeferredClose() {
    if (!closePending || MustHoldClose()) return;
    closePending = false;
    if (deleteTempFolderOnClose) App::DeleteTempFolder();
    GuiFramework::IgnoreExitStrategy::CloseWindow(GetHwnd());
}

bool MainFrame::IsBusy() {
    std::lock_guard<std::mutex> lock(workerLock);
    return runningWorkers > 0;
}

bool MainFrame::MustHoldClose() {
    std::lock_guard<std::mutex> lock(workerLock);
    return runningWorkers > 0 || openPopups > 0;
}

void MainFrame::PopupOpened() {
    std::lock_guard<std::mutex> lock(workerLock);
    ++openPopups;
}

void MainFrame::PopupClosed() noexcept {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(workerLock);
        last = --openPopups == 0;
    }
    // A close that waited for the answer runs now, after the popup's caller has gone on.
    try {
        if (last) InvokeAsync([this] { RunDeferredClose(); });
    } catch (...) {
        // Out of memory: the close follows the next worker's end or the next close.
    }
}

int MainFrame::StartedWorkers() {
    std::lock_guard<std::mutex> lock(workerLock);
    return startedWorkers;
}

void MainFrame::WaitForWorkers() {
    std::unique_lock<std::mutex> lock(workerLock);
    workersDone.wait(lock, [this] { return runningWorkers == 0; });
}

OpenPopupScope::OpenPopupScope(std::shared_ptr<MainFrame> frame) : frame(std::move(frame)) {
    if (this->frame) this->frame->PopupOpened();
}

OpenPopupScope::~OpenPopupScope() {
    if (frame) frame->PopupClosed();
}

App::WorkerExitHook App::SetWorkerExitHook(WorkerExitHook hook) {
    std::lock_guard<std::mutex> lock(workerExitHookLock);
    return std::exchange(CurrentWorkerExitHook(), std::move(hook));
}

App::FinderFactory App::SetFinderFactory(FinderFactory factory) {
    std::lock_guard<std::mutex> lock(finderFactoryLock);
    return std::exchange(CurrentFinderFactory(), std::move(factory));
}
