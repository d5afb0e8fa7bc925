// Style sheets: the parser of the kit's CSS dialect (style sets with "@set", "@media" on media
// variables, "@font-face", "@import").
#pragma once

#include "kit/Selector.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kit {

struct Declaration {
  std::string name;   // lower case
  std::string value;  // trimmed text, "!important" removed
  bool important = false;
};
using DeclarationList = std::vector<Declaration>;

struct Rule {
  Selector selector;
  std::shared_ptr<const DeclarationList> declarations;
  std::string media;     // condition of the enclosing "@media" blocks; empty: always
  std::string styleSet;  // name of the enclosing "@set"; empty: a document rule
  unsigned order = 0;    // position in its sheet
};

struct FontFaceRule {
  std::string family;  // lower case
  std::wstring url;    // resolved against the sheet
};

struct ImportRule {
  std::wstring url;  // resolved against the sheet
  std::string media;
};

struct StyleSheet {
  std::wstring url;
  std::string media;  // of the link or import that brought it
  std::vector<Rule> rules;
  std::vector<FontFaceRule> fontFaces;
  std::vector<ImportRule> imports;
};

void ParseStyleSheet(const std::wstring& text, const std::wstring& url, StyleSheet& sheet);
DeclarationList ParseDeclarations(const std::string& text);

// "screen", "all", "name == value", "name = 'value'", "(name: value)", "a and b", "a, b".
bool EvaluateMedia(const std::string& condition, const std::map<std::wstring, std::wstring>& vars);

// Text without the white space at its ends; and also without a pair of matching quotes round it.
std::string Trim(const std::string& text);
std::string Unquote(std::string text);

// The argument of url(...), unquoted; empty when the value holds none.
std::string UrlArgument(const std::string& value);

}  // namespace kit
