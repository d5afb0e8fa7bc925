/*
 * Turns style sheet text into rules, media blocks, imports and font faces, and evaluates media
 * conditions against a map of variables. ParseStyleSheet narrows the text and strips comments
 * first; SheetParser then walks the top level once, with a stack of scopes for "@media" and "@set"
 * blocks. Each rule records the media block and style set it was read under. MediaParser builds an
 * expression tree for each condition. ApplyingMediaBlocks evaluates the blocks in the order they
 * were opened, so a nested block can look up whether its outer block applied.
 */
#include "kit/Css.h"

#include <cctype>
#include <cstring>

namespace kit {

// Trims ASCII whitespace only.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Quotes are stripped only when both ends hold the same quote character; "'a\"" comes back
// unchanged.
std::string Unquote(std::string text) {
  text = Trim(text);
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
    return text.substr(1, text.size() - 2);
  return text;
}

namespace {

std::string StripComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
      out += ' ';
      continue;
    }
    if (text[i] == '"' || text[i] == '\'') {  // strings keep their content
      char quote = text[i];
      size_t end = i + 1;
      while (end < text.size() && text[end] != quote && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
      out.append(text, i, std::min(end + 1, text.size()) - i);
      i = end;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Index just after the block that starts at the "{" at open (balanced, strings skipped).
size_t BlockEnd(const std::string& s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      size_t end = s.find(c, i + 1);
      if (end == std::string::npos) return s.size();
      i = end;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return s.size();
}

// Index of the first "{", ";" or "}" from pos outside strings; npos when there is none.
size_t PreludeEnd(const std::string& s, size_t pos) {
  for (size_t i = pos; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      size_t end = s.find(c, i + 1);
      if (end == std::string::npos) return std::string::npos;
      i = end;
    } else if (c == '{' || c == ';' || c == '}') {
      return i;
    }
  }
  return std::string::npos;
}

std::string BlockBody(const std::string& s, size_t open, size_t end) {
  return s.substr(open + 1, (end > open + 1 ? end - 1 : open + 1) - (open + 1));
}

// Reads a sheet in one pass: the blocks of "@media" and "@set" open and close scopes on a stack
// of their own, so nesting costs neither the call stack nor copies of the text.
class SheetParser {
 public:
  explicit SheetParser(StyleSheet& sheet) : sheet_(sheet) {}

  void Parse(const std::string& s) {
    struct Scope {
      int media;
      std::string styleSet;
    };
    std::vector<Scope> scopes{{-1, std::string()}};
    size_t pos = 0;
    while (pos < s.size()) {
      char c = s[pos];
      if (std::isspace(static_cast<unsigned char>(c)) || c == ';') {
        ++pos;
        continue;
      }
      if (c == '}') {  // the end of an at-rule's block; a stray one is dropped
        if (scopes.size() > 1) scopes.pop_back();
        ++pos;
        continue;
      }
      size_t nameEnd = pos;
      std::string name;
      if (c == '@') {
        nameEnd = pos + 1;
        while (nameEnd < s.size() && (std::isalnum(static_cast<unsigned char>(s[nameEnd])) || s[nameEnd] == '-')) ++nameEnd;
        name = ToLowerAscii(s.substr(pos + 1, nameEnd - pos - 1));
      }
      size_t stop = PreludeEnd(s, nameEnd);
      // Trailing text with no "{", ";" or "}" is ignored.
      if (stop == std::string::npos) break;
      std::string prelude = Trim(s.substr(nameEnd, stop - nameEnd));
      const Scope scope = scopes.back();  // a copy: opening a block grows the stack
      // When the prelude ends at "}", pos stays on the brace, so the next turn closes the scope.
      if (s[stop] != '{') {  // a statement: "@import ...;", or text that is no rule
        // An "@import" is taken only outside any @media block. An unknown at-statement, or text
        // with no block, is dropped.
        if (name == "import" && scope.media < 0) Import(prelude);
        pos = s[stop] == ';' ? stop + 1 : stop;
        continue;
      }
      if (name == "media") {
        // Each media block records the index of its enclosing media block. The new scope carries
        // this block's index, so rules and blocks inside it refer to it.
        sheet_.mediaBlocks.push_back({ParseMediaExpression(prelude), scope.media});
        scopes.push_back({int(sheet_.mediaBlocks.size()) - 1, scope.styleSet});
        pos = stop + 1;
        continue;
      }
      if (name == "set") {
        // A set name is lowercased and kept along with the media index of its enclosing scope.
        scopes.push_back({scope.media, ToLowerAscii(prelude)});
        pos = stop + 1;
        continue;
      }
      size_t end = BlockEnd(s, stop);
      if (name == "font-face") FontFace(BlockBody(s, stop, end));
      else if (c != '@') AddRules(prelude, BlockBody(s, stop, end), scope.media, scope.styleSet);
      pos = end;  // other at-rules with a block are skipped whole
    }
  }

 private:
  void AddRules(const std::string& selectorText, const std::string& body, int media, const std::string& styleSet) {
    std::vector<Selector> selectors;
    if (!ParseSelectorList(selectorText, selectors)) return;  // the whole rule is dropped
    // All selectors of one rule share a single declaration list. Each selector gets its own order,
    // its index in the rule list.
    auto declarations = std::make_shared<const DeclarationList>(ParseDeclarations(body));
    for (Selector& selector : selectors) {
      Rule rule;
      rule.selector = std::move(selector);
      rule.declarations = declarations;
      rule.media = media;
      rule.styleSet = styleSet;
      rule.order = unsigned(sheet_.rules.size());
      sheet_.rules.push_back(std::move(rule));
    }
  }

  void Import(const std::string& prelude) {
    std::string url = UrlArgument(prelude);
    std::string rest;
    if (url.empty()) {
      // For a quoted prelude such as "\"a.css\" screen", the matching quote is at 6, the url is
      // a.css and the rest is "screen".
      size_t quoteEnd = prelude.find(prelude.empty() ? ' ' : prelude[0], 1);
      url = Unquote(prelude.substr(0, quoteEnd == std::string::npos ? prelude.size() : quoteEnd + 1));
      rest = quoteEnd == std::string::npos ? "" : prelude.substr(quoteEnd + 1);
    } else {
      rest = prelude.substr(prelude.find(')') + 1);
    }
    if (!url.empty()) sheet_.imports.push_back({ResolveUrl(sheet_.url, Widen(url)), Trim(rest)});
  }

  void FontFace(const std::string& body) {
    FontFaceRule face;
    for (const Declaration& declaration : ParseDeclarations(body)) {
      if (declaration.name == "font-family") face.family = ToLowerAscii(Unquote(declaration.value));
      if (declaration.name == "src") {
        std::string url = UrlArgument(declaration.value);
        if (!url.empty()) face.url = ResolveUrl(sheet_.url, Widen(url));
      }
    }
    // A font face is kept only when it has both a family and a url. A later declaration overwrites
    // an earlier one of the same name.
    if (!face.family.empty() && !face.url.empty()) sheet_.fontFaces.push_back(face);
  }

  StyleSheet& sheet_;
};

// Reads media conditions by recursive descent; brackets nest at most maxDepth deep.
class MediaParser {
 public:
  explicit MediaParser(const std::string& text) : s_(text) {}

  // Any failure or leftover text makes the whole condition Never, which matches nothing.
  MediaExpression Parse() {
    MediaExpression out = Condition(0);
    SkipSpace();
    if (failed_ || pos_ < s_.size()) return Never();
    return out;
  }

 private:
  static constexpr int maxDepth = 32;

  static MediaExpression Never() {
    MediaExpression never;
    never.constant = false;
    return never;
  }

  void SkipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  // Whether the word (a keyword) starts at pos, standing alone.
  bool WordAt(size_t pos, const char* word) const {
    // The match ignores case and needs a space, an opening bracket or the end after the word. So
    // "android" does not start with the word "and".
    size_t length = std::strlen(word);
    if (pos + length > s_.size() || ToLowerAscii(s_.substr(pos, length)) != word) return false;
    return pos + length == s_.size() || std::isspace(static_cast<unsigned char>(s_[pos + length])) || s_[pos + length] == '(';
  }

  bool TakeWord(const char* word) {
    SkipSpace();
    if (!WordAt(pos_, word)) return false;
    pos_ += std::strlen(word);
    return true;
  }

  static MediaExpression Combine(MediaExpression::Kind kind, std::vector<MediaExpression> operands) {
    // A single operand is returned alone, not wrapped in an AllOf or AnyOf.
    if (operands.size() == 1) return std::move(operands[0]);
    MediaExpression out;
    out.kind = kind;
    out.operands = std::move(operands);
    return out;
  }

  // Commas join alternatives with any-of, and "and" joins terms with all-of, so "and" binds
  // tighter than a comma.
  MediaExpression Condition(int depth) {
    std::vector<MediaExpression> alternatives{Alternative(depth)};
    for (SkipSpace(); !failed_ && pos_ < s_.size() && s_[pos_] == ','; SkipSpace()) {
      ++pos_;
      alternatives.push_back(Alternative(depth));
    }
    return Combine(MediaExpression::AnyOf, std::move(alternatives));
  }

  MediaExpression Alternative(int depth) {
    std::vector<MediaExpression> terms{Term(depth)};
    while (!failed_ && TakeWord("and")) terms.push_back(Term(depth));
    return Combine(MediaExpression::AllOf, std::move(terms));
  }

  MediaExpression Term(int depth) {
    // Each "not", "only" and bracket adds one level. Going past maxDepth fails the whole parse.
    if (depth > maxDepth) {
      failed_ = true;
      return Never();
    }
    if (TakeWord("not")) {
      MediaExpression out;
      out.kind = MediaExpression::Not;
      out.operands.push_back(Term(depth + 1));
      return out;
    }
    if (TakeWord("only")) return Term(depth + 1);
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '(') {
      ++pos_;
      MediaExpression inner = Condition(depth + 1);
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ')') failed_ = true;
      else ++pos_;
      return inner;
    }
    return Simple();
  }

  // A keyword, a variable or a comparison: the text up to ",", ")", "(" or a standing "and".
  MediaExpression Simple() {
    size_t begin = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '"' || c == '\'') {
        size_t end = s_.find(c, pos_ + 1);
        if (end == std::string::npos) {
          failed_ = true;
          return Never();
        }
        pos_ = end + 1;
        continue;
      }
      if (c == ',' || c == ')' || c == '(') break;
      if (std::isspace(static_cast<unsigned char>(c))) {
        size_t next = pos_;
        while (next < s_.size() && std::isspace(static_cast<unsigned char>(s_[next]))) ++next;
        if (WordAt(next, "and")) break;
      }
      ++pos_;
    }
    std::string term = Trim(s_.substr(begin, pos_ - begin));
    if (term.empty()) {
      failed_ = true;
      return Never();
    }
    MediaExpression out;
    size_t op = term.find_first_of("=!:");
    size_t quote = term.find_first_of("\"'");
    if (op == std::string::npos || (quote != std::string::npos && quote < op)) {
      std::string lower = ToLowerAscii(term);
      // "screen" and "all" give a default expression. "print", "speech" and "handheld" give Never,
      // so rules under them never apply. Any other word is a variable.
      if (lower == "screen" || lower == "all") return out;
      if (lower == "print" || lower == "speech" || lower == "handheld") return Never();
      out.kind = MediaExpression::Variable;
      out.name = Widen(term);
      return out;
    }
    // "!" gives NotEquals, while "=" and ":" give Equals. Repeated "=" after the operator are
    // skipped, so "a!=b", "a==b" and "a:b" all compare a with b.
    out.kind = term[op] == '!' ? MediaExpression::NotEquals : MediaExpression::Equals;
    out.name = Widen(Trim(term.substr(0, op)));
    size_t valueStart = op + 1;
    while (valueStart < term.size() && term[valueStart] == '=') ++valueStart;
    out.value = Widen(Unquote(term.substr(valueStart)));
    if (out.name.empty()) return Never();
    return out;
  }

  const std::string& s_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

DeclarationList ParseDeclarations(const std::string& rawText) {
  std::string text = StripComments(rawText);
  DeclarationList out;
  size_t pos = 0;
  while (pos < text.size()) {
    // A declaration ends at ";" outside parentheses and strings.
    size_t end = pos;
    int depth = 0;
    while (end < text.size()) {
      char c = text[end];
      if (c == '"' || c == '\'') {
        size_t close = text.find(c, end + 1);
        end = close == std::string::npos ? text.size() : close + 1;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ';' && depth <= 0) break;
      ++end;
    }
    std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = item.find(':');
    // An item without a colon is dropped.
    if (colon == std::string::npos) continue;
    Declaration declaration;
    declaration.name = ToLowerAscii(Trim(item.substr(0, colon)));
    declaration.value = Trim(item.substr(colon + 1));
    // The value is cut at the first "!important", and the flag is set.
    size_t bang = declaration.value.find("!important");
    if (bang != std::string::npos) {
      declaration.important = true;
      declaration.value = Trim(declaration.value.substr(0, bang));
    }
    if (!declaration.name.empty()) out.push_back(declaration);
  }
  return out;
}

void ParseStyleSheet(const std::wstring& text, const std::wstring& url, StyleSheet& sheet) {
  sheet.url = url;
  SheetParser(sheet).Parse(StripComments(Narrow(text)));
}

MediaExpression ParseMediaExpression(const std::string& text) { return MediaParser(text).Parse(); }

bool EvaluateMedia(const MediaExpression& e, const std::map<std::wstring, std::wstring>& vars) {
  switch (e.kind) {
    case MediaExpression::Constant: return e.constant;
    case MediaExpression::Variable: {
      auto found = vars.find(e.name);
      // A variable is true when it is present, non-empty, and neither "0" nor "false". These two
      // strings are compared with case.
      return found != vars.end() && !found->second.empty() && found->second != L"0" && found->second != L"false";
    }
    case MediaExpression::Equals:
    case MediaExpression::NotEquals: {
      auto found = vars.find(e.name);
      // The comparison ignores ASCII case. A missing variable is never equal, so NotEquals is true
      // for it.
      bool equal = found != vars.end() && ToLowerAscii(found->second) == ToLowerAscii(e.value);
      return equal == (e.kind == MediaExpression::Equals);
    }
    case MediaExpression::AllOf:
      for (const MediaExpression& operand : e.operands)
        if (!EvaluateMedia(operand, vars)) return false;
      return true;
    case MediaExpression::AnyOf:
      for (const MediaExpression& operand : e.operands)
        if (EvaluateMedia(operand, vars)) return true;
      return false;
    case MediaExpression::Not: return e.operands.empty() || !EvaluateMedia(e.operands[0], vars);
  }
  return false;
}

bool EvaluateMedia(const std::string& condition, const std::map<std::wstring, std::wstring>& vars) {
  // A blank condition always applies.
  return Trim(condition).empty() || EvaluateMedia(ParseMediaExpression(condition), vars);
}

std::vector<bool> ApplyingMediaBlocks(const StyleSheet& sheet, const std::map<std::wstring, std::wstring>& vars) {
  std::vector<bool> applies(sheet.mediaBlocks.size());
  for (size_t i = 0; i < sheet.mediaBlocks.size(); ++i) {
    const MediaBlock& block = sheet.mediaBlocks[i];
    // An outer block always comes earlier, because blocks are recorded as they open. For example,
    // block 0 "(a)" holding block 1 "(b)", with a=0 and b=1, gives {false, false}.
    bool outer = block.outer < 0 || (size_t(block.outer) < i && applies[size_t(block.outer)]);
    applies[i] = outer && EvaluateMedia(block.condition, vars);
  }
  return applies;
}

std::string UrlArgument(const std::string& value) {
  std::string lower = ToLowerAscii(value);
  size_t start = lower.find("url(");
  if (start == std::string::npos) return {};
  // The closing bracket is searched for in the original text, so the url keeps its case. No "url("
  // or no ")" gives an empty string.
  size_t end = value.find(')', start + 4);
  if (end == std::string::npos) return {};
  return Unquote(value.substr(start + 4, end - start - 4));
}

}  // namespace kit
