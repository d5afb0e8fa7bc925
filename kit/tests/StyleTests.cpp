// Style sheets, the cascade and restyling of the kit on documents built without a window, and
// hostile input: sheets, font files, and element handles used after their element was freed.
#include "kit/Css.h"
#include "kit/FontFile.h"
#include "kit/Handles.h"
#include "kit/HtmlParser.h"
#include "kit/Kit.h"
#include "kit/Selector.h"
#include "kit/Style.h"
#include "kit/SystemFonts.h"
#include "kit/tests/ParsedPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace kit;

namespace {

// Callback for KitSelectByCss. It writes the element it is handed through found, which must point
// at a KitElement, and answers TRUE. The caller starts found at null, so a query that reports
// nothing leaves it null.
BOOL CALLBACK KeepFirst(KitElement element, LPVOID found) {
  *static_cast<KitElement*>(found) = element;
  return TRUE;
}

// A parsed page with one author sheet, its styles computed.
struct StyledPage : ParsedPage {
  // ParsedPage has already parsed the HTML and attached the sheet by the time this body runs.
  // Computing styles here gives every element a style, so helpers can read node->style at once.
  StyledPage(const std::wstring& html, const std::wstring& css) : ParsedPage(html, css) { ComputeStyles(doc); }

  // The first element that matches, found by the kit's own selector query.
  KitNode* Element(const char* selector) {
    KitElement found = nullptr;
    // EXPECT rather than ASSERT, because this helper returns a value; a failing query is recorded
    // and the test goes on.
    EXPECT_EQ(KitOk, KitSelectByCss(HandleOf(doc.root), selector, KeepFirst, &found)) << selector;
    KitNode* node = NodeOf(found);
    if (!node) ADD_FAILURE() << "no element matches " << selector;
    // With no match the root is handed back, so callers that dereference the result do not crash;
    // the failure recorded above is what reports the problem.
    return node ? node : doc.root;
  }

  // Changes state bits as the view does: the bits, then the restyle of what they reach.
  void SetState(const char* selector, UINT set, UINT clear) {
    KitNode* node = Element(selector);
    // The old bits are kept so OnStateChanged can see which bits flipped.
    UINT before = node->state;
    // Set is applied before clear, so a bit named in both ends up cleared. For example, state
    // Hover with set Focus and clear Hover becomes Focus alone.
    node->state = (node->state | set) & ~clear;
    // Marks the nodes the flipped bits can reach; ComputeStyles below then restyles what was
    // marked.
    OnStateChanged(node, before, node->state);
    ComputeStyles(doc);
  }

  // The RGB of the first match's computed color. It reflects the last ComputeStyles, so callers
  // restyle before reading.
  COLORREF Color(const char* selector) { return Element(selector)->style->color.rgb; }
};

}  // namespace

// --- Media conditions ------------------------------------------------------------------------

TEST(KitMedia, ConditionsParseIntoExpressions) {
  // The variables the conditions below test. As the cases show, "wide" holding 1 reads as true and
  // "off" holding 0 reads as false: "(print, wide) and off" fails only because of off.
  const std::map<std::wstring, std::wstring> vars{{L"locale", L"ja"}, {L"wide", L"1"}, {L"off", L"0"}};
  struct Case {
    const char* condition;
    bool holds;
  } cases[] = {
      {"", true},
      {"screen", true},
      {"print", false},
      {"only screen and (locale == \"ja\")", true},
      {"(locale == \"ja\") and (screen)", true},
      {"((locale: ja)) and ((wide))", true},
      {"locale != ja", false},
      {"not (locale == 'en')", true},
      {"not screen", false},
      {"print, locale=ja", true},
      {"print, locale=en", false},
      {"(print, wide) and off", false},
      {"locale == 'ja, and en'", false},
      {"unknown", false},
      {"locale ==", false},
      {"(locale == ja", false},
      {"locale == ja)", false},
      {"screen and", false},
  };
  // As the table shows, an empty condition holds, a comma reads as "or", a quoted value keeps its
  // comma inside, and an unknown name fails. Any unbalanced bracket or dangling operator makes the
  // whole condition fail.
  for (const Case& c : cases) EXPECT_EQ(c.holds, EvaluateMedia(c.condition, vars)) << c.condition;
}

TEST(KitMedia, NestedBlocksApplyWhenEveryEnclosingConditionHolds) {
  // The outer screen block holds, so only its inner locale test decides p. The print block never
  // holds, so its nested screen block cannot style span. The @set rule sits inside a screen block
  // and is used by i through style-set.
  const wchar_t* css =
      L"p, div, span { color: black }"
      L"@media screen { @media (locale == \"ja\") and (screen) { p { color: red } } div { color: blue } }"
      L"@media print { @media screen { span { color: red } } }"
      L"@media screen { @set s { :root { color: green } } } i { style-set: s }";
  struct Case {
    const wchar_t* locale;
    COLORREF p, div, span;
  } cases[] = {
      {L"ja", RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 0, 0)},
      {L"en", RGB(0, 0, 0), RGB(0, 0, 255), RGB(0, 0, 0)},
  };
  for (const Case& c : cases) {
    // A fresh page each round, styled in its constructor before the locale below is set.
    StyledPage page(L"<body><p>a</p><div>b</div><span>c</span><i>d</i></body>", css);
    page.doc.mediaVars[L"locale"] = c.locale;
    // Clearing built, invalidating from the root and computing again is how the new locale value
    // is made to reach the styles.
    page.doc.styles->built = false;
    InvalidateStyle(page.doc.root);
    ComputeStyles(page.doc);
    EXPECT_EQ(c.p, page.Color("p")) << c.locale;
    EXPECT_EQ(c.div, page.Color("div")) << c.locale;
    EXPECT_EQ(c.span, page.Color("span")) << c.locale;
    // The set's :root rule gives i green for both locales, since its enclosing block tests only
    // screen.
    EXPECT_EQ(RGB(0, 128, 0), page.Color("i")) << c.locale;
  }
}

// --- Font families ------------------------------------------------------------------------------

TEST(KitFontFamily, TheFirstSuppliedOrInstalledFamilyOfTheListWins) {
  // Relies on fonts installed on the test machine; the ASSERTs stop the test when the environment
  // differs, instead of failing the cases below.
  ASSERT_TRUE(IsSystemFontFamily(L"Liberation Sans"));  // installed with the test system's packages
  ASSERT_FALSE(IsSystemFontFamily(L"No Such Family"));
  struct Case {
    const char* list;
    const wchar_t* family;
  } cases[] = {
      {"'No Such Family', 'Page Sans', 'Liberation Sans'", L"Page Sans"},
      {"\"No Such Family\", liberation sans, 'Page Sans'", L"liberation sans"},
      {"Liberation Sans, 'Page Sans'", L"Liberation Sans"},
      {"No Such Family, Other Missing", L"No Such Family"},
  };
  for (const Case& c : cases) {
    StyledPage page(L"<body><p>x</p></body>", Widen(std::string("p { font-family: ") + c.list + " }"));
    // A family supplied by the page, keyed in lower case and mapped to an installed face. The
    // cases show that "Page Sans", however it is quoted, matches it.
    page.doc.fonts[L"page sans"] = L"Open Sans";
    page.doc.styles->built = false;
    InvalidateStyle(page.doc.root);
    ComputeStyles(page.doc);
    // The winner keeps the spelling the list gave it, as in the lower-case second case. When
    // nothing in the list is supplied or installed, as in the last case, the first family of the
    // list is kept.
    EXPECT_EQ(c.family, page.Element("p")->style->fontFamily) << c.list;
  }
  // Generic names stand for an installed font.
  for (const char* generic : {"serif", "monospace", "sans-serif", "system-ui"}) {
    // A missing family comes first and the generic name second, so the result can only come from
    // the generic.
    StyledPage page(L"<body><p>x</p></body>", Widen(std::string("p { font-family: No Such Family, ") + generic + " }"));
    EXPECT_TRUE(IsSystemFontFamily(page.Element("p")->style->fontFamily)) << generic;
  }
}

// --- Hostile sheets ----------------------------------------------------------------------------

TEST(KitHostileSheets, DeepNestingAndUnclosedBlocksEndCleanly) {
  // Each prefix below repeats its opener this many times, giving 100000 levels of nesting or
  // brackets.
  const int depth = 100000;
  std::wstring media, sets, braces, brackets;
  for (int i = 0; i < depth; ++i) {
    media += L"@media screen {";
    sets += L"@set s { ";
    braces += L"{";
    brackets += L"(";
  }
  struct Case {
    std::wstring css;
    // The number of rules each sheet must keep, counting the div rule only where the text after
    // the nesting is still reached.
    size_t rules;
  } cases[] = {
      {media + L"p { color: red }" + std::wstring(depth, L'}') + L" div { color: blue }", 2},
      {media + L"p { color: red }", 1},  // never closed
      {sets + L"p { color: red }", 1},
      {L"p " + braces + L" color: red", 1},
      {L"@media " + brackets + L"screen { p { color: red } } div { color: blue }", 2},
      {L"@font-face " + braces, 0},
      {std::wstring(depth, L'}') + L"p { color: red }", 1},
  };
  // For every sheet, including those cut off mid-block, ApplyingMediaBlocks must return exactly
  // one flag per media block.
  for (size_t i = 0; i < std::size(cases); ++i) {
    StyleSheet sheet;
    ParseStyleSheet(cases[i].css, L"/hostile.css", sheet);
    EXPECT_EQ(cases[i].rules, sheet.rules.size()) << "case " << i;
    std::vector<bool> applying = ApplyingMediaBlocks(sheet, {});
    EXPECT_EQ(sheet.mediaBlocks.size(), applying.size());
  }
  // The innermost of the nested blocks holds when all round it hold.
  StyleSheet nested;
  ParseStyleSheet(cases[0].css, L"/hostile.css", nested);
  ASSERT_EQ(size_t(depth), nested.mediaBlocks.size());
  // The p rule indexes its innermost block, depth - 1, while the div rule after all the closing
  // braces has media -1, outside any block.
  EXPECT_EQ(depth - 1, nested.rules[0].media);
  EXPECT_EQ(-1, nested.rules[1].media);
  // The innermost flag holds only because every enclosing screen block holds too.
  EXPECT_TRUE(ApplyingMediaBlocks(nested, {}).back());
  // Brackets nested too deep make a condition that never holds.
  StyleSheet bracketed;
  ParseStyleSheet(cases[4].css, L"/hostile.css", bracketed);
  ASSERT_EQ(1u, bracketed.mediaBlocks.size());
  // Case 4 opens 100000 brackets before screen. Its one block is kept but evaluates false, while
  // the div rule after it still counts.
  EXPECT_FALSE(ApplyingMediaBlocks(bracketed, {})[0]);
}

// --- Hostile font files ------------------------------------------------------------------------

namespace {

// Writes the low 16 bits of value big-endian, as font files store them: 0x1234 puts 0x12 at at and
// 0x34 at at + 1. Any higher bits are dropped.
void PutU16(std::vector<BYTE>& out, size_t at, uint32_t value) {
  out[at] = BYTE(value >> 8);
  out[at + 1] = BYTE(value);
}
// Two big-endian halves, high half first: 0x00010000 gives the bytes 00 01 00 00.
void PutU32(std::vector<BYTE>& out, size_t at, uint32_t value) {
  PutU16(out, at, value >> 16);
  PutU16(out, at + 2, value & 0xFFFF);
}

// A font file of one table, "name", holding one record: the Windows family name "Vexlo Sans".
// Offsets: table directory at 0, name table at 28, its record at 34, its string at 46.
std::vector<BYTE> NameOnlyFont() {
  const std::wstring family = L"Vexlo Sans";
  // 46 bytes of headers and one record, then 10 UTF-16 units, for 66 bytes in all. They are zero
  // until written, so fields left unset read as zero.
  std::vector<BYTE> font(46 + family.size() * 2);
  PutU32(font, 0, 0x00010000);  // TrueType outlines
  PutU16(font, 4, 1);           // one table
  // The directory's one entry starts at 12, after the 12-byte header. Its tag is at 12, its offset
  // at 20 and its length at 24.
  std::memcpy(&font[12], "name", 4);
  PutU32(font, 12 + 8, 28);  // offset
  // 66 - 28 = 38 bytes: the name table runs to the end of the file.
  PutU32(font, 12 + 12, uint32_t(font.size() - 28));
  PutU16(font, 28 + 2, 1);   // one record
  // Relative to the name table: 28 + 18 = 46, just past the 6-byte table header and the one
  // 12-byte record.
  PutU16(font, 28 + 4, 18);  // strings follow the record
  PutU16(font, 34, 3);       // Windows
  PutU16(font, 34 + 2, 1);   // Unicode BMP
  PutU16(font, 34 + 4, 0x409);
  PutU16(font, 34 + 6, 1);   // family
  // The string's length in bytes, 20. At +10 comes its offset from the string area, 0.
  PutU16(font, 34 + 8, uint32_t(family.size() * 2));
  PutU16(font, 34 + 10, 0);
  // Each character is stored as one big-endian 16-bit unit.
  for (size_t i = 0; i < family.size(); ++i) PutU16(font, 46 + i * 2, family[i]);
  return font;
}

// Returns the whole file, or an empty vector when the file cannot be opened, is empty or is read
// short. Callers take empty as failure.
std::vector<BYTE> FileBytes(const wchar_t* path) {
  std::vector<BYTE> bytes;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (bytes.empty() || !ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) || read != bytes.size()) bytes.clear();
  CloseHandle(file);
  return bytes;
}

}  // namespace

TEST(KitFontFile, FamilyNameOfRealAndCraftedFonts) {
  // The crafted file must yield exactly its one family name.
  EXPECT_EQ(L"Vexlo Sans", FontFamilyName(NameOnlyFont().data(), NameOnlyFont().size()));
  struct RealFont {
    const wchar_t* path;
    const wchar_t* family;
  } real[] = {
      {L"Z:\\usr\\share\\fonts\\truetype\\open-sans\\OpenSans-Regular.ttf", L"Open Sans"},
      {L"Z:\\usr\\share\\fonts\\truetype\\liberation2\\LiberationSans-Regular.ttf", L"Liberation Sans"},
  };
  for (const RealFont& font : real) {
    std::vector<BYTE> bytes = FileBytes(font.path);
    // ASSERT, since an empty vector means the file was missing or unreadable, and the name check
    // would then mean nothing.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(font.family, FontFamilyName(bytes.data(), bytes.size()));
  }
}

TEST(KitFontFile, TruncatedAndOverflowingFontsGiveNoName) {
  const std::vector<BYTE> good = NameOnlyFont();
  // Cut anywhere, the file names nothing (and nothing past its end is read).
  for (size_t length = 0; length < good.size(); ++length) {
    // Every proper prefix of the 66-byte file, from 0 to 65 bytes. An empty cut is passed as a
    // null pointer.
    std::vector<BYTE> cut(good.begin(), good.begin() + length);
    EXPECT_EQ(L"", FontFamilyName(cut.empty() ? nullptr : cut.data(), cut.size())) << "length " << length;
  }
  // A null pointer with a nonzero size must also give no name.
  EXPECT_EQ(L"", FontFamilyName(nullptr, 100));
  // Offsets and counts that point past the end, or wrap a 32-bit sum back into the file.
  struct Field {
    // Each case overwrites one field, 32 bits wide or 16 as wide says. It may also change a second
    // field, so the reader cannot stop early at the good record.
    size_t at;
    uint32_t value;
    bool wide;
    size_t hideAt;  // a field that makes the reader go on looking (0: none)
    uint32_t hideValue;
  } fields[] = {
      {4, 0xFFFF, false, 12, 0x6E616D66},   // tables past the directory; the only one is not "name"
      {12 + 8, 0xFFFFFFF0, true, 0, 0},     // name table offset: +6 wraps to the start
      {12 + 8, 0xFFFFFFFF, true, 0, 0},
      {12 + 8, 0xFFFFFFFD, true, 0, 0},     // +2 is the last byte of the address space
      {12 + 8, 0x7FFFFFFF, true, 0, 0},
      {28 + 2, 0xFFFF, false, 34, 1},       // records past the table; the only one is not Windows'
      {28 + 4, 0xFFFF, false, 0, 0},        // strings past the end
      {34 + 8, 0xFFFF, false, 0, 0},        // string length
      {34 + 10, 0xFFFE, false, 0, 0},       // string offset
  };
  for (const Field& field : fields) {
    // Each case starts from an intact copy, so only its own fields differ.
    std::vector<BYTE> bad = good;
    if (field.wide) PutU32(bad, field.at, field.value);
    else PutU16(bad, field.at, field.value);
    // Offset 12 is the directory entry's 4-byte tag, so it takes a 32-bit write; the other hidden
    // fields are 16 bits.
    if (field.hideAt == 12) PutU32(bad, field.hideAt, field.hideValue);
    else if (field.hideAt) PutU16(bad, field.hideAt, field.hideValue);
    EXPECT_EQ(L"", FontFamilyName(bad.data(), bad.size())) << "field at " << field.at;
  }
}

// --- Element handles ----------------------------------------------------------------------------

TEST(KitHandles, AHandleOfAFreedElementAnswersBadElement) {
  KitElement parent = nullptr, child = nullptr;
  ASSERT_EQ(KitOk, KitNewElement("div", L"x", &parent));
  ASSERT_EQ(KitOk, KitNewElement("span", nullptr, &child));
  ASSERT_EQ(KitOk, KitInsertChild(child, parent, KitAppendIndex));
  // After the insert the caller's reference can go, because the tree keeps child alive.
  ASSERT_EQ(KitOk, KitReleaseElement(child));  // the parent holds it now
  KitElement found = nullptr;
  ASSERT_EQ(KitOk, KitChildElement(parent, 0, &found));
  // Asking the parent for its child gives back the very handle created earlier, not a new one.
  EXPECT_EQ(child, found);  // one element, one handle
  ASSERT_EQ(KitOk, KitReleaseElement(parent));  // frees both

  // Many elements come and go after, so the freed slots are used again.
  for (int round = 0; round < 3; ++round) {
    // 15000 creations in all, so the slots of the freed pair are handed out again. The stale
    // handles must still not reach the new occupants.
    std::vector<KitElement> others(5000);
    for (KitElement& other : others) ASSERT_EQ(KitOk, KitNewElement("p", nullptr, &other));
    for (KitElement other : others) ASSERT_EQ(KitOk, KitReleaseElement(other));
  }
  const char* tag = nullptr;
  UINT count = 0;
  // Every call on a stale handle, whether it reads or writes, answers KitBadElement.
  // KitElementMatches has no error code and answers false.
  for (KitElement stale : {parent, child}) {
    EXPECT_EQ(KitBadElement, KitElementTag(stale, &tag));
    EXPECT_EQ(KitBadElement, KitRetainElement(stale));
    EXPECT_EQ(KitBadElement, KitReleaseElement(stale));
    EXPECT_EQ(KitBadElement, KitChildCount(stale, &count));
    EXPECT_EQ(KitBadElement, KitPutAttribute(stale, "id", L"x"));
    EXPECT_FALSE(KitElementMatches(stale, "p"));
  }
  // Values that were never handles.
  for (uintptr_t made : {uintptr_t(1), uintptr_t(0x12345678), ~uintptr_t(0)})
    EXPECT_EQ(KitBadElement, KitElementTag(reinterpret_cast<KitElement>(made), &tag)) << made;
  EXPECT_EQ(KitBadElement, KitElementTag(nullptr, &tag));
}

// --- Restyle after a state change ---------------------------------------------------------------

TEST(KitRestyle, AncestorStateRestylesDescendantsWithoutARuleOfItsOwn) {
  // .box sits two levels above #deep, and #out is outside it. The focus rule reaches only the
  // direct child section.
  StyledPage page(L"<body><div class=box><section><p id=deep>x</p></section></div><p id=out>y</p></body>",
                  L"p { color: black } .box:hover p { color: red } .box:focus > section { color: blue }");
  // p has no rule of its own that tests hover, so only marking from the ancestor can turn #deep
  // red.
  page.SetState(".box", KitStateHover, 0);
  EXPECT_EQ(RGB(255, 0, 0), page.Color("#deep"));
  EXPECT_EQ(RGB(0, 0, 0), page.Color("#out"));
  // Focus is set and hover cleared in one change: #deep must lose red, and section must gain blue.
  page.SetState(".box", KitStateFocus, KitStateHover);
  EXPECT_EQ(RGB(0, 0, 0), page.Color("#deep"));
  EXPECT_EQ(RGB(0, 0, 255), page.Color("section"));
  // With the last bit cleared, section goes back to black.
  page.SetState(".box", 0, KitStateFocus);
  EXPECT_EQ(RGB(0, 0, 0), page.Color("section"));
}

TEST(KitRestyle, SiblingStateRestylesFollowingSiblingsAndTheirSubtrees) {
  // #before precedes a and must never change. #next is a's adjacent sibling. #later, and the u
  // inside it, are reached only through ~.
  StyledPage page(L"<body><b id=before>0</b><a>1</a><b id=next>2</b><i>3</i><b id=later><u>4</u></b></body>",
                  L"a:hover + b { color: red } a:checked ~ b u { color: blue }");
  // The + rule reaches #next only. #later stays black because the hover rule is adjacent-only, and
  // #before stays black because it precedes a.
  page.SetState("a", KitStateHover, 0);
  EXPECT_EQ(RGB(255, 0, 0), page.Color("#next"));
  EXPECT_EQ(RGB(0, 0, 0), page.Color("#later"));
  EXPECT_EQ(RGB(0, 0, 0), page.Color("#before"));
  // Checked is set and hover cleared: #next loses red, and the u inside #later turns blue through
  // the ~ rule.
  page.SetState("a", KitStateChecked, KitStateHover);
  EXPECT_EQ(RGB(0, 0, 0), page.Color("#next"));
  EXPECT_EQ(RGB(0, 0, 255), page.Color("u"));
}

TEST(KitRestyle, MarksOnlyWhatTheRulesLetAStateReach) {
  // Which nodes a change of each bit marks, for a sheet that tests hover on ancestors, checked on
  // siblings and focus only on the element that a rule styles.
  StyledPage page(L"<body><b id=first>0</b><a id=target><i>1</i></a><b id=second><u>2</u></b></body>",
                  L".x:hover p { color: red } .y:checked + b { color: red } a:focus { color: blue }");
  // For each bit, which groups its change is expected to mark: the target's children, the
  // following siblings with their subtrees, and the preceding siblings.
  struct Case {
    UINT bit;
    bool child, following, preceding;
  } cases[] = {
      {KitStateHover, true, false, false},
      {KitStateChecked, false, true, false},
      {KitStateFocus, false, false, false},
      {KitStateDisabled, false, false, false},
  };
  for (const Case& c : cases) {
    // Restyling at the start of each round clears the marks the previous round left.
    ComputeStyles(page.doc);
    KitNode* target = page.Element("#target");
    // The target carries neither class x nor class y, so marking depends on where the sheet tests
    // each bit, not on any rule matching. Hover appears on an ancestor, checked before a +
    // combinator, focus only on the styled element, and disabled nowhere.
    OnStateChanged(target, 0, c.bit);
    // The changed node itself is marked for every bit, even one that no rule tests.
    EXPECT_TRUE(target->styleDirty) << c.bit;
    EXPECT_EQ(c.child, page.Element("i")->styleDirty) << c.bit;
    EXPECT_EQ(c.following, page.Element("#second")->styleDirty) << c.bit;
    EXPECT_EQ(c.following, page.Element("u")->styleDirty) << c.bit;
    EXPECT_EQ(c.preceding, page.Element("#first")->styleDirty) << c.bit;
    // The document's flag is expected to be set exactly when nodes beyond the target are marked.
    EXPECT_EQ(c.child || c.following, page.doc.styleDirty) << c.bit;
  }
}

// --- Lengths at the document's DPI --------------------------------------------------------------

TEST(KitDpi, LengthsBordersAndFontSizesScaleWithTheDocumentDpi) {
  // Lengths in px, dip, in, pt and em, plus percentages, on a box and on the p inside it.
  StyledPage page(L"<body><div id=box><p>x</p></div></body>",
                  L"#box { width: 100px; height: 20dip; margin: 2px 4px; padding-left: 1em; border: 2px solid red;"
                  L" font-size: 16px; line-height: 20px; min-width: 1in; max-height: 30pt }"
                  L" p { font-size: 150%; width: 50%; margin-top: 1em; border-top: thin solid }");
  // At 96 DPI a px is one pixel; at 144 every absolute length is 1.5 times as large. 100px gives
  // 150, 1in gives 96 then 144, and 30pt gives 40 (30 × 96 / 72) then 60.
  struct Expected {
    int dpi;
    float width, height, marginTop, marginRight, paddingLeft, minWidth, maxHeight, pMarginTop;
    int border, fontSize, lineHeight, pFontSize, pBorder;
  } table[] = {
      {96, 100, 20, 2, 4, 16, 96, 40, 24, 2, 16, 20, 24, 1},
      {144, 150, 30, 3, 6, 24, 144, 60, 36, 3, 24, 30, 36, 2},
  };
  for (const Expected& e : table) {
    // The same page is reused. SetDocumentDpi followed by ComputeStyles must replace every length,
    // not only those of nodes some change marked.
    SetDocumentDpi(page.doc, e.dpi);
    ComputeStyles(page.doc);
    const ComputedStyle& box = *page.Element("#box")->style;
    const ComputedStyle& p = *page.Element("p")->style;
    EXPECT_FLOAT_EQ(e.width, box.width.value) << e.dpi;
    EXPECT_FLOAT_EQ(e.height, box.height.value) << e.dpi;
    // Margin index 0 is top and 1 is right; padding index 3 is left. This is the top, right,
    // bottom, left order of CSS shorthands.
    EXPECT_FLOAT_EQ(e.marginTop, box.margin[0].value) << e.dpi;
    EXPECT_FLOAT_EQ(e.marginRight, box.margin[1].value) << e.dpi;
    // 1em is the box's own font size: 16, then 24.
    EXPECT_FLOAT_EQ(e.paddingLeft, box.padding[3].value) << e.dpi;
    EXPECT_FLOAT_EQ(e.minWidth, box.minWidth.value) << e.dpi;
    EXPECT_FLOAT_EQ(e.maxHeight, box.maxHeight.value) << e.dpi;
    EXPECT_EQ(e.border, box.border[0]) << e.dpi;
    EXPECT_EQ(e.fontSize, box.fontSize) << e.dpi;
    EXPECT_EQ(e.lineHeight, box.lineHeight) << e.dpi;
    // 150% of the box's 16 gives 24 at 96 DPI, and 150% of 24 gives 36 at 144. p's 1em margin
    // follows its own font: 24, then 36.
    EXPECT_EQ(e.pFontSize, p.fontSize) << e.dpi;
    EXPECT_FLOAT_EQ(e.pMarginTop, p.margin[0].value) << e.dpi;
    // A thin border is 1 pixel at 96 DPI and 2 at 144.
    EXPECT_EQ(e.pBorder, p.border[0]) << e.dpi;
    // Percentages stay percentages and are not scaled.
    EXPECT_EQ(Length::Percent, p.width.unit) << e.dpi;
    EXPECT_FLOAT_EQ(50, p.width.value) << e.dpi;
    EXPECT_EQ(e.dpi, page.doc.dpi);
  }
}

TEST(KitDpi, ChangingTheDpiRestylesAndRelaysTheWholeDocument) {
  StyledPage page(L"<body><p>x</p></body>", L"p { width: 10px }");
  // Cleared first, so the check below shows that SetDocumentDpi itself sets it.
  page.doc.layoutDirty = false;
  SetDocumentDpi(page.doc, 144);
  EXPECT_TRUE(page.doc.styleDirty);
  EXPECT_TRUE(page.doc.layoutDirty);
  EXPECT_TRUE(page.Element("p")->styleDirty);
  ComputeStyles(page.doc);
  // 10px at 144 DPI: 10 × 144 / 96 = 15.
  EXPECT_FLOAT_EQ(15, page.Element("p")->style->width.value);
  // The root's font (no parent to inherit from) scales too.
  StyledPage bare(L"<body></body>", L"");
  // The sheet is empty, so the root's font comes only from the master sheet: 12px × 192 / 96 = 24.
  SetDocumentDpi(bare.doc, 192);
  ComputeStyles(bare.doc);
  EXPECT_EQ(24, bare.doc.root->style->fontSize);  // the master sheet's 12px
}

// --- Restyle after attribute and tree changes ----------------------------------------------------

namespace {

// Restyles as the window does before it paints: only when the change marked the document.
void Restyle(Document& doc) {
  // Only when marked. A change that forgets to mark the document leaves stale styles, and the
  // test's expectation then fails.
  if (doc.styleDirty) ComputeStyles(doc);
}

// 128 for green matches the CSS named color green.
constexpr COLORREF Black = RGB(0, 0, 0), Red = RGB(255, 0, 0), Blue = RGB(0, 0, 255), Green = RGB(0, 128, 0);

}  // namespace

TEST(KitRestyle, AnAttributeChangeRestylesWhatRulesTestItOn) {
  // Each attribute rule reaches a different relative of the changed element: an adjacent sibling,
  // a descendant of a later sibling, a descendant, and a child.
  StyledPage page(L"<body><b id=before>0</b><a id=a>1</a><p id=next>2</p><i>3</i><p id=later><u>4</u></p>"
                  L"<div id=box><section><span>5</span></section></div></body>",
                  L"p, span, u, b { color: black } .on + p { color: red } [data-mark] ~ p u { color: blue }"
                  L" #box.hot span { color: green } div[title=x] > section { color: red }");
  struct Case {
    const char* element;
    const char* attribute;
    const wchar_t* value;
    const char* dependant;
    COLORREF set, removed;
  } cases[] = {
      {"#a", "class", L"on", "#next", Red, Black},          // a following sibling
      {"#a", "data-mark", L"", "u", Blue, Black},           // inside a later sibling
      {"#box", "class", L"hot", "span", Green, Black},      // a descendant
      {"#box", "title", L"x", "section", Red, Black},       // a child
  };
  // For each case the attribute is set and the dependant checked, then the attribute is removed
  // and the dependant checked again. data-mark is given an empty value, which still makes
  // [data-mark] match.
  for (const Case& c : cases) {
    KitElement element = HandleOf(page.Element(c.element));
    ASSERT_EQ(KitOk, KitPutAttribute(element, c.attribute, c.value)) << c.element << " " << c.attribute;
    Restyle(page.doc);
    EXPECT_EQ(c.set, page.Color(c.dependant)) << c.element << " " << c.attribute;
    // A null value removes the attribute.
    ASSERT_EQ(KitOk, KitPutAttribute(element, c.attribute, nullptr));
    Restyle(page.doc);
    EXPECT_EQ(c.removed, page.Color(c.dependant)) << c.element << " " << c.attribute << " removed";
  }
  // Preceding siblings are never touched by an attribute change.
  ComputeStyles(page.doc);
  ASSERT_EQ(KitOk, KitPutAttribute(HandleOf(page.Element("#a")), "class", L"on"));
  EXPECT_TRUE(page.Element("#next")->styleDirty);
  // #later is expected to be marked too, not only the adjacent #next, while #before, which
  // precedes #a, is not.
  EXPECT_TRUE(page.Element("#later")->styleDirty);
  EXPECT_FALSE(page.Element("#before")->styleDirty);
}

TEST(KitRestyle, InsertingOrRemovingAnElementRestylesTheSiblingsThatDependOnIt) {
  struct Case {
    const wchar_t* css;
    const char* tag;
    const wchar_t* cls;
    UINT index;  // where the new element goes in the list
    const char* dependant;
    COLORREF inserted, removed;
  } cases[] = {
      {L"li:first-child { color: red }", "li", nullptr, 0, "#one", Black, Red},
      {L"li:last-child { color: red }", "li", nullptr, KitAppendIndex, "#two", Black, Red},
      {L"li:first-of-type { color: red }", "li", nullptr, 0, "#one", Black, Red},
      {L"li:last-of-type { color: red }", "li", nullptr, KitAppendIndex, "#two", Black, Red},
      {L".a + li { color: red }", "li", L"a", 0, "#one", Red, Black},
      {L".a ~ li { color: red }", "b", L"a", 0, "#two", Red, Black},
      {L".a ~ li b { color: red }", "b", L"a", 1, "#two b", Red, Black},
  };
  // Each case starts from the two-item list. inserted and removed give the dependant's color with
  // the new element in place, and after it is taken out again.
  for (const Case& c : cases) {
    // The base rule makes unmatched elements black, so each expectation has a known color.
    StyledPage page(L"<body><ul><li id=one>1</li><li id=two><b>2</b></li></ul></body>",
                    std::wstring(L"li, b { color: black } ") + c.css);
    KitElement list = HandleOf(page.Element("ul"));
    KitElement added = nullptr;
    ASSERT_EQ(KitOk, KitNewElement(c.tag, L"new", &added));
    // The class is set before insertion, so the insertion alone has to bring about the restyle.
    if (c.cls) {
      ASSERT_EQ(KitOk, KitPutAttribute(added, "class", c.cls));
    }
    // Index 0 puts the new element before #one, which then loses :first-child. KitAppendIndex puts
    // it after #two, which loses :last-child. Index 1 puts the new b between the items, so the b
    // inside #two follows a .a sibling of its li.
    ASSERT_EQ(KitOk, KitInsertChild(added, list, c.index));
    Restyle(page.doc);
    EXPECT_EQ(c.inserted, page.Color(c.dependant)) << Narrow(c.css);
    ASSERT_EQ(KitOk, KitRemoveFromParent(added));
    Restyle(page.doc);
    EXPECT_EQ(c.removed, page.Color(c.dependant)) << Narrow(c.css) << " removed";
    // The caller still holds its reference from KitNewElement after the removal, and gives it back
    // here.
    EXPECT_EQ(KitOk, KitReleaseElement(added));
  }
  // Emptiness: the list loses its last child and matches ":empty".
  StyledPage page(L"<body><ul><li>1</li></ul></body>", L"ul { color: blue } ul:empty { color: red }");
  // With its only li removed, the list has no children and must match :empty.
  ASSERT_EQ(KitOk, KitRemoveFromParent(HandleOf(page.Element("li"))));
  Restyle(page.doc);
  EXPECT_EQ(Red, page.Color("ul"));
  // Appending HTML gives the list a child again, so :empty stops matching.
  ASSERT_EQ(KitOk, KitPutHtml(HandleOf(page.Element("ul")), reinterpret_cast<const BYTE*>("<li>2</li>"), 9, KitPlaceAppend));
  Restyle(page.doc);
  EXPECT_EQ(Blue, page.Color("ul"));
}

// --- The cache of computed styles ---------------------------------------------------------------

TEST(KitStyleCache, ManyRunTimeStylesLeaveItBoundedAndElementsStyled) {
  std::wstring html = L"<body><p id=churn>x</p>";
  const int kept = 40;
  // 40 spans whose inline widths run from 1px to 40px, each a distinct style.
  for (int i = 0; i < kept; ++i) html += L"<span style='width: " + std::to_wstring(i + 1) + L"px'>s</span>";
  StyledPage page(html + L"</body>", L"span { color: blue }");
  KitElement churn = HandleOf(page.Element("#churn"));
  const int changes = 5000;
  size_t largest = 0;
  // Each round gives #churn a width never used before, from 1000px to 5999px, so every restyle can
  // add a new computed style to the cache.
  for (int i = 0; i < changes; ++i) {
    ASSERT_EQ(KitOk, KitPutRuntimeStyle(churn, "width", (std::to_wstring(1000 + i) + L"px").c_str()));
    Restyle(page.doc);
    // The largest cache size seen after any restyle.
    largest = std::max(largest, page.doc.styles->cache.size());
  }
  // The cache may grow, but not past twice SweepFloor, however many distinct styles come through.
  EXPECT_LE(largest, 2 * StyleEngine::SweepFloor);
  // The last change, 1000 + 4999 = 5999px, is the one in effect.
  EXPECT_FLOAT_EQ(float(1000 + changes - 1), page.Element("#churn")->style->width.value);
  // The styles still in use stayed right through the sweeps.
  int checked = 0;
  // The spans' parent is walked in order, skipping p. The nth span must have width n and the
  // sheet's blue, so the sweeps neither dropped nor mixed up styles still in use.
  for (KitNode* child : page.Element("span")->parent->children) {
    if (child->tag != "span") continue;
    ++checked;
    EXPECT_FLOAT_EQ(float(checked), child->style->width.value);
    EXPECT_EQ(Blue, child->style->color.rgb);
  }
  EXPECT_EQ(kept, checked);
  // A full restyle after the sweeps gives the same styles.
  InvalidateStyle(page.doc.root);
  ComputeStyles(page.doc);
  EXPECT_FLOAT_EQ(float(1000 + changes - 1), page.Element("#churn")->style->width.value);
  // The last child of body is the 40th span, so its width is 40.
  EXPECT_FLOAT_EQ(float(kept), page.Element("span:last-child")->style->width.value);
}

// --- The interface's answers to bad input -------------------------------------------------------

TEST(KitInterface, AnOptionValueNoIntHoldsGivesAnErrorCode) {
  struct Case {
    const char* value;
    KitResult result;
    UINT type;
    int number;
  } cases[] = {
      {"99999999999", KitFailed, KitTypeUndefined, 0},
      {"2147483648", KitFailed, KitTypeUndefined, 0},
      {"-2147483649", KitFailed, KitTypeUndefined, 0},
      {"99999999999999999999999999", KitFailed, KitTypeUndefined, 0},
      {"2147483647", KitOk, KitTypeInt, 2147483647},
      {"-2147483648", KitOk, KitTypeInt, INT_MIN},
      {"+12", KitOk, KitTypeInt, 12},
      {"12a", KitOk, KitTypeString, 0},
      {"-", KitOk, KitTypeString, 0},
  };
  // Values beyond int range, even by one at either end, fail with KitFailed and leave the type
  // undefined. The limits themselves parse, a leading plus is accepted, and text with a non-digit,
  // or a lone minus, is kept as a string.
  for (const Case& c : cases) {
    KitElement select = nullptr;
    ASSERT_EQ(KitOk, KitNewElement("select", nullptr, &select));
    const std::string html = std::string("<option value='") + c.value + "'>x</option>";
    // The option is appended as HTML, and KitControlValue reads the select's value from it.
    ASSERT_EQ(KitOk, KitPutHtml(select, reinterpret_cast<const BYTE*>(html.data()), UINT(html.size()), KitPlaceAppend));
    KitValue value{};
    EXPECT_EQ(c.result, KitControlValue(select, &value)) << c.value;
    EXPECT_EQ(c.type, value.type) << c.value;
    if (c.type == KitTypeInt) {
      EXPECT_EQ(c.number, value.data.intValue) << c.value;
    }
    // The value is freed after each case, whatever its type.
    KitValueFree(&value);
    EXPECT_EQ(KitOk, KitReleaseElement(select));
  }
}

TEST(KitInterface, NestingIsRefusedWhereTheParserStops) {
  KitElement root = nullptr;
  ASSERT_EQ(KitOk, KitNewElement("div", nullptr, &root));
  // A chain down to the deepest level a page may have.
  KitElement deepest = root;
  // Levels 1 to MaxTreeDepth, so deepest ends MaxTreeDepth levels below root, the most a page may
  // have.
  for (int level = 1; level <= MaxTreeDepth; ++level) {
    KitElement child = nullptr;
    ASSERT_EQ(KitOk, KitNewElement("div", nullptr, &child));
    ASSERT_EQ(KitOk, KitInsertChild(child, deepest, KitAppendIndex)) << level;
    ASSERT_EQ(KitOk, KitReleaseElement(child));  // the chain holds it
    deepest = child;
  }
  KitElement extra = nullptr, above = nullptr;
  // extra carries text as its own child; the refusal below concerns only where extra itself would
  // go.
  ASSERT_EQ(KitOk, KitNewElement("b", L"text below is fine", &extra));
  ASSERT_EQ(KitOk, KitNewElement("div", nullptr, &above));
  const BYTE tag[] = "<b>x</b>";
  const BYTE text[] = "x";
  // Under deepest, extra would be one level past the cap.
  EXPECT_EQ(KitBadArgument, KitInsertChild(extra, deepest, KitAppendIndex));
  EXPECT_EQ(KitBadArgument, KitInsertChild(root, above, KitAppendIndex));  // the chain one deeper
  // An element given as HTML under deepest is refused, while plain text is taken.
  EXPECT_EQ(KitBadArgument, KitPutHtml(deepest, tag, sizeof tag - 1, KitPlaceAppend));
  EXPECT_EQ(KitOk, KitPutHtml(deepest, text, sizeof text - 1, KitPlaceAppend));
  // Placed after deepest, the new element sits at deepest's own level, inside the cap.
  EXPECT_EQ(KitOk, KitPutHtml(deepest, tag, sizeof tag - 1, KitPlaceAfter));  // beside it fits
  UINT count = 0;
  ASSERT_EQ(KitOk, KitChildCount(deepest, &count));
  // No elements: the text just appended is not counted, and the refused inserts added nothing.
  EXPECT_EQ(0u, count);
  KitElement parent = nullptr;
  // The refused insert under above left root without a parent.
  ASSERT_EQ(KitOk, KitParentElement(root, &parent));
  EXPECT_EQ(nullptr, parent);
  // A page nested past the cap is parsed to the cap, which the interface then accepts.
  std::string nested;
  // 50 more opening tags than the cap. The call is expected to succeed with the nesting stopped at
  // the cap.
  for (int i = 0; i < MaxTreeDepth + 50; ++i) nested += "<i>";
  ASSERT_EQ(KitOk, KitPutHtml(above, reinterpret_cast<const BYTE*>(nested.data()), UINT(nested.size()), KitPlaceAppend));
  // Releasing the three top elements frees the chain and everything added to it.
  EXPECT_EQ(KitOk, KitReleaseElement(above));
  EXPECT_EQ(KitOk, KitReleaseElement(extra));
  EXPECT_EQ(KitOk, KitReleaseElement(root));
}

// --- Element handles: references and generations ------------------------------------------------

TEST(KitHandles, ReleasingMoreThanWasTakenAnswersBadElementAndTheTreeKeepsItsNode) {
  KitElement parent = nullptr, child = nullptr;
  ASSERT_EQ(KitOk, KitNewElement("div", nullptr, &parent));
  ASSERT_EQ(KitOk, KitNewElement("span", L"x", &child));
  ASSERT_EQ(KitOk, KitInsertChild(child, parent, KitAppendIndex));
  ASSERT_EQ(KitOk, KitReleaseElement(child));
  // The tree's own reference is not the caller's to give back.
  EXPECT_EQ(KitBadElement, KitReleaseElement(child));
  EXPECT_EQ(KitBadElement, KitReleaseElement(child));
  const char* tag = nullptr;
  ASSERT_EQ(KitOk, KitElementTag(child, &tag));
  EXPECT_STREQ("span", tag);
  KitElement found = nullptr;
  ASSERT_EQ(KitOk, KitChildElement(parent, 0, &found));
  EXPECT_EQ(child, found);
  // A borrowed handle may be retained, and released as often as it was.
  ASSERT_EQ(KitOk, KitRetainElement(found));
  ASSERT_EQ(KitOk, KitRetainElement(found));
  EXPECT_EQ(KitOk, KitReleaseElement(found));
  EXPECT_EQ(KitOk, KitReleaseElement(found));
  EXPECT_EQ(KitBadElement, KitReleaseElement(found));
  // Still alive, held by the tree.
  ASSERT_EQ(KitOk, KitElementTag(child, &tag));
  // Freeing the parent frees the child: both handles go stale.
  ASSERT_EQ(KitOk, KitReleaseElement(parent));
  // A second release of the freed parent is refused.
  EXPECT_EQ(KitBadElement, KitReleaseElement(parent));
  EXPECT_EQ(KitBadElement, KitElementTag(child, &tag));
  EXPECT_EQ(KitBadElement, KitRetainElement(child));
}

TEST(KitHandles, ASlotWhoseGenerationsAreUsedUpIsRetiredNotWrapped) {
  // A table with two bits of generation, and freed slots used again at once: a slot serves
  // generations 1 to 3 and is then retired.
  HandleTable table(sizeof(uintptr_t) * 8 - 2, 0);
  // The two elements the table hands out handles for.
  const NodeRef node(NewElement("p"), true), other(NewElement("p"), true);
  std::vector<KitElement> stale;
  // Twelve rounds, each asking for a handle and then forgetting the node. At three generations per
  // slot, they spread over four slots.
  for (int round = 0; round < 12; ++round) {
    KitElement handle = table.Of(node.get());
    ASSERT_NE(nullptr, handle);
    // A fresh handle resolves to its node until Forget.
    EXPECT_EQ(node.get(), table.NodeOf(handle));
    stale.push_back(handle);
    table.Forget(node.get());  // as when the element is freed
  }
  // Handed out after all twelve rounds. It must equal no stale value, so a retired slot never
  // serves again with a wrapped generation.
  KitElement live = table.Of(other.get());
  for (KitElement handle : stale) {
    // Each stale handle resolves to nothing and is refused by Retain and Release.
    EXPECT_EQ(nullptr, table.NodeOf(handle)) << handle;
    EXPECT_NE(live, handle);
    EXPECT_EQ(KitBadElement, table.Retain(handle));
    EXPECT_EQ(KitBadElement, table.Release(handle));
  }
  // A sorted copy, so adjacent_find can spot any value that appears twice.
  std::vector<KitElement> sorted = stale;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));  // no value given twice
  EXPECT_EQ(other.get(), table.NodeOf(live));
  // other is forgotten, as it would be when its element is freed.
  table.Forget(other.get());
}
