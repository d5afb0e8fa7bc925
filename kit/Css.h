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

// A media condition of the kit's dialect: "screen" and "all" hold, "print", "speech" and
// "handheld" do not; a media variable's name holds when it is set to other than "", "0" or
// "false"; "name == value" (also "=", ":", "!=") compares a variable with a value, quoted or not;
// "and", "," (either), "not", "only" and brackets combine them.
struct MediaExpression {
  enum Kind : uint8_t { Constant, Variable, Equals, NotEquals, AllOf, AnyOf, Not };
  Kind kind = Constant;
  bool constant = true;
  std::wstring name, value;
  std::vector<MediaExpression> operands;  // AllOf, AnyOf, Not
};

// A condition that cannot be read (or nests brackets too deep) holds never.
MediaExpression ParseMediaExpression(const std::string& text);
bool EvaluateMedia(const MediaExpression& expression, const std::map<std::wstring, std::wstring>& vars);
// Text parsed and evaluated; an empty text always holds.
bool EvaluateMedia(const std::string& condition, const std::map<std::wstring, std::wstring>& vars);

// An "@media" block of a sheet: its condition and the block it is nested in (-1: none).
struct MediaBlock {
  MediaExpression condition;
  int outer = -1;
};

struct Rule {
  Selector selector;
  std::shared_ptr<const DeclarationList> declarations;
  int media = -1;        // the innermost enclosing "@media" block of its sheet; -1: always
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
  std::vector<MediaBlock> mediaBlocks;  // an outer block comes before the blocks nested in it
  std::vector<FontFaceRule> fontFaces;
  std::vector<ImportRule> imports;
};

// Which of the sheet's media blocks apply: a block applies when its condition and those of
// every block round it hold.
std::vector<bool> ApplyingMediaBlocks(const StyleSheet& sheet, const std::map<std::wstring, std::wstring>& vars);

void ParseStyleSheet(const std::wstring& text, const std::wstring& url, StyleSheet& sheet);
DeclarationList ParseDeclarations(const std::string& text);

// Text without the white space at its ends; and also without a pair of matching quotes round it.
std::string Trim(const std::string& text);
std::string Unquote(std::string text);

// The argument of url(...), unquoted; empty when the value holds none.
std::string UrlArgument(const std::string& value);

}  // namespace kit
