#include "kit/View.h"

#include "common/UniqueResource.h"
#include "kit/Css.h"
#include "kit/Handles.h"
#include "kit/Layout.h"
#include "kit/Paint.h"
#include "kit/Style.h"
#include "kit/behaviors/Behavior.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace kit {
namespace {

const wchar_t ViewProperty[] = L"VexloKit.View";
// Sent to a child window after its top-level parent took a new DPI (Windows 10 1703 and later;
// newer than the headers' target version).
constexpr UINT DpiChangedAfterParent = 0x02E3;

HINSTANCE moduleInstance = nullptr;

bool InDocument(const KitNode* node, const Document* doc) { return IsLive(node) && doc && node->doc == doc; }

// The DPI of the window's screen: GetDpiForWindow where the system has it (Windows 10 and later),
// else the system DPI.
int WindowDpi(HWND window) {
  using GetDpiForWindowProc = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow)
    if (UINT dpi = getDpiForWindow(window)) return int(dpi);
  const WinCommon::WindowDc screen(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
  return dpi > 0 ? dpi : 96;
}

}  // namespace

static bool SameLength(const Length& a, const Length& b) { return a.unit == b.unit && a.value == b.value; }

// Whether two styles give the same boxes.
static bool SameGeometry(const ComputedStyle& a, const ComputedStyle& b) {
  if (a.display != b.display || a.visibility != b.visibility || a.position != b.position || a.flow != b.flow ||
      a.overflowX != b.overflowX || a.overflowY != b.overflowY || a.textAlign != b.textAlign ||
      a.verticalAlign != b.verticalAlign || a.noWrap != b.noWrap || a.preserveSpace != b.preserveSpace ||
      a.font != b.font || a.lineHeight != b.lineHeight || a.behavior != b.behavior ||
      a.verticalScrollbar != b.verticalScrollbar || a.styleSet != b.styleSet)
    return false;
  const Length* la[] = {&a.width, &a.height, &a.minWidth, &a.minHeight, &a.maxWidth, &a.maxHeight};
  const Length* lb[] = {&b.width, &b.height, &b.minWidth, &b.minHeight, &b.maxWidth, &b.maxHeight};
  for (int i = 0; i < 6; ++i)
    if (!SameLength(*la[i], *lb[i])) return false;
  for (int i = 0; i < 4; ++i)
    if (!SameLength(a.margin[i], b.margin[i]) || !SameLength(a.padding[i], b.padding[i]) ||
        !SameLength(a.offset[i], b.offset[i]) || a.border[i] != b.border[i])
      return false;
  return true;
}

namespace {

int64_t Ticks() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Raises the view's painting flag for a scope; it goes down also when what runs there throws, so
// that a failed paint does not keep every later one away.
class PaintingScope {
 public:
  explicit PaintingScope(bool& painting) : painting_(painting) { painting_ = true; }
  ~PaintingScope() { painting_ = false; }
  PaintingScope(const PaintingScope&) = delete;
  PaintingScope& operator=(const PaintingScope&) = delete;

 private:
  bool& painting_;
};

// Adds the time from construction to destruction to one stage's total.
class StageTimer {
 public:
  explicit StageTimer(std::atomic<int64_t>& total) : total_(total), start_(Ticks()) {}
  ~StageTimer() { total_ += Ticks() - start_; }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  std::atomic<int64_t>& total_;
  int64_t start_;
};

}  // namespace

StageTimes& Stages() {
  static StageTimes times;
  return times;
}

HINSTANCE KitModule() { return moduleInstance ? moduleInstance : GetModuleHandleW(nullptr); }

void SetKitModule(HINSTANCE instance) { moduleInstance = instance; }

View::View(HWND window)
    : window_(window), dpi_(WindowDpi(window)), doc_(std::make_unique<Document>()), loader_(*this), input_(*this),
      popup_(*this) {
  doc_->view = this;
}

// A new DPI: every length, font and image of the page takes its new size.
void View::SetDpi(int dpi) {
  if (dpi <= 0 || dpi == dpi_) return;
  dpi_ = dpi;
  if (!doc_) return;
  SetDocumentDpi(*doc_, dpi);
  layoutWidth_ = -1;
  InvalidateAll();
}

View::~View() {
  for (auto& control : controls_)
    if (IsWindow(control.second)) DestroyWindow(control.second);
  input_.Reset();
  controls_.clear();
  doc_.reset();
  if (bufferDc_) SelectObject(bufferDc_.get(), bufferDcBitmap_);  // the buffer goes after its DC lets go of it
}

void View::Detach() {
  auto self = shared_from_this();
  popup_.Close();
  input_.Reset();
}

bool View::Contains(const KitNode* node) const { return InDocument(node, doc_.get()); }

std::shared_ptr<View> View::Of(HWND window) {
  if (!window) return nullptr;
  auto* holder = static_cast<std::shared_ptr<View>*>(GetPropW(window, ViewProperty));
  return holder ? *holder : nullptr;
}

std::shared_ptr<View> View::Attach(HWND window) {
  if (auto existing = Of(window)) return existing;
  if (!IsWindow(window)) return nullptr;
  auto* holder = new std::shared_ptr<View>(std::make_shared<View>(window));
  SetPropW(window, ViewProperty, holder);
  return *holder;
}

void View::Remove(HWND window) {
  delete static_cast<std::shared_ptr<View>*>(RemovePropW(window, ViewProperty));
}

// --- Loading ----------------------------------------------------------------------------------

void View::Notify(NMHDR& header) {
  header.hwndFrom = window_;
  header.idFrom = UINT_PTR(GetDlgCtrlID(window_));
  if (notifyProc_) {
    notifyProc_(WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header), notifyParameter_);
  } else {
    HWND parent = GetParent(window_);
    if (parent) SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  }
}

bool View::LoadHtml(const std::wstring& html, const std::wstring& baseUrl) {
  auto self = shared_from_this();
  Detach();  // the old page's popup and element references go with it
  for (auto& control : controls_) DestroyControl(control.first.get(), control.second);
  controls_.clear();
  doc_ = std::make_unique<Document>();
  doc_->view = this;
  doc_->baseUrl = baseUrl;
  doc_->mediaVars = mediaVars_;
  doc_->dpi = dpi_;
  Document* loading = doc_.get();
  if (!loader_.Load(html, baseUrl)) return false;
  KitNode* root = loading->root;
  doc_->styles->built = false;
  InvalidateStyle(root);
  // Behaviour state from the attributes (checked, disabled, the chosen option) is there at once.
  ComputeStyles(*doc_);
  std::vector<NodeRef> widgets;
  BindBehaviors(root, widgets);
  CreateControls(widgets);
  if (doc_.get() != loading) return false;
  layoutWidth_ = -1;
  InvalidateAll();

  NMHDR attached{};
  attached.code = KitNotifyDocumentAttached;
  Notify(attached);
  NMHDR complete{};
  complete.code = KitNotifyDocumentComplete;
  Notify(complete);
  return true;
}

void View::SetNotifySink(KitNotifyProc proc, LPVOID parameter) {
  notifyProc_ = proc;
  notifyParameter_ = parameter;
}

KitResult View::AttachSink(KitElementEventProc proc, LPVOID tag, UINT mask) {
  if (!proc) return KitBadArgument;
  for (Sink& sink : sinks_)
    if (sink.proc == proc && sink.tag == tag) {
      sink.mask = mask;
      return KitOk;
    }
  sinks_.push_back({proc, tag, mask});
  KitInitParams init{KitInitAttached};
  proc(tag, HandleOf(doc_ ? doc_->root : nullptr), KitGroupInit, &init);
  return KitOk;
}

KitResult View::DetachSink(KitElementEventProc proc, LPVOID tag) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
    if (it->proc == proc && it->tag == tag) {
      sinks_.erase(it);
      KitInitParams init{KitInitDetached};
      proc(tag, HandleOf(doc_ ? doc_->root : nullptr), KitGroupInit, &init);
      return KitOk;
    }
  return KitFailed;
}

bool View::MergeMediaVars(const std::vector<std::pair<std::wstring, std::wstring>>& vars) {
  for (const auto& var : vars) mediaVars_[var.first] = var.second;
  if (doc_) {
    doc_->mediaVars = mediaVars_;
    doc_->styles->built = false;
    if (doc_->root) InvalidateStyle(doc_->root);
    InvalidateAll();
  }
  return true;
}

BOOL View::SendEvent(KitNode* element, UINT group, void* record) {
  auto self = shared_from_this();
  NodeRef keep(element);
  std::vector<Sink> sinks = sinks_;  // a handler may attach or detach sinks
  for (const Sink& sink : sinks) {
    if (group != KitGroupInit && !(sink.mask & group)) continue;
    BOOL handled = FALSE;
    try {
      handled = sink.proc(sink.tag, HandleOf(element), group, record);
    } catch (...) {
      handled = FALSE;  // no exception crosses the kit
    }
    if (handled) return TRUE;
  }
  return FALSE;
}

// --- Layout and painting ----------------------------------------------------------------------

void View::BindBehaviors(KitNode* node, std::vector<NodeRef>& newWidgets) {
  for (KitNode* child : node->children)
    if (child->IsElement()) BindBehaviors(child, newWidgets);
  if (!node->IsElement() || !node->style) return;
  if (!node->bound) {
    node->bound = true;
    if (node->Attr("disabled")) node->state |= KitStateDisabled;
    if (node->Attr("checked")) node->state |= KitStateChecked;
    if (node->tag == "select") {
      std::vector<KitNode*> options = OptionsOf(node);
      KitNode* current = nullptr;
      for (KitNode* option : options)
        if (option->Attr("selected")) current = option;
      if (!current && !options.empty()) current = options.front();
      if (current && !CurrentOption(node)) current->state |= KitStateCurrent;
    }
    if (node->tag == "widget") newWidgets.push_back(NodeRef(node));  // asked for after the walk
  }
  if (Behavior* behavior = BehaviorOf(node)) behavior->Bind(*this, node);
}
void View::CreateControls(const std::vector<NodeRef>& widgets) {
  Document* doc = doc_.get();
  for (const NodeRef& widget : widgets) {
    if (doc_.get() != doc || !InDocument(widget.get(), doc)) continue;
    KitNmCreateControl record{};
    record.header.code = KitNotifyCreateControl;
    record.element = HandleOf(widget.get());
    record.parent = window_;
    Notify(record.header);
    if (record.outControlWindow && IsWindow(record.outControlWindow) && doc_.get() == doc)
      controls_.push_back({widget, record.outControlWindow});
  }
}

// The host is told first; a control it has not taken over (left in the record) is destroyed here.
void View::DestroyControl(KitNode* element, HWND control) {
  KitNmDestroyControl record{};
  record.header.code = KitNotifyDestroyControl;
  record.element = HandleOf(element);
  record.controlWindow = control;
  Notify(record.header);
  if (record.controlWindow == control && IsWindow(control)) DestroyWindow(control);
}

void View::SyncControls() {
  for (auto it = controls_.begin(); it != controls_.end();) {
    KitNode* element = it->first.get();
    HWND control = it->second;
    if (!InDocument(element, doc_.get()) || !IsWindow(control)) {
      DestroyControl(element, control);
      it = controls_.erase(it);
      continue;
    }
    bool shown = true;
    for (KitNode* n = element; n; n = n->parent)
      if (BoxOf(n).hidden || (n->style && !n->style->Shown())) shown = false;
    POINT origin = ClientOrigin(element);
    SetWindowPos(control, nullptr, origin.x, origin.y, BoxOf(element).width, BoxOf(element).height,
                 SWP_NOZORDER | SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    ++it;
  }
}

void View::EnsureLayout() {
  if (!doc_ || !doc_->root) return;
  RECT client{};
  GetClientRect(window_, &client);
  int width = client.right, height = client.bottom;
  bool resized = width != layoutWidth_ || height != layoutHeight_;
  if (!doc_->styleDirty && !doc_->layoutDirty && !resized) return;
  auto self = shared_from_this();
  Document* doc = doc_.get();
  {
    StageTimer timer(Stages().style);
    if (!PrepareToMeasure() || doc_.get() != doc) return;  // a notification replaced the page
  }
  {
    StageTimer timer(Stages().layout);
    LayoutDocument(*doc, width, height);
  }
  layoutWidth_ = width;
  layoutHeight_ = height;
  if (!controls_.empty()) SyncControls();
}

void View::InvalidateAll() {
  if (allInvalid_) return;
  allInvalid_ = true;
  InvalidateRect(window_, nullptr, FALSE);
}

void View::InvalidateNode(KitNode* node) {
  if (!InDocument(node, doc_.get()) || allInvalid_) return;
  if (doc_->layoutDirty) {
    InvalidateAll();
    return;
  }
  RECT r = ClientRectOf(node);
  InflateRect(&r, MulDiv(2, dpi_, 96), MulDiv(2, dpi_, 96));
  InvalidateRect(window_, &r, FALSE);
}

void View::ChangeState(KitNode* node, UINT set, UINT clear, bool update) {
  UINT before = node->state;
  node->state = (node->state | set) & ~clear;
  if (node->state == before || !node->doc || node->doc != doc_.get()) return;
  auto old = node->style;
  OnStateChanged(node, before, node->state);
  if (!doc_->styles->built || !old || doc_->styleDirty) {
    doc_->styleDirty = true;
    InvalidateLayout(node);
  } else {
    ComputeOwnStyle(*doc_, node);
    bool changed = node->style != old;
    if (changed)  // the subtree inherits from it
      for (KitNode* child : node->children) MarkSubtreeDirty(child);
    ComputeStyleTree(*doc_, node);  // its parts always, its subtree when marked
    // A new look in the same boxes (colours, images, sprite offsets) needs no new layout.
    if (changed && !SameGeometry(*old, *node->style)) InvalidateLayout(node);
  }
  // Repaint when the look changed: a new style, or a state the kit draws itself.
  bool drawnByKit = ((before ^ node->state) & (KitStateChecked | KitStateFocus)) != 0;
  if ((update || doc_->layoutDirty) && (node->style != old || drawnByKit || !old || doc_->styleDirty))
    InvalidateNode(node);
}

void View::CommitAndPaint() {
  EnsureLayout();
  UpdateWindow(window_);
}

// Styles computed and behaviours bound, as the measures need them; false when there is no page
// (binding a behaviour may run a handler that drops it).
bool View::PrepareToMeasure() {
  if (!doc_ || !doc_->root) return false;
  if (doc_->styleDirty || !doc_->root->style) ComputeStyles(*doc_);
  std::vector<NodeRef> widgets;
  BindBehaviors(doc_->root, widgets);
  CreateControls(widgets);
  if (!doc_ || !doc_->root) return false;
  if (doc_->styleDirty) ComputeStyles(*doc_);
  return true;
}

int View::MinWidth() {
  if (!PrepareToMeasure()) return 0;
  return MinContentWidth(*doc_);
}

int View::MinHeight(int width) {
  if (!PrepareToMeasure()) return 0;
  return MinContentHeight(*doc_, width);  // measured apart: the window keeps its layout
}

// A paint that throws (its layout, or a handler of a notification sent during it) leaves the
// window able to paint again: the flag goes down, the paint ends, and the host is told after it.
void View::Paint() {
  auto self = shared_from_this();
  // What a failed paint left undrawn is drawn with the rest.
  if (paintFailed_) InvalidateRect(window_, nullptr, FALSE);
  std::exception_ptr failure;
  {
    const WinCommon::PaintDc paint(window_);
    allInvalid_ = false;
    if (painting_) return;  // a notification during layout asked for a paint: the one under way does it
    try {
      {
        const PaintingScope laying(painting_);
        EnsureLayout();
      }
      PaintRect(paint.get(), paint.Area());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) {
    paintFailed_ = false;
    return;
  }
  layoutWidth_ = -1;  // a layout cut short is done again
  if (doc_) doc_->layoutDirty = true;
  TellPaintFailed(failure);
}

void View::TellPaintFailed(std::exception_ptr error) noexcept {
  // One report for a run: the host's answer (a new status line) asks for the paint that may
  // fail again, and a failure told for every paint would never end.
  if (std::exchange(paintFailed_, true)) return;
  try {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    KitNmPaintFailed record{};
    record.header.code = KitNotifyPaintFailed;
    record.what = what.c_str();
    Notify(record.header);
  } catch (...) {
    // The host's handler threw as well: the window goes on, the next paint tries again.
  }
}

// Draws a rectangle of the client area into the kept buffer, then copies it to the window.
void View::PaintRect(HDC dc, const RECT& clip) {
  int w = clip.right - clip.left, h = clip.bottom - clip.top;
  if (w <= 0 || h <= 0 || !doc_ || painting_) return;
  const PaintingScope drawing(painting_);
  if (!bufferDc_) {
    bufferDc_.reset(CreateCompatibleDC(dc));
    bufferDcBitmap_ = GetCurrentObject(bufferDc_.get(), OBJ_BITMAP);
  }
  HDC memory = bufferDc_.get();
  if (!buffer_ || bufferSize_.cx < w || bufferSize_.cy < h) {  // the buffer is kept between paints
    SelectObject(memory, bufferDcBitmap_);
    bufferSize_ = {std::max<LONG>(w, bufferSize_.cx), std::max<LONG>(h, bufferSize_.cy)};
    buffer_.reset(CreateCompatibleBitmap(dc, bufferSize_.cx, bufferSize_.cy));
    SelectObject(memory, buffer_.get());
  }
  {
    StageTimer timer(Stages().paint);
    SetViewportOrgEx(memory, -clip.left, -clip.top, nullptr);
    PaintDocument(*doc_, memory, clip, true);
    // The keyboard focus is shown with the system's dotted rectangle.
    if (KitNode* focus = input_.FocusShown()) {
      POINT origin = ClientOrigin(focus);
      const int inset = MulDiv(2, dpi_, 96);
      RECT r{origin.x + inset, origin.y + inset, origin.x + BoxOf(focus).width - inset, origin.y + BoxOf(focus).height - inset};
      if (r.right > r.left && r.bottom > r.top) DrawFocusRect(memory, &r);
    }
    SetViewportOrgEx(memory, 0, 0, nullptr);
  }
  {
    StageTimer timer(Stages().copy);
    BitBlt(dc, clip.left, clip.top, w, h, memory, 0, 0, SRCCOPY);
  }
}

// The part of a box's padding box that shows in the client area (ancestors that clip cut it).
RECT View::VisibleInner(const KitNode* node) {
  RECT visible{};
  GetClientRect(window_, &visible);
  for (const KitNode* n = node; n; n = n->parent) {
    if (!n->style || n->isPart) continue;
    const ComputedStyle& s = *n->style;
    if (n != node && s.overflowX == Overflow::Visible && s.overflowY == Overflow::Visible) continue;
    POINT origin = ClientOrigin(n);
    RECT inner{origin.x + s.border[3], origin.y + s.border[0], origin.x + BoxOf(n).width - s.border[1],
               origin.y + BoxOf(n).height - s.border[2]};
    IntersectRect(&visible, &visible, &inner);
  }
  return visible;
}

// A scroll step moves what stays in view on screen and draws only the strip that comes into view
// and the bar; false when the window cannot be drawn on now (a paint or a layout is pending, or
// the window does not show) and the container must be painted whole. Only a step shorter than the
// view moves pixels and so needs the window's pixels to be trusted (no update pending): asking the
// system costs a round trip, which a step of a page or more saves.
bool View::ScrollPixels(KitNode* container, int delta) {
  if (allInvalid_ || painting_ || doc_->layoutDirty || doc_->styleDirty || !IsWindowVisible(window_)) return false;
  RECT visible = VisibleInner(container);
  RECT content = visible;
  ScrollbarGeometry bar = GetScrollbarGeometry(*doc_, container);
  if (bar.visible) content.right = std::min(content.right, bar.bar.left);
  if (IsRectEmpty(&content)) return true;
  bool moves = std::abs(delta) < content.bottom - content.top;
  if (moves && GetUpdateRect(window_, nullptr, FALSE)) return false;
  const WinCommon::WindowDc windowDc(window_);
  if (!windowDc) return false;
  HDC dc = windowDc.get();
  RECT exposed = content;
  if (moves) {
    // What the window could not show before (covered parts) comes back in the update region.
    const WinCommon::UniqueRegion update(CreateRectRgn(0, 0, 0, 0));
    {
      StageTimer timer(Stages().copy);
      ScrollDC(dc, 0, -delta, &content, &content, update.get(), nullptr);
    }
    GetRgnBox(update.get(), &exposed);
    IntersectRect(&exposed, &exposed, &content);
  }
  RECT barRect{};
  if (bar.visible) IntersectRect(&barRect, &bar.bar, &visible);
  if (EqualRect(&exposed, &content)) {  // a whole page: one paint with the bar beside it
    UnionRect(&exposed, &exposed, &barRect);
    SetRectEmpty(&barRect);
  }
  PaintRect(dc, exposed);
  PaintRect(dc, barRect);
  return true;
}

KitNode* View::HitTest(POINT pt) {
  if (!doc_ || !doc_->root) return nullptr;
  EnsureLayout();
  struct Hitter {
    static bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
    // The topmost element at the point inside the box at (x, y) (the box's own when nothing in it is).
    static KitNode* Run(KitNode* n, int x, int y, POINT p) {
      if (BoxOf(n).hidden || !n->style || !n->style->Shown()) return nullptr;
      const ComputedStyle& s = *n->style;
      bool inside = Inside(RECT{x, y, x + BoxOf(n).width, y + BoxOf(n).height}, p);
      bool clips = s.overflowX != Overflow::Visible || s.overflowY != Overflow::Visible;
      if (clips && !inside) return nullptr;
      KitNode* hit = nullptr;
      ForEachBoxIn(n, POINT{x, y}, p.y, p.y + 1, true, [&](KitNode* c, Placement placement, POINT at) {
        auto any = [&](int px, int py, int width, int height) {
          return Inside(RECT{at.x + px, at.y + py, at.x + px + width, at.y + py + height}, p);
        };
        switch (placement) {
          case Placement::Line:  // text is its element's
            for (const TextLine& line : BoxOf(c).lines)
              if (any(line.x, line.y, line.width, line.height)) hit = c->parent;
            break;
          case Placement::Inline:
            for (const InlineFragment& f : BoxOf(c).fragments)
              if (any(f.x, f.y, f.width, f.height)) hit = c;
            break;
          case Placement::Block:
          case Placement::Part:
            hit = Run(c, at.x, at.y, p);
            break;
        }
        return hit != nullptr;
      });
      return hit ? hit : inside ? n : nullptr;
    }
  };
  return Hitter::Run(doc_->root, BoxOf(doc_->root).x, BoxOf(doc_->root).y, pt);
}

void View::ScrollTo(KitNode* container, int position) {
  if (!InDocument(container, doc_.get())) return;
  EnsureLayout();
  int clamped = std::max(0, std::min(position, MaxScroll(container)));
  if (clamped == BoxOf(container).scrollY) return;
  int delta = clamped - BoxOf(container).scrollY;
  BoxOf(container).scrollY = clamped;
  if (!ScrollPixels(container, delta)) InvalidateNode(container);
  KitScrollParams params{KitScrollPosition, HandleOf(container), clamped, TRUE};
  SendEvent(container, KitGroupScroll, &params);
}

// --- Window procedure -------------------------------------------------------------------------

LRESULT View::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) {
  auto self = shared_from_this();
  *handled = FALSE;
  switch (message) {
    case WM_PAINT:
      Paint();
      *handled = TRUE;
      return 0;
    case WM_ERASEBKGND:
      *handled = TRUE;
      return 1;
    case WM_PRINTCLIENT: {
      EnsureLayout();
      RECT client{};
      GetClientRect(window_, &client);
      if (doc_) PaintDocument(*doc_, reinterpret_cast<HDC>(wParam), client);
      *handled = TRUE;
      return 0;
    }
    case WM_DPICHANGED:  // the window's own handling then takes the suggested rectangle
      SetDpi(LOWORD(wParam));
      return 0;
    case DpiChangedAfterParent:
      SetDpi(WindowDpi(window_));
      return 0;
    case WM_SIZE:
      layoutWidth_ = -1;
      if (doc_) doc_->layoutDirty = true;
      InvalidateAll();
      return 0;
    case WM_MOUSEMOVE:
      input_.OnMouseMove({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      *handled = TRUE;
      return 0;
    case WM_MOUSELEAVE:
      input_.OnMouseLeave();
      *handled = TRUE;
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      input_.OnButtonDown({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, KitMainButton);
      *handled = TRUE;
      return 0;
    case WM_RBUTTONDOWN:
      input_.OnButtonDown({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, KitPropButton);
      *handled = TRUE;
      return 0;
    case WM_LBUTTONUP:
      input_.OnButtonUp({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, KitMainButton);
      *handled = TRUE;
      return 0;
    case WM_RBUTTONUP: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      input_.OnRightButtonUp(pt);
      return 0;  // the system's context menu handling goes on
    }
    case WM_CAPTURECHANGED:
      input_.OnCaptureChanged(reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_MOUSEWHEEL:
      input_.OnWheel({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, GET_WHEEL_DELTA_WPARAM(wParam));
      *handled = TRUE;
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (input_.OnKeyDown(UINT(wParam))) {
        *handled = TRUE;
        return 0;
      }
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lParam) != HTCLIENT) return 0;
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      *handled = TRUE;
      return TRUE;
    case WM_GETDLGCODE:
      *handled = TRUE;
      return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (message == WM_KILLFOCUS) popup_.Close();
      if (Contains(input_.Focus())) InvalidateNode(input_.Focus());
      return 0;
    case WM_CANCELMODE:
      popup_.Close();
      return 0;
    default:
      return 0;
  }
}

}  // namespace kit
