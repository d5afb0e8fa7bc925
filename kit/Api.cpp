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
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>

using namespace kit;

namespace {

// The live view that shows the node's document, or null when the node has no document or that
// document has no view.
std::shared_ptr<View> ViewOfNode(const KitNode* node) {
  if (!node->doc || !node->doc->view) return nullptr;
  return node->doc->view->shared_from_this();
}

// A change of the tree or of styles: the window lays out and repaints.
void Changed(KitNode* node) {
  if (auto view = ViewOfNode(node)) view->InvalidateAll();
}

// Attribute and property names are lowercased before lookup, so "Class" and "class" reach the same
// attribute.
std::string Lower(const char* name) { return ToLowerAscii(std::string(name)); }

// Climbs from a hit-tested node to the nearest node that is neither a text node nor a part, so
// callers only ever get handles to real elements.
KitNode* Owner(KitNode* node) {
  while (node && (node->isPart || node->kind == NodeKind::Text)) node = node->parent;
  return node;
}

// Parses the markup under a temporary "#fragment" element and returns its top-level children, held
// by the returned references.
std::vector<NodeRef> ParseFragment(const BYTE* utf8, UINT length) {
  const NodeRef container(NewElement("#fragment"), true);
  ParseFragmentInto(container.get(), DecodeUtf8(utf8, length));
  return std::vector<NodeRef>(container->children.begin(), container->children.end());
}

// What an option's value reads as: an integer, digits that no int holds, or text.
enum class Number { Int, OutOfRange, Text };

// Only an optional sign followed by digits is a number. For example, "+12" gives Int 12, "-" and
// "1.5" give Text, and "99999999999" gives OutOfRange.
Number ReadInteger(const std::wstring& text, int& value) {
  size_t i = !text.empty() && (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
  if (i == text.size()) return Number::Text;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < L'0' || text[k] > L'9') return Number::Text;
  // errno is cleared first so that an ERANGE left over from an earlier call is not read as this
  // conversion's overflow.
  errno = 0;
  const long long number = std::wcstoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || number < INT_MIN || number > INT_MAX) return Number::OutOfRange;
  value = int(number);
  return Number::Int;
}

// An option's value is its "value" attribute when it has one, and otherwise its text content.
std::wstring OptionValue(const KitNode* option) {
  const std::wstring* value = option->Attr("value");
  return value ? *value : TextContent(option);
}

// An element with a computed style asks its behavior whether it has a checked value. An unstyled
// element falls back to its type attribute being "checkbox" or "radio".
bool IsCheckable(const KitNode* e) {
  if (e->style) {
    Behavior* behavior = BehaviorOf(e);
    return behavior && behavior->HasCheckedValue();
  }
  const std::wstring* type = e->Attr("type");
  return type && (*type == L"checkbox" || *type == L"radio");
}

// The work of the window procedure; handled is set when the view handled the message.
LRESULT ViewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // The view is attached at WM_CREATE, and the code then goes on so that the new view also handles
  // WM_CREATE itself.
  if (message == WM_CREATE) View::Attach(window);
  // Both destroy messages detach the view. Whichever comes second finds no view and only repeats
  // the removal.
  if (message == WM_DESTROY || message == WM_NCDESTROY) {
    if (auto view = View::Of(window)) view->Detach();
    View::Remove(window);  // the view goes now, or when the event under way returns
    return 0;
  }
  std::shared_ptr<View> view = View::Of(window);
  // A window without a view returns 0 and leaves handled FALSE.
  if (!view) return 0;
  LRESULT result = view->HandleMessage(message, wParam, lParam, &handled);
  // These messages always report handled FALSE, so the caller's default processing runs even after
  // the view has seen them.
  switch (message) {
    case WM_CLOSE:
    case WM_NCHITTEST:
    case WM_NCRBUTTONUP:
    case WM_GETMINMAXINFO:
      handled = FALSE;
      break;
    default: break;
  }
  return result;
}

// KitElementMatches with its arguments taken; false on any failure.
bool ElementMatchesFormatted(KitElement elementHandle, const char* selectorFormat, va_list args) noexcept try {
  if (!NodeOf(elementHandle)) return false;
  va_list measure;
  va_copy(measure, args);
  // The length is measured with a copy of the argument list, because vsnprintf consumes the list
  // it is given and the original is still needed for the real formatting.
  const int length = std::vsnprintf(nullptr, 0, selectorFormat, measure);
  va_end(measure);
  if (length <= 0) return false;
  // Sized to the formatted text: a long selector is matched whole, never cut short.
  std::string selector(size_t(length), '\0');
  std::vsnprintf(&selector[0], selector.size() + 1, selectorFormat, args);
  KitElement found = nullptr;
  // A depth of 1 tests only the element itself. Level 0 passes the depth check and is matched, and
  // the next step stops at level 1. So a match counts only when the element found is the element
  // given.
  return KitNearestMatchingAncestor(elementHandle, selector.c_str(), 1, &found) == KitOk && found == elementHandle;
} catch (...) {
  return false;
}

}  // namespace

// No exception crosses the C interface: each entry catches what its body throws (an allocation
// that fails, a conversion out of range) and answers its failure value.

// --- Window level -----------------------------------------------------------------------------

BOOL KitStartStop(HINSTANCE instance, BOOL start) try {
  // Views live with their windows and free themselves at WM_DESTROY; stopping keeps nothing
  // that a static destructor could trip over.
  if (start) SetKitModule(instance);
  return TRUE;
} catch (...) {
  return FALSE;
}

// The handled pointer is optional. When it is null, the flag is written to a local instead.
LRESULT KitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) {
  BOOL ignored = FALSE;
  if (!handled) handled = &ignored;
  *handled = FALSE;
  try {
    return ViewWindowProc(window, message, wParam, lParam, *handled);
  } catch (...) {
    *handled = FALSE;  // the caller's default handling runs instead
    return 0;
  }
}

void KitSetNotifySink(HWND window, KitNotifyProc proc, LPVOID parameter) try {
  // Setting calls go through View::Attach. Query calls use View::Of and answer failure for a
  // window that has no view.
  if (auto view = View::Attach(window)) view->SetNotifySink(proc, parameter);
} catch (...) {
}

KitResult KitAttachWindowEventSink(HWND window, KitElementEventProc proc, LPVOID tag, UINT subscription) try {
  auto view = View::Attach(window);
  if (!view) return KitBadWindow;
  return view->AttachSink(proc, tag, subscription);
} catch (...) {
  return KitFailed;
}

KitResult KitDetachWindowEventSink(HWND window, KitElementEventProc proc, LPVOID tag) try {
  auto view = View::Of(window);
  if (!view) return KitBadWindow;
  return view->DetachSink(proc, tag);
} catch (...) {
  return KitFailed;
}

BOOL KitLoadHtmlFromMemory(HWND window, const BYTE* html, UINT size, const wchar_t* baseUrl) try {
  auto view = View::Attach(window);
  // A null buffer is accepted only with a size of 0, and then loads an empty document.
  if (!view || (!html && size)) return FALSE;
  return view->LoadHtml(DecodeUtf8(html, size), baseUrl ? baseUrl : L"");
} catch (...) {
  return FALSE;
}

BOOL KitLoadUrl(HWND window, const wchar_t* url) try {
  auto view = View::Attach(window);
  if (!view) return FALSE;
  std::vector<BYTE> bytes;
  // An empty or null URL clears the view and still reports failure.
  if (!url || !*url) {
    view->LoadHtml(L"", L"");
    return FALSE;
  }
  std::wstring path = url;
  if (path.rfind(L"file://", 0) == 0) path = path.substr(7);
  if (!ReadWholeFile(path, bytes)) {
    // When the file cannot be read, the view is left with an empty document whose base is the
    // given URL.
    view->LoadHtml(L"", url);
    return FALSE;
  }
  return view->LoadHtml(DecodeUtf8(bytes.data(), bytes.size()), path);
} catch (...) {
  return FALSE;
}

BOOL KitSupplyRequestedData(HWND window, const wchar_t* uri, const BYTE* data, UINT size) try {
  auto view = View::Of(window);
  return view && view->Supply(uri, data, size);
} catch (...) {
  return FALSE;
}

int KitMinContentWidth(HWND window) try {
  auto view = View::Of(window);
  return view ? view->MinWidth() : 0;
} catch (...) {
  return 0;
}

int KitMinContentHeight(HWND window, int width) try {
  auto view = View::Of(window);
  return view ? view->MinHeight(width) : 0;
} catch (...) {
  return 0;
}

BOOL KitMergeMediaVars(HWND window, const KitValue* map) try {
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
    // An entry that cannot be read, or whose key is not a string, is skipped.
    if (KitValueMapEntry(map, i, &key, &item) != KitOk || KitValueStringData(key, &name, &nameLength) != KitOk) continue;
    std::wstring text;
    int number = 0;
    if (KitValueStringData(item, &value, &valueLength) == KitOk) text.assign(value, valueLength);
    else if (KitValueIntData(item, &number) == KitOk) text = std::to_wstring(number);
    vars.push_back({std::wstring(name, nameLength), text});
  }
  return view->MergeMediaVars(vars);
} catch (...) {
  return FALSE;
}

BOOL KitCommitAndPaint(HWND window) try {
  auto view = View::Of(window);
  if (!view) return FALSE;
  view->CommitAndPaint();
  return TRUE;
} catch (...) {
  return FALSE;
}

// --- Elements ---------------------------------------------------------------------------------

// The element of a caller's handle; a null, unknown or stale handle answers KitBadElement.
#define KIT_NODE(node, handle) \
  KitNode* node = NodeOf(handle);  \
  if (!node) return KitBadElement

KitResult KitRetainElement(KitElement elementHandle) try {
  return Handles().Retain(elementHandle);
} catch (...) {
  return KitFailed;
}

KitResult KitReleaseElement(KitElement elementHandle) try {
  return Handles().Release(elementHandle);
} catch (...) {
  return KitFailed;
}

KitResult KitRootElement(HWND window, KitElement* root) try {
  if (!root) return KitBadArgument;
  *root = nullptr;
  auto view = View::Of(window);
  if (!view) return KitBadWindow;
  if (!view->Doc() || !view->Doc()->root) return KitFailed;
  *root = HandleOf(view->Doc()->root);
  return *root ? KitOk : KitFailed;  // null only when every handle slot is taken
} catch (...) {
  return KitFailed;
}

KitResult KitSelectByCss(KitElement rootHandle, const char* selector, KitSelectVisitor visitor, LPVOID parameter) try {
  KIT_NODE(root, rootHandle);
  if (!selector || !visitor) return KitBadArgument;
  std::vector<Selector> selectors;
  if (!ParseSelectorList(selector, selectors)) return KitBadArgument;
  // Selectors are matched against the topmost ancestor of the starting element, not against the
  // starting element itself.
  const KitNode* scope = root;
  while (scope->parent) scope = scope->parent;
  std::vector<NodeRef> matches;
  SiblingAnswers siblings;  // the tree stays as it is until the visits below
  std::vector<KitNode*> stack{root};
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    if (!n->IsElement()) continue;
    for (const Selector& s : selectors)
      if (Matches(s, n, scope, &siblings)) {
        matches.push_back(NodeRef(n));
        break;
      }
    // Children are pushed in reverse, so they pop in document order and matches come out in
    // preorder.
    stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
  }
  // Visits start only after the whole walk. A visitor that removes nodes makes later matches fail
  // IsLive, and those are skipped. A visitor that returns true ends the visits.
  for (const NodeRef& match : matches)
    if (IsLive(match.get()) && visitor(HandleOf(match.get()), parameter)) break;
  return KitOk;
} catch (...) {
  return KitFailed;
}

// A depth of 0 means no limit. With a depth of 2, only the element and its parent are tested.
KitResult KitNearestMatchingAncestor(KitElement elementHandle, const char* selector, UINT depth, KitElement* found) try {
  if (!found) return KitBadArgument;
  *found = nullptr;
  KIT_NODE(element, elementHandle);
  if (!selector) return KitBadArgument;
  UINT level = 0;
  // The walk ends at the first parent that is not an element.
  for (KitNode* n = element; n && n->IsElement(); n = n->parent) {
    if (depth && level++ >= depth) break;
    if (MatchesText(selector, n)) {
      *found = HandleOf(n);
      return KitOk;
    }
  }
  return KitOk;
} catch (...) {
  return KitFailed;
}

bool KitElementMatches(KitElement elementHandle, const char* selectorFormat, ...) {
  if (!selectorFormat) return false;
  va_list args;
  va_start(args, selectorFormat);
  const bool matches = ElementMatchesFormatted(elementHandle, selectorFormat, args);
  va_end(args);
  return matches;
}

KitResult KitElementAtPoint(HWND window, int x, int y, KitElement* found) try {
  if (!found) return KitBadArgument;
  *found = nullptr;
  auto view = View::Of(window);
  if (!view) return KitBadWindow;
  *found = HandleOf(Owner(view->HitTest({x, y})));
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitStateBits(KitElement elementHandle, UINT* bits) try {
  KIT_NODE(element, elementHandle);
  if (!bits) return KitBadArgument;
  *bits = element->state;
  return KitOk;
} catch (...) {
  return KitFailed;
}

// With no view, the bits change directly. For example, state 0101 with set 0010 and clear 0100
// gives (0101|0010)&~0100 = 0011. OnStateChanged still sees the before and after states.
KitResult KitChangeStateBits(KitElement elementHandle, UINT bitsToSet, UINT bitsToClear, BOOL update) try {
  KIT_NODE(element, elementHandle);
  if (auto view = ViewOfNode(element)) {
    view->ChangeState(element, bitsToSet, bitsToClear, update != FALSE);
  } else {
    UINT before = element->state;
    element->state = (element->state | bitsToSet) & ~bitsToClear;
    OnStateChanged(element, before, element->state);
  }
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitAttributeValue(KitElement elementHandle, const char* name, const wchar_t** value) try {
  KIT_NODE(element, elementHandle);
  if (!name || !value) return KitBadArgument;
  const std::wstring* found = element->Attr(Lower(name));
  *value = found ? found->c_str() : nullptr;
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitPutAttribute(KitElement elementHandle, const char* name, const wchar_t* value) try {
  KIT_NODE(element, elementHandle);
  if (!name || !*name) return KitBadArgument;
  const std::string attribute = Lower(name);
  // A null value removes the attribute. In both cases attribute observers run and the view
  // repaints.
  if (value) element->SetAttr(attribute, value);
  else element->RemoveAttr(attribute);
  OnAttributeChanged(element, attribute);
  Changed(element);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitPutRuntimeStyle(KitElement elementHandle, const char* name, const wchar_t* value) try {
  KIT_NODE(element, elementHandle);
  if (!name || !*name) return KitBadArgument;
  std::string property = Lower(name);
  auto& styles = element->Extra().runtimeStyles;
  auto found = std::find_if(styles.begin(), styles.end(), [&](const Attribute& a) { return a.name == property; });
  // A null or empty value removes the property. An existing property is overwritten in place, and
  // a new one is appended after the others.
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
} catch (...) {
  return KitFailed;
}

KitResult KitTextToReceiver(KitElement elementHandle, KitTextReceiver receiver, LPVOID parameter) try {
  KIT_NODE(element, elementHandle);
  if (!receiver) return KitBadArgument;
  std::wstring text = TextContent(element);
  while (!text.empty() && iswspace(text.back())) text.pop_back();
  receiver(text.c_str(), UINT(text.size()), parameter);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitReplaceText(KitElement elementHandle, const wchar_t* text, UINT length) try {
  KIT_NODE(element, elementHandle);
  if (!text) return KitBadArgument;
  // A length of 0 leaves the element empty, but the text pointer must still be non-null.
  RemoveAllChildren(element);
  if (length) {
    KitNode* node = NewText(std::wstring(text, length));
    AppendChild(element, node);
    Release(node);
  }
  InvalidateStyle(element);
  Changed(element);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitPutHtml(KitElement elementHandle, const BYTE* utf8, UINT length, UINT placement) try {
  KIT_NODE(element, elementHandle);
  if (!utf8 || length == 0 || placement > KitPlaceAfter) return KitBadArgument;
  KitNode* parent = element->parent;
  // The placements from KitPlaceReplaceElement on act in the parent, so they need a parent and an
  // element that is not a part.
  if ((placement >= KitPlaceReplaceElement) && (!parent || element->isPart)) return KitFailed;
  // Keeps the element alive while it is replaced and removed from its parent.
  NodeRef keep(element);
  const std::vector<NodeRef> nodes = ParseFragment(utf8, length);
  int height = 0;
  // The deepest parsed subtree plus the depth of the node that will hold it must stay within
  // MaxTreeDepth. The whole insert is refused before any change is made.
  for (const NodeRef& n : nodes) height = std::max(height, HeightOf(n.get()));
  if (DepthOf(placement >= KitPlaceReplaceElement ? parent : element) + height > MaxTreeDepth)
    return KitBadArgument;  // nested deeper than a page may be
  switch (placement) {
    case KitPlaceReplaceContent:
      RemoveAllChildren(element);
      for (const NodeRef& n : nodes) AppendChild(element, n.get());
      break;
    case KitPlaceInsertAtStart:
      // Each node goes in at the next index, so the parsed order is kept at the front.
      for (size_t i = 0; i < nodes.size(); ++i) InsertChild(element, nodes[i].get(), i);
      break;
    case KitPlaceAppend:
      for (const NodeRef& n : nodes) AppendChild(element, n.get());
      break;
    case KitPlaceReplaceElement:
    case KitPlaceBefore:
    case KitPlaceAfter: {
      // For example, an element at index 3 gives index 3 for Before and ReplaceElement, and 4 for
      // After. Later nodes follow at 4, 5 and so on.
      size_t index = size_t(IndexInParent(element)) + (placement == KitPlaceAfter ? 1 : 0);
      NodeRef keepParent(parent);
      for (const NodeRef& n : nodes) InsertChild(parent, n.get(), index++);
      // The element is removed only after the new nodes are inserted, so the index computed from
      // its position stays valid.
      if (placement == KitPlaceReplaceElement) RemoveChild(element);
      Changed(parent);
      break;
    }
  }
  InvalidateLayout(element);
  Changed(element);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitHtmlToReceiver(KitElement elementHandle, BOOL outer, KitBytesReceiver receiver, LPVOID parameter) try {
  KIT_NODE(element, elementHandle);
  if (!receiver) return KitBadArgument;
  std::string html = Narrow(SerializeHtml(element, outer != FALSE));
  receiver(reinterpret_cast<const BYTE*>(html.data()), UINT(html.size()), parameter);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitNewElement(const char* tag, const wchar_t* text, KitElement* created) try {
  if (!created) return KitBadArgument;
  *created = nullptr;
  if (!tag || !*tag) return KitBadArgument;
  KitNode* node = NewElement(tag);
  // The reference that NewText gave is let go once the text node has been appended.
  if (text && *text) {
    KitNode* t = NewText(text);
    AppendChild(node, t);
    Release(t);
  }
  *created = Handles().Give(node);  // the caller's reference: the one the node was made with
  return *created ? KitOk : KitFailed;
} catch (...) {
  return KitFailed;
}

KitResult KitInsertChild(KitElement elementHandle, KitElement parentHandle, UINT index) try {
  KIT_NODE(element, elementHandle);
  KIT_NODE(parent, parentHandle);
  // Parts cannot be moved, and only elements can hold children.
  if (!parent->IsElement() || element->isPart) return KitBadArgument;
  // The parent and each of its ancestors are checked against the element, which rules out moving
  // an element into its own subtree.
  for (KitNode* up = parent; up; up = up->parent)
    if (up == element) return KitBadArgument;  // an element cannot go into itself
  if (DepthOf(parent) + HeightOf(element) > MaxTreeDepth) return KitBadArgument;  // nested deeper than a page may be
  NodeRef keep(element);
  KitNode* oldParent = element->parent;
  // The old parent's view is told before the move, while the element still belongs to the tree it
  // is leaving.
  if (oldParent) Changed(oldParent);
  // KitAppendIndex puts the element after the last child; any other index is passed on as it is.
  InsertChild(parent, element, index == KitAppendIndex ? parent->children.size() : index);
  Changed(parent);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitRemoveFromParent(KitElement elementHandle) try {
  KIT_NODE(element, elementHandle);
  KitNode* parent = element->parent;
  // An element with no parent, or a part, counts as already removed and answers KitOk.
  if (!parent || element->isPart) return KitOk;
  Changed(parent);
  RemoveChild(element);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitRefreshElement(KitElement elementHandle, BOOL remeasure) try {
  KIT_NODE(element, elementHandle);
  auto view = ViewOfNode(element);
  if (!view) return KitElementNotInView;
  // With remeasure set, the style is invalidated too, so layout is redone and not only the paint.
  if (remeasure) InvalidateStyle(element);
  view->InvalidateNode(element);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitControlValue(KitElement elementHandle, KitValue* value) try {
  KIT_NODE(element, elementHandle);
  if (!value) return KitBadArgument;
  // The current option of a select is found in this order: the last option with KitStateCurrent,
  // then the last option with a "selected" attribute, then the first option when the select is not
  // bound.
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
    // A value that reads as an integer is returned as an int, and any other value as a string. For
    // example, "7" gives int 7 and "07a" gives the string "07a".
    switch (ReadInteger(text, number)) {
      case Number::Int: return KitValueWriteInt(value, number);
      case Number::OutOfRange: return KitFailed;  // a number the value record cannot carry
      case Number::Text: break;
    }
    return KitValueWriteString(value, text.c_str(), UINT(text.size()), 0);
  }
  if (IsCheckable(element)) {
    // The previous content of the value is freed before it is overwritten with a bool.
    KitValueFree(value);
    value->type = KitTypeBool;
    value->data.intValue = (element->state & KitStateChecked) ? 1 : 0;
    return KitOk;
  }
  // Any other element returns its text content as a string.
  std::wstring text = TextContent(element);
  return KitValueWriteString(value, text.c_str(), UINT(text.size()), 0);
} catch (...) {
  return KitFailed;
}

KitResult KitPutControlValue(KitElement elementHandle, const KitValue* value) try {
  KIT_NODE(element, elementHandle);
  if (!value) return KitBadArgument;
  const wchar_t* chars = nullptr;
  UINT count = 0;
  int number = 0;
  bool isString = KitValueStringData(value, &chars, &count) == KitOk;
  bool isNumber = KitValueIntData(value, &number) == KitOk;
  if (element->tag == "select") {
    // A number is compared as its decimal text, so 5 selects the option whose value is "5". A
    // value that is neither a string nor a number looks for an empty option value.
    std::wstring wanted = isString ? std::wstring(chars, count) : isNumber ? std::to_wstring(number) : std::wstring();
    for (KitNode* o : OptionsOf(element)) {
      if (OptionValue(o) != wanted) continue;
      // Exactly one option is marked current. Each option's state change is reported, even when
      // its bits stay the same.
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
    // A checkable element takes a number only: nonzero sets KitStateChecked and zero clears it.
    if (!isNumber) return KitBadArgument;
    return KitChangeStateBits(elementHandle, number ? UINT(KitStateChecked) : 0u, number ? 0u : UINT(KitStateChecked), TRUE);
  }
  if (isString) return KitReplaceText(elementHandle, chars, count);
  if (isNumber) {
    std::wstring text = std::to_wstring(number);
    return KitReplaceText(elementHandle, text.c_str(), UINT(text.size()));
  }
  // Undefined and null values empty the element; any other type is refused.
  if (value->type == KitTypeUndefined || value->type == KitTypeNull) return KitReplaceText(elementHandle, L"", 0);
  return KitBadArgument;
} catch (...) {
  return KitFailed;
}

KitResult KitParentElement(KitElement elementHandle, KitElement* parent) try {
  if (!parent) return KitBadArgument;
  *parent = nullptr;
  KIT_NODE(element, elementHandle);
  *parent = HandleOf(element->isPart ? nullptr : element->parent);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitChildCount(KitElement elementHandle, UINT* count) try {
  KIT_NODE(element, elementHandle);
  if (!count) return KitBadArgument;
  *count = UINT(std::count_if(element->children.begin(), element->children.end(), [](KitNode* c) { return c->IsElement(); }));
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitChildElement(KitElement elementHandle, UINT index, KitElement* child) try {
  if (!child) return KitBadArgument;
  *child = nullptr;
  KIT_NODE(element, elementHandle);
  // Indexes count elements only. For children [text, a, text, b] with index 1, a takes it to 0 and
  // b matches. An index past the last element answers KitBadArgument.
  for (KitNode* c : element->children)
    if (c->IsElement() && index-- == 0) {
      *child = HandleOf(c);
      return KitOk;
    }
  return KitBadArgument;
} catch (...) {
  return KitFailed;
}

KitResult KitElementTag(KitElement elementHandle, const char** tag) try {
  KIT_NODE(element, elementHandle);
  if (!tag) return KitBadArgument;
  *tag = element->tag.c_str();
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitElementWindow(KitElement elementHandle, HWND* window) try {
  KIT_NODE(element, elementHandle);
  if (!window) return KitBadArgument;
  auto view = ViewOfNode(element);
  *window = view ? view->Window() : nullptr;
  return view ? KitOk : KitElementNotInView;
} catch (...) {
  return KitFailed;
}

KitResult KitElementRect(KitElement elementHandle, RECT* clientRect) try {
  KIT_NODE(element, elementHandle);
  if (!clientRect) return KitBadArgument;
  auto view = ViewOfNode(element);
  if (!view) return KitElementNotInView;
  view->EnsureLayout();
  // After layout, the element must belong to the document the view holds, or it gets no rectangle.
  if (element->doc != view->Doc()) return KitElementNotInView;
  *clientRect = ClientRectOf(element);
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitScrollInfo(KitElement elementHandle, int* position, int* viewHeight, int* contentHeight) try {
  KIT_NODE(element, elementHandle);
  auto view = ViewOfNode(element);
  if (!view) return KitElementNotInView;
  view->EnsureLayout();
  const int inner = InnerHeight(element);
  if (position) *position = BoxOf(element).scrollY;
  if (viewHeight) *viewHeight = inner;
  // An element that is not a scroll container reports its inner height as its content height.
  if (contentHeight) *contentHeight = IsScrollContainer(element) ? BoxOf(element).contentHeight : inner;
  return KitOk;
} catch (...) {
  return KitFailed;
}

KitResult KitScrollTo(KitElement elementHandle, int position, BOOL update) try {
  KIT_NODE(element, elementHandle);
  auto view = ViewOfNode(element);
  if (!view) return KitElementNotInView;
  view->ScrollTo(element, position);
  // When update is set, the window is painted at once rather than at its next paint message.
  if (update) UpdateWindow(view->Window());
  return KitOk;
} catch (...) {
  return KitFailed;
}
