// Speed of the tool's window.
//  1. Start-up: from CreateProcess of the tool to its main window painted on the screen, against
//     a plain Win32 program (this benchmark started with --plain-window) that paints a window of
//     the same size; median of several runs.
//  2. FIND REFERENCES on the large footprint of the find benchmark: from the click to the painted result list, against
//     the bare search (the finder's Find and its three result lists) on the same footprint, both after one search
//     that brings the footprint into the system's cache; with the kit's share of the difference.
#include "app/MainFrame.h"
#include "bench/footprint/LargeFootprint.h"
#include "app/ViewHolder.h"
#include "app/tests/UiDriver.h"
#include "common/UniqueResource.h"
#include "finder/IProductFinder.h"
#include "kit/View.h"
#include "testsupport/TestSupport.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Converts steady-clock time to fractional milliseconds, so short intervals keep their
// sub-millisecond part.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both programs use this window size. FindVisible recognises the measured window only by this
// width, so the plain window and the tool's main window must both be 882 pixels wide.
constexpr int kWidth = 882, kHeight = 581;
// A point inside the logo of the main page, painted red by both programs.
constexpr int kProbeX = 70 + 12, kProbeY = 26 + 30;

// Window procedure for the --plain-window baseline. It paints a red rectangle from (70,26) to
// (116,86), which covers the probe point (82,56), and a line of text. It ends the message loop
// when the window is destroyed.
LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        RECT logo{70, 26, 70 + 46, 26 + 60};
        // The brush is created for each paint and deleted right after FillRect, so no GDI object
        // outlives the paint.
        HBRUSH red = ::CreateSolidBrush(RGB(0xd6, 0x37, 0x2b));
        ::FillRect(dc, &logo, red);
        ::DeleteObject(red);
        ::TextOutW(dc, 300, 200, L"PDF Vexlo", 9);
        ::EndPaint(window, &paint);
        return 0;
    }
    // Posting WM_QUIT here is what makes GetMessageW in RunPlainWindow return 0 after
    // TimeToPaintedWindow sends WM_CLOSE. Without it the child process would not exit and would
    // wait out the 20-second limit.
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Registers the class, shows a borderless popup of the measured size at (100,100) and runs the
// message loop until WM_QUIT. The 0 it returns becomes the process exit code through main.
int RunPlainWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = PlainProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    // A system colour index plus one is the Win32 convention for a class background taken from a
    // system colour.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"VexloBenchPlain";
    ::RegisterClassW(&windowClass);
    HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"PDF Vexlo", WS_POPUP, 100, 100, kWidth, kHeight,
                                    nullptr, nullptr, windowClass.hInstance, nullptr);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and the > 0 test stops the loop on both.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

// In and out parameter of FindVisible: the process to match and the first matching top-level
// window.
struct Search {
    DWORD processId;
    HWND found = nullptr;
};
// EnumWindows callback. It accepts a top-level window only when it belongs to the started process,
// is visible and is exactly kWidth wide. Returning FALSE stops the enumeration at the first match;
// returning TRUE goes on to the next window.
BOOL CALLBACK FindVisible(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    RECT rect{};
    ::GetWindowRect(window, &rect);
    if (owner == search->processId && ::IsWindowVisible(window) && rect.right - rect.left == kWidth) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A threshold test rather than an exact colour, so any strong red counts, including the plain
// window's (0xd6,0x37,0x2b). CLR_INVALID, which GetPixel returns on failure, is rejected.
bool IsRed(COLORREF colour) {
    return colour != CLR_INVALID && GetRValue(colour) > 150 && GetGValue(colour) < 120 && GetBValue(colour) < 120;
}

// Milliseconds from the start of the command line to its window painted; -1 on failure.
double TimeToPaintedWindow(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // The clock starts before CreateProcessW, so process creation is part of the measured time.
    const auto start = Clock::now();
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        return -1;
    }
    // Both handles are wrapped so they are closed on every return path after a successful
    // CreateProcessW.
    WinCommon::UniqueHandle process(started.hProcess), thread(started.hThread);
    double elapsed = -1;
    // Polls about every 2 ms for up to 60 s. The time is taken only once the probe pixel reads
    // red, so a window that is shown but not yet painted does not count. If it never turns red,
    // elapsed stays -1.
    while (MillisecondsSince(start) < 60000) {
        Search search{started.dwProcessId};
        ::EnumWindows(&FindVisible, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            HDC dc = ::GetDC(search.found);
            const COLORREF colour = ::GetPixel(dc, kProbeX, kProbeY);
            ::ReleaseDC(search.found, dc);
            if (IsRed(colour)) {
                elapsed = MillisecondsSince(start);
                ::PostMessageW(search.found, WM_CLOSE, 0, 0);
                break;
            }
        }
        ::Sleep(2);
    }
    // Waits up to 20 s for the process to exit, then terminates it, so a run that did not close
    // cannot overlap the next one.
    if (::WaitForSingleObject(process.get(), 20000) != WAIT_OBJECT_0) ::TerminateProcess(process.get(), 1);
    return elapsed;
}

// Takes the values by copy, so sorting leaves the caller's vector untouched. With 5 values it
// returns index 2, the middle one; with an even count it returns the upper of the two middle
// values. An empty vector gives -1.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Alternates plain and tool runs, five of each, so drift over time affects both alike. The tool is
// found relative to this benchmark's executable. The baseline relaunches this same executable with
// --plain-window, which main routes to RunPlainWindow.
void BenchStartUp() {
    const std::wstring tool = L"\"" + TestSupport::BesideThisProgram(L"..\\..\\app\\VexloPdfRemover.exe") + L"\"";
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring plain = L"\"" + std::wstring(self) + L"\" --plain-window";
    std::vector<double> toolTimes, plainTimes;
    for (int run = 0; run < 5; ++run) {
        plainTimes.push_back(TimeToPaintedWindow(plain));
        toolTimes.push_back(TimeToPaintedWindow(tool));
    }
    const double toolMedian = Median(toolTimes), plainMedian = Median(plainTimes);
    // The ratio prints as 0 when the plain median is not positive, for example -1 after failed
    // runs, which avoids dividing by zero.
    std::printf("start-up to first painted main window: tool %.0f ms, plain Win32 window %.0f ms, ratio %.2f (median of 5)\n",
                toolMedian, plainMedian, plainMedian > 0 ? toolMedian / plainMedian : 0.0);
}

void BenchFind() {
    Bench::LargeFootprint footprint;
    constexpr ProductID kEdition = Bench::LargeFootprint::kEdition;

    // The footprint read once before either is measured: both find it in the system's cache.
    RemovalTool::CreateProductFinder(kEdition, [](const std::wstring&) {}, [](bool, FailureMap&) {})->Find();

    // Baseline: the search alone.
    const auto searchStart = Clock::now();
    // The measured baseline is a fresh finder's Find plus fetching its three result lists, timed
    // from before the finder is created.
    ProductFinderRef finder = RemovalTool::CreateProductFinder(
        kEdition, [](const std::wstring&) {}, [](bool, FailureMap&) {});
    finder->Find();
    FoundProductList products;
    FoundFileList files;
    FoundKeyList keys;
    finder->GetFoundProducts(products);
    finder->GetFoundFiles(files);
    finder->GetFoundRegistryKeys(keys);
    const double searchMs = MillisecondsSince(searchStart);

    // The instance is set before Init, which creates the main frame in this process.
    GetViewHolder().SetInstance(::GetModuleHandleW(nullptr));
    GetViewHolder().Init();
    auto frame = GetViewHolder().GetMainFrame();
    HWND window = frame->GetHwnd();
    // Pumps messages for 100 ms so the new window can finish creating and painting before the
    // edition is chosen.
    UiTest::PumpFor(100);
    UiTest::ChooseEdition(window, static_cast<int>(kEdition), [] {});

    kit::StageTimes& stages = kit::Stages();
    // The stage counters are zeroed just before the click, so the printed breakdown covers only
    // the find-references work.
    stages.style = stages.layout = stages.paint = stages.copy = 0;
    const auto clickStart = Clock::now();
    UiTest::Click(window, "#find-reference");
    // The wait ends when a worker has started, the frame is no longer busy and the button is
    // enabled again. The StartedWorkers test keeps it from ending before the work has begun. The
    // limit passed is 600000.
    UiTest::PumpUntil(
        [&] { return frame->StartedWorkers() > 0 && !frame->IsBusy() && !UiTest::IsDisabled(window, "#find-reference"); },
        600000);
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // RedrawWindow with RDW_UPDATENOW paints synchronously before the clock stops, so the time
    // includes the painted list.
    const double windowMs = MillisecondsSince(clickStart);
    std::printf("FIND REFERENCES to painted list (%zu files and folders, %zu keys): window %.0f ms, bare search %.0f ms, "
                "ratio %.2f\n",
                files.size(), keys.size(), windowMs, searchMs, searchMs > 0 ? windowMs / searchMs : 0.0);
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    // Converts stage counts to milliseconds using the performance-counter frequency. For example,
    // at 10,000,000 per second a count of 2,500,000 is 250 ms.
    auto ms = [&](int64_t ticks) { return 1000.0 * double(ticks) / double(frequency.QuadPart); };
    std::printf("window's time beyond the search: %.0f ms; of it the kit's styles %.0f ms, layout %.0f ms, painting into the buffer %.0f ms,"
                " copying to the window %.0f ms\n",
                windowMs - searchMs, ms(stages.style), ms(stages.layout), ms(stages.paint), ms(stages.copy));
    ::DestroyWindow(window);
    // Waits for the frame's workers after the window is gone, so none is still running when the
    // benchmark returns.
    frame->WaitForWorkers();
}

}  // namespace

// The same executable serves as the plain-window child when its command line contains
// --plain-window. Otherwise it runs the start-up benchmark, flushes stdout so that line appears
// before the long find benchmark starts, then runs the find benchmark.
int main() {
    const std::wstring commandLine = ::GetCommandLineW();
    if (commandLine.find(L"--plain-window") != std::wstring::npos) return RunPlainWindow();
    BenchStartUp();
    std::fflush(stdout);
    BenchFind();
    return 0;
}
