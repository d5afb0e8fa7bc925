/*
 * Both conversions run through one helper that checks the arguments, calls the Windows converter
 * with the caller's capacity (zero when there is no target), and turns the thread's last error
 * into a ConversionStatus.
 */
#include "common/Utf.h"

#include <windows.h>

namespace WinCommon {
namespace {

int StatusOfLastError() {
    switch (::GetLastError()) {
    case ERROR_NO_UNICODE_TRANSLATION: return ConversionNoTranslation;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FLAGS: return ConversionBadArgument;
    case ERROR_INSUFFICIENT_BUFFER: return ConversionBufferTooSmall;
    default: return ConversionFailed;
    }
}

template <typename Source, typename Call>
int Convert(const Source* source, int sourceLength, bool hasTarget, int* targetLength, Call call) {
    if (!source || sourceLength == 0 || !targetLength) return ConversionBadArgument;
    // A zero capacity would make the Windows call answer the needed length without writing
    // anything, so a real target with no room is refused here.
    if (hasTarget && *targetLength == 0) return ConversionBufferTooSmall;
    const int capacity = hasTarget ? *targetLength : 0;
    const int converted = call(capacity);
    // The Windows converters answer zero on every failure, so only the last error tells the causes
    // apart.
    if (converted == 0) return StatusOfLastError();
    *targetLength = converted;
    return ConversionOk;
}

}  // namespace

int Utf8ToWide(const char* source, int sourceLength, wchar_t* target, int* targetLength) {
    return Convert(source, sourceLength, target != nullptr, targetLength, [&](int capacity) {
        return ::MultiByteToWideChar(CP_UTF8, 0, source, sourceLength, target, capacity);
    });
}

int WideToUtf8(const wchar_t* source, int sourceLength, char* target, int* targetLength) {
    return Convert(source, sourceLength, target != nullptr, targetLength, [&](int capacity) {
        return ::WideCharToMultiByte(CP_UTF8, 0, source, sourceLength, target, capacity, nullptr, nullptr);
    });
}

}  // namespace WinCommon
