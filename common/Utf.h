// UTF-8 <-> UTF-16 conversion into a caller's buffer, reporting a status instead of throwing.
#pragma once

#include <string>

namespace WinCommon {

// Status codes of both conversions.
enum ConversionStatus : int {
    ConversionOk = 0,
    ConversionFailed = 1,
    ConversionBadArgument = 3,
    ConversionBufferTooSmall = 8,
    ConversionNoTranslation = 9,
};

// sourceLength counts source units; -1 means up to and including the terminating zero.
// A null target asks for the needed length; otherwise *targetLength is the capacity on input
// and the units written on output. No terminator is added beyond what the source covers.
int Utf8ToWide(const char* source, int sourceLength, wchar_t* target, int* targetLength);
int WideToUtf8(const wchar_t* source, int sourceLength, char* target, int* targetLength);

namespace Detail {
template <typename From, typename To, int (*Convert)(const From*, int, To*, int*)>
class ConversionBuffer {
public:
    explicit ConversionBuffer(const std::basic_string<From>& text);
    ~ConversionBuffer() {
        if (text_ != inline_) delete[] text_;
    }
    ConversionBuffer(const ConversionBuffer&) = delete;
    ConversionBuffer& operator=(const ConversionBuffer&) = delete;

    const To* data() const { return text_; }
    int length() const { return length_; }
    std::basic_string<To> str() const {
        return (text_ && length_ > 0) ? std::basic_string<To>(text_, length_) : std::basic_string<To>();
    }

private:
    static constexpr int kInlineUnits = 32;
    To inline_[kInlineUnits] = {};
    To* text_ = nullptr;
    int length_ = 0;
};

template <typename From, typename To, int (*Convert)(const From*, int, To*, int*)>
ConversionBuffer<From, To, Convert>::ConversionBuffer(const std::basic_string<From>& text) {
    if (text.empty()) {
        text_ = inline_;
        return;
    }
    int needed = 0;
    if (Convert(text.data(), static_cast<int>(text.size()), nullptr, &needed) != ConversionOk) return;
    // Short texts stay inline (up to 30 units and the terminator).
    To* target = needed <= kInlineUnits - 2 ? inline_ : new To[needed + 1];
    int written = needed;
    if (Convert(text.data(), static_cast<int>(text.size()), target, &written) != ConversionOk) {
        if (target != inline_) delete[] target;
        return;
    }
    target[written] = To();
    text_ = target;
    length_ = written;
}
}  // namespace Detail

// Holds the UTF-8 form of one wide string.
using WideToUtf8Buffer = Detail::ConversionBuffer<wchar_t, char, &WideToUtf8>;
// Holds the UTF-16 form of one UTF-8 string.
using Utf8ToWideBuffer = Detail::ConversionBuffer<char, wchar_t, &Utf8ToWide>;

// Whole-string conveniences over the same conversions; invalid input gives an empty string.
inline std::string ToUtf8(const std::wstring& text) { return WideToUtf8Buffer(text).str(); }
inline std::wstring ToWide(const std::string& text) { return Utf8ToWideBuffer(text).str(); }

}  // namespace WinCommon
