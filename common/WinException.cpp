/*
 * Turns Win32 error codes into text and into WinException objects, and ties COM initialisation to
 * an object's lifetime. MakeWinException attaches both the code and GetErrorText's text, while
 * ComInitGuard's constructor decides whether its destructor must call CoUninitialize.
 */
#include "common/WinException.h"

#include <comdef.h>
#include <sstream>

#include "common/UniqueResource.h"

namespace WinCommon {

std::string GetErrorText(unsigned long code) {
    std::ostringstream number;
    number << code;
    if (code == 0) return number.str();

    UniqueLocalMemory buffer;
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&text), 0, nullptr);
    // The buffer goes to its owner before the length check, so it is owned on every return path.
    buffer.reset(text);
    if (length == 0 || !text) return number.str();
    return std::string(text, length);  // as the system wrote it, line break included
}

WinException MakeWinException(DWORD code) {
    WinException error;
    error << win_error_(code) << error_message_(GetErrorText(code));
    return error;
}

ComInitGuard::ComInitGuard(COINIT mode) {
    const HRESULT result = ::CoInitializeEx(nullptr, mode);
    // RPC_E_CHANGED_MODE is tolerated, but it leaves uninitialize_ false, so the destructor does
    // not call CoUninitialize.
    if (result == S_OK || result == S_FALSE) {
        uninitialize_ = true;
    } else if (result != RPC_E_CHANGED_MODE) {
        throw _com_error(result);
    }
}

ComInitGuard::~ComInitGuard() {
    if (uninitialize_) ::CoUninitialize();
}

}  // namespace WinCommon
