/*
 * Parses CSS-like selector lists into compounds joined by combinators, each selector with a summed
 * specificity, and tests them against KitNodes. MatchesCompound checks one compound at one node.
 * Matches builds a short-lived Matcher that works from the rightmost part leftward, climbing
 * through StyleParent and optionally sharing sibling answers with the caller through
 * SiblingAnswers. MatchesText adds a locked cache of parsed lists and uses the node's tree root as
 * the scope.
 */
#include "kit/Selector.h"

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

namespace kit {
namespace {

// Any byte with the top bit set counts as a name character, so a UTF-8 name is read byte by byte.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || (c & 0x80); }

struct Reader {
  const std::string& s;
  size_t pos = 0;
  bool End() const { return pos >= s.size(); }
  char Peek() const { return pos < s.size() ? s[pos] : '\0'; }
  void SkipSpace() {
    while (!End() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  // A backslash takes the next character literally, so a\.b reads as a.b. A backslash at the very
  // end of the text is kept as it is.
  std::string Name() {
    std::string out;
    while (!End() && (IsNameChar(s[pos]) || s[pos] == '\\')) {
      if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
      out += s[pos++];
    }
    return out;
  }
};

// Each pseudo-class names state bits that must all be set (on) and bits that must all be clear
// (off). Several names share a bit, such as expanded and owns-popup, or pressed and active.
struct PseudoState {
  const char* name;
  UINT on;
  UINT off;
};
const PseudoState pseudoStates[] = {
    {"hover", KitStateHover, 0},       {"active", KitStateActive, 0},      {"focus", KitStateFocus, 0},
    {"disabled", KitStateDisabled, 0}, {"enabled", 0, KitStateDisabled},   {"checked", KitStateChecked, 0},
    {"current", KitStateCurrent, 0},   {"expanded", KitStateExpanded, 0},  {"collapsed", KitStateCollapsed, 0},
    {"visited", KitStateVisited, 0},   {"link", KitStateLink, 0},          {"read-only", KitStateReadOnly, 0},
    {"owns-popup", KitStateExpanded, 0}, {"unchecked", 0, KitStateChecked}, {"pressed", KitStateActive, 0},
};

// Each id adds 10000 to the specificity, each class, attribute or plain pseudo adds 100, and a tag
// adds 1, so div.a:hover gives 201. Returns false on a malformed piece, or when nothing at all was
// read.
bool ParseCompound(Reader& r, Compound& c, unsigned& specificity) {
  bool any = false;
  if (r.Peek() == '*') {
    ++r.pos;
    any = true;
  } else if (IsNameChar(r.Peek())) {
    c.tag = ToLowerAscii(r.Name());
    specificity += 1;
    any = true;
  }
  for (;;) {
    char ch = r.Peek();
    if (ch == '#') {
      ++r.pos;
      c.id = r.Name();
      if (c.id.empty()) return false;
      specificity += 10000;
    } else if (ch == '.') {
      ++r.pos;
      std::string cls = r.Name();
      if (cls.empty()) return false;
      c.classes.push_back(cls);
      specificity += 100;
    } else if (ch == '[') {
      ++r.pos;
      r.SkipSpace();
      AttrCondition condition;
      condition.name = ToLowerAscii(r.Name());
      if (condition.name.empty()) return false;
      r.SkipSpace();
      char op = r.Peek();
      if (op != ']') {
        // Accepts '=' or one of ~ ^ $ * | followed by '='; any other operator fails the compound.
        // A bare [name] keeps the condition's default operator.
        if (op == '=') {
          condition.op = AttrCondition::Equals;
          ++r.pos;
        } else if (r.pos + 1 < r.s.size() && r.s[r.pos + 1] == '=') {
          switch (op) {
            case '~': condition.op = AttrCondition::Includes; break;
            case '^': condition.op = AttrCondition::Prefix; break;
            case '$': condition.op = AttrCondition::Suffix; break;
            case '*': condition.op = AttrCondition::Contains; break;
            case '|': condition.op = AttrCondition::DashMatch; break;
            default: return false;
          }
          r.pos += 2;
        } else {
          return false;
        }
        r.SkipSpace();
        std::string value;
        // A quoted value runs to the next matching quote, with no escapes, and an unclosed quote
        // fails the compound. An unquoted value is read as a name.
        if (r.Peek() == '"' || r.Peek() == '\'') {
          char quote = r.s[r.pos++];
          while (!r.End() && r.s[r.pos] != quote) value += r.s[r.pos++];
          if (r.End()) return false;
          ++r.pos;
        } else {
          value = r.Name();
        }
        condition.value = Widen(value);
        r.SkipSpace();
      }
      if (r.Peek() != ']') return false;
      ++r.pos;
      c.attributes.push_back(condition);
      specificity += 100;
    } else if (ch == ':') {
      ++r.pos;
      bool element = false;
      if (r.Peek() == ':') {
        ++r.pos;
        element = true;
      }
      std::string name = ToLowerAscii(r.Name());
      if (r.Peek() == '(') {  // functional pseudo-classes are not supported
        // Skips to the parenthesis that closes the opening one, counting nested pairs, and marks
        // the compound as never matching without adding specificity. Because continue skips any =
        // true, a compound made only of this or of a pseudo-element, such as ::before, fails to
        // parse.
        int depth = 0;
        while (!r.End()) {
          char x = r.s[r.pos++];
          if (x == '(') ++depth;
          if (x == ')' && --depth == 0) break;
        }
        c.never = true;
        continue;
      }
      specificity += 100;
      // A pseudo-element keeps the 100 just added but makes the compound never match.
      if (element) {
        c.never = true;
        continue;
      }
      bool known = false;
      for (const PseudoState& state : pseudoStates)
        if (name == state.name) {
          c.statesOn |= state.on;
          c.statesOff |= state.off;
          known = true;
        }
      if (name == "root") c.root = known = true;
      if (name == "first-child") c.firstChild = known = true;
      if (name == "last-child") c.lastChild = known = true;
      if (name == "empty") c.empty = known = true;
      if (name == "first-of-type") c.firstOfType = known = true;
      if (name == "last-of-type") c.lastOfType = known = true;
      if (!known) c.never = true;
    } else {
      break;
    }
    any = true;
  }
  return any;
}

// A missing attribute never matches, whatever the operator. Prefix, suffix and contains never
// match an empty value. Dash match accepts the value itself or the value followed by '-', so en
// matches en and en-US but not english.
bool AttrMatches(const AttrCondition& condition, const KitNode* node) {
  const std::wstring* value = node->Attr(condition.name);
  if (!value) return false;
  const std::wstring& v = *value;
  const std::wstring& want = condition.value;
  switch (condition.op) {
    case AttrCondition::Exists: return true;
    case AttrCondition::Equals: return v == want;
    case AttrCondition::Prefix: return !want.empty() && v.compare(0, want.size(), want) == 0;
    case AttrCondition::Suffix: return !want.empty() && v.size() >= want.size() && v.compare(v.size() - want.size(), want.size(), want) == 0;
    case AttrCondition::Contains: return !want.empty() && v.find(want) != std::wstring::npos;
    case AttrCondition::DashMatch: return v == want || v.compare(0, want.size() + 1, want + L"-") == 0;
    case AttrCondition::Includes:
      return ForEachClassName(v, [&](size_t begin, size_t end) {
        return end - begin == want.size() && v.compare(begin, end - begin, want) == 0;
      });
  }
  return false;
}

// Returns the nearest element sibling in the given direction (-1 before, +1 after), skipping
// non-element children. With sameType, only siblings with the same tag count. Parts and parentless
// nodes have no siblings here.
const KitNode* ElementSibling(const KitNode* node, int direction, bool sameType = false) {
  if (!node->parent || node->isPart) return nullptr;
  const auto& siblings = node->parent->children;
  int index = IndexInParent(node);
  for (int i = index + direction; i >= 0 && i < int(siblings.size()); i += direction)
    if (siblings[i]->IsElement() && (!sameType || siblings[i]->tag == node->tag)) return siblings[i];
  return nullptr;
}

// Right-to-left matching of one selector at one element that answers each question about a
// node once: "do parts 0..k match with part k at this node", "does an ancestor of it", "does a
// preceding sibling of it". A walk up the ancestors or back over the siblings stops at a node
// whose answer is known and gives its answer to every node it passed, so chains of descendant and
// "~" combinators cost the ancestors and siblings walked, not a backtracking search over them.
class Matcher {
 public:
  Matcher(const Selector& selector, const KitNode* scope, SiblingAnswers* passAnswers)
      : selector_(selector), scope_(scope), last_(int(selector.parts.size()) - 1), passAnswers_(passAnswers) {}

  // Parts 0..part match, with parts[part] at the node.
  bool Match(int part, const KitNode* node) {
    // The compound is tested before the memo is consulted, so only nodes that match their own part
    // are looked up or stored.
    if (!MatchesCompound(selector_.parts[part], node, scope_)) return false;
    if (part == 0) return true;
    // Only a part left of the last is asked about more than one node; only its answers are kept.
    const bool keep = part < last_;
    if (keep)
      if (const bool* known = Known(Self, part, node)) return *known;
    bool matched = false;
    switch (selector_.combinators[part - 1]) {
      case '>': {
        const KitNode* parent = StyleParent(node);
        matched = parent && parent->IsElement() && Match(part - 1, parent);
        break;
      }
      case ' ': matched = AnyAncestor(part - 1, node); break;
      case '+': {
        const KitNode* previous = ElementSibling(node, -1);
        matched = previous && Match(part - 1, previous);
        break;
      }
      case '~': matched = AnyPrecedingSibling(part - 1, node); break;
    }
    if (keep) Remember(Self, part, node, matched);
    return matched;
  }

 private:
  enum Question : uint32_t { Self, Ancestor, Sibling };

  // Whether an ancestor of the node matches parts 0..part with parts[part] at it.
  bool AnyAncestor(int part, const KitNode* node) {
    const bool keep = part + 1 < last_;
    std::vector<const KitNode*> passed;
    bool found = false;
    // Every node passed on the way up shares the walk's answer. A match found above them is their
    // ancestor too, and reaching the top without one means none of theirs matches either.
    for (const KitNode* at = node;;) {
      if (keep) {
        if (const bool* known = Known(Ancestor, part, at)) {
          found = *known;
          break;
        }
        passed.push_back(at);
      }
      // Climbing uses StyleParent, so an option inside a select passes through the select's popup
      // part. A parent that is not an element ends the walk.
      const KitNode* up = StyleParent(at);
      if (!up || !up->IsElement()) break;
      if (Match(part, up)) {
        found = true;
        break;
      }
      at = up;
    }
    for (const KitNode* n : passed) Remember(Ancestor, part, n, found);
    return found;
  }

  // Whether an element sibling before the node matches parts 0..part with parts[part] at it.
  bool AnyPrecedingSibling(int part, const KitNode* node) {
    if (!node->parent || node->isPart) return false;
    const auto& siblings = node->parent->children;
    // With a caller's SiblingAnswers, every answer is kept there, keyed also by selector and
    // scope, so later Matches calls reuse walks over the same siblings. Without one, answers are
    // kept only in this Matcher's memo, and only when part + 1 is not the last part.
    const bool keep = passAnswers_ || part + 1 < last_;
    std::vector<const KitNode*> passed;
    bool found = false;
    // The walk starts at the node itself, so that node is stored with the answer too. It then
    // steps back over non-element children to each earlier element.
    for (int i = IndexInParent(node); i >= 0;) {
      const KitNode* at = siblings[size_t(i)];
      if (keep) {
        const bool* known = passAnswers_ ? passAnswers_->Find(&selector_, scope_, at, part) : Known(Sibling, part, at);
        if (known) {
          found = *known;
          break;
        }
        passed.push_back(at);
      }
      while (--i >= 0 && !siblings[size_t(i)]->IsElement()) {
      }
      if (i >= 0 && Match(part, siblings[size_t(i)])) {
        found = true;
        break;
      }
    }
    for (const KitNode* n : passed) {
      if (passAnswers_) passAnswers_->Keep(&selector_, scope_, n, part, found);
      else Remember(Sibling, part, n, found);
    }
    return found;
  }

  struct Key {
    const KitNode* node;
    uint32_t question;
    bool operator==(const Key& o) const { return node == o.node && question == o.question; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<const void*>()(k.node) ^ (size_t(k.question) * 0x9E3779B9u); }
  };
  // Packs part and question into one number that differs for each pair. For example, part 2 with
  // Sibling gives 2 * 3 + 2 = 8.
  static uint32_t QuestionOf(Question question, int part) { return uint32_t(part) * 3 + question; }
  const bool* Known(Question question, int part, const KitNode* node) const {
    auto found = known_.find({node, QuestionOf(question, part)});
    return found == known_.end() ? nullptr : &found->second;
  }
  void Remember(Question question, int part, const KitNode* node, bool answer) {
    known_[{node, QuestionOf(question, part)}] = answer;
  }

  const Selector& selector_;
  const KitNode* scope_;
  const int last_;
  SiblingAnswers* passAnswers_;
  std::unordered_map<Key, bool, KeyHash> known_;
};

}  // namespace

// Works all or nothing: out grows only after the whole list parses, so a bad list leaves out
// unchanged. Empty text and a trailing comma both fail, since a compound must follow.
bool ParseSelectorList(const std::string& text, std::vector<Selector>& out) {
  Reader r{text};
  std::vector<Selector> parsed;
  for (;;) {
    r.SkipSpace();
    Selector selector;
    Compound first;
    if (!ParseCompound(r, first, selector.specificity)) return false;
    selector.parts.push_back(first);
    for (;;) {
      size_t before = r.pos;
      r.SkipSpace();
      char ch = r.Peek();
      if (r.End() || ch == ',') break;
      char combinator = ' ';
      if (ch == '>' || ch == '+' || ch == '~') {
        combinator = ch;
        ++r.pos;
        r.SkipSpace();
      } else if (r.pos == before) {
        return false;
      }
      Compound next;
      if (!ParseCompound(r, next, selector.specificity)) return false;
      selector.parts.push_back(next);
      selector.combinators.push_back(combinator);
    }
    parsed.push_back(selector);
    r.SkipSpace();
    if (r.End()) break;
    if (r.Peek() != ',') return false;
    ++r.pos;
  }
  out.insert(out.end(), parsed.begin(), parsed.end());
  return true;
}

bool MatchesCompound(const Compound& c, const KitNode* node, const KitNode* scope) {
  if (c.never || !node->IsElement()) return false;
  if (!c.tag.empty() && c.tag != node->tag) return false;
  if (!c.id.empty()) {
    const std::wstring* id = node->Attr("id");
    if (!id || *id != Widen(c.id)) return false;
  }
  for (const std::string& cls : c.classes)
    if (!node->HasClass(cls)) return false;
  // All on bits must be set and no off bit may be set, so :enabled fails on a node with
  // KitStateDisabled.
  if ((node->state & c.statesOn) != c.statesOn) return false;
  if (node->state & c.statesOff) return false;
  for (const AttrCondition& condition : c.attributes)
    if (!AttrMatches(condition, node)) return false;
  // :root means the node is the scope the caller passed, not simply any node without a parent.
  if (c.root && node != scope) return false;
  // Structural pseudo-classes fail on parts and parentless nodes, and they look only at element
  // siblings. For :empty, however, any child at all, element or not, makes it fail.
  if (c.firstChild && (node->isPart || !node->parent || ElementSibling(node, -1))) return false;
  if (c.lastChild && (node->isPart || !node->parent || ElementSibling(node, +1))) return false;
  if (c.empty && !node->children.empty()) return false;
  if (c.firstOfType && (node->isPart || !node->parent || ElementSibling(node, -1, true))) return false;
  if (c.lastOfType && (node->isPart || !node->parent || ElementSibling(node, +1, true))) return false;
  return true;
}

// An option directly under a select that has parts takes the select's popup part as its parent for
// matching. When there is no popup part, the real parent is used.
const KitNode* StyleParent(const KitNode* node) {
  const KitNode* parent = node->parent;
  if (parent && node->tag == "option" && !node->isPart && parent->tag == "select" && parent->extra)
    for (const KitNode* part : parent->extra->parts)
      if (part->tag == "popup") return part;
  return parent;
}

size_t SiblingAnswers::KeyHash::operator()(const Key& k) const {
  size_t h = std::hash<const void*>()(k.node);
  for (size_t v : {size_t(k.selector), size_t(k.scope), size_t(k.part)}) h = h * 31 + v;
  return h;
}

const bool* SiblingAnswers::Find(const Selector* selector, const KitNode* scope, const KitNode* node, int part) const {
  auto found = answers_.find({selector, scope, node, part});
  return found == answers_.end() ? nullptr : &found->second;
}

void SiblingAnswers::Keep(const Selector* selector, const KitNode* scope, const KitNode* node, int part, bool answer) {
  answers_[{selector, scope, node, part}] = answer;
}

bool Matches(const Selector& selector, const KitNode* node, const KitNode* scope, SiblingAnswers* siblings) {
  return !selector.parts.empty() && Matcher(selector, scope, siblings).Match(int(selector.parts.size()) - 1, node);
}

// Parsed lists are cached by their text under a lock and handed out as shared_ptr, so a caller
// keeps its list even if another call clears the cache. A list that fails to parse is cached empty
// and never matches.
bool MatchesText(const std::string& selectorList, const KitNode* node) {
  static std::mutex cacheLock;
  static std::map<std::string, std::shared_ptr<std::vector<Selector>>> cache;
  std::shared_ptr<std::vector<Selector>> selectors;
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    auto& entry = cache[selectorList];
    if (!entry) {
      entry = std::make_shared<std::vector<Selector>>();
      ParseSelectorList(selectorList, *entry);
      // Past 512 entries the whole cache is dropped, except the entry just made.
      if (cache.size() > 512) {  // keep the cache small
        auto keep = entry;
        cache.clear();
        cache[selectorList] = keep;
      }
    }
    selectors = entry;
  }
  // The scope is the top of the node's tree, so :root matches only that node.
  const KitNode* scope = node;
  while (scope->parent) scope = scope->parent;
  for (const Selector& selector : *selectors)
    if (Matches(selector, node, scope)) return true;
  return false;
}

}  // namespace kit
