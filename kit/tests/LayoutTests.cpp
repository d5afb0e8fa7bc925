// Layout of documents built without a window: hostile nesting of flexible heights ends with every
// level given its share, and a change lays out again only what it touches.
#include "kit/Layout.h"
#include "kit/Style.h"
#include "kit/tests/ParsedPage.h"

#include <gtest/gtest.h>

#include <string>

using namespace kit;

namespace {

// Nested boxes that each take all the height their parent has: without care each level lays its
// child out twice, and 2^depth layouts never end.
std::wstring NestedFlexPage(int depth) {
  std::wstring html = L"<html><body><div class=\"fixed\">";
  for (int i = 0; i < depth; ++i) html += L"<div>";
  html += L"text";
  for (int i = 0; i < depth; ++i) html += L"</div>";
  return html + L"</div></body></html>";
}

TEST(KitLayout, DeeplyNestedFlexHeightsLayOutOnceEach) {
  const std::wstring css =
      L"body { margin: 0; } .fixed { width: 300px; height: 200px; } div div { height: *; padding-top: 1px; }";
  // Shallow first: a level laid out twice shows in its count long before the deep pages would
  // take forever.
  for (int depth : {8, 30, 200}) {
    ParsedPage page(NestedFlexPage(depth), css);
    LayoutDocument(page.doc, 400, 300);
    KitNode* box = page.doc.root;
    int level = -1;  // the fixed box is level 0
    while (box) {
      KitNode* next = nullptr;
      for (KitNode* child : box->children)
        if (child->IsElement() && (child->tag == "div" || child->tag == "body")) next = child;
      if (!next) break;
      box = next;
      if (box->tag != "div") continue;
      ++level;
      ASSERT_EQ(1, BoxOf(box).layouts) << "depth " << depth << " level " << level;
      if (level > 0) {
        EXPECT_EQ(std::max(0, 201 - level), BoxOf(box).height) << "depth " << depth << " level " << level;
      }
    }
    EXPECT_EQ(depth, level);
  }
}

KitNode* FirstElement(KitNode* node, const char* tag, const wchar_t* cls = nullptr) {
  if (node->IsElement() && node->tag == tag && (!cls || (node->Attr("class") && *node->Attr("class") == cls))) return node;
  for (KitNode* child : node->children)
    if (KitNode* found = FirstElement(child, tag, cls)) return found;
  return nullptr;
}

// A change lays out again only the boxes it touches and those whose size or place follow from
// them: a box beside it moves but keeps its inner layout.
TEST(KitLayout, AChangeLaysOutOnlyWhatItTouches) {
  ParsedPage page(L"<html><body><div class=\"a\"><p>one</p></div><div class=\"b\"><p>x</p></div></body></html>",
                      L"body { margin: 0; font: 16px Arial; } p { margin: 0; line-height: 20px; }"
                      L".a { width: 200px; } .b { width: 200px; height: 50px; }");
  LayoutDocument(page.doc, 400, 300);
  KitNode* a = FirstElement(page.doc.root, "div", L"a");
  KitNode* b = FirstElement(page.doc.root, "div", L"b");
  KitNode* insideB = FirstElement(b, "p");
  ASSERT_TRUE(a && b && insideB);
  EXPECT_EQ(20, BoxOf(a).height);
  EXPECT_EQ(20, BoxOf(b).y);
  const int marker = -7;  // a width no layout gives: it stays only where nothing is laid out again
  BoxOf(insideB).width = marker;

  KitNode* p = NewElement("p");
  KitNode* text = NewText(L"two");
  AppendChild(p, text);
  Release(text);
  AppendChild(a, p);
  Release(p);
  LayoutDocument(page.doc, 400, 300);
  EXPECT_EQ(40, BoxOf(a).height);
  EXPECT_EQ(200, BoxOf(FirstElement(a, "p")).width);
  EXPECT_EQ(40, BoxOf(b).y);                   // moved by the change
  EXPECT_EQ(marker, BoxOf(insideB).width);     // not laid out again

  // A new style reaches the box and what is inside it.
  InvalidateStyle(b);
  LayoutDocument(page.doc, 400, 300);
  EXPECT_EQ(200, BoxOf(insideB).width);
}

// Every box of the subtree with its place, size, text lines and inline pieces, one line each.
std::string Geometry(const KitNode* node) {
  std::string out;
  const Box& b = BoxOf(node);
  out += (node->IsElement() ? node->tag : std::string("#text")) + " " + std::to_string(b.x) + "," +
         std::to_string(b.y) + " " + std::to_string(b.width) + "x" + std::to_string(b.height) +
         (b.hidden ? " hidden" : "");
  for (const TextLine& l : b.lines)
    out += " line(" + std::to_string(l.x) + "," + std::to_string(l.y) + " " + std::to_string(l.width) + ")";
  for (const InlineFragment& f : b.fragments)
    out += " piece(" + std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
           std::to_string(f.height) + ")";
  out += "\n";
  for (const KitNode* child : node->children) out += Geometry(child);
  return out;
}

// Measuring a page's widths and the height it needs leaves the window's layout exactly as it was:
// its text lines and the pieces of its inline elements, and so what a later layout keeps of it.
// A box that shrinks to fit measures its content at every layout of its container.
TEST(KitLayout, MeasuringLeavesTheLayoutAlone) {
  ParsedPage page(L"<html><body><p>one <span>two</span> three four five six</p>"
                  L"<div class=\"fit\"><p><span>seven</span> eight</p></div><div class=\"other\">x</div></body></html>",
                  L"body { margin: 0; font: 16px Arial; } p { margin: 0; line-height: 20px; }"
                  L".fit { position: absolute; left: 0; top: 100px; } span { padding: 0 2px; }");
  LayoutDocument(page.doc, 400, 300);
  KitNode* span = FirstElement(page.doc.root, "span");
  KitNode* fit = FirstElement(page.doc.root, "div", L"fit");
  ASSERT_EQ(1u, BoxOf(span).fragments.size());
  ASSERT_EQ(1u, BoxOf(FirstElement(fit, "span")).fragments.size());
  auto geometry = [&] { return Geometry(span->parent) + Geometry(fit); };
  const std::string laidOut = geometry();
  const int spanWidth = BoxOf(span).fragments[0].width;

  int minimum = MinContentWidth(page.doc);
  EXPECT_GT(minimum, 0);
  EXPECT_LT(minimum, spanWidth * 4);  // the longest word, not a whole line
  EXPECT_GE(MinContentHeight(page.doc, 60), 3 * 20);          // narrow: a word or two a line
  EXPECT_EQ(laidOut, geometry());

  // A change beside them: what the layout keeps is still whole.
  KitNode* other = FirstElement(page.doc.root, "div", L"other");
  KitNode* text = NewText(L" more");
  AppendChild(other, text);
  Release(text);
  LayoutDocument(page.doc, 400, 300);
  EXPECT_EQ(laidOut, geometry());
}

}  // namespace
