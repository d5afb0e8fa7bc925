// Parser, selectors, cascade and layout of the kit, on documents built without a window.
#include "kit/Css.h"
#include "kit/HtmlParser.h"
#include "kit/Layout.h"
#include "kit/Selector.h"
#include "kit/Style.h"

#include <gtest/gtest.h>

#include <string>

using namespace kit;

namespace {

// A document parsed from HTML with one style sheet, styled and laid out at a viewport size.
struct TestDocument {
  // The document under test; tests read and set its root, sheets, dirty flags, media variables and
  // built rules directly.
  Document doc;

  // Parses the HTML and ties the tree to doc through SetDocument. A non-empty css becomes one
  // sheet with the address /styles/test.css, so relative urls in it resolve against /styles/, as
  // the import and font tests expect. Styles and layout are not computed here: Style and Rect
  // compute them on first use.
  TestDocument(const std::wstring& html, const std::wstring& css = L"", const std::wstring& media = L"") {
    doc.root = ParseDocument(html);
    SetDocument(doc.root, &doc);
    if (!css.empty()) {
      auto sheet = std::make_shared<StyleSheet>();
      ParseStyleSheet(css, L"/styles/test.css", *sheet);
      sheet->media = Narrow(media);
      doc.sheets.push_back(sheet);
    }
  }

  // 800 by 600 is also the size Rect uses when it has to lay out by itself.
  void Layout(int width = 800, int height = 600) { LayoutDocument(doc, width, height); }

  // Walks the tree depth first in document order and returns the first node that matches any
  // selector of the list. A bad selector or no match is recorded as a test failure, and the root
  // is returned instead of nullptr so the calling test goes on without a crash.
  KitNode* Find(const char* selector) {
    std::vector<Selector> selectors;
    EXPECT_TRUE(ParseSelectorList(selector, selectors)) << selector;
    std::vector<KitNode*> stack{doc.root};
    while (!stack.empty()) {
      KitNode* n = stack.back();
      stack.pop_back();
      for (const Selector& s : selectors)
        if (Matches(s, n, doc.root)) return n;
      // Children are pushed last to first, so the first child is popped next: for children p and
      // span, p and its whole subtree are tried before span.
      stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
    }
    ADD_FAILURE() << "no element matches " << selector;
    return doc.root;
  }

  // Lays out at the default 800x600 only when the layout is dirty, so a test that called Layout
  // with its own size keeps that size. The rectangle is the client origin plus the box size, which
  // includes padding and border: an 880px wide box with a 1px border gives width 882 in the first
  // layout test.
  RECT Rect(const char* selector) {
    if (doc.layoutDirty) Layout();
    KitNode* n = Find(selector);
    POINT p = ClientOrigin(n);
    return {p.x, p.y, p.x + BoxOf(n).width, p.y + BoxOf(n).height};
  }

  // Recomputes styles only when the document marks them dirty, then returns the node's computed
  // style.
  const ComputedStyle& Style(const char* selector) {
    if (doc.styleDirty) ComputeStyles(doc);
    return *Find(selector)->style;
  }
};

// Compares width and height rather than right and bottom, so a failure names the size that is off.
void ExpectRect(const RECT& r, int left, int top, int width, int height) {
  EXPECT_EQ(left, r.left);
  EXPECT_EQ(top, r.top);
  EXPECT_EQ(width, r.right - r.left);
  EXPECT_EQ(height, r.bottom - r.top);
}

}  // namespace

// --- Parser -----------------------------------------------------------------------------------

TEST(KitParser, ReadsXhtmlPageStructure) {
  // The input opens with a byte-order mark, an XML declaration and a doctype, and has a comment in
  // head; the test expects the root element to still be html.
  TestDocument t(
      L"\xFEFF<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"x\">"
      L"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
      L"<title>PDF Vexlo</title><!-- note --></head>"
      L"<body caption-area=\"\"><div class=\"a b\" id=\"x\"><p>One &amp; two</p><br/><select id=\"s\">"
      L"<option value=\"9\">A<option value=\"16\">B</select></div></body></html>");
  EXPECT_EQ("html", t.doc.root->tag);
  EXPECT_EQ(L"PDF Vexlo", TextContent(t.Find("title")));
  // The &amp; entity becomes a single ampersand in the text.
  EXPECT_EQ(L"One & two", TextContent(t.Find("p")));
  EXPECT_NE(nullptr, t.Find("body")->Attr("caption-area"));
  KitNode* select = t.Find("#s");
  ASSERT_EQ(2u, select->children.size());  // the second option closes the first
  EXPECT_EQ(L"16", *select->children[1]->Attr("value"));
}

TEST(KitParser, FragmentsWithStrayCharactersAndSurrogateHalves) {
  KitNode* container = NewElement("div");
  // "&" and "<" that start no markup stay text; surrogate halves sent as separate 3-byte
  // sequences join again.
  const char utf8[] = "a & b < c<br>\xED\xA0\xBD\xED\xB8\x80 <b>x</b> &lt;y&gt; &#x41;";
  // sizeof counts the array's terminating NUL, so one is subtracted to decode only the bytes
  // written.
  ParseFragmentInto(container, DecodeUtf8(reinterpret_cast<const BYTE*>(utf8), sizeof utf8 - 1));
  std::wstring text = TextContent(container);
  EXPECT_EQ(std::wstring(L"a & b < c\n\xD83D\xDE00 x <y> A"), text);
  // find returning 0 means the serialized output begins with this text; what follows is not
  // checked. On output the bare & and < are escaped again and br is written self-closed.
  EXPECT_EQ(0u, SerializeHtml(container, false).find(L"a &amp; b &lt; c<br />\xD83D\xDE00 <b>x</b>"));
  Release(container);
}

TEST(KitParser, DecodeUtf8GivesReplacementForEachBadByte) {
  struct Case {
    std::string bytes;
    std::wstring text;
  };
  const Case cases[] = {
      {"", L""},
      {"\xEF\xBB\xBF" "ab", L"ab"},                               // a leading byte-order mark goes
      {"a\xEF\xBB\xBF", L"a\xFEFF"},                              // elsewhere it is a character
      {"\xC3\xA9\xE2\x82\xAC", L"\xE9\x20AC"},                    // two and three bytes
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},                      // four bytes: a surrogate pair
      {"\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},                      // U+10FFFF, the last one
      {"\xF4\x90\x80\x80", L"\xFFFD"},                            // above U+10FFFF
      {"a\xE2\x82", L"a\xFFFD\xFFFD"},                            // cut short at the end
      {"\xE2\x82" "b", L"\xFFFD\xFFFD" L"b"},                     // cut short by an ASCII byte
      {"\x80" "a\xBF", L"\xFFFD" L"a\xFFFD"},                     // stray continuation bytes
      {"\xF8\x88\x80\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},  // no five-byte forms
  };
  for (const Case& c : cases) {
    // The length comes from the std::string, not from a NUL search, so each case is decoded
    // exactly as listed.
    std::wstring text = DecodeUtf8(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(c.text, text) << testing::PrintToString(c.bytes);
  }
}

TEST(KitParser, UnclosedAndMismatchedTagsDoNotLoseContent) {
  KitNode* container = NewElement("div");
  // Holds an unclosed p followed by another p, an end tag with no open span, and a p end tag
  // inside a div; only the text and its order are checked, not the tree that results.
  ParseFragmentInto(container, L"<p>one<p>two</span><div>three</p></div>four");
  EXPECT_EQ(L"onetwothreefour", TextContent(container));
  Release(container);
}

// --- Selectors --------------------------------------------------------------------------------

TEST(KitSelectors, MatchTable) {
  TestDocument t(
      L"<body><div class=\"main top\" id=\"m\"><p class=\"path\" data=\"v\">x</p><span><button id=\"b\" "
      L"type=\"checkbox\">c</button></span></div><ul><li>1</li><li id=\"l2\">2</li></ul></body>");
  struct Case {
    const char* selector;
    const char* target;
    bool matches;
  };
  // Each row pairs a selector with the element it is tried on. li:first-child fails on #l2 because
  // it is the second li; "p, #b" matches #b through its second selector; p::before does not match
  // the p element itself.
  const Case cases[] = {
      {"p", "p", true},
      {".path", "p", true},
      {"p.path", "p", true},
      {"div.main.top", "#m", true},
      {"div.main.other", "#m", false},
      {"#m p", "p", true},
      {"#m > p", "p", true},
      {"#m > button", "#b", false},
      {"#m button", "#b", true},
      {"body > div > span > button", "#b", true},
      {"[data]", "p", true},
      {"[data='v']", "p", true},
      {"[data=\"w\"]", "p", false},
      {"button[type=checkbox]", "#b", true},
      {"li:first-child", "#l2", false},
      {"li:last-child", "#l2", true},
      {"li + li", "#l2", true},
      {"*", "#b", true},
      {"button:checked", "#b", false},
      {"p, #b", "#b", true},
      {"p::before", "p", false},
  };
  for (const Case& c : cases) {
    std::vector<Selector> list;
    ASSERT_TRUE(ParseSelectorList(c.selector, list)) << c.selector;
    bool any = false;
    // A selector list matches when any of its selectors matches, which the comma row relies on.
    for (const Selector& s : list) any |= Matches(s, t.Find(c.target), t.doc.root);
    EXPECT_EQ(c.matches, any) << c.selector;
  }
  std::vector<Selector> bad;
  // A combinator with nothing after it and an unclosed attribute bracket are both rejected.
  EXPECT_FALSE(ParseSelectorList("div >", bad));
  EXPECT_FALSE(ParseSelectorList("[x", bad));
}

TEST(KitSelectors, StatePseudoClassesFollowStateBits) {
  TestDocument t(L"<body><button id=\"b\">x</button></body>");
  KitNode* button = t.Find("#b");
  const char* selectors[] = {":hover", ":active", ":focus", ":disabled", ":checked"};
  const UINT bits[] = {KitStateHover, KitStateActive, KitStateFocus, KitStateDisabled, KitStateChecked};
  // Each pseudo-class is checked with no state bit set and then with only its own bit, so a match
  // that ignored the bit or read another bit would fail.
  for (int i = 0; i < 5; ++i) {
    std::string selector = std::string("button") + selectors[i];
    button->state = 0;
    EXPECT_FALSE(MatchesText(selector, button)) << selector;
    button->state = bits[i];
    EXPECT_TRUE(MatchesText(selector, button)) << selector;
  }
  // :enabled must fail when only the disabled bit is set.
  button->state = KitStateDisabled;
  EXPECT_FALSE(MatchesText("button:enabled", button));
}

// --- Style sheets and cascade -----------------------------------------------------------------

TEST(KitCascade, SpecificityOrderInlineAndInheritance) {
  // The rules are ordered so that order alone would pick the wrong one: the class rule follows the
  // id rule, and p.x follows "div p.x", which has one more type selector. The last div rule sets
  // weight, size 14px, line height 18px and family through the font shorthand.
  TestDocument t(L"<body><div class=\"c\" id=\"d\"><p class=\"x\" style=\"font-size: 20px\">t</p></div></body>",
                 L"div { color: red; } #d { color: #00ff00; } .c { color: blue; }"
                 L" p { color: black; } div p.x { color: rgb(1, 2, 3); } p.x { color: white; }"
                 L" div { font: bold 14px/18px 'Segoe UI', Arial; }");
  EXPECT_EQ(RGB(0, 255, 0), t.Style("#d").color.rgb);        // id beats class and type
  EXPECT_EQ(RGB(1, 2, 3), t.Style("p").color.rgb);           // more specific beats later
  EXPECT_EQ(20, t.Style("p").fontSize);                      // inline style wins
  EXPECT_EQ(700, t.Style("p").fontWeight);                   // inherited
  // 18 comes from the /18px part of the font shorthand.
  EXPECT_EQ(18, t.Style("#d").lineHeight);
  // The first family of the list is kept, without its quotes.
  EXPECT_EQ(L"Segoe UI", t.Style("#d").fontFamily);
}

// The rules inside @set thin apply only to an element whose style-set is thin and to its
// descendants, with :root standing for that element itself; the attribute selector on the select
// assigns the set.
TEST(KitCascade, StyleSetsApplyBelowTheirOwner) {
  TestDocument t(L"<body><select id=\"s\" type=\"select-dropdown\"><option>a</option></select><option id=\"o\">b</option></body>",
                 L"@set thin { :root { behavior: dropdown-select; border: 1px solid #999; flow: horizontal; }"
                 L"  option { color: #666666; } option:current { background-color: #cde6f7; } }"
                 L" select[type='select-dropdown'] { style-set: thin; width: 270px; }");
  ComputeStyles(t.doc);
  const ComputedStyle& select = *t.Find("#s")->style;
  EXPECT_EQ("thin", select.styleSet);
  // Index 0 of border and borderColor is the first side, set by the border shorthand in the set's
  // :root rule.
  EXPECT_EQ(1, select.border[0]);
  EXPECT_EQ(RGB(0x99, 0x99, 0x99), select.borderColor[0].rgb);
  EXPECT_EQ(Flow::Horizontal, select.flow);
  EXPECT_EQ(RGB(0x66, 0x66, 0x66), t.Find("#s")->children[0]->style->color.rgb);
  EXPECT_NE(RGB(0x66, 0x66, 0x66), t.Find("#o")->style->color.rgb);  // outside the set
}

// Bare media types give screen true and print false. A comparison with a variable is accepted with
// ==, with =, or inside parentheses with a colon, and quoted or not. An unknown variable makes the
// comparison false, as the last check with no variables shows.
TEST(KitCascade, MediaConditionsOnMediaVariables) {
  std::map<std::wstring, std::wstring> vars{{L"locale", L"ja"}};
  EXPECT_TRUE(EvaluateMedia("screen", vars));
  EXPECT_FALSE(EvaluateMedia("print", vars));
  EXPECT_TRUE(EvaluateMedia("locale == \"ja\"", vars));
  EXPECT_TRUE(EvaluateMedia("locale=ja", vars));
  EXPECT_FALSE(EvaluateMedia("locale == \"en\"", vars));
  EXPECT_TRUE(EvaluateMedia("(locale: ja)", vars));
  EXPECT_FALSE(EvaluateMedia("locale == 'ja'", {}));

  TestDocument t(L"<body><p>x</p></body>", L"p { font-family: Arial; } @media locale == 'ja' { p { font-family: Meiryo; } }");
  EXPECT_EQ(L"Arial", t.Style("p").fontFamily);
  t.doc.mediaVars[L"locale"] = L"ja";
  // After the media variable changes, the test clears the built rule set and invalidates the
  // root's style, so Style computes again with the @media block now true.
  t.doc.styles->built = false;
  InvalidateStyle(t.doc.root);
  EXPECT_EQ(L"Meiryo", t.Style("p").fontFamily);
}

TEST(KitCascade, DialectValuesAndUrlsResolveAgainstTheSheet) {
  // The sheet mixes dialect values: 100%% and * are both read as flex lengths, 100%% as 1.0;
  // max-intrinsic is a unit of its own; and 28dip gives 28. The padding and margin arrays run top,
  // right, bottom, left, so padding[1] is the right side, 10, and margin[3] the left, 28.
  TestDocument t(L"<body><div id=\"d\">x</div></body>",
                 L"@import url(other.css) screen; @font-face { font-family: 'Segoe UI Light'; src: url(../fonts/segoeuil.ttf); }"
                 L" #d { width: 100%%; height: *; min-width: max-intrinsic; padding: 0 10px; margin-left: 28dip;"
                 L" background: url(../images/close-btn.png) no-repeat 0 -22px; vertical-scrollbar: my-v-scrollbar; behavior: path; }");
  const StyleSheet& sheet = *t.doc.sheets[0];
  ASSERT_EQ(1u, sheet.imports.size());
  // other.css resolves against the sheet's own address, /styles/test.css.
  EXPECT_EQ(L"/styles/other.css", sheet.imports[0].url);
  ASSERT_EQ(1u, sheet.fontFaces.size());
  EXPECT_EQ(L"/fonts/segoeuil.ttf", sheet.fontFaces[0].url);
  // The family name is stored lower-cased and without quotes.
  EXPECT_EQ("segoe ui light", sheet.fontFaces[0].family);
  const ComputedStyle& s = t.Style("#d");
  EXPECT_EQ(Length::Flex, s.width.unit);
  EXPECT_FLOAT_EQ(1.0f, s.width.value);
  EXPECT_EQ(Length::Flex, s.height.unit);
  EXPECT_EQ(Length::MaxIntrinsic, s.minWidth.unit);
  EXPECT_EQ(28, int(s.margin[3].value));
  EXPECT_EQ(10, int(s.padding[1].value));
  EXPECT_EQ(L"/images/close-btn.png", s.backgroundImage);
  EXPECT_EQ(BackgroundRepeat::NoRepeat, s.backgroundRepeat);
  // backgroundPosition[1] is the vertical offset, the value after 0 in the shorthand.
  EXPECT_EQ(-22, int(s.backgroundPosition[1].value));
  EXPECT_EQ("my-v-scrollbar", s.verticalScrollbar);
  EXPECT_EQ("path", s.behavior);
}

// The relative part is joined to the base's directory, ".." removes one segment and "." is
// dropped; an http base keeps its scheme and host, and a drive-letter path is returned unchanged.
TEST(KitCascade, UrlResolution) {
  EXPECT_EQ(L"/styles/popup.css", ResolveUrl(L"/", L"styles/popup.css"));
  EXPECT_EQ(L"/fonts/a.ttf", ResolveUrl(L"/styles/x.css", L"../fonts/a.ttf"));
  EXPECT_EQ(L"/images/dropdown/a.png", ResolveUrl(L"/styles/x.css", L"../images/./dropdown/a.png"));
  EXPECT_EQ(L"http://h/b/c.png", ResolveUrl(L"http://h/a/x.css", L"../b/c.png"));
  EXPECT_EQ(L"C:\\a.png", ResolveUrl(L"/", L"C:\\a.png"));
}

// --- Layout -----------------------------------------------------------------------------------

TEST(KitLayout, FixedBoxesMarginsPaddingBordersAndAutoCentering) {
  // .main is 880x579 inside a 1px border, so its box is 882x581 at the origin, since body has no
  // margin. .center is 700 plus 5px padding a side, 710 wide and 432 high; its top is main's 1px
  // border plus its 10px margin, 11, and its auto side margins split the 170 free pixels, giving
  // left 1 + 85 = 86. .content starts 5px further in, at 91,16, and its * height takes .center's
  // 422.
  TestDocument t(L"<body><div class=\"main\"><div class=\"center\"><div class=\"content\"></div></div></div></body>",
                 L"body { margin: 0; } .main { width: 880px; height: 579px; border: 1px solid #aeaeae; }"
                 L" .center { width: 700px; height: 422px; margin: 10px auto 0; padding: 5px; }"
                 L" .content { height: *; }");
  t.Layout(1000, 700);
  ExpectRect(t.Rect(".main"), 0, 0, 882, 581);
  ExpectRect(t.Rect(".center"), 1 + (880 - 710) / 2, 11, 710, 432);
  ExpectRect(t.Rect(".content"), 1 + (880 - 710) / 2 + 5, 16, 700, 422);  // flex height fills
  // Both minimum sizes come out as .main's fixed border box, 882 by 581.
  EXPECT_EQ(882, MinContentWidth(t.doc));
  EXPECT_EQ(581, MinContentHeight(t.doc, 882));
}

TEST(KitLayout, HorizontalFlowWithAutoMarginsAndFlexWidths) {
  TestDocument t(L"<body><div class=\"row\"><p id=\"state\">x</p><button id=\"a\">A</button><button id=\"b\">B</button></div>"
                 L"<div class=\"btns\"><button id=\"y\">Y</button><button id=\"n\">N</button></div>"
                 L"<div class=\"flex\"><div id=\"f1\"></div><div id=\"f2\"></div></div></body>",
                 L"body { margin: 0; } .row, .btns, .flex { width: 400px; height: 44px; flow: horizontal; }"
                 L" button { width: 78px; height: 24px; padding: 0 10px; border: 1px solid #ababab; margin: 0; }"
                 L" #state { margin: 0; width: 50px; } #a { margin-left: auto; }"
                 L" #y { margin-left: auto; } #n { margin-right: auto; }"
                 L" #f1 { width: 1*; } #f2 { width: 3*; height: *; }");
  t.Layout(800, 600);
  ExpectRect(t.Rect("#state"), 0, 0, 50, t.Rect("#state").bottom);
  ExpectRect(t.Rect("#b"), 400 - 100, 0, 100, 26);
  ExpectRect(t.Rect("#a"), 400 - 200, 0, 100, 26);
  // The pair is centred: equal free space left and right.
  RECT y = t.Rect("#y"), n = t.Rect("#n");
  EXPECT_EQ(100, y.left);
  EXPECT_EQ(200, n.left);
  EXPECT_EQ(y.top, 44);
  ExpectRect(t.Rect("#f1"), 0, 88, 100, 0);
  ExpectRect(t.Rect("#f2"), 100, 88, 300, 44);
}

// .top has no position, so .logo and .close place themselves against the root: .logo ignores
// .top's 10px margin, and .close's right offset of 7 is measured from the 900 wide viewport, 900 -
// 7 - 21 = 872. .box is relative, so .inner is placed inside its 2px border: left = box.left + 2 +
// 200 - 10 - 20.
TEST(KitLayout, AbsolutePositionsAgainstPositionedAncestorOrRoot) {
  TestDocument t(L"<body><div class=\"top\"><div class=\"logo\"></div><button class=\"close\"></button></div>"
                 L"<div class=\"box\"><div class=\"inner\"></div></div></body>",
                 L"body { margin: 0; } .top { width: 880px; height: 118px; margin-left: 10px; }"
                 L" .logo { width: 207px; height: 67px; position: absolute; top: 26px; left: 70px; }"
                 L" .close { width: 21px; height: 21px; padding: 0; border: none; position: absolute; top: 7px; right: 7px; }"
                 L" .box { position: relative; margin-left: 100px; width: 200px; height: 100px; border: 2px solid red; }"
                 L" .inner { position: absolute; right: 10px; bottom: 5px; width: 20px; height: 10px; }");
  t.Layout(900, 600);
  ExpectRect(t.Rect(".logo"), 70, 26, 207, 67);
  ExpectRect(t.Rect(".close"), 900 - 7 - 21, 7, 21, 21);
  RECT box = t.Rect(".box");
  ExpectRect(t.Rect(".inner"), box.left + 2 + 200 - 10 - 20, box.top + 2 + 100 - 5 - 10, 20, 10);
}

// At 60px wide, the eight words of #w need at least three 20px lines, and the height must be whole
// lines. The nowrap path keeps a single 20px line however long it is. The centred line's middle
// lies within 2px of 100, half of #c's 200 width.
TEST(KitLayout, LinesWrapAndNoWrapLinesStayOne) {
  TestDocument t(L"<body><div id=\"w\">aaa bbb ccc ddd eee fff ggg hhh</div><p class=\"path\">C:\\a very long path\\with "
                 L"many words\\that would wrap\\file.txt</p><div id=\"c\">x</div></body>",
                 L"body { margin: 0; } div, p { font: 14px Arial; line-height: 20px; margin: 0; }"
                 L" #w { width: 60px; } p.path { width: 60px; white-space: nowrap; overflow: hidden;"
                 L" text-overflow: ellipsis; behavior: path; } #c { text-align: center; width: 200px; }");
  t.Layout();
  RECT w = t.Rect("#w");
  EXPECT_GE(w.bottom - w.top, 3 * 20);
  EXPECT_EQ(0, (w.bottom - w.top) % 20);
  EXPECT_EQ(20, t.Rect("p.path").bottom - t.Rect("p.path").top);
  const TextLine& centred = BoxOf(t.Find("#c")->children[0]).lines.at(0);
  EXPECT_NEAR(100, centred.x + centred.width / 2, 2);
}

// #a is collapsed, so its box is hidden and takes no height, and #b starts at 0. #b is only hidden
// and keeps its 10px, so #c starts at 10.
TEST(KitLayout, CollapseTakesNoSpaceHiddenKeepsIt) {
  TestDocument t(L"<body><div id=\"a\"></div><div id=\"b\"></div><div id=\"c\"></div></body>",
                 L"body { margin: 0; } div { height: 10px; } #a { visibility: collapse; } #b { visibility: hidden; }");
  t.Layout();
  EXPECT_TRUE(BoxOf(t.Find("#a")).hidden);
  EXPECT_EQ(0, t.Rect("#b").top);
  EXPECT_EQ(10, t.Rect("#c").top);
}

// Fifty 18px lines give 900 of content in a list 285 high. The list keeps its set height; the
// bar's 7px width, from the set's .base rule, is taken from the children, 300 - 7 = 293; and the
// furthest scroll is 900 - 285 = 615.
TEST(KitLayout, ScrollContainerKeepsItsHeightAndReservesTheBar) {
  std::wstring lines;
  for (int i = 0; i < 50; ++i) lines += L"<p class=\"path\">C:\\Program Files\\Vexlo\\file" + std::to_wstring(i) + L".dll</p>";
  TestDocument t(L"<body><div class=\"list\">" + lines + L"</div></body>",
                 L"body { margin: 0; } .list { width: 300px; height: 285px; overflow-y: auto; vertical-scrollbar: bar; }"
                 L" p { margin: 0; line-height: 18px; white-space: nowrap; overflow: hidden; }"
                 L" @set bar { .base { width: 7px; } .slider { min-height: 17px; } }");
  t.Layout();
  KitNode* list = t.Find(".list");
  EXPECT_EQ(285, BoxOf(list).height);
  EXPECT_TRUE(BoxOf(list).hasScrollbar);
  EXPECT_EQ(50 * 18, BoxOf(list).contentHeight);
  EXPECT_EQ(300 - 7, BoxOf(t.Find("p")).width);
  EXPECT_EQ(50 * 18 - 285, MaxScroll(list));
}

// Five thousand unclosed b tags; the test checks only that parsing and layout return and that the
// single character is still the text of #d.
TEST(KitParser, DeepNestingStaysBounded) {
  std::wstring html;
  for (int i = 0; i < 5000; ++i) html += L"<b>";
  html += L"x";
  TestDocument t(L"<body><div id=\"d\">" + html + L"</div></body>");
  t.Layout();
  EXPECT_EQ(L"x", TextContent(t.Find("#d")));
}

// --- Selector matching on deep and wide trees ---------------------------------------------------

TEST(KitSelectors, AnswersThatNeedAnotherAncestorOrSibling) {
  // Attribute values are unquoted. The div classes alternate x, y, x down to p.y, so ".x > .x
  // span" and ".x .x .x span" fail: no .x div has a .x parent, and there are only two .x
  // ancestors. In the list, ".b ~ .a + #last" holds because li.a directly precedes #last with li.b
  // earlier, while ".b ~ .b ~ #last" fails because only one li has class b.
  TestDocument t(L"<body><div class=x><div class=y><div class=x><p class=y><span id=s>t</span></p></div></div></div>"
                 L"<ul><li class=a>1</li><li class=b>2</li><li>3</li><li class=a>4</li><li id=last>5</li></ul></body>");
  struct Case {
    const char* selector;
    const char* target;
    bool matches;
  } cases[] = {
      {".x > .y span", "#s", true},
      {".y > .x > .y > span", "#s", true},
      {".x .x .x span", "#s", false},
      {".y .x .y span", "#s", true},
      {".x > .x span", "#s", false},
      {".y .y .y span", "#s", false},
      {"body .x .y .x .y span", "#s", true},
      {".a ~ .b ~ li ~ #last", "#last", true},
      {".b ~ .a + #last", "#last", true},
      {".b ~ .b ~ #last", "#last", false},
      {".a + .b ~ .a ~ li", "#last", true},
      {"ul > .a ~ li:last-child", "#last", true},
      {"div ~ ul > li.a + li", "#last", true},
      {"div + div ~ ul li", "#last", false},
  };
  for (const Case& c : cases) {
    std::vector<Selector> list;
    ASSERT_TRUE(ParseSelectorList(c.selector, list)) << c.selector;
    EXPECT_EQ(c.matches, Matches(list[0], t.Find(c.target), t.doc.root)) << c.selector;
  }
}

TEST(KitSelectors, ALongDescendantChainAtTheDeepestNestingFailsWithoutBacktracking) {
  // Each of these would try every way of placing its steps on the ancestors by backtracking.
  std::wstring html = L"<body>";
  // Nests the leaf under MaxTreeDepth divs, so a matcher that retried every placement of the steps
  // would take very long on the failing cases.
  for (int i = 0; i < MaxTreeDepth; ++i) html += L"<div>";
  html += L"<span id=leaf>x</span></body>";
  // Both rules have ten type selectors, so only matching decides between them: the p rule never
  // matches, since there is no p ancestor, and the leaf turns blue.
  TestDocument t(html, L"span { color: black } p div div div div div div div div span { color: red }"
                       L" body div div div div div div div div span { color: blue }");
  KitNode* leaf = t.Find("#leaf");
  struct Case {
    const char* selector;
    bool matches;
  } cases[] = {
      {"p div div div div div div div div span", false},
      {"div div div div div div div div p span", false},
      {"div div div div div div div div div body span", false},
      {"body div div div div div div div div span", true},
      {"html > body div > div div > div span", true},
  };
  // The first three fail because no p is present and body cannot sit below a div; the last two can
  // place each step on some ancestor.
  for (const Case& c : cases) {
    std::vector<Selector> list;
    ASSERT_TRUE(ParseSelectorList(c.selector, list)) << c.selector;
    EXPECT_EQ(c.matches, Matches(list[0], leaf, t.doc.root)) << c.selector;
  }
  EXPECT_EQ(RGB(0, 0, 255), t.Style("#leaf").color.rgb);
}

// The li at index 5000 carries the mark. ".mark ~ li" should make only the items after it red; the
// marked one stays black from the plain li rule.
TEST(KitSelectors, ASiblingRuleOverTenThousandSiblings) {
  const int count = 10000, marked = 5000;
  std::wstring html = L"<body><ul>";
  for (int i = 0; i < count; ++i) html += i == marked ? L"<li class=mark>x</li>" : L"<li>x</li>";
  TestDocument t(html + L"</ul></body>", L"li { color: black } .mark ~ li { color: red }");
  ComputeStyles(t.doc);
  int index = 0;
  for (const KitNode* li : t.Find("ul")->children) {
    if (!li->IsElement()) continue;
    // Any text node is skipped, so index counts only li elements.
    EXPECT_EQ(index > marked ? RGB(255, 0, 0) : RGB(0, 0, 0), li->style->color.rgb) << index;
    ++index;
  }
  // All 10000 items were seen.
  EXPECT_EQ(count, index);
}

// --- Freeing trees ------------------------------------------------------------------------------

TEST(KitDom, FreeingATreeFarDeeperThanAPageDoesNotRecurse) {
  // Built below the interface, which refuses such nesting; a recursive free would run out of stack.
  KitNode* root = NewElement("div");
  // Builds a chain of 200000 elements, alternating b and i, under one div.
  KitNode* deepest = root;
  for (int i = 0; i < 200000; ++i) {
    KitNode* child = NewElement(i % 2 ? "b" : "i");
    AppendChild(deepest, child);
    // The test drops its own hold on each child after appending it; the child stays reachable from
    // its parent, and deepest goes on naming it.
    Release(child);
    deepest = child;
  }
  // HeightOf counts the nodes on the chain, root included, 200001; DepthOf counts the steps from
  // the root to the last node, 200000.
  EXPECT_EQ(200001, HeightOf(root));
  EXPECT_EQ(200000, DepthOf(deepest));
  // Releasing the root alone frees the whole chain; the test passes only if this returns without
  // running out of stack.
  Release(root);
}
