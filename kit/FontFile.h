// Reading a font file that a page supplies (TrueType or OpenType). The bytes are untrusted: every
// offset and length is checked against the buffer before it is read.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace kit {

// The face name that GDI knows the font by: the family (name id 1) of the Windows platform's
// records in its "name" table; empty when the file has none or is malformed.
std::wstring FontFamilyName(const BYTE* data, size_t size);

}  // namespace kit
