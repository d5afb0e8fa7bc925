// A push button: pressed by mouse, Space or Enter; the base of the check box and the radio button.
#pragma once

#include "kit/behaviors/Behavior.h"

namespace kit {

class Button : public Behavior {
 public:
  bool OnKey(View& view, KitNode* element, UINT key) override;
};

}  // namespace kit
