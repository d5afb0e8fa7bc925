/*
 * Builds the HTML popups (error, exit question, restart, confirmable error) as views whose button
 * clicks fire boost signals; each presenter connects to its view's signals in its constructor,
 * closes the view and records IDYES, IDNO or IDCLOSE in its result. Each show function makes a
 * view, wraps it with its presenter in an HtmlDialog owned by the main window, runs it modally and
 * reads the presenter's result. While the dialog runs, an OpenPopupScope counts it as open, so a
 * close of the main window waits for the answer. The exit question falls back to a system message
 * box when its page cannot be shown.
 */
#include "app/Popups.h"

#include "app/HeldElement.h"
#include "app/MainFrame.h"
#include "app/MsiErrorText.h"
#include "app/ViewHolder.h"
#include "gui/HtmlDialog.h"

#include <string>

namespace {

// A null record counts as no click, so the handlers ignore it.
bool IsClick(const KitControlEventParams* record) { return record && record->cmd == KitButtonClick; }

// The question of "popup-exit.htm", for the box that stands in for it.
const wchar_t kExitQuestion[] = L"Do you want to exit PDF Vexlo Removal Tool?";

}  // namespace

// A listed code gets its text and a line break; any other code gets genericText as is, which
// therefore carries its own break. For example, 1603 gives "Fatal error during
// installation.<br>Code: 1603".
std::wstring MakeErrorMessage(unsigned long code, const wchar_t* genericText) {
    const std::wstring text = GetMsiErrorText(code);
    std::wstring message = text.empty() ? std::wstring(genericText) : text + L"<br>";
    message += L"Code:";
    message += L" " + std::to_wstring(code);
    return message;
}

// For the status line only the first "<br>" becomes a space: 1603 gives "Fatal error during
// installation. Code: 1603".
std::wstring MakeErrorStatusText(unsigned long code) {
    std::wstring text = MakeErrorMessage(code, L"Installation error.<br>");
    const std::wstring lineBreak = L"<br>";
    if (const auto at = text.find(lineBreak); at != std::wstring::npos) text.replace(at, lineBreak.size(), L" ");
    return text;
}

// ---- ErrorView ----

ErrorView::ErrorView(const HtmlViewContext& context) : HtmlView(L"popup-common-error.htm", context) {}

boost::signals2::connection ErrorView::ConnectClose(std::function<void()> slot) { return close.connect(slot); }

void ErrorView::Close() { PostClose(); }

void ErrorView::SetErrorCode(unsigned long code) {
    Select("#message").SetHtml(MakeErrorMessage(code, L"Installation error.<br>"));
}

// The element is held while the close signal runs; either ".close-btn" or "#close" closes the
// popup.
BOOL ErrorView::OnControlEvent(KitElement element, KitControlEventParams* record) {
    if (!IsClick(record)) return FALSE;
    HeldElement clicked(element);
    if (clicked.Matches(".close-btn") || clicked.Matches("#close")) close();
    return FALSE;
}

// ---- ConfirmExitView ----

ConfirmExitView::ConfirmExitView(const std::wstring& page, const HtmlViewContext& context) : HtmlView(page, context) {}

boost::signals2::connection ConfirmExitView::ConnectClose(std::function<void()> slot) { return close.connect(slot); }
boost::signals2::connection ConfirmExitView::ConnectYes(std::function<void()> slot) { return yes.connect(slot); }
boost::signals2::connection ConfirmExitView::ConnectNo(std::function<void()> slot) { return no.connect(slot); }
boost::signals2::connection ConfirmExitView::ConnectSendLogs(std::function<void(bool)> slot) {
    return sendLogs.connect(slot);
}

void ConfirmExitView::Close() { PostClose(); }

void ConfirmExitView::SetErrorCode(unsigned long code) {
    Select("#message").SetHtml(MakeErrorMessage(code, L"Uninstallation error.<br>"));
}

// The checks are separate ifs, not else-ifs: an element that matches several selectors fires each
// of their signals. "#sendlogs" passes the box's checked state as it is at the moment of the
// click.
BOOL ConfirmExitView::OnControlEvent(KitElement element, KitControlEventParams* record) {
    if (!IsClick(record)) return FALSE;
    HeldElement clicked(element);
    if (clicked.Matches(".close-btn")) close();
    if (clicked.Matches("#yes")) yes();
    if (clicked.Matches("#no")) no();
    if (clicked.Matches("#sendlogs")) sendLogs(Select("#sendlogs").HasState(KitStateChecked));
    return FALSE;
}

// ---- RestartView ----

RestartView::RestartView(const HtmlViewContext& context) : HtmlView(L"popup-restart.htm", context) {}

boost::signals2::connection RestartView::ConnectClose(std::function<void()> slot) { return close.connect(slot); }
boost::signals2::connection RestartView::ConnectYes(std::function<void()> slot) { return yes.connect(slot); }
boost::signals2::connection RestartView::ConnectNo(std::function<void()> slot) { return no.connect(slot); }

void RestartView::Close() { PostClose(); }

BOOL RestartView::OnControlEvent(KitElement element, KitControlEventParams* record) {
    if (!IsClick(record)) return FALSE;
    HeldElement clicked(element);
    if (clicked.Matches(".close-btn")) close();
    if (clicked.Matches("#yes")) yes();
    if (clicked.Matches("#no")) no();
    return FALSE;
}

// ---- presenters ----

ErrorPresenter::ErrorPresenter(std::shared_ptr<IErrorView> view) : view(std::move(view)) {
    this->view->ConnectClose([this] { OnClose(); });
}
void ErrorPresenter::OnClose() { view->Close(); }

ConfirmExitPresenter::ConfirmExitPresenter(std::shared_ptr<IConfirmExitView> view) : view(std::move(view)) {
    this->view->ConnectClose([this] { OnClose(); });
    this->view->ConnectYes([this] { OnYes(); });
    this->view->ConnectNo([this] { OnNo(); });
    this->view->ConnectSendLogs([this](bool state) { OnSendLogs(state); });
}
// The view is closed first and the result is set after; the show functions read the result only
// once ShowModal has returned.
void ConfirmExitPresenter::OnClose() {
    view->Close();
    result = IDCLOSE;
}
void ConfirmExitPresenter::OnYes() {
    view->Close();
    result = IDYES;
}
void ConfirmExitPresenter::OnNo() {
    view->Close();
    result = IDNO;
}
void ConfirmExitPresenter::OnSendLogs(bool state) { sendLogs = state; }

RestartPresenter::RestartPresenter(std::shared_ptr<IRestartView> view) : view(std::move(view)) {
    this->view->ConnectClose([this] { OnClose(); });
    this->view->ConnectYes([this] { OnYes(); });
    this->view->ConnectNo([this] { OnNo(); });
}
void RestartPresenter::OnClose() {
    view->Close();
    result = IDCLOSE;
}
void RestartPresenter::OnYes() {
    view->Close();
    result = IDYES;
}
void RestartPresenter::OnNo() {
    view->Close();
    result = IDNO;
}

// ---- show functions ----

namespace {

// The main window as the popup's owner; empty when there is none.
std::shared_ptr<GuiFramework::IView> PopupParent(ViewHolderImpl& holder) {
    // Empty when there is no main window or when it is not an IView, so the popup then has no
    // owner.
    std::shared_ptr<IMainFarme> mainFrame = holder.GetMainFrame();
    return std::dynamic_pointer_cast<GuiFramework::IView>(mainFrame);
}

// prepare runs on the view before the dialog is shown, so the error text is in place when it
// appears. The scope opens just before ShowModal and closes when the function returns, even on an
// exception; the last PopupClosed then posts the main window's deferred close.
template <class ViewInterface, class Presenter, class View>
std::shared_ptr<Presenter> RunPopup(std::shared_ptr<View> view, ViewHolderImpl& holder,
                                    const std::function<void(ViewInterface&)>& prepare = {}) {
    auto dialog = std::make_shared<GuiFramework::HtmlDialog<ViewInterface, Presenter>>(
        PopupParent(holder), std::static_pointer_cast<ViewInterface>(view));
    if (prepare) prepare(*view);
    OpenPopupScope open(holder.GetMainFrame());
    dialog->ShowModal();
    return dialog->GetPresenter();
}

// The exit question in a plain system message box, owned by the main window when there is one.
int AskToExitInMessageBox() {
    std::shared_ptr<MainFrame> frame;
    try {
        frame = GetViewHolder().GetMainFrame();
    } catch (...) {
        // The application object is gone: the box has no owner.
    }
    // The box counts as an open popup too, so a held close waits for this answer.
    const OpenPopupScope open(frame);
    const int answer = ::MessageBoxW(frame ? frame->GetHwnd() : nullptr, kExitQuestion, App::kToolTitle,
                                     MB_YESNO | MB_ICONQUESTION);
    // Not even this box can be shown: the click on the close button is the only answer there is.
    return answer == 0 ? IDYES : answer;
}

}  // namespace

int ShowErrorPopup(unsigned long code) {
    ViewHolderImpl& holder = GetViewHolder();
    auto view = std::make_shared<ErrorView>(holder.GetContext());
    // The error popup has no choice to report, so the result is always 0.
    RunPopup<IErrorView, ErrorPresenter>(view, holder, [code](IErrorView& v) { v.SetErrorCode(code); });
    return 0;
}

int ShowConfirmExitPopup() {
    try {
        ViewHolderImpl& holder = GetViewHolder();
        auto view = std::make_shared<ConfirmExitView>(L"popup-exit.htm", holder.GetContext());
        // A failure anywhere here, from the view holder to the dialog, falls through to the
        // message box below.
        return RunPopup<IConfirmExitView, ConfirmExitPresenter>(view, holder)->result;
    } catch (...) {
        // The page cannot be shown (no window objects left, say): the user still must be able
        // to leave, so the system's own box asks the same question.
    }
    return AskToExitInMessageBox();
}

int ShowRestartPopup() {
    ViewHolderImpl& holder = GetViewHolder();
    auto view = std::make_shared<RestartView>(holder.GetContext());
    return RunPopup<IRestartView, RestartPresenter>(view, holder)->result;
}

// The answer and the send-logs choice are both copied from the presenter after the modal dialog
// has ended.
ConfirmableErrorResult ShowConfirmableErrorPopup(unsigned long code) {
    ViewHolderImpl& holder = GetViewHolder();
    auto view = std::make_shared<ConfirmExitView>(L"popup-common-confirmable-error.htm", holder.GetContext());
    auto presenter = RunPopup<IConfirmExitView, ConfirmExitPresenter>(
        view, holder, [code](IConfirmExitView& v) { v.SetErrorCode(code); });
    ConfirmableErrorResult result;
    result.answer = presenter->result;
    result.sendLogs = presenter->sendLogs;
    return result;
}
