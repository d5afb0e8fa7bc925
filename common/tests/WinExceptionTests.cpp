/*
 * Checks what GetErrorText gives for zero, a known code and an unknown code, and the error info
 * that WINCOMMON_THROW_WIN_ERROR attaches to what it throws. It also checks that ComInitGuard
 * keeps a thread's COM initialisation balanced. Each COM test runs on a new std::thread, so it
 * starts uninitialised and leaves nothing behind on the test runner's thread.
 */
#include <gtest/gtest.h>

#include <comdef.h>
#include <thread>

#include "common/WinException.h"

using namespace WinCommon;

TEST(ErrorText, ZeroIsItsNumber) { EXPECT_EQ("0", GetErrorText(0)); }

TEST(ErrorText, KnownCodeIsTheSystemTextWithItsLineBreak) {
    const std::string text = GetErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
    // Only a fragment of the system message is matched; the streamed text shows what came back
    // when it fails.
    EXPECT_NE(std::string::npos, text.find("not found")) << text;
}

// 0xFFFFFFFF has no system text, so its unsigned value is printed, not -1.
TEST(ErrorText, UnknownCodeIsItsUnsignedNumber) { EXPECT_EQ("4294967295", GetErrorText(0xFFFFFFFFu)); }

TEST(WinException, CarriesCodeTextAndLocation) {
    try {
        WINCOMMON_THROW_WIN_ERROR(ERROR_ACCESS_DENIED);
        FAIL() << "nothing thrown";
    } catch (const Exception& error) {
        // get_error_info gives a null pointer when that info was not attached, hence the ASSERTs
        // before each dereference.
        const DWORD* code = boost::get_error_info<win_error_>(error);
        const std::string* text = boost::get_error_info<error_message_>(error);
        ASSERT_NE(nullptr, code);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), *code);
        EXPECT_EQ(GetErrorText(ERROR_ACCESS_DENIED), *text);
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_line>(error));
        // The thrown object is caught through its Exception base and must also be a WinException.
        EXPECT_NE(nullptr, dynamic_cast<const WinException*>(&error));
    }
}

TEST(ComInitGuard, NestedGuardsRestoreTheThreadsCount) {
    // A fresh thread has not initialised COM, so every result below is either a first call or a
    // nested one.
    std::thread([] {
        {
            ComInitGuard outer(COINIT_APARTMENTTHREADED);
            { ComInitGuard inner(COINIT_APARTMENTTHREADED); }  // S_FALSE, still balanced
            // Still initialised as an apartment: a further call answers S_FALSE.
            const HRESULT again = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            EXPECT_EQ(S_FALSE, again);
            ::CoUninitialize();
        }
        // Fully uninitialised: the next initialisation is a first one again.
        const HRESULT fresh = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(S_OK, fresh);
        ::CoUninitialize();
    }).join();
}

TEST(ComInitGuard, OtherModelIsAcceptedAndLeftAlone) {
    std::thread([] {
        // The thread joins the multithreaded model first, so the guard's apartment request meets a
        // different model; the two CoUninitialize calls at the end balance this call and the later
        // S_FALSE one.
        ASSERT_EQ(S_OK, ::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        EXPECT_NO_THROW({ ComInitGuard guard(COINIT_APARTMENTTHREADED); });
        // The guard did not uninitialise: the thread is still in the multithreaded model.
        EXPECT_EQ(S_FALSE, ::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ::CoUninitialize();
        ::CoUninitialize();
    }).join();
}
