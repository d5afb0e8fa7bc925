#include "kit/Layout.h"

#include "kit/Image.h"
#include "kit/TextRun.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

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

int Clamp(int value, const Length& minimum, const Length& maximum, int base, int extra) {
  if (maximum.unit == Length::Px || maximum.unit == Length::Percent) value = std::min(value, Resolve(maximum, base, value) + extra);
  if (minimum.unit == Length::Px || minimum.unit == Length::Percent) value = std::max(value, Resolve(minimum, base, 0) + extra);
  return std::max(value, 0);
}

class Engine {
 public:
  explicit Engine(Document& doc) : doc_(doc), dc_(CreateCompatibleDC(nullptr)) {}
  ~Engine() {
    if (oldFont_) SelectObject(dc_, oldFont_);
    DeleteDC(dc_);
  }

  // Lays out an element at a border-box width; height is a definite border-box height or Unknown.
  void LayoutElement(KitNode* n, int width, int height) {
    const ComputedStyle& s = *n->style;
    n->box.width = width;
    bool positioned = IsPositioned(s) || n == doc_.root;
    if (positioned) containers_.push_back(n);
    Edges pb = PaddingBorder(s, width);
    int contentW = std::max(0, width - pb.left - pb.right);
    int contentH = Unknown;
    if (height != Unknown) contentH = std::max(0, height - pb.top - pb.bottom);

    bool scroller = IsScrollContainer(n) && contentH != Unknown;
    int barWidth = 0;
    if (scroller) {
      barWidth = ScrollbarWidth(doc_, n);
      bool reserve = s.overflowY == Overflow::Scroll || n->box.hasScrollbar;
      n->box.hasScrollbar = reserve;
    }
    int replacedW = 0, replacedH = 0;
    int used = ReplacedSize(doc_, n, &replacedW, &replacedH)
                   ? (replacedW > 0 ? replacedH * contentW / replacedW : replacedH)  // keeps its proportions
                   : LayoutContent(n, pb.left, pb.top, contentW - (n->box.hasScrollbar ? barWidth : 0), contentH);
    if (scroller) {
      bool overflow = used > contentH;
      if (overflow != n->box.hasScrollbar && s.overflowY != Overflow::Scroll) {
        n->box.hasScrollbar = overflow;
        used = LayoutContent(n, pb.left, pb.top, contentW - (overflow ? barWidth : 0), contentH);
      }
      n->box.contentHeight = used + Resolve(s.padding[0], width) + Resolve(s.padding[2], width);
      n->box.scrollY = std::max(0, std::min(n->box.scrollY, MaxScroll(n)));
    } else {
      n->box.hasScrollbar = false;
      n->box.scrollY = 0;
    }

    int borderBoxH = height != Unknown ? height : used + pb.top + pb.bottom;
    if (height == Unknown)
      borderBoxH = Clamp(borderBoxH, s.minHeight, s.maxHeight, Unknown, pb.top + pb.bottom);
    n->box.height = borderBoxH;
    int innerH = borderBoxH - pb.top - pb.bottom;
    if (s.verticalAlign == VerticalAlign::Middle && used < innerH && !scroller) ShiftContent(n, (innerH - used) / 2);
    else if (s.verticalAlign == VerticalAlign::Bottom && used < innerH && !scroller) ShiftContent(n, innerH - used);

    if (positioned) {
      containers_.pop_back();
      PlaceAbsolutes(n);
    }
  }

  // Outer width (margins included) of the element laid out without constraint (max) or at its
  // narrowest (min).
  int Intrinsic(KitNode* n, bool maxMode) {
    const ComputedStyle& s = *n->style;
    Edges m = Margins(s, Unknown);
    return IntrinsicBorderBox(n, maxMode) + m.left + m.right;
  }

  int IntrinsicBorderBox(KitNode* n, bool maxMode) {
    const ComputedStyle& s = *n->style;
    Edges pb = PaddingBorder(s, Unknown);
    int extra = pb.left + pb.right;
    if (s.width.unit == Length::Px) return Clamp(Resolve(s.width, Unknown) + extra, s.minWidth, s.maxWidth, Unknown, extra);
    int replacedW = 0, replacedH = 0;
    int content = ReplacedSize(doc_, n, &replacedW, &replacedH) ? replacedW : IntrinsicContent(n, maxMode);
    if (IsScrollContainer(n)) content += ScrollbarWidth(doc_, n);
    return Clamp(content + extra, s.minWidth, s.maxWidth, Unknown, extra);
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
    int cbW = container->box.width - cs.border[1] - cs.border[3];
    int cbH = container->box.height - cs.border[0] - cs.border[2];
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
      int y = top != Unknown ? top + m.top : bottom != Unknown ? cbH - bottom - m.bottom - a->box.height : m.top;
      if (left == Unknown && right == Unknown) x = a->box.x - OffsetIn(a->parent, container);  // static position
      if (top == Unknown && bottom == Unknown) y = a->box.y - OffsetIn(a->parent, container, true);
      // From the container's padding box to the parent's border box.
      a->box.x = x + cs.border[3] - OffsetIn(a->parent, container);
      a->box.y = y + cs.border[0] - OffsetIn(a->parent, container, true);
    }
  }

  int viewportWidth = 0, viewportHeight = 0;

 private:
  // Offset of node's border box inside the ancestor's border box.
  static int OffsetIn(const KitNode* node, const KitNode* ancestor, bool vertical = false) {
    int offset = 0;
    for (const KitNode* up = node; up && up != ancestor; up = up->parent) offset += vertical ? up->box.y : up->box.x;
    return offset;
  }

  std::vector<KitNode*> FlowChildren(KitNode* n) {
    std::vector<KitNode*> out;
    bool dropdown = n->style && n->style->behavior == "dropdown-select" && n->extra && !n->extra->parts.empty();
    out.reserve(n->children.size() + 2);
    if (!dropdown)  // a drop-down shows its caption and button; its options are in the popup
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
      c->box.hidden = false;
      return false;
    }
    c->box.hidden = true;
    return true;
  }

  bool TakeOutOfFlow(KitNode* c) {
    if (c->kind == NodeKind::Text || !IsOutOfFlow(*c->style)) return false;
    c->box.hidden = false;
    KitNode* container = containers_.empty() ? doc_.root : containers_.back();
    pending_.push_back({c, container});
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
      LayoutElement(c, w, flex ? std::max(0, Resolve(s.minHeight, contentH, 0)) : h);
      c->box.x = x0 + m.left;
      placed.push_back({c, m, autoTop, autoBottom, flex, weight, 0, -1});
    }

    // Free vertical space goes to flex heights and flexible margins.
    if (contentH != Unknown) {
      int usedH = 0;
      float weights = 0;
      for (const Placed& p : placed) {
        usedH += p.node ? p.margin.top + p.margin.bottom + (p.flex ? 0 : p.node->box.height) : p.anonymousHeight;
        if (p.node) weights += (p.flex ? p.weight : 0) + (p.autoTop ? 1 : 0) + (p.autoBottom ? 1 : 0);
      }
      int free = contentH - usedH;
      if (weights > 0 && free > 0) {
        for (Placed& p : placed) {
          if (!p.node) continue;
          if (p.flex) {
            int h = int(free * p.weight / weights);
            const ComputedStyle& s = *p.node->style;
            Edges pb = PaddingBorder(s, contentW);
            h = Clamp(h, s.minHeight, s.maxHeight, contentH, pb.top + pb.bottom);
            LayoutElement(p.node, p.node->box.width, h);
          }
          if (p.autoTop) p.margin.top += int(free / weights);
          if (p.autoBottom) p.margin.bottom += int(free / weights);
        }
      }
    }

    // Children all stacked in order: painting can find the visible ones by position.
    bool sorted = placed.size() == n->children.size();
    for (const Placed& p : placed)
      if (!p.node || p.node->isPart || p.node->style->position != Position::Static) sorted = false;
    n->box.sortedChildren = sorted;

    int y = y0;
    int previousBottom = 0;
    bool first = true;
    for (Placed& p : placed) {
      if (!p.node) {
        y += previousBottom;
        previousBottom = 0;
        ShiftRun(runs[size_t(p.run)], y);
        y += p.anonymousHeight;
        first = false;
        continue;
      }
      int gap = first ? p.margin.top : std::max(previousBottom, p.margin.top);
      y += gap;
      p.node->box.y = y;
      ApplyRelative(p.node, contentW, contentH);
      y += p.node->box.height;
      previousBottom = p.margin.bottom;
      first = false;
    }
    return y + previousBottom - y0;
  }

  int LayoutHorizontal(KitNode* n, int x0, int y0, int contentW, int contentH) {
    n->box.sortedChildren = false;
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
          c->lines.clear();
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
        for (TextLine& line : c->lines) line.x += x;
        int h = 0;
        for (TextLine& line : c->lines) h = std::max(h, line.y + line.height);
        for (TextLine& line : c->lines) line.y += y0;
        rowHeight = std::max(rowHeight, h);
        x += item.width + item.margin.right;
        continue;
      }
      const ComputedStyle& s = *c->style;
      int h = ChildHeight(c, contentW, contentH);
      if (h == Unknown && s.height.unit == Length::Flex && contentH != Unknown)
        h = std::max(0, contentH - item.margin.top - item.margin.bottom);
      LayoutElement(c, item.width, h);
      c->box.x = x;
      c->box.y = y0 + item.margin.top;
      rowHeight = std::max(rowHeight, c->box.height + item.margin.top + item.margin.bottom);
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
      int freeY = rowH - c->box.height - item.margin.top - item.margin.bottom;
      if (freeY > 0 && autoTop && autoBottom) c->box.y += freeY / 2;
      else if (freeY > 0 && autoTop) c->box.y += freeY;
      ApplyRelative(c, contentW, contentH);
    }
    return rowHeight;
  }

  void ApplyRelative(KitNode* c, int contentW, int contentH) {
    const ComputedStyle& s = *c->style;
    if (s.position != Position::Relative) return;
    if (!s.offset[3].IsAuto()) c->box.x += Resolve(s.offset[3], contentW);
    else if (!s.offset[1].IsAuto()) c->box.x -= Resolve(s.offset[1], contentW);
    if (!s.offset[0].IsAuto()) c->box.y += Resolve(s.offset[0], contentH);
    else if (!s.offset[2].IsAuto()) c->box.y -= Resolve(s.offset[2], contentH);
  }

  void ShiftContent(KitNode* n, int dy) {
    for (KitNode* c : FlowChildren(n)) ShiftNode(c, dy);
  }

  void ShiftNode(KitNode* c, int dy) {
    if (c->kind == NodeKind::Text) {
      for (TextLine& line : c->lines) line.y += dy;
      return;
    }
    if (c->style && (c->style->display == Display::Inline) && c->tag != "img") {
      for (KitNode* child : c->children) ShiftNode(child, dy);
      return;
    }
    c->box.y += dy;
  }

  // --- Inline content ---------------------------------------------------------------------------

  void CollectInline(KitNode* node, std::vector<KitNode*>& out) {
    if (node->kind == NodeKind::Text) {
      out.push_back(node);
      return;
    }
    if (!node->style->Shown()) {
      node->box.hidden = true;
      return;
    }
    node->box.hidden = false;
    if (node->tag == "br") {
      out.push_back(node);
      return;
    }
    for (KitNode* child : node->children) CollectInline(child, out);
  }

  void SelectFont(HFONT font) {
    if (font == currentFont_) return;
    HGDIOBJ old = SelectObject(dc_, font);
    if (!oldFont_) oldFont_ = old;
    currentFont_ = font;
  }

  int Measure(const ComputedStyle& s, const wchar_t* text, int length) {
    if (length <= 0) return 0;
    SelectFont(s.font);
    SIZE size{};
    size = MeasureTextRun(dc_, s.font, {text, size_t(length)});
    return size.cx;
  }

  // Width of a run of inline content laid out on one line (max) or its longest word (min).
  int RunWidth(const std::vector<KitNode*>& run, bool maxMode) {
    std::vector<KitNode*> items;
    for (KitNode* node : run) CollectInline(node, items);
    int best = 0, line = 0;
    for (KitNode* item : items) {
      if (item->kind != NodeKind::Text) {  // br
        best = std::max(best, line);
        line = 0;
        continue;
      }
      const ComputedStyle& s = *item->style;
      const std::wstring& t = item->text;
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

  struct Pending {
    KitNode* node;
    size_t line;
  };

  // Lays a run of inline nodes into lines at (x0, y0) of the block; answers the height.
  int LayoutInlineRun(KitNode* block, const std::vector<KitNode*>& run, int x0, int y0, int width) {
    std::vector<KitNode*> items;
    for (KitNode* node : run) CollectInline(node, items);
    bool anyContent = false;
    for (KitNode* item : items) {
      if (item->kind == NodeKind::Text) {
        item->lines.clear();
        if (!IsWhitespaceText(item) || item->style->preserveSpace) anyContent = true;
      } else {
        anyContent = true;  // br
      }
    }
    if (!anyContent) return 0;
    const ComputedStyle& bs = *block->style;
    int strut = bs.LineHeight();

    struct LineState {
      int y;
      int height;
      int x;
      std::vector<std::pair<KitNode*, size_t>> fragments;  // node, index in node->lines
    } line{y0, strut, 0, {}};
    int bottom = y0;
    bool pendingSpace = false;

    auto finishLine = [&](bool last) {
      (void)last;
      // Centred text wider than its box spills evenly on both sides.
      int shift = 0;
      int free = width - line.x;
      if (bs.textAlign == TextAlign::Center) shift = free / 2;
      else if (bs.textAlign == TextAlign::Right && free > 0) shift = free;
      for (auto& fragment : line.fragments) {
        TextLine& l = fragment.first->lines[fragment.second];
        l.x += x0 + shift;
        l.y = line.y + (line.height - l.height) / 2;
      }
      bottom = line.y + line.height;
      line = LineState{bottom, strut, 0, {}};
      pendingSpace = false;
    };

    for (KitNode* item : items) {
      if (item->kind != NodeKind::Text) {  // br
        finishLine(false);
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
        item->lines.push_back(l);
        line.fragments.push_back({item, 0});
        line.height = std::max(line.height, lh);
        line.x = width;
        continue;
      }
      size_t pos = 0;
      int spaceWidth = -1;
      while (pos < t.size()) {
        size_t wordStart = pos;
        if (s.preserveSpace) {
          if (t[pos] == L'\n') {
            finishLine(false);
            ++pos;
            continue;
          }
          size_t end = t.find(L'\n', pos);
          if (end == std::wstring::npos) end = t.size();
          pos = end;
        } else {
          if (IsSpace(t[pos])) {
            while (pos < t.size() && IsSpace(t[pos])) ++pos;
            if (line.x > 0 || !line.fragments.empty()) pendingSpace = true;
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
        if (spaceWidth < 0) spaceWidth = Measure(s, L" ", 1);
        int gap = pendingSpace ? spaceWidth : 0;
        if (!s.noWrap && line.x > 0 && line.x + gap + w > width) {
          finishLine(false);
          gap = 0;
        }
        // Extend the node's fragment on this line or start one.
        bool extended = false;
        if (!line.fragments.empty() && line.fragments.back().first == item) {
          TextLine& l = item->lines[line.fragments.back().second];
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
          item->lines.push_back(l);
          line.fragments.push_back({item, item->lines.size() - 1});
        }
        line.x += gap + w;
        line.height = std::max(line.height, lh);
        pendingSpace = false;
      }
    }
    if (!line.fragments.empty() || line.x > 0) finishLine(true);
    return bottom - y0;
  }

  void ShiftRun(const std::vector<KitNode*>& run, int dy) {
    for (KitNode* node : run) ShiftNode(node, dy);
  }

  Document& doc_;
  HDC dc_;
  HGDIOBJ oldFont_ = nullptr;
  HFONT currentFont_ = nullptr;
  std::vector<KitNode*> containers_;
  std::vector<std::pair<KitNode*, KitNode*>> pending_;
};

void EnsureStyles(Document& doc) {
  if (doc.styleDirty || !doc.root->style) ComputeStyles(doc);
}

}  // namespace

bool IsInlineLevel(const KitNode* node) {
  if (node->kind == NodeKind::Text) return true;
  if (!node->style) return false;
  return node->style->display == Display::Inline && !IsOutOfFlow(*node->style);
}

bool ShowsChildren(const KitNode* node) {
  return !(node->style && node->style->behavior == "dropdown-select" && node->extra && !node->extra->parts.empty());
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
  int width = s.width.unit == Length::Px ? int(std::lround(s.width.value)) : 14;
  return width + s.border[1] + s.border[3] + Resolve(s.padding[1], 0) + Resolve(s.padding[3], 0);
}

void LayoutDocument(Document& doc, int viewportWidth, int viewportHeight) {
  if (!doc.root) return;
  EnsureStyles(doc);
  Engine engine(doc);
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
  doc.root->box.x = m.left;
  doc.root->box.y = m.top;
  doc.layoutDirty = false;
}

int MinContentWidth(Document& doc) {
  if (!doc.root) return 0;
  EnsureStyles(doc);
  Engine engine(doc);
  return engine.Intrinsic(doc.root, false);
}

int MinContentHeight(Document& doc, int width) {
  if (!doc.root) return 0;
  LayoutDocument(doc, width, 0);
  const ComputedStyle& s = *doc.root->style;
  Edges m = Margins(s, width);
  int height = doc.root->box.height + m.top + m.bottom;
  doc.layoutDirty = true;  // laid out for a measurement only
  return height;
}

POINT ClientOrigin(const KitNode* node) {
  POINT p{node->box.x, node->box.y};
  for (const KitNode* up = node->parent; up; up = up->parent) {
    p.x += up->box.x;
    p.y += up->box.y - (node->isPart && up == node->parent ? 0 : up->box.scrollY);
    node = up;
  }
  return p;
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
      *width = found->second->width;
      *height = found->second->height;
    }
  }
  const std::wstring* w = node->Attr("width");
  const std::wstring* h = node->Attr("height");
  int naturalW = *width, naturalH = *height;
  if (w) *width = _wtoi(w->c_str());
  if (h) *height = _wtoi(h->c_str());
  // One dimension given: the other keeps the image's proportions.
  if (w && !h && naturalW > 0) *height = naturalH * *width / naturalW;
  if (h && !w && naturalH > 0) *width = naturalW * *height / naturalH;
  return true;
}

int MaxScroll(const KitNode* container) {
  const ComputedStyle* s = container->style.get();
  if (!s) return 0;
  int inner = container->box.height - s->border[0] - s->border[2];
  return std::max(0, container->box.contentHeight - inner);
}

}  // namespace kit
