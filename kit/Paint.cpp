/*
 * Paints a laid-out document into a device context. PaintDocument fills the canvas colour, clips
 * the DC to the requested rectangle and hands the root to a Painter. For each box the Painter
 * paints background, borders, behaviour drawing and image, then walks the content with
 * ForEachBoxIn in painting order and recurses into blocks and flow parts. It carries the current
 * clip rectangle down the tree, narrows it at boxes that clip overflow, restores it on return, and
 * skips blocks that miss it. A container's scroll bar is painted after its content from
 * GetScrollbarGeometry, which also sets the arrows' disabled state.
 */
#include "kit/Paint.h"

#include "kit/Image.h"
#include "kit/TextRun.h"
#include "kit/behaviors/Behavior.h"

#include <algorithm>
#include <cmath>

namespace kit {
namespace {

// Comparisons are strict: rectangles that only touch at an edge do not intersect.
bool Intersects(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

void Fill(HDC dc, const RECT& r, COLORREF color) {
  SetBkColor(dc, color);
  // ExtTextOutW with ETO_OPAQUE and no text fills the rectangle with the background colour.
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

// Units other than px and percent give 0; a percent is taken of base, e.g. 50% of 200 gives 100.
int Px(const Length& length, int base) {
  if (length.unit == Length::Px) return int(std::lround(length.value));
  if (length.unit == Length::Percent) return int(std::lround(base * length.value / 100.0));
  return 0;
}

// The image as drawn at the document's DPI.
const Image* FindImage(Document& doc, const std::wstring& url) {
  if (url.empty()) return nullptr;
  auto found = doc.images.find(url);
  return found == doc.images.end() || !found->second ? nullptr : &found->second->AtDpi(DocumentDpi(doc));
}

void PaintBackgroundImage(Document& doc, HDC dc, const ComputedStyle& s, const RECT& r) {
  const Image* image = FindImage(doc, s.backgroundImage);
  if (!image) return;
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  int iw = image->width, ih = image->height;
  if (s.backgroundRepeat == BackgroundRepeat::Expand || s.backgroundRepeat == BackgroundRepeat::Stretch) {
    // Nine slices: corners kept, edges and middle stretched. The slices are given in the image's own
    // pixels; the image is drawn at the DPI's size.
    const int dpi = DocumentDpi(doc);
    // The slice widths are scaled from 96 DPI to the document's DPI, e.g. a 10-pixel slice becomes
    // 15 at 144 DPI.
    int t = MulDiv(s.backgroundBorders[0], dpi, 96), rt = MulDiv(s.backgroundBorders[1], dpi, 96);
    int b = MulDiv(s.backgroundBorders[2], dpi, 96), l = MulDiv(s.backgroundBorders[3], dpi, 96);
    // When the corner slices would meet or overlap within the image, the whole image is stretched
    // instead.
    if (s.backgroundRepeat == BackgroundRepeat::Stretch || t + b >= ih || l + rt >= iw) {
      DrawImage(dc, *image, r.left, r.top, w, h, 0, 0, iw, ih);
      return;
    }
    // Source and destination column edges: an image 30 wide with l = rt = 10, drawn into a box
    // from 0 to 100, gives source 0, 10, 20, 30 and destination 0, 10, 90, 100, so the middle 10
    // pixels stretch to 80.
    int xs[4] = {0, l, iw - rt, iw}, ys[4] = {0, t, ih - b, ih};
    int xd[4] = {int(r.left), int(r.left) + l, int(r.right) - rt, int(r.right)};
    int yd[4] = {int(r.top), int(r.top) + t, int(r.bottom) - b, int(r.bottom)};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col)
        DrawImage(dc, *image, xd[col], yd[row], xd[col + 1] - xd[col], yd[row + 1] - yd[row], xs[col], ys[row],
                  xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
    return;
  }
  // A percent is taken of the free space, so 50% places a 40-wide image at 80 in a 200-wide box,
  // centred.
  int px = r.left + (s.backgroundPosition[0].unit == Length::Percent ? Px(s.backgroundPosition[0], w - iw) : Px(s.backgroundPosition[0], w));
  int py = r.top + (s.backgroundPosition[1].unit == Length::Percent ? Px(s.backgroundPosition[1], h - ih) : Px(s.backgroundPosition[1], h));
  bool repeatX = s.backgroundRepeat == BackgroundRepeat::Repeat || s.backgroundRepeat == BackgroundRepeat::RepeatX;
  bool repeatY = s.backgroundRepeat == BackgroundRepeat::Repeat || s.backgroundRepeat == BackgroundRepeat::RepeatY;
  // Tiles are laid only where the box meets the DC's clip (the rectangle being painted).
  int saved = SaveDC(dc);
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  RECT area{};
  // The tiles cover only the clip box, the part of the box that is actually being painted.
  if (GetClipBox(dc, &area) != NULLREGION) DrawImageTiles(dc, *image, {px, py}, repeatX, repeatY, area);
  RestoreDC(dc, saved);
}

// Background and borders of a box; a piece of an inline box that goes on from the line before or
// onto the next has no border on that side.
void PaintBox(Document& doc, HDC dc, const ComputedStyle& s, const RECT& r, bool leftEdge = true, bool rightEdge = true) {
  // The fill, image and borders are drawn in this order; top and bottom borders span the full
  // width and the side borders overlap them at the corners.
  if (s.background.Visible()) Fill(dc, r, s.background.rgb);
  PaintBackgroundImage(doc, dc, s, r);
  if (s.border[0] > 0) Fill(dc, {r.left, r.top, r.right, r.top + s.border[0]}, s.borderColor[0].rgb);
  if (s.border[2] > 0) Fill(dc, {r.left, r.bottom - s.border[2], r.right, r.bottom}, s.borderColor[2].rgb);
  if (s.border[3] > 0 && leftEdge) Fill(dc, {r.left, r.top, r.left + s.border[3], r.bottom}, s.borderColor[3].rgb);
  if (s.border[1] > 0 && rightEdge) Fill(dc, {r.right - s.border[1], r.top, r.right, r.bottom}, s.borderColor[1].rgb);
}

// The ellipsis that the element's behaviour asks for (a path's), or 0.
UINT BehaviorEllipsis(const ComputedStyle& s) {
  if (s.behavior.empty()) return 0;
  Behavior* behavior = FindBehavior(s.behavior);
  return behavior ? behavior->TextEllipsis() : 0;
}

// One line of text cut with an ellipsis never leaves its box: no clip region is needed.
bool TextStaysInside(const KitNode* n, const ComputedStyle& s) {
  // Answers true only for unwrapped text cut with an ellipsis (by style or behaviour), in a box
  // without a scroll bar, whose children are all text of at most one line and which has no parts.
  if (!s.noWrap || (s.textOverflow == TextOverflow::Clip && !BehaviorEllipsis(s)) || BoxOf(n).hasScrollbar) return false;
  for (const KitNode* child : n->children)
    if (child->kind != NodeKind::Text || BoxOf(child).lines.size() > 1) return false;
  return !n->extra || n->extra->parts.empty();
}

class Painter {
 public:
  Painter(Document& doc, HDC dc, const RECT& clip, bool clipOnlyShows)
      : doc_(doc), dc_(dc), clip_(clip), clipOnlyShows_(clipOnlyShows), textColor_(GetTextColor(dc)) {
    // Transparent mode draws text without filling behind it; textColor_ caches the DC's colour so
    // it is set only when a text's colour differs.
    SetBkMode(dc_, TRANSPARENT);
  }

  // x, y: the node's border-box top left.
  void PaintNode(KitNode* n, int x, int y) {
    // A hidden box or a node without style paints nothing, its content included.
    if (BoxOf(n).hidden || !n->style) return;
    const ComputedStyle& s = *n->style;
    RECT r{x, y, x + BoxOf(n).width, y + BoxOf(n).height};
    // Visibility hides only the box's own painting; its content is still walked, and each text or
    // box checks its own visibility.
    bool visible = s.visibility == Visibility::Visible;
    if (visible) {
      PaintBox(doc_, dc_, s, r);
      // A part is painted by its owner's behaviour, any other node by its own.
      if (n->isPart) {
        if (Behavior* owner = BehaviorOf(n->parent)) owner->PaintPart(dc_, n, s, r);
      } else if (Behavior* behavior = BehaviorOf(n)) {
        behavior->PaintOver(dc_, n, s, r);
      }
      if (n->tag == "img") PaintReplaced(n, s, r);
    }
    bool clips = (s.overflowX != Overflow::Visible || s.overflowY != Overflow::Visible) && !TextStaysInside(n, s);
    int saved = 0;
    RECT clipSaved = clip_;
    if (clips) {
      RECT inner{r.left + s.border[3], r.top + s.border[0], r.right - s.border[1], r.bottom - s.border[2]};
      RECT within{};
      IntersectRect(&within, &clip_, &inner);
      // Where nothing outside the clip rectangle shows, one inside the box needs no clip region.
      if (!clipOnlyShows_ || !EqualRect(&within, &clip_)) {
        clips = true;
        saved = SaveDC(dc_);
        IntersectClipRect(dc_, inner.left, inner.top, inner.right, inner.bottom);
      } else {
        clips = false;
      }
      // clip_ is narrowed either way, so the content walk culls against the inner box.
      clip_ = within;
    }
    if (!IsRectEmpty(&clip_)) PaintContent(n, x, y, s);
    if (clips) RestoreDC(dc_, saved);
    clip_ = clipSaved;
    // The scroll bar is painted after the clip is restored, over the content.
    if (BoxOf(n).hasScrollbar) PaintScrollbar(n);
  }

  void PaintScrollbar(KitNode* container) {
    ScrollbarGeometry g = GetScrollbarGeometry(doc_, container);
    if (!g.visible) return;
    KitNode* bar = ScrollbarPart(doc_, container);
    if (!bar->style) return;
    PaintBox(doc_, dc_, *bar->style, g.bar);
    // Only the track pieces and the slider are painted here; parts with other classes are skipped.
    for (KitNode* part : bar->children) {
      if (!part->style) continue;
      const std::wstring* cls = part->Attr("class");
      if (!cls) continue;
      RECT r{};
      if (*cls == L"prev-page") r = {g.track.left, g.track.top, g.track.right, g.slider.top};
      else if (*cls == L"next-page") r = {g.track.left, g.slider.bottom, g.track.right, g.track.bottom};
      else if (*cls == L"slider") r = g.slider;
      else continue;
      // A piece with no height, such as prev-page while the slider is at the top, is skipped.
      if (r.bottom > r.top) PaintBox(doc_, dc_, *part->style, r);
    }
  }

 private:
  // What the block shows inside its box: only the stacked children that meet the clip rectangle.
  void PaintContent(KitNode* block, int x, int y, const ComputedStyle& blockStyle) {
    // The band keeps the walk to stacked children that meet the clip's vertical range.
    ForEachBoxIn(block, POINT{x, y}, clip_.top, clip_.bottom, false, [&](KitNode* c, Placement placement, POINT at) {
      switch (placement) {
        case Placement::Line:
          PaintText(c, block, at.x, at.y, blockStyle);
          break;
        case Placement::Inline:
          if (c->style->visibility == Visibility::Visible)
            for (const InlineFragment& f : BoxOf(c).fragments) {
              RECT r{at.x + f.x, at.y + f.y, at.x + f.x + f.width, at.y + f.y + f.height};
              if (Intersects(r, clip_)) PaintBox(doc_, dc_, *c->style, r, f.first, f.last);
            }
          break;
        case Placement::Block: {
          RECT r{at.x, at.y, at.x + BoxOf(c).width, at.y + BoxOf(c).height};
          // A box outside the clip is still painted when its content may draw beyond it.
          if (Intersects(r, clip_) || !Cullable(c)) PaintNode(c, at.x, at.y);
          break;
        }
        case Placement::Part:
          PaintNode(c, at.x, at.y);
          break;
      }
      // Answering false keeps the walk going through every box.
      return false;
    });
  }

  // A box whose painting stays inside it (no out-of-flow or overflowing content).
  static bool Cullable(const KitNode* c) {
    const ComputedStyle& s = *c->style;
    // Clipping on both axes keeps all content inside; otherwise a child element that is not
    // inline-level could reach outside.
    if (s.overflowX != Overflow::Visible && s.overflowY != Overflow::Visible) return true;
    for (const KitNode* child : c->children)
      if (child->IsElement() && !IsInlineLevel(child)) return false;
    return true;
  }

  void PaintText(KitNode* t, KitNode* block, int ox, int oy, const ComputedStyle& blockStyle) {
    if (BoxOf(t).lines.empty() || !t->style) return;
    const ComputedStyle& s = *t->style;
    if (s.visibility != Visibility::Visible) return;
    UseFont(s.font);
    if (s.color.rgb != textColor_) SetTextColor(dc_, textColor_ = s.color.rgb);
    UINT byBehavior = BehaviorEllipsis(blockStyle);
    bool ellipsis = blockStyle.textOverflow != TextOverflow::Clip || byBehavior != 0;
    bool path = blockStyle.textOverflow == TextOverflow::PathEllipsis || byBehavior == DT_PATH_ELLIPSIS;
    // Text is cut at the block's right padding edge, moved left by the scroll bar's width when the
    // block has one.
    int contentRight = ox + BoxOf(block).width - blockStyle.border[1] - Px(blockStyle.padding[1], BoxOf(block).width);
    if (BoxOf(block).hasScrollbar) contentRight -= ScrollbarWidth(doc_, block);
    for (TextLine& line : BoxOf(t).lines) {
      int x = ox + line.x, y = oy + line.y;
      RECT r{x, y, x + line.width, y + line.height};
      if (!Intersects(r, clip_)) continue;
      std::wstring text = RenderedText(t, line);
      // The glyphs are centred in the line: a 20-pixel line with a 14-pixel font draws 3 pixels
      // down.
      int top = y + (line.height - s.fontHeight) / 2;
      if (ellipsis && s.noWrap) {
        // The text box ends at the line's end or the content edge, whichever comes first, but
        // never left of the line's start.
        RECT box{x, top, std::max<LONG>(x, std::min<LONG>(contentRight, r.right)), top + s.fontHeight};
        UINT format = DT_SINGLELINE | DT_NOPREFIX | DT_LEFT | DT_TOP | (path ? DT_PATH_ELLIPSIS : DT_END_ELLIPSIS);
        // The width is measured once and kept in the line for later paints.
        if (line.textWidth == NeedsMeasuring) line.textWidth = TextWidthInOneFont(dc_, s.font, text);
        DrawTextRunInRect(dc_, s.font, box, text, format, line.textWidth);
      } else {
        DrawTextRun(dc_, s.font, x, top, text);
      }
    }
  }

  // An img element: its image scaled to the content box.
  void PaintReplaced(const KitNode* n, const ComputedStyle& s, const RECT& r) {
    const std::wstring* src = n->Attr("src");
    if (!src) return;
    const Image* image = FindImage(doc_, ResolveUrl(doc_.baseUrl, *src));
    if (!image) return;
    // All four padding percentages are taken of the box's width.
    int left = r.left + s.border[3] + Px(s.padding[3], BoxOf(n).width), top = r.top + s.border[0] + Px(s.padding[0], BoxOf(n).width);
    int right = r.right - s.border[1] - Px(s.padding[1], BoxOf(n).width), bottom = r.bottom - s.border[2] - Px(s.padding[2], BoxOf(n).width);
    DrawImage(dc_, *image, left, top, right - left, bottom - top, 0, 0, image->width, image->height);
  }

  // The DC's font and text colour change only when a text's style differs from the one before:
  // a list of lines in one style selects its font once.
  void UseFont(HFONT font) {
    if (font != GetCurrentObject(dc_, OBJ_FONT)) SelectObject(dc_, font);
  }

  Document& doc_;
  HDC dc_;
  RECT clip_;
  bool clipOnlyShows_;
  COLORREF textColor_;
};

}  // namespace

ScrollbarGeometry GetScrollbarGeometry(Document& doc, KitNode* container) {
  ScrollbarGeometry g;
  // Without a scroll bar or a style, the geometry stays empty and not visible.
  if (!BoxOf(container).hasScrollbar || !container->style) return g;
  const ComputedStyle& s = *container->style;
  POINT origin = ClientOrigin(container);
  int width = ScrollbarWidth(doc, container);
  // The bar lies just inside the right border and spans the height between the top and bottom
  // borders.
  g.bar = {origin.x + BoxOf(container).width - s.border[1] - width, origin.y + s.border[0],
           origin.x + BoxOf(container).width - s.border[1], origin.y + BoxOf(container).height - s.border[2]};
  KitNode* bar = ScrollbarPart(doc, container);
  // The arrows are disabled at the ends of the range.
  int maxScroll = MaxScroll(container);
  bool restyle = false;
  for (KitNode* part : bar->children) {
    const std::wstring* cls = part->Attr("class");
    if (!cls || (*cls != L"prev" && *cls != L"next")) continue;
    // prev is disabled at position 0 or less, next at the largest scroll position or beyond.
    bool disabled = *cls == L"prev" ? BoxOf(container).scrollY <= 0 : BoxOf(container).scrollY >= maxScroll;
    if (disabled != ((part->state & KitStateDisabled) != 0)) {
      // The flag flips only when it differs, so the bar is restyled only on a change.
      part->state ^= KitStateDisabled;
      restyle = true;
    }
  }
  if (restyle) {
    InvalidateStyle(bar);
    ComputeStyleTree(doc, bar);
  }
  // The slider's least height is 12 pixels at 96 DPI, scaled to the document's DPI, unless the
  // slider's style gives a px min-height; arrows without a px height take no room.
  int prevH = 0, nextH = 0, minSlider = MulDiv(12, DocumentDpi(doc), 96);
  for (KitNode* part : bar->children) {
    if (!part->style) continue;
    const std::wstring* cls = part->Attr("class");
    if (!cls) continue;
    const ComputedStyle& ps = *part->style;
    int h = ps.height.unit == Length::Px ? int(std::lround(ps.height.value)) : 0;
    if (*cls == L"prev") prevH = h;
    if (*cls == L"next") nextH = h;
    if (*cls == L"slider" && ps.minHeight.unit == Length::Px) minSlider = int(std::lround(ps.minHeight.value));
  }
  g.track = {g.bar.left, g.bar.top + prevH, g.bar.right, g.bar.bottom - nextH};
  int trackH = std::max<LONG>(0, g.track.bottom - g.track.top);
  int inner = InnerHeight(container);
  int content = std::max(1, BoxOf(container).contentHeight);
  // The slider is as tall as the shown part of the content: track 200, inner 100 and content 400
  // give 50, held between the least height and the track's height.
  int sliderH = std::min(trackH, std::max(minSlider, int(double(trackH) * inner / content)));
  // With scroll position 150 of at most 300, a 50-pixel slider on a 200-pixel track sits (200 -
  // 50) * 150 / 300 = 75 down.
  int top = maxScroll > 0 ? int(double(trackH - sliderH) * BoxOf(container).scrollY / maxScroll) : 0;
  g.slider = {g.track.left, g.track.top + top, g.track.right, g.track.top + top + sliderH};
  g.visible = true;
  return g;
}

void PaintDocument(Document& doc, HDC dc, const RECT& clip, bool clipOnlyShows) {
  // The canvas: the root's background, else the body's, else white.
  COLORREF canvas = RGB(255, 255, 255);
  if (doc.root && doc.root->style) {
    if (doc.root->style->background.Visible()) {
      canvas = doc.root->style->background.rgb;
    } else {
      for (KitNode* child : doc.root->children)
        if (child->IsElement() && child->tag == "body" && child->style && child->style->background.Visible())
          canvas = child->style->background.rgb;
    }
  }
  // The canvas fills the whole clip rectangle even when there is no styled root to paint.
  Fill(dc, clip, canvas);
  if (!doc.root || !doc.root->style) return;
  // The clip in the DC too: what draws more than a box's part in view (tiles) asks the DC for it.
  int saved = SaveDC(dc);
  IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
  // The root is painted at its own box position.
  Painter(doc, dc, clip, clipOnlyShows).PaintNode(doc.root, BoxOf(doc.root).x, BoxOf(doc.root).y);
  RestoreDC(dc, saved);
}

}  // namespace kit
