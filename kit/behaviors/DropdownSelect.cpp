/*
 * Turns a select into a drop-down. The first bind adds caption, button and popup parts, and every
 * bind keeps the caption's text equal to the current option's. A press, F4 or Alt with an arrow
 * opens the view's popup list. Arrows, Home and End move the current option through SelectOption.
 * While the caption part exists, the select's children are not laid out in its own box.
 */
#include "kit/behaviors/DropdownSelect.h"

#include "kit/Handles.h"
#include "kit/Layout.h"
#include "kit/PopupList.h"
#include "kit/Style.h"
#include "kit/View.h"

#include <algorithm>

namespace kit {
namespace {

void Fill(HDC dc, const RECT& r, COLORREF color) {
  SetBkColor(dc, color);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

class DropdownSelect : public Behavior {
 public:
  bool ShowsChildren(const KitNode* element) const override { return !FindPart(element, "caption"); }

  // Parts made once; the caption follows the current option.
  void Bind(View& view, KitNode* node) override {
    // Parts are made only when no caption exists, so later binds reuse them; they go in front of
    // any parts already listed.
    if (!FindPart(node, "caption")) {
      ElementExtra& extra = node->Extra();
      std::vector<KitNode*> parts;
      for (const char* tag : {"caption", "button", "popup"}) {
        KitNode* part = NewElement(tag);
        part->isPart = true;
        part->parent = node;
        SetDocument(part, node->doc);
        parts.push_back(part);
      }
      extra.parts.insert(extra.parts.begin(), parts.begin(), parts.end());
      InvalidateStyle(node);  // the options now match below the popup part
      ComputeStyleTree(*view.Doc(), node);
    }
    KitNode* caption = FindPart(node, "caption");
    KitNode* current = CurrentOption(node);
    std::wstring text = current ? TextContent(current) : std::wstring();
    // The caption is rebuilt only when its first child's text differs, or it has no children; an
    // empty option text leaves it empty.
    if (caption->children.empty() || caption->children[0]->text != text) {
      RemoveAllChildren(caption);
      if (!text.empty()) {
        KitNode* t = NewText(text);
        AppendChild(caption, t);
        Release(t);
      }
      ComputeStyleTree(*view.Doc(), caption);
    }
  }

  bool OnPress(View& view, KitNode* select) override {
    view.Popup().Open(select);
    return true;
  }

  bool OnKey(View& view, KitNode* control, UINT key) override {
    std::vector<KitNode*> options = OptionsOf(control);
    if (options.empty()) return false;
    // F4, or Alt with Up or Down, opens the popup instead of moving; GetKeyState is negative while
    // Alt is held.
    if (key == VK_F4 || ((key == VK_DOWN || key == VK_UP) && GetKeyState(VK_MENU) < 0)) {
      view.Popup().Open(control);
      return true;
    }
    auto current = std::find(options.begin(), options.end(), CurrentOption(control));
    // The index is -1 when no option is current: Down then gives min(n-1, 0) = 0, and Up gives
    // max(0, -2) = 0.
    int index = current == options.end() ? -1 : int(current - options.begin());
    int next = index;
    if (key == VK_UP || key == VK_LEFT) next = std::max(0, index - 1);
    else if (key == VK_DOWN || key == VK_RIGHT) next = std::min(int(options.size()) - 1, index + 1);
    else if (key == VK_HOME) next = 0;
    else if (key == VK_END) next = int(options.size()) - 1;
    else return false;
    // Moves are clamped at the ends, so Up on the first option selects nothing new, yet the key
    // still counts as used.
    if (next != index && next >= 0) SelectOption(view, control, options[next], 1);
    return true;
  }

  // The button part's arrow, unless its style gives an image: four rows, 7 pixels wide at the top
  // at 96 DPI, drawn at the document's DPI.
  void PaintPart(HDC dc, const KitNode* part, const ComputedStyle& s, const RECT& r) const override {
    if (part->tag != "button" || !s.backgroundImage.empty()) return;
    const int dpi = part->doc ? DocumentDpi(*part->doc) : 96;
    auto px = [dpi](int cssPixels) { return MulDiv(cssPixels, dpi, 96); };
    // The arrow is centred, 3 pixels left of the middle and 1 above it; row i spans i to 7-i, so
    // at 96 DPI the rows are 7, 5, 3 and 1 pixels wide.
    int left = (r.left + r.right) / 2 - px(3), top = (r.top + r.bottom) / 2 - px(1);
    for (int i = 0; i < 4; ++i) Fill(dc, {left + px(i), top + px(i), left + px(7 - i), top + px(i + 1)}, s.color.rgb);
  }
};

}  // namespace

void SelectOption(View& view, KitNode* select, KitNode* option, UINT reason) {
  // Does nothing once the select has left the view's document or the option is no longer live.
  if (!view.Contains(select) || !IsLive(option)) return;
  // Both nodes are held while states change and the event goes out.
  NodeRef keepSelect(select), keepOption(option);
  KitNode* previous = CurrentOption(select);
  if (previous == option) return;
  // Clears the current state from every other option so only the chosen one stays current.
  for (KitNode* o : OptionsOf(select))
    if (o != option && (o->state & KitStateCurrent)) view.ChangeState(o, 0, KitStateCurrent, false);
  view.ChangeState(option, KitStateCurrent, 0, false);
  InvalidateLayout(select);
  view.InvalidateNode(select);
  // The event carries the option, the select and the caller's reason; the key handler passes 1.
  KitControlEventParams changed{KitSelectionChanged, HandleOf(option), HandleOf(select), reason};
  view.SendEvent(select, KitGroupControlEvent, &changed);
}

Behavior& DropdownSelectBehavior() {
  static DropdownSelect behavior;
  return behavior;
}

}  // namespace kit
