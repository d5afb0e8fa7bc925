/*
 * Maps behavior names, as given by a computed style's behavior value, to one static Behavior
 * object each, found by a linear search of a fixed table. An unknown name, a null node or style,
 * or an empty value yields nullptr. FindPart returns the first extra part with a given tag, and
 * CurrentOption returns the first option carrying KitStateCurrent, or nullptr.
 */
#include "kit/behaviors/Behavior.h"

#include "kit/Style.h"

#include <cstring>

namespace kit {

// Each defined in its own file.
Behavior& ButtonBehavior();
Behavior& ClickableBehavior();
Behavior& CheckboxBehavior();
Behavior& RadioBehavior();
Behavior& DropdownSelectBehavior();
Behavior& PathBehavior();

Behavior* FindBehavior(const std::string& name) {
  static const struct {
    const char* name;
    Behavior& (*get)();
  } registry[] = {
      {"button", &ButtonBehavior},   {"clickable", &ClickableBehavior},         {"checkbox", &CheckboxBehavior},
      {"radio", &RadioBehavior},     {"dropdown-select", &DropdownSelectBehavior}, {"path", &PathBehavior},
  };
  // Names compare exactly, and the first equal entry wins.
  for (const auto& entry : registry)
    if (name == entry.name) return &entry.get();
  return nullptr;
}

Behavior* BehaviorOf(const KitNode* node) {
  if (!node || !node->style || node->style->behavior.empty()) return nullptr;
  return FindBehavior(node->style->behavior);
}

KitNode* FindPart(const KitNode* owner, const std::string& tag) {
  if (owner && owner->extra)
    for (KitNode* part : owner->extra->parts)
      if (part->tag == tag) return part;
  return nullptr;
}

KitNode* CurrentOption(KitNode* select) {
  for (KitNode* option : OptionsOf(select))
    if (option->state & KitStateCurrent) return option;
  return nullptr;
}

}  // namespace kit
