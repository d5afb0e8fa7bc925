#include "app/tests/ToolOnScreen.h"

#include "common/UniqueResource.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ToolOnScreen {

std::vector<COLORREF> CopyPixels(HWND window, const RECT& area) {
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return {};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const WinCommon::WindowDc source(window);
    const WinCommon::UniqueCompatibleDc memory(::CreateCompatibleDC(source.get()));
    void* bits = nullptr;
    const WinCommon::UniqueGdiObject bitmap(::CreateDIBSection(source.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!source || !memory || !bitmap || !bits) return {};
    {
        const WinCommon::SelectedObject selected(memory.get(), bitmap.get());
        if (!::BitBlt(memory.get(), 0, 0, width, height, source.get(), area.left, area.top, SRCCOPY)) return {};
        ::GdiFlush();
    }
    const auto* bgrx = static_cast<const unsigned char*>(bits);
    std::vector<COLORREF> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = RGB(bgrx[i * 4 + 2], bgrx[i * 4 + 1], bgrx[i * 4]);
    return pixels;
}

ScreenImage::ScreenImage(HWND window) {
    RECT frame{};
    if (!::GetWindowRect(window, &frame)) return;
    width = frame.right - frame.left;
    height = frame.bottom - frame.top;
    if (width <= 0 || height <= 0) return;
    pixels_.assign(static_cast<size_t>(width) * height, RGB(255, 255, 255));
    seen_.assign(pixels_.size(), false);
    // Only the part on the screen: a window larger than the screen (at a high DPI) reaches beyond it.
    const RECT screenRect{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                          ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                          ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    RECT visible{};
    if (!::IntersectRect(&visible, &frame, &screenRect)) return;
    const std::vector<COLORREF> copied = CopyPixels(nullptr, visible);
    if (copied.empty()) return;
    const int visibleWidth = visible.right - visible.left, visibleHeight = visible.bottom - visible.top;
    for (int y = 0; y < visibleHeight; ++y)
        for (int x = 0; x < visibleWidth; ++x) {
            const size_t at = static_cast<size_t>(y + visible.top - frame.top) * width + (x + visible.left - frame.left);
            pixels_[at] = copied[static_cast<size_t>(y) * visibleWidth + x];
            seen_[at] = true;
        }
}

COLORREF ScreenImage::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height || pixels_.empty()) return RGB(255, 255, 255);
    return pixels_[static_cast<size_t>(y) * width + x];
}

bool ScreenImage::OnScreen(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && !seen_.empty() && seen_[static_cast<size_t>(y) * width + x];
}

namespace {

int Grey(COLORREF c) { return (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000; }

bool Near(COLORREF a, COLORREF b, int tolerance) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// A light ground: white, or the light yellow of a button under the mouse.
constexpr int kLightGrey = 0xE0;

// An area of the image given at 96 DPI: position scaled and rounded, size scaled down, at least 1.
RECT Scaled(const RECT& area, int dpi) {
    const LONG left = ::MulDiv(area.left, dpi, 96), top = ::MulDiv(area.top, dpi, 96);
    return {left, top, left + std::max(1L, (area.right - area.left) * dpi / 96),
            top + std::max(1L, (area.bottom - area.top) * dpi / 96)};
}

struct Reading {
    int pixels = 0;
    int darkest = 255;
    int light = 0;      // pixels of a light ground
    int inColour = 0;   // pixels near the colour asked for
    double LightShare() const { return pixels ? double(light) / pixels : 0; }
    double ColourShare() const { return pixels ? double(inColour) / pixels : 0; }
};

Reading Read(const ScreenImage& image, const RECT& area, COLORREF colour = 0, int tolerance = -1) {
    Reading reading;
    for (int y = std::max(0L, area.top); y < std::min(LONG(image.height), area.bottom); ++y)
        for (int x = std::max(0L, area.left); x < std::min(LONG(image.width), area.right); ++x) {
            if (!image.OnScreen(x, y)) continue;
            const COLORREF c = image.At(x, y);
            const int grey = Grey(c);
            ++reading.pixels;
            reading.darkest = std::min(reading.darkest, grey);
            if (grey >= kLightGrey) ++reading.light;
            if (tolerance >= 0 && Near(c, colour, tolerance)) ++reading.inColour;
        }
    return reading;
}

// A place on a page and what a user sees there when the page is drawn: most of it in one colour,
// or text (ink darker than inkAtMost) on a light ground.
struct Landmark {
    const char* what;
    RECT area;  // at 96 DPI, in the window's coordinates
    COLORREF colour;
    int tolerance;      // per channel; -1: text on a light ground
    double share;       // of the area in the colour, or of light ground around the text
    int inkAtMost = 0;  // for text
};

constexpr COLORREF kWhite = RGB(0xff, 0xff, 0xff);
constexpr COLORREF kBorderGrey = RGB(0xae, 0xae, 0xae);
constexpr COLORREF kLogoRed = RGB(0xd6, 0x37, 0x2b);

// The main page: 882 x 581 with its border; the logo's red sheet lies at 74..116 x 34..86, the
// content 700 px wide in the middle, so the strips beside it stay white whatever the list holds.
const Landmark kMainPage[] = {
    {"grey border at the left", {0, 150, 1, 450}, kBorderGrey, 24, 0.9},
    {"grey border at the top", {300, 0, 560, 1}, kBorderGrey, 24, 0.9},
    {"white ground left of the content", {6, 130, 84, 560}, kWhite, 8, 0.98},
    {"white ground right of the content", {798, 130, 874, 520}, kWhite, 8, 0.98},
    {"red logo", {76, 36, 114, 84}, kLogoRed, 48, 0.5},
    {"heading text", {582, 28, 847, 58}, 0, -1, 0.6, 0x90},
};

// A popup: 472 px wide with its border; the logo's red sheet at 28..70 x 25..77, the text right of
// the warning sign from 159, 124.
const Landmark kPopup[] = {
    {"grey border at the left", {0, 40, 1, 200}, kBorderGrey, 24, 0.9},
    {"grey border at the top", {60, 0, 420, 1}, kBorderGrey, 24, 0.9},
    {"white ground at the right", {420, 40, 466, 190}, kWhite, 8, 0.98},
    {"red logo", {30, 27, 68, 75}, kLogoRed, 48, 0.5},
    {"question or message text", {159, 120, 389, 150}, 0, -1, 0.6, 0x90},
};

template <size_t N>
std::string Problems(const ScreenImage& image, const Landmark (&landmarks)[N], int dpi) {
    if (image.width <= 0 || image.height <= 0) return "no image of the window";
    std::string problems;
    int looked = 0;
    for (const Landmark& mark : landmarks) {
        const Reading r = Read(image, Scaled(mark.area, dpi), mark.colour, mark.tolerance);
        if (r.pixels == 0) continue;  // beyond the screen's edge, where no user sees it either
        ++looked;
        const bool text = mark.tolerance < 0;
        const bool seen = text ? r.darkest <= mark.inkAtMost && r.LightShare() >= mark.share : r.ColourShare() >= mark.share;
        if (seen) continue;
        char line[200];
        if (text) {
            std::snprintf(line, sizeof line, "%s: darkest grey %d (want <= %d), light ground %.0f%% (want >= %.0f%%); ",
                          mark.what, r.darkest, mark.inkAtMost, r.LightShare() * 100, mark.share * 100);
        } else {
            std::snprintf(line, sizeof line, "%s: %.0f%% of the area in its colour (want >= %.0f%%); ", mark.what,
                          r.ColourShare() * 100, mark.share * 100);
        }
        problems += line;
    }
    return looked ? problems : "the window is not on the screen";
}

// The middle of a grey button, where its text lies, clear of its border.
RECT ButtonTextArea(POINT centre, int dpi) {
    return Scaled({centre.x - 30, centre.y - 7, centre.x + 30, centre.y + 7}, dpi);
}

// Text colours of the grey buttons: #333 when usable, #d5d5d5 when disabled (with antialiasing the
// darkest pixel of the disabled text may come out a little lighter or darker).
constexpr int kUsableInkAtMost = 0x70;
constexpr int kDisabledInkFrom = 0xC8, kDisabledInkTo = 0xE0;
// Most of the text area is the button's light ground.
constexpr double kGroundShare = 0.5;

}  // namespace

std::string MainPageProblems(const ScreenImage& image, int dpi) { return Problems(image, kMainPage, dpi); }
std::string PopupProblems(const ScreenImage& image, int dpi) { return Problems(image, kPopup, dpi); }

namespace {

std::string WaitForNoProblems(HWND window, DWORD timeoutMs, int dpi,
                              std::string (*problemsOf)(const ScreenImage&, int)) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        std::string problems = problemsOf(ScreenImage(window), dpi);
        if (problems.empty() || ::GetTickCount64() >= end) return problems;
        ::Sleep(200);
    }
}

}  // namespace

std::string WaitForMainPage(HWND window, DWORD timeoutMs, int dpi) {
    return WaitForNoProblems(window, timeoutMs, dpi, &MainPageProblems);
}
std::string WaitForPopup(HWND window, DWORD timeoutMs, int dpi) {
    return WaitForNoProblems(window, timeoutMs, dpi, &PopupProblems);
}

const char* ToString(ButtonLook look) {
    switch (look) {
    case ButtonLook::Usable: return "usable";
    case ButtonLook::Disabled: return "disabled";
    case ButtonLook::NotDrawn: break;
    }
    return "not drawn";
}

ButtonLook ButtonAt(const ScreenImage& image, POINT centre, int dpi) {
    const Reading r = Read(image, ButtonTextArea(centre, dpi));
    if (r.pixels == 0 || r.LightShare() < kGroundShare) return ButtonLook::NotDrawn;
    if (r.darkest <= kUsableInkAtMost) return ButtonLook::Usable;
    if (r.darkest >= kDisabledInkFrom && r.darkest <= kDisabledInkTo) return ButtonLook::Disabled;
    return ButtonLook::NotDrawn;
}

std::string DescribeButtonAt(const ScreenImage& image, POINT centre, int dpi) {
    const Reading r = Read(image, ButtonTextArea(centre, dpi));
    char text[160];
    std::snprintf(text, sizeof text, "%s (darkest grey %d, light ground %.0f%%)", ToString(ButtonAt(image, centre, dpi)),
                  r.darkest, r.LightShare() * 100);
    return text;
}

}  // namespace ToolOnScreen
