#include "kit/behaviors/Checkbox.h"

#include "kit/Layout.h"
#include "kit/Style.h"
#include "kit/View.h"

namespace kit {
namespace {

void Fill(HDC dc, const RECT& r, COLORREF color) {
  SetBkColor(dc, color);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

}  // namespace

void Checkbox::OnClick(View& view, KitNode* element) {
  UINT checked = element->state & KitStateChecked;
  view.ChangeState(element, checked ^ KitStateChecked, checked, true);
}

// A 13-pixel box with a 1-pixel frame and its mark, drawn at the document's DPI.
void Checkbox::PaintOver(HDC dc, const KitNode* node, const ComputedStyle& s, const RECT& r) const {
  if (!s.backgroundImage.empty()) return;
  const int dpi = node->doc ? DocumentDpi(*node->doc) : 96;
  auto px = [dpi](int cssPixels) { return MulDiv(cssPixels, dpi, 96); };
  int size = px(13), frameWidth = px(1);
  int x = r.left + s.border[3] + px(2);
  int y = r.top + (r.bottom - r.top - size) / 2;
  bool disabled = (node->state & KitStateDisabled) != 0;
  COLORREF frame = disabled ? RGB(0xC0, 0xC0, 0xC0) : RGB(0x70, 0x70, 0x70);
  Fill(dc, {x, y, x + size, y + size}, frame);
  Fill(dc, {x + frameWidth, y + frameWidth, x + size - frameWidth, y + size - frameWidth},
       (node->state & KitStateActive) ? RGB(0xE0, 0xE0, 0xE0) : RGB(255, 255, 255));
  if (node->state & KitStateChecked) {
    // The mark's strokes, in the box's own pixels at 96 DPI: three steps down, five up.
    COLORREF mark = disabled ? RGB(0xA0, 0xA0, 0xA0) : RGB(0x20, 0x20, 0x20);
    auto stroke = [&](int left, int top) { Fill(dc, {x + px(left), y + px(top), x + px(left + 1), y + px(top + 3)}, mark); };
    for (int i = 0; i < 3; ++i) stroke(3 + i, 5 + i);
    for (int i = 0; i < 5; ++i) stroke(6 + i, 7 - i);
  }
}

Behavior& CheckboxBehavior() {
  static Checkbox behavior;
  return behavior;
}

}  // namespace kit
