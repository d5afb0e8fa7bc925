// Holds one kit reference on an element for the length of a handler, so that a handler which
// rewrites the page cannot free the element it was called with.
#pragma once

#include "kit/Kit.h"

class HeldElement {
public:
    explicit HeldElement(KitElement element)
        : element(element && KitRetainElement(element) == KitOk ? element : nullptr) {}
    ~HeldElement() {
        if (element) KitReleaseElement(element);
    }
    HeldElement(const HeldElement&) = delete;
    HeldElement& operator=(const HeldElement&) = delete;

    bool Matches(const char* selector) const { return element && KitElementMatches(element, "%s", selector); }

private:
    KitElement element;
};
