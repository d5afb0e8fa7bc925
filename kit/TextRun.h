// One line of text measured and drawn with GDI in a chosen font. Characters that the font lacks
// are taken, run by run, from an installed font of the same height that has them, so that text in
// any script shows its glyphs rather than empty boxes. The DC's colours, background mode and
// vertical text alignment are honoured; the font selected in the DC is left as it was. The fonts
// made for other families are few and kept only while recently used: GDI objects are a per-process
// quota.
#pragma once

#include <windows.h>

#include <string_view>

namespace kit {

// Width of the text and the height of the font's line.
SIZE MeasureTextRun(HDC dc, HFONT font, std::wstring_view text);

// Draws the text at (x, y) as ExtTextOutW would (the DC's text alignment places it).
void DrawTextRun(HDC dc, HFONT font, int x, int y, std::wstring_view text);

// Draws the text on one line in the rectangle, clipped to it unless DT_NOCLIP: placed by
// DT_LEFT / DT_CENTER / DT_RIGHT and DT_TOP / DT_VCENTER / DT_BOTTOM, and shortened with "..."
// when it does not fit: at its end (DT_END_ELLIPSIS) or in its middle, keeping the last path
// component (DT_PATH_ELLIPSIS).
// textWidth: the text's width from TextWidthInOneFont when the caller keeps it, so that text that
// fits, and a path of Latin text cut at the left and top, are drawn with no measuring.
constexpr int NeedsOtherFonts = -1, NeedsMeasuring = -2;
void DrawTextRunInRect(HDC dc, HFONT font, RECT rect, std::wstring_view text, UINT drawTextFormat,
                       int textWidth = NeedsMeasuring);

// The width of the text when the font has every glyph it needs (as MeasureTextRun would give it);
// NeedsOtherFonts when some characters are drawn from another font. Text of Latin, Greek and
// Cyrillic letters and signs (below U+0500 less the combining marks: no shaping or combining
// applies) is measured from the font's advance widths, asked of the system once per font; other
// text is measured by the system.
int TextWidthInOneFont(HDC dc, HFONT font, std::wstring_view text);

// The fonts of other families that the fallback holds now (GDI objects of the process).
size_t FallbackFontsAlive();

}  // namespace kit
