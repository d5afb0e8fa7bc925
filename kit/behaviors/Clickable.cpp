// An element that the mouse presses and clicks like a button; it never takes the keyboard focus.
#include "kit/behaviors/Behavior.h"

namespace kit {
namespace {

class Clickable : public Behavior {
 public:
  bool Focusable() const override { return false; }
};

}  // namespace

Behavior& ClickableBehavior() {
  static Clickable behavior;
  return behavior;
}

}  // namespace kit
