#include "ViewTestSupport.h"

#include "common/WinException.h"
#include "gui/HtmlDialog.h"

#include <gtest/gtest.h>

#include <thread>

using namespace GuiFramework;
using GuiTest::LoopWatchdog;
using GuiTest::MakeContext;

namespace {

// Looks at the dialog from inside once it is shown, then closes itself as a presenter would.
class PopupView : public HtmlView {
public:
    PopupView(const HtmlViewContext& context, HWND expectedOwner)
        : HtmlView(L"dialog.htm", context), expectedOwner(expectedOwner) {}
    void OnShow() override { shown = true; }
    void OnDialogShown() override {
        dialog = ::GetParent(GetHwnd());
        owner = ::GetWindow(dialog, GW_OWNER);
        ownerEnabled = ::IsWindowEnabled(expectedOwner) != FALSE;
        childStyle = static_cast<DWORD>(::GetWindowLongW(GetHwnd(), GWL_STYLE));
        dialogStyle = static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE));
        ::GetWindowRect(dialog, &dialogRect);
        ::GetWindowRect(expectedOwner, &ownerRect);
        // Dragging by the caption: the view lets the hit test through, the dialog is the caption.
        const ElementSet caption = Select("#caption");
        RECT box = {};
        if (!caption.elements.empty() && KitElementRect(caption.elements.front(), &box) == KitOk) {
            POINT point{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
            ::ClientToScreen(GetHwnd(), &point);
            viewHit = ::SendMessageW(GetHwnd(), WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
            dialogHit = ::SendMessageW(dialog, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
        }
        minWidth = KitMinContentWidth(GetHwnd());
        ::GetClientRect(GetHwnd(), &viewClient);
        // Escape and Enter, as keys pressed in the view and as the IDCANCEL and IDOK commands
        // that the dialog manager makes of them. They are handled before the call below, which
        // runs only while the view's window exists: a dialog that one of them ended never
        // records that it stayed open. Then a WM_CLOSE to the dialog closes it through the view.
        for (const WPARAM key : {WPARAM(VK_ESCAPE), WPARAM(VK_RETURN)}) {
            ::PostMessageW(GetHwnd(), WM_KEYDOWN, key, 1);
            ::PostMessageW(GetHwnd(), WM_KEYUP, key, 0xC0000001);
        }
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        InvokeAsync([this] {
            openAfterKeys = ::IsWindowVisible(dialog) && ::IsWindowVisible(GetHwnd());
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        });
    }
    HWND expectedOwner;
    bool shown = false;
    HWND dialog = nullptr;
    HWND owner = nullptr;
    bool ownerEnabled = true;
    DWORD childStyle = 0;
    DWORD dialogStyle = 0;
    RECT dialogRect = {};
    RECT ownerRect = {};
    RECT viewClient = {};
    int minWidth = 0;
    LRESULT viewHit = 0;
    LRESULT dialogHit = 0;
    bool openAfterKeys = false;
};

class Presenter {
public:
    explicit Presenter(std::shared_ptr<PopupView> view) : view(std::move(view)) {}
    std::shared_ptr<PopupView> view;
};

// A view whose owner window is not a window: the dialog cannot be created.
class OrphanView : public HtmlView {
public:
    OrphanView(const HtmlViewContext& context, HWND gone) : HtmlView(L"dialog.htm", context), gone(gone) {}
    HWND GetDefaultOwnerWindow() override { return gone; }
    HWND gone;
};

}  // namespace

// The popup pattern of the program: a modal dialog opened on a worker with the main window of
// the GUI thread as owner, while the GUI thread runs its loop.
TEST(HtmlDialog, ModalOnAWorkerWithTheMainWindowAsOwner) {
    auto loop = std::make_shared<HtmlGuiLoop>();
    const HtmlViewContext context = MakeContext(loop);
    auto mainView = std::make_shared<HtmlView>(L"page.htm", context);
    mainView->Show();
    const HWND mainWindow = mainView->GetHwnd();

    std::shared_ptr<PopupView> popup;
    bool ownerEnabledAfter = false;
    std::thread worker([&] {
        popup = std::make_shared<PopupView>(context, mainWindow);
        HtmlDialog<PopupView, Presenter> dialog(mainView, popup);
        EXPECT_EQ(popup, dialog.GetPresenter()->view);
        dialog.ShowModal();
        ownerEnabledAfter = ::IsWindowEnabled(mainWindow) != FALSE;
        EXPECT_EQ(nullptr, popup->GetHwnd());  // the view's window ended the dialog
        mainView->PostClose();
    });
    LoopWatchdog watchdog;
    loop->Run();  // ends when both the popup and the main window are gone
    worker.join();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_TRUE(popup->shown);
    EXPECT_TRUE(popup->openAfterKeys) << "Escape or Enter ended the dialog";
    EXPECT_EQ(mainWindow, popup->owner);
    EXPECT_FALSE(popup->ownerEnabled);
    EXPECT_TRUE(ownerEnabledAfter);
    EXPECT_EQ(0x56000000u, popup->childStyle);
    // Popup, clip siblings and children; visible once WM_INITDIALOG has returned.
    EXPECT_EQ(0x86000000u, popup->dialogStyle & 0xFFFF0000u & ~WS_VISIBLE);
    EXPECT_EQ(HTTRANSPARENT, popup->viewHit);
    EXPECT_EQ(HTCAPTION, popup->dialogHit);
    // Dialog and view are the page's minimal content size.
    EXPECT_GT(popup->minWidth, 0);
    EXPECT_EQ(popup->minWidth, popup->viewClient.right);
    EXPECT_EQ(popup->minWidth, popup->dialogRect.right - popup->dialogRect.left);
    // Centred on the owner.
    EXPECT_EQ((popup->ownerRect.left + popup->ownerRect.right) / 2 - (popup->dialogRect.right - popup->dialogRect.left) / 2,
              popup->dialogRect.left);
    EXPECT_EQ((popup->ownerRect.top + popup->ownerRect.bottom) / 2 - (popup->dialogRect.bottom - popup->dialogRect.top) / 2,
              popup->dialogRect.top);
    EXPECT_EQ(0, loop->GetWindowCount());
}

TEST(HtmlDialog, ReportsADialogThatCannotBeCreated) {
    auto loop = std::make_shared<HtmlGuiLoop>();
    const HtmlViewContext context = MakeContext(loop);
    HWND gone = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ::DestroyWindow(gone);
    HtmlDialogImpl host;
    host.view = std::make_shared<OrphanView>(context, gone);
    EXPECT_THROW(host.ShowModal(), WinCommon::WinException);
    EXPECT_EQ(nullptr, host.dialogWindow);

    HtmlDialogImpl empty;
    EXPECT_THROW(empty.ShowModal(), std::invalid_argument);
}
