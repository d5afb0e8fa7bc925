/*
 * Checks that the placement strategy writes one placement as a fixed 63-byte archive, reads it
 * back, and refuses files it cannot trust. ExpectedFile builds the wanted bytes by hand from
 * Append32 and the archive's header fields, and both the byte-exact test and the window test
 * compare against it. The round-trip test writes a file through Write, then overwrites it with cut
 * or altered copies and expects Load to fail on each. The last test drives a real window through
 * OnAttach, WM_CLOSE and a second OnAttach, so the file written on close feeds the restore.
 */
#include "gui/PlacementStrategy.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

using GuiFramework::HtmlWindowPlacementStrategy;
using Placement = HtmlWindowPlacementStrategy::Placement;

namespace {

// Reads in binary mode so the archive's bytes come back unchanged, with no newline translation.
std::string ReadAll(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Appends the value little-endian, low byte first: 22 becomes 0x16, 0x00, 0x00, 0x00, the layout
// ExpectedFile uses for every 32-bit field.
void Append32(std::string& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 63-byte archive of one placement, byte by byte.
std::string ExpectedFile(const RECT& rect, bool maximized) {
    std::string bytes;
    // Length prefix of the signature that follows: "serialization::archive" has 22 characters.
    Append32(bytes, 22);
    bytes += "serialization::archive";
    bytes += std::string("\x13\x00", 2);      // library version 19
    bytes += std::string("\x04\x04\x04\x08");  // sizes of int, long, float, double
    Append32(bytes, 1);                        // byte order
    bytes.push_back(0);                        // Placement: not tracked
    Append32(bytes, 0);                        // Placement: version 0
    bytes.push_back(0);                        // RECT: not tracked
    Append32(bytes, 0);                        // RECT: version 0
    // Negative coordinates go in as their 32-bit two's complement, so -20 is written as
    // 0xFFFFFFEC.
    for (const LONG value : {rect.left, rect.top, rect.right, rect.bottom}) Append32(bytes, static_cast<std::uint32_t>(value));
    // The flag byte ends the archive: 4+22+2+4+4+1+4+1+4+16+1 = 63 bytes.
    bytes.push_back(maximized ? 1 : 0);
    return bytes;
}

}  // namespace

TEST(PlacementFile, HasTheExactBytesOfAKnownPlacement) {
    Placement placement;
    // Only the rectangle is set, so the expected bytes assume the flag Placement starts with is
    // written as 0.
    placement.rect = RECT{100, 50, 900, 650};
    std::ostringstream stream(std::ios::binary);
    HtmlWindowPlacementStrategy::Write(stream, placement);
    ASSERT_EQ(63u, stream.str().size());
    EXPECT_EQ(ExpectedFile(placement.rect, false), stream.str());
}

TEST(PlacementFile, RoundTripsAndRefusesDamagedFiles) {
    TestSupport::ScratchFolder folder;
    const std::wstring path = folder.path() + L"\\deeper\\folders\\placement.bin";
    HtmlWindowPlacementStrategy strategy(path);  // creates the folders
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((folder.path() + L"\\deeper\\folders").c_str()));

    Placement missing;
    // With no file at the path yet, Load reports false.
    EXPECT_FALSE(strategy.Load(missing));

    // A mixed-sign rectangle and a true flag exercise sign handling and the flag byte on the way
    // back.
    const Placement saved{RECT{-20, 30, 400, -5}, true};
    {
        std::ofstream file(path.c_str(), std::ios::binary);
        HtmlWindowPlacementStrategy::Write(file, saved);
    }
    Placement loaded;
    ASSERT_TRUE(strategy.Load(loaded));
    EXPECT_EQ(0, std::memcmp(&saved.rect, &loaded.rect, sizeof(RECT)));
    EXPECT_TRUE(loaded.maximized);

    const std::string whole = ReadAll(path);
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string wrongVersion = whole;
    // Offset 26 is the low byte of the library version, right after the 4-byte length and the
    // 22-byte signature.
    wrongVersion[26] = 20;
    std::string wrongSize = whole;
    // Offset 28 is the first of the four type-size bytes, the size of int.
    wrongSize[28] = 8;
    std::string wrongSignature = whole;
    wrongSignature[4] = 'S';
    // 36 bytes end right after the byte-order field; 50 bytes stop inside the rectangle, whose
    // four values start at offset 46.
    const Damage damaged[] = {{"truncated", whole.substr(0, 50)},
                              {"header only", whole.substr(0, 36)},
                              {"newer library", wrongVersion},
                              {"other int size", wrongSize},
                              {"foreign signature", wrongSignature},
                              {"empty", std::string()}};
    for (const auto& damage : damaged) {
        // Each damaged copy replaces the whole file, so every Load sees only that copy.
        TestSupport::WriteFileText(path, damage.bytes);
        Placement record;
        EXPECT_FALSE(strategy.Load(record)) << damage.what;
    }
}

// A real window: maximised at close, the file keeps its restored rectangle; the next attach
// shows it maximised again, and a fresh strategy without a file centres the minimal size.
TEST(PlacementStrategy, SavesOnCloseAndRestoresOnAttach) {
    TestSupport::ScratchFolder folder;
    const std::wstring path = folder.path() + L"\\placement.bin";
    HWND window = ::CreateWindowExW(0, L"STATIC", L"placement", WS_OVERLAPPEDWINDOW, 100, 50, 300, 200, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(window);
    HtmlWindowPlacementStrategy strategy(path);

    // No file: centred at the kit's minimal size in the work area, and hidden.
    strategy.OnAttach(window);
    // With no file the window is left hidden.
    EXPECT_FALSE(::IsWindowVisible(window));

    ::SetWindowPos(window, nullptr, 100, 50, 300, 200, SWP_NOZORDER);
    ::ShowWindow(window, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(::IsZoomed(window));
    BOOL handled = FALSE;
    // Closing returns 0 and leaves handled FALSE so the window's own close handling still runs;
    // the window is no longer maximized afterwards.
    EXPECT_EQ(0, strategy.OnMessage(window, WM_CLOSE, 0, 0, &handled));
    EXPECT_FALSE(handled);
    EXPECT_FALSE(::IsZoomed(window));

    WINDOWPLACEMENT current = {};
    current.length = sizeof current;
    ::GetWindowPlacement(window, &current);
    // The file must hold the restored rectangle from rcNormalPosition with the maximized flag set,
    // not the maximized bounds.
    EXPECT_EQ(ExpectedFile(current.rcNormalPosition, true), ReadAll(path));

    // Attaching again reads that file and maximizes the window.
    strategy.OnAttach(window);
    EXPECT_TRUE(::IsZoomed(window));
    ::DestroyWindow(window);
}
