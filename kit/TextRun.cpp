#include "kit/TextRun.h"

#include "common/UniqueResource.h"
#include "kit/Dom.h"
#include "kit/SystemFonts.h"

#include <array>
#include <bitset>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kit {
namespace {

// Coverage is asked of GDI a block of characters at a time and kept per font and block.
constexpr char32_t BlockSize = 128;
using BlockCoverage = std::bitset<BlockSize>;

// Families searched first for characters a font lacks: those that Windows ships for each script,
// then those of common Linux systems (seen through Wine), then every other installed family.
const wchar_t* const preferredFallbacks[] = {
    L"Segoe UI",          L"Microsoft YaHei",    L"Microsoft JhengHei", L"SimSun",          L"Yu Gothic",
    L"Meiryo",            L"MS Gothic",          L"Malgun Gothic",      L"Gulim",           L"Nirmala UI",
    L"Mangal",            L"Leelawadee UI",      L"Ebrima",             L"Segoe UI Symbol", L"Segoe UI Emoji",
    L"Arial Unicode MS",  L"Tahoma",             L"Arial",              L"Noto Sans CJK SC", L"Noto Sans CJK JP",
    L"WenQuanYi Zen Hei", L"WenQuanYi Micro Hei", L"Droid Sans Fallback", L"DejaVu Sans",   L"Noto Sans",
};

// Characters that never call for another font: controls, spaces, joiners, selectors.
bool IsNeutral(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

// The character at index i and the number of UTF-16 units it takes (a surrogate pair is one).
char32_t CharAt(std::wstring_view text, size_t i, size_t& units) {
  wchar_t high = text[i];
  if (high >= 0xD800 && high <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    units = 2;
    return 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
  }
  units = 1;
  return high;
}

void AppendUnits(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += wchar_t(c);
  } else {
    out += wchar_t(0xD800 + ((c - 0x10000) >> 10));
    out += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// What the glyphs depend on (face, weight, slant), and what a font of the same size adds.
std::wstring CoverageKey(const LOGFONTW& lf) {
  return ToLowerAscii(std::wstring(lf.lfFaceName)) + L"|" + std::to_wstring(lf.lfWeight) + (lf.lfItalic ? L"i" : L"");
}
std::wstring FontKey(const LOGFONTW& lf) {
  return CoverageKey(lf) + L"|" + std::to_wstring(lf.lfHeight) + (lf.lfUnderline ? L"u" : L"") + (lf.lfStrikeOut ? L"s" : L"");
}

struct Metrics {
  int ascent = 0, height = 0;
};

struct Piece {
  HFONT font;
  size_t begin, end;
};

// Restores the DC's font on scope exit. Selecting a font costs the system a lookup in its font
// cache, so the font already in the DC is neither selected again nor restored.
class FontSelection {
 public:
  explicit FontSelection(HDC dc) : dc_(dc), old_(GetCurrentObject(dc, OBJ_FONT)), current_(old_) {}
  ~FontSelection() {
    if (current_ != old_) SelectObject(dc_, old_);
  }
  FontSelection(const FontSelection&) = delete;
  FontSelection& operator=(const FontSelection&) = delete;
  void Use(HFONT font) {
    if (font == current_) return;
    SelectObject(dc_, font);
    current_ = font;
  }

 private:
  HDC dc_;
  HGDIOBJ old_, current_;
};

// Coverage and fallback choices, shared by the process. The fonts it creates live as long as the
// process, as the kit's other fonts do.
class FallbackFonts {
 public:
  static FallbackFonts& Instance() {
    static FallbackFonts instance;
    return instance;
  }

  // The text cut into pieces that each draw with one font.
  std::vector<Piece> Split(HFONT font, std::wstring_view text, Metrics& baseMetrics) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Piece> pieces;
    const Base* base = BaseOf(font);
    if (!base) return {{font, 0, text.size()}};
    baseMetrics = base->metrics;
    HFONT current = font;
    size_t start = 0;
    char32_t lastBlock = ~char32_t(0);
    const BlockCoverage* bits = nullptr;
    for (size_t i = 0, units = 1; i < text.size(); i += units) {
      char32_t c = CharAt(text, i, units);
      if (IsNeutral(c)) continue;
      if (c / BlockSize != lastBlock) {
        lastBlock = c / BlockSize;
        bits = &Coverage(font, base->coverageKey, lastBlock);
      }
      HFONT wanted = font;
      if (!bits->test(c % BlockSize)) {
        HFONT other = Fallback(base->lf, base->fontKey, c);
        if (other) wanted = other;
      }
      if (wanted != current) {
        if (i > start) pieces.push_back({current, start, i});
        current = wanted;
        start = i;
      }
    }
    pieces.push_back({current, start, text.size()});
    return pieces;
  }

  // The sum of the characters' advance widths, as the system measures a line of them; -1 when a
  // character is outside the Latin blocks (it may be shaped, combined or drawn from another font).
  int AdvanceSum(HFONT font, std::wstring_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    const Base* base = BaseOf(font);
    if (!base) return -1;
    int total = 0;
    char32_t lastBlock = ~char32_t(0);
    const BlockAdvances* widths = nullptr;
    for (wchar_t c : text) {
      if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c >= AdvanceBlocks * BlockSize) return -1;
      if (c / BlockSize != lastBlock) {
        lastBlock = c / BlockSize;
        widths = &Advances(font, base->fontKey, lastBlock);
      }
      total += (*widths)[c % BlockSize];
    }
    return total;
  }

  Metrics MetricsOf(HFONT font) {
    std::lock_guard<std::mutex> guard(lock_);
    LOGFONTW lf{};
    if (!GetObjectW(font, sizeof lf, &lf)) return {};
    return MetricsOf(font, lf);
  }

 private:
  FallbackFonts() : probe_(CreateCompatibleDC(nullptr)) {}

  // What is known of the font the text is drawn in; the last one asked for is kept, as a page
  // measures many words in one font.
  struct Base {
    HFONT font = nullptr;
    LOGFONTW lf{};
    std::wstring coverageKey, fontKey;
    Metrics metrics;
  };
  const Base* BaseOf(HFONT font) {
    LOGFONTW lf{};
    if (!GetObjectW(font, sizeof lf, &lf)) return nullptr;
    if (font != last_.font || std::memcmp(&lf, &last_.lf, sizeof lf) != 0) {
      last_.font = font;
      last_.lf = lf;
      last_.coverageKey = CoverageKey(lf);
      last_.fontKey = FontKey(lf);
      last_.metrics = MetricsOf(font, lf);
    }
    return &last_;
  }

  Metrics MetricsOf(HFONT font, const LOGFONTW& lf) {
    auto found = metrics_.find(FontKey(lf));
    if (found != metrics_.end()) return found->second;
    const WinCommon::SelectedObject selected(probe_, font);
    TEXTMETRICW tm{};
    Metrics m;
    if (GetTextMetricsW(probe_, &tm)) m = {int(tm.tmAscent), int(tm.tmHeight)};
    return metrics_[FontKey(lf)] = m;
  }

  // Which characters of a block the font has glyphs for.
  const BlockCoverage& Coverage(HFONT font, const std::wstring& key, char32_t block) {
    auto found = coverage_.find({key, block});
    if (found != coverage_.end()) return found->second;
    BlockCoverage bits;
    char32_t first = block * BlockSize;
    bool surrogates = first >= 0xD800 && first < 0xE000;  // halves alone are never drawn
    if (!surrogates) {
      std::wstring chars;
      for (char32_t c = first; c < first + BlockSize; ++c) AppendUnits(chars, c);
      std::vector<WORD> glyphs(chars.size(), 0xFFFF);
      const WinCommon::SelectedObject selected(probe_, font);
      if (GetGlyphIndicesW(probe_, chars.c_str(), int(chars.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR) {
        size_t unitsPerChar = first < 0x10000 ? 1 : 2;
        for (size_t i = 0; i < BlockSize; ++i) {
          bool present = true;
          for (size_t u = 0; u < unitsPerChar; ++u) present = present && glyphs[i * unitsPerChar + u] != 0xFFFF;
          bits.set(i, present);
        }
      }
    }
    return coverage_.emplace(std::make_pair(key, block), bits).first->second;
  }

  // Advance widths of a block of characters in the font; kept per font and block.
  static constexpr char32_t AdvanceBlocks = 6;  // up to U+0300
  using BlockAdvances = std::array<int, BlockSize>;
  const BlockAdvances& Advances(HFONT font, const std::wstring& key, char32_t block) {
    auto found = advances_.find({key, block});
    if (found != advances_.end()) return found->second;
    BlockAdvances widths{};
    const WinCommon::SelectedObject selected(probe_, font);
    if (!GetCharWidth32W(probe_, UINT(block * BlockSize), UINT(block * BlockSize + BlockSize - 1), widths.data()))
      widths.fill(0);
    return advances_.emplace(std::make_pair(key, block), widths).first->second;
  }

  // A font of the same size in another family that has the character; null when none has it.
  // The first choice for a block is kept and tried first for the rest of the block.
  HFONT Fallback(const LOGFONTW& base, const std::wstring& baseKey, char32_t c) {
    char32_t block = c / BlockSize;
    auto chosen = byBlock_.find({baseKey, block});
    if (chosen != byBlock_.end()) {
      if (!chosen->second) return nullptr;
      LOGFONTW lf{};
      GetObjectW(chosen->second, sizeof lf, &lf);
      if (Coverage(chosen->second, CoverageKey(lf), block).test(c % BlockSize)) return chosen->second;
      auto single = byCharacter_.find({baseKey, c});
      if (single != byCharacter_.end()) return single->second;
      return byCharacter_[{baseKey, c}] = Search(base, c);
    }
    return byBlock_[{baseKey, block}] = Search(base, c);
  }

  HFONT Search(const LOGFONTW& base, char32_t c) {
    std::wstring baseFace = ToLowerAscii(std::wstring(base.lfFaceName));
    auto tryFamily = [&](const std::wstring& family) -> HFONT {
      if (family.size() >= LF_FACESIZE || ToLowerAscii(family) == baseFace) return nullptr;
      LOGFONTW lf = base;
      wcsncpy(lf.lfFaceName, family.c_str(), LF_FACESIZE - 1);
      lf.lfFaceName[LF_FACESIZE - 1] = 0;
      HFONT font = FontFor(lf);
      return font && Coverage(font, CoverageKey(lf), c / BlockSize).test(c % BlockSize) ? font : nullptr;
    };
    for (const wchar_t* family : preferredFallbacks)
      if (IsSystemFontFamily(family))
        if (HFONT font = tryFamily(family)) return font;
    for (const std::wstring& family : SystemFontFamilies())
      if (HFONT font = tryFamily(family)) return font;
    return nullptr;
  }

  HFONT FontFor(const LOGFONTW& lf) {
    std::wstring key = FontKey(lf);
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second;
    return fonts_[key] = CreateFontIndirectW(&lf);
  }

  std::mutex lock_;
  Base last_;
  HDC probe_;  // memory DC for the questions to GDI; lives as long as the process
  std::map<std::pair<std::wstring, char32_t>, BlockCoverage> coverage_;
  std::map<std::pair<std::wstring, char32_t>, BlockAdvances> advances_;
  std::map<std::pair<std::wstring, char32_t>, HFONT> byBlock_, byCharacter_;
  std::map<std::wstring, HFONT> fonts_;
  std::map<std::wstring, Metrics> metrics_;
};

int PieceWidth(HDC dc, FontSelection& selection, std::wstring_view text, const Piece& piece) {
  selection.Use(piece.font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data() + piece.begin, int(piece.end - piece.begin), &size);
  return size.cx;
}

// Index of the character boundary at or before i.
size_t Boundary(std::wstring_view text, size_t i) {
  if (i > 0 && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) return i - 1;
  return i;
}

// The longest text built from `kept` characters that fits the width (kept found by bisection).
template <typename Build>
std::wstring Longest(HDC dc, HFONT font, size_t most, int width, Build build) {
  size_t low = 0, high = most;
  while (low < high) {
    size_t middle = (low + high + 1) / 2;
    if (MeasureTextRun(dc, font, build(middle)).cx <= width) low = middle;
    else high = middle - 1;
  }
  return build(low);
}

std::wstring Shortened(HDC dc, HFONT font, std::wstring_view text, int width, UINT format) {
  const std::wstring dots = L"...";
  auto endEllipsis = [&](std::wstring_view whole) {
    return Longest(dc, font, whole.size(), width, [&](size_t kept) {
      return std::wstring(whole.substr(0, Boundary(whole, kept))) + dots;
    });
  };
  if (!(format & DT_PATH_ELLIPSIS)) return endEllipsis(text);
  size_t separator = text.find_last_of(L"\\/");
  if (separator != std::wstring_view::npos) {
    // Keep the last component whole; cut the folders before it.
    std::wstring_view head = text.substr(0, separator), tail = text.substr(separator);
    std::wstring candidate = Longest(dc, font, head.size(), width, [&](size_t kept) {
      return std::wstring(head.substr(0, Boundary(head, kept))) + dots + std::wstring(tail);
    });
    if (MeasureTextRun(dc, font, candidate).cx <= width) return candidate;
    return endEllipsis(dots + std::wstring(tail));
  }
  // No folders: keep both ends.
  return Longest(dc, font, text.size(), width, [&](size_t kept) {
    size_t front = Boundary(text, (kept + 1) / 2);
    size_t back = Boundary(text, text.size() - kept / 2);
    if (back < front) back = front;
    return std::wstring(text.substr(0, front)) + dots + std::wstring(text.substr(back));
  });
}

}  // namespace

SIZE MeasureTextRun(HDC dc, HFONT font, std::wstring_view text) {
  SIZE total{0, 0};
  if (!dc || !font) return total;
  FontSelection selection(dc);
  Metrics base;
  std::vector<Piece> pieces = FallbackFonts::Instance().Split(font, text, base);
  if (pieces.size() <= 1) {
    selection.Use(font);
    GetTextExtentPoint32W(dc, text.data(), int(text.size()), &total);
    return total;
  }
  for (const Piece& piece : pieces) total.cx += PieceWidth(dc, selection, text, piece);
  total.cy = base.height;
  return total;
}

void DrawTextRun(HDC dc, HFONT font, int x, int y, std::wstring_view text) {
  if (!dc || !font || text.empty()) return;
  FontSelection selection(dc);
  Metrics base;
  std::vector<Piece> pieces = FallbackFonts::Instance().Split(font, text, base);
  if (pieces.size() <= 1) {
    selection.Use(font);
    ExtTextOutW(dc, x, y, 0, nullptr, text.data(), UINT(text.size()), nullptr);
    return;
  }
  std::vector<int> widths;
  int total = 0;
  for (const Piece& piece : pieces) total += widths.emplace_back(PieceWidth(dc, selection, text, piece));
  UINT align = GetTextAlign(dc);
  int left = x;
  if ((align & TA_CENTER) == TA_CENTER) left = x - total / 2;
  else if (align & TA_RIGHT) left = x - total;
  SetTextAlign(dc, align & ~(TA_CENTER | TA_RIGHT | TA_UPDATECP));
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    // Pieces share the base font's baseline.
    Metrics own = FallbackFonts::Instance().MetricsOf(piece.font);
    int dy = 0;
    if ((align & TA_BASELINE) == TA_BASELINE) dy = 0;
    else if (align & TA_BOTTOM) dy = (own.height - own.ascent) - (base.height - base.ascent);
    else dy = base.ascent - own.ascent;
    selection.Use(piece.font);
    ExtTextOutW(dc, left, y + dy, 0, nullptr, text.data() + piece.begin, UINT(piece.end - piece.begin), nullptr);
    left += widths[i];
  }
  SetTextAlign(dc, align);
}

int TextWidthInOneFont(HDC dc, HFONT font, std::wstring_view text) {
  if (!dc || !font) return NeedsOtherFonts;
  Metrics base;
  if (FallbackFonts::Instance().Split(font, text, base).size() > 1) return NeedsOtherFonts;
  int width = FallbackFonts::Instance().AdvanceSum(font, text);
  if (width >= 0) return width;
  FontSelection selection(dc);
  selection.Use(font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), int(text.size()), &size);
  return size.cx;
}

void DrawTextRunInRect(HDC dc, HFONT font, RECT rect, std::wstring_view text, UINT format, int textWidth) {
  if (!dc || !font) return;
  if (textWidth >= 0 && !(format & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM)) &&
      textWidth <= rect.right - rect.left) {
    // Text in one font that fits: drawn where DrawText draws it, with no measuring.
    FontSelection selection(dc);
    selection.Use(font);
    ExtTextOutW(dc, rect.left, rect.top, (format & DT_NOCLIP) ? 0 : ETO_CLIPPED, &rect, text.data(), UINT(text.size()),
                nullptr);
    return;
  }
  {
    // Text the font has every glyph of: the system's own drawing, cuts and all (one call, where
    // measuring and cutting here would take several).
    Metrics base;
    if (textWidth >= 0 || FallbackFonts::Instance().Split(font, text, base).size() <= 1) {
      FontSelection selection(dc);
      selection.Use(font);
      DrawTextW(dc, text.data(), int(text.size()), &rect, format);
      return;
    }
  }
  int width = rect.right - rect.left;
  SIZE size = MeasureTextRun(dc, font, text);
  std::wstring shortened;
  if (size.cx > width && (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS))) {
    shortened = Shortened(dc, font, text, width, format);
    text = shortened;
    size = MeasureTextRun(dc, font, text);
  }
  int x = rect.left, y = rect.top;
  if (format & DT_CENTER) x = rect.left + (width - size.cx) / 2;
  else if (format & DT_RIGHT) x = rect.right - size.cx;
  if (format & DT_VCENTER) y = rect.top + (rect.bottom - rect.top - size.cy) / 2;
  else if (format & DT_BOTTOM) y = rect.bottom - size.cy;
  int saved = 0;
  if (!(format & DT_NOCLIP)) {
    saved = SaveDC(dc);
    IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
  }
  UINT align = SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  DrawTextRun(dc, font, x, y, text);
  SetTextAlign(dc, align);
  if (saved) RestoreDC(dc, saved);
}

}  // namespace kit
