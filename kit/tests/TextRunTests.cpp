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

TEST(KitTextRun, TextThePageFontHasIsPlacedAndShortenedAsDrawTextDoes) {
  PageFont page(16);
  ASSERT_TRUE(page.Loaded());
  struct Case {
    const wchar_t* text;
    int width;
    UINT format;
  } cases[] = {
      {L"Main module found", 300, DT_LEFT | DT_TOP},
      {L"Main module found", 300, DT_CENTER | DT_VCENTER},
      {L"Main module found", 300, DT_RIGHT | DT_BOTTOM},
      {L"Main module found: product code {90140000-0011-0000-0000-0000000FF1CE}", 180, DT_END_ELLIPSIS | DT_VCENTER},
      {L"C:\\Program Files\\PDF Vexlo\\2021\\plugins\\VexloPdfPrinter.dll", 200, DT_PATH_ELLIPSIS},
      {L"C:\\Program Files\\PDF Vexlo\\2021\\plugins\\VexloPdfPrinter.dll", 400, DT_PATH_ELLIPSIS},
  };
  for (const Case& c : cases) {
    Canvas runs(420, 40), reference(420, 40);
    RECT rect{10, 5, 10 + c.width, 35};
    UINT format = c.format | DT_SINGLELINE | DT_NOPREFIX;
    DrawTextRunInRect(runs.dc(), page.get(), rect, c.text, format);
    SelectObject(reference.dc(), page.get());
    RECT drawn = rect;
    DrawTextW(reference.dc(), c.text, -1, &drawn, format);
    RECT all{0, 0, 420, 40};
    EXPECT_TRUE(runs.Pattern(all) == reference.Pattern(all)) << std::hex << c.format << " width " << std::dec << c.width;
    EXPECT_GT(runs.Ink(all), 50);
    EXPECT_EQ(0, runs.Ink({rect.right, 0, 420, 40})) << "ink outside the rectangle";
    // The same with the text's width known beforehand, as a painted line keeps it.
    Canvas known(420, 40);
    DrawTextRunInRect(known.dc(), page.get(), rect, c.text, format, TextWidthInOneFont(known.dc(), page.get(), c.text));
    EXPECT_TRUE(known.Pattern(all) == reference.Pattern(all)) << "known width, " << std::hex << c.format;
  }
}

TEST(KitTextRun, TheWidthOfTextInOneFontIsTheSystemsMeasure) {
  PageFont page(16);
  ASSERT_TRUE(page.Loaded());
  HFONT bold = CreateFontW(-13, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Arial");
  Canvas canvas(10, 10);
  const wchar_t* const texts[] = {
      L"C:\\Program Files (x86)\\Vexlo Software\\PDF Vexlo 20\\Plugins\\component-7.dll",
      L"Main module found: product code {90140000-0011-0000-0000-0000000FF1CE}",
      L"\u00fcn\u00efc\u00f6d\u00e9 \u0141\u00f3d\u017a \u0219i \u0218tefan",  // Latin-1 and Latin Extended
      L"\u0391\u03b8\u03ae\u03bd\u03b1 \u041c\u043e\u0441\u043a\u0432\u0430",           // measured by the system
      L"",
  };
  for (HFONT font : {page.get(), bold}) {
    SelectObject(canvas.dc(), font);
    for (const wchar_t* text : texts) {
      SIZE size{};
      GetTextExtentPoint32W(canvas.dc(), text, int(wcslen(text)), &size);
      EXPECT_EQ(size.cx, TextWidthInOneFont(canvas.dc(), font, text)) << text;
    }
  }
  SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(bold);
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
