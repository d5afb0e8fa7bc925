// Layout: vertical and horizontal flows with flex lengths, line boxes, positioned boxes and
// vertical scroll containers.
#pragma once

#include "kit/Dom.h"
#include "kit/Style.h"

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
