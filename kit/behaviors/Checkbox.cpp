#include "kit/behaviors/Checkbox.h"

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

void Checkbox::PaintOver(HDC dc, const KitNode* node, const ComputedStyle& s, const RECT& r) const {
  if (!s.backgroundImage.empty()) return;
  int size = 13;
  int x = r.left + s.border[3] + 2;
  int y = r.top + (r.bottom - r.top - size) / 2;
  bool disabled = (node->state & KitStateDisabled) != 0;
  COLORREF frame = disabled ? RGB(0xC0, 0xC0, 0xC0) : RGB(0x70, 0x70, 0x70);
  Fill(dc, {x, y, x + size, y + size}, frame);
  Fill(dc, {x + 1, y + 1, x + size - 1, y + size - 1}, (node->state & KitStateActive) ? RGB(0xE0, 0xE0, 0xE0) : RGB(255, 255, 255));
  if (node->state & KitStateChecked) {
    COLORREF mark = disabled ? RGB(0xA0, 0xA0, 0xA0) : RGB(0x20, 0x20, 0x20);
    for (int i = 0; i < 3; ++i) Fill(dc, {x + 3 + i, y + 5 + i, x + 4 + i, y + 8 + i}, mark);
    for (int i = 0; i < 5; ++i) Fill(dc, {x + 6 + i, y + 7 - i, x + 7 + i, y + 10 - i}, mark);
  }
}

Behavior& CheckboxBehavior() {
  static Checkbox behavior;
  return behavior;
}

}  // namespace kit
