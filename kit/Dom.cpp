/*
 * Keeps the kit's node tree alive by hand-counted references and consistent as nodes move.
 * InsertChild and RemoveChild take and give back the parent's reference, rebind the moved
 * subtree's document through SetDocument, and mark style and layout dirty so the document is
 * redone later. Release is the one place a node is freed, and it walks a dying subtree with an
 * explicit list rather than recursion. Around this sit queries on the tree (depth, height, text,
 * options of a select), URL resolution and ASCII case helpers.
 */
#include "kit/Dom.h"

#include "common/Utf.h"
#include "kit/Handles.h"
#include "kit/Style.h"

#include <algorithm>

namespace kit {

// Each part holds one reference owned by this extra; its parent link is cut first so a part that
// survives no longer points at the element going away.
ElementExtra::~ElementExtra() {
  for (KitNode* part : parts) {
    part->parent = nullptr;
    Release(part);
  }
}

void Retain(KitNode* node) { ++node->refs; }

void Release(KitNode* node) {
  if (--node->refs > 0) return;
  // Without recursion, however deep the tree: a dying node hands its children and parts to the
  // list when it held their last reference.
  std::vector<KitNode*> dying{node};
  while (!dying.empty()) {
    KitNode* n = dying.back();
    dying.pop_back();
    auto drop = [&dying](KitNode* child) {
      child->parent = nullptr;
      // A child that another holder still references survives, detached, with a null parent.
      if (--child->refs == 0) dying.push_back(child);
    };
    for (KitNode* child : n->children) drop(child);
    n->children.clear();
    if (n->extra) {
      for (KitNode* part : n->extra->parts) drop(part);
      n->extra->parts.clear();
    }
    // Parts were cleared above, so the ElementExtra destructor run by this delete has nothing left
    // to release twice.
    delete n;
  }
}

int DepthOf(const KitNode* node) {
  int depth = 0;
  for (const KitNode* up = node->parent; up; up = up->parent) ++depth;
  return depth;
}

// Depth-first walk with each element's level carried on the stack; text children are skipped, so
// an element holding only text has height 1.
int HeightOf(const KitNode* node) {
  if (!node->IsElement()) return 0;
  int height = 0;
  std::vector<std::pair<const KitNode*, int>> stack{{node, 1}};
  while (!stack.empty()) {
    auto [n, level] = stack.back();
    stack.pop_back();
    height = std::max(height, level);
    for (const KitNode* child : n->children)
      if (child->IsElement()) stack.push_back({child, level + 1});
  }
  return height;
}

KitNode* NewElement(const std::string& tag) {
  auto* node = new KitNode;
  node->tag = ToLowerAscii(tag);
  return node;
}

KitNode* NewText(const std::wstring& text) {
  auto* node = new KitNode;
  node->kind = NodeKind::Text;
  node->text = text;
  return node;
}

void SetDocument(KitNode* subtree, Document* doc) {
  // A node leaving another document first drops its box there, so no box tree keeps an entry for a
  // node it no longer owns.
  if (subtree->doc && subtree->doc != doc) subtree->doc->boxes.Forget(subtree);
  subtree->doc = doc;
  subtree->styleDirty = true;
  for (KitNode* child : subtree->children) SetDocument(child, doc);
  if (subtree->extra)
    for (KitNode* part : subtree->extra->parts) SetDocument(part, doc);
}

void InsertChild(KitNode* parent, KitNode* child, size_t index) {
  // The reference is taken before detaching: RemoveChild gives back the old parent's reference,
  // and without this one a node moved between parents could be freed mid-move. It becomes the new
  // parent's reference; an index past the end appends, so 10 into 3 children inserts at 3.
  Retain(child);
  if (child->parent) RemoveChild(child);
  index = std::min(index, parent->children.size());
  parent->children.insert(parent->children.begin() + index, child);
  child->parent = parent;
  SetDocument(child, parent->doc);
  InvalidateStyle(child);
  OnChildrenChanged(parent, index, index + 1);
}

void AppendChild(KitNode* parent, KitNode* child) { InsertChild(parent, child, parent->children.size()); }

void RemoveChild(KitNode* child) {
  KitNode* parent = child->parent;
  // Parts are not in their parent's child list and are refused; the search below also makes a
  // stale parent pointer a no-op.
  if (!parent || child->isPart) return;
  auto& siblings = parent->children;
  auto found = std::find(siblings.begin(), siblings.end(), child);
  if (found == siblings.end()) return;
  const size_t index = size_t(found - siblings.begin());
  siblings.erase(found);
  child->parent = nullptr;
  OnChildrenChanged(parent, index, index);
  InvalidateLayout(parent);
  // The document is cleared while the node is still alive, so its boxes are forgotten before
  // Release may free it.
  SetDocument(child, nullptr);
  Release(child);
}

void RemoveAllChildren(KitNode* parent) {
  std::vector<KitNode*> old;
  // The swap empties the parent's list first, so the loop walks a private copy and the change is
  // reported once, as the empty range at 0.
  old.swap(parent->children);
  for (KitNode* child : old) {
    child->parent = nullptr;
    SetDocument(child, nullptr);
    Release(child);
  }
  OnChildrenChanged(parent, 0, 0);
  InvalidateLayout(parent);
}

int IndexInParent(const KitNode* node) {
  // Also -1 for a part, which has a parent but is not among its children.
  if (!node->parent) return -1;
  const auto& siblings = node->parent->children;
  auto found = std::find(siblings.begin(), siblings.end(), node);
  return found == siblings.end() ? -1 : int(found - siblings.begin());
}

static void AppendText(const KitNode* node, std::wstring& out) {
  if (node->kind == NodeKind::Text) {
    out += node->text;
    return;
  }
  // A br element adds a newline; other elements add only their descendants' text.
  if (node->tag == "br") out += L'\n';
  for (const KitNode* child : node->children) AppendText(child, out);
}

std::wstring TextContent(const KitNode* node) {
  std::wstring out;
  AppendText(node, out);
  return out;
}

void InvalidateStyle(KitNode* node) {
  node->styleDirty = true;
  // MarkNeedsLayout also marks every ancestor, so each node of the subtree walks up to the root.
  MarkNeedsLayout(node);
  for (KitNode* child : node->children) InvalidateStyle(child);
  if (node->extra)
    for (KitNode* part : node->extra->parts) InvalidateStyle(part);
  if (node->doc) {
    node->doc->styleDirty = true;
    node->doc->layoutDirty = true;
  }
}

void InvalidateLayout(KitNode* node) {
  MarkNeedsLayout(node);
  if (node->doc) node->doc->layoutDirty = true;
}

void MarkNeedsLayout(KitNode* node) {
  // Stops at the first node without a document, so a detached subtree touches no box.
  for (KitNode* n = node; n && n->doc; n = n->parent) BoxOf(n).needsLayout = true;
}

Box& BoxOf(const KitNode* node) {
  if (node->doc) return node->doc->boxes.Of(node);
  // A detached node gets a per-thread scratch box, reset on each call: writes to it are lost and
  // the reference lasts only until the next such call on the thread.
  thread_local Box blank;
  blank = Box();
  return blank;
}

Document::Document() : styles(std::make_unique<StyleEngine>()) {}

Document::~Document() {
  if (root) {
    // The tree is detached first so each node's box is forgotten while the box tree still exists.
    SetDocument(root, nullptr);
    Release(root);
  }
  // Font memory handles are given back to GDI with the document.
  for (HANDLE font : fontHandles) RemoveFontMemResourceEx(font);
}

std::wstring ResolveUrl(const std::wstring& base, const std::wstring& relative) {
  // An empty relative answers the base unchanged.
  if (relative.empty()) return base;
  // Absolute: a scheme, a drive letter or a rooted path.
  if (relative.find(L"://") != std::wstring::npos || relative.rfind(L"data:", 0) == 0 ||
      (relative.size() > 1 && relative[1] == L':'))
    return relative;
  std::wstring prefix;
  std::wstring path = base;
  size_t scheme = base.find(L"://");
  if (scheme != std::wstring::npos) {
    size_t pathStart = base.find(L'/', scheme + 3);
    if (pathStart == std::wstring::npos) {
      prefix = base;
      path = L"/";
    } else {
      prefix = base.substr(0, pathStart);
      path = base.substr(pathStart);
    }
  }
  std::wstring joined;
  if (relative[0] == L'/' || relative[0] == L'\\') {
    joined = relative;
  } else {
    size_t slash = path.find_last_of(L"/\\");
    // A path with no slash leaves the relative part on its own.
    joined = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + relative;
  }
  // Normalise "." and ".." segments.
  std::vector<std::wstring> segments;
  bool rooted = !joined.empty() && (joined[0] == L'/' || joined[0] == L'\\');
  size_t pos = 0;
  // The "<=" reads the last segment after the final slash; an empty last segment is kept, so "a/"
  // stays "a/", and ".." above the root is dropped.
  while (pos <= joined.size()) {
    size_t next = joined.find_first_of(L"/\\", pos);
    if (next == std::wstring::npos) next = joined.size();
    std::wstring segment = joined.substr(pos, next - pos);
    if (segment == L"..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != L"." && !(segment.empty() && next != joined.size())) {
      segments.push_back(segment);
    }
    pos = next + 1;
  }
  // Backslashes in the input come out as forward slashes.
  std::wstring out = prefix + (rooted || !prefix.empty() ? L"/" : L"");
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += L'/';
    out += segments[i];
  }
  return out;
}

std::wstring Widen(const std::string& utf8) { return WinCommon::ToWide(utf8); }

std::string Narrow(const std::wstring& wide) { return WinCommon::ToUtf8(wide); }

std::string ToLowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::wstring ToLowerAscii(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return text;
}

std::vector<KitNode*> OptionsOf(KitNode* select) {
  std::vector<KitNode*> out;
  // Children are pushed reversed so they pop in document order; the walk goes down through
  // non-option elements such as groups, never inside an option.
  std::vector<KitNode*> stack(select->children.rbegin(), select->children.rend());
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    if (!n->IsElement()) continue;
    if (n->tag == "option") out.push_back(n);
    else stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
  }
  return out;
}

}  // namespace kit

KitNode::~KitNode() {
  // The node's entry in the handle table is dropped.
  kit::ForgetHandle(this);
  if (doc) doc->boxes.Forget(this);
  // Children and parts were handed on by kit::Release, the only place that frees a node.
}

const std::wstring* KitNode::Attr(const std::string& name) const {
  for (const auto& attribute : attributes)
    if (attribute.name == name) return &attribute.value;
  return nullptr;
}

void KitNode::SetAttr(const std::string& name, const std::wstring& value) {
  for (auto& attribute : attributes)
    if (attribute.name == name) {
      attribute.value = value;
      return;
    }
  attributes.push_back({name, value});
}

bool KitNode::RemoveAttr(const std::string& name) {
  for (auto it = attributes.begin(); it != attributes.end(); ++it)
    if (it->name == name) {
      attributes.erase(it);
      return true;
    }
  return false;
}

// Each byte of cls is widened and compared exactly, so the match is case-sensitive and needs equal
// length.
bool KitNode::HasClass(const std::string& cls) const {
  const std::wstring* classes = Attr("class");
  return classes && kit::ForEachClassName(*classes, [&](size_t begin, size_t end) {
           if (end - begin != cls.size()) return false;
           for (size_t i = 0; i < cls.size(); ++i)
             if ((*classes)[begin + i] != wchar_t(static_cast<unsigned char>(cls[i]))) return false;
           return true;
         });
}

kit::ElementExtra& KitNode::Extra() {
  // Created on first use only.
  if (!extra) extra = std::make_unique<kit::ElementExtra>();
  return *extra;
}
