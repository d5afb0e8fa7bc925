/*
 * Gives a view window the behaviour of a frame, using the kit's element queries and Win32 region
 * and monitor calls. Each OnMessage sees the view's messages and sets *handled only for the
 * messages it takes over. The resize strategy stores the page's minimum size in OnAttach and reads
 * it back for WM_GETMINMAXINFO, so both minimums stay 0 until OnAttach has run. The round-rect
 * strategy builds its region from the window's size at attach time.
 */
#include "gui/Strategies.h"

#include "common/UniqueResource.h"

#include <windowsx.h>

namespace GuiFramework {

namespace {

using WinCommon::UniqueRegion;

// The cursor position of a non-client message, as signed screen coordinates.
POINT CursorPoint(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

// Finds the kit element under the cursor in client coordinates. If any kit call fails, the answer
// is HTCLIENT and *handled is left unchanged, so other strategies still see the hit test.
LRESULT HtmlMoveWindowStrategy2::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) {
    if (message == WM_NCHITTEST) {
        POINT point = CursorPoint(lParam);
        ::ScreenToClient(window, &point);
        KitElement element = nullptr;
        if (KitElementAtPoint(window, point.x, point.y, &element) != KitOk || !element) return HTCLIENT;
        // The retained element is released right after the match, whatever the match returns.
        if (KitRetainElement(element) != KitOk) return HTCLIENT;
        // The selector goes in as an argument, never as the format itself.
        const bool caption = KitElementMatches(element, "%s", "[caption-area]");
        KitReleaseElement(element);
        if (!caption) return HTCLIENT;
        *handled = TRUE;
        return transparent ? HTTRANSPARENT : HTCAPTION;
    }
    // For this message wParam holds the hit-test code. TPM_RETURNCMD makes TrackPopupMenu return
    // the chosen command instead of posting it, and 0 if the menu is dismissed. Sending the
    // command as WM_SYSCOMMAND makes the window act as if the user picked it from its own system
    // menu. *handled is not set here.
    if (message == WM_NCRBUTTONUP && wParam == HTCAPTION) {
        const POINT point = CursorPoint(lParam);
        const UINT command = static_cast<UINT>(::TrackPopupMenu(::GetSystemMenu(window, FALSE),
                                                                TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                                point.x, point.y, 0, window, nullptr));
        if (command) ::SendMessageW(window, WM_SYSCOMMAND, command, 0);
        return 0;
    }
    return 0;
}

LRESULT IgnoreExitStrategy::OnMessage(HWND, UINT message, WPARAM wParam, LPARAM, BOOL* handled) {
    // A WM_CLOSE that CloseWindow posted carries wParam 1, so it is not claimed and goes on to
    // close the window.
    if (message == WM_CLOSE && wParam == 0) *handled = TRUE;
    return 0;
}

BOOL IgnoreExitStrategy::CloseWindow(HWND window) {
    // PostMessageW with a null window would post to the calling thread and answer TRUE.
    return window ? ::PostMessageW(window, WM_CLOSE, 1, 0) : FALSE;
}

// The minimum height is measured at the minimum width, so the width must be computed first. Both
// values are kept until the next attach.
bool HtmlResizeWindowStrategy2::OnAttach(HWND window) {
    minWidth = KitMinContentWidth(window);
    minHeight = KitMinContentHeight(window, minWidth);
    return false;
}

LRESULT HtmlResizeWindowStrategy2::OnMessage(HWND window, UINT message, WPARAM, LPARAM lParam, BOOL* handled) {
    if (message == WM_GETMINMAXINFO) {
        *handled = TRUE;
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        // If the monitor query fails, the message is still claimed but the system's default
        // MINMAXINFO is left as it is.
        if (!::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return 0;
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // The maximised size is the work area of the window's nearest monitor, so the taskbar
        // stays uncovered.
        info->ptMaxSize.x = monitor.rcWork.right - monitor.rcWork.left;
        info->ptMaxSize.y = monitor.rcWork.bottom - monitor.rcWork.top;
        info->ptMinTrackSize.x = minWidth;
        info->ptMinTrackSize.y = minHeight;
        if (monitor.dwFlags & MONITORINFOF_PRIMARY) {
            info->ptMaxPosition.x = monitor.rcWork.left;
            info->ptMaxPosition.y = monitor.rcWork.top;
        }
        return 0;
    }
    if (message == WM_NCHITTEST) {
        RECT client = {};
        ::GetClientRect(window, &client);
        RECT inner = client;
        ::InflateRect(&inner, -3, -3);
        POINT point = CursorPoint(lParam);
        ::ScreenToClient(window, &point);
        *handled = FALSE;
        if (!::PtInRect(&client, point)) return HTCLIENT;
        const bool top = point.y < inner.top, bottom = point.y > inner.bottom;
        const bool left = point.x < inner.left, right = point.x > inner.right;
        // Corners come before edges because a corner point also meets the edge tests. The first
        // matching entry wins: (1,1) gives HTTOPLEFT, not HTTOP.
        static const struct {
            bool top, bottom, left, right;
            LRESULT hit;
        } kGrips[] = {
            {true, false, true, false, HTTOPLEFT},   {true, false, false, true, HTTOPRIGHT},
            {false, true, true, false, HTBOTTOMLEFT}, {false, true, false, true, HTBOTTOMRIGHT},
            {false, false, true, false, HTLEFT},      {false, false, false, true, HTRIGHT},
            {true, false, false, false, HTTOP},       {false, true, false, false, HTBOTTOM},
        };
        for (const auto& grip : kGrips) {
            // An entry matches when every side it requires is true. Sides it does not list are
            // ignored.
            if ((grip.top && !top) || (grip.bottom && !bottom) || (grip.left && !left) || (grip.right && !right))
                continue;
            *handled = TRUE;
            return grip.hit;
        }
        return HTCLIENT;
    }
    return 0;
}

bool HtmlWindowRoundRectStrategy::OnAttach(HWND window) {
    RECT bounds = {};
    ::GetWindowRect(window, &bounds);
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    // The round rectangle clipped to a band ellipseHeight tall gives rounded top corners only.
    // OR-ing in the plain rectangle below it keeps the bottom corners square. With width 200,
    // height 100 and an 8x8 ellipse, rows 0–7 are rounded and rows 8–99 are square.
    UniqueRegion corners(::CreateRoundRectRgn(0, 0, width, height, ellipseWidth, ellipseHeight));
    UniqueRegion topBand(::CreateRectRgn(0, 0, width, ellipseHeight));
    // CombineRgn writes into an existing region, so an empty one is created to receive the result.
    UniqueRegion rounded(::CreateRectRgn(0, 0, 0, 0));
    ::CombineRgn(rounded.get(), corners.get(), topBand.get(), RGN_AND);
    topBand.reset();
    UniqueRegion bottom(::CreateRectRgn(0, ellipseHeight, width, height));
    ::CombineRgn(corners.get(), rounded.get(), bottom.get(), RGN_OR);
    // On failure corners is still owned here and is deleted when it leaves scope.
    if (!::SetWindowRgn(window, corners.get(), TRUE)) return false;
    corners.release();  // the window owns the region now
    return true;
}

}  // namespace GuiFramework
