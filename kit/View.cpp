#include "kit/View.h"

#include "common/UniqueResource.h"
#include "kit/Css.h"
#include "kit/FontFile.h"
#include "kit/Handles.h"
#include "kit/HtmlParser.h"
#include "kit/Image.h"
#include "kit/Layout.h"
#include "kit/Paint.h"
#include "kit/Style.h"
#include "kit/TextRun.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kit {
namespace {

const wchar_t ViewProperty[] = L"VexloKit.View";
const wchar_t PopupClass[] = L"VexloKit.Popup";
constexpr int WheelStep = 48;

HINSTANCE moduleInstance = nullptr;

bool IsControlBehavior(const std::string& behavior) {
  return behavior == "button" || behavior == "checkbox" || behavior == "radio" || behavior == "dropdown-select" ||
         behavior == "clickable";
}

// Controls that take the keyboard focus (a clickable is pressed by the mouse only).
bool IsFocusable(const std::string& behavior) { return IsControlBehavior(behavior) && behavior != "clickable"; }

// The element that owns a behaviour at or above the node (parts lead to their owner).
KitNode* BehaviorElement(KitNode* node) {
  for (KitNode* n = node; n; n = n->parent)
    if (n->IsElement() && n->style && IsControlBehavior(n->style->behavior)) return n;
  return nullptr;
}

bool IsDisabled(const KitNode* node) {
  for (const KitNode* n = node; n; n = n->parent)
    if (n->state & KitStateDisabled) return true;
  return false;
}

bool InDocument(const KitNode* node, const Document* doc) { return IsLive(node) && doc && node->doc == doc; }

KitNode* CurrentOption(KitNode* select) {
  for (KitNode* option : OptionsOf(select))
    if (option->state & KitStateCurrent) return option;
  return nullptr;
}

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

}  // namespace

static void MarkStyleDirty(KitNode* node) {
  node->styleDirty = true;
  for (KitNode* child : node->children) MarkStyleDirty(child);
}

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

HINSTANCE KitModule() { return moduleInstance ? moduleInstance : GetModuleHandleW(nullptr); }

void SetKitModule(HINSTANCE instance) { moduleInstance = instance; }

View::View(HWND window) : window_(window), doc_(std::make_unique<Document>()) { doc_->view = this; }

View::~View() {
  if (popup_ && IsWindow(popup_)) DestroyWindow(popup_);
  for (auto& control : controls_)
    if (IsWindow(control.second)) DestroyWindow(control.second);
  hover_.reset();
  pressed_.reset();
  focus_.reset();
  popupSelect_.reset();
  popupOptions_.clear();
  dragScroller_.reset();
  controls_.clear();
  doc_.reset();
  if (buffer_) DeleteObject(buffer_);
}

void View::Detach() {
  auto self = shared_from_this();
  ClosePopup();
  hover_.reset();
  pressed_.reset();
  focus_.reset();
  dragScroller_.reset();
}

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

bool View::RequestData(const std::wstring& url, UINT type, std::vector<BYTE>& out) {
  out.clear();
  auto self = shared_from_this();
  KitNmLoadData record{};
  record.header.code = KitNotifyLoadData;
  record.uri = url.c_str();
  record.dataType = type;
  const wchar_t* previousUri = requestUri_;
  bool previousHas = hasSupplied_;
  std::vector<BYTE> previous;
  previous.swap(supplied_);
  requestUri_ = url.c_str();
  hasSupplied_ = false;
  Notify(record.header);
  bool found = false;
  if (hasSupplied_ && !supplied_.empty()) {
    out = supplied_;
    found = true;
  } else if (record.outData && record.outDataSize) {
    const BYTE* bytes = static_cast<const BYTE*>(record.outData);
    out.assign(bytes, bytes + record.outDataSize);
    found = true;
  } else {
    // The kit's own loading: local files only.
    std::wstring path = url;
    if (path.rfind(L"file://", 0) == 0) path = path.substr(7);
    bool local = path.size() > 2 && path[1] == L':';
    found = local && ReadWholeFile(path, out);
  }
  requestUri_ = previousUri;
  hasSupplied_ = previousHas;
  supplied_.swap(previous);
  if (!found) out.clear();
  return found;
}

bool View::Supply(const wchar_t* uri, const BYTE* data, UINT size) {
  if (!requestUri_) return false;
  (void)uri;
  supplied_.assign(data, data + (data ? size : 0));
  hasSupplied_ = true;
  return true;
}

void View::LoadStyleSheet(const std::wstring& url, const std::wstring& text, const std::string& media, int depth) {
  auto sheet = std::make_shared<StyleSheet>();
  ParseStyleSheet(text, url, *sheet);
  sheet->media = media;
  if (depth < 8) {
    for (const ImportRule& import : sheet->imports) {
      std::vector<BYTE> bytes;
      if (RequestData(import.url, KitDataStyle, bytes) && doc_)
        LoadStyleSheet(import.url, DecodeUtf8(bytes.data(), bytes.size()), import.media, depth + 1);
    }
  }
  if (doc_) doc_->sheets.push_back(sheet);
}

void View::LoadFonts() {
  for (const auto& sheet : std::vector<std::shared_ptr<StyleSheet>>(doc_->sheets)) {
    for (const FontFaceRule& face : sheet->fontFaces) {
      std::wstring alias = Widen(face.family);
      if (!doc_ || doc_->fonts.count(alias)) continue;
      std::vector<BYTE> bytes;
      if (!RequestData(face.url, KitDataFont, bytes) || !doc_) continue;
      DWORD installed = 0;
      HANDLE handle = AddFontMemResourceEx(bytes.data(), DWORD(bytes.size()), nullptr, &installed);
      if (!handle) continue;
      doc_->fontHandles.push_back(handle);
      std::wstring family = FontFamilyName(bytes.data(), bytes.size());
      doc_->fonts[alias] = family.empty() ? alias : family;
    }
  }
}

void View::LoadResources() {
  // Images named by the style sheets, then by img elements.
  std::vector<std::wstring> urls;
  for (const auto& sheet : doc_->sheets)
    for (const Rule& rule : sheet->rules)
      for (const Declaration& d : *rule.declarations)
        if (d.name == "background-image" || d.name == "background") {
          std::string url = UrlArgument(d.value);
          if (!url.empty()) urls.push_back(ResolveUrl(sheet->url, Widen(url)));
        }
  std::vector<KitNode*> stack{doc_->root};
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    if (!n->IsElement()) continue;
    if (const std::wstring* style = n->Attr("style")) {
      std::string url = UrlArgument(Narrow(*style));
      if (!url.empty()) urls.push_back(ResolveUrl(doc_->baseUrl, Widen(url)));
    }
    if (n->tag == "img")
      if (const std::wstring* src = n->Attr("src")) urls.push_back(ResolveUrl(doc_->baseUrl, *src));
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
  for (const std::wstring& url : urls) {
    if (!doc_ || doc_->images.count(url)) continue;
    std::vector<BYTE> bytes;
    std::shared_ptr<Image> image;
    if (RequestData(url, KitDataImage, bytes)) image = DecodeImage(bytes.data(), bytes.size());
    if (doc_) doc_->images[url] = image;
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
  KitNode* root = ParseDocument(html);
  doc_->root = root;
  SetDocument(root, doc_.get());
  Document* loading = doc_.get();

  // Style sheets in document order.
  std::vector<KitNode*> stack{root};
  std::vector<KitNode*> ordered;
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    if (!n->IsElement()) continue;
    if (n->tag == "style" || n->tag == "link") ordered.push_back(n);
    stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
  }
  for (KitNode* n : ordered) {
    if (doc_.get() != loading) return false;  // a notification loaded another page
    std::string media = n->Attr("media") ? Narrow(*n->Attr("media")) : std::string();
    if (n->tag == "style") {
      LoadStyleSheet(baseUrl, TextContent(n), media, 0);
    } else {
      const std::wstring* rel = n->Attr("rel");
      const std::wstring* href = n->Attr("href");
      if (!rel || !href || ToLowerAscii(*rel).find(L"stylesheet") == std::wstring::npos) continue;
      std::wstring url = ResolveUrl(baseUrl, *href);
      std::vector<BYTE> bytes;
      if (RequestData(url, KitDataStyle, bytes) && doc_.get() == loading)
        LoadStyleSheet(url, DecodeUtf8(bytes.data(), bytes.size()), media, 0);
    }
  }
  if (doc_.get() != loading) return false;
  LoadFonts();
  if (doc_.get() != loading) return false;
  LoadResources();
  if (doc_.get() != loading) return false;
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
  if (node->style->behavior == "dropdown-select" && !(node->extra && !node->extra->parts.empty() && node->extra->parts[0]->tag == "caption")) {
    ElementExtra& extra = node->Extra();
    const char* partTags[] = {"caption", "button", "popup"};
    std::vector<KitNode*> parts;
    for (const char* tag : partTags) {
      KitNode* part = NewElement(tag);
      part->isPart = true;
      part->parent = node;
      SetDocument(part, node->doc);
      parts.push_back(part);
    }
    extra.parts.insert(extra.parts.begin(), parts.begin(), parts.end());
    InvalidateStyle(node);  // the options now match below the popup part
    ComputeStyleTree(*doc_, node);
  }
  if (node->extra && !node->extra->parts.empty() && node->extra->parts[0]->tag == "caption") {
    KitNode* caption = node->extra->parts[0];
    KitNode* current = CurrentOption(node);
    std::wstring text = current ? TextContent(current) : std::wstring();
    if (caption->children.empty() || caption->children[0]->text != text) {
      RemoveAllChildren(caption);
      if (!text.empty()) {
        KitNode* t = NewText(text);
        AppendChild(caption, t);
        Release(t);
      }
      ComputeStyleTree(*doc_, caption);
    }
  }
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
      if (n->box.hidden || (n->style && !n->style->Shown())) shown = false;
    POINT origin = ClientOrigin(element);
    SetWindowPos(control, nullptr, origin.x, origin.y, element->box.width, element->box.height,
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
  if (!PrepareToMeasure() || doc_.get() != doc) return;  // a notification replaced the page
  LayoutDocument(*doc, width, height);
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
  POINT origin = ClientOrigin(node);
  RECT r{origin.x, origin.y, origin.x + node->box.width, origin.y + node->box.height};
  InflateRect(&r, 2, 2);
  InvalidateRect(window_, &r, FALSE);
}

void View::ChangeState(KitNode* node, UINT set, UINT clear, bool update) {
  UINT before = node->state;
  node->state = (node->state | set) & ~clear;
  if (node->state == before || !node->doc || node->doc != doc_.get()) return;
  auto old = node->style;
  if (!doc_->styles->built || !old || doc_->styleDirty) {
    OnStateChanged(node, before, node->state);
  } else {
    OnStateChanged(node, before, node->state);
    ComputeOwnStyle(*doc_, node);
    bool changed = node->style != old;
    if (changed)  // the subtree inherits from it
      for (KitNode* child : node->children) MarkStyleDirty(child);
    ComputeStyleTree(*doc_, node);  // its parts always, its subtree when marked
    // A new look in the same boxes (colours, images, sprite offsets) needs no new layout.
    if (changed && !SameGeometry(*old, *node->style)) doc_->layoutDirty = true;
  }
  // Repaint when the look changed: a new style, or a state the kit draws itself.
  bool drawnByKit = ((before ^ node->state) & (KitStateChecked | KitStateFocus)) != 0;
  if ((update || doc_->layoutDirty) && (node->style != old || drawnByKit || !old || doc_->styleDirty)) InvalidateNode(node);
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
  return MinContentHeight(*doc_, width);  // leaves the layout marked for the window's own size
}

void View::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window_, &ps);
  allInvalid_ = false;
  if (painting_) {  // a notification during layout repaints: keep it simple
    EndPaint(window_, &ps);
    return;
  }
  painting_ = true;
  auto self = shared_from_this();
  EnsureLayout();
  RECT clip = ps.rcPaint;
  int w = clip.right - clip.left, h = clip.bottom - clip.top;
  if (w > 0 && h > 0 && doc_) {
    HDC memory = CreateCompatibleDC(dc);
    if (!buffer_ || bufferSize_.cx < w || bufferSize_.cy < h) {  // the buffer is kept between paints
      if (buffer_) DeleteObject(buffer_);
      bufferSize_ = {std::max<LONG>(w, bufferSize_.cx), std::max<LONG>(h, bufferSize_.cy)};
      buffer_ = CreateCompatibleBitmap(dc, bufferSize_.cx, bufferSize_.cy);
    }
    HGDIOBJ oldBitmap = SelectObject(memory, buffer_);
    SetViewportOrgEx(memory, -clip.left, -clip.top, nullptr);
    PaintDocument(*doc_, memory, clip);
    // The keyboard focus is shown with the system's dotted rectangle.
    if (focusByKey_ && GetFocus() == window_ && InDocument(focus_.get(), doc_.get()) && !focus_->box.hidden) {
      POINT origin = ClientOrigin(focus_.get());
      RECT r{origin.x + 2, origin.y + 2, origin.x + focus_->box.width - 2, origin.y + focus_->box.height - 2};
      if (r.right > r.left && r.bottom > r.top) DrawFocusRect(memory, &r);
    }
    SetViewportOrgEx(memory, 0, 0, nullptr);
    BitBlt(dc, clip.left, clip.top, w, h, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldBitmap);
    DeleteDC(memory);
  }
  painting_ = false;
  EndPaint(window_, &ps);
}

KitNode* View::HitTest(POINT pt) {
  if (!doc_ || !doc_->root) return nullptr;
  EnsureLayout();
  struct Hitter {
    static bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
    static KitNode* Run(KitNode* n, int x, int y, POINT p) {
      if (n->box.hidden || !n->style || !n->style->Shown()) return nullptr;
      const ComputedStyle& s = *n->style;
      RECT r{x, y, x + n->box.width, y + n->box.height};
      bool inside = Inside(r, p);
      bool clips = s.overflowX != Overflow::Visible || s.overflowY != Overflow::Visible;
      if (clips && !inside) return nullptr;
      if (n->extra)
        for (auto it = n->extra->parts.rbegin(); it != n->extra->parts.rend(); ++it) {
          KitNode* part = *it;
          if (!IsFlowPart(part)) continue;
          if (KitNode* hit = Run(part, x + part->box.x, y + part->box.y, p)) return hit;
        }
      int cx = x, cy = y - n->box.scrollY;
      if (ShowsChildren(n))
        if (KitNode* hit = Children(n, cx, cy, p)) return hit;
      return inside ? n : nullptr;
    }
    static KitNode* Children(KitNode* n, int cx, int cy, POINT p) {
      if (n->box.sortedChildren) {  // stacked blocks: the one at the point's height
        auto& children = n->children;
        auto found = std::lower_bound(children.begin(), children.end(), p.y, [cy](const KitNode* c, LONG y) {
          return cy + c->box.y + c->box.height <= y;
        });
        if (found == children.end()) return nullptr;
        return Run(*found, cx + (*found)->box.x, cy + (*found)->box.y, p);
      }
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
        KitNode* c = *it;
        if (c->kind == NodeKind::Text) {
          for (const TextLine& line : c->lines)
            if (Inside(RECT{cx + line.x, cy + line.y, cx + line.x + line.width, cy + line.y + line.height}, p)) return n;
          continue;
        }
        if (!c->style) continue;
        if (IsInlineLevel(c)) {
          if (c->style->Shown() && Children(c, cx, cy, p)) return c;
          continue;
        }
        if (KitNode* hit = Run(c, cx + c->box.x, cy + c->box.y, p)) return hit;
      }
      return nullptr;
    }
  };
  return Hitter::Run(doc_->root, doc_->root->box.x, doc_->root->box.y, pt);
}

void View::ScrollTo(KitNode* container, int position) {
  if (!InDocument(container, doc_.get())) return;
  EnsureLayout();
  int clamped = std::max(0, std::min(position, MaxScroll(container)));
  if (clamped == container->box.scrollY) return;
  container->box.scrollY = clamped;
  InvalidateNode(container);
  KitScrollParams params{KitScrollPosition, HandleOf(container), clamped, TRUE};
  SendEvent(container, KitGroupScroll, &params);
}

// --- Input ------------------------------------------------------------------------------------

void View::SendMouse(KitNode* target, UINT cmd, POINT pt, UINT buttons) {
  if (!target) return;
  KitMouseParams params{};
  params.cmd = cmd;
  params.target = HandleOf(target);
  POINT origin = ClientOrigin(target);
  params.pos = {pt.x - origin.x, pt.y - origin.y};
  params.posView = pt;
  params.buttonState = buttons;
  KitNode* element = target;
  while (element && element->isPart) element = element->parent;
  SendEvent(element, KitGroupMouse, &params);
}

void View::SetHover(KitNode* target) {
  std::vector<KitNode*> chain;
  for (KitNode* n = target; n; n = n->parent) chain.push_back(n);
  std::vector<NodeRef> old;
  for (KitNode* n = hover_.get(); n && InDocument(n, doc_.get()); n = n->parent) old.push_back(NodeRef(n));
  hover_ = NodeRef(target);
  for (NodeRef& n : old)
    if (std::find(chain.begin(), chain.end(), n.get()) == chain.end()) ChangeState(n.get(), 0, KitStateHover, true);
  for (KitNode* n : chain)
    if (!(n->state & KitStateHover)) ChangeState(n, KitStateHover, 0, true);
}

void View::OnMouseMove(POINT pt) {
  auto self = shared_from_this();
  if (dragScroller_) {
    KitNode* scroller = dragScroller_.get();
    if (!InDocument(scroller, doc_.get())) {
      dragScroller_.reset();
      return;
    }
    ScrollbarGeometry g = GetScrollbarGeometry(*doc_, scroller);
    int trackH = g.track.bottom - g.track.top, sliderH = g.slider.bottom - g.slider.top;
    if (trackH > sliderH) ScrollTo(scroller, int(double(pt.y - dragOffset_ - g.track.top) * MaxScroll(scroller) / (trackH - sliderH)));
    return;
  }
  if (!trackingLeave_) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
    trackingLeave_ = TrackMouseEvent(&track) != FALSE;
  }
  KitNode* target = HitTest(pt);
  NodeRef keep(target);
  KitNode* previous = hover_.get();
  if (target != previous) {
    if (previous && InDocument(previous, doc_.get())) SendMouse(previous, KitMouseLeave, pt, 0);
    SetHover(target);
    if (target) SendMouse(target, KitMouseEnter, pt, 0);
  }
  if (target) SendMouse(target, KitMouseMove, pt, 0);
  // Slider hover.
  if (doc_) {
    for (KitNode* n = target; n; n = n->parent)
      if (n->box.hasScrollbar) {
        ScrollbarGeometry g = GetScrollbarGeometry(*doc_, n);
        KitNode* slider = ScrollbarPart(*doc_, n)->children[4];
        bool over = PtInRect(&g.slider, pt) != FALSE;
        if (over != ((slider->state & KitStateHover) != 0)) {
          slider->state ^= KitStateHover;
          OnStateChanged(slider, slider->state ^ KitStateHover, slider->state);
          ComputeStyleTree(*doc_, ScrollbarPart(*doc_, n));
          InvalidateRect(window_, &g.bar, FALSE);
        }
        break;
      }
  }
}

void View::OnMouseLeave() {
  trackingLeave_ = false;
  if (pressed_ || dragScroller_) return;
  if (hover_ && InDocument(hover_.get(), doc_.get())) {
    POINT pt{-1, -1};
    SendMouse(hover_.get(), KitMouseLeave, pt, 0);
  }
  SetHover(nullptr);
}

void View::OnButtonDown(POINT pt, UINT button) {
  auto self = shared_from_this();
  if (GetFocus() != window_) SetFocus(window_);
  if (popup_) ClosePopup();
  KitNode* target = HitTest(pt);
  NodeRef keep(target);
  if (!target) return;
  // The scroll bar of a container under the cursor.
  for (KitNode* n = target; n && doc_; n = n->parent) {
    if (!n->box.hasScrollbar) continue;
    ScrollbarGeometry g = GetScrollbarGeometry(*doc_, n);
    if (!PtInRect(&g.bar, pt)) break;
    if (button != KitMainButton) return;
    if (PtInRect(&g.slider, pt)) {
      dragScroller_ = NodeRef(n);
      dragOffset_ = pt.y - g.slider.top;
      KitNode* slider = ScrollbarPart(*doc_, n)->children[4];
      slider->state |= KitStateActive;
      OnStateChanged(slider, slider->state & ~KitStateActive, slider->state);
      ComputeStyleTree(*doc_, ScrollbarPart(*doc_, n));
      SetCapture(window_);
      InvalidateRect(window_, &g.bar, FALSE);
    } else {
      const ComputedStyle& s = *n->style;
      int page = n->box.height - s.border[0] - s.border[2];
      ScrollTo(n, n->box.scrollY + (pt.y < g.slider.top ? -page : page));
    }
    return;
  }
  SendMouse(target, KitMouseDown, pt, button);
  if (!doc_ || !InDocument(target, doc_.get()) || button != KitMainButton) return;
  KitNode* control = BehaviorElement(target);
  if (!control || IsDisabled(control)) return;
  if (IsFocusable(control->style->behavior)) SetFocusElement(control, true);
  if (control->style->behavior == "dropdown-select") {
    OpenPopup(control);
    return;
  }
  pressed_ = NodeRef(control);
  SetCapture(window_);
  ChangeState(control, KitStateActive, 0, true);
  KitControlEventParams press{KitButtonPress, HandleOf(target), HandleOf(control), 0};
  SendEvent(control, KitGroupControlEvent, &press);
}

void View::OnButtonUp(POINT pt, UINT button) {
  auto self = shared_from_this();
  if (dragScroller_) {
    KitNode* scroller = dragScroller_.get();
    dragScroller_.reset();
    if (GetCapture() == window_) ReleaseCapture();
    if (InDocument(scroller, doc_.get())) {
      KitNode* slider = ScrollbarPart(*doc_, scroller)->children[4];
      slider->state &= ~KitStateActive;
      OnStateChanged(slider, slider->state | KitStateActive, slider->state);
      ComputeStyleTree(*doc_, ScrollbarPart(*doc_, scroller));
      InvalidateNode(scroller);
    }
    return;
  }
  KitNode* target = HitTest(pt);
  NodeRef keep(target);
  if (target) SendMouse(target, KitMouseUp, pt, button);
  NodeRef pressed = pressed_;
  pressed_.reset();
  if (GetCapture() == window_) ReleaseCapture();
  if (!pressed || !InDocument(pressed.get(), doc_.get())) return;
  ChangeState(pressed.get(), 0, KitStateActive, true);
  bool over = false;
  for (KitNode* n = target; n; n = n->parent)
    if (n == pressed.get()) over = true;
  if (over && !IsDisabled(pressed.get())) Click(pressed.get(), 0);
}

void View::Click(KitNode* element, UINT reason) {
  NodeRef keep(element);
  const std::string& behavior = element->style ? element->style->behavior : std::string();
  if (behavior == "checkbox") {
    UINT checked = element->state & KitStateChecked;
    ChangeState(element, checked ^ KitStateChecked, checked, true);
  }
  if (behavior == "radio") ChangeState(element, KitStateChecked, 0, true);
  KitControlEventParams click{KitButtonClick, HandleOf(element), HandleOf(element), reason};
  SendEvent(element, KitGroupControlEvent, &click);
}

void View::OnWheel(POINT screen, int delta) {
  POINT pt = screen;
  ScreenToClient(window_, &pt);
  if (popup_) {
    ScrollPopup(delta);
    return;
  }
  KitNode* target = HitTest(pt);
  for (KitNode* n = target; n; n = n->parent)
    if (n->box.hasScrollbar) {
      ScrollTo(n, n->box.scrollY - delta * WheelStep / WHEEL_DELTA);
      return;
    }
}

std::vector<KitNode*> View::Focusables() {
  std::vector<KitNode*> out;
  if (!doc_ || !doc_->root) return out;
  EnsureLayout();
  std::vector<KitNode*> stack{doc_->root};
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    if (!n->IsElement() || !n->style || n->box.hidden || !n->style->Shown()) continue;
    if (IsFocusable(n->style->behavior) && !IsDisabled(n) && n->style->visibility == Visibility::Visible) out.push_back(n);
    stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
  }
  return out;
}

void View::SetFocusElement(KitNode* element, bool byMouse) {
  if (focus_.get() == element) return;
  NodeRef old = focus_;
  focus_ = NodeRef(element);
  focusByKey_ = !byMouse;
  if (old && InDocument(old.get(), doc_.get())) {
    ChangeState(old.get(), 0, KitStateFocus, true);
    KitFocusParams lost{KitFocusLost, HandleOf(old.get()), byMouse, FALSE};
    SendEvent(old.get(), KitGroupFocus, &lost);
  }
  if (element && InDocument(element, doc_.get())) {
    ChangeState(element, KitStateFocus, 0, true);
    KitFocusParams got{KitFocusGot, HandleOf(element), byMouse, FALSE};
    SendEvent(element, KitGroupFocus, &got);
  }
}

bool View::OnKeyDown(UINT key) {
  auto self = shared_from_this();
  KitNode* focused = focus_ && InDocument(focus_.get(), doc_.get()) ? focus_.get() : (doc_ ? doc_->root : nullptr);
  if (!focused) return false;
  NodeRef keep(focused);
  KitKeyParams params{KitKeyDown, HandleOf(focused), key, 0};
  if (SendEvent(focused, KitGroupKey, &params)) return true;
  if (!doc_ || !InDocument(focused, doc_.get())) return true;

  if (popup_ && popupSelect_) {
    int count = int(popupOptions_.size());
    switch (key) {
      case VK_ESCAPE: ClosePopup(); return true;
      case VK_UP: popupHighlight_ = std::max(0, popupHighlight_ - 1); break;
      case VK_DOWN: popupHighlight_ = std::min(count - 1, popupHighlight_ + 1); break;
      case VK_RETURN:
      case VK_SPACE: {
        NodeRef select = popupSelect_;
        NodeRef option = popupHighlight_ >= 0 && popupHighlight_ < count ? popupOptions_[popupHighlight_] : NodeRef();
        ClosePopup();
        if (option) SelectOption(select.get(), option.get(), 1);
        return true;
      }
      default: return true;
    }
    InvalidateRect(popup_, nullptr, FALSE);
    return true;
  }

  if (key == VK_TAB) {
    std::vector<KitNode*> order = Focusables();
    if (order.empty()) return true;
    bool back = GetKeyState(VK_SHIFT) < 0;
    auto found = std::find(order.begin(), order.end(), focus_.get());
    size_t index;
    if (found == order.end()) index = back ? order.size() - 1 : 0;
    else index = back ? (found - order.begin() + order.size() - 1) % order.size() : (found - order.begin() + 1) % order.size();
    SetFocusElement(order[index], false);
    return true;
  }
  if (!focus_ || !InDocument(focus_.get(), doc_.get()) || IsDisabled(focus_.get())) return false;
  KitNode* control = focus_.get();
  const std::string& behavior = control->style ? control->style->behavior : std::string();
  if (behavior == "button" || behavior == "checkbox" || behavior == "radio") {
    if (key == VK_SPACE || key == VK_RETURN) {
      Click(control, 1);
      return true;
    }
  } else if (behavior == "dropdown-select") {
    std::vector<KitNode*> options = OptionsOf(control);
    if (options.empty()) return false;
    if (key == VK_F4 || ((key == VK_DOWN || key == VK_UP) && GetKeyState(VK_MENU) < 0)) {
      OpenPopup(control);
      return true;
    }
    auto current = std::find(options.begin(), options.end(), CurrentOption(control));
    int index = current == options.end() ? -1 : int(current - options.begin());
    int next = index;
    if (key == VK_UP || key == VK_LEFT) next = std::max(0, index - 1);
    else if (key == VK_DOWN || key == VK_RIGHT) next = std::min(int(options.size()) - 1, index + 1);
    else if (key == VK_HOME) next = 0;
    else if (key == VK_END) next = int(options.size()) - 1;
    else return false;
    if (next != index && next >= 0) SelectOption(control, options[next], 1);
    return true;
  }
  return false;
}

// --- Drop-down select -------------------------------------------------------------------------

void View::SelectOption(KitNode* select, KitNode* option, UINT reason) {
  if (!InDocument(select, doc_.get()) || !IsLive(option)) return;
  NodeRef keepSelect(select), keepOption(option);
  KitNode* previous = CurrentOption(select);
  if (previous == option) return;
  for (KitNode* o : OptionsOf(select))
    if (o != option && (o->state & KitStateCurrent)) ChangeState(o, 0, KitStateCurrent, false);
  ChangeState(option, KitStateCurrent, 0, false);
  InvalidateLayout(select);
  InvalidateNode(select);
  KitControlEventParams changed{KitSelectionChanged, HandleOf(option), HandleOf(select), reason};
  SendEvent(select, KitGroupControlEvent, &changed);
}

void View::OpenPopup(KitNode* select) {
  if (popup_) {
    ClosePopup();
    return;
  }
  std::vector<KitNode*> options = OptionsOf(select);
  if (options.empty() || !doc_) return;
  RegisterPopupClass();
  popupSelect_ = NodeRef(select);
  popupOptions_.clear();
  for (KitNode* o : options) popupOptions_.push_back(NodeRef(o));
  KitNode* current = CurrentOption(select);
  popupHighlight_ = 0;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i] == current) popupHighlight_ = int(i);
  popupScroll_ = 0;
  // Geometry: below the select, its width; the list part's style gives the height limit.
  KitNode* listPart = select->extra && select->extra->parts.size() > 2 ? select->extra->parts[2] : nullptr;
  int itemHeight = 0;
  for (KitNode* o : options)
    if (o->style) {
      const ComputedStyle& s = *o->style;
      auto px = [](const Length& l) { return l.unit == Length::Px ? int(std::lround(l.value)) : 0; };
      itemHeight = std::max(itemHeight, s.LineHeight() + px(s.padding[0]) + px(s.padding[2]) + s.border[0] + s.border[2]);
    }
  popupItemHeight_ = std::max(itemHeight, 8);
  int frame = listPart && listPart->style ? listPart->style->border[0] + listPart->style->border[2] : 2;
  int height = popupItemHeight_ * int(options.size()) + frame;
  if (listPart && listPart->style && listPart->style->maxHeight.unit == Length::Px)
    height = std::min(height, int(std::lround(listPart->style->maxHeight.value)));
  popupRows_ = std::max(1, (height - frame) / popupItemHeight_);
  POINT origin = ClientOrigin(select);
  POINT screen{origin.x, origin.y + select->box.height};
  ClientToScreen(window_, &screen);
  HWND owner = GetAncestor(window_, GA_ROOT);
  popup_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, PopupClass, L"", WS_POPUP, screen.x, screen.y,
                           select->box.width, height, owner, nullptr, KitModule(), nullptr);
  if (!popup_) {
    popupSelect_.reset();
    popupOptions_.clear();
    return;
  }
  SetPropW(popup_, ViewProperty, new std::shared_ptr<View>(shared_from_this()));
  SetWindowLongPtrW(popup_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&View::PopupProc));
  ChangeState(select, KitStateExpanded, 0, true);
  ShowWindow(popup_, SW_SHOWNOACTIVATE);
  SetCapture(popup_);
  KitControlEventParams ready{KitPopupReady, HandleOf(select), HandleOf(select), 0};
  SendEvent(select, KitGroupControlEvent, &ready);
}

void View::ClosePopup() {
  if (!popup_) return;
  HWND popup = popup_;
  popup_ = nullptr;
  NodeRef select = popupSelect_;
  popupSelect_.reset();
  popupOptions_.clear();
  if (GetCapture() == popup) ReleaseCapture();
  auto self = shared_from_this();  // the list's hold goes with it; this one lasts to the end
  Remove(popup);
  DestroyWindow(popup);
  if (select && InDocument(select.get(), doc_.get())) {
    ChangeState(select.get(), 0, KitStateExpanded, true);
    KitControlEventParams dismissed{KitPopupDismissed, HandleOf(select.get()), HandleOf(select.get()), 0};
    SendEvent(select.get(), KitGroupControlEvent, &dismissed);
  }
}

LRESULT CALLBACK View::PopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* holder = static_cast<std::shared_ptr<View>*>(GetPropW(window, ViewProperty));
  if (!holder) return DefWindowProcW(window, message, wParam, lParam);
  std::shared_ptr<View> view = *holder;
  if (view->popup_ != window) return DefWindowProcW(window, message, wParam, lParam);
  return view->PopupMessage(message, wParam, lParam);
}

// One row per wheel notch, never past the last option on the bottom row. The list does not take
// activation, so the wheel arrives at the main window as often as at the list itself.
void View::ScrollPopup(int delta) {
  if (!popup_) return;
  int last = std::max(0, int(popupOptions_.size()) - popupRows_);
  popupScroll_ = std::max(0, std::min(last, popupScroll_ - (delta > 0 ? 1 : -1)));
  InvalidateRect(popup_, nullptr, FALSE);
}

int View::PopupIndexAt(POINT pt) {
  RECT client{};
  GetClientRect(popup_, &client);
  if (!PtInRect(&client, pt)) return -1;
  int index = popupScroll_ + (pt.y - 1) / std::max(1, popupItemHeight_);
  return index >= 0 && index < int(popupOptions_.size()) ? index : -1;
}

void View::PaintPopup(HDC dc) {
  RECT client{};
  GetClientRect(popup_, &client);
  KitNode* select = popupSelect_.get();
  KitNode* listPart = select && select->extra && select->extra->parts.size() > 2 ? select->extra->parts[2] : nullptr;
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  FillRect(dc, &client, white);
  int frame = 1;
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
  for (size_t i = size_t(popupScroll_); i < popupOptions_.size(); ++i) {
    KitNode* option = popupOptions_[i].get();
    if (!option->style) continue;
    int y = frame + int(i - popupScroll_) * popupItemHeight_;
    if (y > client.bottom) break;
    // The highlighted row shows the current-option style.
    UINT saved = option->state;
    if (int(i) == popupHighlight_) option->state |= KitStateCurrent;
    else option->state &= ~KitStateCurrent;
    std::shared_ptr<const ComputedStyle> style = option->style;
    if (option->state != saved && doc_) {
      option->styleDirty = true;
      ComputeStyleTree(*doc_, option);
      style = option->style;
    }
    const ComputedStyle& s = *style;
    RECT row{frame, y, client.right - frame, y + popupItemHeight_};
    if (s.background.Visible()) {
      SetBkColor(dc, s.background.rgb);
      ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &row, nullptr, 0, nullptr);
    }
    SelectObject(dc, s.font);
    SetTextColor(dc, s.color.rgb);
    RECT text = row;
    text.left += s.padding[3].unit == Length::Px ? int(std::lround(s.padding[3].value)) : 4;
    std::wstring label = TextContent(option);
    DrawTextRunInRect(dc, s.font, text, label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (option->state != saved && doc_) {
      option->state = saved;
      option->styleDirty = true;
      ComputeStyleTree(*doc_, option);
    }
  }
  if (frame > 0) {
    HBRUSH brush = CreateSolidBrush(frameColor);
    for (int k = 0; k < frame; ++k) {
      RECT r{client.left + k, client.top + k, client.right - k, client.bottom - k};
      FrameRect(dc, &r, brush);
    }
    DeleteObject(brush);
  }
}

LRESULT View::PopupMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  auto self = shared_from_this();
  HWND popup = popup_;
  switch (message) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(popup, &ps);
      PaintPopup(dc);
      EndPaint(popup, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      int index = PopupIndexAt(pt);
      if (index >= 0 && index != popupHighlight_) {
        popupHighlight_ = index;
        InvalidateRect(popup, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // Outside the list: close; a press on the select itself only closes. A row is chosen on release.
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (PopupIndexAt(pt) < 0) ClosePopup();
      return 0;
    }
    case WM_LBUTTONUP: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      int index = PopupIndexAt(pt);
      if (index < 0) return 0;
      NodeRef select = popupSelect_;
      NodeRef option = popupOptions_[index];
      ClosePopup();
      if (select && option) SelectOption(select.get(), option.get(), 0);
      return 0;
    }
    case WM_MOUSEWHEEL:
      ScrollPopup(GET_WHEEL_DELTA_WPARAM(wParam));
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lParam) != popup && popup_ == popup) ClosePopup();
      return 0;
    case WM_KEYDOWN: OnKeyDown(UINT(wParam)); return 0;
    case WM_DESTROY:  // destroyed with its owner
      popup_ = nullptr;
      popupSelect_.reset();
      popupOptions_.clear();
      Remove(popup);
      return 0;
    default: break;
  }
  return DefWindowProcW(popup, message, wParam, lParam);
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
    case WM_SIZE:
      layoutWidth_ = -1;
      if (doc_) doc_->layoutDirty = true;
      InvalidateAll();
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      *handled = TRUE;
      return 0;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      *handled = TRUE;
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      OnButtonDown({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, KitMainButton);
      *handled = TRUE;
      return 0;
    case WM_RBUTTONDOWN:
      OnButtonDown({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, KitPropButton);
      *handled = TRUE;
      return 0;
    case WM_LBUTTONUP:
      OnButtonUp({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, KitMainButton);
      *handled = TRUE;
      return 0;
    case WM_RBUTTONUP: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (KitNode* target = HitTest(pt)) SendMouse(target, KitMouseUp, pt, KitPropButton);
      return 0;  // the system's context menu handling goes on
    }
    case WM_CAPTURECHANGED:
      if (pressed_ && reinterpret_cast<HWND>(lParam) != window_) {
        NodeRef pressed = pressed_;
        pressed_.reset();
        if (InDocument(pressed.get(), doc_.get())) ChangeState(pressed.get(), 0, KitStateActive, true);
      }
      return 0;
    case WM_MOUSEWHEEL:
      OnWheel({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, GET_WHEEL_DELTA_WPARAM(wParam));
      *handled = TRUE;
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (OnKeyDown(UINT(wParam))) {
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
      if (message == WM_KILLFOCUS && popup_) ClosePopup();
      if (focus_ && InDocument(focus_.get(), doc_.get())) InvalidateNode(focus_.get());
      return 0;
    case WM_CANCELMODE:
      ClosePopup();
      return 0;
    default:
      return 0;
  }
}

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& out) {
  out.clear();
  WinCommon::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  const DWORD size = GetFileSize(file.get(), nullptr);
  if (size == 0 || size == INVALID_FILE_SIZE || size >= 64u * 1024 * 1024) return false;
  out.resize(size);
  DWORD read = 0;
  if (!ReadFile(file.get(), out.data(), size, &read, nullptr) || read != size) out.clear();
  return !out.empty();
}

}  // namespace kit
