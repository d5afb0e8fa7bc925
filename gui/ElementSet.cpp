/*
 * Wraps kit element handles in sets that hold one kit reference per element. host::Select retains
 * the window's root element and runs a CSS selection over it. VisitOne forwards each match to
 * find_all_callback, which adds the match to the set with a retain of its own. Copying a set
 * retains every element again, and destroying a set releases them, so sets pass by value freely.
 * HTML goes to the kit as bytes from ToKitUtf8, converted once per call and then put into every
 * element.
 */
#include "gui/ElementSet.h"

#include <stdexcept>

namespace {

// A null element, or one whose retain fails, comes back as null; Add still stores it, so the set
// keeps a slot that later loops hand to the kit as null.
KitElement Retained(KitElement element) {
    return element && KitRetainElement(element) == KitOk ? element : nullptr;
}

}  // namespace

// Worked example: L'é' (0xE9) gives 0xC3 0xA9, and L'€' (0x20AC) gives 0xE2 0x82 0xAC.
std::vector<unsigned char> ToKitUtf8(const std::wstring& text) {
    std::vector<unsigned char> bytes;
    bytes.reserve(256);
    for (const wchar_t wide : text) {
        // Going through unsigned short limits each unit to 16 bits, so the three branches cover
        // every value.
        const unsigned unit = static_cast<unsigned short>(wide);
        if (unit < 0x80) {
            bytes.push_back(static_cast<unsigned char>(unit));
        } else if (unit < 0x800) {
            bytes.push_back(static_cast<unsigned char>(0xC0 | (unit >> 6)));
            bytes.push_back(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
        } else {
            bytes.push_back(static_cast<unsigned char>(0xE0 | (unit >> 12)));
            bytes.push_back(static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)));
            bytes.push_back(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
        }
    }
    return bytes;
}

namespace {

void PutBytes(KitElement element, const std::vector<unsigned char>& bytes, UINT placement) {
    // Empty HTML clears the element's text rather than passing zero bytes as HTML.
    if (bytes.empty()) KitReplaceText(element, L"", 0);
    else KitPutHtml(element, bytes.data(), static_cast<UINT>(bytes.size()), placement);
}

// Bridges the kit's C callback to the virtual visit; TRUE tells the kit to stop.
BOOL CALLBACK VisitOne(KitElement element, LPVOID parameter) {
    return static_cast<htmlayout::dom::callback*>(parameter)->visit(element) ? TRUE : FALSE;
}

void CALLBACK ReceiveText(const wchar_t* text, UINT length, LPVOID parameter) {
    // A null text leaves the receiving string as it was, so GetText then returns an empty string.
    if (text) static_cast<std::wstring*>(parameter)->assign(text, length);
}

}  // namespace

ElementSet::ElementSet(const char* tag, const std::wstring& text) {
    KitElement created = nullptr;
    // On failure the set still gets one slot, holding null.
    if (KitNewElement(tag, text.c_str(), &created) != KitOk) created = nullptr;
    Add(created);
    if (created) KitReleaseElement(created);  // the set's own reference remains
}

ElementSet::ElementSet(const ElementSet& other) {
    elements.reserve(other.elements.size());
    // Each element is retained again, so the two sets release their references independently.
    for (const KitElement element : other.elements) Add(element);
}

ElementSet& ElementSet::operator=(const ElementSet& other) {
    if (this != &other) {
        // Copy and swap: the temporary's destructor releases the elements this set held before.
        ElementSet copy(other);
        std::swap(elements, copy.elements);
    }
    return *this;
}

ElementSet::~ElementSet() {
    // Null slots were never retained and are skipped.
    for (const KitElement element : elements)
        if (element) KitReleaseElement(element);
}

void ElementSet::Add(KitElement element) { elements.push_back(Retained(element)); }

void ElementSet::Hide() {
    for (const KitElement element : elements) KitPutRuntimeStyle(element, "visibility", L"collapse");
}

void ElementSet::Show() {
    for (const KitElement element : elements) KitPutRuntimeStyle(element, "visibility", L"visible");
}

void ElementSet::SetState(UINT bitsToSet, UINT bitsToClear, bool update) {
    for (const KitElement element : elements) KitChangeStateBits(element, bitsToSet, bitsToClear, update ? TRUE : FALSE);
}

bool ElementSet::HasState(UINT mask) const {
    // The message matches what std::vector::at gives for a bad index.
    if (elements.empty()) throw std::out_of_range("invalid vector subscript");
    UINT bits = 0;
    KitStateBits(elements.front(), &bits);
    return (bits & mask) != 0;
}

void ElementSet::SetAttribute(const char* name, const std::wstring& value) {
    for (const KitElement element : elements) KitPutAttribute(element, name, value.c_str());
}

void ElementSet::SetHtml(const std::wstring& html) {
    const auto bytes = ToKitUtf8(html);
    // Converted once, then written into every element with the same bytes.
    for (const KitElement element : elements) PutBytes(element, bytes, KitPlaceReplaceContent);
}

void ElementSet::AppendHtml(const std::wstring& html) {
    const auto bytes = ToKitUtf8(html);
    for (const KitElement element : elements) PutBytes(element, bytes, KitPlaceAppend);
}

std::wstring ElementSet::GetText() const {
    if (elements.empty()) throw std::out_of_range("invalid vector subscript");
    std::wstring text;
    KitTextToReceiver(elements.front(), &ReceiveText, &text);
    return text;
}

void ElementSet::ClearText() {
    for (const KitElement element : elements) KitReplaceText(element, L"", 0);
}

void ElementSet::Detach() {
    for (const KitElement element : elements) KitRemoveFromParent(element);
}

ElementSet& ElementSet::AppendTo(const ElementSet& parents) {
    // Parents form the outer loop, so each element is inserted under each parent in turn.
    for (const KitElement parent : parents.elements)
        for (const KitElement element : elements) KitInsertChild(element, parent, KitAppendIndex);
    return *this;
}

bool find_all_callback::visit(KitElement element) {
    output->Add(element);
    return false;  // collect every match
}

void FindAllElements(KitElement root, ElementSet& output, const char* selector) {
    // A null or empty selector leaves the output untouched.
    if (!selector || !*selector) return;
    find_all_callback collector(&output);
    // Passed as the base pointer because VisitOne casts the parameter back to that base type.
    htmlayout::dom::callback* visitor = &collector;
    KitSelectByCss(root, selector, &VisitOne, visitor);
}

void PutHtml(KitElement element, const std::wstring& html, UINT placement) {
    PutBytes(element, ToKitUtf8(html), placement);
}

namespace jquery {

ElementSet host::Select(const char* selector) const {
    ElementSet found;
    // With no window or no selector the result is an empty set.
    if (!window || !selector || !*selector) return found;
    KitElement root = nullptr;
    if (KitRootElement(window, &root) != KitOk) root = nullptr;
    // The root stays retained for the whole search and is released only after the result holds its
    // own references.
    if (!root || KitRetainElement(root) != KitOk) return found;
    FindAllElements(root, found, selector);
    // The copy retains every match again; found releases its references when it goes out of scope.
    ElementSet result(found);
    KitReleaseElement(root);
    return result;
}

}  // namespace jquery
