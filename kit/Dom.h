// Document tree of the kit: reference-counted nodes (elements and text), the document that owns a
// tree, and the helpers that move nodes around.
#pragma once

#include "kit/Box.h"
#include "kit/Kit.h"

#include <cwctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct KitNode;

namespace kit {

struct ComputedStyle;
struct Document;
struct StyleSheet;
struct Image;
class View;

enum class NodeKind : uint8_t { Element, Text };

struct Attribute {
  std::string name;  // lower case
  std::wstring value;
};

// Per-element extra state kept only by the elements that need it.
struct ElementExtra {
  std::vector<Attribute> runtimeStyles;
  std::vector<KitNode*> parts;  // owned references: behaviour parts (caption, button, scroll bar)
  ~ElementExtra();
};

}  // namespace kit

struct KitNode {
  int refs = 1;
  uint32_t handleSlot = 0;  // in the table of handles given to callers; 0: none yet
  kit::NodeKind kind = kit::NodeKind::Element;
  bool styleDirty = true;
  bool isPart = false;  // a behaviour part: not in the child list of its parent
  bool bound = false;   // behaviour state taken from the attributes
  UINT state = 0;
  std::string tag;
  std::vector<kit::Attribute> attributes;
  std::wstring text;
  KitNode* parent = nullptr;
  std::vector<KitNode*> children;  // each holds one reference
  kit::Document* doc = nullptr;
  std::shared_ptr<const kit::ComputedStyle> style;
  std::unique_ptr<kit::ElementExtra> extra;

  ~KitNode();

  bool IsElement() const { return kind == kit::NodeKind::Element; }
  const std::wstring* Attr(const std::string& name) const;
  void SetAttr(const std::string& name, const std::wstring& value);
  bool RemoveAttr(const std::string& name);
  bool HasClass(const std::string& cls) const;
  kit::ElementExtra& Extra();
};

namespace kit {

// For the kit's own references (callers' handles are checked by the handle table).
inline bool IsLive(const KitNode* node) { return node && node->refs > 0; }

// The option elements of a select, in document order, at any depth.
std::vector<KitNode*> OptionsOf(KitNode* select);

// Calls visit(begin, end) for each white-space separated name of a class attribute, stopping at
// the first call that answers true; answers whether one did.
template <typename Visit>
bool ForEachClassName(const std::wstring& list, Visit visit) {
  size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && iswspace(list[pos])) ++pos;
    size_t end = pos;
    while (end < list.size() && !iswspace(list[end])) ++end;
    if (end > pos && visit(pos, end)) return true;
    pos = end;
  }
  return false;
}
void Retain(KitNode* node);
// Drops one reference; the last frees the node and, without recursion, what only it held.
void Release(KitNode* node);

// How deep elements nest below the root of their tree (the root at depth 0): the parser nests
// no deeper, and the interface refuses a change that would.
constexpr int MaxTreeDepth = 256;
// Levels above the node up to the root of its tree.
int DepthOf(const KitNode* node);
// Levels of elements from the node down to its deepest element (1: no element children; 0: text).
int HeightOf(const KitNode* node);

// Owning handle of one reference.
class NodeRef {
 public:
  NodeRef() = default;
  explicit NodeRef(KitNode* node, bool adopt = false) : node_(node) { if (node_ && !adopt) Retain(node_); }
  NodeRef(const NodeRef& other) : NodeRef(other.node_) {}
  NodeRef& operator=(const NodeRef& other) { NodeRef copy(other); std::swap(node_, copy.node_); return *this; }
  ~NodeRef() { if (node_) Release(node_); }
  KitNode* get() const { return node_; }
  KitNode* operator->() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  void reset() { NodeRef empty; std::swap(node_, empty.node_); }
 private:
  KitNode* node_ = nullptr;
};

KitNode* NewElement(const std::string& tag);
KitNode* NewText(const std::wstring& text);

// Tree changes. The parent takes one reference to an inserted child and gives it back on removal.
void InsertChild(KitNode* parent, KitNode* child, size_t index);
void AppendChild(KitNode* parent, KitNode* child);
void RemoveChild(KitNode* child);  // from its parent; no-op without a parent
void RemoveAllChildren(KitNode* parent);
int IndexInParent(const KitNode* node);
void SetDocument(KitNode* subtree, Document* doc);  // on the node and every descendant

// Text of an element: its descendants' text nodes joined.
std::wstring TextContent(const KitNode* node);

// Marks the node for new style (with its subtree) and the document for new layout.
void InvalidateStyle(KitNode* node);
void InvalidateLayout(KitNode* node);
// Marks the node's box and the boxes above it for new layout.
void MarkNeedsLayout(KitNode* node);

struct Document {
  View* view = nullptr;
  KitNode* root = nullptr;  // the html element; holds one reference
  std::wstring baseUrl;
  std::vector<std::shared_ptr<StyleSheet>> sheets;  // author sheets in document order
  std::map<std::wstring, std::wstring> mediaVars;
  std::map<std::wstring, std::shared_ptr<Image>> images;  // by absolute URL; null when missing
  std::map<std::wstring, std::wstring> fonts;  // GDI's face name, by lower-case family name of @font-face
  std::vector<HANDLE> fontHandles;             // released with the document
  std::unique_ptr<struct StyleEngine> styles;
  BoxTree boxes;  // the layout for the window
  int dpi = 96;  // device pixels per inch: CSS lengths scale by dpi / 96 (see SetDocumentDpi)
  bool styleDirty = true;
  bool layoutDirty = true;

  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
};

// URL helpers.
std::wstring ResolveUrl(const std::wstring& base, const std::wstring& relative);

// Narrow/wide helpers (ASCII for names, UTF-8 for content).
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string ToLowerAscii(std::string text);
std::wstring ToLowerAscii(std::wstring text);

}  // namespace kit
