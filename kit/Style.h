// Cascade and computed styles.
#pragma once

#include "kit/Css.h"
#include "kit/Dom.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kit {

struct Length {
  enum Unit : uint8_t { Auto, Px, Percent, Flex, MaxIntrinsic, MinIntrinsic, None };
  Unit unit = Auto;
  float value = 0;
  bool IsAuto() const { return unit == Auto; }
  bool IsFixed() const { return unit == Px; }
  static Length Pixels(float px) { return {Px, px}; }
};

enum class Display : uint8_t { Block, Inline, InlineBlock, None, ListItem };
enum class Visibility : uint8_t { Visible, Hidden, Collapse };
enum class Position : uint8_t { Static, Relative, Absolute, Fixed };
enum class Flow : uint8_t { Vertical, Horizontal };
enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class TextAlign : uint8_t { Left, Center, Right };
enum class VerticalAlign : uint8_t { Top, Middle, Bottom, Baseline };
enum class TextOverflow : uint8_t { Clip, Ellipsis, PathEllipsis };
enum class BackgroundRepeat : uint8_t { Repeat, RepeatX, RepeatY, NoRepeat, Expand, Stretch };

struct Color {
  COLORREF rgb = 0;
  uint8_t alpha = 0;  // 0: transparent
  bool Visible() const { return alpha != 0; }
};

struct ComputedStyle {
  Display display = Display::Inline;
  Visibility visibility = Visibility::Visible;
  Position position = Position::Static;
  Flow flow = Flow::Vertical;
  Overflow overflowX = Overflow::Visible, overflowY = Overflow::Visible;
  TextAlign textAlign = TextAlign::Left;
  VerticalAlign verticalAlign = VerticalAlign::Baseline;
  TextOverflow textOverflow = TextOverflow::Clip;
  bool noWrap = false, preserveSpace = false;
  bool underline = false;
  bool italic = false;

  Length width, height, minWidth, minHeight, maxWidth{Length::None}, maxHeight{Length::None};
  Length margin[4] = {Length::Pixels(0), Length::Pixels(0), Length::Pixels(0), Length::Pixels(0)};  // top, right, bottom, left
  Length padding[4] = {Length::Pixels(0), Length::Pixels(0), Length::Pixels(0), Length::Pixels(0)};
  Length offset[4];   // top, right, bottom, left of a positioned box
  int border[4] = {0, 0, 0, 0};
  Color borderColor[4];

  Color background;
  std::wstring backgroundImage;  // absolute URL
  Length backgroundPosition[2];  // x, y
  int backgroundBorders[4] = {0, 0, 0, 0};  // slices of an expanded image: top, right, bottom, left
  BackgroundRepeat backgroundRepeat = BackgroundRepeat::Repeat;

  Color color;
  std::wstring fontFamily;  // face name to ask GDI for
  int fontSize = 16;
  int fontWeight = 400;
  int lineHeight = -1;      // px; -1: from the font

  std::string behavior;
  std::string styleSet;           // own or inherited set name
  const KitNode* styleSetOwner = nullptr;
  std::string verticalScrollbar;  // style set of the scroll bar

  // Resolved font.
  HFONT font = nullptr;
  int fontHeight = 0, fontAscent = 0;

  int LineHeight() const { return lineHeight >= 0 ? lineHeight : fontHeight; }
  bool Shown() const { return display != Display::None && visibility != Visibility::Collapse; }
  bool IsBlockLevel() const { return display == Display::Block || display == Display::ListItem || display == Display::InlineBlock; }
};

// Rules of a document, indexed, plus a cache of computed styles shared between elements.
struct StyleEngine {
  struct IndexedRule {
    const Rule* rule;
    unsigned sheetIndex;
    bool master;
  };
  std::vector<IndexedRule> all;
  std::unordered_map<std::string, std::vector<unsigned>> byId, byClass, byTag;
  std::vector<unsigned> universal;
  // Which state changes reach beyond the element itself: bits that a rule tests on an ancestor of
  // the element it styles (descendant or child combinator to its right), and bits it tests on a
  // preceding sibling ("+" or "~" to its right).
  UINT descendantStates = 0;
  UINT siblingStates = 0;
  // Likewise for attributes, by name ("id" and "class" among them).
  std::unordered_set<std::string> descendantAttributes, siblingAttributes;
  // What adding or removing a child may change around it: rules that test preceding siblings
  // ("+", "~"), the first or last child, the first or last of a type, or emptiness.
  bool testsPrecedingSiblings = false, testsFirstChild = false, testsLastChild = false;
  bool testsFirstOfType = false, testsLastOfType = false, testsEmpty = false;

  // Computed styles by everything they depend on. An entry holds the parent style its key names,
  // so that address is not reused while the key can be met. Entries that no element uses are
  // swept when the cache has doubled since the last sweep, so it stays within twice the styles
  // in use (and at least SweepFloor).
  struct CachedStyle {
    std::shared_ptr<const ComputedStyle> style, parent;
  };
  static constexpr size_t SweepFloor = 1024;
  std::unordered_map<std::string, CachedStyle> cache;
  size_t sweepAt = SweepFloor;
  bool built = false;
};

// Marks for new style what a change of the node's state bits may restyle: the node itself; its
// subtree when a rule tests a changed bit on an ancestor; its following siblings with their
// subtrees when a rule tests a changed bit on a preceding sibling. When more than the node is
// marked, the document's style and layout are marked dirty too; the node's own style is left to
// the caller (the view computes it at once and repaints only the node when its boxes stay).
void OnStateChanged(KitNode* node, UINT oldState, UINT newState);
// Marks the node, its parts and its whole subtree for new style (the document is left as it is).
void MarkSubtreeDirty(KitNode* node);
// Marks for new style what a change of the named attribute (lower case) may restyle, as for
// state bits: the node; its subtree when a rule tests the attribute on an ancestor; its following
// siblings with their subtrees when a rule tests it on a preceding sibling. The document's style
// and layout are marked dirty.
void OnAttributeChanged(KitNode* node, const std::string& name);
// Marks for new style what adding or removing children of the parent may restyle: the siblings
// that "+", "~" and the structural pseudo-classes make depend on the change (with their subtrees),
// and the parent when a rule tests emptiness. The children before `before` precede the change, those
// from `after` on follow it (an insertion at i: i and i + 1; a removal at i: i and i).
void OnChildrenChanged(KitNode* parent, size_t before, size_t after);

// Recomputes the styles of every dirty element of the document.
void ComputeStyles(Document& doc);
// Style of one node (an element, a behaviour part or a popup option) and its dirty subtree.
void ComputeStyleTree(Document& doc, KitNode* node);
// Style of one element alone, its parts and children left as they are.
void ComputeOwnStyle(Document& doc, KitNode* node);

// Sets the device pixels per inch that CSS lengths scale to (96: one device pixel per CSS pixel);
// every style and the layout are computed again.
void SetDocumentDpi(Document& doc, int dpi);

// The kit's master style sheet.
const StyleSheet& MasterSheet();

// Parses a colour ("#rgb", "#rrggbb", "rgb(...)", "rgba(...)", names).
bool ParseColor(const std::string& text, Color& out);

// Font handles shared by the process.
HFONT GetFont(const std::wstring& family, int size, int weight, bool italic, bool underline, int* height, int* ascent);

}  // namespace kit
