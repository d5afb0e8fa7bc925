// The box tree: what layout makes of a document, kept apart from the document tree. It follows the
// document's shape, one box per element or text node found by its node: a block's box, the line
// boxes of a text, the pieces of an inline element on each line it spans.
#pragma once

#include "kit/TextRun.h"

#include <windows.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

struct KitNode;

namespace kit {

struct ComputedStyle;

// One line of a text node, relative to the node's parent box.
struct TextLine {
  int x = 0, y = 0, width = 0, height = 0, baseline = 0;
  uint32_t start = 0, length = 0;
  // The width of its text in its font, found at its first paint (a line cut by its box is not
  // measured by layout); see TextWidthInOneFont.
  int textWidth = NeedsMeasuring;
};

// One piece of an inline element's box on one line, relative to its containing block: the
// border box without its margins. The left edge belongs to the first piece, the right to the last.
struct InlineFragment {
  int x = 0, y = 0, width = 0, height = 0;
  bool first = true, last = true;
};

// The layout of one node. x, y: border box relative to the parent's border box (unscrolled).
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int contentHeight = 0;  // of a scroll container: height of its content
  int scrollY = 0;
  bool hasScrollbar = false;
  bool hidden = false;    // display none / visibility collapse: no box at all
  bool sortedChildren = false;  // children are blocks stacked top to bottom in order
  // Validity of the layout: the size and style it was made for, and whether something in the
  // subtree changed since (set on the way up from the change).
  bool needsLayout = true;
  bool escapes = false;  // holds out-of-flow boxes whose container is above it
  int laidOutWidth = -1, laidOutHeight = -1;
  int layouts = 0;  // how often it was laid out (not kept from before): what a change costs
  const ComputedStyle* laidOutStyle = nullptr;
  std::vector<TextLine> lines;            // of a text node
  std::vector<InlineFragment> fragments;  // of an inline element
};

// The boxes of one layout of a document, by node. A box stays where it is while the tree lives.
class BoxTree {
 public:
  Box& Of(const KitNode* node) { return boxes_[node]; }
  // The node has left the document (or is gone).
  void Forget(const KitNode* node) { boxes_.erase(node); }

 private:
  std::unordered_map<const KitNode*, Box> boxes_;
};

// The box of a node in its document's box tree; a blank one for a node without a document.
Box& BoxOf(const KitNode* node);

}  // namespace kit
