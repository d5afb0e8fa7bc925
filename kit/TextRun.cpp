#include "kit/TextRun.h"

#include "common/UniqueResource.h"
#include "kit/Dom.h"
#include "kit/SystemFonts.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kit {
namespace {

// Coverage is asked of GDI a block of characters at a time and kept per font and block.
constexpr char32_t BlockSize = 128;
using BlockCoverage = std::bitset<BlockSize>;

// Families searched first for characters a font lacks.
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

// A font the fallback made: the pieces that draw with it hold it, so a font that leaves the cache
// while a line is being drawn goes only when that line is done.
using SharedFont = std::shared_ptr<const WinCommon::UniqueGdiObject>;

struct Piece {
  HFONT font;
  size_t begin, end;
  SharedFont hold;  // null for the caller's own font
};

// A map that keeps its most recently used entries up to a limit. What Find and Put answer stays
// valid until the next Put.
template <typename Key, typename Value>
class RecentCache {
 public:
  explicit RecentCache(size_t limit) : limit_(limit) {}

  Value* Find(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
  }

  Value& Put(const Key& key, Value value) {
    if (Value* existing = Find(key)) return *existing = std::move(value);
    if (order_.size() >= limit_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    return order_.front().second;
  }

  size_t Size() const { return order_.size(); }

 private:
  size_t limit_;
  std::list<std::pair<Key, Value>> order_;  // most recent first
  std::map<Key, typename std::list<std::pair<Key, Value>>::iterator> index_;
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

// How many of each thing the fallback keeps. GDI objects are a per-process quota, so fonts are
// few; the rest is plain memory, kept for as many fonts and blocks as a page's text goes through.
constexpr size_t KeptFonts = 16, KeptCoverage = 4096, KeptChoices = 4096, KeptAdvances = 256, KeptMetrics = 256;
constexpr int NoFamily = -1;

// Coverage and fallback choices, shared by the process. Which family draws a character depends on
// the base font's face, weight and slant, not its size; the fonts made for a choice are kept only
// while recently used.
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
    if (!base) return {{font, 0, text.size(), nullptr}};
    baseMetrics = base->metrics;
    Piece current{font, 0, 0, nullptr};
    char32_t lastBlock = ~char32_t(0);
    BlockCoverage bits;
    int lastFamily = NoFamily;  // and its font: a run of characters from one family makes it once
    SharedFont lastFont;
    for (size_t i = 0, units = 1; i < text.size(); i += units) {
      char32_t c = CharAt(text, i, units);
      if (IsNeutral(c)) continue;
      if (c / BlockSize != lastBlock) {
        lastBlock = c / BlockSize;
        bits = Coverage(base->coverageKey, lastBlock, font, base->lf);
      }
      Piece wanted{font, 0, 0, nullptr};
      if (!bits.test(c % BlockSize)) {
        int family = FamilyFor(*base, c);
        if (family != NoFamily && family != lastFamily) {
          lastFamily = family;
          lastFont = FontFor(FamilyFont(base->lf, family));
        }
        if (family != NoFamily && lastFont) wanted = {static_cast<HFONT>(lastFont->get()), 0, 0, lastFont};
      }
      if (wanted.font != current.font) {
        if (i > current.begin) pieces.push_back({current.font, current.begin, i, current.hold});
        current = wanted;
        current.begin = i;
      }
    }
    pieces.push_back({current.font, current.begin, text.size(), current.hold});
    return pieces;
  }

  // Calls each(index, advance, glyph) for every character, with its advance width as the system
  // measures a line of them and its glyph in the font; false (and stops) at a character that may be
  // shaped or combined (or is a control character), which the system measures.
  template <typename Each>
  bool ForEachAdvance(HFONT font, std::wstring_view text, Each each) {
    std::lock_guard<std::mutex> guard(lock_);
    const Base* base = BaseOf(font);
    if (!base) return false;
    char32_t lastBlock = ~char32_t(0);
    const BlockGlyphs* block = nullptr;
    for (size_t i = 0; i < text.size(); ++i) {
      wchar_t c = text[i];
      if (!AddsItsAdvance(c)) return false;
      if (c / BlockSize != lastBlock) {
        lastBlock = c / BlockSize;
        block = &Glyphs(font, base->fontKey, lastBlock);
      }
      each(i, block->advances[c % BlockSize], block->glyphs[c % BlockSize]);
    }
    return true;
  }

  Metrics MetricsOf(HFONT font) {
    std::lock_guard<std::mutex> guard(lock_);
    LOGFONTW lf{};
    if (!GetObjectW(font, sizeof lf, &lf)) return {};
    return MetricsOf(font, lf);
  }

  // The fallback fonts alive now: those kept and those a line being drawn still holds.
  size_t FontsAlive() {
    std::lock_guard<std::mutex> guard(lock_);
    return fontsMade_ - fontsDeleted_;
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
    std::wstring key = FontKey(lf);
    if (const Metrics* found = metrics_.Find(key)) return *found;
    const WinCommon::SelectedObject selected(probe_.get(), font);
    TEXTMETRICW tm{};
    Metrics m;
    if (GetTextMetricsW(probe_.get(), &tm)) m = {int(tm.tmAscent), int(tm.tmHeight)};
    return metrics_.Put(key, m);
  }

  // Which characters of a block the font of that face, weight and slant has glyphs for; asked of
  // the font given, or of one made for the question and deleted after it.
  BlockCoverage Coverage(const std::wstring& key, char32_t block, HFONT font, const LOGFONTW& lf) {
    if (const BlockCoverage* found = coverage_.Find({key, block})) return *found;
    WinCommon::UniqueGdiObject made;
    if (!font) {
      made.reset(CreateFontIndirectW(&lf));
      font = static_cast<HFONT>(made.get());
    }
    BlockCoverage bits;
    char32_t first = block * BlockSize;
    bool surrogates = first >= 0xD800 && first < 0xE000;  // halves alone are never drawn
    if (font && !surrogates) {
      std::wstring chars;
      for (char32_t c = first; c < first + BlockSize; ++c) AppendUnits(chars, c);
      std::vector<WORD> glyphs(chars.size(), 0xFFFF);
      const WinCommon::SelectedObject selected(probe_.get(), font);
      if (GetGlyphIndicesW(probe_.get(), chars.c_str(), int(chars.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) !=
          GDI_ERROR) {
        size_t unitsPerChar = first < 0x10000 ? 1 : 2;
        for (size_t i = 0; i < BlockSize; ++i) {
          bool present = true;
          for (size_t u = 0; u < unitsPerChar; ++u) present = present && glyphs[i * unitsPerChar + u] != 0xFFFF;
          bits.set(i, present);
        }
      }
    }
    return coverage_.Put({key, block}, bits);
  }

  bool Covers(const LOGFONTW& lf, char32_t c) {
    return Coverage(CoverageKey(lf), c / BlockSize, nullptr, lf).test(c % BlockSize);
  }

  // Latin, Greek and Cyrillic letters and signs: a line of them is as wide as their advances add up
  // to. Controls and combining marks are not.
  static bool AddsItsAdvance(wchar_t c) {
    return c >= 0x20 && !(c >= 0x7F && c < 0xA0) && c < AdvanceBlocks * BlockSize && !(c >= 0x300 && c < 0x370) &&
           !(c >= 0x483 && c < 0x48A);
  }

  // Advance widths and glyphs of a block of characters in the font; kept per font and block.
  static constexpr char32_t AdvanceBlocks = 10;  // up to U+0500
  struct BlockGlyphs {
    std::array<int, BlockSize> advances{};
    std::array<WORD, BlockSize> glyphs{};
  };
  const BlockGlyphs& Glyphs(HFONT font, const std::wstring& key, char32_t block) {
    if (const BlockGlyphs* found = glyphs_.Find({key, block})) return *found;
    BlockGlyphs made;
    const WinCommon::SelectedObject selected(probe_.get(), font);
    const UINT first = UINT(block * BlockSize);
    if (!GetCharWidth32W(probe_.get(), first, first + BlockSize - 1, made.advances.data())) made.advances.fill(0);
    wchar_t chars[BlockSize];
    for (UINT i = 0; i < BlockSize; ++i) chars[i] = wchar_t(first + i);
    if (GetGlyphIndicesW(probe_.get(), chars, int(BlockSize), made.glyphs.data(), 0) == GDI_ERROR) made.glyphs.fill(0);
    return glyphs_.Put({key, block}, made);
  }

  // The families tried for a character, in order: those that Windows ships for each script, then
  // those of common Linux systems (seen through Wine), then every other installed family.
  const std::vector<std::wstring>& Candidates() {
    if (candidates_.empty()) {
      std::set<std::wstring> seen;
      auto add = [&](const std::wstring& family) {
        if (family.size() < LF_FACESIZE && seen.insert(ToLowerAscii(family)).second) candidates_.push_back(family);
      };
      for (const wchar_t* family : preferredFallbacks)
        if (IsSystemFontFamily(family)) add(family);
      for (const std::wstring& family : SystemFontFamilies()) add(family);
    }
    return candidates_;
  }

  LOGFONTW FamilyFont(const LOGFONTW& base, int family) {
    LOGFONTW lf = base;
    wcsncpy(lf.lfFaceName, Candidates()[size_t(family)].c_str(), LF_FACESIZE - 1);
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return lf;
  }

  // The family that draws a character the base font lacks, or NoFamily. A block's first choice is
  // tried first for the rest of the block; a character it lacks, or any character of a block whose
  // first found none, is decided on its own.
  int FamilyFor(const Base& base, char32_t c) {
    const std::pair<std::wstring, char32_t> blockKey{base.coverageKey, c / BlockSize};
    int blockChoice = 0;
    if (const int* found = byBlock_.Find(blockKey)) {
      blockChoice = *found;
    } else {
      blockChoice = byBlock_.Put(blockKey, Search(base.lf, c));
      return blockChoice;
    }
    if (blockChoice != NoFamily && Covers(FamilyFont(base.lf, blockChoice), c)) return blockChoice;
    const std::pair<std::wstring, char32_t> characterKey{base.coverageKey, c};
    if (const int* found = byCharacter_.Find(characterKey)) return *found;
    int family = byCharacter_.Put(characterKey, Search(base.lf, c));
    if (blockChoice == NoFamily && family != NoFamily) byBlock_.Put(blockKey, family);
    return family;
  }

  int Search(const LOGFONTW& base, char32_t c) {
    std::wstring baseFace = ToLowerAscii(std::wstring(base.lfFaceName));
    const std::vector<std::wstring>& families = Candidates();
    for (size_t i = 0; i < families.size(); ++i)
      if (ToLowerAscii(families[i]) != baseFace && Covers(FamilyFont(base, int(i)), c)) return int(i);
    return NoFamily;
  }

  SharedFont FontFor(const LOGFONTW& lf) {
    std::wstring key = FontKey(lf);
    if (const SharedFont* found = fonts_.Find(key)) return *found;
    HFONT made = CreateFontIndirectW(&lf);
    if (!made) return nullptr;
    ++fontsMade_;
    SharedFont font(new WinCommon::UniqueGdiObject(made), [this](const WinCommon::UniqueGdiObject* owner) {
      delete owner;
      ++fontsDeleted_;
    });
    return fonts_.Put(key, font);
  }

  std::mutex lock_;
  std::atomic<size_t> fontsMade_{0}, fontsDeleted_{0};  // before the caches: counted as they go
  Base last_;
  WinCommon::UniqueCompatibleDc probe_;  // memory DC for the questions to GDI
  std::vector<std::wstring> candidates_;
  RecentCache<std::pair<std::wstring, char32_t>, BlockCoverage> coverage_{KeptCoverage};
  RecentCache<std::pair<std::wstring, char32_t>, BlockGlyphs> glyphs_{KeptAdvances};
  RecentCache<std::pair<std::wstring, char32_t>, int> byBlock_{KeptChoices}, byCharacter_{KeptChoices};
  RecentCache<std::wstring, SharedFont> fonts_{KeptFonts};
  RecentCache<std::wstring, Metrics> metrics_{KeptMetrics};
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

// A line of text in one font as glyphs and their advance widths, for ExtTextOutW.
struct GlyphLine {
  std::vector<WORD> glyphs;
  std::vector<int> advances;
  int width = 0;
};

// The line of text, when the font's tables give each character's glyph and advance.
bool GlyphsOf(HFONT font, std::wstring_view text, GlyphLine& line) {
  line.glyphs.resize(text.size());
  line.advances.resize(text.size());
  line.width = 0;
  return FallbackFonts::Instance().ForEachAdvance(font, text, [&](size_t i, int advance, WORD glyph) {
    line.glyphs[i] = glyph;
    line.advances[i] = advance;
    line.width += advance;
  });
}

// The line cut as DrawText's DT_PATH_ELLIPSIS cuts it: "..." goes before the last "\" or "/" (at
// the start when there is none), and the characters before it go one by one, from there back,
// until the line fits or none is left.
void CutPath(std::wstring_view text, GlyphLine& line, const GlyphLine& dots, int width) {
  size_t separator = text.find_last_of(L"\\/");
  if (separator == std::wstring_view::npos) separator = 0;
  int tail = 0, head = 0;
  for (size_t i = separator; i < text.size(); ++i) tail += line.advances[i];
  for (size_t i = 0; i < separator; ++i) head += line.advances[i];
  size_t kept = separator;
  while (kept > 0 && head + dots.width + tail > width) head -= line.advances[--kept];
  line.glyphs.erase(line.glyphs.begin() + kept, line.glyphs.begin() + separator);
  line.glyphs.insert(line.glyphs.begin() + kept, dots.glyphs.begin(), dots.glyphs.end());
  line.advances.erase(line.advances.begin() + kept, line.advances.begin() + separator);
  line.advances.insert(line.advances.begin() + kept, dots.advances.begin(), dots.advances.end());
  line.width = head + dots.width + tail;
}

}  // namespace

SIZE MeasureTextRun(HDC dc, HFONT font, std::wstring_view text) {
  SIZE total{0, 0};
  if (!dc || !font) return total;
  Metrics base;
  const std::vector<Piece> pieces = FallbackFonts::Instance().Split(font, text, base);
  FontSelection selection(dc);  // restores the DC before the pieces let their fonts go
  if (pieces.size() <= 1) {
    selection.Use(pieces.empty() ? font : pieces[0].font);
    GetTextExtentPoint32W(dc, text.data(), int(text.size()), &total);
    if (!pieces.empty() && pieces[0].font != font) total.cy = base.height;
    return total;
  }
  for (const Piece& piece : pieces) total.cx += PieceWidth(dc, selection, text, piece);
  total.cy = base.height;
  return total;
}

void DrawTextRun(HDC dc, HFONT font, int x, int y, std::wstring_view text) {
  if (!dc || !font || text.empty()) return;
  Metrics base;
  const std::vector<Piece> pieces = FallbackFonts::Instance().Split(font, text, base);
  FontSelection selection(dc);  // restores the DC before the pieces let their fonts go
  if (pieces.size() == 1 && pieces[0].font == font) {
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
  const std::vector<Piece> pieces = FallbackFonts::Instance().Split(font, text, base);
  if (pieces.size() > 1 || (pieces.size() == 1 && pieces[0].font != font)) return NeedsOtherFonts;
  int width = 0;
  if (FallbackFonts::Instance().ForEachAdvance(font, text, [&](size_t, int advance, WORD) { width += advance; }))
    return width;
  FontSelection selection(dc);
  selection.Use(font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), int(text.size()), &size);
  return size.cx;
}

size_t FallbackFontsAlive() { return FallbackFonts::Instance().FontsAlive(); }

void DrawTextRunInRect(HDC dc, HFONT font, RECT rect, std::wstring_view text, UINT format, int textWidth) {
  if (!dc || !font) return;
  const int width = rect.right - rect.left;
  const bool leftTop = !(format & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM));
  const UINT clip = (format & DT_NOCLIP) ? 0 : ETO_CLIPPED;
  const bool fits = textWidth >= 0 && textWidth <= width;
  const bool cutsPath = (format & DT_PATH_ELLIPSIS) && !(format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS));
  GlyphLine line, dots;
  if (textWidth >= 0 && leftTop && (fits || cutsPath) && GlyphsOf(font, text, line) &&
      (fits || GlyphsOf(font, L"...", dots))) {
    // Text in one font whose glyphs and advances the font's tables give: cut as DrawText cuts a
    // path, and drawn where DrawText draws it, with no measuring and no mapping of characters.
    if (!fits) CutPath(text, line, dots, width);
    FontSelection selection(dc);
    selection.Use(font);
    ExtTextOutW(dc, rect.left, rect.top, clip | ETO_GLYPH_INDEX, &rect, reinterpret_cast<LPCWSTR>(line.glyphs.data()),
                UINT(line.glyphs.size()), line.advances.data());
    return;
  }
  if (fits && leftTop) {
    // Text in one font that fits: drawn where DrawText draws it, with no measuring.
    FontSelection selection(dc);
    selection.Use(font);
    ExtTextOutW(dc, rect.left, rect.top, clip, &rect, text.data(), UINT(text.size()), nullptr);
    return;
  }
  {
    // Text the font has every glyph of: the system's own drawing, cuts and all (one call, where
    // measuring and cutting here would take several).
    Metrics base;
    const std::vector<Piece> pieces = textWidth >= 0 ? std::vector<Piece>{} : FallbackFonts::Instance().Split(font, text, base);
    if (textWidth >= 0 || pieces.empty() || (pieces.size() == 1 && pieces[0].font == font)) {
      FontSelection selection(dc);
      selection.Use(font);
      DrawTextW(dc, text.data(), int(text.size()), &rect, format);
      return;
    }
  }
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
