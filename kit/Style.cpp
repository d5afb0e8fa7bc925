/*
 * Computes each element's ComputedStyle from a built-in master sheet, the document's sheets, style
 * sets, the inline style attribute and runtime styles. BuildIndex files every applicable rule
 * under one key of its rightmost compound and records which states, attributes and structural
 * pseudo-classes any rule tests; the On*Changed hooks use those records to mark only the elements
 * whose matches may change. ComputeOne collects candidate rules, matches them, sorts them into
 * cascade order and folds their declarations into one map, which StyleBuilder turns into typed
 * fields on top of inherited values. Finished styles are shared through a cache keyed on
 * everything they depend on, and entries no element still uses are swept. The index must exist
 * before any style is computed, so each entry point that needs it builds it whenever `built` is
 * false.
 */
#include "kit/Style.h"

#include "common/UniqueResource.h"
#include "kit/SystemFonts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

namespace kit {
namespace {

// The lowest layer of the cascade (layer 0 in Match), parsed once by MasterSheet; document and
// style-set rules always sort after it and so override it.
const char* const masterCss = R"CSS(
html, body, div, p, h1, h2, h3, h4, h5, h6, ul, ol, li, form, table, tr, header, footer, section, article,
nav, aside, main, center, pre, blockquote, dl, dt, dd, hr, frameset, widget, popup, caption, fieldset,
address, menu, option { display: block; }
head, script, style, title, meta, link, base, template { display: none; }
html { color: black; font-family: Arial; font-size: 12px; }
body { margin: 0; }
h1 { font-size: 2em; font-weight: bold; margin: 0.4em 0; }
h2 { font-size: 1.5em; font-weight: bold; margin: 0.4em 0; }
h3 { font-size: 1.17em; font-weight: bold; margin: 0.4em 0; }
h4, h5, h6 { font-weight: bold; margin: 0.4em 0; }
b, strong, th { font-weight: bold; }
i, em { font-style: italic; }
u { text-decoration: underline; }
a { color: #0000EE; text-decoration: underline; }
pre { white-space: pre; }
center { text-align: center; }
ul, ol { padding-left: 2em; }
hr { border-top: 1px solid #999; margin: 4px 0; }
img, input, textarea { display: inline-block; }
button { display: inline-block; behavior: button; padding: 2px 6px; border: 1px solid #888;
         text-align: center; white-space: nowrap; vertical-align: middle; }
button[type="checkbox"], input[type="checkbox"] { behavior: checkbox; border: none; background-color: transparent;
         padding: 0 0 0 18px; text-align: left; }
select { display: inline-block; behavior: dropdown-select; border: 1px solid #999; background-color: white;
         flow: horizontal; white-space: nowrap; }
select > caption { display: block; width: *; padding: 1px 2px; overflow: hidden; text-overflow: ellipsis; }
select > button { display: block; width: 16px; height: *; behavior: none; padding: 0; border: none;
                  background-color: transparent; }
option { padding: 1px 4px; white-space: nowrap; }
option:current { background-color: #3399ff; color: white; }
popup { display: block; background-color: white; border: 1px solid #999; }
scrollbar { width: 14px; background-color: #f0f0f0; }
scrollbar > .slider { background-color: #c8c8c8; min-height: 12px; }
scrollbar > .slider:hover { background-color: #a8a8a8; }
scrollbar > .slider:active { background-color: #888888; }
scrollbar > .prev, scrollbar > .next { height: 0; }
)CSS";

struct NamedColor {
  const char* name;
  COLORREF rgb;
};
// Looked up by ParseColor after lowercasing; each name yields an opaque colour (alpha 255).
const NamedColor namedColors[] = {
    {"black", RGB(0, 0, 0)},         {"white", RGB(255, 255, 255)},   {"red", RGB(255, 0, 0)},
    {"green", RGB(0, 128, 0)},       {"blue", RGB(0, 0, 255)},        {"yellow", RGB(255, 255, 0)},
    {"gray", RGB(128, 128, 128)},    {"grey", RGB(128, 128, 128)},    {"silver", RGB(192, 192, 192)},
    {"orange", RGB(255, 165, 0)},    {"navy", RGB(0, 0, 128)},        {"maroon", RGB(128, 0, 0)},
    {"purple", RGB(128, 0, 128)},    {"lime", RGB(0, 255, 0)},        {"aqua", RGB(0, 255, 255)},
    {"teal", RGB(0, 128, 128)},      {"olive", RGB(128, 128, 0)},     {"fuchsia", RGB(255, 0, 255)},
    {"lightgray", RGB(211, 211, 211)}, {"darkgray", RGB(169, 169, 169)}, {"window", RGB(255, 255, 255)},
    {"windowtext", RGB(0, 0, 0)},
};

// Splits on whitespace that is outside quotes and parentheses, so "url(a b.png) no-repeat" gives
// "url(a b.png)" and "no-repeat"; quotes and brackets stay in the tokens, and runs of spaces never
// produce empty tokens.
std::vector<std::string> SplitValues(const std::string& value) {
  std::vector<std::string> out;
  std::string current;
  int depth = 0;
  char quote = 0;
  for (char c : value) {
    if (quote) {
      current += c;
      if (c == quote) quote = 0;
      continue;
    }
    // The opening quote itself is appended at the end of this iteration; from the next character
    // on, everything is copied verbatim until the same quote character closes it.
    if (c == '"' || c == '\'') quote = c;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) out.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// What a length is measured against: the element's font size (already in device pixels) and the
// device pixels per CSS pixel (the document's DPI / 96).
struct Units {
  int fontSize;
  double scale;
};

// Keywords first, then a number with a unit suffix; a bare number counts as CSS pixels. Absolute
// units are scaled to device pixels, so "12pt" at 144 DPI is 12 * 96/72 * 1.5 = 24 px, while "2em"
// with a 14 px font is 28 px with no extra scaling because the font size is already in device
// pixels. On failure out is left untouched, and callers rely on that to keep the previous value.
bool ParseLength(const std::string& raw, Units units, Length& out) {
  std::string text = ToLowerAscii(raw);
  if (text == "auto") return out = {Length::Auto, 0}, true;
  if (text == "none") return out = {Length::None, 0}, true;
  if (text == "max-intrinsic" || text == "max-content") return out = {Length::MaxIntrinsic, 0}, true;
  if (text == "min-intrinsic" || text == "min-content") return out = {Length::MinIntrinsic, 0}, true;
  if (text == "*") return out = {Length::Flex, 1}, true;
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  // No leading number at all, as in "abc": not a length.
  if (end == text.c_str()) return false;
  std::string unit(end);
  // Absolute units, in CSS pixels of 1/96 inch.
  struct AbsoluteUnit {
    const char* name;
    double pixels;
  };
  static const AbsoluteUnit absoluteUnits[] = {
      {"", 1.0}, {"px", 1.0}, {"dip", 1.0}, {"pt", 96.0 / 72.0}, {"in", 96.0}, {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4},
  };
  for (const AbsoluteUnit& absolute : absoluteUnits)
    if (unit == absolute.name) return out = {Length::Px, float(number * absolute.pixels * units.scale)}, true;
  // "*" and "%%" are flex shares, "%%" in hundredths, so "50%%" is a flex of 0.5 while "50%" is a
  // percentage of 50.
  if (unit == "*") out = {Length::Flex, float(number)};
  else if (unit == "%%") out = {Length::Flex, float(number / 100.0)};
  else if (unit == "%") out = {Length::Percent, float(number)};
  else if (unit == "em") out = {Length::Px, float(number * units.fontSize)};
  else if (unit == "ex") out = {Length::Px, float(number * units.fontSize / 2)};
  else return false;
  return true;
}

// Rounds a pixel length to whole device pixels and understands the border keywords thin, medium
// and thick (1, 3 and 5 CSS px, scaled); anything else, including percentages, flex and "auto",
// gives the fallback. At 120 DPI, "2px" is 2.5 and rounds to 3.
int PixelsOf(const std::string& text, Units units, int fallback) {
  Length length;
  if (!ParseLength(text, units, length)) {
    std::string lower = ToLowerAscii(text);
    if (lower == "thin") return int(std::lround(1 * units.scale));
    if (lower == "medium") return int(std::lround(3 * units.scale));
    if (lower == "thick") return int(std::lround(5 * units.scale));
    return fallback;
  }
  return length.unit == Length::Px ? int(std::lround(length.value)) : fallback;
}

// Expands 1 to 4 values to top, right, bottom, left.
std::vector<std::string> FourSides(const std::string& value) {
  // More than four values: the extra ones are ignored; no values gives an empty list, so callers
  // loop zero times.
  std::vector<std::string> parts = SplitValues(value);
  if (parts.empty()) return {};
  if (parts.size() == 1) return {parts[0], parts[0], parts[0], parts[0]};
  if (parts.size() == 2) return {parts[0], parts[1], parts[0], parts[1]};
  if (parts.size() == 3) return {parts[0], parts[1], parts[2], parts[1]};
  return {parts[0], parts[1], parts[2], parts[3]};
}

// Lets Border tell a style word apart from a colour or a width.
bool IsBorderStyle(const std::string& word) {
  static const char* const styles[] = {"none", "hidden", "solid", "dotted", "dashed", "double", "groove", "ridge", "inset", "outset"};
  for (const char* style : styles)
    if (word == style) return true;
  return false;
}

// The index order matches FourSides and the four-element side arrays of ComputedStyle (margin,
// padding, border, offset); other words give -1, which callers test before indexing.
int SideIndex(const std::string& side) {
  if (side == "top") return 0;
  if (side == "right") return 1;
  if (side == "bottom") return 2;
  if (side == "left") return 3;
  return -1;
}

// Declared values after the cascade, by property name.
using Declared = std::map<std::string, std::string>;

// Writes one element's declared values into s_, which already holds the inherited and default
// values; parent_ is null for the root, and the references must outlive the builder, as they do in
// ComputeOne where it is used at once.
class StyleBuilder {
 public:
  StyleBuilder(ComputedStyle& s, const ComputedStyle* parent, const Document& doc, const std::wstring& baseUrl)
      : s_(s), parent_(parent), doc_(doc), baseUrl_(baseUrl) {}

  // The remaining properties go in alphabetical order, which puts each shorthand before its
  // longhands ("border" before "border-top" before "border-top-color"); since Declare has already
  // erased longhands declared before a shorthand, the surviving longhands correctly override it.
  void Apply(const Declared& declared) {
    // Font size first: em units depend on it.
    auto size = declared.find("font-size");
    if (size != declared.end()) FontSize(size->second);
    auto font = declared.find("font");
    if (font != declared.end()) FontShorthand(font->second);
    // Again after the shorthand, so an explicit font-size, which survives in the map only when
    // declared after "font", wins over the shorthand's size.
    if (size != declared.end()) FontSize(size->second);
    for (const auto& entry : declared)
      if (entry.first != "font-size" && entry.first != "font") Property(entry.first, entry.second);
  }

 private:
  int Em() const { return s_.fontSize; }
  // Device pixels per CSS pixel: 144 DPI gives 1.5.
  double Scale() const { return doc_.dpi / 96.0; }
  Units LengthUnits() const { return {s_.fontSize, Scale()}; }

  // Sizes are relative to the parent's font size, or 16 CSS px scaled for the root. With a 12 px
  // parent, "150%" gives 18 and "2em" gives 24; pixel results are at least 1, and unknown keywords
  // leave the size unchanged.
  void FontSize(const std::string& value) {
    int parentSize = parent_ ? parent_->fontSize : int(std::lround(16 * Scale()));
    std::string lower = ToLowerAscii(value);
    if (lower.size() > 1 && lower.back() == '%') {
      s_.fontSize = int(std::lround(std::atof(lower.c_str()) * parentSize / 100.0));
      return;
    }
    Length length;
    if (ParseLength(lower, {parentSize, Scale()}, length) && length.unit == Length::Px) s_.fontSize = std::max(1, int(std::lround(length.value)));
    else if (lower == "small") s_.fontSize = int(std::lround(13 * Scale()));
    else if (lower == "medium") s_.fontSize = int(std::lround(16 * Scale()));
    else if (lower == "large") s_.fontSize = int(std::lround(18 * Scale()));
  }

  // Leading style and weight words, then size with an optional "/line-height", then everything
  // left joined as the family list; "bold 14px/20px Arial" sets weight 700, size 14px, line height
  // 20px and family Arial.
  void FontShorthand(const std::string& value) {
    std::vector<std::string> parts = SplitValues(value);
    size_t i = 0;
    for (; i < parts.size(); ++i) {
      std::string lower = ToLowerAscii(parts[i]);
      if (lower == "bold" || lower == "bolder") s_.fontWeight = 700;
      else if (lower == "normal") continue;
      else if (lower == "italic" || lower == "oblique") s_.italic = true;
      else if (std::isdigit(static_cast<unsigned char>(lower[0])) && lower.find_first_not_of("0123456789") == std::string::npos) s_.fontWeight = std::atoi(lower.c_str());
      else break;
    }
    if (i < parts.size()) {
      std::string sizePart = parts[i];
      size_t slash = sizePart.find('/');
      std::string lineHeight;
      if (slash != std::string::npos) {
        lineHeight = sizePart.substr(slash + 1);
        sizePart = sizePart.substr(0, slash);
      }
      FontSize(sizePart);
      // After FontSize, so an em or unitless line height is measured against the new size.
      if (!lineHeight.empty()) Property("line-height", lineHeight);
      ++i;
    }
    std::string family;
    for (; i < parts.size(); ++i) family += (family.empty() ? "" : " ") + parts[i];
    if (!family.empty()) Property("font-family", family);
  }

  // A side whose value fails to parse keeps its previous length.
  void Box(Length* sides, const std::string& value) {
    std::vector<std::string> four = FourSides(value);
    for (size_t i = 0; i < four.size(); ++i) ParseLength(four[i], LengthUnits(), sides[i]);
  }

  // side is -1 for all four sides. Tokens may come in any order: none or hidden zero the width and
  // end the parse; another style word gives a width of 3 only where the width is still 0, so "1px
  // solid" keeps 1 and "solid 1px" ends at 1 as well; a colour sets the border colour; a width
  // that PixelsOf rejects (fallback -1) is ignored.
  void Border(int side, const std::string& value) {
    for (const std::string& part : SplitValues(value)) {
      std::string lower = ToLowerAscii(part);
      Color color;
      if (IsBorderStyle(lower)) {
        if (lower == "none" || lower == "hidden") {
          if (side < 0) for (int& width : s_.border) width = 0;
          else s_.border[side] = 0;
          return;
        }
        if (side < 0) {
          for (int& width : s_.border)
            if (width == 0) width = 3;
        } else if (s_.border[side] == 0) {
          s_.border[side] = 3;
        }
      } else if (ParseColor(lower, color)) {
        if (side < 0) for (Color& c : s_.borderColor) c = color;
        else s_.borderColor[side] = color;
      } else {
        int width = PixelsOf(lower, LengthUnits(), -1);
        if (width >= 0) {
          if (side < 0) for (int& w : s_.border) w = width;
          else s_.border[side] = width;
        }
      }
    }
  }

  // URL tokens keep their original case for background-image; colours, repeat words and "none" are
  // recognised, and every other token is gathered, in order, into background-position.
  void Background(const std::string& value) {
    std::vector<std::string> positions;
    for (const std::string& part : SplitValues(value)) {
      std::string lower = ToLowerAscii(part);
      Color color;
      if (lower.rfind("url(", 0) == 0) Property("background-image", part);
      else if (lower == "none") s_.backgroundImage.clear();
      else if (IsRepeat(lower)) Property("background-repeat", lower);
      else if (ParseColor(lower, color)) s_.background = color;
      else positions.push_back(lower);
    }
    if (!positions.empty()) {
      std::string joined;
      for (const std::string& p : positions) joined += p + " ";
      Property("background-position", joined);
    }
  }

  static bool IsRepeat(const std::string& word) {
    return word == "repeat" || word == "no-repeat" || word == "repeat-x" || word == "repeat-y" || word == "expand" ||
           word == "stretch";
  }

  // Unknown property names are ignored. For display an unrecognised value keeps the current one,
  // while most other enumerated properties fall back to their default keyword (Visible, Static,
  // Left, Vertical and so on).
  void Property(const std::string& name, const std::string& value) {
    std::string lower = ToLowerAscii(value);
    Color color;
    if (name == "display") {
      // Table and flex layouts are folded into block and inline-block.
      if (lower == "block" || lower == "table" || lower == "table-row" || lower == "flex") s_.display = Display::Block;
      else if (lower == "inline") s_.display = Display::Inline;
      else if (lower == "inline-block" || lower == "inline-table" || lower == "table-cell") s_.display = Display::InlineBlock;
      else if (lower == "none") s_.display = Display::None;
      else if (lower == "list-item") s_.display = Display::ListItem;
    } else if (name == "visibility") {
      s_.visibility = lower == "hidden" ? Visibility::Hidden : lower == "collapse" || lower == "none" ? Visibility::Collapse : Visibility::Visible;
    } else if (name == "position") {
      s_.position = lower == "absolute" ? Position::Absolute : lower == "fixed" ? Position::Fixed
                  : lower == "relative" ? Position::Relative : Position::Static;
    } else if (name == "flow") {
      s_.flow = lower.rfind("horizontal", 0) == 0 || lower == "h-flow" ? Flow::Horizontal : Flow::Vertical;
    } else if (name == "overflow") {
      s_.overflowX = s_.overflowY = OverflowOf(lower);
    } else if (name == "overflow-x") {
      s_.overflowX = OverflowOf(lower);
    } else if (name == "overflow-y") {
      s_.overflowY = OverflowOf(lower);
    } else if (name == "text-align") {
      s_.textAlign = lower == "center" ? TextAlign::Center : lower == "right" ? TextAlign::Right : TextAlign::Left;
    } else if (name == "vertical-align") {
      s_.verticalAlign = lower == "middle" ? VerticalAlign::Middle : lower == "bottom" ? VerticalAlign::Bottom
                       : lower == "top" ? VerticalAlign::Top : VerticalAlign::Baseline;
    } else if (name == "text-overflow") {
      s_.textOverflow = lower == "ellipsis" ? TextOverflow::Ellipsis : lower == "path-ellipsis" ? TextOverflow::PathEllipsis : TextOverflow::Clip;
    } else if (name == "white-space") {
      // pre both keeps spaces and stops wrapping, pre-wrap only keeps spaces, and any other value
      // clears both.
      s_.noWrap = lower == "nowrap" || lower == "pre";
      s_.preserveSpace = lower == "pre" || lower == "pre-wrap";
    } else if (name == "text-decoration") {
      // Any value containing "underline", such as "underline overline", turns it on; every other
      // value turns it off.
      s_.underline = lower.find("underline") != std::string::npos;
    } else if (name == "width") ParseLength(lower, LengthUnits(), s_.width);
    else if (name == "height") ParseLength(lower, LengthUnits(), s_.height);
    else if (name == "min-width") ParseLength(lower, LengthUnits(), s_.minWidth);
    else if (name == "min-height") ParseLength(lower, LengthUnits(), s_.minHeight);
    else if (name == "max-width") ParseLength(lower, LengthUnits(), s_.maxWidth);
    else if (name == "max-height") ParseLength(lower, LengthUnits(), s_.maxHeight);
    else if (name == "margin") Box(s_.margin, lower);
    else if (name == "padding") Box(s_.padding, lower);
    else if (name.rfind("margin-", 0) == 0 && SideIndex(name.substr(7)) >= 0) ParseLength(lower, LengthUnits(), s_.margin[SideIndex(name.substr(7))]);
    else if (name.rfind("padding-", 0) == 0 && SideIndex(name.substr(8)) >= 0) ParseLength(lower, LengthUnits(), s_.padding[SideIndex(name.substr(8))]);
    else if (SideIndex(name) >= 0) ParseLength(lower, LengthUnits(), s_.offset[SideIndex(name)]);
    else if (name == "border") Border(-1, lower);
    else if (name == "border-width") {
      std::vector<std::string> four = FourSides(lower);
      // Each side falls back to its own current width, so an unparsable side keeps its width.
      for (size_t i = 0; i < four.size(); ++i) s_.border[i] = PixelsOf(four[i], LengthUnits(), s_.border[i]);
    } else if (name == "border-color") {
      std::vector<std::string> four = FourSides(lower);
      for (size_t i = 0; i < four.size(); ++i) ParseColor(four[i], s_.borderColor[i]);
    } else if (name == "border-style") {
      std::vector<std::string> four = FourSides(lower);
      // Only none and hidden have an effect here (width 0); other style words do not add a width.
      for (size_t i = 0; i < four.size(); ++i)
        if (four[i] == "none" || four[i] == "hidden") s_.border[i] = 0;
    } else if (name.rfind("border-", 0) == 0) {
      // "border-top-color" gives rest "top-color", side 0 and what "color"; names such as
      // "border-radius" give side -1 and are ignored.
      std::string rest = name.substr(7);
      size_t dash = rest.find('-');
      int side = SideIndex(rest.substr(0, dash));
      if (side >= 0) {
        std::string what = dash == std::string::npos ? "" : rest.substr(dash + 1);
        if (what.empty()) Border(side, lower);
        else if (what == "width") s_.border[side] = PixelsOf(lower, LengthUnits(), s_.border[side]);
        else if (what == "color") ParseColor(lower, s_.borderColor[side]);
        else if (what == "style" && (lower == "none" || lower == "hidden")) s_.border[side] = 0;
      }
    } else if (name == "background") Background(value);
    else if (name == "background-color") {
      if (ParseColor(lower, color)) s_.background = color;
    } else if (name == "background-image") {
      // Uses the original-case value; no url() argument clears the image, and a relative URL
      // resolves against baseUrl_, which ComputeOne sets to the declaring sheet's URL.
      std::string url = UrlArgument(value);
      s_.backgroundImage = url.empty() ? std::wstring() : ResolveUrl(baseUrl_, Widen(url));
    } else if (name == "background-repeat") {
      // Prefix tests let "expand" and "stretch" carry trailing words; anything unrecognised
      // repeats.
      s_.backgroundRepeat = lower == "no-repeat" ? BackgroundRepeat::NoRepeat : lower == "repeat-x" ? BackgroundRepeat::RepeatX
                          : lower == "repeat-y" ? BackgroundRepeat::RepeatY : lower.rfind("expand", 0) == 0 ? BackgroundRepeat::Expand
                          : lower.rfind("stretch", 0) == 0 ? BackgroundRepeat::Stretch : BackgroundRepeat::Repeat;
    } else if (name == "background-position") {
      std::vector<std::string> parts = SplitValues(lower);
      // Keywords first.
      Length x{Length::Px, 0}, y{Length::Px, 0};
      // Four values also give the slice widths for an expanded image, measured in the image's own
      // pixels (scale 1.0); the first two still serve as x and y below.
      if (parts.size() == 4) {  // slices of an expanded image
        for (int i = 0; i < 4; ++i) s_.backgroundBorders[i] = PixelsOf(parts[i], {Em(), 1.0}, 0);  // in the image's own pixels
      }
      if (parts.size() >= 1) KeywordOrLength(parts[0], x);
      if (parts.size() >= 2) KeywordOrLength(parts[1], y);
      // A lone vertical keyword moves to y and centres x: "bottom" gives x 50%, y 100%.
      if (parts.size() == 1 && (parts[0] == "top" || parts[0] == "bottom")) {
        y = x;
        x = {Length::Percent, 50};
      }
      s_.backgroundPosition[0] = x;
      s_.backgroundPosition[1] = y;
    } else if (name == "color") {
      if (ParseColor(lower, color)) s_.color = color;
    } else if (name == "font-family") {
      // Uses the original-case value so that family names keep their case.
      s_.fontFamily = Widen(FirstFamily(value));
    } else if (name == "font-weight") {
      // Numeric weights below 100, and values that do not parse as numbers (atoi gives 0), become
      // 100.
      s_.fontWeight = lower == "bold" || lower == "bolder" ? 700 : lower == "normal" ? 400 : lower == "lighter" ? 300
                    : std::max(100, std::atoi(lower.c_str()));
    } else if (name == "font-style") {
      s_.italic = lower == "italic" || lower == "oblique";
    } else if (name == "line-height") {
      // -1 stands for normal. A bare number or a percentage multiplies the element's font size, so
      // "1.5" with a 12 px font is 18; other values go through PixelsOf and keep the current
      // height when they are not pixel lengths.
      if (lower == "normal") s_.lineHeight = -1;
      else if (lower.find_first_not_of("0123456789.") == std::string::npos) s_.lineHeight = int(std::lround(std::atof(lower.c_str()) * Em()));
      else if (lower.back() == '%') s_.lineHeight = int(std::lround(std::atof(lower.c_str()) * Em() / 100.0));
      else s_.lineHeight = PixelsOf(lower, LengthUnits(), s_.lineHeight);
    } else if (name == "behavior") {
      // Only the first token of the value counts; "none" or an empty value clears the behavior.
      s_.behavior = lower == "none" ? std::string() : SplitValues(lower).empty() ? std::string() : SplitValues(lower)[0];
    } else if (name == "vertical-scrollbar") {
      s_.verticalScrollbar = Unquote(lower);
    }
  }

  // Keywords become percentages of the free space; any other word is parsed as a length, and an
  // unparsable one leaves out as it was.
  void KeywordOrLength(const std::string& word, Length& out) {
    if (word == "left" || word == "top") out = {Length::Percent, 0};
    else if (word == "center") out = {Length::Percent, 50};
    else if (word == "right" || word == "bottom") out = {Length::Percent, 100};
    else ParseLength(word, LengthUnits(), out);
  }

  // Unrecognised words mean Visible.
  static Overflow OverflowOf(const std::string& word) {
    if (word == "hidden" || word == "clip") return Overflow::Hidden;
    if (word == "auto" || word == "scroll-indicator" || word == "hidden-scroll") return Overflow::Auto;
    if (word == "scroll") return Overflow::Scroll;
    return Overflow::Visible;
  }

  // The first family of the list that the document supplies or the system has; else the first.
  std::string FirstFamily(const std::string& list) {
    std::vector<std::string> families;
    std::string current;
    // The appended comma flushes the last name. With "'My Font', sans-serif", a font neither
    // supplied nor installed is skipped, and the generic gives its first installed font.
    for (char c : list + ",") {
      if (c == ',') {
        current = Unquote(current);
        if (!current.empty()) families.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    for (const std::string& family : families) {
      // Document-supplied fonts are keyed by lowercased name, so this test ignores case.
      if (doc_.fonts.count(Widen(ToLowerAscii(family)))) return family;
      if (const char* generic = GenericFamily(family)) return generic;
      if (IsSystemFontFamily(Widen(family))) return family;
    }
    // An empty list falls back to Tahoma; a list with no usable entry falls back to its first
    // name.
    return families.empty() ? "Tahoma" : families[0];
  }

  // The installed font that a generic family name stands for; null for other names.
  static const char* GenericFamily(const std::string& family) {
    struct Generic {
      const char* name;
      std::vector<const char*> fonts;  // in order of preference; the first when none is installed
    };
    static const Generic generics[] = {
        {"sans-serif", {"Tahoma", "Segoe UI", "Arial", "Liberation Sans", "DejaVu Sans"}},
        {"system", {"Tahoma", "Segoe UI", "Arial", "Liberation Sans", "DejaVu Sans"}},
        {"system-ui", {"Tahoma", "Segoe UI", "Arial", "Liberation Sans", "DejaVu Sans"}},
        {"serif", {"Times New Roman", "Liberation Serif", "DejaVu Serif"}},
        {"monospace", {"Courier New", "Consolas", "Liberation Mono", "DejaVu Sans Mono"}},
    };
    std::string lower = ToLowerAscii(family);
    for (const Generic& generic : generics) {
      if (lower != generic.name) continue;
      for (const char* font : generic.fonts)
        if (IsSystemFontFamily(Widen(font))) return font;
      return generic.fonts.front();
    }
    return nullptr;
  }

  ComputedStyle& s_;
  const ComputedStyle* parent_;
  const Document& doc_;
  const std::wstring& baseUrl_;
};

// A sheet whose media query fails against vars adds nothing, and rules in a failing @media block
// are skipped. Each accepted rule is appended to engine.all and its index filed under exactly one
// bucket, chosen from the rightmost compound: id, else its first class, else tag, else universal;
// CollectCandidates must therefore look in every bucket an element could hit.
void AddSheet(StyleEngine& engine, const StyleSheet& sheet, unsigned sheetIndex, bool master,
              const std::map<std::wstring, std::wstring>& vars) {
  if (!EvaluateMedia(sheet.media, vars)) return;
  std::vector<bool> applying = ApplyingMediaBlocks(sheet, vars);
  for (const Rule& rule : sheet.rules) {
    if (rule.media >= 0 && !applying[size_t(rule.media)]) continue;
    unsigned index = unsigned(engine.all.size());
    engine.all.push_back({&rule, sheetIndex, master});
    const Compound& key = rule.selector.parts.back();
    if (!key.id.empty()) engine.byId[key.id].push_back(index);
    else if (!key.classes.empty()) engine.byClass[key.classes[0]].push_back(index);
    else if (!key.tag.empty()) engine.byTag[key.tag].push_back(index);
    else engine.universal.push_back(index);
  }
}

// Replacing the engine also empties its style cache. The master sheet gets sheet index 0 and
// document sheets 1 to n, so sheetIndex - 1 indexes doc.sheets. The scan then records which
// structural pseudo-classes any rule uses and, for every compound but the rightmost, which states
// and attributes are tested on ancestors or on siblings; the change hooks below consult these
// sets.
void BuildIndex(Document& doc) {
  StyleEngine& engine = *doc.styles;
  engine = StyleEngine();
  AddSheet(engine, MasterSheet(), 0, true, doc.mediaVars);
  for (size_t i = 0; i < doc.sheets.size(); ++i) AddSheet(engine, *doc.sheets[i], unsigned(i + 1), false, doc.mediaVars);
  for (const StyleEngine::IndexedRule& indexed : engine.all) {
    const Selector& selector = indexed.rule->selector;
    for (const Compound& c : selector.parts) {
      engine.testsFirstChild |= c.firstChild;
      engine.testsLastChild |= c.lastChild;
      engine.testsFirstOfType |= c.firstOfType;
      engine.testsLastOfType |= c.lastOfType;
      engine.testsEmpty |= c.empty;
    }
    // The rightmost compound is skipped: it is tested on the element itself, which its own
    // styleDirty already covers.
    for (size_t i = 0; i + 1 < selector.parts.size(); ++i) {
      // The combinator right of the compound says whom it was tested on: an ancestor or a sibling
      // (a sibling's subtree, when a descendant combinator follows, is marked with the sibling).
      const char next = selector.combinators[i];
      const bool sibling = next == '+' || next == '~';
      engine.testsPrecedingSiblings |= sibling;
      const Compound& c = selector.parts[i];
      (sibling ? engine.siblingStates : engine.descendantStates) |= c.statesOn | c.statesOff;
      auto& attributes = sibling ? engine.siblingAttributes : engine.descendantAttributes;
      if (!c.id.empty()) attributes.insert("id");
      if (!c.classes.empty()) attributes.insert("class");
      for (const AttrCondition& condition : c.attributes) attributes.insert(condition.name);
    }
  }
  engine.built = true;
}

// Gathers the id bucket, one bucket per class name, the tag bucket and the universal list. A rule
// filed under a class that appears twice would be gathered twice, so the list is sorted and
// deduplicated; Matches still decides whether each candidate really applies.
void CollectCandidates(const StyleEngine& engine, const KitNode* node, std::vector<unsigned>& out) {
  auto add = [&out](const std::vector<unsigned>& list) { out.insert(out.end(), list.begin(), list.end()); };
  if (const std::wstring* id = node->Attr("id")) {
    auto found = engine.byId.find(Narrow(*id));
    if (found != engine.byId.end()) add(found->second);
  }
  if (const std::wstring* classes = node->Attr("class")) {
    ForEachClassName(*classes, [&](size_t begin, size_t end) {
      auto found = engine.byClass.find(Narrow(classes->substr(begin, end - begin)));
      if (found != engine.byClass.end()) add(found->second);
      return false;
    });
  }
  auto tag = engine.byTag.find(node->tag);
  if (tag != engine.byTag.end()) add(tag->second);
  add(engine.universal);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Order of application: master, document, style set; within each by specificity, then order.
struct Match {
  // layer is 0 for the master sheet, 1 for document rules and 2 for style-set rules; index points
  // into engine.all and plays no part in ordering.
  unsigned layer, specificity, sheet, order, index;
  bool operator<(const Match& o) const {
    if (layer != o.layer) return layer < o.layer;
    if (specificity != o.specificity) return specificity < o.specificity;
    if (sheet != o.sheet) return sheet < o.sheet;
    return order < o.order;
  }
};

// A shorthand replaces the longhands declared before it ("font" also resets the line height).
void Declare(Declared& declared, const std::string& name, const std::string& value) {
  static const char* const shorthands[] = {"font", "background", "border", "margin", "padding", "overflow",
                                           "border-top", "border-right", "border-bottom", "border-left"};
  // With margin-left: 5px then margin: 0, margin-left is erased and margin alone remains; with the
  // reverse order both stay and Apply lets margin-left win.
  for (const char* shorthand : shorthands)
    if (name == shorthand) {
      std::string prefix = name + "-";
      for (auto it = declared.lower_bound(prefix); it != declared.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = declared.erase(it);
      if (name == "font") declared.erase("line-height");
      if (name == "border") {
        for (const char* side : {"border-top", "border-right", "border-bottom", "border-left"}) declared.erase(side);
      }
    }
  // A later declaration of the same name replaces the earlier one.
  declared[name] = value;
}

// Drops the cached styles that no element uses (the cache alone holds them). An entry keeps its
// parent style, so dropping children can leave their parents unused: sweep until nothing goes.
void SweepStyleCache(StyleEngine& engine) {
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (auto it = engine.cache.begin(); it != engine.cache.end();) {
      // A use count of 1 means the cache's own pointer is the only one left.
      if (it->second.style.use_count() == 1) {
        it = engine.cache.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
  }
  // The next sweep waits until the cache doubles its surviving size, but never below SweepFloor,
  // so sweeps stay rare as the cache grows.
  engine.sweepAt = std::max(StyleEngine::SweepFloor, 2 * engine.cache.size());
}

// The parent style comes from StyleParent and must already be computed, which the walk's order
// provides. ":root" in document rules names doc.root, or the node itself when there is none. The
// result is a shared style from the cache when the key matches, else a newly built one that is
// then cached.
void ComputeOne(Document& doc, KitNode* node, SiblingAnswers* siblings = nullptr) {
  StyleEngine& engine = *doc.styles;
  const KitNode* styleParent = StyleParent(node);
  const ComputedStyle* parent = styleParent && styleParent->style ? styleParent->style.get() : nullptr;
  std::vector<unsigned> candidates;
  CollectCandidates(engine, node, candidates);
  const KitNode* root = doc.root ? doc.root : node;

  std::vector<Match> matches;
  // Start from the style set inherited through the parent, with the element that owns it.
  std::string setName = parent ? parent->styleSet : std::string();
  const KitNode* setOwner = parent ? parent->styleSetOwner : nullptr;
  for (unsigned index : candidates) {
    const StyleEngine::IndexedRule& indexed = engine.all[index];
    // Style-set rules are never matched here; they apply only below, against the set's owner as
    // scope.
    if (!indexed.rule->styleSet.empty()) continue;
    if (Matches(indexed.rule->selector, node, root, siblings))
      matches.push_back({indexed.master ? 0u : 1u, indexed.rule->selector.specificity, indexed.sheetIndex, indexed.rule->order, index});
  }
  // Own style set: declared by the document rules, the inline style or a runtime style.
  std::sort(matches.begin(), matches.end());
  // The last matching declaration in cascade order picks the set, then runtime styles override it;
  // an empty value or "none" keeps the inherited set.
  std::string ownSet;
  for (const Match& match : matches)
    for (const Declaration& d : *engine.all[match.index].rule->declarations)
      if (d.name == "style-set") ownSet = ToLowerAscii(d.value);
  if (node->extra)
    for (const Attribute& runtime : node->extra->runtimeStyles)
      if (runtime.name == "style-set") ownSet = ToLowerAscii(Narrow(runtime.value));
  if (!ownSet.empty() && ownSet != "none") {
    setName = Unquote(ownSet);
    // The element becomes the owner, so ":root" in the set's rules names it.
    setOwner = node;
  }
  if (!setName.empty()) {
    // Style-set rules are scanned directly rather than through the index; the key compound's tag
    // serves as a cheap pre-filter.
    for (unsigned index = 0; index < engine.all.size(); ++index) {
      const Rule* rule = engine.all[index].rule;
      if (rule->styleSet != setName) continue;
      const Compound& key = rule->selector.parts.back();
      if (!key.tag.empty() && key.tag != node->tag) continue;
      if (Matches(rule->selector, node, setOwner, siblings))
        matches.push_back({2u, rule->selector.specificity, engine.all[index].sheetIndex, rule->order, index});
    }
    // Sorting again puts the layer-2 matches after all document and master rules.
    std::sort(matches.begin(), matches.end());
  }

  // Cache key: everything the computed style depends on.
  std::string key;
  key.reserve(64);
  // The raw parent pointer is safe as a key part because each cache entry keeps its parent style
  // alive, so that address cannot be reused by another style while the entry exists. Siblings with
  // the same parent style, rules and inline text therefore share one ComputedStyle.
  key.append(reinterpret_cast<const char*>(&parent), sizeof parent);
  key.append(reinterpret_cast<const char*>(&setOwner), sizeof setOwner);
  for (const Match& match : matches) key.append(reinterpret_cast<const char*>(&match.index), sizeof match.index);
  const std::wstring* inlineStyle = node->Attr("style");
  if (inlineStyle) key += "|s" + Narrow(*inlineStyle);
  if (node->extra)
    for (const Attribute& runtime : node->extra->runtimeStyles) key += "|r" + runtime.name + ":" + Narrow(runtime.value);
  key += "|" + setName;

  auto cached = engine.cache.find(key);
  if (cached != engine.cache.end()) {
    // A hit may hand back the very object the node already had, in which case the walk leaves its
    // children alone.
    node->style = cached->second.style;
    node->styleDirty = false;
    return;
  }

  // Order of application: matched rules in cascade order, the inline style, runtime styles, then
  // every !important declaration on top; runtime styles are never important.
  Declared declared, important;
  for (const Match& match : matches)
    for (const Declaration& d : *engine.all[match.index].rule->declarations) Declare(d.important ? important : declared, d.name, d.value);
  if (inlineStyle)
    for (const Declaration& d : ParseDeclarations(Narrow(*inlineStyle))) Declare(d.important ? important : declared, d.name, d.value);
  if (node->extra)
    for (const Attribute& runtime : node->extra->runtimeStyles) Declare(declared, runtime.name, Narrow(runtime.value));
  for (const auto& entry : important) Declare(declared, entry.first, entry.second);

  auto style = std::make_shared<ComputedStyle>();
  // Only these properties inherit; visibility inherits Hidden but not Collapse, and everything
  // else starts from the type's defaults.
  if (parent) {  // inherited properties
    style->color = parent->color;
    style->fontFamily = parent->fontFamily;
    style->fontSize = parent->fontSize;
    style->fontWeight = parent->fontWeight;
    style->italic = parent->italic;
    style->lineHeight = parent->lineHeight;
    style->textAlign = parent->textAlign;
    style->noWrap = parent->noWrap;
    style->preserveSpace = parent->preserveSpace;
    style->visibility = parent->visibility == Visibility::Hidden ? Visibility::Hidden : Visibility::Visible;
    style->underline = parent->underline;
  } else {
    style->color = {RGB(0, 0, 0), 255};
    style->fontFamily = L"Tahoma";
    // The root starts from the type's default font size, taken as CSS pixels and scaled to device
    // pixels.
    style->fontSize = int(std::lround(style->fontSize * doc.dpi / 96.0));
  }
  // Border colours start at the element's colour; an own colour declaration below replaces them
  // before StyleBuilder runs, so an explicit border-color still wins.
  for (Color& c : style->borderColor) c = style->color;
  std::wstring baseUrl = doc.baseUrl;
  // Relative URLs resolve against the sheet of the declaring rule; the last image rule wins.
  for (const Match& match : matches) {
    const auto& decls = *engine.all[match.index].rule->declarations;
    for (const Declaration& d : decls)
      if (d.name == "background-image" || (d.name == "background" && ToLowerAscii(d.value).find("url(") != std::string::npos)) {
        unsigned sheet = engine.all[match.index].sheetIndex;
        baseUrl = sheet == 0 ? doc.baseUrl : doc.sheets[sheet - 1]->url;
      }
  }
  // Border colours default to the element's own colour.
  auto colorDecl = declared.find("color");
  if (colorDecl != declared.end()) {
    Color c;
    if (ParseColor(ToLowerAscii(colorDecl->second), c))
      for (Color& bc : style->borderColor) bc = c;
  }
  StyleBuilder(*style, parent, doc, baseUrl).Apply(declared);
  if (style->lineHeight >= 0 && declared.count("line-height") == 0 && parent && declared.count("font-size") == 0 && declared.count("font") == 0)
    style->lineHeight = parent->lineHeight;
  style->styleSet = setName;
  style->styleSetOwner = setOwner;
  std::wstring face = style->fontFamily;
  // Document-supplied fonts map a lowercased family name to the face actually installed for it.
  auto supplied = doc.fonts.find(ToLowerAscii(face));
  if (supplied != doc.fonts.end()) face = supplied->second;
  style->font = GetFont(face, style->fontSize, style->fontWeight, style->italic, style->underline, &style->fontHeight, &style->fontAscent);
  node->style = style;
  node->styleDirty = false;
  // The entry keeps the parent style alive alongside the new one; when the cache outgrows sweepAt,
  // unused entries are dropped.
  engine.cache.emplace(key, StyleEngine::CachedStyle{style, styleParent ? styleParent->style : nullptr});
  if (engine.cache.size() > engine.sweepAt) SweepStyleCache(engine);
}

}  // namespace

// Recurses into children and into parts, such as a select's popup; the document-level flags are
// left to the caller.
void MarkSubtreeDirty(KitNode* node) {
  node->styleDirty = true;
  for (KitNode* child : node->children) MarkSubtreeDirty(child);
  if (node->extra)
    for (KitNode* part : node->extra->parts) MarkSubtreeDirty(part);
}

const StyleSheet& MasterSheet() {
  // Parsed on first use only; the static initialisation runs once even with several threads.
  static const StyleSheet sheet = [] {
    StyleSheet s;
    ParseStyleSheet(Widen(masterCss), L"", s);
    return s;
  }();
  return sheet;
}

// Accepts transparent or none, #rgb and #rrggbb, rgb() and rgba(), and the named colours; on any
// failure it returns false without touching out, which lets callers keep a previous colour.
bool ParseColor(const std::string& raw, Color& out) {
  std::string text = ToLowerAscii(raw);
  if (text == "transparent" || text == "none") return out = Color{}, true;
  if (!text.empty() && text[0] == '#') {
    std::string hex = text.substr(1);
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    // "#abc" becomes "aabbcc".
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() != 6) return false;
    unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    out = {RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF), 255};
    return true;
  }
  // The prefix test covers both "rgb(" and "rgba(".
  if (text.rfind("rgb", 0) == 0) {
    size_t open = text.find('('), close = text.find(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    std::stringstream parts(text.substr(open + 1, close - open - 1));
    std::string item;
    double v[4] = {0, 0, 0, 1};
    int n = 0;
    while (n < 4 && std::getline(parts, item, ',')) v[n++] = std::atof(item.c_str());
    if (n < 3) return false;
    // Channels are clamped to 0..255 and truncated; alpha is scaled first, so rgba(255, 0, 0, 0.5)
    // gives alpha 127.
    auto clamp = [](double x) { return int(std::max(0.0, std::min(255.0, x))); };
    out = {RGB(clamp(v[0]), clamp(v[1]), clamp(v[2])), uint8_t(clamp(v[3] * 255))};
    return true;
  }
  for (const NamedColor& named : namedColors)
    if (text == named.name) return out = {named.rgb, 255}, true;
  return false;
}

// Fonts live in one process-wide map keyed by family, size, weight, italic and underline, guarded
// by a mutex; each combination is created and measured once, and the returned handle stays owned
// by the map. If the metrics cannot be read, height and ascent both fall back to size.
HFONT GetFont(const std::wstring& family, int size, int weight, bool italic, bool underline, int* height, int* ascent) {
  struct Entry {
    HFONT font;
    int height, ascent;
  };
  static std::mutex lock;
  static std::map<std::wstring, Entry> fonts;  // process-wide; freed by the system at exit
  std::wstring key = family + L"|" + std::to_wstring(size) + L"|" + std::to_wstring(weight) + (italic ? L"i" : L"") + (underline ? L"u" : L"");
  std::lock_guard<std::mutex> guard(lock);
  auto found = fonts.find(key);
  if (found == fonts.end()) {
    LOGFONTW lf{};
    // A negative height asks for the character height (em size) rather than the cell height.
    lf.lfHeight = -size;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    // The zero-initialised LOGFONT keeps a terminator; longer face names are cut to LF_FACESIZE -
    // 1 characters.
    wcsncpy(lf.lfFaceName, family.c_str(), LF_FACESIZE - 1);
    Entry entry{CreateFontIndirectW(&lf), size, size};
    const WinCommon::UniqueCompatibleDc dc(CreateCompatibleDC(nullptr));
    const WinCommon::SelectedObject selected(dc.get(), entry.font);
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc.get(), &tm)) {
      entry.height = tm.tmHeight;
      entry.ascent = tm.tmAscent;
    }
    found = fonts.emplace(key, entry).first;
  }
  *height = found->second.height;
  *ascent = found->second.ascent;
  return found->second.font;
}

namespace {

// The styles of the subtree; nothing in the tree changes meanwhile, so answers about siblings
// hold for the whole walk.
void ComputeStyleWalk(Document& doc, KitNode* node, SiblingAnswers& siblings) {
  // Non-element nodes share their parent's style object.
  if (!node->IsElement()) {
    node->style = node->parent ? node->parent->style : nullptr;
    node->styleDirty = false;
    return;
  }
  // Only dirty or unstyled elements are recomputed, but the walk still descends, since a clean
  // element can have dirty children.
  if (node->styleDirty || !node->style) {
    std::shared_ptr<const ComputedStyle> old = node->style;
    ComputeOne(doc, node, &siblings);
    // Pointer comparison: a cache hit that returns the same object leaves the children and layout
    // alone.
    if (node->style != old) {  // what it inherits changed, and its box may have
      for (KitNode* child : node->children) child->styleDirty = true;
      MarkNeedsLayout(node);
    }
  }
  // Parts first: the options of a select inherit from its popup part.
  if (node->extra)
    for (KitNode* part : node->extra->parts) {
      // Parts are recomputed on every walk that reaches their owner.
      part->styleDirty = true;
      ComputeStyleWalk(doc, part, siblings);
    }
  for (KitNode* child : node->children) ComputeStyleWalk(doc, child, siblings);
}

}  // namespace

// One SiblingAnswers per call, so sibling answers never outlive the pass they were gathered in.
void ComputeStyleTree(Document& doc, KitNode* node) {
  if (!doc.styles->built) BuildIndex(doc);
  SiblingAnswers siblings;
  ComputeStyleWalk(doc, node, siblings);
}

// Computes the node alone, without sibling answers; non-elements and descendants are untouched.
void ComputeOwnStyle(Document& doc, KitNode* node) {
  if (!doc.styles->built) BuildIndex(doc);
  if (node->IsElement()) ComputeOne(doc, node);
}

namespace {

// Marks the element children of the parent from the index on (after) or before it, with their
// subtrees; with nearestOnly, the nearest one alone. Answers whether it marked any.
bool MarkSiblings(KitNode* parent, size_t index, bool after, bool nearestOnly) {
  const auto& siblings = parent->children;
  bool marked = false;
  auto mark = [&](KitNode* sibling) {
    if (!sibling->IsElement()) return false;
    MarkSubtreeDirty(sibling);
    marked = true;
    return nearestOnly;
  };
  if (after) {
    for (size_t i = index; i < siblings.size(); ++i)
      if (mark(siblings[i])) break;
  } else {
    // Walks backwards from index - 1 to 0 (index 3 visits 2, 1, 0); the i-- > 0 test stops at zero
    // without wrapping the unsigned index. Non-element siblings are skipped and do not count as
    // nearest.
    for (size_t i = std::min(index, siblings.size()); i-- > 0;)
      if (mark(siblings[i])) break;
  }
  return marked;
}

void MarkDocumentDirty(Document& doc) {
  doc.styleDirty = true;
  doc.layoutDirty = true;
}

}  // namespace

// The node itself is always marked. Its subtree is marked when a changed bit is tested by some
// rule on an ancestor compound, and the siblings that follow it when tested on a sibling compound,
// since "+" and "~" only look back. The document is flagged only when dependants were marked or
// the node has no style yet.
void OnStateChanged(KitNode* node, UINT oldState, UINT newState) {
  if (!node) return;
  node->styleDirty = true;
  Document* doc = node->doc;
  // XOR keeps bits that flipped either way, since rules test both set (statesOn) and clear
  // (statesOff) bits.
  UINT changed = oldState ^ newState;
  if (!doc || !changed) return;
  if (!doc->styles->built) BuildIndex(*doc);
  const StyleEngine& engine = *doc->styles;
  bool dependants = false;
  if (changed & engine.descendantStates) {
    MarkSubtreeDirty(node);
    dependants = true;
  }
  if ((changed & engine.siblingStates) && node->parent && !node->isPart) {
    const int index = IndexInParent(node);
    if (index >= 0) dependants |= MarkSiblings(node->parent, size_t(index) + 1, true, false);
  }
  if (dependants || !node->style) MarkDocumentDirty(*doc);
}

// Like OnStateChanged, but keyed on attribute names ("id", "class" or an attribute condition's
// name), and it always flags layout and the document.
void OnAttributeChanged(KitNode* node, const std::string& name) {
  node->styleDirty = true;
  Document* doc = node->doc;
  if (!doc) return;
  if (!doc->styles->built) BuildIndex(*doc);
  const StyleEngine& engine = *doc->styles;
  if (engine.descendantAttributes.count(name)) MarkSubtreeDirty(node);
  if (engine.siblingAttributes.count(name) && node->parent && !node->isPart) {
    int index = IndexInParent(node);
    if (index >= 0) MarkSiblings(node->parent, size_t(index) + 1, true, false);
  }
  MarkNeedsLayout(node);
  MarkDocumentDirty(*doc);
}

// Re-marks only the siblings whose structural matches can change, as chosen by the pseudo-classes
// any rule uses, and the parent when any rule tests :empty.
void OnChildrenChanged(KitNode* parent, size_t before, size_t after) {
  Document* doc = parent->doc;
  if (!doc) return;
  if (!doc->styles->built) BuildIndex(*doc);
  const StyleEngine& engine = *doc->styles;
  bool marked = false;
  // The siblings that follow: all of them when a rule looks back along the siblings, the nearest
  // when only the first child counts.
  if (engine.testsPrecedingSiblings || engine.testsFirstOfType) marked |= MarkSiblings(parent, after, true, false);
  else if (engine.testsFirstChild) marked |= MarkSiblings(parent, after, true, true);
  // The siblings before, for the last child and the last of a type.
  if (engine.testsLastOfType) marked |= MarkSiblings(parent, before, false, false);
  else if (engine.testsLastChild) marked |= MarkSiblings(parent, before, false, true);
  if (engine.testsEmpty) {
    parent->styleDirty = true;
    marked = true;
  }
  if (marked) MarkDocumentDirty(*doc);
}

void SetDocumentDpi(Document& doc, int dpi) {
  // Non-positive values and the current DPI are ignored.
  if (dpi <= 0 || dpi == doc.dpi) return;
  doc.dpi = dpi;
  // Clearing built makes the next computation rebuild the index, which also empties the cache.
  doc.styles->built = false;  // the cache of computed styles holds lengths at the old DPI
  if (doc.root) InvalidateStyle(doc.root);
  doc.styleDirty = true;
  doc.layoutDirty = true;
}

// Without a root only the flag is cleared.
void ComputeStyles(Document& doc) {
  if (!doc.styles->built) BuildIndex(doc);
  if (doc.root) ComputeStyleTree(doc, doc.root);
  doc.styleDirty = false;
}

}  // namespace kit
