// Views over real pages: element queries, the title and localisation.
#include "ViewTestSupport.h"

#include "gui/HtmlCompositeView.h"
#include "gui/HtmlLocalizer.h"
#include "gui/HtmlViewHolder.h"
#include "gui/Localizer.h"
#include "gui/PlacementStrategy.h"
#include "gui/Strategies.h"

#include <gtest/gtest.h>

#include <map>

using namespace GuiFramework;
using GuiTest::MakeContext;

namespace {

// A storage that adds in-memory files (UTF-16 for the localizer's XML) to the test's pages.
class PagesAndFiles : public IStorage {
public:
    explicit PagesAndFiles(std::shared_ptr<IStorage> pages) : pages(std::move(pages)) {}
    void Put(const std::wstring& path, const std::wstring& text) {
        files[path] = std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    }
    std::shared_ptr<IStorageItem> Open(const std::wstring& path) override {
        const auto found = files.find(path);
        if (found == files.end()) return pages->Open(path);
        return std::make_shared<SelfStorageItem>(found->second.data(), static_cast<std::uint32_t>(found->second.size()));
    }

private:
    std::shared_ptr<IStorage> pages;
    std::map<std::wstring, std::string> files;
};

}  // namespace

TEST(ElementSet, KitUtf8SendsEachUtf16UnitOnItsOwn) {
    EXPECT_EQ((std::vector<unsigned char>{'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}), ToKitUtf8(L"a\u00e9\u20ac"));
    // U+1F600 as the surrogate pair D83D DE00: two three-byte sequences.
    EXPECT_EQ((std::vector<unsigned char>{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), ToKitUtf8(L"\xD83D\xDE00"));
    EXPECT_TRUE(ToKitUtf8(L"").empty());
}

TEST(ElementSet, EmptySetsAndNullHandles) {
    ElementSet empty;
    EXPECT_THROW(empty.GetText(), std::out_of_range);
    EXPECT_THROW(empty.HasState(KitStateDisabled), std::out_of_range);
    empty.Show();
    empty.SetHtml(L"<b>x</b>");
    empty.AppendTo(empty);
    jquery::host nowhere;
    EXPECT_TRUE(nowhere.Select("p").elements.empty());
}

TEST(HtmlViewPage, QueriesAndChangesElements) {
    auto loop = std::make_shared<HtmlGuiLoop>();
    HtmlView view(L"page.htm", MakeContext(loop));

    wchar_t title[64] = {};
    ::GetWindowTextW(view.GetHwnd(), title, 64);
    EXPECT_STREQ(L"Test Page", title);
    EXPECT_TRUE(view.Select("#nothing").elements.empty());
    EXPECT_TRUE(view.Select("").elements.empty());

    ElementSet text = view.Select("#text");
    ASSERT_EQ(1u, text.elements.size());
    EXPECT_EQ(L"hello", text.GetText());
    text.SetState(KitStateDisabled, 0, true);
    EXPECT_TRUE(text.HasState(KitStateDisabled));
    text.SetState(KitStateDisabled, KitStateDisabled, true);
    EXPECT_FALSE(text.HasState(KitStateDisabled));

    text.SetHtml(L"<b>bold</b> \u00e9");
    EXPECT_EQ(L"bold \u00e9", text.GetText());
    text.AppendHtml(L" more");
    EXPECT_EQ(L"bold \u00e9 more", text.GetText());
    text.AppendHtml(L"");
    EXPECT_EQ(L"", text.GetText());

    {
        const ElementSet copy(text);  // a copy retains; destroying it keeps the first set valid
    }
    text.SetAttribute("title", L"tip");
    EXPECT_EQ(1u, view.Select("#text[title='tip']").elements.size());

    ElementSet widget("widget", L"");
    widget.SetAttribute("guid", L"uuid-1");
    widget.AppendTo(view.Select("body"));
    EXPECT_EQ(1u, view.Select("widget[guid='uuid-1']").elements.size());
    widget.Detach();
    EXPECT_TRUE(view.Select("widget").elements.empty());
    widget.Detach();  // no parent: nothing
}

TEST(HtmlViewPage, LocalizesElementsFromTheirFirstText) {
    auto pages = std::make_shared<PagesAndFiles>(std::make_shared<SelfStorage>(::GetModuleHandleW(nullptr), L"vexlo"));
    pages->Put(L"localization.xml",
               L"<l><a id='1' string-id='fr' nplurals='2'><default/></a><b id='2' string-id='de' nplurals='2'/></l>");
    pages->Put(L"string.xml",
               L"<s><t><token>Yes</token><fr><![CDATA[<i>Oui</i>]]></fr><de>Ja</de></t>"
               L"<t><token>Gone</token><fr></fr><de>Weg</de></t></s>");
    HtmlViewContext context = MakeContext(std::make_shared<HtmlGuiLoop>());
    context.storage = pages;
    auto localizer = std::make_shared<Localizer>();
    context.localizer = localizer;
    context.htmlLocalizer = std::make_shared<HtmlLocalizer>();
    HtmlView view(L"localize.htm", context);  // initialises the localizer and localises the page
    EXPECT_TRUE(localizer->IsInitialised());

    ElementSet yes = view.Select("#yes");
    EXPECT_EQ(L"Oui", yes.GetText());  // the translation's markup is kept
    EXPECT_EQ(1u, view.Select("#yes > i").elements.size());
    EXPECT_EQ(1u, view.Select("#yes[token='Yes']").elements.size());
    EXPECT_EQ(L"", view.Select("#empty").GetText());  // an empty translation empties the element
    EXPECT_EQ(L"Yes", view.Select("#plain").GetText());

    // Without a translation the token goes in as text: its angle brackets are not markup.
    ElementSet markup = view.Select("#markup");
    EXPECT_EQ(L"Click <b>here</b>", markup.GetText());
    EXPECT_TRUE(view.Select("#markup > b").elements.empty());

    localizer->SetLocale(2);  // every connected view localises again, from the stored tokens
    EXPECT_EQ(L"Ja", view.Select("#yes").GetText());
    EXPECT_EQ(L"Weg", view.Select("#empty").GetText());
}

TEST(HtmlViewHolder, StartsTheKitAndMakesTheLoopAndStrategies) {
    HtmlViewHolder holder;
    EXPECT_FALSE(holder.GetGuiLoop());
    holder.SetInstance(::GetModuleHandleW(nullptr));
    EXPECT_EQ(::GetModuleHandleW(nullptr), holder.GetInstance());
    holder.Init();
    ASSERT_TRUE(holder.GetGuiLoop());
    EXPECT_TRUE(std::dynamic_pointer_cast<HtmlGuiLoop>(holder.GetGuiLoop()));
    EXPECT_FALSE(holder.CreateEmptyStrategy());
    EXPECT_TRUE(std::dynamic_pointer_cast<HtmlMoveWindowStrategy2>(holder.CreateMoveStrategy()));
    EXPECT_TRUE(std::dynamic_pointer_cast<HtmlResizeWindowStrategy2>(holder.CreateResizeStrategy()));
    EXPECT_TRUE(std::dynamic_pointer_cast<HtmlWindowRoundRectStrategy>(holder.CreateRoundRectStrategy(4, 4)));
    EXPECT_TRUE(std::dynamic_pointer_cast<IgnoreExitStrategy>(holder.CreateIgnoreExitStrategy()));
    EXPECT_TRUE(std::dynamic_pointer_cast<HtmlLocalizer>(holder.CreateHtmlLocalizer()));
    const auto localizer = holder.CreateLocalizer();
    ASSERT_TRUE(localizer);
    EXPECT_FALSE(localizer->IsInitialised());
    EXPECT_NE(holder.CreateMoveStrategy(), holder.CreateMoveStrategy());
}

namespace {

// Remembers every path asked for.
class RecordingStorage : public IStorage {
public:
    explicit RecordingStorage(std::shared_ptr<IStorage> inner) : inner(std::move(inner)) {}
    std::shared_ptr<IStorageItem> Open(const std::wstring& path) override {
        asked.push_back(path);
        return inner->Open(path);
    }
    std::vector<std::wstring> asked;

private:
    std::shared_ptr<IStorage> inner;
};

}  // namespace

// The page and the style sheet it links are served by the storage: the page by its path, the
// sheet by its URI resolved against the base "/".
TEST(HtmlViewPage, LoadsLinkedFilesThroughTheStorage) {
    HtmlViewContext context = MakeContext(std::make_shared<HtmlGuiLoop>());
    auto storage = std::make_shared<RecordingStorage>(context.storage);
    context.storage = storage;
    HtmlView view(L"composite.htm", context);
    ASSERT_GE(storage->asked.size(), 2u);
    EXPECT_EQ(L"composite.htm", storage->asked[0]);
    EXPECT_EQ(L"/styles/style.css", storage->asked[1]);
}

TEST(HtmlCompositeView, HostsChildViewsInWidgets) {
    auto loop = std::make_shared<HtmlGuiLoop>();
    const HtmlViewContext context = MakeContext(loop);
    HtmlCompositeView composite(L"composite.htm", context);
    composite.Show();
    auto child = std::make_shared<HtmlView>(L"page.htm", context);
    const HWND childWindow = child->GetHwnd();
    std::shared_ptr<IView> asView = child;

    composite.AddView(1, asView);
    ASSERT_EQ(1u, composite.Select("#frame-holder-1 > widget").elements.size());
    const std::wstring guid = [&] {
        const wchar_t* value = nullptr;
        KitAttributeValue(composite.Select("widget").elements.front(), "guid", &value);
        return std::wstring(value ? value : L"");
    }();
    EXPECT_EQ(41u, guid.size());  // "uuid-" and the 36-character text form
    EXPECT_EQ(0u, guid.find(L"uuid-"));
    EXPECT_EQ(L'4', guid[5 + 14]);  // version 4

    composite.ShowView(asView);  // on the window's thread: at once
    KitCommitAndPaint(composite.GetHwnd());
    EXPECT_EQ(composite.GetHwnd(), ::GetParent(childWindow));
    EXPECT_TRUE(::IsWindowVisible(childWindow));
    composite.HideView(asView);
    KitCommitAndPaint(composite.GetHwnd());
    EXPECT_FALSE(::IsWindowVisible(childWindow));

    // Removed: the widget leaves the page; the composite keeps the view until the kit drops the
    // widget's window, then releases it, which destroys the view and its window.
    std::weak_ptr<IView> watch = asView;
    composite.RemoveView(asView);
    EXPECT_TRUE(composite.Select("widget").elements.empty());
    asView.reset();
    child.reset();
    EXPECT_FALSE(watch.expired());
    KitCommitAndPaint(composite.GetHwnd());
    GuiTest::PumpUntil([&] { return watch.expired(); }, 2000);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(::IsWindow(childWindow));
    EXPECT_EQ(1, loop->GetWindowCount());
}
