/*
 * Reads the language list and the current language's texts from a page storage and answers lookups
 * from them. Init stores the storage, LoadLocales builds the language records and picks the
 * default, and LoadStrings fills one map per plural form; SetLocale reloads those maps before
 * firing the change signal. Maps are keyed by TokenHash of the token text, and a token without a
 * text is returned unchanged and kept in unknownTokens.
 */
#include "gui/Localizer.h"

#include "gui/AnsiText.h"

#include "common/Utf.h"

#include <pugixml.hpp>

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace GuiFramework {

namespace {

std::wstring Wide(const char* utf8) { return WinCommon::ToWide(utf8 ? std::string(utf8) : std::string()); }


// Both files are UTF-16 little-endian; a parse error keeps what the reader could make of them.
void Parse(pugi::xml_document& document, IStorage& storage, const wchar_t* name) {
    // A missing or empty item leaves the document empty, so the callers' loops over its root find
    // no records.
    const auto item = storage.Open(name);
    if (item && item->GetSize() != 0)
        document.load_buffer(item->GetData(), item->GetSize(), pugi::parse_default, pugi::encoding_utf16_le);
}

}  // namespace

// Folds each UTF-16 code unit into a 32-bit state with wrapping arithmetic, so the order of units
// matters; an empty token hashes to 0.
std::uint32_t TokenHash(const std::wstring& token) {
    std::uint32_t h = 0;
    for (const wchar_t unit : token) {
        h += static_cast<std::uint32_t>(static_cast<std::uint16_t>(unit)) + 0x9E3779B9u;
        h ^= h >> 16;
        h *= 0x21F0AAADu;
        h ^= h >> 15;
        h *= 0x735A2D97u;
        h ^= h >> 15;
    }
    return h;
}

Locale::Locale(int id, std::wstring stringId, std::wstring name, std::wstring localeName, int pluralCount,
               bool disabled)
    : id(id),
      stringId(std::move(stringId)),
      name(std::move(name)),
      localeName(std::move(localeName)),
      pluralCount(pluralCount),
      disabled(disabled) {}

std::locale Locale::GetStdLocale() const {
    try {
        return std::locale(ToAnsi(localeName).c_str());
    } catch (const std::runtime_error&) {
        throw std::runtime_error("bad locale name");
    }
}

// The same id neither reloads nor signals, and an unknown id changes nothing; disabled languages
// can still be chosen here. Texts are reloaded before the signal, so its slots already see the new
// language.
void Localizer::SetLocale(int id) {
    if (currentLocale && currentLocale->GetId() == id) return;
    const auto found = std::find_if(locales.begin(), locales.end(),
                                    [id](const std::shared_ptr<ILocale>& locale) { return locale->GetId() == id; });
    if (found == locales.end()) return;
    currentLocale = *found;
    LoadStrings();
    localeChanged(currentLocale);
}

int Localizer::GetLocaleId() { return currentLocale ? currentLocale->GetId() : 0; }

// LoadLocales must run first because it sets the default language that LoadStrings reads; no
// change signal is fired here.
void Localizer::Init(std::shared_ptr<IStorage> newStorage) {
    storage = std::move(newStorage);
    LoadLocales();
    LoadStrings();
}

std::vector<std::shared_ptr<ILocale>> Localizer::GetLocales() {
    std::vector<std::shared_ptr<ILocale>> enabled;
    for (const auto& locale : locales)
        if (!locale->IsDisabled()) enabled.push_back(locale);
    return enabled;
}

// Example: a Locale uses form 0 for 1 and form 1 for 5, and a Locale_fr also uses form 0 for 0.
// Without a language the token is returned before Lookup, so it is not recorded as unknown.
std::wstring Localizer::TranslatePlural(const std::wstring& token, std::int64_t count) {
    if (!currentLocale) return token;
    return Lookup(currentLocale->PluralIndex(count), token);
}

std::wstring Localizer::Translate(const std::wstring& token) { return Lookup(0, token); }

boost::signals2::connection Localizer::ConnectLocaleChanged(const LocaleChangedSlot& slot) {
    return localeChanged.connect(slot);
}

// Each element child of the root is one record. Missing attributes give 0 or an empty string, and
// the disabled and default children count by their presence alone. The last default record becomes
// current; with none, the current language stays as it was.
void Localizer::LoadLocales() {
    if (!storage) return;
    pugi::xml_document document;
    Parse(document, *storage, L"localization.xml");
    for (const pugi::xml_node record : document.document_element().children()) {
        if (record.type() != pugi::node_element) continue;
        const std::wstring stringId = Wide(record.attribute("string-id").value());
        const int id = record.attribute("id").as_int();
        const std::wstring name = Wide(record.attribute("name").value());
        const std::wstring localeName = Wide(record.attribute("locale-name").value());
        const int pluralCount = record.attribute("nplurals").as_int();
        const bool disabled = static_cast<bool>(record.child("disabled"));
        std::shared_ptr<ILocale> locale;
        if (stringId == L"fr") locale = std::make_shared<Locale_fr>(id, stringId, name, localeName, pluralCount, disabled);
        else locale = std::make_shared<Locale>(id, stringId, name, localeName, pluralCount, disabled);
        locales.push_back(locale);
        if (record.child("default")) currentLocale = locale;
    }
}

void Localizer::LoadStrings() {
    forms.clear();
    if (!storage || !currentLocale) return;  // no language: every token stays as it is
    // The maps were cleared first, so no former text survives. A zero or negative count leaves no
    // map, and lookups then answer tokens unchanged.
    forms.resize(static_cast<std::size_t>(std::max(0, currentLocale->GetPluralCount())));
    if (forms.empty()) return;
    pugi::xml_document document;
    Parse(document, *storage, L"string.xml");
    const std::string stringId = WinCommon::ToUtf8(currentLocale->GetStringId());
    for (const pugi::xml_node record : document.document_element().children()) {
        const pugi::xml_node tokenNode = record.child("token");
        if (!tokenNode) continue;
        const std::uint32_t key = TokenHash(Wide(tokenNode.child_value()));
        // Form 0 comes from the child named by the string id, and form k-1 from "<id>_k": with id
        // "de" and 3 forms, "de", "de_2" and "de_3" fill maps 0, 1 and 2. A later record with the
        // same hash overwrites an earlier one.
        if (const pugi::xml_node form = record.child(stringId.c_str())) forms[0][key] = Wide(form.child_value());
        for (std::size_t k = 2; k <= forms.size(); ++k) {
            const std::string name = stringId + "_" + std::to_string(k);
            if (const pugi::xml_node form = record.child(name.c_str())) forms[k - 1][key] = Wide(form.child_value());
        }
    }
}

// Example of the clamp: form 1 with a single map gives index 0, and a negative form gives 0.
std::wstring Localizer::Lookup(int form, const std::wstring& token) {
    if (!forms.empty()) {
        // A rule that names a form the language does not have (one plural form) uses the last.
        const std::size_t index = std::min(static_cast<std::size_t>(std::max(0, form)), forms.size() - 1);
        const auto found = forms[index].find(TokenHash(token));
        if (found != forms[index].end()) return found->second;
    }
    unknownTokens.insert(token);
    return token;
}

}  // namespace GuiFramework
