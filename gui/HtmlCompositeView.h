// A view whose page hosts other views: each child's window becomes a child window tied to a
// "widget" element inserted into a holder element "#frame-holder-<n>" of the page.
#pragma once

#include "gui/HtmlView.h"

#include <list>
#include <map>
#include <memory>
#include <string>

namespace GuiFramework {

class HtmlCompositeView : public HtmlView, public ICompositeView {
public:
    HtmlCompositeView(const std::wstring& pagePath, const HtmlViewContext& context);
    ~HtmlCompositeView() override;

    // On the window's thread. The composite holds only weak references to shown views.
    void AddView(int holder, std::shared_ptr<IView> view) override;
    // From any thread: off the window's thread they post themselves and return at once.
    void ShowView(std::shared_ptr<IView> view) override;
    void HideView(std::shared_ptr<IView> view) override;
    // On the window's thread: hides the view and takes its widget out of the page; the view is
    // kept alive until the kit drops the widget's window.
    virtual void RemoveView(std::shared_ptr<IView> view);

    LRESULT OnCreateControl(KitNmCreateControl* record) override;
    LRESULT OnDestroyControl(KitNmDestroyControl* record) override;

private:
    std::string SelectorOf(const std::shared_ptr<IView>& view);

    std::map<std::weak_ptr<IView>, std::string, std::owner_less<std::weak_ptr<IView>>> childSelectors;
    std::list<std::shared_ptr<IView>> removedViews;
};

}  // namespace GuiFramework
