// Text measured and drawn by runs, with the characters the page font lacks taken from an installed
// font that has them; probed in the pixels of a memory bitmap.
#include "common/UniqueResource.h"
#include "kit/SystemFonts.h"
#include "kit/TextRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kit;

namespace {

// The tool's page font, loaded from its file as the kit loads an @font-face font: private to the
// process, so only the kit's own fallback can draw what it lacks.
const wchar_t pageFontFile[] = L"Z:\\usr\\share\\fonts\\truetype\\open-sans\\OpenSans-Regular.ttf";

// Installed families with Chinese glyphs; the test system has one from its Debian packages.
const wchar_t* const cjkFamilies[] = {L"WenQuanYi Zen Hei", L"Noto Sans CJK SC", L"Droid Sans Fallback", L"SimSun",
                                      L"Microsoft YaHei"};

class PageFont {
 public:
  explicit PageFont(int pixels) {
    HANDLE file = CreateFileW(pageFontFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::vector<char> bytes(GetFileSize(file, nullptr));
      DWORD read = 0;
      if (!bytes.empty() && ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) && read == bytes.size()) {
        DWORD count = 0;
        memory_ = AddFontMemResourceEx(bytes.data(), read, nullptr, &count);
      }
      CloseHandle(file);
    }
    LOGFONTW lf{};
    lf.lfHeight = -pixels;
    lf.lfWeight = FW_NORMAL;
    lf.lfQuality = NONANTIALIASED_QUALITY;  // ink is black or white: patterns compare exactly
    wcscpy(lf.lfFaceName, L"Open Sans");
    font_ = CreateFontIndirectW(&lf);
  }
  ~PageFont() {
    if (font_) DeleteObject(font_);
    if (memory_) RemoveFontMemResourceEx(memory_);
  }
  PageFont(const PageFont&) = delete;
  PageFont& operator=(const PageFont&) = delete;
  HFONT get() const { return font_; }
  bool Loaded() const { return memory_ != nullptr && font_ != nullptr; }

 private:
  HANDLE memory_ = nullptr;
  HFONT font_ = nullptr;
};

// A white 32-bit bitmap selected in a memory DC; text is drawn black on it.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<const DWORD*>(bits);
    old_ = SelectObject(dc_, bitmap_);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, RGB(0, 0, 0));
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  bool Inked(int x, int y) const {
    GdiFlush();
    return x >= 0 && y >= 0 && x < width_ && y < height_ && (pixels_[y * width_ + x] & 0xFF) < 128;
  }
  // The ink of a rectangle, row by row.
  std::vector<bool> Pattern(const RECT& r) const {
    std::vector<bool> out;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) out.push_back(Inked(x, y));
    return out;
  }
  int Ink(const RECT& r) const {
    int count = 0;
    for (bool inked : Pattern(r)) count += inked;
    return count;
  }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  const DWORD* pixels_ = nullptr;
};

bool FontHas(HFONT font, wchar_t c) {
  const WinCommon::UniqueCompatibleDc dc(CreateCompatibleDC(nullptr));
  const WinCommon::SelectedObject selected(dc.get(), font);
  WORD glyph = 0;
  GetGlyphIndicesW(dc.get(), &c, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
  return glyph != 0xFFFF;
}

std::wstring InstalledCjkFamily() {
  for (const wchar_t* family : cjkFamilies)
    if (IsSystemFontFamily(family)) return family;
  return {};
}

}  // namespace

TEST(KitTextRun, CharactersThePageFontLacksAreDrawnFromAnInstalledFontThatHasThem) {
  PageFont page(24);
  ASSERT_TRUE(page.Loaded()) << "the page font file is missing: " << std::string(pageFontFile, pageFontFile + wcslen(pageFontFile));
  ASSERT_FALSE(FontHas(page.get(), L'\x6587')) << "the page font has Chinese glyphs: the test shows nothing";
  ASSERT_FALSE(InstalledCjkFamily().empty()) << "no installed font with Chinese glyphs (Debian: fonts-wqy-zenhei)";

  const std::wstring text = L"\x00FCn\x00EF" L"c\x00F6" L"d\x00E9 \x6587\x4EF6.txt";  // "ünïcödé 文件.txt"
  const size_t cjk = text.find(L'\x6587');
  const int x = 10, y = 10;
  Canvas withRuns(400, 60), plain(400, 60);
  DrawTextRun(withRuns.dc(), page.get(), x, y, text);
  SelectObject(plain.dc(), page.get());
  ExtTextOutW(plain.dc(), x, y, 0, nullptr, text.c_str(), UINT(text.size()), nullptr);

  // Each Chinese character's cell, from the measures of the text before it.
  SIZE line = MeasureTextRun(withRuns.dc(), page.get(), text);
  std::vector<RECT> cells;
  for (size_t i = cjk; i < cjk + 2; ++i) {
    int left = x + MeasureTextRun(withRuns.dc(), page.get(), std::wstring_view(text).substr(0, i)).cx;
    int right = x + MeasureTextRun(withRuns.dc(), page.get(), std::wstring_view(text).substr(0, i + 1)).cx;
    ASSERT_GT(right - left, 8) << "cell " << i;
    cells.push_back({left, y, right, y + line.cy});
  }
  // The page font's empty box, drawn where each cell starts.
  Canvas boxes(400, 60);
  SelectObject(boxes.dc(), page.get());
  for (const RECT& cell : cells) ExtTextOutW(boxes.dc(), cell.left, y, 0, nullptr, L"\x6587", 1, nullptr);
  for (const RECT& cell : cells) {
    EXPECT_GT(withRuns.Ink(cell), 20) << "cell at " << cell.left;
    EXPECT_TRUE(withRuns.Pattern(cell) != boxes.Pattern(cell)) << "an empty box at " << cell.left;
  }
  // Two different characters, two different glyphs.
  RECT second{cells[1].left, cells[1].top, cells[1].left + (cells[0].right - cells[0].left), cells[1].bottom};
  EXPECT_TRUE(withRuns.Pattern(cells[0]) != withRuns.Pattern(second)) << "the two characters look the same";
  // What the page font has is drawn by it, exactly as before.
  RECT latin{0, 0, cells[0].left - 1, 60};
  EXPECT_EQ(plain.Pattern(latin), withRuns.Pattern(latin));
  EXPECT_GT(withRuns.Ink(latin), 50);
}

// A painted line keeps its width: what fits, and a path cut to its box, are then drawn by the kit
// itself (not by DrawTextW), where DrawTextW would draw them and cut as it cuts.
TEST(KitTextRun, TextThePageFontHasIsPlacedAndShortenedAsDrawTextDoes) {
  PageFont page(16);
  ASSERT_TRUE(page.Loaded());
  const wchar_t path[] = L"C:\\Program Files\\PDF Vexlo\\2021\\plugins\\VexloPdfPrinter.dll";
  struct Case {
    const wchar_t* text;
    int width;
    UINT format;
  } cases[] = {
      {L"Main module found", 300, DT_LEFT | DT_TOP},
      {path, 400, DT_PATH_ELLIPSIS},  // a few folder characters go
      {path, 200, DT_PATH_ELLIPSIS},  // most of the folders go
      {path, 120, DT_PATH_ELLIPSIS},  // all of them: the file name, clipped
      {L"C:/Users/tester/AppData/Local/Vexlo/Cache/index.dat", 150, DT_PATH_ELLIPSIS},
      {L"Vexlo.PdfPrinter.Component.Registration.Name", 150, DT_PATH_ELLIPSIS},  // no folder at all
      {L"\u0394\u03b9\u03b1\u03b4\u03c1\u03bf\u03bc\u03ae\\\u0424\u0430\u0439\u043b\u044b\\\u0444\u0430\u0439\u043b.txt", 90,
       DT_PATH_ELLIPSIS},
  };
  for (const Case& c : cases) {
    Canvas kit(420, 40), reference(420, 40);
    RECT rect{10, 5, 10 + c.width, 35};
    UINT format = c.format | DT_SINGLELINE | DT_NOPREFIX;
    int width = TextWidthInOneFont(kit.dc(), page.get(), c.text);
    ASSERT_GE(width, 0) << "the page font has every glyph";
    DrawTextRunInRect(kit.dc(), page.get(), rect, c.text, format, width);
    SelectObject(reference.dc(), page.get());
    RECT drawn = rect;
    DrawTextW(reference.dc(), c.text, -1, &drawn, format);
    RECT all{0, 0, 420, 40};
    EXPECT_TRUE(kit.Pattern(all) == reference.Pattern(all)) << std::hex << c.format << " width " << std::dec << c.width;
    EXPECT_GT(kit.Ink(all), 50);
    EXPECT_EQ(0, kit.Ink({rect.right, 0, 420, 40})) << "ink outside the rectangle";
  }
}

// The kit adds up the advance widths of Latin, Greek and Cyrillic text itself; the sum is the
// system's measure of the line.
TEST(KitTextRun, TheWidthOfTextInOneFontIsTheSystemsMeasure) {
  PageFont page(16);
  ASSERT_TRUE(page.Loaded());
  HFONT bold = CreateFontW(-13, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Arial");
  Canvas canvas(10, 10);
  const wchar_t* const texts[] = {
      L"C:\\Program Files (x86)\\Vexlo Software\\PDF Vexlo 20\\Plugins\\component-7.dll",
      L"Main module found: product code {90140000-0011-0000-0000-0000000FF1CE}",
      L"\u00fcn\u00efc\u00f6d\u00e9 \u0141\u00f3d\u017a \u0219i \u0218tefan",  // Latin-1 and Latin Extended
      L"\u0391\u03b8\u03ae\u03bd\u03b1 \u041c\u043e\u0441\u043a\u0432\u0430",           // Greek and Cyrillic
      L"\u0394\u03b9\u03b1\u03b4\u03c1\u03bf\u03bc\u03ae \u0444\u0430\u0439\u043b\u0430 \u0401\u0451",
  };
  for (HFONT font : {page.get(), bold}) {
    SelectObject(canvas.dc(), font);
    for (const wchar_t* text : texts) {
      SIZE size{};
      GetTextExtentPoint32W(canvas.dc(), text, int(wcslen(text)), &size);
      ASSERT_GT(size.cx, 0);
      // The DC's font is another: the kit's sum comes from its own tables, not from the DC.
      SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
      EXPECT_EQ(size.cx, TextWidthInOneFont(canvas.dc(), font, text)) << text;
      SelectObject(canvas.dc(), font);
    }
  }
  SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(bold);
  EXPECT_EQ(0, TextWidthInOneFont(canvas.dc(), page.get(), L""));
  // Chinese characters come from another font: no width in the page font.
  EXPECT_EQ(NeedsOtherFonts, TextWidthInOneFont(canvas.dc(), page.get(), L"\u6587\u4ef6.txt"));
}

TEST(KitTextRun, ShortenedFileNamesKeepTheirLastComponentInAnyScript) {
  PageFont page(16);
  ASSERT_TRUE(page.Loaded());
  ASSERT_FALSE(InstalledCjkFamily().empty()) << "no installed font with Chinese glyphs (Debian: fonts-wqy-zenhei)";
  const std::wstring name = L"\\\x6587\x4EF6.txt";  // "\文件.txt"
  const std::wstring path = L"C:\\Users\\tester\\Documents\\PDF Vexlo" + name;
  Canvas whole(420, 40), shortened(420, 40);
  SIZE nameSize = MeasureTextRun(whole.dc(), page.get(), name);
  SIZE pathSize = MeasureTextRun(whole.dc(), page.get(), path);
  ASSERT_LT(nameSize.cx + 60, pathSize.cx);
  // The path drawn whole, right-aligned, and shortened into a narrower box: the name's pixels
  // are the same at the right end of both.
  RECT wide{0, 0, 410, 40}, narrow{410 - nameSize.cx - 60, 0, 410, 40};
  DrawTextRunInRect(whole.dc(), page.get(), wide, path, DT_SINGLELINE | DT_RIGHT | DT_PATH_ELLIPSIS);
  DrawTextRunInRect(shortened.dc(), page.get(), narrow, path, DT_SINGLELINE | DT_RIGHT | DT_PATH_ELLIPSIS);
  RECT tail{410 - nameSize.cx, 0, 410, 40};
  EXPECT_TRUE(whole.Pattern(tail) == shortened.Pattern(tail));
  EXPECT_GT(shortened.Ink(tail), 40);
  // Something of the folders is left before it, after the dots.
  EXPECT_GT(shortened.Ink({narrow.left, 0, tail.left, 40}), 10);
  EXPECT_EQ(0, shortened.Ink({0, 0, narrow.left, 40}));
}

// In the block of superscripts and subscripts, U+208F is unassigned (no font has it) and the
// subscript zero U+2080 is in installed fonts but not in the page font: the block's first character
// finds no font, and a later one still finds its own.
TEST(KitTextRun, ACharacterFindsItsFontWhereTheFirstOfItsBlockFoundNone) {
  PageFont page(24);
  ASSERT_TRUE(page.Loaded());
  const wchar_t none = L'\x208F', zero = L'\x2080';
  ASSERT_FALSE(FontHas(page.get(), zero)) << "the page font has the subscript: the test shows nothing";
  bool installed = false;
  for (const std::wstring& family : SystemFontFamilies()) {
    const WinCommon::UniqueGdiObject font(CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, family.c_str()));
    ASSERT_FALSE(FontHas(static_cast<HFONT>(font.get()), none)) << "an installed family has U+208F";
    installed = installed || FontHas(static_cast<HFONT>(font.get()), zero);
  }
  ASSERT_TRUE(installed) << "no installed family has U+2080 (Debian: fonts-dejavu-core)";

  const std::wstring text{L'A', none, zero};
  const int x = 10, y = 10;
  Canvas canvas(200, 60), boxes(200, 60);
  DrawTextRun(canvas.dc(), page.get(), x, y, text);
  int left = x + MeasureTextRun(canvas.dc(), page.get(), text.substr(0, 2)).cx;
  int right = x + MeasureTextRun(canvas.dc(), page.get(), text).cx;
  RECT cell{left, y, right, y + 40};
  SelectObject(boxes.dc(), page.get());
  ExtTextOutW(boxes.dc(), left, y, 0, nullptr, &zero, 1, nullptr);
  EXPECT_GT(canvas.Ink(cell), 5);
  EXPECT_TRUE(canvas.Pattern(cell) != boxes.Pattern(cell)) << "U+2080 drawn as the page font's empty box";
}

// Text in many scripts and sizes, with a character no font has (every family is tried for it):
// the fallback's fonts stay few, and GDI's count of the process's objects with them.
TEST(KitTextRun, FallbackFontsStayFewAfterTextInManyScriptsAndSizes) {
  const std::wstring scripts[] = {
      L"\x6587\x4EF6",         L"\x0627\x0644\x0645\x0644\x0641", L"\x05E7\x05D5\x05D1\x05E5", L"\x0E44\x0E1F\x0E25\x0E4C",
      L"\x0915\x093E\x0930",   L"\x2190\x2192\x21D2",           L"\x2200\x2203\x221E",       L"\x2500\x2502\x253C",
      L"\x25A0\x25CF\x2605",   L"\x3042\x30AB\x30CA",           L"\xAC00\xB098",             L"\x208F\x2080\x2081",
      L"\x0531\x0532\x0533",   L"\x10D0\x10D1\x10D2",           L"\x1E00\x1E01\x1EA0",       L"\x2C00\x2C01",
  };
  // Wine's GetGuiResources answers 0; where the system counts, the count is checked too.
  const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  Canvas canvas(600, 100);
  for (const wchar_t* face : {L"Arial", L"Tahoma", L"Courier New", L"Times New Roman"})
    for (int pixels = 9; pixels <= 40; pixels += 1) {
      const WinCommon::UniqueGdiObject font(CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face));
      for (const std::wstring& text : scripts) {
        DrawTextRun(canvas.dc(), static_cast<HFONT>(font.get()), 0, 0, L"x " + text);
        MeasureTextRun(canvas.dc(), static_cast<HFONT>(font.get()), text);
      }
    }
  EXPECT_GT(FallbackFontsAlive(), 0u) << "nothing was drawn from another font";
  EXPECT_LE(FallbackFontsAlive(), 16u);  // the fallback keeps its 16 most recently used fonts
  if (before) {
    EXPECT_LE(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before + 16);
  }
}
