/*
 * Tests plural rules, TokenHash and the Localizer. The Localizer reads localization.xml (the
 * languages) and string.xml (the texts) from an IStorage. MemoryStorage serves both files from
 * memory and gives a size-0 item, meaning not found, for any path it lacks. In string.xml each
 * string has a token and one element per language string-id, and a _2 suffix holds the second
 * plural form. Tests cover default and disabled languages, fallback to the token, and the
 * locale-changed signal.
 */
#include "gui/Localizer.h"
#include "gui/Storage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace GuiFramework;

namespace {

// Files held in memory as UTF-16 little-endian, as the localizer's two files are stored.
class MemoryStorage : public IStorage {
public:
    // Stores the wide string's raw bytes with no terminator or byte order mark. With 2-byte
    // wchar_t on Windows this is UTF-16 little-endian.
    void Put(const std::wstring& path, const std::wstring& text) {
        files[path] = std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    }
    std::shared_ptr<IStorageItem> Open(const std::wstring& path) override {
        const auto found = files.find(path);
        // A missing path gives a size-0 item, which the storage interface defines as not found.
        if (found == files.end()) return std::make_shared<SelfStorageItem>(nullptr, 0);
        return std::make_shared<SelfStorageItem>(found->second.data(), static_cast<std::uint32_t>(found->second.size()));
    }

private:
    std::map<std::wstring, std::string> files;
};

// fr is the default, so it is current after Init. de has its id written in hex and is disabled. ja
// has a single plural form.
const wchar_t* const kLanguages =
    L"<?xml version=\"1.0\" encoding=\"utf-16\"?>"
    L"<languages>"
    L" <language id='1' string-id='en' name='English' locale-name='C' nplurals='2'/>"
    L" <language id='2' string-id='fr' name='Fran\u00e7ais' nplurals='2'><default/></language>"
    L" <language id='3' string-id='ja' name='Japanese' nplurals='1'/>"
    L" <language id='0x10' string-id='de' name='Deutsch' nplurals='2'><disabled/></language>"
    L"</languages>";

// The CDATA section puts markup into the French text, and the tests expect it back unchanged.
const wchar_t* const kStrings =
    L"<strings>"
    L" <string><token>hello</token><fr>bonjour</fr><fr_2>bonjours</fr_2><en>hello!</en><en_2>hellos</en_2>"
    L"<ja>konnichiwa</ja><de>hallo</de></string>"
    L" <string><token>file</token><fr>fichier</fr><fr_2>fichiers</fr_2><ja>fairu</ja></string>"
    L" <string><fr>no token</fr></string>"
    L" <string><token>markup</token><fr><![CDATA[<b>gras</b>]]></fr></string>"
    L"</strings>";

// A null argument leaves that file out, so opening it gives a size-0 item.
std::shared_ptr<MemoryStorage> Storage(const wchar_t* languages, const wchar_t* strings) {
    auto storage = std::make_shared<MemoryStorage>();
    if (languages) storage->Put(L"localization.xml", languages);
    if (strings) storage->Put(L"string.xml", strings);
    return storage;
}

}  // namespace

TEST(Locale, PluralRules) {
    const Locale english(1, L"en", L"English", L"", 2, false);
    const Locale_fr french(2, L"fr", L"French", L"", 2, false);
    const struct {
        std::int64_t n;
        int english, french;
    } cases[] = {{0, 1, 0}, {1, 0, 0}, {2, 1, 1}, {5, 1, 1}, {-1, 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.english, english.PluralIndex(c.n)) << c.n;
        EXPECT_EQ(c.french, french.PluralIndex(c.n)) << c.n;
    }
}

TEST(Locale, StdLocale) {
    EXPECT_NO_THROW(Locale(1, L"en", L"", L"C", 2, false).GetStdLocale());
    try {
        // An unknown locale name is expected to fail as a std::runtime_error with exactly this
        // message.
        Locale(1, L"xx", L"", L"no-such-locale-name", 2, false).GetStdLocale();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("bad locale name", error.what());
    }
}

TEST(TokenHash, KnownValues) {
    // The empty token hashes to 0.
    EXPECT_EQ(0u, TokenHash(L""));
    EXPECT_NE(TokenHash(L"a"), TokenHash(L"b"));
    // One step by hand for "a" (0x61).
    std::uint32_t h = 0x61u + 0x9E3779B9u;
    // The hash is recomputed here by hand, so TokenHash must match these shifts and
    // multiplications bit for bit.
    h ^= h >> 16;
    h *= 0x21F0AAADu;
    h ^= h >> 15;
    h *= 0x735A2D97u;
    h ^= h >> 15;
    EXPECT_EQ(h, TokenHash(L"a"));
}

TEST(Localizer, ReadsLanguagesAndTranslatesWithPluralForms) {
    Localizer localizer;
    EXPECT_FALSE(localizer.IsInitialised());
    localizer.Init(Storage(kLanguages, kStrings));
    EXPECT_TRUE(localizer.IsInitialised());

    ASSERT_TRUE(localizer.GetLocale());
    EXPECT_EQ(2, localizer.GetLocaleId());
    EXPECT_EQ(L"Fran\u00e7ais", localizer.GetLocale()->GetName());
    const auto enabled = localizer.GetLocales();
    // Only en, fr and ja remain after the disabled de is left out, with en first.
    ASSERT_EQ(3u, enabled.size());  // the disabled language is left out
    EXPECT_EQ(L"en", enabled[0]->GetStringId());

    EXPECT_EQ(L"bonjour", localizer.Translate(L"hello"));
    EXPECT_EQ(L"bonjour", localizer.TranslatePlural(L"hello", 1));
    // French index 0 covers both 0 and 1, so both counts get the first form. A count of 5 gives
    // index 1, the fr_2 text.
    EXPECT_EQ(L"bonjour", localizer.TranslatePlural(L"hello", 0));
    EXPECT_EQ(L"bonjours", localizer.TranslatePlural(L"hello", 5));
    EXPECT_EQ(L"<b>gras</b>", localizer.Translate(L"markup"));

    // An unknown token is answered as itself. Asking twice records it only once, because
    // GetUnknownTokens is a set.
    EXPECT_EQ(L"unknown", localizer.Translate(L"unknown"));
    EXPECT_EQ(L"unknown", localizer.Translate(L"unknown"));
    EXPECT_EQ(std::set<std::wstring>{L"unknown"}, localizer.GetUnknownTokens());

    std::vector<int> switched;
    // The callback receives the new locale on each change that takes effect.
    localizer.ConnectLocaleChanged([&](std::shared_ptr<ILocale> locale) { switched.push_back(locale->GetId()); });
    localizer.SetLocale(1);
    EXPECT_EQ(L"hello!", localizer.TranslatePlural(L"hello", 1));
    EXPECT_EQ(L"hellos", localizer.TranslatePlural(L"hello", 0));
    // With no English text the answer is the token, not the French text.
    EXPECT_EQ(L"file", localizer.TranslatePlural(L"file", 2));  // no English text
    localizer.SetLocale(1);   // already current: no signal
    localizer.SetLocale(99);  // unknown: nothing
    localizer.SetLocale(16);  // disabled, still selectable (id written as 0x10)
    EXPECT_EQ(L"hallo", localizer.Translate(L"hello"));
    // Only the switches to 1 and 16 signalled: the repeated 1 and the unknown 99 did not.
    EXPECT_EQ((std::vector<int>{1, 16}), switched);
}

// A language with one plural form asks for form 1 for most counts; it has only form 0.
TEST(Localizer, LanguageWithOnePluralForm) {
    Localizer localizer;
    localizer.Init(Storage(kLanguages, kStrings));
    localizer.SetLocale(3);
    // Every count gives the one Japanese text, even counts that ask for a form the language does
    // not have.
    for (const std::int64_t n : {0, 1, 2, 100}) EXPECT_EQ(L"konnichiwa", localizer.TranslatePlural(L"hello", n)) << n;
    EXPECT_EQ(L"fairu", localizer.Translate(L"file"));
}

TEST(Localizer, WithoutDefaultLanguageOrFilesAnswersTokens) {
    const wchar_t* const noDefault =
        L"<languages><language id='1' string-id='en' nplurals='2'/><language id='3' string-id='ja' nplurals='0'/>"
        L"</languages>";
    Localizer localizer;
    localizer.Init(Storage(noDefault, kStrings));
    // Without a default the localizer has no locale, reports id 0 and answers every token
    // unchanged.
    EXPECT_FALSE(localizer.GetLocale());
    EXPECT_EQ(0, localizer.GetLocaleId());
    EXPECT_EQ(L"hello", localizer.Translate(L"hello"));
    EXPECT_EQ(L"hello", localizer.TranslatePlural(L"hello", 2));
    // With nplurals 0 even an existing text is not used for plurals, and the token comes back.
    localizer.SetLocale(3);  // no plural forms at all
    EXPECT_EQ(L"hello", localizer.TranslatePlural(L"hello", 2));
    localizer.SetLocale(1);
    EXPECT_EQ(L"hellos", localizer.TranslatePlural(L"hello", 2));

    Localizer empty;
    // With neither file present there are no locales and every token comes back unchanged.
    empty.Init(Storage(nullptr, nullptr));
    EXPECT_TRUE(empty.GetLocales().empty());
    EXPECT_EQ(L"x", empty.TranslatePlural(L"x", 3));
}

TEST(Localizer, LaterDefaultWinsAndMissingStringsFileGivesTokens) {
    const wchar_t* const twoDefaults =
        L"<l><a id='1' string-id='fr' nplurals='2'><default/></a><b id='2' string-id='en' nplurals='2'><default/></b></l>";
    Localizer localizer;
    localizer.Init(Storage(twoDefaults, nullptr));
    // Both languages are marked default, and the later one, id 2, becomes current.
    EXPECT_EQ(2, localizer.GetLocaleId());
    // string.xml is missing, so even the current locale answers the token.
    EXPECT_EQ(L"hello", localizer.Translate(L"hello"));
}
