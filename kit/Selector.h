// CSS selectors: parsing and matching.
#pragma once

#include "kit/Dom.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace kit {

struct AttrCondition {
  enum Op : uint8_t { Exists, Equals, Includes, Prefix, Suffix, Contains, DashMatch };
  std::string name;
  Op op = Exists;
  std::wstring value;
};

struct Compound {
  std::string tag;  // empty or "*": any
  std::string id;
  std::vector<std::string> classes;
  std::vector<AttrCondition> attributes;
  UINT statesOn = 0;   // state bits that must be set
  UINT statesOff = 0;  // state bits that must be clear
  bool root = false, firstChild = false, lastChild = false, firstOfType = false, lastOfType = false, empty = false;
  bool never = false;  // an unknown pseudo-class or a pseudo-element: matches nothing
};

struct Selector {
  std::vector<Compound> parts;     // left to right
  std::vector<char> combinators;   // between parts[i] and parts[i + 1]: ' ', '>', '+', '~'
  unsigned specificity = 0;
};

// Parses a comma-separated list; answers false (and nothing) on a syntax error.
bool ParseSelectorList(const std::string& text, std::vector<Selector>& out);

// Answers to "does a preceding sibling of this node match the selector's parts up to k", kept
// across the elements of one pass (a restyle, a query) over a tree that does not change meanwhile:
// a "~" rule then costs each sibling once in the pass, not once for every element after it.
class SiblingAnswers {
 public:
  const bool* Find(const Selector* selector, const KitNode* scope, const KitNode* node, int part) const;
  void Keep(const Selector* selector, const KitNode* scope, const KitNode* node, int part, bool answer);

 private:
  struct Key {
    const Selector* selector;
    const KitNode* scope;
    const KitNode* node;
    int part;
    bool operator==(const Key& o) const { return selector == o.selector && scope == o.scope && node == o.node && part == o.part; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  std::unordered_map<Key, bool, KeyHash> answers_;
};

// scope: the element that ":root" names (the document root or a style set's owner). siblings:
// answers kept for the pass under way, or null.
bool MatchesCompound(const Compound& compound, const KitNode* node, const KitNode* scope);
bool Matches(const Selector& selector, const KitNode* node, const KitNode* scope, SiblingAnswers* siblings = nullptr);

// The parent for matching and inheritance: the options of a drop-down select sit in its popup part.
const KitNode* StyleParent(const KitNode* node);

// Selector text against an element, through a small cache of parsed lists.
bool MatchesText(const std::string& selectorList, const KitNode* node);

}  // namespace kit
