/*
 * Hosts child views inside an HTML page. AddView makes the child's window a child window, gives it
 * a random uuid, records its selector under a weak pointer, and appends a hidden widget element to
 * the holder. When the kit builds that widget's control, OnCreateControl matches the element
 * against the recorded selectors and returns the child's window. RemoveView detaches the widget
 * and keeps the view in removedViews until OnDestroyControl for its window drops both entries.
 */
#include "gui/HtmlCompositeView.h"

#include <boost/format.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace GuiFramework {

namespace {
constexpr LONG kChildStyle = 0x56000000;  // child, visible, clip siblings and children
}

HtmlCompositeView::HtmlCompositeView(const std::wstring& pagePath, const HtmlViewContext& context)
    : HtmlView(pagePath, context) {}

HtmlCompositeView::~HtmlCompositeView() = default;

std::string HtmlCompositeView::SelectorOf(const std::shared_ptr<IView>& view) {
    // operator[] inserts an empty selector for an unknown view; selecting with it finds nothing,
    // so the page is left unchanged.
    return childSelectors[std::weak_ptr<IView>(view)];
}

void HtmlCompositeView::AddView(int holder, std::shared_ptr<IView> view) {
    if (!view) return;
    ::SetParent(view->GetHwnd(), GetHwnd());
    ::SetWindowLongW(view->GetHwnd(), GWL_STYLE, kChildStyle);
    // A fresh random uuid per call keeps each child's selector distinct.
    const std::string uuid = boost::uuids::to_string(boost::uuids::random_generator()());
    // Recorded before the widget enters the page: the kit may ask for its window while inserting.
    childSelectors[std::weak_ptr<IView>(view)] = (boost::format("widget[guid='uuid-%1%']") % uuid).str();
    const std::string holderSelector = (boost::format("#frame-holder-%1%") % holder).str();
    const std::wstring guid = L"uuid-" + std::wstring(uuid.begin(), uuid.end());

    ElementSet widget("widget", L"");
    widget.SetAttribute("guid", guid);
    widget.AppendTo(Select(holderSelector));
    // Starts hidden; ShowView makes it visible.
    widget.Hide();
}

void HtmlCompositeView::ShowView(std::shared_ptr<IView> view) {
    if (!view) return;
    if (!IsWindowThread()) {
        ICompositeView* self = this;
        // The copied shared pointer keeps the child alive until the posted call runs.
        InvokeAsync([self, view] { self->ShowView(view); });
        return;
    }
    view->OnShow();
    Select(SelectorOf(view)).Show();
}

void HtmlCompositeView::HideView(std::shared_ptr<IView> view) {
    if (!view) return;
    if (!IsWindowThread()) {
        ICompositeView* self = this;
        InvokeAsync([self, view] { self->HideView(view); });
        return;
    }
    view->OnHide();
    Select(SelectorOf(view)).Hide();
}

void HtmlCompositeView::RemoveView(std::shared_ptr<IView> view) {
    if (!view) return;
    static_cast<ICompositeView*>(this)->HideView(view);
    Select(SelectorOf(view)).Detach();
    // Holding the shared pointer keeps the child's window valid until the kit destroys the
    // detached widget's control.
    removedViews.push_back(view);
}

LRESULT HtmlCompositeView::OnCreateControl(KitNmCreateControl* record) {
    if (!record) return 0;
    ElementSet element;
    // Going through a set retains the element while it is matched; a failed retain yields null.
    element.Add(record->element);
    const KitElement held = element.elements.front();
    if (!held) return 0;
    for (const auto& entry : childSelectors) {
        if (!KitElementMatches(held, "%s", entry.second.c_str())) continue;
        // Stops at the first matching selector; a view already gone leaves the output window
        // unset.
        if (const auto view = entry.first.lock()) record->outControlWindow = view->GetHwnd();
        break;
    }
    return 0;
}

LRESULT HtmlCompositeView::OnDestroyControl(KitNmDestroyControl* record) {
    if (!record) return 0;
    for (auto it = removedViews.begin(); it != removedViews.end(); ++it) {
        if ((*it)->GetHwnd() != record->controlWindow) continue;
        const std::shared_ptr<IView> view = *it;
        // The selector is dropped too, so the map does not grow with removed children.
        childSelectors.erase(std::weak_ptr<IView>(view));
        removedViews.erase(it);
        break;
    }
    return 0;
}

}  // namespace GuiFramework
