// Win32 failures as exceptions carrying the error code and the system's English text, and a
// scoped COM initialisation.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>
#include <exception>
#include <string>

namespace WinCommon {

class Exception : public std::exception, public virtual boost::exception {};
class WinException : public Exception {};

using win_error_ = boost::error_info<struct tag_win_error, DWORD>;
using error_message_ = boost::error_info<struct tag_error_message, std::string>;

// The system's English text for a Win32 error code, or the code's unsigned decimal number
// when there is none (and for 0).
std::string GetErrorText(unsigned long code);

// A WinException for one failed call, with its code and text attached.
WinException MakeWinException(DWORD code);

// Initialises COM for the calling thread; uninitialises when the constructor obliged it to.
// Throws _com_error for any result but S_OK, S_FALSE and RPC_E_CHANGED_MODE.
class ComInitGuard {
public:
    explicit ComInitGuard(COINIT mode);
    ~ComInitGuard();
    ComInitGuard(const ComInitGuard&) = delete;
    ComInitGuard& operator=(const ComInitGuard&) = delete;

private:
    bool uninitialize_ = false;
};

}  // namespace WinCommon

// Throws the WinException of `code` with the throw location attached.
#define WINCOMMON_THROW_WIN_ERROR(code) BOOST_THROW_EXCEPTION(::WinCommon::MakeWinException(code))
