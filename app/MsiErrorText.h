// Texts of the Windows Installer exit codes that the popups show.
#pragma once

#include <string>

// The text of a listed code; "" for every other code.
std::wstring GetMsiErrorText(unsigned long code);
