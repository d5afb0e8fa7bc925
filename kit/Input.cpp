/*
 * Turns the view window's mouse, wheel and keyboard messages into element states (hover, active,
 * focus), events sent through the view, scroll bar actions and a tab order. The controller keeps
 * the hovered, pressed, focused and slider-dragged nodes as NodeRefs; since an event handler can
 * change the tree, each is checked with view_.Contains before it is used again. The main mouse and
 * key handlers first hold a shared pointer to the view so it outlives the call. A press ends in
 * OnButtonUp or is cancelled by OnCaptureChanged.
 */
#include "kit/Input.h"

#include "kit/Handles.h"
#include "kit/Layout.h"
#include "kit/Paint.h"
#include "kit/PopupList.h"
#include "kit/Style.h"
#include "kit/View.h"
#include "kit/behaviors/Behavior.h"

#include <algorithm>

namespace kit {
namespace {

constexpr int WheelStep = 48;  // pixels per notch at 96 DPI

// The control that owns the node, at or above it (parts lead to their owner).
KitNode* ControlOf(KitNode* node) {
  // Climbs from the node through its parents to the first element whose behavior says it is a
  // control; null when none is.
  for (KitNode* n = node; n; n = n->parent)
    if (n->IsElement()) {
      Behavior* behavior = BehaviorOf(n);
      if (behavior && behavior->IsControl()) return n;
    }
  return nullptr;
}

bool IsDisabled(const KitNode* node) {
  for (const KitNode* n = node; n; n = n->parent)
    if (n->state & KitStateDisabled) return true;
  return false;
}

bool IsFocusable(const KitNode* node) {
  Behavior* behavior = BehaviorOf(node);
  return behavior && behavior->Focusable();
}

}  // namespace

void InputController::Reset() {
  hover_.reset();
  pressed_.reset();
  focus_.reset();
  dragScroller_.reset();
}

KitNode* InputController::FocusShown() const {
  // The focus ring shows only for focus moved by keyboard, while the window has focus and the
  // focused node is still in the view with a box that is not hidden.
  if (!focusByKey_ || GetFocus() != view_.Window() || !view_.Contains(focus_.get()) || BoxOf(focus_.get()).hidden) return nullptr;
  return focus_.get();
}

void InputController::SendMouse(KitNode* target, UINT cmd, POINT pt, UINT buttons) {
  if (!target) return;
  KitMouseParams params{};
  params.cmd = cmd;
  params.target = HandleOf(target);
  POINT origin = ClientOrigin(target);
  // pos is relative to the target's client origin and posView is in view coordinates; the handle
  // names the node hit, which may be a part, while the event goes to the nearest element that is
  // not a part.
  params.pos = {pt.x - origin.x, pt.y - origin.y};
  params.posView = pt;
  params.buttonState = buttons;
  KitNode* element = target;
  while (element && element->isPart) element = element->parent;
  view_.SendEvent(element, KitGroupMouse, &params);
}

void InputController::SetHover(KitNode* target) {
  std::vector<KitNode*> chain;
  for (KitNode* n = target; n; n = n->parent) chain.push_back(n);
  std::vector<NodeRef> old;
  // The old chain is gathered only while its nodes are still in the view, so a removed hover ends
  // the walk; hover_ is set before any state changes.
  for (KitNode* n = hover_.get(); n && view_.Contains(n); n = n->parent) old.push_back(NodeRef(n));
  hover_ = NodeRef(target);
  // Hover is cleared only on old nodes outside the new chain and set only where missing, so a
  // shared ancestor sees no change.
  for (NodeRef& n : old)
    if (std::find(chain.begin(), chain.end(), n.get()) == chain.end()) view_.ChangeState(n.get(), 0, KitStateHover, true);
  for (KitNode* n : chain)
    if (!(n->state & KitStateHover)) view_.ChangeState(n, KitStateHover, 0, true);
}

// The slider is styled by its own state, apart from the element states of the page.
void InputController::SetSliderState(KitNode* container, UINT bit, bool on) {
  Document& doc = *view_.Doc();
  KitNode* slider = ScrollbarPiece(doc, container, L"slider");
  // Returns when there is no slider or its bit already matches, so the XOR below always flips it
  // to the asked value.
  if (!slider || ((slider->state & bit) != 0) == on) return;
  UINT before = slider->state;
  slider->state ^= bit;
  OnStateChanged(slider, before, slider->state);
  ComputeStyleTree(doc, ScrollbarPart(doc, container));
  ScrollbarGeometry g = GetScrollbarGeometry(doc, container);
  InvalidateRect(view_.Window(), &g.bar, FALSE);
}

void InputController::OnMouseMove(POINT pt) {
  auto self = view_.shared_from_this();
  if (dragScroller_) {
    KitNode* scroller = dragScroller_.get();
    if (!view_.Contains(scroller)) {
      dragScroller_.reset();
      return;
    }
    ScrollbarGeometry g = GetScrollbarGeometry(*view_.Doc(), scroller);
    // The slider keeps the grab offset: with the track from 100, height 300, slider 60, offset 10
    // and the cursor at 230, (230 - 10 - 100) * MaxScroll / 240 scrolls to half the maximum.
    int trackH = g.track.bottom - g.track.top, sliderH = g.slider.bottom - g.slider.top;
    if (trackH > sliderH)
      view_.ScrollTo(scroller, int(double(pt.y - dragOffset_ - g.track.top) * MaxScroll(scroller) / (trackH - sliderH)));
    return;
  }
  if (!trackingLeave_) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, view_.Window(), 0};
    trackingLeave_ = TrackMouseEvent(&track) != FALSE;
  }
  KitNode* target = view_.HitTest(pt);
  NodeRef keep(target);
  KitNode* previous = hover_.get();
  if (target != previous) {
    if (previous && view_.Contains(previous)) SendMouse(previous, KitMouseLeave, pt, 0);
    SetHover(target);
    if (target) SendMouse(target, KitMouseEnter, pt, 0);
  }
  if (target) SendMouse(target, KitMouseMove, pt, 0);
  if (!view_.Doc()) return;
  for (KitNode* n = target; n; n = n->parent)
    if (BoxOf(n).hasScrollbar) {
      ScrollbarGeometry g = GetScrollbarGeometry(*view_.Doc(), n);
      SetSliderState(n, KitStateHover, PtInRect(&g.slider, pt) != FALSE);
      break;
    }
}

void InputController::OnMouseLeave() {
  trackingLeave_ = false;
  // While a press or slider drag holds the capture, leaving the window changes nothing.
  if (pressed_ || dragScroller_) return;
  if (hover_ && view_.Contains(hover_.get())) {
    POINT pt{-1, -1};
    SendMouse(hover_.get(), KitMouseLeave, pt, 0);
  }
  SetHover(nullptr);
}

void InputController::OnButtonDown(POINT pt, UINT button) {
  auto self = view_.shared_from_this();
  HWND window = view_.Window();
  if (GetFocus() != window) SetFocus(window);
  view_.Popup().Close();
  KitNode* target = view_.HitTest(pt);
  NodeRef keep(target);
  if (!target) return;
  // The scroll bar of a container under the cursor.
  for (KitNode* n = target; n && view_.Doc(); n = n->parent) {
    // Only the nearest scrolling ancestor is checked: a point outside its bar goes on to the
    // content, and a button other than the main one on the bar does nothing.
    if (!BoxOf(n).hasScrollbar) continue;
    ScrollbarGeometry g = GetScrollbarGeometry(*view_.Doc(), n);
    if (!PtInRect(&g.bar, pt)) break;
    if (button != KitMainButton) return;
    if (PtInRect(&g.slider, pt)) {
      dragScroller_ = NodeRef(n);
      dragOffset_ = pt.y - g.slider.top;
      SetSliderState(n, KitStateActive, true);
      SetCapture(window);
    } else {
      const int page = InnerHeight(n);
      // A click in the track above the slider scrolls back one page of the container's inner
      // height, below it forward one.
      view_.ScrollTo(n, BoxOf(n).scrollY + (pt.y < g.slider.top ? -page : page));
    }
    return;
  }
  SendMouse(target, KitMouseDown, pt, button);
  if (!view_.Contains(target) || button != KitMainButton) return;
  KitNode* control = ControlOf(target);
  if (!control || IsDisabled(control)) return;
  Behavior* behavior = BehaviorOf(control);
  if (behavior->Focusable()) SetFocusElement(control, true);
  // A behavior whose OnPress returns true takes the press over: no capture, active state or press
  // event follows.
  if (behavior->OnPress(view_, control)) return;
  pressed_ = NodeRef(control);
  SetCapture(window);
  view_.ChangeState(control, KitStateActive, 0, true);
  KitControlEventParams press{KitButtonPress, HandleOf(target), HandleOf(control), 0};
  view_.SendEvent(control, KitGroupControlEvent, &press);
}

void InputController::OnButtonUp(POINT pt, UINT button) {
  auto self = view_.shared_from_this();
  HWND window = view_.Window();
  if (dragScroller_) {
    KitNode* scroller = dragScroller_.get();
    dragScroller_.reset();
    if (GetCapture() == window) ReleaseCapture();
    if (view_.Contains(scroller)) {
      SetSliderState(scroller, KitStateActive, false);
      view_.InvalidateNode(scroller);
    }
    return;
  }
  KitNode* target = view_.HitTest(pt);
  NodeRef keep(target);
  if (target) SendMouse(target, KitMouseUp, pt, button);
  NodeRef pressed = pressed_;
  pressed_.reset();
  if (GetCapture() == window) ReleaseCapture();
  if (!pressed || !view_.Contains(pressed.get())) return;
  view_.ChangeState(pressed.get(), 0, KitStateActive, true);
  bool over = false;
  // A click needs the release over the pressed control or one of its descendants, and the control
  // not disabled by then.
  for (KitNode* n = target; n; n = n->parent)
    if (n == pressed.get()) over = true;
  if (over && !IsDisabled(pressed.get())) Click(pressed.get(), 0);
}

void InputController::OnRightButtonUp(POINT pt) {
  if (KitNode* target = view_.HitTest(pt)) SendMouse(target, KitMouseUp, pt, KitPropButton);
}

void InputController::OnCaptureChanged(HWND newCapture) {
  // Capture taken by another window cancels the press: the active state goes and no click follows.
  if (!pressed_ || newCapture == view_.Window()) return;
  NodeRef pressed = pressed_;
  pressed_.reset();
  if (view_.Contains(pressed.get())) view_.ChangeState(pressed.get(), 0, KitStateActive, true);
}

void InputController::Click(KitNode* element, UINT reason) {
  NodeRef keep(element);
  if (Behavior* behavior = BehaviorOf(element)) behavior->OnClick(view_, element);
  KitControlEventParams click{KitButtonClick, HandleOf(element), HandleOf(element), reason};
  view_.SendEvent(element, KitGroupControlEvent, &click);
}

void InputController::OnWheel(POINT screen, int delta) {
  POINT pt = screen;
  ScreenToClient(view_.Window(), &pt);
  if (view_.Popup().IsOpen()) {
    view_.Popup().Scroll(delta);
    return;
  }
  KitNode* target = view_.HitTest(pt);
  // At 144 DPI the step is 72 pixels, so one notch away from the user (delta 120) moves scrollY
  // back by 72.
  const int step = view_.Doc() ? MulDiv(WheelStep, DocumentDpi(*view_.Doc()), 96) : WheelStep;
  for (KitNode* n = target; n; n = n->parent)
    if (BoxOf(n).hasScrollbar) {
      view_.ScrollTo(n, BoxOf(n).scrollY - delta * step / WHEEL_DELTA);
      return;
    }
}

std::vector<KitNode*> InputController::Focusables() {
  std::vector<KitNode*> out;
  Document* doc = view_.Doc();
  if (!doc || !doc->root) return out;
  view_.EnsureLayout();
  std::vector<KitNode*> stack{doc->root};
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    // An element failing these checks is skipped with its whole subtree; one that is only not
    // visible is left out, but its children are still visited.
    if (!n->IsElement() || !n->style || BoxOf(n).hidden || !n->style->Shown()) continue;
    if (IsFocusable(n) && !IsDisabled(n) && n->style->visibility == Visibility::Visible) out.push_back(n);
    // Children are pushed in reverse so they pop in document order, giving a preorder walk.
    stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
  }
  return out;
}

void InputController::SetFocusElement(KitNode* element, bool byMouse) {
  if (focus_.get() == element) return;
  NodeRef old = focus_;
  focus_ = NodeRef(element);
  // Focus lost goes to the old element before focus got goes to the new one.
  focusByKey_ = !byMouse;
  if (old && view_.Contains(old.get())) {
    view_.ChangeState(old.get(), 0, KitStateFocus, true);
    KitFocusParams lost{KitFocusLost, HandleOf(old.get()), byMouse, FALSE};
    view_.SendEvent(old.get(), KitGroupFocus, &lost);
  }
  if (element && view_.Contains(element)) {
    view_.ChangeState(element, KitStateFocus, 0, true);
    KitFocusParams got{KitFocusGot, HandleOf(element), byMouse, FALSE};
    view_.SendEvent(element, KitGroupFocus, &got);
  }
}

bool InputController::OnKeyDown(UINT key) {
  auto self = view_.shared_from_this();
  Document* doc = view_.Doc();
  KitNode* focused = view_.Contains(focus_.get()) ? focus_.get() : (doc ? doc->root : nullptr);
  if (!focused) return false;
  NodeRef keep(focused);
  KitKeyParams params{KitKeyDown, HandleOf(focused), key, 0};
  // A handler that consumes the key ends it; one that removed the focused node counts as consumed.
  if (view_.SendEvent(focused, KitGroupKey, &params)) return true;
  if (!view_.Contains(focused)) return true;
  if (view_.Popup().IsOpen()) return view_.Popup().OnKey(key);

  if (key == VK_TAB) {
    std::vector<KitNode*> order = Focusables();
    if (order.empty()) return true;
    bool back = GetKeyState(VK_SHIFT) < 0;
    auto found = std::find(order.begin(), order.end(), focus_.get());
    size_t index;
    // With three focusables and focus on the first, Shift+Tab gives (0 + 3 - 1) % 3 = 2, the last;
    // focus outside the list goes to the first, or to the last going back.
    if (found == order.end()) index = back ? order.size() - 1 : 0;
    else index = back ? (found - order.begin() + order.size() - 1) % order.size() : (found - order.begin() + 1) % order.size();
    SetFocusElement(order[index], false);
    return true;
  }
  if (!view_.Contains(focus_.get()) || IsDisabled(focus_.get())) return false;
  KitNode* control = focus_.get();
  Behavior* behavior = BehaviorOf(control);
  return behavior && behavior->OnKey(view_, control, key);
}

}  // namespace kit
