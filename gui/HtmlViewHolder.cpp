/*
 * Implements the application object's kit start and stop and its factory methods. Each factory
 * except CreateEmptyStrategy builds a new object on every call, so views never share a strategy or
 * localizer made here.
 */
#include "gui/HtmlViewHolder.h"

#include "gui/HtmlLocalizer.h"
#include "gui/Localizer.h"
#include "gui/PlacementStrategy.h"
#include "gui/Strategies.h"

namespace GuiFramework {

// Uses the stored instance, which is whatever SetInstance last set.
HtmlViewHolder::~HtmlViewHolder() {
    KitStartStop(instance, FALSE);
    guiLoop.reset();
}

// Reads the instance through GetInstance, so SetInstance must come first; a second call replaces
// the earlier loop.
void HtmlViewHolder::Init() {
    KitStartStop(GetInstance(), TRUE);
    guiLoop = std::make_shared<HtmlGuiLoop>();
}

std::shared_ptr<IHtmlViewStrategy> HtmlViewHolder::CreateMoveStrategy() {
    return std::make_shared<HtmlMoveWindowStrategy2>(false);
}

// Answers a null pointer, not an object.
std::shared_ptr<IHtmlViewStrategy> HtmlViewHolder::CreateEmptyStrategy() { return nullptr; }

std::shared_ptr<IHtmlViewStrategy> HtmlViewHolder::CreatePlacementStrategy(const std::wstring& filePath) {
    return std::make_shared<HtmlWindowPlacementStrategy>(filePath);
}

std::shared_ptr<IHtmlViewStrategy> HtmlViewHolder::CreateResizeStrategy() {
    return std::make_shared<HtmlResizeWindowStrategy2>();
}

std::shared_ptr<IHtmlViewStrategy> HtmlViewHolder::CreateRoundRectStrategy(int ellipseWidth, int ellipseHeight) {
    return std::make_shared<HtmlWindowRoundRectStrategy>(ellipseWidth, ellipseHeight);
}

std::shared_ptr<IHtmlViewStrategy> HtmlViewHolder::CreateIgnoreExitStrategy() {
    return std::make_shared<IgnoreExitStrategy>();
}

std::shared_ptr<IHtmlLocalizer> HtmlViewHolder::CreateHtmlLocalizer() { return std::make_shared<HtmlLocalizer>(); }

std::shared_ptr<ILocalizer> HtmlViewHolder::CreateLocalizer() { return std::make_shared<Localizer>(); }

}  // namespace GuiFramework
