/*
 * Runs an HTML view as a modal dialog. ShowModal builds an in-memory template with no controls and
 * calls the dialog function, which can be replaced through SetDialogBoxCall. The call passes this
 * as the parameter. On WM_INITDIALOG, DialogProc stores that pointer in the window's user data and
 * moves the view window inside the dialog. It sizes both windows to the view's minimum content
 * size, centres the dialog and shows the view. Later, WM_CLOSE goes to the view, any point of the
 * dialog drags it, and the destruction of the view window ends the dialog.
 */
#include "gui/HtmlDialog.h"

#include "common/WinException.h"
#include "gui/Strategies.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace GuiFramework {

namespace {
constexpr DWORD kDialogStyle = 0x96000000;  // popup, visible, clip siblings and children
constexpr LONG kChildStyle = 0x56000000;    // child, visible, clip siblings and children

// Atomic so the call can be swapped from another thread; exchange returns the previous call so the
// caller can restore it.
std::atomic<DialogBoxCall> dialogBoxCall{&::DialogBoxIndirectParamW};
}  // namespace

DialogBoxCall SetDialogBoxCall(DialogBoxCall call) { return dialogBoxCall.exchange(call); }

HtmlDialogImpl::HtmlDialogImpl() : style(kDialogStyle), exStyle(0) {}

void HtmlDialogImpl::ShowModal() {
    if (!view) throw std::invalid_argument("the dialog has no view");
    view->AddStrategy(std::make_shared<HtmlMoveWindowStrategy2>(true));

    // DLGTEMPLATE without font: style, extended style, no items, position and size 0, then no
    // menu, the system's dialog class and an empty title.
    alignas(4) WORD dialogTemplate[12] = {};
    // Twelve words: style and extended style take two each, then the item count, four coordinates,
    // menu, class and title, all zero; alignas(4) meets the DWORD alignment a template needs.
    std::memcpy(&dialogTemplate[0], &style, sizeof style);
    std::memcpy(&dialogTemplate[2], &exStyle, sizeof exStyle);

    const HWND owner = parentView ? parentView->GetHwnd() : view->GetDefaultOwnerWindow();
    // Blocks until EndDialog and returns -1 when the dialog could not be created.
    const INT_PTR result = dialogBoxCall.load()(view->GetContext().instance,
                                                reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate), owner,
                                                &HtmlDialogImpl::DialogProc, reinterpret_cast<LPARAM>(this));
    // A dialog that never ran is not an answer of its view.
    if (result == -1) WINCOMMON_THROW_WIN_ERROR(::GetLastError());
}

INT_PTR CALLBACK HtmlDialogImpl::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam carries the this pointer passed by ShowModal.
        auto* host = reinterpret_cast<HtmlDialogImpl*>(lParam);
        ::SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
        host->dialogWindow = dialog;
        const HWND viewWindow = host->view->GetHwnd();
        ::SetParent(viewWindow, dialog);
        ::SetWindowLongW(viewWindow, GWL_STYLE, kChildStyle);
        const int width = KitMinContentWidth(viewWindow);
        // The height is the minimum content height for the width just found.
        const int height = KitMinContentHeight(viewWindow, width);
        ::SetWindowPos(dialog, nullptr, 0, 0, width, height, SWP_NOZORDER);
        ::SetWindowPos(viewWindow, nullptr, 0, 0, width, height, SWP_NOZORDER);
        host->CenterOnOwner(nullptr);
        host->view->ShowNow();
        host->view->OnDialogShown();
        return TRUE;
    }
    auto* host = reinterpret_cast<HtmlDialogImpl*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
    if (!host) return ::DefWindowProcW(dialog, message, wParam, lParam);  // before WM_INITDIALOG
    switch (message) {
    case WM_CLOSE:
        // The view's strategies may refuse the close; its default handling destroys its window.
        if (const HWND viewWindow = host->view->GetHwnd()) ::SendMessageW(viewWindow, WM_CLOSE, 0, 0);
        return TRUE;
    // The view covers the whole client area, so the dialog paints no background of its own.
    case WM_ERASEBKGND: return TRUE;
    case WM_NCHITTEST:
        ::SetWindowLongPtrW(host->dialogWindow, DWLP_MSGRESULT, HTCAPTION);
        return TRUE;
    case WM_PARENTNOTIFY:
        // Only the destruction of a child window, normally the view, ends the modal loop, with
        // result 0.
        if (wParam == WM_DESTROY) {
            ::EndDialog(host->dialogWindow, 0);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

// Worked example: owner spanning 100 to 900 and a dialog 300 wide give x = 500 − 150 = 350; with a
// centre at 1000, x = 850 would pass a right edge of 1024, so it becomes 724.
void HtmlDialogImpl::CenterOnOwner(HWND centreOn) {
    const bool child = (style & WS_CHILD) != 0;
    if (!centreOn) centreOn = child ? ::GetParent(dialogWindow) : ::GetWindow(dialogWindow, GW_OWNER);
    RECT dialogRect = {};
    ::GetWindowRect(dialogWindow, &dialogRect);
    RECT area = {}, centre = {};
    if (!child) {
        const LONG centreStyle = centreOn ? ::GetWindowLongW(centreOn, GWL_STYLE) : 0;
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        // With no owner, or one that is hidden or minimised, the dialog centres on the work area
        // of its own monitor.
        if (centreOn && (centreStyle & WS_VISIBLE) && !(centreStyle & WS_MINIMIZE)) {
            ::GetMonitorInfoW(::MonitorFromWindow(centreOn, MONITOR_DEFAULTTONEAREST), &monitor);
            area = monitor.rcWork;
            ::GetWindowRect(centreOn, &centre);
        } else {
            ::GetMonitorInfoW(::MonitorFromWindow(dialogWindow, MONITOR_DEFAULTTONEAREST), &monitor);
            area = centre = monitor.rcWork;
        }
    } else {
        const HWND parent = ::GetParent(dialogWindow);
        ::GetClientRect(parent, &area);
        ::GetClientRect(centreOn, &centre);
        ::MapWindowPoints(centreOn, parent, reinterpret_cast<POINT*>(&centre), 2);
    }
    const int width = dialogRect.right - dialogRect.left;
    const int height = dialogRect.bottom - dialogRect.top;
    int x = (centre.left + centre.right) / 2 - width / 2;
    int y = (centre.top + centre.bottom) / 2 - height / 2;
    // Right and bottom are clamped before left and top, so a dialog bigger than the area ends at
    // the left and top edges.
    if (x + width > area.right) x = area.right - width;
    if (x < area.left) x = area.left;
    if (y + height > area.bottom) y = area.bottom - height;
    if (y < area.top) y = area.top;
    ::SetWindowPos(dialogWindow, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace GuiFramework
