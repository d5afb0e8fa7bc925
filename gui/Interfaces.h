// The interfaces through which views work with the message loop, the page storage, window
// strategies and localizers, and those of views themselves.
#pragma once

#include "gui/LocaleInterfaces.h"
#include "gui/LoopInterfaces.h"
#include "gui/StorageInterfaces.h"
#include "kit/Kit.h"

#include <windows.h>

#include <memory>

namespace GuiFramework {

class HtmlView;

// What every window offers.
class IView {
public:
    virtual ~IView() = default;
    virtual void OnShow() = 0;
    virtual void OnHide() = 0;
    // Null once the window is destroyed.
    virtual HWND GetHwnd() = 0;
};

// A view whose page hosts other views in holder elements "#frame-holder-<n>".
class ICompositeView {
public:
    virtual ~ICompositeView() = default;
    virtual void AddView(int holder, std::shared_ptr<IView> view) = 0;
    // From any thread.
    virtual void ShowView(std::shared_ptr<IView> view) = 0;
    virtual void HideView(std::shared_ptr<IView> view) = 0;
};

// A window-behaviour plug-in of a view; sees each message before the view's default handling.
class IHtmlViewStrategy {
public:
    virtual ~IHtmlViewStrategy() = default;
    // Higher runs first.
    virtual int GetPriority() = 0;
    // The view sets *handled to FALSE before the call and uses the answer only when it is set.
    virtual LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) = 0;
    // True ends the view's walk over its strategies.
    virtual bool OnMouse(HWND window, KitElement element, KitMouseParams* parameters) = 0;
    // Called when added to a view and again on every HtmlView::Show; the view ignores the answer.
    virtual bool OnAttach(HWND window) = 0;
};

// Applies a translation to a view's page.
class IHtmlLocalizer {
public:
    virtual ~IHtmlLocalizer() = default;
    virtual void Localize(std::shared_ptr<ILocale> locale, HtmlView& view) = 0;
    virtual bool OnScriptingCall(std::shared_ptr<ILocalizer> localizer, KitElement element,
                                 KitScriptingCallParams* parameters) = 0;
};

}  // namespace GuiFramework
