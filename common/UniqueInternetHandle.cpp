// Close of the WinINet handle owner, apart from WinHTTP's header (see UniqueResource.h).
#include <windows.h>
#include <wininet.h>

#include "common/UniqueResource.h"

void WinCommon::Detail::InternetTraits::Close(pointer value) noexcept { ::InternetCloseHandle(value); }
