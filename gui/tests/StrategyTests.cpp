/*
 * Exercises the window strategies against a real HtmlView over the test program's embedded page.
 * The fixture places the view's window at a screen position and sends WM_NCHITTEST with a client
 * point converted to screen coordinates, presetting handled to 2 so a test can tell whether the
 * strategy wrote it. The resize strategy is checked for its border hit tests, also at negative
 * screen coordinates, and for WM_GETMINMAXINFO; the round-rect strategy for its window region; the
 * move strategy for the caption element.
 */
#include "ViewTestSupport.h"

#include "gui/Strategies.h"

#include <gtest/gtest.h>

using namespace GuiFramework;
using GuiTest::MakeContext;

namespace {

class StrategyTest : public ::testing::Test {
protected:
    // A view's window covers its client area (no frame), placed at the given screen position.
    HWND Place(int x, int y, int width, int height) {
        const HWND window = view.GetHwnd();
        ::SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        return window;
    }
    // The hit test of a client point, and whether the strategy marked it handled.
    LRESULT HitTest(IHtmlViewStrategy& strategy, int x, int y, BOOL& handled) {
        POINT point{x, y};
        ::ClientToScreen(view.GetHwnd(), &point);
        handled = 2;  // neither TRUE nor FALSE: shows whether the strategy touched it
        // WM_NCHITTEST packs screen coordinates into 16-bit halves, so a negative x comes out
        // right only if the strategy sign-extends them.
        return strategy.OnMessage(view.GetHwnd(), WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y), &handled);
    }

    std::shared_ptr<HtmlGuiLoop> loop = std::make_shared<HtmlGuiLoop>();
    HtmlView view{L"page.htm", MakeContext(loop)};
};

}  // namespace

TEST_F(StrategyTest, ResizeHitTestsAtTheBorders) {
    HtmlResizeWindowStrategy2 resize;
    // Priority 100 puts resize ahead of strategies at priority 0, since higher priorities run
    // first.
    EXPECT_EQ(100, resize.GetPriority());
    // Expected answers on a 400 by 300 client area: left and top bands cover pixels 0 to 2, right
    // and bottom bands the last two pixels (398–399, 298–299), corners combine two bands, and
    // points inside or outside the area give HTCLIENT with handled set to FALSE.
    const struct {
        int x, y;
        LRESULT hit;
        BOOL handled;
    } cases[] = {
        {1, 150, HTLEFT, TRUE},          {398, 150, HTRIGHT, TRUE},       {397, 150, HTCLIENT, FALSE},
        {0, 0, HTTOPLEFT, TRUE},         {399, 299, HTBOTTOMRIGHT, TRUE}, {399, 0, HTTOPRIGHT, TRUE},
        {0, 299, HTBOTTOMLEFT, TRUE},    {200, 2, HTTOP, TRUE},           {200, 3, HTCLIENT, FALSE},
        {200, 298, HTBOTTOM, TRUE},      {200, 297, HTCLIENT, FALSE},     {2, 150, HTLEFT, TRUE},
        {3, 150, HTCLIENT, FALSE},       {400, 150, HTCLIENT, FALSE},     {-1, 150, HTCLIENT, FALSE},
    };
    // Once on the primary monitor, once left of it (negative screen coordinates).
    for (const int left : {50, -600}) {
        // At left -600 the window lies in negative screen coordinates, yet the same client points
        // must give the same answers.
        Place(left, 60, 400, 300);
        RECT client = {};
        ::GetClientRect(view.GetHwnd(), &client);
        // The cases assume this exact 400 by 300 client area.
        ASSERT_EQ(400, client.right);
        ASSERT_EQ(300, client.bottom);
        for (const auto& c : cases) {
            BOOL handled = FALSE;
            EXPECT_EQ(c.hit, HitTest(resize, c.x, c.y, handled)) << left << ": " << c.x << "," << c.y;
            EXPECT_EQ(c.handled, handled) << left << ": " << c.x << "," << c.y;
        }
    }
}

TEST_F(StrategyTest, ResizeFillsMinMaxInfo) {
    HtmlResizeWindowStrategy2 resize;
    resize.OnAttach(Place(50, 60, 400, 300));
    MINMAXINFO info = {};
    // Preset to -7 so a result equal to work.left shows the strategy wrote the field.
    info.ptMaxPosition = POINT{-7, -7};
    BOOL handled = FALSE;
    EXPECT_EQ(0, resize.OnMessage(view.GetHwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info), &handled));
    EXPECT_TRUE(handled);
    RECT work = {};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The maximized size is the whole work area of the primary monitor.
    EXPECT_EQ(work.right - work.left, info.ptMaxSize.x);
    EXPECT_EQ(work.bottom - work.top, info.ptMaxSize.y);
    EXPECT_EQ(work.left, info.ptMaxPosition.x);  // primary monitor
    // The minimum tracking width equals the page's minimal content width.
    EXPECT_EQ(KitMinContentWidth(view.GetHwnd()), info.ptMinTrackSize.x);
}

TEST_F(StrategyTest, RoundRectRoundsTheTopCorners) {
    HtmlWindowRoundRectStrategy round(10, 10);
    // OnAttach reports success and gives the window a region.
    EXPECT_TRUE(round.OnAttach(Place(50, 60, 200, 100)));
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(ERROR, ::GetWindowRgn(view.GetHwnd(), region));
    // On a 200 by 100 window with 10 by 10 rounding, the top corners fall outside the region while
    // the bottom corners and the middle of the top edge stay inside.
    EXPECT_FALSE(::PtInRegion(region, 0, 0));
    EXPECT_FALSE(::PtInRegion(region, 199, 0));
    EXPECT_TRUE(::PtInRegion(region, 0, 99));
    EXPECT_TRUE(::PtInRegion(region, 199, 99));
    EXPECT_TRUE(::PtInRegion(region, 100, 0));
    ::DeleteObject(region);
}

// The hit test over the element with the attribute
// caption-area drags the window, or inside a dialog lets the test through to the dialog.
TEST_F(StrategyTest, MoveHitTestOverTheCaption) {
    const HWND window = Place(50, 60, 400, 300);
    // The view is shown before the element rectangles are read.
    view.Show();
    const ElementSet caption = view.Select("#caption");
    ASSERT_EQ(1u, caption.elements.size());
    RECT box = {};
    ASSERT_EQ(KitOk, KitElementRect(caption.elements.front(), &box));
    // The centre of the caption element's box, passed as a client point.
    const int x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;

    // The flag picks the answer over the caption: false drags the window as a frame (HTCAPTION),
    // true passes the hit through to the dialog (HTTRANSPARENT).
    HtmlMoveWindowStrategy2 frame(false), dialog(true);
    BOOL handled = FALSE;
    EXPECT_EQ(HTCAPTION, HitTest(frame, x, y, handled));
    EXPECT_EQ(TRUE, handled);
    EXPECT_EQ(HTTRANSPARENT, HitTest(dialog, x, y, handled));
    EXPECT_EQ(TRUE, handled);

    const ElementSet text = view.Select("#text");
    ASSERT_FALSE(text.elements.empty());
    ASSERT_EQ(KitOk, KitElementRect(text.elements.front(), &box));
    EXPECT_EQ(HTCLIENT, HitTest(frame, (box.left + box.right) / 2, (box.top + box.bottom) / 2, handled));
    // Over ordinary text the move strategy leaves handled untouched, so it keeps the preset 2.
    EXPECT_EQ(2, handled);
    (void)window;
}
