// A top-level window whose whole client area is one HTML page drawn by the kit.
#pragma once

#include "gui/ElementSet.h"
#include "gui/HtmlEventHandler.h"
#include "gui/HtmlViewContext.h"
#include "gui/Interfaces.h"
#include "gui/Invoker.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace GuiFramework {

// The window is created hidden on the constructing thread, sized to the page's minimal content
// size and centred in the work area. Its messages pass through the cross-thread calls, the kit,
// the strategies (highest priority first) and then the view's own handling.
class HtmlView : public IView,
                 public HtmlEventHandler<HtmlView>,
                 public HtmlNotificationHandler<HtmlView>,
                 public jquery::host,
                 public Common::Invoker<HtmlView> {
public:
    // Throws std::runtime_error "CreateWindow fail" when the window cannot be made.
    HtmlView(const std::wstring& pagePath, const HtmlViewContext& context);
    ~HtmlView() override;
    HtmlView(const HtmlView&) = delete;
    HtmlView& operator=(const HtmlView&) = delete;

    void OnShow() override {}
    void OnHide() override {}
    HWND GetHwnd() override { return window; }
    // The owner of a modal dialog that has no parent view: the desktop.
    virtual HWND GetDefaultOwnerWindow();
    // Paints, attaches every strategy again and shows the window; does not call OnShow.
    virtual void Show();
    virtual void AddStrategy(std::shared_ptr<IHtmlViewStrategy> strategy);
    virtual void OnWindowResized(WPARAM sizeType);
    virtual void OnDialogShown();

    // Shows the window, then OnShow (used by the modal dialog host).
    void ShowNow();
    // Posts WM_CLOSE with wParam 0; callable from any thread.
    void PostClose();
    void Minimize();
    // Sets or clears the mask's bits of the window style.
    void ModifyStyle(bool set, DWORD mask);
    // Takes the window text from the page's first "title" element when it has text.
    void UpdateTitle();
    void Localize(std::shared_ptr<ILocale> locale);
    void SetMediaVariable(const std::wstring& name, const std::wstring& value);
    HtmlViewContext GetContext() const { return context; }

    BOOL OnMouse(KitElement element, KitMouseParams* parameters) override;
    BOOL OnScriptingCall(KitElement element, KitScriptingCallParams* parameters) override;
    LRESULT OnLoadData(KitNmLoadData* record) override;
    LRESULT OnDocumentComplete() override;
    LRESULT OnDocumentAttached() override;

    // A call queued with InvokeAsync failed with the exception: told here, on the window's thread,
    // and the window goes on. The view writes it to the debugger output; a view with a status
    // line shows it there. Must not throw.
    virtual void OnQueuedCallFailed(std::exception_ptr error) noexcept;
    // The kit could not paint the window (its layout, or a handler that the layout called, threw)
    // and paints it whole on the next paint. Told as a queued call's failure is: the view writes
    // it to the debugger output; a view with a status line shows it there.
    LRESULT OnPaintFailed(KitNmPaintFailed* record) override;

    // Emitted on the kit's document-complete and document-attached notifications.
    boost::signals2::signal<void()> documentComplete;
    boost::signals2::signal<void()> documentAttached;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static const wchar_t* const kClassName;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    void RegisterWindowClass();
    void Create();

    HWND window = nullptr;
    HtmlViewContext context;
    std::wstring pagePath;
    std::vector<std::shared_ptr<IHtmlViewStrategy>> strategies;
    boost::signals2::scoped_connection localeConnection;
};

}  // namespace GuiFramework
