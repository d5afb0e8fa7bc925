// Layout: vertical and horizontal flows with flex lengths, line boxes, positioned boxes and
// vertical scroll containers.
#pragma once

#include "kit/Dom.h"
#include "kit/Style.h"

#include <algorithm>
#include <vector>

namespace kit {

// Lays the whole document out for a viewport of the given client size (styles are computed
// first when needed).
void LayoutDocument(Document& doc, int viewportWidth, int viewportHeight);

// Minimal width of the document (its widest unbreakable content), and its height at a width
// (measured in boxes of its own: the document's layout stays as it is).
int MinContentWidth(Document& doc);
int MinContentHeight(Document& doc, int width);

// Width of the vertical scroll bar of a scroll container (from its scroll-bar style set).
int ScrollbarWidth(Document& doc, KitNode* container);
// The scroll bar's root part, styled (created on first use).
KitNode* ScrollbarPart(Document& doc, KitNode* container);
// One piece of the scroll bar by its class: prev, next, prev-page, next-page, slider, corner.
KitNode* ScrollbarPiece(Document& doc, KitNode* container, const wchar_t* name);

// The nodes laid out as children: children, then behaviour parts that take part in the flow.
bool IsInlineLevel(const KitNode* node);
bool IsScrollContainer(const KitNode* node);
// False for a drop-down select: it shows its parts, its options only in its popup.
bool ShowsChildren(const KitNode* node);
// A behaviour part laid out, painted and hit in its owner's flow: not the scroll bar (placed
// over the owner's edge) nor a drop-down's list (a window of its own).
bool IsFlowPart(const KitNode* part);

// Position of a node's border box in client coordinates (scroll offsets applied).
POINT ClientOrigin(const KitNode* node);

// --- Walking the boxes ----------------------------------------------------------------------------
// Painting, hit testing, element rectangles and layout's own shifts all find a block's boxes through
// the two walks below, so that a box is laid out, painted and hit at one place.

// How a node shows in the content of the block that holds it.
enum class Placement : uint8_t {
  Line,    // text: its lines, relative to the block's flow origin
  Inline,  // an inline element in a line flow: one piece a line, relative to the block's flow origin
  Block,   // a box of its own (an inline element in a row too: a row lays it out as a block)
  Part,    // a behaviour part in the block's flow: relative to the block's border box, not scrolled
};
Placement PlacementIn(const KitNode* block, const KitNode* child);

// The border box of a node in client coordinates; of an inline element the union of its pieces and
// of what it holds.
RECT ClientRectOf(KitNode* node);

// Visits an inline element (or text) and everything inside it, each as visit(node, placement) with
// placement Line or Inline: an element before its content, after it when reverse (the order a point
// finds them). Elements not shown are left out. Stops when visit answers true and answers whether
// it did. Reads no boxes: layout walks trees of its own with it.
template <typename Visit>
bool ForEachInlinePiece(KitNode* node, bool reverse, Visit& visit) {
  if (!node->style) return false;
  if (node->kind == NodeKind::Text) return visit(node, Placement::Line);
  if (!node->style->Shown()) return false;
  if (!reverse && visit(node, Placement::Inline)) return true;
  const auto& children = node->children;
  for (size_t i = 0; i < children.size(); ++i)
    if (ForEachInlinePiece(children[reverse ? children.size() - 1 - i : i], reverse, visit)) return true;
  return reverse && visit(node, Placement::Inline);
}

// Visits what a block shows inside its border box as visit(node, placement, origin), in painting
// order (reverse: the order a point finds them, the topmost first): its children, the pieces of an
// inline element as above, then the parts in its flow. origin: for a Line or Inline the block's flow
// origin (its border box moved by its scroll position), for a Block or Part the node's own border
// box, in the coordinates of borderOrigin (the block's border box). Children stacked in order are
// visited only from the first that reaches below bandTop to the last that starts above bandBottom.
// Stops when visit answers true and answers whether it did.
template <typename Visit>
bool ForEachBoxIn(KitNode* block, POINT borderOrigin, LONG bandTop, LONG bandBottom, bool reverse, Visit&& visit) {
  const Box& box = BoxOf(block);
  const POINT flow{borderOrigin.x, borderOrigin.y - box.scrollY};
  auto child = [&](KitNode* c) {
    if (!c->style || (c->IsElement() && !c->style->Shown())) return false;
    Placement placement = PlacementIn(block, c);
    if (placement == Placement::Block) return visit(c, placement, POINT{flow.x + BoxOf(c).x, flow.y + BoxOf(c).y});
    auto piece = [&](KitNode* p, Placement k) { return visit(p, k, flow); };
    return ForEachInlinePiece(c, reverse, piece);
  };
  auto part = [&](KitNode* p) {
    return IsFlowPart(p) && p->style && p->style->Shown() &&
           visit(p, Placement::Part, POINT{borderOrigin.x + BoxOf(p).x, borderOrigin.y + BoxOf(p).y});
  };
  static const std::vector<KitNode*> noParts;
  const std::vector<KitNode*>& parts = block->extra ? block->extra->parts : noParts;
  auto begin = block->children.begin(), end = block->children.end();
  if (!ShowsChildren(block)) begin = end;
  if (box.sortedChildren && begin != end) {
    auto above = [&](const KitNode* c) { return flow.y + BoxOf(c).y + BoxOf(c).height <= bandTop; };
    auto startsInBand = [&](const KitNode* c) { return flow.y + BoxOf(c).y < bandBottom; };
    begin = std::partition_point(begin, end, above);
    end = std::partition_point(begin, end, startsInBand);
  }
  if (reverse) {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (part(*it)) return true;
    for (auto it = end; it != begin;)
      if (child(*--it)) return true;
    return false;
  }
  for (auto it = begin; it != end; ++it)
    if (child(*it)) return true;
  for (KitNode* p : parts)
    if (part(p)) return true;
  return false;
}

// Text as painted: white space collapsed unless preserved.
std::wstring RenderedText(const KitNode* textNode, const TextLine& line);

// Natural size of an img element (its width and height attributes, else its image); false for others.
bool ReplacedSize(Document& doc, const KitNode* node, int* width, int* height);

// The DPI the document is drawn at (96: one CSS pixel is one device pixel).
int DocumentDpi(const Document& doc);

// Height inside a scroll container's borders: what it shows of its content at a time (the whole
// height of an element without style).
int InnerHeight(const KitNode* container);
// Largest scroll position of a scroll container.
int MaxScroll(const KitNode* container);

}  // namespace kit
