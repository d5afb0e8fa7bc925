/*
 * Space or Enter clicks the focused button through the view's input controller; other keys go
 * unused.
 */
#include "kit/behaviors/Button.h"

#include "kit/Input.h"
#include "kit/View.h"

namespace kit {

bool Button::OnKey(View& view, KitNode* element, UINT key) {
  if (key != VK_SPACE && key != VK_RETURN) return false;
  view.Input().Click(element, 1);
  return true;
}

Behavior& ButtonBehavior() {
  static Button behavior;
  return behavior;
}

}  // namespace kit
