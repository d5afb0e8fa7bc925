#include "kit/Css.h"

#include <cctype>

namespace kit {

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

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

std::string JoinMedia(const std::string& outer, const std::string& inner) {
  if (outer.empty()) return inner;
  if (inner.empty()) return outer;
  return "(" + outer + ") and (" + inner + ")";
}

class SheetParser {
 public:
  SheetParser(StyleSheet& sheet) : sheet_(sheet) {}

  void Parse(const std::string& s, const std::string& media, const std::string& styleSet) {
    size_t pos = 0;
    while (pos < s.size()) {
      while (pos < s.size() && (std::isspace(static_cast<unsigned char>(s[pos])) || s[pos] == ';' || s[pos] == '}')) ++pos;
      if (pos >= s.size()) break;
      if (s[pos] == '@') {
        pos = AtRule(s, pos, media, styleSet);
        continue;
      }
      size_t open = s.find('{', pos);
      if (open == std::string::npos) break;
      size_t end = BlockEnd(s, open);
      std::string selectorText = Trim(s.substr(pos, open - pos));
      std::string body = s.substr(open + 1, (end > open + 1 ? end - 1 : open + 1) - (open + 1));
      AddRules(selectorText, body, media, styleSet);
      pos = end;
    }
  }

 private:
  void AddRules(const std::string& selectorText, const std::string& body, const std::string& media,
                const std::string& styleSet) {
    std::vector<Selector> selectors;
    if (!ParseSelectorList(selectorText, selectors)) return;  // the whole rule is dropped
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

  size_t AtRule(const std::string& s, size_t pos, const std::string& media, const std::string& styleSet) {
    size_t nameEnd = pos + 1;
    while (nameEnd < s.size() && (std::isalnum(static_cast<unsigned char>(s[nameEnd])) || s[nameEnd] == '-')) ++nameEnd;
    std::string name = ToLowerAscii(s.substr(pos + 1, nameEnd - pos - 1));
    size_t open = s.find('{', nameEnd);
    size_t semi = s.find(';', nameEnd);
    bool hasBlock = open != std::string::npos && (semi == std::string::npos || open < semi || name == "media" ||
                                                   name == "set" || name == "font-face");
    if (!hasBlock) {
      std::string prelude = Trim(s.substr(nameEnd, (semi == std::string::npos ? s.size() : semi) - nameEnd));
      if (name == "import") {
        std::string url = UrlArgument(prelude);
        std::string rest;
        if (url.empty()) {
          size_t quoteEnd = prelude.find(prelude.empty() ? ' ' : prelude[0], 1);
          url = Unquote(prelude.substr(0, quoteEnd == std::string::npos ? prelude.size() : quoteEnd + 1));
          rest = quoteEnd == std::string::npos ? "" : prelude.substr(quoteEnd + 1);
        } else {
          rest = prelude.substr(prelude.find(')') + 1);
        }
        if (!url.empty()) sheet_.imports.push_back({ResolveUrl(sheet_.url, Widen(url)), JoinMedia(media, Trim(rest))});
      }
      return semi == std::string::npos ? s.size() : semi + 1;
    }
    size_t end = BlockEnd(s, open);
    std::string prelude = Trim(s.substr(nameEnd, open - nameEnd));
    std::string body = s.substr(open + 1, (end > open + 1 ? end - 1 : open + 1) - (open + 1));
    if (name == "media") {
      Parse(body, JoinMedia(media, prelude), styleSet);
    } else if (name == "set") {
      Parse(body, media, ToLowerAscii(prelude));
    } else if (name == "font-face") {
      FontFaceRule face;
      for (const Declaration& declaration : ParseDeclarations(body)) {
        if (declaration.name == "font-family") face.family = ToLowerAscii(Unquote(declaration.value));
        if (declaration.name == "src") {
          std::string url = UrlArgument(declaration.value);
          if (!url.empty()) face.url = ResolveUrl(sheet_.url, Widen(url));
        }
      }
      if (!face.family.empty() && !face.url.empty()) sheet_.fontFaces.push_back(face);
    }
    return end;
  }

  StyleSheet& sheet_;
};

bool EvaluateTerm(std::string term, const std::map<std::wstring, std::wstring>& vars) {
  term = Trim(term);
  while (term.size() >= 2 && term.front() == '(' && term.back() == ')') term = Trim(term.substr(1, term.size() - 2));
  if (term.empty()) return true;
  std::string lower = ToLowerAscii(term);
  if (lower.rfind("not ", 0) == 0) return !EvaluateTerm(term.substr(4), vars);
  if (lower.rfind("only ", 0) == 0) return EvaluateTerm(term.substr(5), vars);
  size_t op = term.find_first_of("=!:<>");
  if (op == std::string::npos) {
    if (lower == "screen" || lower == "all") return true;
    if (lower == "print" || lower == "speech" || lower == "handheld") return false;
    auto found = vars.find(Widen(Trim(term)));
    return found != vars.end() && !found->second.empty() && found->second != L"0" && found->second != L"false";
  }
  std::string name = Trim(term.substr(0, op));
  bool negate = term[op] == '!';
  size_t valueStart = op + 1;
  while (valueStart < term.size() && (term[valueStart] == '=')) ++valueStart;
  std::string value = Unquote(term.substr(valueStart));
  auto found = vars.find(Widen(name));
  bool equal = found != vars.end() && ToLowerAscii(found->second) == ToLowerAscii(Widen(value));
  return negate ? !equal : equal;
}

std::vector<std::string> SplitTop(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  int depth = 0;
  size_t start = 0;
  std::string lower = ToLowerAscii(text);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    if (depth == 0 && lower.compare(i, separator.size(), separator) == 0) {
      out.push_back(text.substr(start, i - start));
      i += separator.size() - 1;
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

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
    if (colon == std::string::npos) continue;
    Declaration declaration;
    declaration.name = ToLowerAscii(Trim(item.substr(0, colon)));
    declaration.value = Trim(item.substr(colon + 1));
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
  std::string utf8 = Narrow(text);
  SheetParser(sheet).Parse(StripComments(utf8), std::string(), std::string());
}

bool EvaluateMedia(const std::string& condition, const std::map<std::wstring, std::wstring>& vars) {
  if (Trim(condition).empty()) return true;
  for (const std::string& alternative : SplitTop(condition, ",")) {
    bool all = true;
    for (const std::string& term : SplitTop(alternative, " and "))
      if (!EvaluateTerm(term, vars)) {
        all = false;
        break;
      }
    if (all) return true;
  }
  return false;
}

std::string UrlArgument(const std::string& value) {
  std::string lower = ToLowerAscii(value);
  size_t start = lower.find("url(");
  if (start == std::string::npos) return {};
  size_t end = value.find(')', start + 4);
  if (end == std::string::npos) return {};
  return Unquote(value.substr(start + 4, end - start - 4));
}

}  // namespace kit
