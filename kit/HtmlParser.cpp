/*
 * Turns HTML text into a KitNode tree and back. Parser walks the text once with a cursor, keeping
 * a stack of open elements whose top receives each new node: start tags push, end tags and implied
 * ends pop, and style or script content is taken raw up to its end tag. Text and attribute values
 * pass through DecodeEntities. ParseDocument makes sure an html element is the root, and
 * SerializeHtml writes a tree out with the escapes needed to read it again.
 */
#include "kit/HtmlParser.h"

#include <cwctype>

namespace kit {
namespace {

bool IsVoid(const std::string& tag) {
  static const char* const voids[] = {"br", "img", "input", "meta", "link", "hr", "col", "area",
                                      "base", "param", "source", "wbr", "embed"};
  for (const char* name : voids)
    if (tag == name) return true;
  return false;
}

bool IsRawText(const std::string& tag) { return tag == "style" || tag == "script"; }

// Tags that end an open paragraph.
bool ClosesParagraph(const std::string& tag) {
  static const char* const blocks[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "table",
                                       "form", "pre", "blockquote", "hr", "dl", "section", "header", "footer"};
  for (const char* name : blocks)
    if (tag == name) return true;
  return false;
}

struct Entity {
  const wchar_t* name;
  wchar_t ch;
};
const Entity entities[] = {{L"amp", L'&'},   {L"lt", L'<'},     {L"gt", L'>'},     {L"quot", L'"'},
                           {L"apos", L'\''}, {L"nbsp", 0xA0},   {L"copy", 0xA9},   {L"reg", 0xAE},
                           {L"mdash", 0x2014}, {L"ndash", 0x2013}, {L"hellip", 0x2026}, {L"laquo", 0xAB},
                           {L"raquo", 0xBB}, {L"trade", 0x2122}};

// Writes one code point as UTF-16; 0 and values past U+10FFFF become U+FFFD. For U+1F600, cp -
// 0x10000 = 0xF600, giving the pair D83D (0xD800 + 0x3D) and DE00 (0xDC00 + 0x200).
void AppendCodePoint(std::wstring& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += wchar_t(0xD800 + (cp >> 10));
    out += wchar_t(0xDC00 + (cp & 0x3FF));
  } else {
    out += wchar_t(cp);
  }
}

// Decodes character references; an "&" that starts no known reference stays as it is.
std::wstring DecodeEntities(const wchar_t* begin, const wchar_t* end) {
  std::wstring out;
  out.reserve(end - begin);
  for (const wchar_t* p = begin; p < end; ++p) {
    if (*p != L'&') {
      out += *p;
      continue;
    }
    // The name ends at ';', another '&', white space or the buffer's end, and is at most 11
    // characters, so "&#x10FFFF;" is read while a long run after a stray '&' is not scanned to its
    // end.
    const wchar_t* semi = p + 1;
    while (semi < end && semi - p < 12 && *semi != L';' && *semi != L'&' && !iswspace(*semi)) ++semi;
    if (semi >= end || *semi != L';') {
      out += L'&';
      continue;
    }
    std::wstring name(p + 1, semi);
    bool done = false;
    // Numeric references: "&#233;" and "&#xE9;" both give U+00E9; the rest of the name must be all
    // digits, so "&#12a;" stays literal.
    if (name.size() > 1 && name[0] == L'#') {
      wchar_t* stop = nullptr;
      unsigned long cp = (name[1] == L'x' || name[1] == L'X') ? wcstoul(name.c_str() + 2, &stop, 16)
                                                             : wcstoul(name.c_str() + 1, &stop, 10);
      if (stop && *stop == 0) {
        AppendCodePoint(out, cp);
        done = true;
      }
    } else {
      for (const Entity& entity : entities)
        if (name == entity.name) {
          out += entity.ch;
          done = true;
          break;
        }
    }
    // On success the cursor jumps to the ';'; otherwise only the '&' is written and the characters
    // after it are copied one by one as plain text.
    if (done)
      p = semi;
    else
      out += L'&';
  }
  return out;
}

// The parser's state is the cursor pos_ into s_ and open_, the stack of open elements; open_[0] is
// the container passed in and is never popped, so every node lands somewhere under it.
class Parser {
 public:
  Parser(const std::wstring& text, KitNode* container) : s_(text), root_(container) { open_.push_back(container); }

  // Each pass handles one construct at pos_: a comment skips past "-->", "<!" or "<?" past the
  // next '>', "</" plus a letter is an end tag, '<' plus a letter a start tag, and anything else
  // is text. An unterminated comment consumes the rest of the input.
  void Run() {
    size_t n = s_.size();
    while (pos_ < n) {
      wchar_t c = s_[pos_];
      if (c == L'<' && pos_ + 1 < n) {
        wchar_t next = s_[pos_ + 1];
        if (s_.compare(pos_, 4, L"<!--") == 0) {
          size_t end = s_.find(L"-->", pos_ + 4);
          pos_ = end == std::wstring::npos ? n : end + 3;
          continue;
        }
        if (next == L'!' || next == L'?') {
          size_t end = s_.find(L'>', pos_);
          pos_ = end == std::wstring::npos ? n : end + 1;
          continue;
        }
        if (next == L'/' && pos_ + 2 < n && iswalpha(s_[pos_ + 2])) {
          EndTag();
          continue;
        }
        if (iswalpha(next)) {
          StartTag();
          continue;
        }
      }
      Text();
    }
  }

 private:
  KitNode* Current() const { return open_.back(); }

  void Text() {
    size_t start = pos_;
    // Stepping past the first character before scanning keeps a '<' that began no tag as text and
    // makes the loop always advance.
    ++pos_;  // a lone "<" is text
    while (pos_ < s_.size()) {
      if (s_[pos_] == L'<' && pos_ + 1 < s_.size()) {
        wchar_t next = s_[pos_ + 1];
        if (iswalpha(next) || next == L'!' || next == L'?' || (next == L'/' && pos_ + 2 < s_.size() && iswalpha(s_[pos_ + 2])))
          break;
      }
      ++pos_;
    }
    AddText(DecodeEntities(s_.data() + start, s_.data() + pos_));
  }

  // Text that follows a text node is joined to it, so "a<!--x-->b" gives one node "ab" rather than
  // two.
  void AddText(std::wstring text) {
    if (text.empty()) return;
    KitNode* parent = Current();
    if (!parent->children.empty() && parent->children.back()->kind == NodeKind::Text) {
      parent->children.back()->text += text;
      return;
    }
    KitNode* node = NewText(text);
    AppendChild(parent, node);
    Release(node);
  }

  std::string ReadName() {
    std::string name;
    while (pos_ < s_.size()) {
      wchar_t c = s_[pos_];
      if (iswspace(c) || c == L'>' || c == L'/' || c == L'=' ) break;
      // ASCII letters are lowered and every non-ASCII character becomes '_', so "<DIV>" and
      // "<div>" give the same tag.
      name += char(c < 128 ? std::tolower(int(c)) : '_');
      ++pos_;
    }
    return name;
  }

  void SkipSpace() {
    while (pos_ < s_.size() && iswspace(s_[pos_])) ++pos_;
  }

  void StartTag() {
    ++pos_;  // '<'
    std::string tag = ReadName();
    KitNode* element = NewElement(tag);
    bool selfClosing = false;
    while (pos_ < s_.size()) {
      SkipSpace();
      if (pos_ >= s_.size()) break;
      wchar_t c = s_[pos_];
      if (c == L'>') {
        ++pos_;
        break;
      }
      if (c == L'/') {
        ++pos_;
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == L'>') {
          selfClosing = true;
          ++pos_;
          break;
        }
        continue;
      }
      std::string name = ReadName();
      if (name.empty()) {
        ++pos_;
        continue;
      }
      SkipSpace();
      std::wstring value;
      bool hasValue = false;
      if (pos_ < s_.size() && s_[pos_] == L'=') {
        ++pos_;
        SkipSpace();
        hasValue = true;
        if (pos_ < s_.size() && (s_[pos_] == L'"' || s_[pos_] == L'\'')) {
          wchar_t quote = s_[pos_++];
          size_t end = s_.find(quote, pos_);
          if (end == std::wstring::npos) end = s_.size();
          value = DecodeEntities(s_.data() + pos_, s_.data() + end);
          pos_ = end < s_.size() ? end + 1 : end;
        } else {
          // An unquoted value ends at white space or '>', so in "<a href=x/>" the value is "x/"
          // and the tag is not self-closing.
          size_t start = pos_;
          while (pos_ < s_.size() && !iswspace(s_[pos_]) && s_[pos_] != L'>') ++pos_;
          value = DecodeEntities(s_.data() + start, s_.data() + pos_);
        }
      }
      // Only the first of duplicate attributes is kept; one written without '=' gets an empty
      // value.
      if (!element->Attr(name)) element->attributes.push_back({name, hasValue ? value : std::wstring()});
    }

    // Implied end tags.
    if (ClosesParagraph(tag)) CloseIfOpen("p", true);
    if (tag == "option") CloseIfOpen("option", true);
    if (tag == "li") CloseIfOpen("li", true);

    // Implied ends close only the current element, before the new one is appended: in "<p>a<div>"
    // the div becomes the p's sibling, but in "<p><b>a<div>" the b is current, so the div goes
    // inside it.
    AppendChild(Current(), element);
    Release(element);
    if (selfClosing || IsVoid(tag)) return;
    // Raw text runs to the first "</" whose next letters match the tag case-insensitively, so
    // "</SCRIPT>" closes a script; without one it takes the rest of the input.
    if (IsRawText(tag)) {
      std::wstring closing = L"</" + std::wstring(tag.begin(), tag.end());
      size_t end = pos_;
      for (;;) {
        end = s_.find(L"</", end);
        if (end == std::wstring::npos) {
          end = s_.size();
          break;
        }
        if (ToLowerAscii(s_.substr(end, closing.size())) == closing) break;
        end += 2;
      }
      std::wstring raw = s_.substr(pos_, end - pos_);
      if (!raw.empty()) {
        KitNode* text = NewText(raw);
        AppendChild(element, text);
        Release(text);
      }
      size_t close = s_.find(L'>', end);
      pos_ = close == std::wstring::npos ? s_.size() : close + 1;
      return;
    }
    // Past MaxTreeDepth open elements the new element is still added but not pushed, so what would
    // be its content becomes its following siblings and the depth stays bounded.
    if (open_.size() < size_t(MaxTreeDepth)) open_.push_back(element);  // deeper content becomes siblings
  }

  // Closes the nearest open element with the tag; with nearOnly, only when it is the current one.
  void CloseIfOpen(const std::string& tag, bool nearOnly) {
    // Searches from the top of the stack down to index 1; resize(i) pops the match and everything
    // opened inside it, so "</div>" with a span still open closes both. An end tag matching
    // nothing open is ignored.
    for (size_t i = open_.size(); i-- > 1;) {
      if (open_[i]->tag == tag) {
        open_.resize(i);
        return;
      }
      if (nearOnly) return;
    }
  }

  void EndTag() {
    pos_ += 2;
    std::string tag = ReadName();
    size_t close = s_.find(L'>', pos_);
    pos_ = close == std::wstring::npos ? s_.size() : close + 1;
    if (tag == "br") {  // "</br>" is read as "<br>"
      KitNode* br = NewElement("br");
      AppendChild(Current(), br);
      Release(br);
      return;
    }
    CloseIfOpen(tag, false);
  }

  const std::wstring& s_;
  KitNode* root_;
  size_t pos_ = 0;
  std::vector<KitNode*> open_;
};

// '&', '<' and '>' are always escaped; '"' only inside attribute values, which Serialize always
// wraps in double quotes, so an attribute parsed without a value comes back as name="".
void EscapeInto(std::wstring& out, const std::wstring& text, bool attribute) {
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"':
        if (attribute) {
          out += L"&quot;";
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
}

void Serialize(const KitNode* node, std::wstring& out) {
  if (node->kind == NodeKind::Text) {
    if (node->parent && IsRawText(node->parent->tag))
      out += node->text;
    else
      EscapeInto(out, node->text, false);
    return;
  }
  std::wstring tag(node->tag.begin(), node->tag.end());
  out += L'<';
  out += tag;
  for (const Attribute& attribute : node->attributes) {
    out += L' ';
    out += std::wstring(attribute.name.begin(), attribute.name.end());
    out += L"=\"";
    EscapeInto(out, attribute.value, true);
    out += L'"';
  }
  if (IsVoid(node->tag)) {
    out += L" />";
    return;
  }
  out += L'>';
  for (const KitNode* child : node->children) Serialize(child, out);
  out += L"</" + tag + L">";
}

}  // namespace

std::wstring DecodeUtf8(const BYTE* b, size_t n) {
  std::wstring out;
  out.reserve(n);
  size_t i = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
  while (i < n) {
    BYTE c = b[i];
    if (c < 0x80) {
      out += wchar_t(c);
      ++i;
      continue;
    }
    // The lead byte gives the count of continuation bytes: 0xC0 to 0xDF one, 0xE0 to 0xEF two,
    // 0xF0 to 0xF7 three; a stray continuation byte (0x80 to 0xBF) or 0xF8 and above becomes
    // U+FFFD.
    int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || c >= 0xF8) {
      out += wchar_t(0xFFFD);
      ++i;
      continue;
    }
    // 0x3F >> extra keeps the lead byte's payload bits (5, 4 or 3). For "é" (C3 A9): 0xC3 & 0x1F =
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    unsigned long cp = c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= n || (b[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // A truncated or broken sequence yields one U+FFFD and advances a single byte, so the bytes
    // after the lead are read again on their own.
    if (!ok) {
      out += wchar_t(0xFFFD);
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000)
      AppendCodePoint(out, cp);
    else
      out += wchar_t(cp);  // surrogate halves pass through as units
  }
  return out;
}

KitNode* ParseDocument(const std::wstring& html) {
  KitNode* container = NewElement("#document");
  Parser(html, container).Run();
  // The html element becomes the root; content outside it is moved into it.
  KitNode* htmlElement = nullptr;
  for (KitNode* child : container->children)
    if (child->IsElement() && child->tag == "html") htmlElement = child;
  if (htmlElement) {
    // Retaining before RemoveChild keeps the element alive as the caller's owned reference once
    // the container is released below.
    Retain(htmlElement);
    RemoveChild(htmlElement);
  } else {
    // Without an html element at the top level, all top-level content is moved into a new body
    // under a new html.
    htmlElement = NewElement("html");
    KitNode* body = NewElement("body");
    while (!container->children.empty()) {
      KitNode* child = container->children.front();
      AppendChild(body, child);
    }
    AppendChild(htmlElement, body);
    Release(body);
  }
  Release(container);
  return htmlElement;
}

void ParseFragmentInto(KitNode* parent, const std::wstring& html) { Parser(html, parent).Run(); }

std::wstring SerializeHtml(const KitNode* node, bool outer) {
  std::wstring out;
  if (outer) {
    Serialize(node, out);
  } else {
    for (const KitNode* child : node->children) Serialize(child, out);
  }
  return out;
}

}  // namespace kit
