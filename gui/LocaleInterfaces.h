// Languages and the translation of tokens into texts of the current language.
#pragma once

#include "gui/StorageInterfaces.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <vector>

namespace GuiFramework {

// One language record; Localizer builds these from the records of its language list.
class ILocale {
public:
    virtual ~ILocale() = default;
    virtual int GetId() const = 0;
    virtual std::wstring GetStringId() const = 0;
    virtual std::wstring GetName() const = 0;
    virtual std::locale GetStdLocale() const = 0;
    virtual int GetPluralCount() const = 0;
    // Maps a count to the index of the plural form to use, counted from 0; both language classes
    // here answer 0 or 1.
    virtual int PluralIndex(std::int64_t n) const = 0;
    virtual bool IsDisabled() const = 0;
};

class ILocalizer {
public:
    using LocaleChangedSlot = std::function<void(std::shared_ptr<ILocale>)>;

    virtual ~ILocalizer() = default;
    virtual void SetLocale(int id) = 0;
    virtual int GetLocaleId() = 0;
    virtual std::shared_ptr<ILocale> GetLocale() = 0;
    // Localizer reads its languages here, and the texts of the default one; after this,
    // IsInitialised answers true.
    virtual void Init(std::shared_ptr<IStorage> storage) = 0;
    virtual bool IsInitialised() = 0;
    virtual std::vector<std::shared_ptr<ILocale>> GetLocales() = 0;
    virtual std::wstring TranslatePlural(const std::wstring& token, std::int64_t count) = 0;
    virtual std::wstring Translate(const std::wstring& token) = 0;
    // The returned connection can disconnect the slot. Localizer fires the signal only when
    // SetLocale actually switches language.
    virtual boost::signals2::connection ConnectLocaleChanged(const LocaleChangedSlot& slot) = 0;
};

}  // namespace GuiFramework
