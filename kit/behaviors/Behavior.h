// Behaviours: what a "behavior" style value makes of an element (a button, a check box, a drop-down
// select, a path). Each lives in a file of its own and is found by its name.
#pragma once

#include "kit/Dom.h"

#include <string>

namespace kit {

struct ComputedStyle;
class View;

class Behavior {
 public:
  virtual ~Behavior() = default;

  // A control: pressed, clicked and handed element events for its parts.
  virtual bool IsControl() const { return true; }
  // Takes the keyboard focus.
  virtual bool Focusable() const { return IsControl(); }
  // Its checked state is its value (check boxes and radio buttons).
  virtual bool HasCheckedValue() const { return false; }
  // Lays its children out in its own box (a drop-down shows them in its popup list instead).
  virtual bool ShowsChildren(const KitNode* element) const { (void)element; return true; }

  // After each restyle: its parts and the state they show.
  virtual void Bind(View& view, KitNode* element) { (void)view, (void)element; }
  // The main button went down on it: true when the behaviour took the press itself.
  virtual bool OnPress(View& view, KitNode* element) { (void)view, (void)element; return false; }
  // A click by mouse or key, before the click event goes out.
  virtual void OnClick(View& view, KitNode* element) { (void)view, (void)element; }
  // A key while it has the focus: true when used.
  virtual bool OnKey(View& view, KitNode* element, UINT key) { (void)view, (void)element, (void)key; return false; }

  // Drawn over the element's background and borders.
  virtual void PaintOver(HDC dc, const KitNode* element, const ComputedStyle& style, const RECT& box) const {
    (void)dc, (void)element, (void)style, (void)box;
  }
  // Drawn over one of its parts.
  virtual void PaintPart(HDC dc, const KitNode* part, const ComputedStyle& style, const RECT& box) const {
    (void)dc, (void)part, (void)style, (void)box;
  }
  // DrawText's ellipsis format for its one line of text; 0 when the style decides.
  virtual UINT TextEllipsis() const { return 0; }
};

// The behaviour registered under the name, or null.
Behavior* FindBehavior(const std::string& name);
// The behaviour of an element's style, or null.
Behavior* BehaviorOf(const KitNode* node);

// The select's current option.
KitNode* CurrentOption(KitNode* select);

}  // namespace kit

namespace kit {

// The element's behaviour part with the tag (caption, button, popup, scrollbar), or null.
KitNode* FindPart(const KitNode* owner, const std::string& tag);

}  // namespace kit
