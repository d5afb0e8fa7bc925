/*
 * Translates a view's page in place. The locale id goes to the style sheets as a media variable;
 * then each element marked localize gets its token, the translation of that token and a refresh.
 */
#include "gui/HtmlLocalizer.h"

#include "gui/HtmlView.h"

namespace GuiFramework {

namespace {

// Receiver for KitTextToReceiver: copies the element's text into the std::wstring passed as
// parameter, and null text leaves the string as it was.
void CALLBACK ReceiveText(const wchar_t* text, UINT length, LPVOID parameter) {
    if (text) static_cast<std::wstring*>(parameter)->assign(text, length);
}

}  // namespace

void HtmlLocalizer::Localize(std::shared_ptr<ILocale> locale, HtmlView& view) {
    if (locale) view.SetMediaVariable(L"locale", locale->GetStringId());
    const ElementSet elements = view.Select("[localize]");
    const std::shared_ptr<ILocalizer> localizer = view.GetContext().localizer;
    // Without a localizer the media variable is still set, but no element is translated.
    if (!localizer) return;
    for (const KitElement element : elements.elements) {
        if (!element) continue;
        std::wstring token;
        const wchar_t* stored = nullptr;
        if (KitAttributeValue(element, "token", &stored) == KitOk && stored) {
            // From the second pass on, the token comes from the stored attribute, not from the
            // text that the last pass put in.
            token = stored;
        } else {
            KitTextToReceiver(element, &ReceiveText, &token);
            KitPutAttribute(element, "token", token.c_str());
        }
        const std::wstring text = localizer->Translate(token);
        // A token without translation is the element's own text, not markup.
        if (text == token) KitReplaceText(element, text.c_str(), static_cast<UINT>(text.size()));
        else PutHtml(element, text, KitPlaceReplaceContent);
        KitRefreshElement(element, TRUE);
    }
}

}  // namespace GuiFramework
