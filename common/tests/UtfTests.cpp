/*
 * Checks the UTF-8 and UTF-16 conversions. It covers round trips of one- to four-byte sequences,
 * the status codes and length rules of the buffer-level calls, where WideToUtf8Buffer keeps its
 * text, and what becomes of input that does not decode.
 */
#include <gtest/gtest.h>

#include "common/Utf.h"

using namespace WinCommon;

TEST(Utf, ConvertsOneToFourByteSequences) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    const std::wstring wide = L"a\u00E9\u20AC\U0001F600";
    EXPECT_EQ(wide, ToWide(utf8));
    EXPECT_EQ(utf8, ToUtf8(wide));
}

TEST(Utf, StatusCodes) {
    wchar_t wide[8];
    char narrow[8];
    int length = 8;
    // A null source or a zero source length is refused as a bad argument before any target is
    // used, and so is a null length pointer.
    EXPECT_EQ(ConversionBadArgument, Utf8ToWide(nullptr, 3, wide, &length));
    EXPECT_EQ(ConversionBadArgument, Utf8ToWide("abc", 0, wide, &length));
    EXPECT_EQ(ConversionBadArgument, WideToUtf8(L"abc", 0, narrow, &length));
    EXPECT_EQ(ConversionBadArgument, WideToUtf8(L"abc", 3, narrow, nullptr));

    length = 0;  // a target with no room: refused before Windows is asked
    EXPECT_EQ(ConversionBufferTooSmall, Utf8ToWide("abc", 3, wide, &length));
    EXPECT_EQ(0, length);

    length = 2;  // too small: the length stays as it was
    EXPECT_EQ(ConversionBufferTooSmall, WideToUtf8(L"abcd", 4, narrow, &length));
    EXPECT_EQ(2, length);

    length = 8;  // -1 counts the terminator
    EXPECT_EQ(ConversionOk, Utf8ToWide("abc", -1, wide, &length));
    // The three characters plus the terminator counted by -1 make 4, and the terminator is written
    // to wide[3].
    EXPECT_EQ(4, length);
    EXPECT_EQ(L'\0', wide[3]);

    EXPECT_EQ(ConversionOk, Utf8ToWide("\xE2\x82\xAC", 3, nullptr, &length));  // needed length only
    // With a null target only the needed length comes back: the three-byte sequence is one UTF-16
    // unit, so 1.
    EXPECT_EQ(1, length);
}

TEST(Utf, BuffersKeepShortTextsInline) {
    // 30 characters is the longest text expected to stay inline, and 31 the first that moves to
    // separate storage.
    const std::wstring thirty(30, L'x'), thirtyOne(31, L'x');
    WideToUtf8Buffer shortText(thirty), longText(thirtyOne), empty(L"");
    EXPECT_EQ(std::string(30, 'x'), shortText.str());
    EXPECT_EQ(std::string(31, 'x'), longText.str());
    // Inline storage lives inside the object itself.
    const auto inside = [](const void* object, size_t size, const void* p) {
        // A pointer counts as inside when it lies in the half-open range from the object's first
        // byte to its size.
        return p >= object && p < static_cast<const char*>(object) + size;
    };
    EXPECT_TRUE(inside(&shortText, sizeof(shortText), shortText.data()));
    EXPECT_FALSE(inside(&longText, sizeof(longText), longText.data()));
    EXPECT_EQ("", empty.str());
    EXPECT_EQ(0, empty.length());
}

TEST(Utf, InvalidUtf8IsReplacedAndLoneSurrogatesDoNotBreak) {
    // Without the strict flag Windows replaces what does not decode.
    EXPECT_EQ(L"a\uFFFDb", ToWide("a\xFF" "b"));
    // 0xD800 here is a high surrogate with no partner; only the characters around it are checked,
    // not what it turned into.
    const std::wstring lone = std::wstring(L"x") + wchar_t(0xD800) + L"y";
    const std::string converted = ToUtf8(lone);
    EXPECT_EQ('x', converted.front());
    EXPECT_EQ('y', converted.back());
}
