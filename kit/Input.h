// The input and focus controller of a view: hover, pressing and clicking, the keyboard focus and
// its keys, the wheel, and dragging a scroll bar's slider.
#pragma once

#include "kit/Dom.h"

#include <vector>

namespace kit {

class View;

class InputController {
 public:
  explicit InputController(View& view) : view_(view) {}

  void OnMouseMove(POINT pt);
  void OnMouseLeave();
  void OnButtonDown(POINT pt, UINT button);
  void OnButtonUp(POINT pt, UINT button);
  void OnRightButtonUp(POINT pt);
  void OnCaptureChanged(HWND newCapture);
  void OnWheel(POINT screen, int delta);
  bool OnKeyDown(UINT key);

  // Clicks a control as the mouse or a key would (reason: 0 mouse, 1 key).
  void Click(KitNode* element, UINT reason);
  // Where the keyboard focus is shown, if it is.
  KitNode* FocusShown() const;
  KitNode* Focus() const { return focus_.get(); }
  // Lets go of every element (a new page, or the window goes).
  void Reset();

 private:
  void SetHover(KitNode* target);
  void SetFocusElement(KitNode* element, bool byMouse);
  std::vector<KitNode*> Focusables();
  void SendMouse(KitNode* target, UINT cmd, POINT pt, UINT buttons);
  void SetSliderState(KitNode* container, UINT bit, bool on);

  View& view_;
  NodeRef hover_, pressed_, focus_;
  bool trackingLeave_ = false;
  bool focusByKey_ = false;
  // Scroll bar dragging.
  NodeRef dragScroller_;
  int dragOffset_ = 0;
};

}  // namespace kit
