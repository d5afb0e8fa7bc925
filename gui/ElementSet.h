// Changing a page by CSS selector, in the manner of a small jQuery: host::Select gives the set of
// matching elements, and one call on the set changes them all.
#pragma once

#include "kit/Kit.h"

#include <windows.h>

#include <string>
#include <vector>

namespace htmlayout {
namespace dom {

// Visitor of a selection.
class callback {
public:
    // True stops the walk.
    virtual bool visit(KitElement element) = 0;
    virtual ~callback() = default;
};

}  // namespace dom
}  // namespace htmlayout

// Elements of one page; each non-null handle holds one kit reference.
class ElementSet {
public:
    ElementSet() = default;
    // A new detached element with that tag and text; the set holds its only reference.
    ElementSet(const char* tag, const std::wstring& text);
    ElementSet(const ElementSet& other);
    ElementSet& operator=(const ElementSet& other);
    ~ElementSet();

    void Hide();
    void Show();
    // The kit applies the set mask first and the clear mask after it.
    void SetState(UINT bitsToSet, UINT bitsToClear, bool update);
    // First element only; throws std::out_of_range "invalid vector subscript" on an empty set.
    bool HasState(UINT mask) const;
    void SetAttribute(const char* name, const std::wstring& value);
    void SetHtml(const std::wstring& html);
    void AppendHtml(const std::wstring& html);
    // First element only; throws std::out_of_range "invalid vector subscript" on an empty set.
    std::wstring GetText() const;
    void ClearText();
    void Detach();
    // With several parents an element ends in the last one.
    ElementSet& AppendTo(const ElementSet& parents);

    // Adds one element, taking a reference of its own (null when the retain fails).
    void Add(KitElement element);

    std::vector<KitElement> elements;
};

// One kit value, zeroed when made and freed when it goes, whatever happens between.
class KitValueHolder {
public:
    KitValueHolder() { KitValueZero(&value); }
    ~KitValueHolder() { KitValueFree(&value); }
    KitValueHolder(const KitValueHolder&) = delete;
    KitValueHolder& operator=(const KitValueHolder&) = delete;

    KitValue* get() { return &value; }
    const KitValue* get() const { return &value; }

private:
    KitValue value;
};

// Collects every visited element into a set.
class find_all_callback : public htmlayout::dom::callback {
public:
    explicit find_all_callback(ElementSet* output) : output(output) {}
    bool visit(KitElement element) override;

private:
    ElementSet* output;
};

// Every element under the root that matches; an empty selector finds nothing.
void FindAllElements(KitElement root, ElementSet& output, const char* selector);

// The UTF-8 form in which HTML goes to the kit: each UTF-16 unit on its own, so a surrogate pair
// becomes two three-byte sequences.
std::vector<unsigned char> ToKitUtf8(const std::wstring& text);

// The HTML as UTF-8 as the kit receives it (each UTF-16 unit on its own, surrogates included),
// put into one element with the placement (0 replaces the content, 2 appends); an empty text
// empties the element.
void PutHtml(KitElement element, const std::wstring& html, UINT placement);

namespace jquery {

// Queries the document of one window.
class host {
public:
    host() = default;
    explicit host(HWND window) : window(window) {}
    virtual ~host() = default;

    ElementSet Select(const char* selector) const;
    ElementSet Select(const std::string& selector) const { return Select(selector.c_str()); }

protected:
    void SetHostWindow(HWND newWindow) { window = newWindow; }

private:
    HWND window = nullptr;
};

}  // namespace jquery
