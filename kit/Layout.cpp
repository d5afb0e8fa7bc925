#include "kit/Layout.h"

#include "common/UniqueResource.h"
#include "kit/Image.h"
#include "kit/TextRun.h"
#include "kit/behaviors/Behavior.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>
#include <unordered_map>

namespace kit {
namespace {

constexpr int Unknown = -1;

int Resolve(const Length& length, int base, int fallback = 0) {
  switch (length.unit) {
    case Length::Px: return int(std::lround(length.value));
    case Length::Percent: return base >= 0 ? int(std::lround(base * length.value / 100.0)) : fallback;
    default: return fallback;
  }
}

struct Edges {
  int top = 0, right = 0, bottom = 0, left = 0;
};

Edges PaddingBorder(const ComputedStyle& s, int base) {
  Edges e;
  e.top = Resolve(s.padding[0], base) + s.border[0];
  e.right = Resolve(s.padding[1], base) + s.border[1];
  e.bottom = Resolve(s.padding[2], base) + s.border[2];
  e.left = Resolve(s.padding[3], base) + s.border[3];
  return e;
}

Edges Margins(const ComputedStyle& s, int base) {
  Edges e;
  e.top = Resolve(s.margin[0], base);
  e.right = Resolve(s.margin[1], base);
  e.bottom = Resolve(s.margin[2], base);
  e.left = Resolve(s.margin[3], base);
  return e;
}

bool IsPositioned(const ComputedStyle& s) { return s.position != Position::Static; }
bool IsOutOfFlow(const ComputedStyle& s) { return s.position == Position::Absolute || s.position == Position::Fixed; }

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f'; }

// Each run of white space as one blank; a run at the end goes, a run at the start stays only
// when keepLeading (the text goes on a line that already has some).
std::wstring CollapseSpace(const wchar_t* text, size_t length, bool keepLeading) {
  std::wstring out;
  out.reserve(length);
  bool space = false;
  for (size_t i = 0; i < length; ++i) {
    if (IsSpace(text[i])) {
      space = true;
      continue;
    }
    if (space && (keepLeading || !out.empty())) out += L' ';
    space = false;
    out += text[i];
  }
  return out;
}

bool IsWhitespaceText(const KitNode* node) {
  if (node->kind != NodeKind::Text) return false;
  for (wchar_t c : node->text)
    if (!IsSpace(c)) return false;
  return true;
}

// Adjoining vertical margins: the largest positive one and the most negative one together.
int CollapseMargins(int a, int b) { return std::max({0, a, b}) + std::min({0, a, b}); }

int Clamp(int value, const Length& minimum, const Length& maximum, int base, int extra) {
  if (maximum.unit == Length::Px || maximum.unit == Length::Percent) value = std::min(value, Resolve(maximum, base, value) + extra);
  if (minimum.unit == Length::Px || minimum.unit == Length::Percent) value = std::max(value, Resolve(minimum, base, 0) + extra);
  return std::max(value, 0);
}

class Engine {
 public:
  // Lays out into the boxes given: the document's own, or a tree of its own for a measure.
  Engine(Document& doc, BoxTree& boxes) : doc_(doc), boxes_(boxes), dc_(CreateCompatibleDC(nullptr)) {}
  ~Engine() {
    if (oldFont_) SelectObject(dc_.get(), oldFont_);
  }

  // Lays out an element at a border-box width; height is a definite border-box height or Unknown.
  void LayoutElement(KitNode* n, int width, int height) {
    const ComputedStyle& s = *n->style;
    Box& b = B(n);
    // A box laid out before at the same size, with the same style and nothing changed below it,
    // keeps its layout: only what changed is laid out again.
    if (!b.needsLayout && !b.escapes && b.laidOutWidth == width && b.laidOutHeight == height &&
        b.laidOutStyle == n->style.get() && n != doc_.root)
      return;
    b.escapes = false;
    ++b.layouts;
    b.width = width;
    bool positioned = IsPositioned(s) || n == doc_.root;
    if (positioned) containers_.push_back(n);
    Edges pb = PaddingBorder(s, width);
    int contentW = std::max(0, width - pb.left - pb.right);
    int contentH = Unknown;
    if (height != Unknown) contentH = std::max(0, height - pb.top - pb.bottom);

    bool scroller = IsScrollContainer(n) && contentH != Unknown;
    int barWidth = 0;
    if (scroller) {
      // The bar as it was, the first time there, and there for content that is sure to be too high:
      // content too short for it costs little to lay out again, a long list is laid out once.
      barWidth = ScrollbarWidth(doc_, n);
      b.hasScrollbar = s.overflowY == Overflow::Scroll || b.hasScrollbar || b.laidOutWidth < 0 ||
                       SurelyOverflows(n, contentW, contentH);
    }
    int replacedW = 0, replacedH = 0;
    int used = ReplacedSize(doc_, n, &replacedW, &replacedH)
                   ? (replacedW > 0 ? replacedH * contentW / replacedW : replacedH)  // keeps its proportions
                   : LayoutContent(n, pb.left, pb.top, contentW - (B(n).hasScrollbar ? barWidth : 0), contentH);
    if (scroller) {
      bool overflow = used > contentH;
      if (overflow != B(n).hasScrollbar && s.overflowY != Overflow::Scroll) {
        B(n).hasScrollbar = overflow;
        used = LayoutContent(n, pb.left, pb.top, contentW - (overflow ? barWidth : 0), contentH);
      }
      B(n).contentHeight = used + Resolve(s.padding[0], width) + Resolve(s.padding[2], width);
      B(n).scrollY = std::max(0, std::min(B(n).scrollY, MaxScroll(n)));
    } else {
      B(n).hasScrollbar = false;
      B(n).scrollY = 0;
    }

    int borderBoxH = height != Unknown ? height : used + pb.top + pb.bottom;
    if (height == Unknown)
      borderBoxH = Clamp(borderBoxH, s.minHeight, s.maxHeight, Unknown, pb.top + pb.bottom);
    B(n).height = borderBoxH;
    int innerH = borderBoxH - pb.top - pb.bottom;
    if (s.verticalAlign == VerticalAlign::Middle && used < innerH && !scroller) ShiftContent(n, (innerH - used) / 2);
    else if (s.verticalAlign == VerticalAlign::Bottom && used < innerH && !scroller) ShiftContent(n, innerH - used);

    if (positioned) {
      containers_.pop_back();
      PlaceAbsolutes(n);
    }
    b.needsLayout = false;
    b.laidOutWidth = width;
    b.laidOutHeight = height;
    b.laidOutStyle = n->style.get();
  }

  // Outer width (margins included) of the element laid out without constraint (max) or at its
  // narrowest (min).
  int Intrinsic(KitNode* n, bool maxMode) {
    const ComputedStyle& s = *n->style;
    Edges m = Margins(s, Unknown);
    return IntrinsicBorderBox(n, maxMode) + m.left + m.right;
  }

  // Cached for the pass: a shrinking box asks for its children's widths, and they for theirs.
  int IntrinsicBorderBox(KitNode* n, bool maxMode) {
    auto& cache = intrinsic_[maxMode ? 1 : 0];
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;
    int width = MeasureIntrinsicBorderBox(n, maxMode);
    cache.emplace(n, width);
    return width;
  }

  int MeasureIntrinsicBorderBox(KitNode* n, bool maxMode) {
    const ComputedStyle& s = *n->style;
    Edges pb = PaddingBorder(s, Unknown);
    int extra = pb.left + pb.right;
    if (s.width.unit == Length::Px) return Clamp(Resolve(s.width, Unknown) + extra, s.minWidth, s.maxWidth, Unknown, extra);
    int replacedW = 0, replacedH = 0;
    int content = ReplacedSize(doc_, n, &replacedW, &replacedH) ? replacedW : IntrinsicContent(n, maxMode);
    if (IsScrollContainer(n)) content += ScrollbarWidth(doc_, n);
    return Clamp(content + extra, s.minWidth, s.maxWidth, Unknown, extra);
  }

  // Whether the content of a vertical flow is higher than the height, by a bound read from the
  // styles alone: every block at least its fixed height or its padding, borders and one line of its
  // text, every run of inline content one line. False when a negative margin voids the bound.
  bool SurelyOverflows(KitNode* n, int contentW, int contentH) {
    if (n->style->flow != Flow::Vertical || !ShowsChildren(n)) return false;
    int least = 0;
    bool inRun = false;
    for (KitNode* c : n->children) {
      if (least > contentH) return true;
      if (c->kind == NodeKind::Text) {
        if (!inRun && !IsWhitespaceText(c)) least += n->style->LineHeight();
        inRun = inRun || !IsWhitespaceText(c);
        continue;
      }
      const ComputedStyle& s = *c->style;
      if (!s.Shown() || IsOutOfFlow(s)) continue;
      if (IsInlineLevel(c)) {
        if (!inRun) least += n->style->LineHeight();
        inRun = true;
        continue;
      }
      inRun = false;
      Edges m = Margins(s, contentW), pb = PaddingBorder(s, contentW);
      if (m.top < 0 || m.bottom < 0) return false;
      int own = pb.top + pb.bottom;
      if (s.height.unit == Length::Px) {
        own += Resolve(s.height, contentH);
      } else if (s.height.IsAuto()) {
        for (KitNode* grandchild : c->children)
          if (grandchild->kind == NodeKind::Text && !IsWhitespaceText(grandchild)) {
            own += s.LineHeight();
            break;
          }
      }
      least += std::max(own, 0);  // margins left out: adjoining ones collapse
    }
    return least > contentH;
  }

  // Places the out-of-flow descendants whose containing block is the container.
  void PlaceAbsolutes(KitNode* container) {
    std::vector<KitNode*> mine;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second == container) {
        mine.push_back(it->first);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    const ComputedStyle& cs = *container->style;
    int cbW = B(container).width - cs.border[1] - cs.border[3];
    int cbH = B(container).height - cs.border[0] - cs.border[2];
    if (container == doc_.root) {
      cbW = std::max(cbW, viewportWidth);
      cbH = std::max(cbH, viewportHeight);
    }
    for (KitNode* a : mine) {
      const ComputedStyle& s = *a->style;
      Edges m = Margins(s, cbW);
      Edges pb = PaddingBorder(s, cbW);
      int left = Resolve(s.offset[3], cbW, Unknown), right = Resolve(s.offset[1], cbW, Unknown);
      int top = Resolve(s.offset[0], cbH, Unknown), bottom = Resolve(s.offset[2], cbH, Unknown);
      if (s.offset[3].IsAuto()) left = Unknown;
      if (s.offset[1].IsAuto()) right = Unknown;
      if (s.offset[0].IsAuto()) top = Unknown;
      if (s.offset[2].IsAuto()) bottom = Unknown;
      int width;
      if (s.width.unit == Length::Px || s.width.unit == Length::Percent)
        width = Resolve(s.width, cbW) + pb.left + pb.right;
      else if (left != Unknown && right != Unknown)
        width = cbW - left - right - m.left - m.right;
      else
        width = std::min(IntrinsicBorderBox(a, true), std::max(0, cbW - m.left - m.right));
      width = Clamp(width, s.minWidth, s.maxWidth, cbW, pb.left + pb.right);
      int height = Unknown;
      if (s.height.unit == Length::Px || s.height.unit == Length::Percent)
        height = Resolve(s.height, cbH) + pb.top + pb.bottom;
      else if (top != Unknown && bottom != Unknown)
        height = cbH - top - bottom - m.top - m.bottom;
      LayoutElement(a, width, height);
      int x = left != Unknown ? left + m.left : right != Unknown ? cbW - right - m.right - width : m.left;
      int y = top != Unknown ? top + m.top : bottom != Unknown ? cbH - bottom - m.bottom - B(a).height : m.top;
      if (left == Unknown && right == Unknown) x = B(a).x - OffsetIn(a->parent, container);  // static position
      if (top == Unknown && bottom == Unknown) y = B(a).y - OffsetIn(a->parent, container, true);
      // From the container's padding box to the parent's border box.
      B(a).x = x + cs.border[3] - OffsetIn(a->parent, container);
      B(a).y = y + cs.border[0] - OffsetIn(a->parent, container, true);
    }
  }

  int viewportWidth = 0, viewportHeight = 0;

 private:
  // Offset of node's border box inside the ancestor's border box.
  int OffsetIn(const KitNode* node, const KitNode* ancestor, bool vertical = false) {
    int offset = 0;
    for (const KitNode* up = node; up && up != ancestor; up = up->parent) offset += vertical ? B(up).y : B(up).x;
    return offset;
  }

  std::vector<KitNode*> FlowChildren(KitNode* n) {
    std::vector<KitNode*> out;
    out.reserve(n->children.size() + 2);
    if (ShowsChildren(n))  // a drop-down shows its caption and button; its options are in the popup
      for (KitNode* child : n->children) out.push_back(child);
    if (n->extra)
      for (KitNode* part : n->extra->parts)
        if (IsFlowPart(part)) out.push_back(part);
    return out;
  }

  // Lays out the content box of n; answers the height used.
  int LayoutContent(KitNode* n, int x0, int y0, int contentW, int contentH) {
    if (n->style->flow == Flow::Horizontal) return LayoutHorizontal(n, x0, y0, contentW, contentH);
    return LayoutVertical(n, x0, y0, contentW, contentH);
  }

  // Hides an element (and its subtree) that has no box; answers true for such an element.
  bool SkipHidden(KitNode* c) {
    if (c->kind == NodeKind::Text) return false;
    if (c->style->Shown()) {
      B(c).hidden = false;
      return false;
    }
    B(c).hidden = true;
    return true;
  }

  bool TakeOutOfFlow(KitNode* c) {
    if (c->kind == NodeKind::Text || !IsOutOfFlow(*c->style)) return false;
    B(c).hidden = false;
    KitNode* container = containers_.empty() ? doc_.root : containers_.back();
    pending_.push_back({c, container});
    // The boxes between it and its container cannot keep their layout without it being placed.
    for (KitNode* up = c->parent; up && up != container; up = up->parent) B(up).escapes = true;
    return true;
  }

  int ChildWidth(KitNode* c, int contentW, const Edges& m, bool shrink) {
    const ComputedStyle& s = *c->style;
    Edges pb = PaddingBorder(s, contentW);
    int extra = pb.left + pb.right;
    int available = std::max(0, contentW - m.left - m.right);
    int width;
    switch (s.width.unit) {
      case Length::Px:
      case Length::Percent: width = Resolve(s.width, contentW) + extra; break;
      case Length::MaxIntrinsic: width = IntrinsicContent(c, true) + extra; break;
      case Length::MinIntrinsic: width = IntrinsicContent(c, false) + extra; break;
      case Length::Flex: width = available; break;
      default: width = shrink ? std::min(IntrinsicBorderBox(c, true), available) : available; break;
    }
    return Clamp(width, s.minWidth, s.maxWidth, contentW, extra);
  }

  int ChildHeight(KitNode* c, int contentW, int contentH) {
    const ComputedStyle& s = *c->style;
    Edges pb = PaddingBorder(s, contentW);
    int extra = pb.top + pb.bottom;
    if (s.height.unit == Length::Px) return Clamp(Resolve(s.height, contentH) + extra, s.minHeight, s.maxHeight, contentH, extra);
    if (s.height.unit == Length::Percent && contentH != Unknown)
      return Clamp(Resolve(s.height, contentH) + extra, s.minHeight, s.maxHeight, contentH, extra);
    return Unknown;
  }

  int LayoutVertical(KitNode* n, int x0, int y0, int contentW, int contentH) {
    std::vector<KitNode*> flow = FlowChildren(n);
    struct Placed {
      KitNode* node;
      Edges margin;
      bool autoTop, autoBottom, flex;
      float weight;
      int anonymousHeight;  // for inline runs: their height; node is null
      int run;              // index in runs
    };
    std::vector<std::vector<KitNode*>> runs;
    std::vector<Placed> placed;
    placed.reserve(flow.size());
    for (size_t i = 0; i < flow.size();) {
      KitNode* c = flow[i];
      if (IsInlineLevel(c)) {
        std::vector<KitNode*> run;
        while (i < flow.size() && IsInlineLevel(flow[i])) run.push_back(flow[i++]);
        int h = LayoutInlineRun(n, run, x0, 0, contentW);
        if (h > 0) {
          runs.push_back(std::move(run));
          placed.push_back({nullptr, {}, false, false, false, 0, h, int(runs.size()) - 1});
        }
        continue;
      }
      ++i;
      if (SkipHidden(c) || TakeOutOfFlow(c)) continue;
      const ComputedStyle& s = *c->style;
      Edges m = Margins(s, contentW);
      bool shrink = s.display == Display::InlineBlock;
      int w = ChildWidth(c, contentW, m, shrink);
      // Horizontal auto margins centre or push the box.
      int freeX = contentW - w - m.left - m.right;
      if (freeX > 0) {
        bool autoL = s.margin[3].IsAuto() || s.margin[3].unit == Length::Flex;
        bool autoR = s.margin[1].IsAuto() || s.margin[1].unit == Length::Flex;
        if (autoL && autoR) m.left += freeX / 2;
        else if (autoL) m.left += freeX;
      }
      int h = ChildHeight(c, contentW, contentH);
      bool flex = s.height.unit == Length::Flex && contentH != Unknown;
      float weight = flex ? s.height.value : 0;
      bool autoTop = contentH != Unknown && s.margin[0].unit == Length::Flex;
      bool autoBottom = contentH != Unknown && s.margin[2].unit == Length::Flex;
      // A flex height is known once the others are laid out: the box is laid out then, once.
      if (!flex) LayoutElement(c, w, h);
      else B(c).width = w;
      B(c).x = x0 + m.left;
      placed.push_back({c, m, autoTop, autoBottom, flex, weight, 0, -1});
    }

    // Free vertical space goes to flex heights and flexible margins.
    if (contentH != Unknown) {
      int usedH = 0;
      float weights = 0;
      for (const Placed& p : placed) {
        usedH += p.node ? p.margin.top + p.margin.bottom + (p.flex ? 0 : B(p.node).height) : p.anonymousHeight;
        if (p.node) weights += (p.flex ? p.weight : 0) + (p.autoTop ? 1 : 0) + (p.autoBottom ? 1 : 0);
      }
      int free = contentH - usedH;
      for (Placed& p : placed) {
        if (!p.node) continue;
        const ComputedStyle& s = *p.node->style;
        bool share = weights > 0 && free > 0;
        if (p.flex) {
          int h = std::max(0, Resolve(s.minHeight, contentH, 0));
          if (share) {
            Edges pb = PaddingBorder(s, contentW);
            h = Clamp(int(free * p.weight / weights), s.minHeight, s.maxHeight, contentH, pb.top + pb.bottom);
          }
          LayoutElement(p.node, B(p.node).width, h);
        }
        if (share && p.autoTop) p.margin.top += int(free / weights);
        if (share && p.autoBottom) p.margin.bottom += int(free / weights);
      }
    }

    // Children all stacked in order, each below the one before (a negative margin may pull one up
    // over it): painting and hit testing can find the ones at a height by position.
    bool sorted = placed.size() == n->children.size();
    for (const Placed& p : placed)
      if (!p.node || p.node->isPart || p.node->style->position != Position::Static) sorted = false;

    int y = y0;
    int previousBottom = 0;
    int stackBottom = INT_MIN;
    bool first = true;
    for (Placed& p : placed) {
      if (!p.node) {
        y += previousBottom;
        previousBottom = 0;
        ShiftRun(n, runs[size_t(p.run)], y);
        y += p.anonymousHeight;
        first = false;
        continue;
      }
      int gap = first ? p.margin.top : CollapseMargins(previousBottom, p.margin.top);
      y += gap;
      B(p.node).y = y;
      ApplyRelative(p.node, contentW, contentH);
      if (y < stackBottom) sorted = false;
      y += B(p.node).height;
      stackBottom = y;
      previousBottom = p.margin.bottom;
      first = false;
    }
    B(n).sortedChildren = sorted;
    return y + previousBottom - y0;
  }

  int LayoutHorizontal(KitNode* n, int x0, int y0, int contentW, int contentH) {
    B(n).sortedChildren = false;
    std::vector<KitNode*> flow = FlowChildren(n);
    struct Item {
      KitNode* node;
      Edges margin;
      int width;
      float weight;  // flex width
      bool autoLeft, autoRight;
    };
    std::vector<Item> items;
    int fixed = 0;
    float weights = 0;
    for (KitNode* c : flow) {
      if (c->kind == NodeKind::Text) {
        if (!IsWhitespaceText(c)) {  // loose text in a row: one line of its own width
          std::vector<KitNode*> run{c};
          int w = RunWidth(run, true);
          LayoutInlineRun(n, run, 0, 0, w);
          items.push_back({c, {}, w, 0, false, false});
          fixed += w;
        } else {
          B(c).lines.clear();
        }
        continue;
      }
      if (SkipHidden(c) || TakeOutOfFlow(c)) continue;
      if (IsInlineLevel(c) && c->tag == "br") continue;
      const ComputedStyle& s = *c->style;
      Item item{c, Margins(s, contentW), 0, 0, false, false};
      item.autoLeft = s.margin[3].IsAuto() || s.margin[3].unit == Length::Flex;
      item.autoRight = s.margin[1].IsAuto() || s.margin[1].unit == Length::Flex;
      Edges pb = PaddingBorder(s, contentW);
      if (s.width.unit == Length::Flex) {
        item.weight = s.width.value;
        item.width = Clamp(0, s.minWidth, s.maxWidth, contentW, pb.left + pb.right);
      } else if (s.width.IsAuto() && IsInlineLevel(c)) {
        item.width = IntrinsicBorderBox(c, true);
      } else {
        item.width = ChildWidth(c, contentW, item.margin, true);
      }
      fixed += item.width + item.margin.left + item.margin.right;
      weights += item.weight + (item.autoLeft ? 1 : 0) + (item.autoRight ? 1 : 0);
      items.push_back(item);
    }
    int free = contentW - fixed;
    if (free > 0 && weights > 0) {
      for (Item& item : items) {
        if (item.weight > 0) item.width += int(free * item.weight / weights);
        if (item.autoLeft) item.margin.left += int(free / weights);
        if (item.autoRight) item.margin.right += int(free / weights);
      }
    }
    int x = x0;
    int rowHeight = 0;
    for (Item& item : items) {
      KitNode* c = item.node;
      x += item.margin.left;
      if (c->kind == NodeKind::Text) {
        for (TextLine& line : B(c).lines) line.x += x;
        int h = 0;
        for (TextLine& line : B(c).lines) h = std::max(h, line.y + line.height);
        for (TextLine& line : B(c).lines) line.y += y0;
        rowHeight = std::max(rowHeight, h);
        x += item.width + item.margin.right;
        continue;
      }
      const ComputedStyle& s = *c->style;
      int h = ChildHeight(c, contentW, contentH);
      if (h == Unknown && s.height.unit == Length::Flex && contentH != Unknown)
        h = std::max(0, contentH - item.margin.top - item.margin.bottom);
      LayoutElement(c, item.width, h);
      B(c).x = x;
      B(c).y = y0 + item.margin.top;
      rowHeight = std::max(rowHeight, B(c).height + item.margin.top + item.margin.bottom);
      x += item.width + item.margin.right;
    }
    // Boxes with flexible vertical margins are centred in a row of known height.
    int rowH = contentH != Unknown ? contentH : rowHeight;
    for (Item& item : items) {
      KitNode* c = item.node;
      if (c->kind == NodeKind::Text) continue;
      const ComputedStyle& s = *c->style;
      bool autoTop = s.margin[0].IsAuto() || s.margin[0].unit == Length::Flex;
      bool autoBottom = s.margin[2].IsAuto() || s.margin[2].unit == Length::Flex;
      int freeY = rowH - B(c).height - item.margin.top - item.margin.bottom;
      if (freeY > 0 && autoTop && autoBottom) B(c).y += freeY / 2;
      else if (freeY > 0 && autoTop) B(c).y += freeY;
      ApplyRelative(c, contentW, contentH);
    }
    return rowHeight;
  }

  void ApplyRelative(KitNode* c, int contentW, int contentH) {
    const ComputedStyle& s = *c->style;
    if (s.position != Position::Relative) return;
    if (!s.offset[3].IsAuto()) B(c).x += Resolve(s.offset[3], contentW);
    else if (!s.offset[1].IsAuto()) B(c).x -= Resolve(s.offset[1], contentW);
    if (!s.offset[0].IsAuto()) B(c).y += Resolve(s.offset[0], contentH);
    else if (!s.offset[2].IsAuto()) B(c).y -= Resolve(s.offset[2], contentH);
  }

  void ShiftContent(KitNode* n, int dy) {
    for (KitNode* c : FlowChildren(n)) ShiftNode(n, c, dy);
  }

  // Moves a child of the block down by dy: its box, or its lines and pieces and those inside it.
  void ShiftNode(const KitNode* block, KitNode* c, int dy) {
    Placement placement = PlacementIn(block, c);
    if (placement == Placement::Block || placement == Placement::Part) {
      B(c).y += dy;
      return;
    }
    auto shift = [&](KitNode* piece, Placement kind) {
      if (kind == Placement::Line) {
        for (TextLine& line : B(piece).lines) line.y += dy;
      } else {
        for (InlineFragment& f : B(piece).fragments) f.y += dy;
      }
      return false;
    };
    ForEachInlinePiece(c, false, shift);
  }

  // --- Inline content ---------------------------------------------------------------------------

  // Inline content flattened: text, line breaks, and the start and end of each inline element.
  enum class ItemKind : uint8_t { Text, Break, Open, Close };
  struct InlineItem {
    ItemKind kind;
    KitNode* node;
  };

  // Horizontal edges of an inline element: margin outside, border and padding inside its box.
  struct InlineEdges {
    int marginLeft = 0, left = 0, right = 0, marginRight = 0;
    bool Any() const { return marginLeft || left || right || marginRight; }
  };
  static InlineEdges EdgesOf(const ComputedStyle& s, int base) {
    InlineEdges e;
    e.marginLeft = Resolve(s.margin[3], base);
    e.left = s.border[3] + Resolve(s.padding[3], base);
    e.right = s.border[1] + Resolve(s.padding[1], base);
    e.marginRight = Resolve(s.margin[1], base);
    return e;
  }

  // Flattens inline content. Only a layout (resetBoxes) clears the boxes it is about to fill: a
  // measure leaves every box as the last layout made it, since a box kept from that layout is not
  // made again.
  void CollectInline(KitNode* node, std::vector<InlineItem>& out, bool resetBoxes) {
    if (node->kind == NodeKind::Text) {
      out.push_back({ItemKind::Text, node});
      return;
    }
    if (resetBoxes) B(node).hidden = !node->style->Shown();
    if (!node->style->Shown()) return;
    if (node->tag == "br") {
      out.push_back({ItemKind::Break, node});
      return;
    }
    if (resetBoxes) B(node).fragments.clear();
    out.push_back({ItemKind::Open, node});
    for (KitNode* child : node->children) CollectInline(child, out, resetBoxes);
    out.push_back({ItemKind::Close, node});
  }

  void SelectFont(HFONT font) {
    if (font == currentFont_) return;
    HGDIOBJ old = SelectObject(dc_.get(), font);
    if (!oldFont_) oldFont_ = old;
    currentFont_ = font;
  }

  int Measure(const ComputedStyle& s, const wchar_t* text, int length) {
    if (length <= 0) return 0;
    SelectFont(s.font);
    SIZE size{};
    size = MeasureTextRun(dc_.get(), s.font, {text, size_t(length)});
    return size.cx;
  }

  // Width of a run of inline content laid out on one line (max) or its longest word (min).
  int RunWidth(const std::vector<KitNode*>& run, bool maxMode) {
    std::vector<InlineItem> items;
    for (KitNode* node : run) CollectInline(node, items, false);
    int best = 0, line = 0;
    for (const InlineItem& item : items) {
      if (item.kind == ItemKind::Break) {
        best = std::max(best, line);
        line = 0;
        continue;
      }
      if (item.kind != ItemKind::Text) {
        InlineEdges e = EdgesOf(*item.node->style, Unknown);
        line += item.kind == ItemKind::Open ? e.marginLeft + e.left : e.right + e.marginRight;
        continue;
      }
      const ComputedStyle& s = *item.node->style;
      const std::wstring& t = item.node->text;
      size_t pos = 0;
      bool wrap = !maxMode && !s.noWrap;
      if (!wrap) {
        std::wstring collapsed = s.preserveSpace ? t : CollapseSpace(t.data(), t.size(), line > 0);
        line += Measure(s, collapsed.data(), int(collapsed.size()));
        continue;
      }
      while (pos < t.size()) {
        while (pos < t.size() && IsSpace(t[pos])) ++pos;
        size_t end = pos;
        while (end < t.size() && !IsSpace(t[end])) ++end;
        if (end > pos) best = std::max(best, Measure(s, t.data() + pos, int(end - pos)));
        pos = end;
      }
    }
    return std::max(best, line);
  }

  int IntrinsicContent(KitNode* n, bool maxMode) {
    const ComputedStyle& s = *n->style;
    std::vector<KitNode*> flow = FlowChildren(n);
    int result = 0;
    if (s.flow == Flow::Horizontal) {
      for (KitNode* c : flow) {
        if (c->kind == NodeKind::Text) {
          if (!IsWhitespaceText(c)) result += RunWidth({c}, true);
          continue;
        }
        if (!c->style->Shown() || IsOutOfFlow(*c->style)) continue;
        result += Intrinsic(c, maxMode);
      }
      return result;
    }
    for (size_t i = 0; i < flow.size();) {
      KitNode* c = flow[i];
      if (IsInlineLevel(c)) {
        std::vector<KitNode*> run;
        while (i < flow.size() && IsInlineLevel(flow[i])) run.push_back(flow[i++]);
        result = std::max(result, RunWidth(run, maxMode));
        continue;
      }
      ++i;
      if (!c->style->Shown() || IsOutOfFlow(*c->style)) continue;
      result = std::max(result, Intrinsic(c, maxMode));
    }
    return result;
  }

  // Lays a run of inline nodes into lines at (x0, y0) of the block; answers the height. Text gets
  // its lines, each inline element one fragment per line it spans.
  int LayoutInlineRun(KitNode* block, const std::vector<KitNode*>& run, int x0, int y0, int width) {
    std::vector<InlineItem> items;
    for (KitNode* node : run) CollectInline(node, items, true);
    bool anyContent = false;
    for (const InlineItem& item : items) {
      if (item.kind == ItemKind::Text) {
        B(item.node).lines.clear();
        if (!IsWhitespaceText(item.node) || item.node->style->preserveSpace) anyContent = true;
      } else if (item.kind == ItemKind::Break || (item.kind == ItemKind::Open && EdgesOf(*item.node->style, width).Any())) {
        anyContent = true;
      }
    }
    if (!anyContent) return 0;
    const ComputedStyle& bs = *block->style;
    int strut = bs.LineHeight();

    struct LineState {
      int y;
      int height;
      int x;
      bool hasContent;  // a word, a break or a whole inline box: the line may wrap
      std::vector<std::pair<KitNode*, size_t>> fragments;  // node, index in its lines
      std::vector<std::pair<KitNode*, size_t>> boxes;      // inline element, index in its fragments
    } line{y0, strut, 0, false, {}, {}};
    struct OpenBox {
      KitNode* node;
      InlineEdges edges;
      int startX;
      bool first;    // its left edge is on this line
      bool content;  // something of it is on this line
    };
    std::vector<OpenBox> open;  // outermost first
    int bottom = y0;
    bool pendingSpace = false;
    int pendingSpaceWidth = 0;

    auto addBox = [&](const OpenBox& b, bool last) {
      InlineFragment f;
      f.x = b.startX;
      f.width = line.x - b.startX;
      f.first = b.first;
      f.last = last;
      std::vector<InlineFragment>& fragments = B(b.node).fragments;
      fragments.push_back(f);
      line.boxes.push_back({b.node, fragments.size() - 1});
    };

    auto finishLine = [&]() {
      for (const OpenBox& b : open)
        if (b.content) addBox(b, false);
      // Centred text wider than its box spills evenly on both sides.
      int shift = 0;
      int free = width - line.x;
      if (bs.textAlign == TextAlign::Center) shift = free / 2;
      else if (bs.textAlign == TextAlign::Right && free > 0) shift = free;
      for (auto& fragment : line.fragments) {
        TextLine& l = B(fragment.first).lines[fragment.second];
        l.x += x0 + shift;
        l.y = line.y + (line.height - l.height) / 2;
      }
      // An inline box wraps its font's height, centred on the line as its text is.
      for (auto& box : line.boxes) {
        const ComputedStyle& s = *box.first->style;
        InlineFragment& f = B(box.first).fragments[box.second];
        int above = s.border[0] + Resolve(s.padding[0], width), below = s.border[2] + Resolve(s.padding[2], width);
        f.x += x0 + shift;
        f.y = line.y + (line.height - s.fontHeight) / 2 - above;
        f.height = s.fontHeight + above + below;
      }
      bottom = line.y + line.height;
      line = LineState{bottom, strut, 0, false, {}, {}};
      pendingSpace = false;
      // Boxes still open go on at the start of the next line; one with nothing shown yet takes its
      // left edge along.
      for (OpenBox& b : open) {
        if (b.first && !b.content) {
          line.x += b.edges.marginLeft;
          b.startX = line.x;
          line.x += b.edges.left;
        } else {
          b.first = false;
          b.startX = line.x;
        }
        b.content = false;
      }
    };

    for (const InlineItem& entry : items) {
      KitNode* item = entry.node;
      if (entry.kind == ItemKind::Break) {
        finishLine();
        continue;
      }
      if (entry.kind == ItemKind::Open) {
        if (pendingSpace && line.hasContent) line.x += pendingSpaceWidth;
        pendingSpace = false;
        OpenBox b{item, EdgesOf(*item->style, width), 0, true, false};
        line.x += b.edges.marginLeft;
        b.startX = line.x;
        line.x += b.edges.left;
        open.push_back(b);
        continue;
      }
      if (entry.kind == ItemKind::Close) {
        if (open.empty() || open.back().node != item) continue;
        OpenBox b = open.back();
        open.pop_back();
        line.x += b.edges.right;
        addBox(b, true);
        line.x += b.edges.marginRight;
        line.hasContent = true;
        for (OpenBox& outer : open) outer.content = true;
        continue;
      }
      const ComputedStyle& s = *item->style;
      const std::wstring& t = item->text;
      int lh = s.LineHeight();
      // One line that is clipped anyway: no need to measure the words.
      if (s.noWrap && !s.preserveSpace && bs.textAlign == TextAlign::Left && bs.overflowX != Overflow::Visible &&
          items.size() == 1) {
        size_t begin = 0, end = t.size();
        while (begin < end && IsSpace(t[begin])) ++begin;
        while (end > begin && IsSpace(t[end - 1])) --end;
        TextLine l;
        l.start = uint32_t(begin);
        l.length = uint32_t(end - begin);
        l.width = width;
        l.height = lh;
        B(item).lines.push_back(l);
        line.fragments.push_back({item, 0});
        line.height = std::max(line.height, lh);
        line.x = width;
        line.hasContent = true;
        continue;
      }
      size_t pos = 0;
      int spaceWidth = -1;
      while (pos < t.size()) {
        size_t wordStart = pos;
        if (s.preserveSpace) {
          if (t[pos] == L'\n') {
            finishLine();
            ++pos;
            continue;
          }
          size_t end = t.find(L'\n', pos);
          if (end == std::wstring::npos) end = t.size();
          pos = end;
        } else {
          if (IsSpace(t[pos])) {
            while (pos < t.size() && IsSpace(t[pos])) ++pos;
            if (line.hasContent) {
              if (spaceWidth < 0) spaceWidth = Measure(s, L" ", 1);
              pendingSpace = true;
              pendingSpaceWidth = spaceWidth;
            }
            continue;
          }
          if (s.noWrap) {
            // Everything up to the end of the node stays on this line.
            size_t end = t.size();
            while (end > pos && IsSpace(t[end - 1])) --end;
            pos = end;
          } else {
            while (pos < t.size() && !IsSpace(t[pos])) ++pos;
          }
        }
        std::wstring word = s.noWrap && !s.preserveSpace ? CollapseSpace(t.data() + wordStart, pos - wordStart, true)
                                                         : t.substr(wordStart, pos - wordStart);
        int w = Measure(s, word.data(), int(word.size()));
        int gap = pendingSpace ? pendingSpaceWidth : 0;
        if (!s.noWrap && line.hasContent && line.x + gap + w > width) {
          finishLine();
          gap = 0;
        }
        // Extend the node's fragment on this line or start one.
        bool extended = false;
        if (!line.fragments.empty() && line.fragments.back().first == item) {
          TextLine& l = B(item).lines[line.fragments.back().second];
          l.length = uint32_t(pos - l.start);
          l.width += gap + w;
          extended = true;
        }
        if (!extended) {
          TextLine l;
          l.start = uint32_t(wordStart);
          l.length = uint32_t(pos - wordStart);
          l.x = line.x + gap;
          l.width = w;
          l.height = lh;
          B(item).lines.push_back(l);
          line.fragments.push_back({item, B(item).lines.size() - 1});
        }
        line.x += gap + w;
        line.height = std::max(line.height, lh);
        line.hasContent = true;
        for (OpenBox& b : open) b.content = true;
        pendingSpace = false;
      }
    }
    if (line.hasContent || line.x > 0) finishLine();
    return bottom - y0;
  }

  void ShiftRun(const KitNode* block, const std::vector<KitNode*>& run, int dy) {
    for (KitNode* node : run) ShiftNode(block, node, dy);
  }

  Box& B(const KitNode* node) { return boxes_.Of(node); }

  Document& doc_;
  BoxTree& boxes_;
  WinCommon::UniqueCompatibleDc dc_;
  HGDIOBJ oldFont_ = nullptr;
  HFONT currentFont_ = nullptr;
  std::vector<KitNode*> containers_;
  std::vector<std::pair<KitNode*, KitNode*>> pending_;
  std::unordered_map<const KitNode*, int> intrinsic_[2];  // border-box widths: min, max
};

void EnsureStyles(Document& doc) {
  if (doc.styleDirty || !doc.root->style) ComputeStyles(doc);
}

}  // namespace

bool IsInlineLevel(const KitNode* node) {
  if (node->kind == NodeKind::Text) return true;
  if (!node->style || node->isPart) return false;
  return node->style->display == Display::Inline && !IsOutOfFlow(*node->style);
}

bool ShowsChildren(const KitNode* node) {
  Behavior* behavior = BehaviorOf(node);
  return !behavior || behavior->ShowsChildren(node);
}

bool IsFlowPart(const KitNode* part) { return part->tag != "scrollbar" && part->tag != "popup"; }

bool IsScrollContainer(const KitNode* node) {
  return node->style && (node->style->overflowY == Overflow::Auto || node->style->overflowY == Overflow::Scroll) && !node->isPart;
}

KitNode* ScrollbarPart(Document& doc, KitNode* container) {
  ElementExtra& extra = container->Extra();
  for (KitNode* part : extra.parts)
    if (part->tag == "scrollbar") return part;
  KitNode* bar = NewElement("scrollbar");
  bar->isPart = true;
  bar->parent = container;
  bar->SetAttr("class", L"base");
  static const wchar_t* const pieces[] = {L"prev", L"next", L"prev-page", L"next-page", L"slider", L"corner"};
  for (const wchar_t* piece : pieces) {
    KitNode* node = NewElement("div");
    node->SetAttr("class", piece);
    AppendChild(bar, node);
    Release(node);
  }
  extra.parts.push_back(bar);
  SetDocument(bar, &doc);
  return bar;
}

KitNode* ScrollbarPiece(Document& doc, KitNode* container, const wchar_t* name) {
  for (KitNode* piece : ScrollbarPart(doc, container)->children) {
    const std::wstring* cls = piece->Attr("class");
    if (cls && *cls == name) return piece;
  }
  return nullptr;
}

int ScrollbarWidth(Document& doc, KitNode* container) {
  KitNode* bar = ScrollbarPart(doc, container);
  const std::string& set = container->style ? container->style->verticalScrollbar : std::string();
  std::wstring wanted = Widen(set);
  // The bar takes the container's scroll-bar style set as its own.
  bool hasRuntime = false;
  if (bar->extra)
    for (Attribute& a : bar->extra->runtimeStyles)
      if (a.name == "style-set") {
        hasRuntime = true;
        if (a.value != wanted) {
          a.value = wanted;
          bar->styleDirty = true;
        }
      }
  if (!hasRuntime && !set.empty()) {
    bar->Extra().runtimeStyles.push_back({"style-set", wanted});
    bar->styleDirty = true;
  }
  if (bar->styleDirty || !bar->style) ComputeStyleTree(doc, bar);
  const ComputedStyle& s = *bar->style;
  int width = s.width.unit == Length::Px ? int(std::lround(s.width.value)) : MulDiv(14, DocumentDpi(doc), 96);
  return width + s.border[1] + s.border[3] + Resolve(s.padding[1], 0) + Resolve(s.padding[3], 0);
}

namespace {

// Lays the root out for the viewport; answers its height with its margins.
int LayoutRoot(Document& doc, BoxTree& boxes, int viewportWidth, int viewportHeight) {
  Engine engine(doc, boxes);
  engine.viewportWidth = viewportWidth;
  engine.viewportHeight = viewportHeight;
  const ComputedStyle& s = *doc.root->style;
  int height = s.height.unit == Length::Px || s.height.unit == Length::Percent ? Resolve(s.height, viewportHeight) : Unknown;
  if (s.height.unit == Length::Percent) {
    Edges pb = PaddingBorder(s, viewportWidth);
    height += pb.top + pb.bottom;
  }
  Edges m = Margins(s, viewportWidth);
  engine.LayoutElement(doc.root, std::max(0, viewportWidth - m.left - m.right), height);
  Box& root = boxes.Of(doc.root);
  root.x = m.left;
  root.y = m.top;
  return root.height + m.top + m.bottom;
}

}  // namespace

void LayoutDocument(Document& doc, int viewportWidth, int viewportHeight) {
  if (!doc.root) return;
  EnsureStyles(doc);
  LayoutRoot(doc, doc.boxes, viewportWidth, viewportHeight);
  doc.layoutDirty = false;
}

// Measured in boxes of its own: the document's layout stays as it is.
int MinContentWidth(Document& doc) {
  if (!doc.root) return 0;
  EnsureStyles(doc);
  BoxTree measure;
  Engine engine(doc, measure);
  return engine.Intrinsic(doc.root, false);
}

// Laid out into boxes of its own: the document's layout stays as it is.
int MinContentHeight(Document& doc, int width) {
  if (!doc.root) return 0;
  EnsureStyles(doc);
  BoxTree measure;
  return LayoutRoot(doc, measure, width, 0);
}

POINT ClientOrigin(const KitNode* node) {
  POINT p{BoxOf(node).x, BoxOf(node).y};
  for (const KitNode* up = node->parent; up; up = up->parent) {
    p.x += BoxOf(up).x;
    p.y += BoxOf(up).y - (node->isPart && up == node->parent ? 0 : BoxOf(up).scrollY);
    node = up;
  }
  return p;
}

Placement PlacementIn(const KitNode* block, const KitNode* child) {
  if (child->isPart) return Placement::Part;
  if (child->kind == NodeKind::Text) return Placement::Line;
  return IsInlineLevel(child) && block->style && block->style->flow != Flow::Horizontal ? Placement::Inline
                                                                                         : Placement::Block;
}

// The block whose line flow holds a node's lines or pieces; null for a box of its own. Inside an
// inline element in a line flow everything is inline content: the outermost such element decides.
const KitNode* LineFlowBlock(const KitNode* node) {
  if (!node->parent || node->isPart) return nullptr;
  const KitNode* block = node->kind == NodeKind::Text ? node->parent : nullptr;
  for (const KitNode* n = node; n->parent && !n->isPart; n = n->parent)
    if (PlacementIn(n->parent, n) == Placement::Inline) block = n->parent;
  return block;
}

RECT ClientRectOf(KitNode* node) {
  const KitNode* block = LineFlowBlock(node);
  if (!block) {
    POINT origin = ClientOrigin(node);
    return {origin.x, origin.y, origin.x + BoxOf(node).width, origin.y + BoxOf(node).height};
  }
  POINT origin = ClientOrigin(block);
  origin.y -= BoxOf(block).scrollY;
  RECT box{0, 0, 0, 0};
  auto add = [&](KitNode* piece, Placement kind) {
    auto unite = [&](int x, int y, int width, int height) {
      RECT r{origin.x + x, origin.y + y, origin.x + x + width, origin.y + y + height};
      UnionRect(&box, &box, &r);
    };
    if (kind == Placement::Line) {
      for (const TextLine& line : BoxOf(piece).lines) unite(line.x, line.y, line.width, line.height);
    } else {
      for (const InlineFragment& f : BoxOf(piece).fragments) unite(f.x, f.y, f.width, f.height);
    }
    return false;
  };
  ForEachInlinePiece(node, false, add);
  return box;
}

std::wstring RenderedText(const KitNode* textNode, const TextLine& line) {
  const std::wstring& t = textNode->text;
  size_t end = std::min<size_t>(t.size(), size_t(line.start) + line.length);
  size_t start = std::min<size_t>(line.start, end);
  bool preserve = textNode->style && textNode->style->preserveSpace;
  std::wstring out = preserve ? t.substr(start, end - start) : CollapseSpace(t.data() + start, end - start, false);
  std::replace(out.begin(), out.end(), L'\xA0', L' ');
  return out;
}

bool ReplacedSize(Document& doc, const KitNode* node, int* width, int* height) {
  if (!node->IsElement() || node->tag != "img") return false;
  *width = *height = 0;
  if (const std::wstring* src = node->Attr("src")) {
    auto found = doc.images.find(ResolveUrl(doc.baseUrl, *src));
    if (found != doc.images.end() && found->second) {
      const Image& image = found->second->AtDpi(DocumentDpi(doc));
      *width = image.width;
      *height = image.height;
    }
  }
  // The attributes are CSS pixels: scaled as every length is.
  const std::wstring* w = node->Attr("width");
  const std::wstring* h = node->Attr("height");
  int naturalW = *width, naturalH = *height;
  if (w) *width = MulDiv(_wtoi(w->c_str()), DocumentDpi(doc), 96);
  if (h) *height = MulDiv(_wtoi(h->c_str()), DocumentDpi(doc), 96);
  // One dimension given: the other keeps the image's proportions.
  if (w && !h && naturalW > 0) *height = naturalH * *width / naturalW;
  if (h && !w && naturalH > 0) *width = naturalW * *height / naturalH;
  return true;
}

int DocumentDpi(const Document& doc) { return doc.dpi > 0 ? doc.dpi : 96; }

int InnerHeight(const KitNode* container) {
  const ComputedStyle* s = container->style.get();
  return s ? BoxOf(container).height - s->border[0] - s->border[2] : BoxOf(container).height;
}

int MaxScroll(const KitNode* container) {
  if (!container->style) return 0;
  return std::max(0, BoxOf(container).contentHeight - InnerHeight(container));
}

}  // namespace kit
