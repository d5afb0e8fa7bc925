// Window behaviour that a frame would give, added to a view as strategies: dragging by the
// caption, resizing at the borders, rounded top corners, refusing to close.
#pragma once

#include "gui/Interfaces.h"

#include <windows.h>

namespace GuiFramework {

// The do-nothing base: priority 0, OnMouse and OnAttach answer false.
class HtmlViewStrategyDummy : public IHtmlViewStrategy {
public:
    int GetPriority() override { return 0; }
    bool OnMouse(HWND, KitElement, KitMouseParams*) override { return false; }
    bool OnAttach(HWND) override { return false; }
};

// Over an element with the attribute caption-area the window is dragged (HTCAPTION), or, when
// transparent (inside a dialog), the hit test passes to the dialog below (HTTRANSPARENT). A
// right click on the caption opens the system menu.
class HtmlMoveWindowStrategy2 : public HtmlViewStrategyDummy {
public:
    explicit HtmlMoveWindowStrategy2(bool transparent) : transparent(transparent) {}
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;

private:
    bool transparent;
};

// Refuses a WM_CLOSE with wParam 0 (PostClose, the system's close command); the window closes
// only through CloseWindow.
class IgnoreExitStrategy : public HtmlViewStrategyDummy {
public:
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;
    // Posts the WM_CLOSE that this strategy lets through; callable from any thread.
    static BOOL CloseWindow(HWND window);
};

// Sizing grips 3 pixels inside the client area's edges; the page's minimal content size (as at
// the last attach) is the minimum tracking size.
class HtmlResizeWindowStrategy2 : public IHtmlViewStrategy {
public:
    HtmlResizeWindowStrategy2() = default;
    HtmlResizeWindowStrategy2(const HtmlResizeWindowStrategy2&) = delete;
    HtmlResizeWindowStrategy2& operator=(const HtmlResizeWindowStrategy2&) = delete;

    int GetPriority() override { return 100; }
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;
    bool OnMouse(HWND, KitElement, KitMouseParams*) override { return false; }
    bool OnAttach(HWND window) override;

private:
    int minWidth = 0;
    int minHeight = 0;
};

// Rounds the two top corners of the window's region, computed on every attach.
class HtmlWindowRoundRectStrategy : public IHtmlViewStrategy {
public:
    HtmlWindowRoundRectStrategy(int ellipseWidth, int ellipseHeight)
        : ellipseWidth(ellipseWidth), ellipseHeight(ellipseHeight) {}

    int GetPriority() override { return 0; }
    LRESULT OnMessage(HWND, UINT, WPARAM, LPARAM, BOOL*) override { return 0; }
    bool OnMouse(HWND, KitElement, KitMouseParams*) override { return false; }
    bool OnAttach(HWND window) override;

private:
    int ellipseWidth;
    int ellipseHeight;
};

}  // namespace GuiFramework
