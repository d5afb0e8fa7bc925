#include "ViewTestSupport.h"
#include "gui/Strategies.h"

#include <gtest/gtest.h>

#include <thread>

using namespace GuiFramework;
using GuiTest::LoopWatchdog;
using GuiTest::MakeContext;

namespace {

class RecordingTask : public IGuiTask {
public:
    RecordingTask(std::string& log, char name, std::function<void()> then = nullptr)
        : log(log), name(name), then(std::move(then)) {}
    void Execute() override {
        log += name;
        if (then) then();
    }

private:
    std::string& log;
    char name;
    std::function<void()> then;
};

}  // namespace

TEST(HtmlGuiLoop, EndsWhenTheLastWindowCloses) {
    auto loop = std::make_shared<HtmlGuiLoop>();
    HtmlView view(L"page.htm", MakeContext(loop));
    view.PostClose();
    LoopWatchdog watchdog;
    loop->Run();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(0, loop->GetWindowCount());
}

// The last window belongs to a worker and is destroyed there while the loop waits for messages.
TEST(HtmlGuiLoop, EndsWhenTheLastWindowIsDestroyedOnAnotherThread) {
    auto loop = std::make_shared<HtmlGuiLoop>();
    const HANDLE created = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        HtmlView view(L"page.htm", MakeContext(loop));
        ::SetEvent(created);
        ::Sleep(300);  // the loop is waiting in GetMessage by now
    });
    ::WaitForSingleObject(created, INFINITE);
    ::CloseHandle(created);
    LoopWatchdog watchdog;
    loop->Run();
    worker.join();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(0, loop->GetWindowCount());
}

// One posted task runs after each dispatched message; none runs once the count is 0.
TEST(HtmlGuiLoop, RunsOnePostedTaskPerMessage) {
    auto loop = std::make_shared<HtmlGuiLoop>();
    HtmlView view(L"page.htm", MakeContext(loop));
    std::string log;
    loop->Post(std::make_shared<RecordingTask>(log, 'a'));
    loop->Post(nullptr);  // removed without a call
    loop->Post(std::make_shared<RecordingTask>(log, 'b', [&] {
        loop->Post(std::make_shared<RecordingTask>(log, 'c'));
        view.PostClose();
    }));
    for (int i = 0; i < 3; ++i) ::PostMessageW(view.GetHwnd(), WM_NULL, 0, 0);
    LoopWatchdog watchdog;
    loop->Run();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ("ab", log);
}

// A strategy that claims WM_DESTROY for itself cannot keep the window counted: the loop still ends.
TEST(HtmlGuiLoop, WindowCountsOutEvenWhenAStrategyHandlesItsDestruction) {
    class ClaimsDestroy : public HtmlViewStrategyDummy {
    public:
        LRESULT OnMessage(HWND, UINT message, WPARAM, LPARAM, BOOL* handled) override {
            if (message == WM_DESTROY) *handled = TRUE;
            return 0;
        }
    };
    auto loop = std::make_shared<HtmlGuiLoop>();
    HtmlView view(L"page.htm", MakeContext(loop));
    view.AddStrategy(std::make_shared<ClaimsDestroy>());
    ASSERT_EQ(1, loop->GetWindowCount());
    view.PostClose();
    LoopWatchdog watchdog;
    loop->Run();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(0, loop->GetWindowCount());
}
