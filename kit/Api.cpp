// The kit's plain functions over views, documents and elements.
#include "kit/Kit.h"

#include "kit/Handles.h"
#include "kit/HtmlParser.h"
#include "kit/Layout.h"
#include "kit/Selector.h"
#include "kit/Style.h"
#include "kit/View.h"
#include "kit/behaviors/Behavior.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

using namespace kit;

namespace {

std::shared_ptr<View> ViewOfNode(const KitNode* node) {
  if (!node->doc || !node->doc->view) return nullptr;
  return node->doc->view->shared_from_this();
}

// A change of the tree or of styles: the window lays out and repaints.
void Changed(KitNode* node) {
  if (auto view = ViewOfNode(node)) view->InvalidateAll();
}

std::string Lower(const char* name) { return ToLowerAscii(std::string(name)); }

KitNode* Owner(KitNode* node) {
  while (node && (node->isPart || node->kind == NodeKind::Text)) node = node->parent;
  return node;
}

std::vector<KitNode*> ParseFragment(const BYTE* utf8, UINT length) {
  KitNode* container = NewElement("#fragment");
  ParseFragmentInto(container, DecodeUtf8(utf8, length));
  std::vector<KitNode*> nodes;
  for (KitNode* child : container->children) {
    Retain(child);
    nodes.push_back(child);
  }
  Release(container);  // the nodes keep the references taken above
  return nodes;
}

bool IsInteger(const std::wstring& text, int& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (!iswdigit(text[k])) return false;
  value = std::stoi(text);
  return true;
}

std::wstring OptionValue(const KitNode* option) {
  const std::wstring* value = option->Attr("value");
  return value ? *value : TextContent(option);
}

bool IsCheckable(const KitNode* e) {
  if (e->style) {
    Behavior* behavior = BehaviorOf(e);
    return behavior && behavior->HasCheckedValue();
  }
  const std::wstring* type = e->Attr("type");
  return type && (*type == L"checkbox" || *type == L"radio");
}

}  // namespace

// --- Window level -----------------------------------------------------------------------------

BOOL KitStartStop(HINSTANCE instance, BOOL start) {
  // Views live with their windows and free themselves at WM_DESTROY; stopping keeps nothing
  // that a static destructor could trip over.
  if (start) SetKitModule(instance);
  return TRUE;
}

LRESULT KitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) {
  BOOL ignored = FALSE;
  if (!handled) handled = &ignored;
  *handled = FALSE;
  if (message == WM_CREATE) View::Attach(window);
  if (message == WM_DESTROY || message == WM_NCDESTROY) {
    if (auto view = View::Of(window)) view->Detach();
    View::Remove(window);  // the view goes now, or when the event under way returns
    return 0;
  }
  std::shared_ptr<View> view = View::Of(window);
  if (!view) return 0;
  LRESULT result = view->HandleMessage(message, wParam, lParam, handled);
  switch (message) {
    case WM_CLOSE:
    case WM_NCHITTEST:
    case WM_NCRBUTTONUP:
    case WM_GETMINMAXINFO:
      *handled = FALSE;
      break;
    default: break;
  }
  return result;
}

void KitSetNotifySink(HWND window, KitNotifyProc proc, LPVOID parameter) {
  if (auto view = View::Attach(window)) view->SetNotifySink(proc, parameter);
}

KitResult KitAttachWindowEventSink(HWND window, KitElementEventProc proc, LPVOID tag, UINT subscription) {
  auto view = View::Attach(window);
  if (!view) return KitBadWindow;
  return view->AttachSink(proc, tag, subscription);
}

KitResult KitDetachWindowEventSink(HWND window, KitElementEventProc proc, LPVOID tag) {
  auto view = View::Of(window);
  if (!view) return KitBadWindow;
  return view->DetachSink(proc, tag);
}

BOOL KitLoadHtmlFromMemory(HWND window, const BYTE* html, UINT size, const wchar_t* baseUrl) {
  auto view = View::Attach(window);
  if (!view || (!html && size)) return FALSE;
  return view->LoadHtml(DecodeUtf8(html, size), baseUrl ? baseUrl : L"");
}

BOOL KitLoadUrl(HWND window, const wchar_t* url) {
  auto view = View::Attach(window);
  if (!view) return FALSE;
  std::vector<BYTE> bytes;
  if (!url || !*url) {
    view->LoadHtml(L"", L"");
    return FALSE;
  }
  std::wstring path = url;
  if (path.rfind(L"file://", 0) == 0) path = path.substr(7);
  if (!ReadWholeFile(path, bytes)) {
    view->LoadHtml(L"", url);
    return FALSE;
  }
  return view->LoadHtml(DecodeUtf8(bytes.data(), bytes.size()), path);
}

BOOL KitSupplyRequestedData(HWND window, const wchar_t* uri, const BYTE* data, UINT size) {
  auto view = View::Of(window);
  return view && view->Supply(uri, data, size);
}

int KitMinContentWidth(HWND window) {
  auto view = View::Of(window);
  return view ? view->MinWidth() : 0;
}

int KitMinContentHeight(HWND window, int width) {
  auto view = View::Of(window);
  return view ? view->MinHeight(width) : 0;
}

BOOL KitMergeMediaVars(HWND window, const KitValue* map) {
  auto view = View::Of(window);
  UINT count = 0;
  if (!view || !map || KitValueMapCount(map, &count) != KitOk) return FALSE;
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  for (UINT i = 0; i < count; ++i) {
    const KitValue* key = nullptr;
    const KitValue* item = nullptr;
    const wchar_t* name = nullptr;
    const wchar_t* value = nullptr;
    UINT nameLength = 0, valueLength = 0;
    if (KitValueMapEntry(map, i, &key, &item) != KitOk || KitValueStringData(key, &name, &nameLength) != KitOk) continue;
    std::wstring text;
    int number = 0;
    if (KitValueStringData(item, &value, &valueLength) == KitOk) text.assign(value, valueLength);
    else if (KitValueIntData(item, &number) == KitOk) text = std::to_wstring(number);
    vars.push_back({std::wstring(name, nameLength), text});
  }
  return view->MergeMediaVars(vars);
}

BOOL KitCommitAndPaint(HWND window) {
  auto view = View::Of(window);
  if (!view) return FALSE;
  view->CommitAndPaint();
  return TRUE;
}

// --- Elements ---------------------------------------------------------------------------------

// The element of a caller's handle; a null, unknown or stale handle answers KitBadElement.
#define KIT_NODE(node, handle) \
  KitNode* node = NodeOf(handle);  \
  if (!node) return KitBadElement

KitResult KitRetainElement(KitElement elementHandle) {
  KIT_NODE(element, elementHandle);
  Retain(element);
  return KitOk;
}

KitResult KitReleaseElement(KitElement elementHandle) {
  KIT_NODE(element, elementHandle);
  Release(element);
  return KitOk;
}

KitResult KitRootElement(HWND window, KitElement* root) {
  if (!root) return KitBadArgument;
  *root = nullptr;
  auto view = View::Of(window);
  if (!view) return KitBadWindow;
  if (!view->Doc() || !view->Doc()->root) return KitFailed;
  *root = HandleOf(view->Doc()->root);
  return KitOk;
}

KitResult KitSelectByCss(KitElement rootHandle, const char* selector, KitSelectVisitor visitor, LPVOID parameter) {
  KIT_NODE(root, rootHandle);
  if (!selector || !visitor) return KitBadArgument;
  std::vector<Selector> selectors;
  if (!ParseSelectorList(selector, selectors)) return KitBadArgument;
  const KitNode* scope = root;
  while (scope->parent) scope = scope->parent;
  std::vector<NodeRef> matches;
  std::vector<KitNode*> stack{root};
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    if (!n->IsElement()) continue;
    for (const Selector& s : selectors)
      if (Matches(s, n, scope)) {
        matches.push_back(NodeRef(n));
        break;
      }
    stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
  }
  for (const NodeRef& match : matches)
    if (IsLive(match.get()) && visitor(HandleOf(match.get()), parameter)) break;
  return KitOk;
}

KitResult KitNearestMatchingAncestor(KitElement elementHandle, const char* selector, UINT depth, KitElement* found) {
  if (!found) return KitBadArgument;
  *found = nullptr;
  KIT_NODE(element, elementHandle);
  if (!selector) return KitBadArgument;
  UINT level = 0;
  for (KitNode* n = element; n && n->IsElement(); n = n->parent) {
    if (depth && level++ >= depth) break;
    if (MatchesText(selector, n)) {
      *found = HandleOf(n);
      return KitOk;
    }
  }
  return KitOk;
}

bool KitElementMatches(KitElement elementHandle, const char* selectorFormat, ...) {
  if (!NodeOf(elementHandle) || !selectorFormat) return false;
  va_list args, measure;
  va_start(args, selectorFormat);
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, selectorFormat, measure);
  va_end(measure);
  // Sized to the formatted text: a long selector is matched whole, never cut short.
  std::string selector(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&selector[0], selector.size() + 1, selectorFormat, args);
  va_end(args);
  if (length <= 0) return false;
  KitElement found = nullptr;
  return KitNearestMatchingAncestor(elementHandle, selector.c_str(), 1, &found) == KitOk && found == elementHandle;
}

KitResult KitElementAtPoint(HWND window, int x, int y, KitElement* found) {
  if (!found) return KitBadArgument;
  *found = nullptr;
  auto view = View::Of(window);
  if (!view) return KitBadWindow;
  *found = HandleOf(Owner(view->HitTest({x, y})));
  return KitOk;
}

KitResult KitStateBits(KitElement elementHandle, UINT* bits) {
  KIT_NODE(element, elementHandle);
  if (!bits) return KitBadArgument;
  *bits = element->state;
  return KitOk;
}

KitResult KitChangeStateBits(KitElement elementHandle, UINT bitsToSet, UINT bitsToClear, BOOL update) {
  KIT_NODE(element, elementHandle);
  if (auto view = ViewOfNode(element)) {
    view->ChangeState(element, bitsToSet, bitsToClear, update != FALSE);
  } else {
    UINT before = element->state;
    element->state = (element->state | bitsToSet) & ~bitsToClear;
    OnStateChanged(element, before, element->state);
  }
  return KitOk;
}

KitResult KitAttributeValue(KitElement elementHandle, const char* name, const wchar_t** value) {
  KIT_NODE(element, elementHandle);
  if (!name || !value) return KitBadArgument;
  const std::wstring* found = element->Attr(Lower(name));
  *value = found ? found->c_str() : nullptr;
  return KitOk;
}

KitResult KitPutAttribute(KitElement elementHandle, const char* name, const wchar_t* value) {
  KIT_NODE(element, elementHandle);
  if (!name || !*name) return KitBadArgument;
  if (value) element->SetAttr(Lower(name), value);
  else element->RemoveAttr(Lower(name));
  InvalidateStyle(element);
  Changed(element);
  return KitOk;
}

KitResult KitPutRuntimeStyle(KitElement elementHandle, const char* name, const wchar_t* value) {
  KIT_NODE(element, elementHandle);
  if (!name || !*name) return KitBadArgument;
  std::string property = Lower(name);
  auto& styles = element->Extra().runtimeStyles;
  auto found = std::find_if(styles.begin(), styles.end(), [&](const Attribute& a) { return a.name == property; });
  if (!value || !*value) {
    if (found != styles.end()) styles.erase(found);
  } else if (found != styles.end()) {
    found->value = value;
  } else {
    styles.push_back({property, value});
  }
  InvalidateStyle(element);
  Changed(element);
  return KitOk;
}

KitResult KitTextToReceiver(KitElement elementHandle, KitTextReceiver receiver, LPVOID parameter) {
  KIT_NODE(element, elementHandle);
  if (!receiver) return KitBadArgument;
  std::wstring text = TextContent(element);
  while (!text.empty() && iswspace(text.back())) text.pop_back();
  receiver(text.c_str(), UINT(text.size()), parameter);
  return KitOk;
}

KitResult KitReplaceText(KitElement elementHandle, const wchar_t* text, UINT length) {
  KIT_NODE(element, elementHandle);
  if (!text) return KitBadArgument;
  RemoveAllChildren(element);
  if (length) {
    KitNode* node = NewText(std::wstring(text, length));
    AppendChild(element, node);
    Release(node);
  }
  InvalidateStyle(element);
  Changed(element);
  return KitOk;
}

KitResult KitPutHtml(KitElement elementHandle, const BYTE* utf8, UINT length, UINT placement) {
  KIT_NODE(element, elementHandle);
  if (!utf8 || length == 0 || placement > KitPlaceAfter) return KitBadArgument;
  KitNode* parent = element->parent;
  if ((placement >= KitPlaceReplaceElement) && (!parent || element->isPart)) return KitFailed;
  NodeRef keep(element);
  std::vector<KitNode*> nodes = ParseFragment(utf8, length);
  switch (placement) {
    case KitPlaceReplaceContent:
      RemoveAllChildren(element);
      for (KitNode* n : nodes) AppendChild(element, n);
      break;
    case KitPlaceInsertAtStart:
      for (size_t i = 0; i < nodes.size(); ++i) InsertChild(element, nodes[i], i);
      break;
    case KitPlaceAppend:
      for (KitNode* n : nodes) AppendChild(element, n);
      break;
    case KitPlaceReplaceElement:
    case KitPlaceBefore:
    case KitPlaceAfter: {
      size_t index = size_t(IndexInParent(element)) + (placement == KitPlaceAfter ? 1 : 0);
      NodeRef keepParent(parent);
      for (KitNode* n : nodes) InsertChild(parent, n, index++);
      if (placement == KitPlaceReplaceElement) RemoveChild(element);
      Changed(parent);
      break;
    }
  }
  for (KitNode* n : nodes) Release(n);
  InvalidateLayout(element);
  Changed(element);
  return KitOk;
}

KitResult KitHtmlToReceiver(KitElement elementHandle, BOOL outer, KitBytesReceiver receiver, LPVOID parameter) {
  KIT_NODE(element, elementHandle);
  if (!receiver) return KitBadArgument;
  std::string html = Narrow(SerializeHtml(element, outer != FALSE));
  receiver(reinterpret_cast<const BYTE*>(html.data()), UINT(html.size()), parameter);
  return KitOk;
}

KitResult KitNewElement(const char* tag, const wchar_t* text, KitElement* created) {
  if (!created) return KitBadArgument;
  *created = nullptr;
  if (!tag || !*tag) return KitBadArgument;
  KitNode* node = NewElement(tag);
  if (text && *text) {
    KitNode* t = NewText(text);
    AppendChild(node, t);
    Release(t);
  }
  *created = HandleOf(node);
  return KitOk;
}

KitResult KitInsertChild(KitElement elementHandle, KitElement parentHandle, UINT index) {
  KIT_NODE(element, elementHandle);
  KIT_NODE(parent, parentHandle);
  if (!parent->IsElement() || element->isPart) return KitBadArgument;
  for (KitNode* up = parent; up; up = up->parent)
    if (up == element) return KitBadArgument;  // an element cannot go into itself
  NodeRef keep(element);
  KitNode* oldParent = element->parent;
  if (oldParent) Changed(oldParent);
  InsertChild(parent, element, index == KitAppendIndex ? parent->children.size() : index);
  Changed(parent);
  return KitOk;
}

KitResult KitRemoveFromParent(KitElement elementHandle) {
  KIT_NODE(element, elementHandle);
  KitNode* parent = element->parent;
  if (!parent || element->isPart) return KitOk;
  Changed(parent);
  RemoveChild(element);
  return KitOk;
}

KitResult KitRefreshElement(KitElement elementHandle, BOOL remeasure) {
  KIT_NODE(element, elementHandle);
  auto view = ViewOfNode(element);
  if (!view) return KitElementNotInView;
  if (remeasure) InvalidateStyle(element);
  view->InvalidateNode(element);
  return KitOk;
}

KitResult KitControlValue(KitElement elementHandle, KitValue* value) {
  KIT_NODE(element, elementHandle);
  if (!value) return KitBadArgument;
  if (element->tag == "select") {
    std::vector<KitNode*> options = OptionsOf(element);
    KitNode* current = nullptr;
    for (KitNode* o : options)
      if (o->state & KitStateCurrent) current = o;
    if (!current) {
      for (KitNode* o : options)
        if (o->Attr("selected")) current = o;
      if (!current && !element->bound && !options.empty()) current = options.front();
    }
    if (!current) return KitFailed;
    std::wstring text = OptionValue(current);
    int number = 0;
    if (IsInteger(text, number)) return KitValueWriteInt(value, number);
    return KitValueWriteString(value, text.c_str(), UINT(text.size()), 0);
  }
  if (IsCheckable(element)) {
    KitValueFree(value);
    value->type = KitTypeBool;
    value->data.intValue = (element->state & KitStateChecked) ? 1 : 0;
    return KitOk;
  }
  std::wstring text = TextContent(element);
  return KitValueWriteString(value, text.c_str(), UINT(text.size()), 0);
}

KitResult KitPutControlValue(KitElement elementHandle, const KitValue* value) {
  KIT_NODE(element, elementHandle);
  if (!value) return KitBadArgument;
  const wchar_t* chars = nullptr;
  UINT count = 0;
  int number = 0;
  bool isString = KitValueStringData(value, &chars, &count) == KitOk;
  bool isNumber = KitValueIntData(value, &number) == KitOk;
  if (element->tag == "select") {
    std::wstring wanted = isString ? std::wstring(chars, count) : isNumber ? std::to_wstring(number) : std::wstring();
    for (KitNode* o : OptionsOf(element)) {
      if (OptionValue(o) != wanted) continue;
      for (KitNode* other : OptionsOf(element)) {
        UINT before = other->state;
        other->state = other == o ? other->state | KitStateCurrent : other->state & ~KitStateCurrent;
        OnStateChanged(other, before, other->state);
      }
      InvalidateStyle(element);  // the caption shows the new current option
      Changed(element);
      return KitOk;
    }
    return KitFailed;
  }
  if (IsCheckable(element)) {
    if (!isNumber) return KitBadArgument;
    return KitChangeStateBits(elementHandle, number ? UINT(KitStateChecked) : 0u, number ? 0u : UINT(KitStateChecked), TRUE);
  }
  if (isString) return KitReplaceText(elementHandle, chars, count);
  if (isNumber) {
    std::wstring text = std::to_wstring(number);
    return KitReplaceText(elementHandle, text.c_str(), UINT(text.size()));
  }
  if (value->type == KitTypeUndefined || value->type == KitTypeNull) return KitReplaceText(elementHandle, L"", 0);
  return KitBadArgument;
}

KitResult KitParentElement(KitElement elementHandle, KitElement* parent) {
  if (!parent) return KitBadArgument;
  *parent = nullptr;
  KIT_NODE(element, elementHandle);
  *parent = HandleOf(element->isPart ? nullptr : element->parent);
  return KitOk;
}

KitResult KitChildCount(KitElement elementHandle, UINT* count) {
  KIT_NODE(element, elementHandle);
  if (!count) return KitBadArgument;
  *count = UINT(std::count_if(element->children.begin(), element->children.end(), [](KitNode* c) { return c->IsElement(); }));
  return KitOk;
}

KitResult KitChildElement(KitElement elementHandle, UINT index, KitElement* child) {
  if (!child) return KitBadArgument;
  *child = nullptr;
  KIT_NODE(element, elementHandle);
  for (KitNode* c : element->children)
    if (c->IsElement() && index-- == 0) {
      *child = HandleOf(c);
      return KitOk;
    }
  return KitBadArgument;
}

KitResult KitElementTag(KitElement elementHandle, const char** tag) {
  KIT_NODE(element, elementHandle);
  if (!tag) return KitBadArgument;
  *tag = element->tag.c_str();
  return KitOk;
}

KitResult KitElementWindow(KitElement elementHandle, HWND* window) {
  KIT_NODE(element, elementHandle);
  if (!window) return KitBadArgument;
  auto view = ViewOfNode(element);
  *window = view ? view->Window() : nullptr;
  return view ? KitOk : KitElementNotInView;
}

KitResult KitElementRect(KitElement elementHandle, RECT* clientRect) {
  KIT_NODE(element, elementHandle);
  if (!clientRect) return KitBadArgument;
  auto view = ViewOfNode(element);
  if (!view) return KitElementNotInView;
  view->EnsureLayout();
  if (element->doc != view->Doc()) return KitElementNotInView;
  *clientRect = ClientRectOf(element);
  return KitOk;
}

KitResult KitScrollInfo(KitElement elementHandle, int* position, int* viewHeight, int* contentHeight) {
  KIT_NODE(element, elementHandle);
  auto view = ViewOfNode(element);
  if (!view) return KitElementNotInView;
  view->EnsureLayout();
  const int inner = InnerHeight(element);
  if (position) *position = BoxOf(element).scrollY;
  if (viewHeight) *viewHeight = inner;
  if (contentHeight) *contentHeight = IsScrollContainer(element) ? BoxOf(element).contentHeight : inner;
  return KitOk;
}

KitResult KitScrollTo(KitElement elementHandle, int position, BOOL update) {
  KIT_NODE(element, elementHandle);
  auto view = ViewOfNode(element);
  if (!view) return KitElementNotInView;
  view->ScrollTo(element, position);
  if (update) UpdateWindow(view->Window());
  return KitOk;
}
