// The result list of the main window under load: 10,000 path lines appended to a scrolling list,
// laid out, painted and scrolled through page by page, against drawing the same lines with bare
// GDI (DrawTextW) in the same window. Prints both times, their ratio, where the kit's time goes and
// the memory per line; then the layout time of nested flexible heights at three depths.
#include "kit/Css.h"
#include "kit/HtmlParser.h"
#include "kit/Kit.h"
#include "kit/Layout.h"
#include "kit/Style.h"
#include "kit/View.h"

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// These match the CSS in page: the list sits at (10,10), is 700 × 285, and has 20-pixel lines.
// Baseline draws with the same geometry.
constexpr int LineCount = 10000;
constexpr int Width = 720, Height = 420;
constexpr int ListLeft = 10, ListTop = 10, ListWidth = 700, ListHeight = 285, LineHeight = 20;

// Lines are appended into the .remove-list div. The baseline mirrors its 7-pixel scrollbar and the
// ellipsis on p.path lines with a narrower rectangle and DT_PATH_ELLIPSIS.
const char page[] =
    "<html><head><style>"
    "html, body { margin: 0; background-color: white; font: 14px Arial; color: #525253; }"
    ".remove-list { position: absolute; left: 10px; top: 10px; width: 700px; height: 285px;"
    " overflow-x: hidden; overflow-y: auto; vertical-scrollbar: bar; }"
    ".remove-list p { margin: 0; line-height: 20px; }"
    "p.path { behavior: path; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }"
    "@set bar { .base { width: 7px; background-color: #eeeeee; } .slider { min-height: 17px; background-color: #bbbbbb; } }"
    "</style></head><body><div class=\"remove-list\"></div></body></html>";

// The path differs for each index. For example, i = 3 gives
// ...\Module3\resources\locale\component-21.dll.
std::wstring PathOf(int i) {
  return L"C:\\Program Files (x86)\\Vexlo Software\\PDF Vexlo 20\\Plugins\\Module" + std::to_wstring(i) +
         L"\\resources\\locale\\component-" + std::to_wstring(i * 7) + L".dll";
}

// Two-pass conversion: the first call returns the byte count, the second fills the string. Because
// an explicit length is passed, no terminating null is written.
std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// The kit handles the messages it reports as handled; all others go to DefWindowProcW.
LRESULT CALLBACK KitProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  BOOL handled = FALSE;
  LRESULT result = KitWindowProc(window, message, wParam, lParam, &handled);
  return handled ? result : DefWindowProcW(window, message, wParam, lParam);
}

// Callback for KitSelectByCss: it writes the element it is given into the KitElement that p points
// to.
BOOL CALLBACK TakeFirst(KitElement e, LPVOID p) {
  *static_cast<KitElement*>(p) = e;
  return TRUE;
}

// Drains every queued message without waiting, so pending creation and paint messages are handled
// before timing starts.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

struct Memory {
  SIZE_T peakWorkingSet, pagefile;
};
// Reads the peak working set and the pagefile usage of this process.
Memory ReadMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return {counters.PeakWorkingSetSize, counters.PagefileUsage};
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Registers the class and creates a visible popup of Width × Height at the origin. It then pumps
// messages so show and paint messages are done before anything is measured.
HWND MakeWindow(const wchar_t* cls, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, cls, L"bench", WS_POPUP | WS_VISIBLE, 0, 0, Width, Height, nullptr, nullptr,
                                wc.hInstance, nullptr);
  Pump();
  return window;
}

// Bare GDI: each page of the list drawn into a buffer and copied to the window.
double Baseline(const std::vector<std::wstring>& paths, HFONT font) {
  // DefWindowProcW does no drawing of its own here, so only this function's GDI calls are timed.
  HWND window = MakeWindow(L"KitBenchBaseline", &DefWindowProcW);
  auto start = std::chrono::steady_clock::now();
  HDC dc = GetDC(window);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, ListWidth, ListHeight);
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  HGDIOBJ oldFont = SelectObject(memory, font);
  SetBkMode(memory, TRANSPARENT);
  SetTextColor(memory, RGB(0x52, 0x52, 0x53));
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  // The list's full pixel height: 10,000 × 20 = 200,000. Stepping by 285 pixels gives 702 pages,
  // the last one partial.
  int total = int(paths.size()) * LineHeight;
  for (int top = 0; top < total; top += ListHeight) {
    RECT all{0, 0, ListWidth, ListHeight};
    FillRect(memory, &all, white);
    for (int i = top / LineHeight; i < int(paths.size()) && i * LineHeight < top + ListHeight; ++i) {
      // Each line is inset 2 pixels from its top and stops 7 pixels short of the right edge, where
      // the kit's scrollbar sits.
      RECT line{0, i * LineHeight - top + 2, ListWidth - 7, i * LineHeight - top + LineHeight};
      DrawTextW(memory, paths[i].c_str(), int(paths[i].size()), &line, DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS);
    }
    BitBlt(dc, ListLeft, ListTop, ListWidth, ListHeight, memory, 0, 0, SRCCOPY);
  }
  // Flushes batched GDI calls so they have run before the clock stops.
  GdiFlush();
  double seconds = Seconds(start);
  SelectObject(memory, oldFont);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  DestroyWindow(window);
  return seconds;
}

// Overload for the kit's stage counts: converts performance-counter ticks to seconds.
double Seconds(int64_t ticks) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return double(ticks) / double(frequency.QuadPart);
}

// Boxes nested depth deep in a fixed box, each taking all the height its parent has.
double NestedFlexLayoutSeconds(int depth, int rounds) {
  std::wstring html = L"<html><body><div class=\"fixed\">";
  for (int i = 0; i < depth; ++i) html += L"<div>";
  html += L"text";
  for (int i = 0; i < depth; ++i) html += L"</div>";
  html += L"</div></body></html>";
  kit::Document doc;
  doc.root = kit::ParseDocument(html);
  kit::SetDocument(doc.root, &doc);
  auto sheet = std::make_shared<kit::StyleSheet>();
  kit::ParseStyleSheet(L"body { margin: 0; } .fixed { width: 300px; height: 200px; } div div { height: *; padding: 1px; }",
                       L"/nested.css", *sheet);
  doc.sheets.push_back(sheet);
  kit::LayoutDocument(doc, 400, 300);  // styles computed once, outside the measure
  KitNode* innermost = doc.root;
  while (!innermost->children.empty()) innermost = innermost->children.back();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    kit::MarkNeedsLayout(innermost);  // a change at the bottom: every level is laid out again
    kit::LayoutDocument(doc, 400, 300);
  }
  // Average seconds per layout pass.
  return Seconds(start) / rounds;
}

}  // namespace

int main() {
  // Starts the kit before any kit call. The matching call with FALSE stops it at the end.
  KitStartStop(GetModuleHandleW(nullptr), TRUE);
  std::vector<std::wstring> paths;
  std::vector<std::string> lines;
  for (int i = 0; i < LineCount; ++i) {
    paths.push_back(PathOf(i));
    lines.push_back("<p class=\"path\">" + Utf8(paths.back()) + "</p>");
  }
  HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Arial");
  // The baseline runs first, in its own window that is destroyed before the kit window exists.
  double baseline = Baseline(paths, font);

  HWND window = MakeWindow(L"KitBenchView", &KitProc);
  // sizeof page - 1 leaves out the string literal's terminating null.
  KitLoadHtmlFromMemory(window, reinterpret_cast<const BYTE*>(page), sizeof page - 1, L"/");
  KitCommitAndPaint(window);
  Pump();
  KitElement root = nullptr, list = nullptr;
  KitRootElement(window, &root);
  KitSelectByCss(root, ".remove-list", &TakeFirst, &list);
  // Memory is sampled before any line is appended, so the per-line figures count only the lines.
  Memory before = ReadMemory();

  kit::StageTimes& stages = kit::Stages();
  stages.style = stages.layout = stages.paint = stages.copy = 0;
  auto start = std::chrono::steady_clock::now();
  Memory half{};
  for (int i = 0; i < LineCount; ++i) {
    KitPutHtml(list, reinterpret_cast<const BYTE*>(lines[i].data()), UINT(lines[i].size()), KitPlaceAppend);
    // At i = 4,999, after 5,000 appended lines, the list is committed, painted and sampled for the
    // half-way memory figure. This paint falls inside the timed span.
    if (i == LineCount / 2 - 1) {
      KitCommitAndPaint(window);
      half = ReadMemory();
    }
  }
  KitCommitAndPaint(window);
  double filled = Seconds(start);
  int position = 0, view = 0, content = 0;
  // KitScrollInfo returns the position, the visible height and the content height. The loop then
  // scrolls one view at a time from 0 until it reaches the content height, counting pages.
  KitScrollInfo(list, &position, &view, &content);
  int pages = 0;
  for (int top = 0; top < content; top += view, ++pages) KitScrollTo(list, top, TRUE);
  GdiFlush();
  double kit = Seconds(start);
  Memory after = ReadMemory();

  std::printf("kit: %d lines appended, laid out and painted in %.3f s; scrolled through %d pages; total %.3f s\n",
              LineCount, filled, pages, kit);
  // Style and layout are reported as one figure. "Other" is whatever part of the total time lies
  // outside the four counted stages.
  double layout = Seconds(int64_t(stages.style) + int64_t(stages.layout)), painting = Seconds(int64_t(stages.paint)),
         copying = Seconds(int64_t(stages.copy));
  std::printf("kit's time: styles and layout %.3f s, painting into the buffer %.3f s, copying to the window %.3f s, other %.3f s\n",
              layout, painting, copying, kit - layout - painting - copying);
  std::printf("baseline (bare GDI DrawTextW of the same pages): %.3f s\n", baseline);
  std::printf("ratio kit / baseline: %.2f (goal: at most 1.3)\n", baseline > 0 ? kit / baseline : 0.0);
  // Growth per line, clamped to 0 when the later value is not larger, since unsigned subtraction
  // would wrap. For example, 5,000,000 bytes of growth over 10,000 lines is 500 B.
  auto perLine = [](SIZE_T a, SIZE_T b, int n) { return double(a > b ? a - b : 0) / n; };
  std::printf("memory per line, first %d lines: peak working set %.0f B, pagefile %.0f B\n", LineCount / 2,
              perLine(half.peakWorkingSet, before.peakWorkingSet, LineCount / 2),
              perLine(half.pagefile, before.pagefile, LineCount / 2));
  std::printf("memory per line, all %d lines: peak working set %.0f B, pagefile %.0f B (goal: under 1024 B, linear)\n",
              LineCount, perLine(after.peakWorkingSet, before.peakWorkingSet, LineCount),
              perLine(after.pagefile, before.pagefile, LineCount));
  DestroyWindow(window);
  DeleteObject(font);
  double byDepth[3];
  const int depths[3] = {10, 20, 30};
  // Each depth is timed as the average of 2,000 passes.
  for (int i = 0; i < 3; ++i) byDepth[i] = NestedFlexLayoutSeconds(depths[i], 2000);
  std::printf("layout of nested flexible heights, a pass after a change at the bottom: depth 10 %.1f us,"
              " depth 20 %.1f us, depth 30 %.1f us (each pass has a fixed cost; doubling per level would make"
              " depth 30 a million times depth 10)\n",
              byDepth[0] * 1e6, byDepth[1] * 1e6, byDepth[2] * 1e6);
  KitStartStop(GetModuleHandleW(nullptr), FALSE);
  return 0;
}
