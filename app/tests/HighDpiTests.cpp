// The tool on a screen of 144 DPI (Wine's LogPixels setting, read when a program starts): its main
// window and a popup take one and a half times their size at 96 DPI, and their text grows with
// them.
#include "app/tests/ToolOnScreen.h"
#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The screen DPI that programs started while it lives see; the former setting comes back after.
class ScopedScreenDpi {
public:
    explicit ScopedScreenDpi(DWORD dpi) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          nullptr, key_.put(), nullptr);
        DWORD size = sizeof previous_;
        hadValue_ = ::RegQueryValueExW(key_.get(), L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&previous_),
                                       &size) == ERROR_SUCCESS;
        ::RegSetValueExW(key_.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    }
    ~ScopedScreenDpi() {
        if (hadValue_) {
            ::RegSetValueExW(key_.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous_),
                             sizeof previous_);
        } else {
            ::RegDeleteValueW(key_.get(), L"LogPixels");
        }
    }
    ScopedScreenDpi(const ScopedScreenDpi&) = delete;
    ScopedScreenDpi& operator=(const ScopedScreenDpi&) = delete;

private:
    WinCommon::UniqueRegKey key_;
    DWORD previous_ = 0;
    bool hadValue_ = false;
};

// A visible top-level window of the process other than those given; null after 30 s.
HWND WaitForNewWindow(DWORD processId, const std::vector<HWND>& known) {
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (::GetTickCount64() < deadline) {
        for (HWND window : TestSupport::VisibleWindowsOf(processId))
            if (std::find(known.begin(), known.end(), window) == known.end()) return window;
        ::Sleep(20);
    }
    return nullptr;
}

SIZE SizeOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Height of the rows with ink (pixels well away from white) in an area of the window's image.
int InkHeight(const ToolOnScreen::ScreenImage& image, const RECT& area) {
    int first = -1, last = -1;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const COLORREF c = image.At(x, y);
            if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 160) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    return first < 0 ? 0 : last - first + 1;
}

struct Measured {
    SIZE main{}, popup{};
    int titleInk = 0;  // height of the ink of the heading "PDF Vexlo Removal Tool"
};

// Starts the tool on a screen of the DPI, measures its main window and the exit question that its
// close button opens, and ends it.
Measured RunTool(DWORD dpi) {
    Measured measured;
    ScopedScreenDpi screen(dpi);
    const TestSupport::StartedProgram started = TestSupport::StartProgram(
        L"\"" + TestSupport::BesideThisProgram(L"..\\VexloPdfRemover.exe") + L"\"");
    EXPECT_TRUE(started.process);
    if (!started.process) return measured;
    const WinCommon::UniqueHandle& process = started.process;
    const HWND main = WaitForNewWindow(started.id, {});
    EXPECT_TRUE(main) << "no main window at " << dpi << " DPI";
    if (main) {
        EXPECT_EQ(ToolOnScreen::WaitForMainPage(main, 30000, int(dpi)), "") << "the main page is not drawn at " << dpi << " DPI";
        measured.main = SizeOf(main);
        // The heading's box: 265 px wide at left 582, top 30 of the page, below the window buttons.
        auto scaled = [dpi](int px) { return ::MulDiv(px, int(dpi), 96); };
        const RECT heading{scaled(582), scaled(30), scaled(582 + 265), scaled(30 + 45)};
        measured.titleInk = InkHeight(ToolOnScreen::ScreenImage(main), heading);
        // The close button: 21 x 21 px, 7 px from the top and the right.
        const int x = measured.main.cx - scaled(7 + 10), y = scaled(7 + 10);
        ::PostMessageW(main, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        ::PostMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ::PostMessageW(main, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        const HWND popup = WaitForNewWindow(started.id, {main});
        EXPECT_TRUE(popup) << "no exit question at " << dpi << " DPI";
        if (popup) {
            measured.popup = SizeOf(popup);
            EXPECT_EQ(ToolOnScreen::WaitForPopup(popup, 10000, int(dpi)), "") << "the exit question is not drawn at "
                                                                              << dpi << " DPI";
        }
    }
    ::TerminateProcess(process.get(), 0);
    ::WaitForSingleObject(process.get(), 20000);
    return measured;
}

TEST(HighDpi, MainWindowPopupAndTextTakeOneAndAHalfTimesTheirSizeAt144Dpi) {
    const Measured normal = RunTool(96);
    const Measured high = RunTool(144);
    // As designed at 96 DPI: the main container with its border, the popup at its width.
    EXPECT_EQ(882, normal.main.cx);
    EXPECT_EQ(581, normal.main.cy);
    EXPECT_GT(normal.popup.cx, 470);
    EXPECT_GT(normal.titleInk, 8);
    struct Case {
        const char* what;
        int at96, at144;
    };
    const Case cases[] = {
        {"main window width", normal.main.cx, high.main.cx},   {"main window height", normal.main.cy, high.main.cy},
        {"popup width", normal.popup.cx, high.popup.cx},        {"popup height", normal.popup.cy, high.popup.cy},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.at96 * 1.5, c.at144, 3) << c.what;
    EXPECT_NEAR(1.5, double(high.titleInk) / std::max(1, normal.titleInk), 0.2) << "heading ink " << normal.titleInk
                                                                                << " and " << high.titleInk;
}

}  // namespace
