// A check box: a click flips its checked state; drawn with a box and a tick unless its style gives
// an image. The base of the radio button.
#pragma once

#include "kit/behaviors/Button.h"

namespace kit {

class Checkbox : public Button {
 public:
  bool HasCheckedValue() const override { return true; }
  void OnClick(View& view, KitNode* element) override;
  void PaintOver(HDC dc, const KitNode* node, const ComputedStyle& s, const RECT& r) const override;
};

}  // namespace kit
