/*
 * Implements the HTML view window. The constructor registers the class once per instance and
 * creates the hidden window, whose procedure finds the view through GWLP_USERDATA from WM_CREATE
 * on; Create then loads the page from storage, sizes and centres it, and localizes it. Each bound
 * message runs through HandleMessage: Invoker calls first, then the kit, then the strategies in
 * priority order, then the view's own switch, which keeps the GUI loop's window count in step with
 * WM_CREATE and WM_DESTROY. Kit events and notifications reach the overridden handlers, which
 * forward to strategies, the localizer, storage or the document signals.
 */
#include "gui/HtmlView.h"

#include "gui/AnsiText.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace GuiFramework {

namespace {

constexpr DWORD kViewStyle = 0x860F0000;  // popup, clip siblings/children, system menu, sizing, boxes
constexpr WPARAM kCreateMarker = 0x8000;  // wParam the kit and the strategies see for WM_CREATE


// Messages that the framework handles itself also for a view that a dialog or composite adopted:
// the loop's window count, closing and dragging depend on them.
bool AlwaysReachesFramework(UINT message) {
    return message == WM_DESTROY || message == WM_CLOSE || message == WM_NCHITTEST;
}

}  // namespace

const wchar_t* const HtmlView::kClassName = L"GuiFramework::HtmlView";

// The locale slot captures this, and the destructor disconnects it before the window goes, so a
// later locale change cannot reach a destroyed view. A localizer not yet initialised is
// initialised here with the view's storage.
HtmlView::HtmlView(const std::wstring& pagePath, const HtmlViewContext& context)
    : context(context), pagePath(pagePath) {
    if (this->context.localizer) {
        localeConnection = this->context.localizer->ConnectLocaleChanged(
            [this](std::shared_ptr<ILocale> locale) { Localize(std::move(locale)); });
        if (!this->context.localizer->IsInitialised()) this->context.localizer->Init(this->context.storage);
    }
    RegisterWindowClass();
    Create();
}

HtmlView::~HtmlView() {
    localeConnection.disconnect();
    // DestroyWindow runs WM_DESTROY through HandleMessage, which lowers the loop's window count
    // and clears window.
    if (window) ::DestroyWindow(window);
}

void HtmlView::RegisterWindowClass() {
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof existing;
    // Registration happens once per instance, so the first view's icon, cursor and small icon stay
    // for every later view of that instance.
    if (::GetClassInfoExW(context.instance, kClassName, &existing)) return;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &HtmlView::WindowProc;
    windowClass.hInstance = context.instance;
    windowClass.hIcon = context.icon;
    windowClass.hCursor = context.cursor;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    windowClass.hIconSm = context.smallIcon;
    ::RegisterClassExW(&windowClass);
}

void HtmlView::Create() {
    // The view pointer goes in as the create parameter. WindowProc stores it and sets window
    // during WM_CREATE, so window is already set when CreateWindowExW returns.
    const HWND created = ::CreateWindowExW(0, kClassName, L"HtmlViewTitle", kViewStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                           0, 0, nullptr, nullptr, context.instance, this);
    if (!created) throw std::runtime_error("CreateWindow fail");
    try {
        KitSetNotifySink(window, &HtmlNotificationHandler<HtmlView>::NotifyProc,
                         static_cast<HtmlNotificationHandler<HtmlView>*>(this));
        KitAttachWindowEventSink(window, &HtmlEventHandler<HtmlView>::ElementProc,
                                 static_cast<HtmlEventHandler<HtmlView>*>(this), KitAllGroups);
        SetHostWindow(window);

        const std::shared_ptr<IStorageItem> item = context.storage->Open(pagePath);
        if (item && item->GetSize() != 0) {
            // A non-empty item is the page itself, loaded with the base URL "/". Otherwise its
            // data, if any, is read as an ANSI URL, and an empty URL goes to KitLoadUrl as null.
            KitLoadHtmlFromMemory(window, item->GetData(), item->GetSize(), L"/");
        } else {
            const std::wstring url = AnsiToWide(item ? reinterpret_cast<const char*>(item->GetData()) : nullptr);
            KitLoadUrl(window, url.empty() ? nullptr : url.c_str());
        }

        // The page's minimal width is taken first, then its minimal height at that width. For
        // example, a page of 800 by 600 in a work area of 1920 by 1040 puts the window at (560,
        // 220).
        const int width = KitMinContentWidth(window);
        const int height = KitMinContentHeight(window, width);
        RECT workArea = {};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
        // Measured from the screen's origin, as the first placement always was.
        ::SetWindowPos(window, nullptr, (workArea.right - workArea.left - width) / 2,
                       (workArea.bottom - workArea.top - height) / 2, width, height, SWP_NOZORDER);
        UpdateTitle();
        if (context.localizer) Localize(context.localizer->GetLocale());
    } catch (...) {
        // The window must not outlive the object its procedure points at.
        if (window) ::DestroyWindow(window);
        throw;
    }
}

LRESULT CALLBACK HtmlView::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        // WM_CREATE is the first message that carries the view; binding it here lets every later
        // message find it.
        auto* view = static_cast<HtmlView*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
        view->window = hwnd;
        return view->HandleMessage(message, wParam, lParam);
    }
    auto* view = reinterpret_cast<HtmlView*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages sent before WM_CREATE, such as WM_NCCREATE, find no view in GWLP_USERDATA and go to
    // DefWindowProcW.
    if (!view) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    return view->HandleMessage(message, wParam, lParam);
}

LRESULT HtmlView::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // After WM_DESTROY has cleared window, later messages for the handle, such as WM_NCDESTROY,
    // are answered 0 here without reaching the kit.
    if (!window) return 0;
    // Cross-thread calls from the Invoker base are served before the kit sees the message.
    if (IsSyncMessage(message)) {
        RunSync();
        return 0;
    }
    if (IsAsyncMessage(message)) {
        // No exception may leave the window procedure: the system's dispatch cannot carry it.
        try {
            RunQueued(wParam);
        } catch (...) {
            OnQueuedCallFailed(std::current_exception());
        }
        return 0;
    }
    if (message == WM_CREATE) wParam = kCreateMarker;

    BOOL handled = FALSE;
    const LRESULT kitResult = KitWindowProc(window, message, wParam, lParam, &handled);
    const bool isChild = (::GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0;
    // A child window (a view adopted by a dialog or composite) stops at the kit when the kit
    // handled the message. A top-level window passes every message on to the strategies.
    if (isChild && handled == TRUE && !AlwaysReachesFramework(message)) return kitResult;

    // A strategy may add another one while it runs; walk a copy.
    const auto current = strategies;
    for (const auto& strategy : current) {
        handled = FALSE;
        const LRESULT answer = strategy->OnMessage(window, message, wParam, lParam, &handled);
        // The count of live windows must drop whatever a strategy answers.
        if (handled && message != WM_DESTROY) return answer;
    }

    switch (message) {
    case WM_CREATE:
        // The window adds one to the loop's count here and removes it again on WM_DESTROY.
        if (context.guiLoop) context.guiLoop->AddWindow();
        return 0;
    case WM_DESTROY:
        if (context.guiLoop) context.guiLoop->RemoveWindow();
        window = nullptr;
        ForgetWindow();
        SetHostWindow(nullptr);
        return 0;
    case WM_SIZE:
        OnWindowResized(wParam);
        return 0;
    case WM_CLOSE:
        if (window) ::DestroyWindow(window);
        return 0;
    // The background counts as erased, so the class brush is not painted under the page.
    case WM_ERASEBKGND: return 1;
    // Answering 0 makes the client area the whole window rectangle, with no system frame or
    // caption.
    case WM_NCCALCSIZE: return 0;
    case WM_NCPAINT: return 0;
    // On deactivation (wParam 0), TRUE lets it go ahead; on activation the answer is ignored, and
    // DefWindowProcW is not called.
    case WM_NCACTIVATE: return wParam == 0 ? 1 : 0;
    case WM_GETMINMAXINFO: {
        // The page sets the window's size, also beyond a small screen at a high DPI: the system's
        // limit (the screen's size) would cut the page off.
        const LRESULT answer = ::DefWindowProcW(window, message, wParam, lParam);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMaxTrackSize = {SHRT_MAX, SHRT_MAX};
        return answer;
    }
    case WM_DPICHANGED: {
        // The kit has taken the new DPI; the window takes the size and place that the system suggests.
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default: return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND HtmlView::GetDefaultOwnerWindow() { return ::GetDesktopWindow(); }

void HtmlView::Show() {
    KitCommitAndPaint(window);
    const auto current = strategies;
    for (const auto& strategy : current) strategy->OnAttach(window);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
}

void HtmlView::ShowNow() {
    KitCommitAndPaint(window);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    OnShow();
}

void HtmlView::AddStrategy(std::shared_ptr<IHtmlViewStrategy> strategy) {
    if (!strategy) return;
    strategies.push_back(strategy);
    // stable_sort keeps the order of adding among equal priorities, so an earlier strategy of the
    // same priority sees messages first.
    std::stable_sort(strategies.begin(), strategies.end(),
                     [](const std::shared_ptr<IHtmlViewStrategy>& a, const std::shared_ptr<IHtmlViewStrategy>& b) {
                         return static_cast<unsigned>(a->GetPriority()) > static_cast<unsigned>(b->GetPriority());
                     });
    // The strategy is attached at once with the current window, which is null once the window has
    // been destroyed.
    strategy->OnAttach(window);
}

void HtmlView::OnWindowResized(WPARAM) {}

void HtmlView::OnDialogShown() {}

void HtmlView::PostClose() {
    // A null window would turn the post into a message to the calling thread.
    if (const HWND target = window) ::PostMessageW(target, WM_CLOSE, 0, 0);
}

void HtmlView::Minimize() { ::ShowWindow(window, SW_MINIMIZE); }

void HtmlView::ModifyStyle(bool set, DWORD mask) {
    const DWORD style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE));
    // Clearing forces the bits off; a bit the window lacks stays off.
    ::SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(set ? (style | mask) : (style & ~mask)));
}

void HtmlView::UpdateTitle() {
    const ElementSet titles = Select("title");
    // Without a title element, or with empty text, the window keeps the text HtmlViewTitle given
    // at creation.
    if (titles.elements.empty()) return;
    const std::wstring title = titles.GetText();
    if (!title.empty()) ::SetWindowTextW(window, title.c_str());
}

void HtmlView::Localize(std::shared_ptr<ILocale> locale) {
    if (context.htmlLocalizer) context.htmlLocalizer->Localize(std::move(locale), *this);
}

void HtmlView::SetMediaVariable(const std::wstring& name, const std::wstring& value) {
    // Builds a one-entry map from name to value and merges it into the window's media variables,
    // so variables already set stay. The three values are freed after the merge whatever it
    // returns.
    KitValue map, key, item;
    KitValueZero(&map);
    KitValueZero(&key);
    KitValueZero(&item);
    KitValueWriteString(&key, name.c_str(), static_cast<UINT>(name.size()), 0);
    KitValueWriteString(&item, value.c_str(), static_cast<UINT>(value.size()), 0);
    KitValueMapPut(&map, &key, &item);
    KitMergeMediaVars(window, &map);
    KitValueFree(&item);
    KitValueFree(&key);
    KitValueFree(&map);
}

BOOL HtmlView::OnMouse(KitElement element, KitMouseParams* parameters) {
    const auto current = strategies;
    // Strategies are asked highest priority first; the first that takes the event ends the walk,
    // and the kit is told the event was handled.
    for (const auto& strategy : current)
        if (strategy->OnMouse(window, element, parameters)) return TRUE;
    return FALSE;
}

BOOL HtmlView::OnScriptingCall(KitElement element, KitScriptingCallParams* parameters) {
    if (context.htmlLocalizer && context.localizer)
        return context.htmlLocalizer->OnScriptingCall(context.localizer, element, parameters) ? TRUE : FALSE;
    return FALSE;
}

LRESULT HtmlView::OnLoadData(KitNmLoadData* record) {
    if (!record || !record->uri || !context.storage) return 0;
    const std::shared_ptr<IStorageItem> item = context.storage->Open(record->uri);
    const UINT size = item ? item->GetSize() : 0;
    // A missing or empty item is still answered, with null data and size 0, and then the answer is
    // 0.
    KitSupplyRequestedData(window, record->uri, size ? item->GetData() : nullptr, size);
    return size != 0 ? 1 : 0;
}

void HtmlView::OnQueuedCallFailed(std::exception_ptr error) noexcept {
    try {
        std::string what = "unknown exception";
        try {
            // The exception is rethrown only to read what() from a std::exception; any other kind
            // is described as unknown exception.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        ::OutputDebugStringA(("A queued call of the window failed: " + what + "\n").c_str());
    } catch (...) {
        // Out of memory while describing it: the window goes on regardless.
    }
}

LRESULT HtmlView::OnPaintFailed(KitNmPaintFailed* record) {
    const std::string what = record && record->what ? record->what : "unknown exception";
    ::OutputDebugStringA(("Painting the window failed: " + what + "\n").c_str());
    return 0;
}

LRESULT HtmlView::OnDocumentComplete() {
    // A slot that throws here leaves through NotifyProc, which catches it and answers 0.
    documentComplete();
    return 0;
}

LRESULT HtmlView::OnDocumentAttached() {
    documentAttached();
    return 0;
}

}  // namespace GuiFramework
