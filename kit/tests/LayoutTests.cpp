// Layout of documents built without a window: hostile nesting of flexible heights ends, and every
// level of it gets its share.
#include "kit/Css.h"
#include "kit/HtmlParser.h"
#include "kit/Layout.h"
#include "kit/Style.h"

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

struct ParsedDocument {
  Document doc;
  ParsedDocument(const std::wstring& html, const std::wstring& css) {
    doc.root = ParseDocument(html);
    SetDocument(doc.root, &doc);
    auto sheet = std::make_shared<StyleSheet>();
    ParseStyleSheet(css, L"/styles/test.css", *sheet);
    doc.sheets.push_back(sheet);
  }
};

TEST(KitLayout, DeeplyNestedFlexHeightsLayOutOnceEach) {
  const std::wstring css =
      L"body { margin: 0; } .fixed { width: 300px; height: 200px; } div div { height: *; padding-top: 1px; }";
  for (int depth : {30, 200}) {
    ParsedDocument page(NestedFlexPage(depth), css);
    LayoutDocument(page.doc, 400, 300);
    KitNode* box = page.doc.root;
    int level = -1;  // the fixed box is level 0
    while (box) {
      KitNode* next = nullptr;
      for (KitNode* child : box->children)
        if (child->IsElement() && (child->tag == "div" || child->tag == "body")) next = child;
      if (!next) break;
      box = next;
      if (box->tag == "div") ++level;
      if (level > 0) {
        EXPECT_EQ(std::max(0, 201 - level), box->box.height) << "depth " << depth << " level " << level;
      }
    }
    EXPECT_EQ(depth, level);
  }
}

}  // namespace
