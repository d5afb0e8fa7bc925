// The program's start-up when it cannot build its window: this test program carries none of the
// tool's pages, so the main page is missing; a window hook can also refuse the window itself. The
// entry tells either in a plain message box and ends with exit code 1 instead of aborting.
#include "app/ViewHolder.h"
#include "app/tests/UiDriver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Refuses every window of the views' class, as a system out of window objects would.
LRESULT CALLBACK RefuseViewWindows(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const wchar_t* className = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs->lpszClass;
        if (!IS_INTRESOURCE(className) && std::wstring(className) == L"GuiFramework::HtmlView") return 1;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Startup, AFailedStartIsToldInAMessageBoxAndEndsWithExitCodeOne) {
    struct Case {
        const char* name;
        bool refuseWindows;
        const wchar_t* error;
    } const cases[] = {
        {"the main page is missing", false, L"The page removal-tool-dialog.htm is missing."},
        {"the window cannot be made", true, L"CreateWindow fail"},
    };
    UiTest::AnswerMessageBoxesOnThisThread();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = UiTest::SeenMessageBoxes().size();
        HHOOK hook = c.refuseWindows ? ::SetWindowsHookExW(WH_CBT, &RefuseViewWindows, nullptr, ::GetCurrentThreadId())
                                     : nullptr;
        if (c.refuseWindows) {
            ASSERT_TRUE(hook);
        }
        const int exitCode = App::RunProgram(::GetModuleHandleW(nullptr));
        if (hook) ::UnhookWindowsHookEx(hook);

        EXPECT_EQ(exitCode, 1);
        const auto boxes = UiTest::SeenMessageBoxes();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back().title, L"PDF Vexlo Removal Tool");
        EXPECT_EQ(boxes.back().text, std::wstring(L"PDF Vexlo Removal Tool could not start:\n\n") + c.error);
    }
}

}  // namespace
