// A radio button: a click checks it; drawn as a check box is.
#include "kit/behaviors/Checkbox.h"

#include "kit/View.h"

namespace kit {
namespace {

class Radio : public Checkbox {
 public:
  void OnClick(View& view, KitNode* element) override { view.ChangeState(element, KitStateChecked, 0, true); }
};

}  // namespace

Behavior& RadioBehavior() {
  static Radio behavior;
  return behavior;
}

}  // namespace kit
