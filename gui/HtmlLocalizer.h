// Applies the current language to a view's page: the media variable "locale" for the style
// sheets, and the translation of every element with the attribute localize.
#pragma once

#include "gui/Interfaces.h"

namespace GuiFramework {

class HtmlLocalizer : public IHtmlLocalizer {
public:
    // A translated text goes in as HTML (it may hold markup); a text without translation goes in
    // as plain text. The element's first text is kept as its attribute "token", so later passes
    // translate from the same token.
    void Localize(std::shared_ptr<ILocale> locale, HtmlView& view) override;
    // Calls from a page's script are not served.
    bool OnScriptingCall(std::shared_ptr<ILocalizer>, KitElement, KitScriptingCallParams*) override { return false; }
};

}  // namespace GuiFramework
