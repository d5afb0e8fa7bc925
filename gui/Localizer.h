// Languages from "localization.xml" and translated texts from "string.xml", read through a
// page storage; and the HTML localizer that applies them to a view's page.
#pragma once

#include "gui/LocaleInterfaces.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace GuiFramework {

// Key of the string table.
std::uint32_t TokenHash(const std::wstring& token);

// A language; its plural rule: 1 gives form 0, every other count form 1.
class Locale : public ILocale {
public:
    Locale(int id, std::wstring stringId, std::wstring name, std::wstring localeName, int pluralCount,
           bool disabled);

    int GetId() const override { return id; }
    std::wstring GetStringId() const override { return stringId; }
    std::wstring GetName() const override { return name; }
    // Throws std::runtime_error "bad locale name" for a name the runtime does not know.
    std::locale GetStdLocale() const override;
    int GetPluralCount() const override { return pluralCount; }
    int PluralIndex(std::int64_t n) const override { return n == 1 ? 0 : 1; }
    bool IsDisabled() const override { return disabled; }

private:
    int id;
    std::wstring stringId;
    std::wstring name;
    std::wstring localeName;
    int pluralCount;
    bool disabled;
};

// French: counts above 1 give form 1, others (0 and 1 included) form 0.
class Locale_fr : public Locale {
public:
    using Locale::Locale;
    int PluralIndex(std::int64_t n) const override { return n > 1 ? 1 : 0; }
};

class Localizer : public ILocalizer {
public:
    Localizer() = default;
    Localizer(const Localizer&) = delete;
    Localizer& operator=(const Localizer&) = delete;

    void SetLocale(int id) override;
    // 0 while there is no current language.
    int GetLocaleId() override;
    std::shared_ptr<ILocale> GetLocale() override { return currentLocale; }
    void Init(std::shared_ptr<IStorage> storage) override;
    bool IsInitialised() override { return static_cast<bool>(storage); }
    std::vector<std::shared_ptr<ILocale>> GetLocales() override;
    // Without a current language, or with no form at all, a token is answered unchanged; a
    // plural form beyond the language's count falls back to its last form.
    std::wstring TranslatePlural(const std::wstring& token, std::int64_t count) override;
    std::wstring Translate(const std::wstring& token) override;
    boost::signals2::connection ConnectLocaleChanged(const LocaleChangedSlot& slot) override;

    // Tokens asked for and not found.
    std::set<std::wstring> GetUnknownTokens() const { return unknownTokens; }

private:
    void LoadLocales();
    void LoadStrings();
    std::wstring Lookup(int form, const std::wstring& token);

    boost::signals2::signal<void(std::shared_ptr<ILocale>)> localeChanged;
    std::shared_ptr<IStorage> storage;
    std::vector<std::shared_ptr<ILocale>> locales;
    std::shared_ptr<ILocale> currentLocale;
    std::vector<std::map<std::uint32_t, std::wstring>> forms;
    std::set<std::wstring> unknownTokens;
};

}  // namespace GuiFramework
