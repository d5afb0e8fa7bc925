// The owners whose release calls are not plain kernel closes: each closes with its own call.
#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <utility>

#include "common/UniqueResource.h"

using namespace WinCommon;

namespace {

// A moved owner keeps the value, reset closes it with the owner's call (a second close of the
// same value is then refused) and the caller's last error survives the close.
template <typename Owner, typename CloseAgain>
void ExpectOwnedAndClosed(typename Owner::pointer value, CloseAgain closeAgain) {
    ASSERT_NE(nullptr, value);
    Owner owner(value);
    Owner moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(value, moved.get());
    ::SetLastError(ERROR_FILE_EXISTS);
    moved.reset();
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), ::GetLastError());
    EXPECT_FALSE(moved);
    EXPECT_FALSE(closeAgain(value));
}

}  // namespace

TEST(UniqueResource, RegionAndWinHttpOwnersCloseWithTheirOwnCalls) {
    ExpectOwnedAndClosed<UniqueRegion>(::CreateRectRgn(0, 0, 10, 10),
                                       [](HRGN region) { return ::DeleteObject(region) != FALSE; });
    ExpectOwnedAndClosed<UniqueWinHttpHandle>(
        ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0),
        [](void* session) { return ::WinHttpCloseHandle(session) != FALSE; });
}
