// A drop-down select: a caption showing the current option and a button; its options are shown in
// a popup list window of their own.
#pragma once

#include "kit/behaviors/Behavior.h"

namespace kit {

// Makes the option the select's current one and tells the sinks (reason: 0 mouse, 1 key).
void SelectOption(View& view, KitNode* select, KitNode* option, UINT reason);

}  // namespace kit
