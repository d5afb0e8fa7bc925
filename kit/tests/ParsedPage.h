// A document parsed from HTML with one author style sheet, as the tests build it without a window.
#pragma once

#include "kit/Css.h"
#include "kit/Dom.h"
#include "kit/HtmlParser.h"

#include <memory>
#include <string>

struct ParsedPage {
  kit::Document doc;

  ParsedPage(const std::wstring& html, const std::wstring& css) {
    doc.root = kit::ParseDocument(html);
    kit::SetDocument(doc.root, &doc);
    auto sheet = std::make_shared<kit::StyleSheet>();
    kit::ParseStyleSheet(css, L"/page.css", *sheet);
    doc.sheets.push_back(sheet);
  }
};
