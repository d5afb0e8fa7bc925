// Tolerant HTML/XHTML parser.
#pragma once

#include "kit/Dom.h"

#include <string>

namespace kit {

// UTF-8 (byte-order mark optional) to UTF-16. A three-byte sequence that encodes one surrogate
// half gives that half, so pairs sent one half at a time join again. Bad bytes give U+FFFD.
std::wstring DecodeUtf8(const BYTE* bytes, size_t size);

// Parses a whole page: the result is an "html" element (one owned reference).
KitNode* ParseDocument(const std::wstring& html);

// Parses a fragment and appends its nodes to the parent.
void ParseFragmentInto(KitNode* parent, const std::wstring& html);

// Serialises the element (outer) or its content (inner) as HTML.
std::wstring SerializeHtml(const KitNode* node, bool outer);

}  // namespace kit
