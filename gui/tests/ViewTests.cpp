#include "ViewTestSupport.h"

#include "gui/HtmlCompositeView.h"
#include "gui/Strategies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

using namespace GuiFramework;
using GuiTest::MakeContext;
using GuiTest::PumpUntil;

namespace {

class ViewTest : public ::testing::Test {
protected:
    std::shared_ptr<HtmlGuiLoop> loop = std::make_shared<HtmlGuiLoop>();
    HtmlViewContext context = MakeContext(loop);
};

// Records the order in which strategies see a message; one of them may handle it.
class RecordingStrategy : public HtmlViewStrategyDummy {
public:
    RecordingStrategy(int priority, char name, std::string& log, bool handles)
        : priority(priority), name(name), log(log), handles(handles) {}
    int GetPriority() override { return priority; }
    LRESULT OnMessage(HWND, UINT message, WPARAM, LPARAM, BOOL* handled) override {
        if (message != WM_USER + 7) return 0;
        log += name;
        if (handles) *handled = TRUE;
        return handles ? 42 : 0;
    }

private:
    int priority;
    char name;
    std::string& log;
    bool handles;
};

}  // namespace

TEST_F(ViewTest, WindowClassStyleAndDefaultAnswers) {
    HtmlView view(L"page.htm", context);
    const HWND window = view.GetHwnd();
    ASSERT_TRUE(window);
    EXPECT_EQ(1, loop->GetWindowCount());
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    EXPECT_STREQ(L"GuiFramework::HtmlView", className);
    EXPECT_EQ(0x860F0000u, static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)));
    EXPECT_EQ(static_cast<LONG_PTR>(CS_DBLCLKS), ::GetClassLongPtrW(window, GCL_STYLE));
    EXPECT_FALSE(::IsWindowVisible(window));

    // Sized to the page's minimal content and centred in the work area, from the screen's origin.
    const int width = KitMinContentWidth(window), height = KitMinContentHeight(window, width);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    RECT bounds = {}, work = {};
    ::GetWindowRect(window, &bounds);
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(width, bounds.right - bounds.left);
    EXPECT_EQ(height, bounds.bottom - bounds.top);
    EXPECT_EQ((work.right - work.left - width) / 2, bounds.left);
    EXPECT_EQ((work.bottom - work.top - height) / 2, bounds.top);

    EXPECT_EQ(1, ::SendMessageW(window, WM_ERASEBKGND, 0, 0));
    EXPECT_EQ(1, ::SendMessageW(window, WM_NCACTIVATE, 0, 0));
    EXPECT_EQ(0, ::SendMessageW(window, WM_NCACTIVATE, 1, 0));
    EXPECT_EQ(0, ::SendMessageW(window, WM_NCPAINT, 1, 0));

    // A second view reuses the class.
    HtmlView second(L"page.htm", context);
    EXPECT_EQ(2, loop->GetWindowCount());
}

// Moved to a screen of another DPI: the window takes the rectangle that the system suggests, and
// the page is measured and laid out at the new DPI.
TEST_F(ViewTest, NewDpiTakesTheSuggestedRectangleAndScalesThePage) {
    HtmlView view(L"page.htm", context);
    const HWND window = view.GetHwnd();
    const int width = KitMinContentWidth(window);
    ASSERT_GT(width, 0);
    RECT suggested{30, 40, 30 + 600, 40 + 450};
    ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    EXPECT_EQ(suggested.left, bounds.left);
    EXPECT_EQ(suggested.top, bounds.top);
    EXPECT_EQ(600, bounds.right - bounds.left);
    EXPECT_EQ(450, bounds.bottom - bounds.top);
    EXPECT_NEAR(1.5, double(KitMinContentWidth(window)) / width, 0.2);
}

TEST_F(ViewTest, MissingPageKeepsTheDefaultTitle) {
    HtmlView view(L"no-such-page.htm", context);
    wchar_t title[64] = {};
    ::GetWindowTextW(view.GetHwnd(), title, 64);
    EXPECT_STREQ(L"HtmlViewTitle", title);
}

TEST_F(ViewTest, StrategiesRunByPriorityThenInOrderAdded) {
    HtmlView view(L"page.htm", context);
    std::string log;
    view.AddStrategy(std::make_shared<RecordingStrategy>(0, 'a', log, false));
    view.AddStrategy(std::make_shared<RecordingStrategy>(0, 'b', log, false));
    view.AddStrategy(std::make_shared<RecordingStrategy>(100, 'c', log, false));
    view.AddStrategy(std::make_shared<RecordingStrategy>(0, 'd', log, true));
    view.AddStrategy(std::make_shared<RecordingStrategy>(0, 'e', log, false));
    EXPECT_EQ(42, ::SendMessageW(view.GetHwnd(), WM_USER + 7, 0, 0));
    EXPECT_EQ("cabd", log);  // the handling strategy ends the walk
}

TEST_F(ViewTest, ModifyStyleSetsAndClearsExactlyTheMask) {
    HtmlView view(L"page.htm", context);
    const HWND window = view.GetHwnd();
    view.ModifyStyle(false, 0xF0000);  // system menu, sizing border, minimise and maximise boxes
    EXPECT_EQ(0x86000000u, static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)));
    view.ModifyStyle(false, 0xF0000);  // bits the window lacks stay off
    EXPECT_EQ(0x86000000u, static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)));
    view.ModifyStyle(true, WS_MINIMIZEBOX);
    EXPECT_EQ(0x86020000u, static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)));
}

TEST_F(ViewTest, CloseDestroysUnlessIgnoreExitRefuses) {
    HtmlView view(L"page.htm", context);
    const HWND window = view.GetHwnd();
    view.AddStrategy(std::make_shared<IgnoreExitStrategy>());
    view.PostClose();
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_EQ(1, loop->GetWindowCount());

    EXPECT_TRUE(IgnoreExitStrategy::CloseWindow(window));
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(window); }));
    EXPECT_EQ(0, loop->GetWindowCount());
    EXPECT_EQ(nullptr, view.GetHwnd());
    EXPECT_FALSE(IgnoreExitStrategy::CloseWindow(window));
    // Closing a view whose window is gone posts nothing, not even to the calling thread.
    EXPECT_FALSE(IgnoreExitStrategy::CloseWindow(view.GetHwnd()));
    view.PostClose();
    MSG message;
    EXPECT_FALSE(::PeekMessageW(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE));
}

TEST_F(ViewTest, DestroyingTheObjectDestroysItsWindow) {
    HWND window = nullptr;
    {
        HtmlView view(L"page.htm", context);
        window = view.GetHwnd();
    }
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(0, loop->GetWindowCount());
}

// Calls posted from a worker before the window's thread was ever asked for run on the window's
// thread, in posting order.
TEST_F(ViewTest, WorkerPostsRunOnTheWindowThreadInOrder) {
    HtmlView view(L"page.htm", context);
    std::vector<int> order;
    std::vector<DWORD> threads;
    constexpr int kCalls = 200;
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i)
            view.InvokeAsync([&, i] {
                order.push_back(i);
                threads.push_back(::GetCurrentThreadId());
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs before the window's thread takes its messages
    ASSERT_TRUE(PumpUntil([&] { return order.size() == kCalls; }));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(i, order[i]);
        EXPECT_EQ(::GetCurrentThreadId(), threads[i]);
    }
    EXPECT_EQ(0u, view.PendingCount());
    EXPECT_TRUE(view.IsWindowThread());
    bool workerIsWindowThread = true;
    std::thread([&] { workerIsWindowThread = view.IsWindowThread(); }).join();
    EXPECT_FALSE(workerIsWindowThread);
}

TEST_F(ViewTest, PostsAfterTheWindowIsGoneNeverRunAndAreFreed) {
    auto view = std::make_shared<HtmlView>(L"page.htm", context);
    const HWND window = view->GetHwnd();
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    bool ran = false;

    // Posted while the window lives, but the window goes before the message is taken.
    view->InvokeAsync([&ran, sentinel] { ran = true; });
    ::DestroyWindow(window);
    // Posted after the window is gone.
    std::thread([&] { view->InvokeAsync([&ran, sentinel] { ran = true; }); }).join();
    sentinel.reset();
    PumpUntil([] { return false; }, 200);
    EXPECT_FALSE(ran);
    view.reset();
    EXPECT_TRUE(watch.expired());
}

// A queued call that throws never leaves the window procedure: the view is told, on the window's
// thread, and the loop goes on to the next call, here the one that closes the window.
TEST_F(ViewTest, AQueuedCallThatThrowsIsToldAndTheLoopGoesOn) {
    class TellingView : public HtmlView {
    public:
        using HtmlView::HtmlView;
        void OnQueuedCallFailed(std::exception_ptr error) noexcept override {
            told.push_back({::GetCurrentThreadId(), "unknown"});
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                told.back().second = e.what();
            } catch (...) {
            }
        }
        std::vector<std::pair<DWORD, std::string>> told;
    };
    struct Case {
        const char* name;
        bool ownHandler;  // false: the view's own handling, which writes to the debugger output
        std::function<void()> failing;
        const char* expected;
    } const cases[] = {
        {"a standard exception", true, [] { throw std::runtime_error("lookup failed"); }, "lookup failed"},
        {"anything else", true, [] { throw 42; }, "unknown"},
        {"the view's own handling", false, [] { throw std::runtime_error("lookup failed"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HtmlView> view(c.ownHandler ? new TellingView(L"page.htm", context)
                                                    : new HtmlView(L"page.htm", context));
        const HWND window = view->GetHwnd();
        bool after = false;
        std::thread([&] {
            view->InvokeAsync(c.failing);
            view->InvokeAsync([&] {
                after = true;
                ::DestroyWindow(window);
            });
        }).join();
        GuiTest::LoopWatchdog watchdog;
        loop->Run();
        EXPECT_FALSE(watchdog.Fired());
        EXPECT_TRUE(after);
        EXPECT_FALSE(::IsWindow(window));
        EXPECT_EQ(0u, view->PendingCount());
        if (c.expected) {
            const auto& told = static_cast<TellingView&>(*view).told;
            ASSERT_EQ(1u, told.size());
            EXPECT_EQ(::GetCurrentThreadId(), told[0].first);
            EXPECT_EQ(c.expected, told[0].second);
        }
    }
}

TEST_F(ViewTest, CompositeShowViewFromWorkerRunsLaterOnWindowThread) {
    class ChildView : public HtmlView {
    public:
        using HtmlView::HtmlView;
        void OnShow() override { shownOn = ::GetCurrentThreadId(); }
        void OnHide() override { hiddenOn = ::GetCurrentThreadId(); }
        std::atomic<DWORD> shownOn{0}, hiddenOn{0};
    };
    HtmlCompositeView composite(L"page.htm", context);
    auto child = std::make_shared<ChildView>(L"page.htm", context);
    std::thread([&] {
        composite.ShowView(child);
        composite.HideView(child);
    }).join();
    EXPECT_EQ(0u, child->shownOn.load());
    ASSERT_TRUE(PumpUntil([&] { return child->hiddenOn != 0; }));
    EXPECT_EQ(::GetCurrentThreadId(), child->shownOn.load());
    EXPECT_EQ(::GetCurrentThreadId(), child->hiddenOn.load());
}

TEST_F(ViewTest, CompositeAdoptsAChildWindow) {
    HtmlCompositeView composite(L"page.htm", context);
    auto child = std::make_shared<HtmlView>(L"page.htm", context);
    composite.AddView(1, child);
    EXPECT_EQ(composite.GetHwnd(), ::GetParent(child->GetHwnd()));
    EXPECT_EQ(0x56000000u, static_cast<DWORD>(::GetWindowLongW(child->GetHwnd(), GWL_STYLE)));
    // A child view destroyed inside the composite still counts out of the loop.
    EXPECT_EQ(2, loop->GetWindowCount());
    ::DestroyWindow(child->GetHwnd());
    EXPECT_EQ(1, loop->GetWindowCount());
}
