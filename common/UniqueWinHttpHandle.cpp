// Close of the WinHTTP handle owner, apart from WinINet's header (see UniqueResource.h).
#include <windows.h>
#include <winhttp.h>

#include "common/UniqueResource.h"

void WinCommon::Detail::WinHttpTraits::Close(pointer value) noexcept { ::WinHttpCloseHandle(value); }
