// What the tool's windows show on the screen, read from the screen's pixels as a user sees them:
// whether a page is drawn at all (its white ground, grey border and red logo where the layout puts
// them) and whether a button is drawn usable (dark text on a light ground) or not (light grey text
// on a light ground). A black, blank or unpainted window reads as neither. For windows of any
// process; positions are those of the pages' layout at 96 DPI, scaled to the DPI given.
// app/tests/window_look.py reads screenshots the same way for the scripts that drive the program
// through the X server.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ToolOnScreen {

// The pixels of an area of a window's client area (of the screen, for no window), top-down and
// row by row; empty when they cannot be read.
std::vector<COLORREF> CopyPixels(HWND window, const RECT& area);

// The screen's pixels over a window's rectangle, captured when made; the window's coordinates.
class ScreenImage {
public:
    explicit ScreenImage(HWND window);
    COLORREF At(int x, int y) const;  // white where nothing was captured
    // False for a point of the window beyond the screen's edge: a user does not see it.
    bool OnScreen(int x, int y) const;
    int width = 0;
    int height = 0;

private:
    std::vector<COLORREF> pixels_;
    std::vector<bool> seen_;
};

// What is wrong with the main page as drawn in the image; empty when its landmarks are all there.
std::string MainPageProblems(const ScreenImage& image, int dpi = 96);
// The same for a popup of the tool (exit question, restart question, errors).
std::string PopupProblems(const ScreenImage& image, int dpi = 96);
// Looks again every 200 ms until the page is drawn; answers what is still missing after the time
// limit, or nothing.
std::string WaitForMainPage(HWND window, DWORD timeoutMs, int dpi = 96);
std::string WaitForPopup(HWND window, DWORD timeoutMs, int dpi = 96);

enum class ButtonLook { Usable, Disabled, NotDrawn };
const char* ToString(ButtonLook look);

// How the grey button whose centre lies at the point is drawn.
ButtonLook ButtonAt(const ScreenImage& image, POINT centre, int dpi = 96);
// What the reading of the button saw, for a test's message.
std::string DescribeButtonAt(const ScreenImage& image, POINT centre, int dpi = 96);

// The main page's buttons at 96 DPI.
constexpr POINT kFindReferences{615, 540};
constexpr POINT kRemoveAll{740, 540};

}  // namespace ToolOnScreen
