/*
 * Shows a drop-down select's options in a top-level popup below it that never takes activation,
 * sized from the computed styles of the options and the list part. Open copies node references,
 * creates the window, subclasses it to WindowProc and stores a heap-held shared_ptr to the View as
 * a window property. WindowProc looks that property up, so the View outlives any message it hands
 * to Message. Mouse capture brings presses outside the list here, where they close it. A release
 * over a row closes the list and then selects that option.
 */
#include "kit/PopupList.h"

#include "common/UniqueResource.h"
#include "kit/Handles.h"
#include "kit/Layout.h"
#include "kit/Style.h"
#include "kit/TextRun.h"
#include "kit/View.h"
#include "kit/behaviors/DropdownSelect.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace kit {
namespace {

const wchar_t PopupClass[] = L"VexloKit.Popup";
const wchar_t ViewProperty[] = L"VexloKit.PopupView";  // the view that owns the list, held while it shows

void RegisterPopupClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DROPSHADOW;
    wc.lpfnWndProc = &DefWindowProcW;  // replaced per window by SetWindowLongPtr
    wc.hInstance = KitModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = PopupClass;
    RegisterClassExW(&wc);
  });
}

// Takes the View hold out of the window property and deletes it. When the property is already
// gone, RemovePropW gives null and delete does nothing, so a second call for the same window is
// harmless.
void ReleaseView(HWND window) { delete static_cast<std::shared_ptr<View>*>(RemovePropW(window, ViewProperty)); }

}  // namespace

PopupList::~PopupList() {
  if (window_ && IsWindow(window_)) {
    ReleaseView(window_);
    DestroyWindow(window_);
  }
}

// Drops the list's references without touching the window. Clearing window_ makes IsOpen false,
// and from then on WindowProc gives the window only default handling.
void PopupList::Forget() {
  window_ = nullptr;
  select_.reset();
  options_.clear();
}

// Works as a toggle: calling Open while the list shows closes it instead.
void PopupList::Open(KitNode* select) {
  if (window_) {
    Close();
    return;
  }
  Document* doc = view_.Doc();
  std::vector<KitNode*> options = OptionsOf(select);
  if (options.empty() || !doc) return;
  RegisterPopupClass();
  select_ = NodeRef(select);
  options_.clear();
  for (KitNode* o : options) options_.push_back(NodeRef(o));
  KitNode* current = CurrentOption(select);
  highlight_ = 0;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i] == current) highlight_ = int(i);
  scroll_ = 0;
  // Geometry: below the select, its width; the list part's style gives the height limit.
  KitNode* listPart = FindPart(select, "popup");
  auto scaled = [doc](int cssPixels) { return MulDiv(cssPixels, DocumentDpi(*doc), 96); };
  int itemHeight = 0;
  // Each row is as tall as the tallest option's line height plus its top and bottom padding and
  // borders. Padding in units other than pixels counts as zero.
  for (KitNode* o : options)
    if (o->style) {
      const ComputedStyle& s = *o->style;
      auto px = [](const Length& l) { return l.unit == Length::Px ? int(std::lround(l.value)) : 0; };
      itemHeight = std::max(itemHeight, s.LineHeight() + px(s.padding[0]) + px(s.padding[2]) + s.border[0] + s.border[2]);
    }
  // A row is never shorter than 8 CSS pixels at the document's DPI. For example, at 192 DPI MulDiv
  // gives 16 device pixels.
  itemHeight_ = std::max(itemHeight, scaled(8));
  int frame = listPart && listPart->style ? listPart->style->border[0] + listPart->style->border[2] : 2 * scaled(1);
  int height = itemHeight_ * int(options.size()) + frame;
  if (listPart && listPart->style && listPart->style->maxHeight.unit == Length::Px)
    height = std::min(height, int(std::lround(listPart->style->maxHeight.value)));
  // Example: 20-pixel rows, 10 options and a 2-pixel frame give a height of 202. A 120-pixel
  // max-height cuts that to 120, so (120 - 2) / 20 = 5 whole rows show, and Scroll can go at most
  // 5 rows down.
  rows_ = std::max(1, (height - frame) / itemHeight_);
  POINT origin = ClientOrigin(select);
  POINT screen{origin.x, origin.y + BoxOf(select).height};
  HWND owner = view_.Window();
  ClientToScreen(owner, &screen);
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, PopupClass, L"", WS_POPUP, screen.x,
                            screen.y, BoxOf(select).width, height, GetAncestor(owner, GA_ROOT), nullptr, KitModule(), nullptr);
  if (!window_) {
    Forget();
    return;
  }
  // The property owns a new shared_ptr to the View, which keeps the View alive while the window
  // exists. Subclassing only after this step means every message WindowProc receives can find the
  // View.
  SetPropW(window_, ViewProperty, new std::shared_ptr<View>(view_.shared_from_this()));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PopupList::WindowProc));
  view_.ChangeState(select, KitStateExpanded, 0, true);
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  SetCapture(window_);
  KitControlEventParams ready{KitPopupReady, HandleOf(select), HandleOf(select), 0};
  view_.SendEvent(select, KitGroupControlEvent, &ready);
}

void PopupList::Close() {
  if (!window_) return;
  HWND window = window_;
  NodeRef select = select_;
  // Forgetting first means the WM_CAPTURECHANGED sent by ReleaseCapture, and any message sent
  // during DestroyWindow, reaches only default handling, so Close does not run again.
  Forget();
  if (GetCapture() == window) ReleaseCapture();
  auto self = view_.shared_from_this();  // the list's hold goes with it; this one lasts to the end
  ReleaseView(window);
  DestroyWindow(window);
  // The select may have left the view while the list showed. Only a select that is still in the
  // view has its expanded state cleared and gets the dismissal event.
  if (select && view_.Contains(select.get())) {
    view_.ChangeState(select.get(), 0, KitStateExpanded, true);
    KitControlEventParams dismissed{KitPopupDismissed, HandleOf(select.get()), HandleOf(select.get()), 0};
    view_.SendEvent(select.get(), KitGroupControlEvent, &dismissed);
  }
}

LRESULT CALLBACK PopupList::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* holder = static_cast<std::shared_ptr<View>*>(GetPropW(window, ViewProperty));
  if (!holder) return DefWindowProcW(window, message, wParam, lParam);
  // This copy keeps the View alive even when the message closes the list and deletes the
  // property's shared_ptr.
  std::shared_ptr<View> view = *holder;
  PopupList& list = view->Popup();
  if (list.window_ != window) return DefWindowProcW(window, message, wParam, lParam);
  return list.Message(message, wParam, lParam);
}

// One row per wheel notch, never past the last option on the bottom row. The list does not take
// activation, so the wheel arrives at the main window as often as at the list itself.
void PopupList::Scroll(int delta) {
  if (!window_) return;
  int last = std::max(0, int(options_.size()) - rows_);
  // A positive wheel delta moves one row up and a negative one moves one row down. Example: 10
  // options with 5 rows give last = 5, so scroll_ stays within 0..5 however many notches arrive.
  scroll_ = std::max(0, std::min(last, scroll_ - (delta > 0 ? 1 : -1)));
  InvalidateRect(window_, nullptr, FALSE);
}

bool PopupList::OnKey(UINT key) {
  int count = int(options_.size());
  switch (key) {
    case VK_ESCAPE: Close(); return true;
    case VK_UP: highlight_ = std::max(0, highlight_ - 1); break;
    case VK_DOWN: highlight_ = std::min(count - 1, highlight_ + 1); break;
    case VK_RETURN:
    case VK_SPACE: {
      // The references are copied because Close empties select_ and options_ before the option is
      // chosen.
      NodeRef select = select_;
      NodeRef option = highlight_ >= 0 && highlight_ < count ? options_[highlight_] : NodeRef();
      Close();
      if (option) SelectOption(view_, select.get(), option.get(), 1);
      return true;
    }
    default: return true;
  }
  InvalidateRect(window_, nullptr, FALSE);
  return true;
}

int PopupList::IndexAt(POINT pt) {
  RECT client{};
  GetClientRect(window_, &client);
  if (!PtInRect(&client, pt)) return -1;
  // Rows are counted from one pixel below the top edge. Example: 20-pixel rows scrolled by 2 and a
  // point at y = 45 give 2 + 44 / 20, which is row 4.
  int index = scroll_ + (pt.y - 1) / std::max(1, itemHeight_);
  return index >= 0 && index < int(options_.size()) ? index : -1;
}

void PopupList::Paint(HDC dc) {
  RECT client{};
  GetClientRect(window_, &client);
  Document* doc = view_.Doc();
  KitNode* listPart = FindPart(select_.get(), "popup");
  auto scaled = [doc](int cssPixels) { return doc ? MulDiv(cssPixels, DocumentDpi(*doc), 96) : cssPixels; };
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  FillRect(dc, &client, white);
  int frame = scaled(1);
  COLORREF frameColor = RGB(0x99, 0x99, 0x99);
  if (listPart && listPart->style) {
    const ComputedStyle& ls = *listPart->style;
    frame = ls.border[0];
    frameColor = ls.borderColor[0].rgb;
    if (ls.background.Visible()) {
      SetBkColor(dc, ls.background.rgb);
      ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
    }
  }
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = size_t(scroll_); i < options_.size(); ++i) {
    KitNode* option = options_[i].get();
    if (!option->style) continue;
    int y = frame + int(i - scroll_) * itemHeight_;
    if (y > client.bottom) break;
    // The highlighted row shows the current-option style.
    UINT saved = option->state;
    if (int(i) == highlight_) option->state |= KitStateCurrent;
    else option->state &= ~KitStateCurrent;
    std::shared_ptr<const ComputedStyle> style = option->style;
    if (option->state != saved && doc) {
      option->styleDirty = true;
      ComputeStyleTree(*doc, option);
      style = option->style;
    }
    const ComputedStyle& s = *style;
    RECT row{frame, y, client.right - frame, y + itemHeight_};
    if (s.background.Visible()) {
      SetBkColor(dc, s.background.rgb);
      ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &row, nullptr, 0, nullptr);
    }
    SelectObject(dc, s.font);
    SetTextColor(dc, s.color.rgb);
    RECT text = row;
    text.left += s.padding[3].unit == Length::Px ? int(std::lround(s.padding[3].value)) : scaled(4);
    std::wstring label = TextContent(option);
    DrawTextRunInRect(dc, s.font, text, label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (option->state != saved && doc) {
      option->state = saved;
      option->styleDirty = true;
      ComputeStyleTree(*doc, option);
    }
  }
  // The frame is drawn last, over the rows, as frame nested one-pixel rings. For example, a
  // 2-pixel top border gives rings at insets 0 and 1.
  if (frame > 0) {
    const WinCommon::UniqueGdiObject brush(CreateSolidBrush(frameColor));
    for (int k = 0; k < frame; ++k) {
      RECT r{client.left + k, client.top + k, client.right - k, client.bottom - k};
      FrameRect(dc, &r, static_cast<HBRUSH>(brush.get()));
    }
  }
}

LRESULT PopupList::Message(UINT message, WPARAM wParam, LPARAM lParam) {
  auto self = view_.shared_from_this();
  HWND window = window_;
  switch (message) {
    // The list never takes activation, so keyboard focus stays with the owner window.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      Paint(dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      int index = IndexAt(pt);
      if (index >= 0 && index != highlight_) {
        highlight_ = index;
        InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // Outside the list: close; a press on the select itself only closes. A row is chosen on release.
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (IndexAt(pt) < 0) Close();
      return 0;
    }
    case WM_LBUTTONUP: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      int index = IndexAt(pt);
      if (index < 0) return 0;
      NodeRef select = select_;
      NodeRef option = options_[index];
      Close();
      if (select && option) SelectOption(view_, select.get(), option.get(), 0);
      return 0;
    }
    case WM_MOUSEWHEEL:
      Scroll(GET_WHEEL_DELTA_WPARAM(wParam));
      return 0;
    case WM_CAPTURECHANGED:
      // lParam is the window that gains capture. Losing capture to any other window while this
      // list is still open closes the list.
      if (reinterpret_cast<HWND>(lParam) != window && window_ == window) Close();
      return 0;
    case WM_KEYDOWN: view_.Input().OnKeyDown(UINT(wParam)); return 0;
    case WM_DESTROY:  // destroyed with its owner
      Forget();
      ReleaseView(window);
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace kit
