// The font families installed on the system, as GDI lists them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kit {

// Face names of the installed families (no "@" vertical faces), listed once per process.
const std::vector<std::wstring>& SystemFontFamilies();

// Whether a family of that name is installed (case-insensitive).
bool IsSystemFontFamily(const std::wstring& family);

}  // namespace kit
