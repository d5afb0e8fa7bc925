// Modal dialogs: a view shown inside a frameless dialog built in memory, centred on its owner;
// the dialog ends when the view's window is destroyed.
#pragma once

#include "gui/HtmlView.h"

#include <windows.h>

#include <memory>

namespace GuiFramework {

class HtmlDialogImpl {
public:
    HtmlDialogImpl();
    virtual ~HtmlDialogImpl() = default;
    HtmlDialogImpl(const HtmlDialogImpl&) = delete;
    HtmlDialogImpl& operator=(const HtmlDialogImpl&) = delete;

    // Runs the system's modal loop on the calling thread, which must own the view's window.
    // Throws WinCommon::WinException when the dialog cannot be created, and
    // std::invalid_argument without a view.
    virtual void ShowModal();

    DWORD style;
    DWORD exStyle;
    HWND dialogWindow = nullptr;
    std::shared_ptr<HtmlView> parentView;  // may be empty: the dialog is then owned by the desktop
    std::shared_ptr<HtmlView> view;

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void CenterOnOwner(HWND centreOn);
};

// The system call that runs a modal dialog from a template (DialogBoxIndirectParamW). A test puts
// a failing one in place to see how callers meet a dialog that cannot be created. Returns the
// previous call.
using DialogBoxCall = INT_PTR(WINAPI*)(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM);
DialogBoxCall SetDialogBoxCall(DialogBoxCall call);

// Ties a view and its presenter to a dialog host. The view must be an HtmlView.
template <class ViewInterface, class Presenter>
class HtmlDialog {
public:
    HtmlDialog(std::shared_ptr<IView> parent, std::shared_ptr<ViewInterface> view)
        : impl(new HtmlDialogImpl()) {
        impl->view = std::dynamic_pointer_cast<HtmlView>(view);
        if (parent) impl->parentView = std::dynamic_pointer_cast<HtmlView>(parent);
        presenter = std::make_shared<Presenter>(view);
        this->view = view;
    }
    virtual ~HtmlDialog() = default;
    HtmlDialog(const HtmlDialog&) = delete;
    HtmlDialog& operator=(const HtmlDialog&) = delete;

    virtual void ShowModal() { impl->ShowModal(); }

    std::shared_ptr<Presenter> GetPresenter() const { return presenter; }
    std::shared_ptr<ViewInterface> GetView() const { return view; }

protected:
    std::unique_ptr<HtmlDialogImpl> impl;
    std::shared_ptr<Presenter> presenter;
    std::shared_ptr<ViewInterface> view;
};

}  // namespace GuiFramework
